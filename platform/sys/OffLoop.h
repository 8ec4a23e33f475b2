#pragma once

#include "platform/sys/EventLoop.h"

#include <functional>
#include <memory>
#include <thread>

namespace cd {

// Work that the loop must not wait for, run one at a time: a call into a folder that has
// stopped answering (a dead network share, a frozen FUSE mount) waits in the kernel, and the
// loop that waited with it could no longer read a signal, ping the service manager or tell
// an alert. What the work found is told on the loop by `done`.
class OffLoop {
public:
    virtual ~OffLoop() = default;
    // Runs `work`, then `done` on the loop. Never while busy().
    virtual void run(std::function<void()> work, std::function<void()> done) = 0;
    // A work has been run and its `done` not yet called.
    virtual bool busy() const = 0;
};

// Runs the work at once on the loop's own thread, and its end with it: for tests in virtual
// time, where a run is as long as the test says.
class InlineOffLoop final : public OffLoop {
public:
    void run(std::function<void()> work, std::function<void()> done) override {
        busy_ = true;
        work();
        busy_ = false;
        done();
    }
    bool busy() const override { return busy_; }

private:
    bool busy_ = false;
};

// Runs each work on a thread of its own, whose end wakes the loop through an eventfd it
// watches; the thread is joined there, before `done`. A work still going when this goes is left
// to itself (the process is ending; only the kernel can end a call it holds).
class ThreadOffLoop final : public OffLoop {
public:
    explicit ThreadOffLoop(EventLoop& loop);
    ~ThreadOffLoop() override;
    ThreadOffLoop(const ThreadOffLoop&) = delete;
    ThreadOffLoop& operator=(const ThreadOffLoop&) = delete;

    void run(std::function<void()> work, std::function<void()> done) override;
    bool busy() const override { return thread_.joinable(); }

private:
    void ended();

    EventLoop& loop_;
    // Shared with the thread: a thread left running still writes into its own descriptor.
    std::shared_ptr<int> wake_;
    EventLoop::WatchId watch_ = 0;
    std::thread thread_;
    std::function<void()> done_;
};

} // namespace cd
