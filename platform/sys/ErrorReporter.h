#pragma once

#include "platform/sys/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace cd {

// Turns errors that left a handler into error boxes, one box at a time.
//
// The box is modal and its loop keeps the timers ticking, so a failure that repeats at every
// tick would otherwise open box after box and keep the user from ever reaching Stop or the
// faulty field. Hence: while a box is open, a repeat of its message opens nothing and a
// different message waits its turn; after a box is dismissed, its message stays quiet for a
// few seconds, long enough to click Stop or start typing.
//
// The box is opened from the loop (posted), never inside the failing handler's own event, so
// that every timer, the failing one included, keeps ticking while it is open.
class ErrorReporter {
public:
    // showBox shows one modal error box with the given text and returns when it is dismissed.
    using ShowBox = std::function<void(const std::string& text)>;
    static constexpr std::int64_t kQuietMs = 5000;

    ErrorReporter(EventLoop& loop, ShowBox showBox);

    void report(const std::string& message);

    bool boxOpen() const { return open_; }
    const std::string& openMessage() const { return openMessage_; }
    std::size_t waiting() const { return queue_.size(); }

private:
    bool quiet(const std::string& message) const;
    void showNext();

    EventLoop& loop_;
    ShowBox showBox_;
    bool open_ = false;
    bool scheduled_ = false;
    std::string openMessage_;
    std::deque<std::string> queue_;
    std::map<std::string, std::int64_t> quietUntil_;
};

// Our one place of event wiring: every handler runs through it, and whatever error leaves the
// handler is reported instead of reaching Qt.
class Dispatcher {
public:
    explicit Dispatcher(ErrorReporter& errors) : errors_(errors) {}
    // Returns false when the handler failed (its error has been reported).
    bool operator()(const std::function<void()>& handler) const noexcept;

private:
    ErrorReporter& errors_;
};

} // namespace cd
