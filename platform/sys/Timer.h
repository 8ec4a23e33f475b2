#pragma once

#include "platform/sys/ErrorReporter.h"
#include "platform/sys/EventLoop.h"

#include <cstdint>
#include <functional>

namespace cd {

// A timer component: setting Enabled or Interval to the value it already has does nothing and
// keeps the phase; any real change restarts it (the next tick one full interval later);
// interval 0 never ticks; "Not enough timers available" when the loop has none to give.
// Ticks run OnTimer through the dispatcher; a failing tick leaves the timer running.
class TTimer {
public:
    TTimer(EventLoop& loop, const Dispatcher& dispatch, std::uint32_t interval = 1000,
           bool enabled = true);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t interval);
    // Whether a system timer is actually running for it.
    bool Running() const { return running_; }
    EventLoop::TimerId Id() const { return id_; }

    // Set the handler before enabling the timer; it starts ticking from the next change.
    std::function<void()> OnTimer;
    // Call once the handler is set, to start a timer that is enabled from creation.
    void Start() { update(); }

private:
    void update();

    EventLoop& loop_;
    const Dispatcher& dispatch_;
    EventLoop::TimerId id_;
    std::uint32_t interval_;
    bool enabled_;
    bool running_ = false;
};

} // namespace cd
