#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cd {

// How a child ended: by exit(status), or killed by a signal.
struct ExitStatus {
    bool signalled = false;
    int code = 0; // the exit status, or the signal's number
    bool operator==(const ExitStatus&) const = default;
};
// "status 3", "signal 9 (Killed)".
std::string describe(const ExitStatus& status);

// A child process started from an argument vector (never a shell string), in a process group of
// its own, in a chosen folder, with standard input on /dev/null and standard output and error
// into one pipe of which the last `kKeptOutput` bytes are kept. No other descriptor of ours
// reaches it. It is reaped by us: by wait(), by finish() once pidfd() is readable, or at the
// latest by the destructor, which kills its group first.
//
// Nothing here blocks except wait(): an event loop watches pidfd() (readable once the child
// has ended) and outputFd() (readable while output comes), calling drainOutput() and finish().
class ChildProcess {
public:
    static constexpr std::size_t kKeptOutput = 2048;

    // argv[0] is the program's path (no PATH search). Throws cd::Error when it cannot start,
    // naming the program and the system's reason.
    ChildProcess(const std::vector<std::string>& argv, const std::string& workingDir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    int outputFd() const { return output_; }

    // Reads what output is there now, without waiting. Returns false once every writer has
    // closed the pipe (outputFd() stays open, and readable, until finish()).
    bool drainOutput();
    // When the child has ended: reaps it, takes the output still there, closes the pipe (a
    // grandchild that holds it open is not waited for) and returns true. Otherwise false.
    // Remove the loop's watches of both descriptors first.
    bool finish();
    // Waits for the end, reading the output meanwhile.
    void wait();
    // Sends `sig` to the child's whole process group.
    void signalGroup(int sig) const;
    // Lets the child go on without us: closes our descriptors (its output is no longer read)
    // and neither kills nor waits for it, now or in the destructor. For a program that ends
    // while a script of the user's that it must not kill is still running.
    void release();

    bool ended() const { return ended_; }
    const ExitStatus& status() const { return status_; }
    // The last kKeptOutput bytes of what it wrote on standard output and error.
    std::string outputTail() const;

private:
    void keep(const char* data, std::size_t n);
    void closeOutput();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    bool outputEnded_ = false;
    bool ended_ = false;
    ExitStatus status_;
    std::string tail_;
};

// What /proc says of a process: its parent, its group, its state ('Z' for a zombie) and its
// start time (clock ticks after boot, field 22 of /proc/PID/stat).
struct ProcessEntry {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = 0;
    unsigned long long startTime = 0;
};
// Every process, as /proc lists them now.
std::vector<ProcessEntry> listProcesses();
// The entry of one process, nothing when it is gone.
std::optional<ProcessEntry> processEntry(pid_t pid);

// The processes of a run in process group `pgid` that are still running (zombies have ended):
// the group's members, every descendant of theirs that left the group (setsid), and, with
// `adopted`, every child we did not start ourselves (orphans a subreaper took in, whose
// parents were the run's) with their descendants, except those in the group of a
// ChildProcess still ours.
std::vector<pid_t> runProcesses(pid_t pgid, bool adopted);
// The members of process group `pgid` still running.
std::vector<pid_t> groupMembers(pid_t pgid);
// Sends `sig` to the group and to each of runProcesses.
void signalRun(pid_t pgid, bool adopted, int sig);

// Makes this process a child subreaper: descendants orphaned by their parents come to us, so
// that what a run started stays ours to end, however it left its group.
void becomeSubreaper();
bool isSubreaper();
// This process's children, ended or not, from the kernel's list of each of its threads'
// children: a cost that grows with them, not with the machine's processes.
std::vector<pid_t> ownChildren();
// Reaps the children that ended and that no ChildProcess waits for (orphans taken in).
// Returns how many.
int reapAdopted();

// The last `maxLines` non-empty lines of `text`.
std::vector<std::string> lastLines(const std::string& text, std::size_t maxLines);

} // namespace cd
