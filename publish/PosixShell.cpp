#include "publish/PosixShell.h"

#include "publish/UploadScript.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cd {

PosixShell::PosixShell(DocumentOpener openDocument) : openDocument_(std::move(openDocument)) {}

void PosixShell::openDocument(const std::string& path) {
    if (openDocument_) openDocument_(path);
}

namespace {

// Runs in the grandchild, between fork and exec, where only async-signal-safe calls belong:
// everything it needs was prepared before the fork.
[[noreturn]] void execScript(char* const* argv, const char* workingDir) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Dispositions set to "ignore" survive exec; the script should see ordinary defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);

    if (chdir(workingDir) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    if (dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0)
        _exit(127);
    close_range(3, ~0U, 0);

    execv(argv[0], argv);
    _exit(127);
}

} // namespace

void PosixShell::runScript(const std::string& script, const std::string& workingDir) {
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::vector<std::string> argv = scriptArgv(script);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // The intermediate child: a new session so that the script loses the terminal and the
        // process group of the program, then the real child, then gone at once.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) execScript(args.data(), workingDir.c_str());
        _exit(grandchild < 0 ? 1 : 0);
    }
    // The intermediate child only forks and exits, so this wait is immediate.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace cd
