/*
 * Chooses the script a job runs and builds the argument vector that starts it. findUploadScript
 * judges the job folder's file by owner and mode bits, and turns to the executable's folder only
 * when the first holds no regular file. scriptArgv then picks direct execution or the shell.
 */
#include "processes/UploadScript.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

bool startsWithHashBang(const std::string& path) {
    // O_NONBLOCK keeps a FIFO of that name from holding up the open until a writer appears.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    char head[2] = {};
    ssize_t n;
    while ((n = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    // An empty or one-byte file, or a failed read, leaves n below 2 and so goes to the shell.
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

namespace {

std::string scriptIn(const std::string& folder) {
    // For "/" the folder part is dropped, giving "/ftpCaricaImm.bat" without a double slash.
    return (folder == "/" ? "" : folder) + "/" + kUploadScriptName;
}

// Why a script of the job folder may not run, or "" when it may.
std::string refusal(const struct stat& st) {
    const uid_t self = ::geteuid();
    if (st.st_uid != self && st.st_uid != 0)
        return "it belongs to user " + std::to_string(st.st_uid) +
               ", neither to the user running the program (" + std::to_string(self) +
               ") nor to root";
    // Mode 0664 sets only the group's bit, 0666 both.
    const bool group = st.st_mode & S_IWGRP, others = st.st_mode & S_IWOTH;
    if (group && others) return "its group and everybody may change it (chmod go-w)";
    if (group) return "its group may change it (chmod g-w)";
    if (others) return "everybody may change it (chmod o-w)";
    return "";
}

} // namespace

ScriptLookup findUploadScript(const std::string& jobFolder, const std::string& exeDir) {
    ScriptLookup found;
    const std::string own = scriptIn(jobFolder);
    struct stat st {};
    // stat follows a link, so the owner and mode judged are the target's.
    if (::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found.reason = refusal(st);
        if (found.reason.empty())
            found.script = own;
        else
            found.refused = own;
        return found;
    }
    if (const std::string beside = scriptIn(exeDir); isRegularFile(beside)) found.script = beside;
    return found;
}

} // namespace cd
