#include "processes/ProcessLauncher.h"

#include "platform/sys/Error.h"
#include "platform/sys/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cd {

std::string describe(const ExitStatus& status) {
    if (!status.signalled) return "status " + std::to_string(status.code);
    const char* name = strsignal(status.code);
    return "signal " + std::to_string(status.code) + (name ? std::string(" (") + name + ")" : "");
}

namespace {

// posix_spawn's pieces, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

ExitStatus fromWaitStatus(int status) {
    return WIFSIGNALED(status) ? ExitStatus{true, WTERMSIG(status)}
                               : ExitStatus{false, WEXITSTATUS(status)};
}

Error cannotStart(const std::string& program, int errnum) {
    return Error("Cannot start \"" + program + "\". " + systemReason(errnum));
}

// The children a ChildProcess waits for: no one else may reap them.
std::mutex launchedLock;
std::set<pid_t>& launched() {
    static std::set<pid_t> pids;
    return pids;
}
void track(pid_t pid) {
    const std::lock_guard<std::mutex> hold(launchedLock);
    launched().insert(pid);
}
void untrack(pid_t pid) {
    const std::lock_guard<std::mutex> hold(launchedLock);
    launched().erase(pid);
}
bool isLaunched(pid_t pid) {
    const std::lock_guard<std::mutex> hold(launchedLock);
    return launched().count(pid) != 0;
}

// The system says "No such file or directory" also of a script that is there when the
// interpreter its "#!" line names is not, most often "/bin/sh\r" of a file with Windows line
// ends. Says which, or nothing when the program's first line is not the reason.
std::optional<std::string> interpreterTrouble(const std::string& program,
                                              const std::string& workingDir) {
    const FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    char head[256];
    const ssize_t n = fd.valid() ? ::read(fd.get(), head, sizeof head) : -1;
    if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    // The kernel's reading: blanks after "#!", the name up to a blank or the line's end.
    const std::string line(head + 2, std::find(head + 2, head + n, '\n'));
    const std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos) return std::nullopt;
    const std::string name = line.substr(from, line.find_first_of(" \t", from) - from);
    const std::string shown = "The interpreter on its first line, \"";
    if (name.size() > 1 && name.back() == '\r')
        return shown + name.substr(0, name.find_last_not_of('\r') + 1) +
               "\", is followed by a carriage return: the file has Windows line ends (CR LF) and "
               "needs Unix ones (LF)";
    const std::string path = name.front() == '/' ? name : workingDir + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return std::nullopt;
    return shown + name + "\", cannot be run: " + systemReason(errno);
}

Error cannotStart(const std::string& program, const std::string& workingDir, int errnum) {
    if (errnum == ENOENT || errnum == EACCES)
        if (const auto why = interpreterTrouble(program, workingDir))
            return Error("Cannot start \"" + program + "\". " + *why);
    return cannotStart(program, errnum);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workingDir) {
    if (argv.empty()) throw cannotStart("", EINVAL);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw cannotStart(argv[0], errno);
    // Only our end reads without waiting; the child's end is an ordinary blocking pipe.
    fcntl(pipeFds[1], F_SETFL, 0);

    SpawnSetup s;
    // A group of its own, so that a timeout can end everything the script started; an empty
    // signal mask and default dispositions whatever ours are (we block the signals we read
    // from a descriptor, and "ignore" would survive exec).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                          POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawn_file_actions_addchdir_np(&s.actions, workingDir.c_str());
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], STDERR_FILENO);
    // Whatever else we hold, with close-on-exec or without.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw cannotStart(argv[0], workingDir, rc);
    }
    pid_ = pid;
    track(pid_);
    output_ = pipeFds[0];
    // The child is ours and not reaped yet, so its pid cannot have been taken by another.
    // By the system call: some glibc versions declare their wrapper without C linkage.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        const int err = errno;
        signalGroup(SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        untrack(pid_);
        closeOutput();
        throw cannotStart(argv[0], err);
    }
    fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
}

