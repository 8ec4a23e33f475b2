#include "processes/UploadSupervisor.h"

#include "platform/sys/Error.h"
#include "processes/LeftRun.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace cd {

namespace {

// How long a run gets to be gone after SIGKILL at the stop (it only has to be scheduled).
constexpr int kKilledMs = 2000;
// How often the stop looks again whether the rest of a run has ended.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

} // namespace

UploadSupervisor::UploadSupervisor(EventLoop& loop, std::optional<std::uint32_t> timeoutMs,
                                   Report onEnd)
    : loop_(loop), timeoutMs_(timeoutMs), onEnd_(std::move(onEnd)),
      timer_(loop.createTimer([this] { onTimeout(); })) {}

UploadSupervisor::~UploadSupervisor() {
    followUp_.reset();
    if (child_) {
        if (exitWatch_) loop_.unwatch(exitWatch_);
        if (outputWatch_) loop_.unwatch(outputWatch_);
        if (memberWatch_) loop_.unwatch(memberWatch_);
        signalRun(group_, false, SIGKILL);
        forgetRun(recorded_);
    }
    child_.reset(); // kills the group and reaps
    loop_.destroyTimer(timer_);
}

void UploadSupervisor::published(std::vector<std::string> argv, std::string workingDir) {
    Request request{std::move(argv), std::move(workingDir)};
    if (child_)
        followUp_ = std::move(request);
    else
        start(std::move(request));
}

void UploadSupervisor::start(Request request) {
    try {
        child_ = std::make_unique<ChildProcess>(request.argv, request.workingDir);
    } catch (const Error& e) {
        ScriptRun run;
        run.argv = std::move(request.argv);
        run.startError = e.what();
        onEnd_(run);
        return;
    }
    runningArgv_ = std::move(request.argv);
    timedOut_ = stopped_ = false;
    group_ = child_->pid();
    if (recordPath_) {
        recorded_ = recordPath_();
        recordRun(recorded_, group_);
    }
    startedMs_ = loop_.nowMs();
    exitWatch_ = loop_.watchReadable(child_->pidfd(), [this] { onExit(); });
    outputWatch_ = loop_.watchReadable(child_->outputFd(), [this] {
        // At end of file the pipe would stay readable: its watch ends there.
        if (!child_->drainOutput() && outputWatch_) {
            loop_.unwatch(outputWatch_);
            outputWatch_ = 0;
        }
    });
    if (timeoutMs_) loop_.startTimer(timer_, *timeoutMs_);
}

void UploadSupervisor::onTimeout() {
    loop_.stopTimer(timer_);
    if (!child_) return;
    timedOut_ = true;
    signalRun(group_, false, SIGKILL);
}

void UploadSupervisor::onExit() {
    if (!child_) return;
    // A pidfd is readable only once the child has ended, so the wait is immediate.
    loop_.unwatch(exitWatch_);
    if (outputWatch_) loop_.unwatch(outputWatch_);
    exitWatch_ = outputWatch_ = 0;
    child_->wait();
    awaitGroup();
}

// The script has ended; the run goes on while a member of its group runs. One member is
// watched at a time: the group can only be empty once that one has ended, and then the group
// is looked at again (what it started meanwhile is there to be found).
void UploadSupervisor::awaitGroup() {
    if (memberWatch_) loop_.unwatch(memberWatch_);
    memberWatch_ = 0;
    memberFd_.reset();
    for (const pid_t member : groupMembers(group_)) {
        FileDescriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, member, 0)));
        if (!fd.valid()) continue; // gone meanwhile
        memberFd_ = std::move(fd);
        memberWatch_ = loop_.watchReadable(memberFd_.get(), [this] { awaitGroup(); });
        return;
    }
    finishRun();
}

// The run's timer and watches, whether it ended or is let go.
void UploadSupervisor::letGoOfRun() {
    loop_.stopTimer(timer_);
    if (exitWatch_) loop_.unwatch(exitWatch_);
    if (outputWatch_) loop_.unwatch(outputWatch_);
    if (memberWatch_) loop_.unwatch(memberWatch_);
    exitWatch_ = outputWatch_ = memberWatch_ = 0;
    memberFd_.reset();
}

void UploadSupervisor::finishRun() {
    letGoOfRun();
    child_->wait();

    ScriptRun run;
    run.argv = std::move(runningArgv_);
    run.status = child_->status();
    run.timedOut = timedOut_;
    run.stopped = stopped_;
    run.output = child_->outputTail();
    run.ms = loop_.nowMs() - startedMs_;
    child_.reset();
    group_ = 0;
    forgetRun(std::exchange(recorded_, {}));
    onEnd_(run);

    if (followUp_) {
        Request next = std::move(*followUp_);
        followUp_.reset();
        start(std::move(next));
    }
}

void UploadSupervisor::release() {
    followUp_.reset();
    if (!child_) return;
    letGoOfRun();
    child_->release();
    child_.reset();
    group_ = 0;
}

bool UploadSupervisor::awaitEnd(int ms) {
    const bool adopted = isSubreaper();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (child_ && !child_->ended()) {
            pollfd fd{child_->pidfd(), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(kStopPoll.count()));
            child_->drainOutput();
            child_->finish();
        } else {
            if (adopted) reapAdopted();
            if (runProcesses(group_, adopted).empty()) return true;
            std::this_thread::sleep_for(kStopPoll);
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

void UploadSupervisor::stop(int graceMs) {
    followUp_.reset();
    const bool adopted = isSubreaper();
    if (child_) stopped_ = true;
    signalRun(group_, adopted, SIGTERM);
    if (!awaitEnd(graceMs)) {
        signalRun(group_, adopted, SIGKILL);
        awaitEnd(kKilledMs);
    }
    if (adopted) reapAdopted();
    if (child_) finishRun();
}

} // namespace cd
