#pragma once

#include "platform/sys/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace cd {

// Where a report comes from: a handler the user set off (a click, a key, a close request, the
// window's creation) or a timer's tick (and whatever ran inside that tick).
enum class ReportSource { User, Timer };

// Turns errors that left a handler into error boxes, one box at a time.
//
// The box is modal and its loop keeps the timers ticking, so a failure that repeats at every
// tick would otherwise open box after box and keep the user from ever reaching Stop or the
// faulty field. Hence, for reports from the timers: after a box is dismissed, its message stays
// quiet for a few seconds, long enough to click Stop or start typing; and while a box is open
// at most one of them waits, the newest (those before it are about photos long gone by the
// time anyone reads them). A report from the user's own command is always shown: it is the
// only answer the user gets, and a quiet one would look like success. Whatever its source, a
// repeat of the open box's message opens nothing, and the others wait their turn in order.
//
// The box is opened from the loop (posted), never inside the failing handler's own event, so
// that every timer, the failing one included, keeps ticking while it is open.
class ErrorReporter {
public:
    // showBox shows one modal error box with the given text and returns when it is dismissed.
    using ShowBox = std::function<void(const std::string& text)>;
    static constexpr std::int64_t kQuietMs = 5000;

    ErrorReporter(EventLoop& loop, ShowBox showBox);

    void report(const std::string& message, ReportSource source = ReportSource::User);

    bool boxOpen() const { return open_; }
    const std::string& openMessage() const { return openMessage_; }
    std::size_t waiting() const { return queue_.size(); }

private:
    struct Waiting {
        std::string message;
        ReportSource source;
    };
    bool quiet(const std::string& message) const;
    void showNext();

    EventLoop& loop_;
    ShowBox showBox_;
    bool open_ = false;
    bool scheduled_ = false;
    std::string openMessage_;
    std::deque<Waiting> queue_;
    std::map<std::string, std::int64_t> quietUntil_;
};

// Our one place of event wiring: every handler runs through it, and whatever error leaves the
// handler is reported instead of reaching Qt. A handler run from inside another one (a change
// handler set off by a write) reports as the outer one does; a timer's tick always reports as
// the timer's, also when it runs inside the loop of a box that a user's command opened.
class Dispatcher {
public:
    explicit Dispatcher(ErrorReporter& errors) : errors_(errors) {}
    // Returns false when the handler failed (its error has been reported).
    bool operator()(const std::function<void()>& handler) const noexcept;
    // The same for a timer's tick.
    bool tick(const std::function<void()>& handler) const noexcept;

private:
    bool run(const std::function<void()>& handler, ReportSource source) const noexcept;

    ErrorReporter& errors_;
    mutable int depth_ = 0;
    mutable ReportSource source_ = ReportSource::User;
};

} // namespace cd
