#pragma once

#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace cd::soak {

// The runs' file-system work over a working folder that may stop answering. While it does, the
// work given is held, as a thread that called into a dead share is held in the kernel: the loop
// goes on with its timers meanwhile, and the work runs, and its `done` is told, once the folder
// answers again. Otherwise the work runs at once, as InlineOffLoop's does.
class DeadShareOffLoop final : public OffLoop {
public:
    // `deadForMs`: how much longer the folder gives no answer from now (0: it answers).
    DeadShareOffLoop(EventLoop& loop, std::function<std::int64_t()> deadForMs)
        : loop_(loop), deadForMs_(std::move(deadForMs)),
          answers_(loop.createTimer([this] { answered(); })) {}
    ~DeadShareOffLoop() override { loop_.destroyTimer(answers_); }
    DeadShareOffLoop(const DeadShareOffLoop&) = delete;
    DeadShareOffLoop& operator=(const DeadShareOffLoop&) = delete;

    using OffLoop::run;
    void run(Work work, std::function<void()> done) override {
        busy_ = true;
        work_ = std::move(work);
        done_ = std::move(done);
        const std::int64_t dead = deadForMs_();
        if (dead > 0) {
            ++held_;
            loop_.startTimer(answers_, static_cast<std::uint32_t>(dead));
        } else {
            answered();
        }
    }
    bool busy() const override { return busy_; }
    // A dead share lets nothing end early: the work runs once the folder answers.
    void abort() override { abort_ = true; }
    // How many works had to wait for the folder.
    long held() const { return held_; }

private:
    void answered() {
        loop_.stopTimer(answers_);
        const auto work = std::exchange(work_, nullptr);
        const auto done = std::exchange(done_, nullptr);
        work(abort_);
        busy_ = false;
        done();
    }

    EventLoop& loop_;
    std::function<std::int64_t()> deadForMs_;
    EventLoop::TimerId answers_;
    Work work_;
    std::function<void()> done_;
    std::atomic<bool> abort_{false};
    bool busy_ = false;
    long held_ = 0;
};

} // namespace cd::soak
