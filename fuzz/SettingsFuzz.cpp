// Arbitrary bytes as the settings file, through the start-up's load, the save and a second
// load. Whatever a file holds, one save must settle it: what the second load reads is what the
// first one read, and saving that again writes the very same bytes. A save into a fresh file
// must read back unchanged too. The only refusal a loaded file may earn is a value that no line
// can hold (a lone CR or a NUL byte inside it), and then with cd::Error and the file untouched.

#include "platform/sys/Error.h"
#include "settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

namespace {

using cd::loadSettings;
using cd::saveSettings;
using cd::Settings;

bool unstorable(const std::string& v) {
    return v.find('\r') != std::string::npos || v.find('\0') != std::string::npos;
}

bool holdsUnstorableText(const Settings& s) {
    for (const cd::SettingsKey& k : cd::kSettingsKeys)
        if (const auto* text = std::get_if<cd::TextKey>(&k.field))
            if (unstorable(s.*text->member)) return true;
    return false;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fault(what);
}

std::string folder;

void writeBytes(const std::string& path, const unsigned char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "cannot create the input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        require(n > 0, "cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string readBytes(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "the settings file is gone");
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void removeFolder() {
    if (folder.empty()) return;
    ::unlink((folder + "/CorDravelconfig.INI").c_str());
    ::unlink((folder + "/fresh/CorDravelconfig.INI").c_str());
    ::rmdir((folder + "/fresh").c_str());
    ::rmdir(folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every write is flushed to disk; a memory file system makes that cheap.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/cd-fuzz-settings-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder");
    folder = pattern;
    require(::mkdir((folder + "/fresh").c_str(), 0755) == 0, "cannot make a folder");
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string path = folder + "/CorDravelconfig.INI";
    const std::string freshPath = folder + "/fresh/CorDravelconfig.INI";
    writeBytes(path, data, size);

    const Settings first = loadSettings(path);
    try {
        saveSettings(path, first);
    } catch (const cd::Error&) {
        require(holdsUnstorableText(first), "a save of loaded settings was refused");
        require(readBytes(path) == std::string(reinterpret_cast<const char*>(data), size),
                "a refused save changed the file");
        return 0;
    }
    require(!holdsUnstorableText(first), "a value no line can hold was written");
    const std::string saved = readBytes(path);
    require(loadSettings(path) == first, "the settings changed in a save and a load");
    saveSettings(path, first);
    require(readBytes(path) == saved, "a second save changed the file");

    ::unlink(freshPath.c_str());
    saveSettings(freshPath, first);
    require(loadSettings(freshPath) == first, "a fresh file did not read back what was saved");
    return 0;
}
