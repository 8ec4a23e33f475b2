#pragma once

#include "platform/sys/EventLoop.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cd {

// Runs blocking work (a transfer, a fetch) away from the event loop, one piece at a time; the
// piece's `done` is called from the loop once it has ended.
class BackgroundWorker {
public:
    using Work = std::function<void(const std::atomic<bool>& abort)>;
    virtual ~BackgroundWorker() = default;
    // Never while a piece runs.
    virtual void run(Work work, std::function<void()> done) = 0;
    // Asks the piece running now to end early (it reads `abort`).
    virtual void abort() = 0;
};

// The worker of the program: a thread of its own, its ends handed to the loop through an
// eventfd the loop watches (the loop's own post is for its own thread). The destructor aborts
// what runs and waits for the thread; a `done` not yet delivered is dropped.
class ThreadWorker final : public BackgroundWorker {
public:
    explicit ThreadWorker(EventLoop& loop);
    ~ThreadWorker() override;
    ThreadWorker(const ThreadWorker&) = delete;
    ThreadWorker& operator=(const ThreadWorker&) = delete;

    void run(Work work, std::function<void()> done) override;
    void abort() override { abort_ = true; }

private:
    void work();
    void delivered();

    EventLoop& loop_;
    int eventFd_ = -1;
    EventLoop::WatchId watch_ = 0;
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    Work job_;                   // under mutex_
    bool finished_ = false;      // under mutex_
    std::function<void()> done_; // the loop's
    std::thread thread_;
};

} // namespace cd