ChildProcess::~ChildProcess() {
    if (!ended_) {
        signalGroup(SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        untrack(pid_);
    }
    closeOutput();
    if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::keep(const char* data, std::size_t n) {
    tail_.append(data, n);
    if (tail_.size() > kKeptOutput) tail_.erase(0, tail_.size() - kKeptOutput);
}

bool ChildProcess::drainOutput() {
    if (output_ < 0 || outputEnded_) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(output_, buf, sizeof buf);
        if (n > 0) {
            keep(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) outputEnded_ = true; // every writer is gone
        return !outputEnded_;            // or nothing more for now
    }
}

void ChildProcess::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

bool ChildProcess::finish() {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return false;
    untrack(pid_);
    ended_ = true;
    status_ = fromWaitStatus(status);
    drainOutput();
    closeOutput();
    return true;
}

void ChildProcess::wait() {
    while (!finish()) {
        pollfd fds[2] = {{pidfd_, POLLIN, 0}, {output_, POLLIN, 0}};
        const nfds_t count = output_ >= 0 && !outputEnded_ ? 2 : 1;
        if (::poll(fds, count, -1) < 0 && errno != EINTR) {
            // Cannot wait for the descriptors: wait for the child itself.
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            untrack(pid_);
            ended_ = true;
            status_ = fromWaitStatus(status);
            closeOutput();
            return;
        }
        if (count == 2 && fds[1].revents) drainOutput();
    }
}

void ChildProcess::signalGroup(int sig) const {
    // The group is the child's pid; once it is reaped that number may be anyone's.
    if (!ended_ && pid_ > 0) ::kill(-pid_, sig);
}

void ChildProcess::release() {
    // Still our child: whoever reaps orphans may reap it too once it ends.
    if (!ended_) untrack(pid_);
    closeOutput();
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    ended_ = true;
}

std::string ChildProcess::outputTail() const {
    return tail_;
}

std::optional<ProcessEntry> processEntry(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name (field 2) may hold spaces and parentheses: the fields go on after its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessEntry e;
    e.pid = pid;
    std::string skip;
    fields >> e.state >> e.ppid >> e.pgrp;
    // Fields 6 to 21, then the start time.
    for (int i = 6; i <= 21; ++i)
        fields >> skip;
    fields >> e.startTime;
    if (!fields) return std::nullopt;
    return e;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> all;
    DIR* dir = ::opendir("/proc");
    if (!dir) return all;
    while (const dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (std::optional<ProcessEntry> e = processEntry(static_cast<pid_t>(pid)))
            all.push_back(*e);
    }
    ::closedir(dir);
    return all;
}

std::vector<pid_t> groupMembers(pid_t pgid) {
    std::vector<pid_t> members;
    if (pgid <= 0) return members;
    for (const ProcessEntry& e : listProcesses())
        if (e.pgrp == pgid && e.state != 'Z' && e.state != 'X') members.push_back(e.pid);
    return members;
}

std::vector<pid_t> runProcesses(pid_t pgid, bool adopted) {
    const std::vector<ProcessEntry> all = listProcesses();
    const pid_t self = ::getpid();
    std::set<pid_t> ours, otherGroups;
    if (adopted)
        for (const ProcessEntry& e : all)
            if (e.ppid == self && isLaunched(e.pid) && e.pid != pgid) otherGroups.insert(e.pid);
    for (const ProcessEntry& e : all) {
        if (e.state == 'Z' || e.state == 'X') continue;
        if ((pgid > 0 && e.pgrp == pgid) ||
            (adopted && e.ppid == self && !isLaunched(e.pid) && !otherGroups.count(e.pgrp)))
            ours.insert(e.pid);
    }
    // Their descendants, however far: a few passes over the list suffice for any tree.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& e : all)
            if (e.state != 'Z' && e.state != 'X' && !ours.count(e.pid) && ours.count(e.ppid) &&
                e.pid != self)
                grew = ours.insert(e.pid).second || grew;
    }
    return {ours.begin(), ours.end()};
}

void signalRun(pid_t pgid, bool adopted, int sig) {
    // Found first: a parent that the signal ends gives its children away, and their line to
    // the run with them.
    const std::vector<pid_t> all = runProcesses(pgid, adopted);
    if (pgid > 0) ::kill(-pgid, sig);
    for (const pid_t pid : all)
        ::kill(pid, sig);
}

void becomeSubreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool isSubreaper() {
    int on = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &on) == 0 && on != 0;
}

std::vector<pid_t> ownChildren() {
    // The kernel lists a process's children by thread: the one that started each, or for an
    // orphan taken in, whichever thread it was given to. A kernel without those lists leaves
    // the whole process table.
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return children;
    bool listed = false;
    while (const dirent* d = ::readdir(tasks)) {
        if (d->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + d->d_name + "/children");
        if (!list) continue;
        listed = true;
        for (pid_t pid; list >> pid;)
            children.push_back(pid);
    }
    ::closedir(tasks);
    if (!listed) {
        const pid_t self = ::getpid();
        for (const ProcessEntry& e : listProcesses())
            if (e.ppid == self) children.push_back(e.pid);
    }
    return children;
}

// Whether a child has ended and waits to be reaped (it is left so: only looked at).
bool anyChildEnded() {
    siginfo_t ended;
    std::memset(&ended, 0, sizeof ended);
    int rc;
    while ((rc = ::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
    }
    return rc == 0 && ended.si_pid != 0;
}

int reapAdopted() {
    // Most calls find nothing ended (or no child at all): the lists are not read then.
    if (!anyChildEnded()) return 0;
    int reaped = 0;
    for (const pid_t pid : ownChildren()) {
        if (isLaunched(pid)) continue;
        // One still running answers 0 and is left as it is.
        pid_t r;
        while ((r = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        reaped += r == pid;
    }
    return reaped;
}

std::vector<std::string> lastLines(const std::string& text, std::size_t maxLines) {
    std::vector<std::string> lines;
    std::size_t end = text.size();
    while (end > 0 && lines.size() < maxLines) {
        const std::size_t nl = text.rfind('\n', end - 1);
        const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(lines.begin(), std::move(line));
        if (nl == std::string::npos) break;
        end = nl;
    }
    return lines;
}

} // namespace cd
