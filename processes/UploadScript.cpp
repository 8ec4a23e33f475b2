#include "processes/UploadScript.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

bool startsWithHashBang(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    char head[2] = {};
    ssize_t n;
    while ((n = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return n == 2 && head[0] == '#' && head[1] == '!';
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<std::string> scriptArgv(const std::string& script) {
    if (::access(script.c_str(), X_OK) == 0 && startsWithHashBang(script)) return {script};
    return {"/bin/sh", script};
}

std::optional<std::string> findUploadScript(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + kUploadScriptName;
        if (isRegularFile(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace cd
