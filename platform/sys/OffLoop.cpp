/*
 * Runs one work at a time and tells its end through `done`, either inline or from a worker thread.
 * In the threaded form run() hands over the job, work() executes it and writes to the eventfd, and
 * delivered() then calls `done` on the loop. The mutex covers job_, finished_ and quit_; busy_ and
 * done_ stay on the loop's side and need no lock.
 */
#include "platform/sys/OffLoop.h"

#include "platform/sys/Error.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cd {

InlineOffLoop::InlineOffLoop(EventLoop& loop, std::uint32_t endMs)
    : loop_(&loop), endMs_(endMs), timer_(loop.createTimer([this] { end(); })) {}

InlineOffLoop::~InlineOffLoop() {
    if (loop_) loop_->destroyTimer(timer_);
}

// The work has finished before this returns; only the telling is delayed. Without a loop, `done`
// too runs inside this call.
void InlineOffLoop::run(Work work, std::function<void()> done) {
    busy_ = true;
    abort_ = false;
    work(abort_);
    done_ = std::move(done);
    if (loop_)
        loop_->startTimer(timer_, endMs_);
    else
        end();
}

void InlineOffLoop::end() {
    if (loop_) loop_->stopTimer(timer_);
    busy_ = false;
    // Taken first: `done` may run the next work.
    std::function<void()> done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

ThreadOffLoop::ThreadOffLoop(EventLoop& loop) : loop_(loop) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) throw Error("Cannot start a thread off the loop: " + systemReason(errno));
    watch_ = loop_.watchReadable(eventFd_, [this] { delivered(); });
    thread_ = std::thread([this] { work(); });
}

ThreadOffLoop::~ThreadOffLoop() {
    // Set before the lock is taken, so a running job can begin to end while quit_ is being passed
    // on.
    abort_ = true;
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // Joined before the eventfd is closed, because the worker may still write to it. A job handed
    // over but not yet taken is dropped, as work() checks quit_ first.
    thread_.join();
    loop_.unwatch(watch_);
    ::close(eventFd_);
}

void ThreadOffLoop::run(Work work, std::function<void()> done) {
    done_ = std::move(done);
    busy_ = true;
    // Cleared before the job is handed over, or a new work would see the abort meant for the last
    // one.
    abort_ = false;
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(work);
        finished_ = false;
    }
    wake_.notify_all();
}

void ThreadOffLoop::work() {
    for (;;) {
        Work job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || job_; });
            if (quit_) return;
            job = std::move(job_);
            job_ = nullptr;
        }
        // Run without the mutex, so the destructor can set quit_ while a long job is still going.
        job(abort_);
        {
            const std::lock_guard lock(mutex_);
            // Set before the write, so that the loop finds it true when the eventfd wakes it.
            finished_ = true;
        }
        const std::uint64_t one = 1;
        while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

void ThreadOffLoop::delivered() {
    std::uint64_t count = 0;
    while (::read(eventFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    bool finished = false;
    {
        const std::lock_guard lock(mutex_);
        finished = std::exchange(finished_, false);
    }
    if (!finished || !busy_) return;
    busy_ = false;
    // Taken first: `done` may run the next work, which sets a new one.
    std::function<void()> done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

} // namespace cd
