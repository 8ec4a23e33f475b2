#include "files/AtomicFile.h"

#include "files/FileNames.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"

#include <cerrno>
#include <sys/stat.h>

namespace cd {

namespace {

constexpr mode_t kNewFileMode = 0644;

std::string_view asText(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

void writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    // Through a symbolic link: what it points at is renewed in its own folder (a rename works
    // within one file system only) and the link stays.
    const LinkTarget link = writeTargetOf(path);
    if (link.error != 0) throw cannotCreateFile(path, link.error);
    const std::string& target = link.path;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists)
        if (const int err = replaceRefusal(target, old); err != 0)
            throw cannotCreateFile(path, err);
    const std::string_view part = asText(bytes);
    if (const int err =
            replaceAtomically(target, std::span(&part, 1), exists ? &old : nullptr, kNewFileMode);
        err != 0)
        throw cannotCreateFile(path, err);
}

std::string writeNewFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    // Far more than any second holds: a bound for a folder that answers EEXIST to everything.
    constexpr int kMaxNumber = 100000;
    const std::string_view part = asText(bytes);
    std::string placed;
    const int err =
        placeAtomically([&path](int n) { return n == 1 ? path : numberedPath(path, n); },
                        kMaxNumber, std::span(&part, 1), kNewFileMode, placed);
    if (err != 0) throw cannotCreateFile(path, err);
    return placed;
}

} // namespace cd
