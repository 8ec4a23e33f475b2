#pragma once

#include "platform/sys/EventLoop.h"
#include "platform/sys/FileDescriptor.h"
#include "processes/ProcessLauncher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cd {

// How one run of the upload script went.
struct ScriptRun {
    std::vector<std::string> argv;
    // Set when it could not start (the reason); then `status` means nothing.
    std::string startError;
    ExitStatus status;
    bool timedOut = false; // its group was killed after the timeout
    bool stopped = false;  // its group was ended because the supervision ended
    std::string output;    // the last bytes of its standard output and error
    std::int64_t ms = 0;   // from its start to its end, on the loop's clock
};

// Told what becomes of the scripts a front end starts.
class ScriptObserver {
public:
    virtual ~ScriptObserver() = default;
    // A publish asked for the script while the one before was still running: it runs once more
    // when that one ends.
    virtual void scriptBusy() = 0;
    virtual void scriptEnded(const ScriptRun& run) = 0;
};

// Runs the upload script after publishes, on an event loop, never waiting for it: at most one
// runs at a time; a publish completed while it runs makes it run once more when it ends (it
// uploads whatever is published by then, so there is never a backlog); with a timeout, a run
// still going after it has its whole process group killed. Every run's end is reported.
//
// A run is the script's whole process group: it is over when every member has ended, the
// script and whatever it left running in the background alike (watched one member at a time
// through a pidfd), so background children never pile up beside later runs. The timeout and
// the stop end the group and the descendants that left it (runProcesses).
class UploadSupervisor {
public:
    using Report = std::function<void(const ScriptRun&)>;

    // No timeout when `timeoutMs` is empty.
    UploadSupervisor(EventLoop& loop, std::optional<std::uint32_t> timeoutMs, Report onEnd);
    // Kills and reaps a script still running (see stop).
    ~UploadSupervisor();
    UploadSupervisor(const UploadSupervisor&) = delete;
    UploadSupervisor& operator=(const UploadSupervisor&) = delete;

    // A publish completed: starts `argv` in `workingDir` now, or once when the running one ends
    // (the latest request's argv and folder).
    void published(std::vector<std::string> argv, std::string workingDir);

    // Each run is recorded in the file `path` names at its start, and the record removed at
    // its end, so that a start after we were killed can end what we left (LeftRun.h).
    void recordRunsIn(std::function<std::string()> path) { recordPath_ = std::move(path); }

    bool running() const { return child_ != nullptr; }
    bool followUpDue() const { return followUp_.has_value(); }

    // Ends the supervision: drops a follow-up, asks the running script's group to end (SIGTERM),
    // kills it after `graceMs` of real time, reaps it and reports it. Blocks for at most that
    // and a short wait after the kill. In a subreaper, what the runs left running that came to
    // us (orphans that left the group) is ended too: nothing of ours outlives the stop.
    void stop(int graceMs);
    // Ends the supervision without ending the script: drops a follow-up and lets a running
    // script go on unwatched (ChildProcess::release).
    void release();

private:
    struct Request {
        std::vector<std::string> argv;
        std::string workingDir;
    };
    void start(Request request);
    void onExit();
    void onTimeout();
    void awaitGroup();
    void letGoOfRun();
    void finishRun();
    // Waits, in real time, until the run has ended or `ms` passed; whether it ended.
    bool awaitEnd(int ms);

    EventLoop& loop_;
    std::optional<std::uint32_t> timeoutMs_;
    Report onEnd_;
    EventLoop::TimerId timer_;

    std::unique_ptr<ChildProcess> child_;
    std::vector<std::string> runningArgv_;
    bool timedOut_ = false, stopped_ = false;
    std::int64_t startedMs_ = 0;
    EventLoop::WatchId exitWatch_ = 0, outputWatch_ = 0;
    pid_t group_ = 0;
    FileDescriptor memberFd_; // the pidfd of the member watched once the script has ended
    EventLoop::WatchId memberWatch_ = 0;
    std::optional<Request> followUp_;
    std::function<std::string()> recordPath_;
    std::string recorded_; // the record of the running one
};

} // namespace cd
