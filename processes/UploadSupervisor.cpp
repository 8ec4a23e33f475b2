#include "processes/UploadSupervisor.h"

#include "platform/sys/Error.h"

#include <csignal>
#include <poll.h>
#include <utility>

namespace cd {

UploadSupervisor::UploadSupervisor(EventLoop& loop, std::optional<std::uint32_t> timeoutMs,
                                   Report onEnd)
    : loop_(loop), timeoutMs_(timeoutMs), onEnd_(std::move(onEnd)),
      timer_(loop.createTimer([this] { onTimeout(); })) {}

UploadSupervisor::~UploadSupervisor() {
    followUp_.reset();
    if (child_) {
        loop_.unwatch(exitWatch_);
        if (outputWatch_) loop_.unwatch(outputWatch_);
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
    child_->signalGroup(SIGKILL);
}

void UploadSupervisor::onExit() {
    // A pidfd is readable only once the child has ended, so the wait is immediate.
    if (child_) finishRun();
}

void UploadSupervisor::finishRun() {
    loop_.stopTimer(timer_);
    loop_.unwatch(exitWatch_);
    if (outputWatch_) loop_.unwatch(outputWatch_);
    exitWatch_ = outputWatch_ = 0;
    child_->wait();

    ScriptRun run;
    run.argv = std::move(runningArgv_);
    run.status = child_->status();
    run.timedOut = timedOut_;
    run.stopped = stopped_;
    run.output = child_->outputTail();
    run.ms = loop_.nowMs() - startedMs_;
    child_.reset();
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
    loop_.stopTimer(timer_);
    loop_.unwatch(exitWatch_);
    if (outputWatch_) loop_.unwatch(outputWatch_);
    exitWatch_ = outputWatch_ = 0;
    child_->release();
    child_.reset();
}

void UploadSupervisor::stop(int graceMs) {
    followUp_.reset();
    if (!child_) return;
    stopped_ = true;
    child_->signalGroup(SIGTERM);
    pollfd fd{child_->pidfd(), POLLIN, 0};
    if (::poll(&fd, 1, graceMs) <= 0) child_->signalGroup(SIGKILL);
    finishRun();
}

} // namespace cd
