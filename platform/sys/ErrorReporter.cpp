/*
 * Errors that leave a handler are caught in Dispatcher::run, turned into text and queued by
 * ErrorReporter::report; showNext, posted to the loop, then shows them one after another. The box
 * call blocks while its nested loop runs further handlers, so report can be entered while showNext
 * is still in the middle of its own loop. The queue and the open and scheduled flags keep the two
 * in step.
 */
#include "platform/sys/ErrorReporter.h"

#include "platform/sys/Error.h"

#include <algorithm>
#include <new>

namespace cd {

ErrorReporter::ErrorReporter(EventLoop& loop, ShowBox showBox)
    : loop_(loop), showBox_(std::move(showBox)) {}

bool ErrorReporter::quiet(const std::string& message) const {
    auto it = quietUntil_.find(message);
    return it != quietUntil_.end() && loop_.nowMs() < it->second;
}

void ErrorReporter::report(const std::string& message, ReportSource source) {
    if (open_ && message == openMessage_) return;
    const auto sameMessage = [&](const Waiting& w) { return w.message == message; };
    if (source == ReportSource::Timer) {
        if (quiet(message)) return;
        // The same text already waits: it will be shown, and a second box would say nothing new.
        if (std::any_of(queue_.begin(), queue_.end(), sameMessage)) return;
        // A new timer message replaces the timer message still waiting; reports from the user keep
        // their places.
        std::erase_if(queue_, [](const Waiting& w) { return w.source == ReportSource::Timer; });
    } else {
        // A timer's report of the same text is answered by this one's box.
        std::erase_if(queue_, [&](const Waiting& w) {
            return w.source == ReportSource::Timer && w.message == message;
        });
    }
    queue_.push_back({message, source});
    // An open box means showNext is still looping and will reach the new entry itself. Posting
    // again would let the box's nested loop open a second box on top of the first.
    if (!open_ && !scheduled_) {
        scheduled_ = true;
        loop_.post([this] { showNext(); });
    }
}

void ErrorReporter::showNext() {
    scheduled_ = false;
    while (!queue_.empty()) {
        // Taken out before the box opens, because reports made meanwhile change the queue.
        Waiting next = std::move(queue_.front());
        queue_.pop_front();
        if (next.source == ReportSource::Timer && quiet(next.message)) continue;
        open_ = true;
        openMessage_ = next.message;
        showBox_(errorBoxText(next.message));
        open_ = false;
        openMessage_.clear();
        // The quiet time runs from the dismissal: a box closed at 12000 silences its message until
        // just before 17000. Lapsed entries are dropped here, so the map does not keep old
        // messages for good.
        const std::int64_t now = loop_.nowMs();
        for (auto it = quietUntil_.begin(); it != quietUntil_.end();)
            it = it->second <= now ? quietUntil_.erase(it) : std::next(it);
        quietUntil_[next.message] = now + kQuietMs;
    }
}

bool Dispatcher::operator()(const std::function<void()>& handler) const noexcept {
    // Outermost, it is the user's; inside another handler, it is that handler's.
    return run(handler, depth_ == 0 ? ReportSource::User : source_);
}

bool Dispatcher::tick(const std::function<void()>& handler) const noexcept {
    return run(handler, ReportSource::Timer);
}

bool Dispatcher::run(const std::function<void()>& handler, ReportSource source) const noexcept {
    // Restored at the end, so that after a tick inside a user's handler, later nested handlers
    // report as the user's again.
    const ReportSource outer = source_;
    source_ = source;
    ++depth_;
    bool ok = false;
    try {
        handler();
        ok = true;
    } catch (...) {
        errors_.report(currentErrorMessage(), source);
    }
    --depth_;
    source_ = outer;
    return ok;
}

} // namespace cd
