#pragma once

#include <cstdint>
#include <functional>

namespace cd {

// The timers and posted work of the user-interface thread, behind a seam: the program runs on
// Qt's event loop (QtEventLoop), tests on VirtualEventLoop, which they drive in virtual time.
//
// A periodic timer fires every interval; when it falls behind (its handler or a modal box ran
// long), missed ticks are not delivered one by one: it fires once and goes on one interval from
// then. Intervals are milliseconds up to 2^32 - 1; the loop arms longer ones in steps itself.
class EventLoop {
public:
    using Callback = std::function<void()>;
    using TimerId = int;
    using WatchId = int;

    virtual ~EventLoop() = default;

    // Monotonic milliseconds.
    virtual std::int64_t nowMs() const = 0;

    // A new timer, stopped, that calls `onTick` at each of its ticks.
    virtual TimerId createTimer(Callback onTick) = 0;
    // Starts the timer (afresh if running): its first tick comes one interval from now.
    // Returns false, leaving it stopped, when no system timer can be had.
    virtual bool startTimer(TimerId id, std::uint32_t intervalMs) = 0;
    virtual void stopTimer(TimerId id) = 0;
    // Stops the timer for good; its id is not used again.
    virtual void destroyTimer(TimerId id) = 0;

    // Runs the callback once from the loop, after the current handler has returned.
    virtual void post(Callback work) = 0;

    // Runs the callback from the loop whenever `fd` is readable (data, end of file, or a child
    // process's pidfd once it has ended) until the watch is removed. The descriptor stays the
    // caller's: remove the watch before closing it. A callback may remove any watch.
    virtual WatchId watchReadable(int fd, Callback onReadable) = 0;
    virtual void unwatch(WatchId id) = 0;
};

} // namespace cd
