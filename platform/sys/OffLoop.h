#pragma once

#include "platform/sys/EventLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace cd {

// Work that the loop must not wait for, run one at a time: a call into a folder that has
// stopped answering (a dead network share, a frozen FUSE mount), a transfer, a fetch. The loop
// that waited with it could no longer read a signal, ping the service manager or tell an
// alert. What the work found is told on the loop by `done`.
class OffLoop {
public:
    // The work reads `abort` to end early (a transfer lets go within a second or two).
    using Work = std::function<void(const std::atomic<bool>& abort)>;
    virtual ~OffLoop() = default;
    // Runs `work`, then `done` on the loop. Never while busy().
    virtual void run(Work work, std::function<void()> done) = 0;
    // The same, for a work that has no way to end early.
    void run(std::function<void()> work, std::function<void()> done) {
        run(Work([work = std::move(work)](const std::atomic<bool>&) { work(); }), std::move(done));
    }
    // A work has been run and its `done` not yet called.
    virtual bool busy() const = 0;
    // Asks the work running now to end early.
    virtual void abort() = 0;
};

// Runs the work at once on the loop's own thread: for tests in virtual time, where a run is as
// long as the test says. Its end is told with it, or, given a loop, `endMs` later on that
// loop's timer (so that works overlap as threads' do); a `done` not yet told when this goes is
// dropped.
class InlineOffLoop final : public OffLoop {
public:
    InlineOffLoop() = default;
    InlineOffLoop(EventLoop& loop, std::uint32_t endMs);
    ~InlineOffLoop() override;
    InlineOffLoop(const InlineOffLoop&) = delete;
    InlineOffLoop& operator=(const InlineOffLoop&) = delete;

    using OffLoop::run;
    void run(Work work, std::function<void()> done) override;
    bool busy() const override { return busy_; }
    void abort() override { abort_ = true; }

private:
    void end();

    EventLoop* loop_ = nullptr;
    std::uint32_t endMs_ = 0;
    EventLoop::TimerId timer_ = 0;
    bool busy_ = false;
    std::atomic<bool> abort_{false};
    std::function<void()> done_;
};

// The worker of the program: a thread of its own, each work's end handed to the loop through
// an eventfd the loop watches (the loop's own post is for its own thread); `done` is called
// there. The destructor aborts what runs and waits for the thread; a `done` not yet delivered
// is dropped. A work that may hold a call only the kernel can end is not left to this
// destructor: the process ends without it.
class ThreadOffLoop final : public OffLoop {
public:
    explicit ThreadOffLoop(EventLoop& loop);
    ~ThreadOffLoop() override;
    ThreadOffLoop(const ThreadOffLoop&) = delete;
    ThreadOffLoop& operator=(const ThreadOffLoop&) = delete;

    using OffLoop::run;
    void run(Work work, std::function<void()> done) override;
    bool busy() const override { return busy_; }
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
    bool busy_ = false;          // the loop's
    std::function<void()> done_; // the loop's
    std::thread thread_;
};

} // namespace cd
