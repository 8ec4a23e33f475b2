#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"

#include <cstddef>
#include <deque>
#include <map>
#include <utility>

namespace cd {

// An event loop in virtual time for tests: nothing happens until the test advances the time.
// It is also a wall clock, starting at a chosen moment and moving with the virtual time.
// Modal boxes in tests may call advance() from inside a handler: that is the nested loop.
class VirtualEventLoop final : public EventLoop, public Clock {
public:
    explicit VirtualEventLoop(std::time_t wallStart = 1766400000 /* 2025-12-22 10:40:00 UTC */);

    std::int64_t nowMs() const override { return now_; }
    std::time_t now() const override { return wallStart_ + static_cast<std::time_t>(now_ / 1000); }

    TimerId createTimer(Callback onTick) override;
    bool startTimer(TimerId id, std::uint32_t intervalMs) override;
    void stopTimer(TimerId id) override;
    void destroyTimer(TimerId id) override;
    void post(Callback work) override;
    WatchId watchReadable(int fd, Callback onReadable) override;
    void unwatch(WatchId id) override;

    // Descriptors are real (a child process, a pipe), so their events come in real time: waits
    // up to `realTimeoutMs` for one of the watched descriptors to become readable and runs the
    // callbacks of those that are, without moving the virtual time. Returns whether any ran.
    bool awaitDescriptors(int realTimeoutMs);
    std::size_t watchCount() const { return watches_.size(); }

    // Runs everything due up to now + ms (timers and posted work, in time order), then sets the
    // time to now + ms.
    void advance(std::int64_t ms);
    void advanceTo(std::int64_t ms);
    // Runs posted work without moving time.
    void runPending();

    bool timerActive(TimerId id) const;
    std::uint32_t timerInterval(TimerId id) const;
    // When the next tick of the timer falls, or -1 when it is stopped.
    std::int64_t timerDue(TimerId id) const;
    // Makes the next `count` timer starts fail, as when the system has no timer left.
    void failTimerStarts(int count) { failStarts_ = count; }

private:
    struct Timer {
        Callback onTick;
        std::uint32_t interval = 0;
        std::int64_t due = 0;
        bool active = false;
        bool firing = false;
    };
    void fire(TimerId id);

    std::time_t wallStart_;
    std::int64_t now_ = 0;
    TimerId nextId_ = 1;
    int failStarts_ = 0;
    std::map<TimerId, Timer> timers_;
    std::deque<Callback> posted_;
    WatchId nextWatch_ = 1;
    std::map<WatchId, std::pair<int, Callback>> watches_;
};

} // namespace cd
