/*
 * Keeps one loop timer in step with the enabled flag, the interval and the handler, with update as
 * the single place that starts it.
 */
#include "platform/sys/Timer.h"

#include "platform/sys/Error.h"

namespace cd {

TTimer::TTimer(EventLoop& loop, const Dispatcher& dispatch, std::uint32_t interval, bool enabled)
    : loop_(loop), dispatch_(dispatch), interval_(interval), enabled_(enabled) {
    id_ = loop_.createTimer([this] {
        if (OnTimer) dispatch_.tick(OnTimer);
    });
}

TTimer::~TTimer() {
    loop_.destroyTimer(id_);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    update();
}

void TTimer::SetInterval(std::uint32_t interval) {
    if (interval == interval_) return;
    interval_ = interval;
    update();
}

void TTimer::update() {
    // Stopping first makes a change begin a full new interval, and leaves running_ false if the
    // start below throws.
    loop_.stopTimer(id_);
    running_ = false;
    if (enabled_ && interval_ != 0 && OnTimer) {
        if (!loop_.startTimer(id_, interval_)) throw Error("Not enough timers available");
        running_ = true;
    }
}

} // namespace cd
