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

void ErrorReporter::report(const std::string& message) {
    if (open_ && message == openMessage_) return;
    if (quiet(message)) return;
    if (std::find(queue_.begin(), queue_.end(), message) != queue_.end()) return;
    queue_.push_back(message);
    if (!open_ && !scheduled_) {
        scheduled_ = true;
        loop_.post([this] { showNext(); });
    }
}

void ErrorReporter::showNext() {
    scheduled_ = false;
    while (!queue_.empty()) {
        std::string message = std::move(queue_.front());
        queue_.pop_front();
        if (quiet(message)) continue;
        open_ = true;
        openMessage_ = message;
        showBox_(errorBoxText(message));
        open_ = false;
        openMessage_.clear();
        const std::int64_t now = loop_.nowMs();
        for (auto it = quietUntil_.begin(); it != quietUntil_.end();)
            it = it->second <= now ? quietUntil_.erase(it) : std::next(it);
        quietUntil_[message] = now + kQuietMs;
    }
}

bool Dispatcher::operator()(const std::function<void()>& handler) const noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        errors_.report(currentErrorMessage());
    }
    return false;
}

} // namespace cd
