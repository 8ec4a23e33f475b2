/*
 * Splits paths at their last slash and follows symbolic links to the name a write should land on.
 * writeTargetOf takes one link per round: lstat looks at the current name, readlink reads it, and
 * a relative target is joined to what folderOf gives for the link. Failed system calls come back
 * as errno values, and nothing is kept between calls.
 */
#include "platform/sys/LinkTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace cd {

namespace {

// The system's own limit on links followed in one name.
constexpr int kMaxLinks = 40;

} // namespace

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A trailing slash leaves an empty name: "a/b/" gives "", while folderOf gives "a/b".
std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

LinkTarget writeTargetOf(const std::string& path) {
    std::string current = path;
    // Rounds 0 to 40 allow 40 links and one last look at what the fortieth names; a link there too
    // ends in ELOOP.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return {current, 0};
            return {{}, errno};
        }
        if (!S_ISLNK(st.st_mode)) return {current, 0};
        // The spare byte tells a whole target from a cut one, since readlink truncates silently:
        // only n below the size is surely complete.
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = 0;
        for (;;) {
            n = ::readlink(current.c_str(), buf.data(), buf.size());
            if (n < 0) return {{}, errno};
            if (static_cast<std::size_t>(n) < buf.size()) break;
            buf.resize(buf.size() * 2); // the link changed meanwhile: read it whole
        }
        const std::string target(buf.data(), static_cast<std::size_t>(n));
        if (target.empty()) return {{}, ENOENT};
        if (target.front() == '/') {
            current = target;
        } else {
            // A link /a/b to "c" becomes /a/c; for a link in the root the folder is dropped,
            // giving /c and not //c.
            const std::string folder = folderOf(current);
            current = (folder == "/" ? "" : folder) + "/" + target;
        }
    }
    return {{}, ELOOP};
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace cd
