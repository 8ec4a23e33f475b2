/*
 * Runs one job at a time on a private thread and reports its end on the event loop. run() stores
 * the job under the mutex and wakes work(), which runs it, sets finished_ and writes to the
 * eventfd; the loop then calls delivered(), which calls the callback.
 */
#include "upload/BackgroundWorker.h"

#include "platform/sys/Error.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace cd {

ThreadWorker::ThreadWorker(EventLoop& loop) : loop_(loop) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) throw Error("cannot make an eventfd for the uploads");
    watch_ = loop_.watchReadable(eventFd_, [this] { delivered(); });
    thread_ = std::thread([this] { work(); });
}

ThreadWorker::~ThreadWorker() {
    abort_ = true;
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // Joined before the unwatch and close, because the thread may still write to eventFd_.
    thread_.join();
    loop_.unwatch(watch_);
    ::close(eventFd_);
}

void ThreadWorker::run(Work work, std::function<void()> done) {
    done_ = std::move(done);
    abort_ = false;
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(work);
        finished_ = false;
    }
    wake_.notify_all();
}

void ThreadWorker::work() {
    for (;;) {
        Work job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || job_; });
            if (quit_) return;
            job = std::move(job_);
            // A moved-from std::function has an unspecified state; without this reset the wait
            // could see a job again.
            job_ = nullptr;
        }
        job(abort_);
        {
            const std::lock_guard lock(mutex_);
            // Set before the write, so that delivered() finds it true when the eventfd wakes the
            // loop.
            finished_ = true;
        }
        const std::uint64_t one = 1;
        while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

void ThreadWorker::delivered() {
    std::uint64_t count = 0;
    while (::read(eventFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    bool finished = false;
    {
        const std::lock_guard lock(mutex_);
        // Clearing the flag as it is read lets one finished piece call its callback only once.
        finished = std::exchange(finished_, false);
    }
    if (!finished || !done_) return;
    // Taken first: `done` may start the next piece, which sets a new one.
    std::function<void()> done = std::move(done_);
    done_ = nullptr;
    done();
}

} // namespace cd
