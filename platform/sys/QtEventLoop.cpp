/*
 * Carries timers, posted calls and descriptor watches on Qt objects. startTimer records a due time
 * and arm() sets a single-shot QTimer for one step towards it; onTimeout either arms the next step
 * or runs the callback and arms for the following tick. Timers are looked up by id at each
 * timeout, so one destroyed meanwhile is simply not found.
 */
#include "platform/sys/QtEventLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace cd {

// With a step of 3,600,000 ms, a tick 9,000,000 ms away is armed as 3,600,000 twice and then
// 1,800,000. An overdue tick gives 0. The cast holds as long as the longest step fits an int.
int armStepMs(std::int64_t dueMs, std::int64_t nowMs, std::int64_t longestStepMs) {
    const std::int64_t remaining = std::max<std::int64_t>(0, dueMs - nowMs);
    return static_cast<int>(std::min(remaining, longestStepMs));
}

QtEventLoop::QtEventLoop() {
    elapsed_.start();
}

// Deleting a child also takes it off this object's list, so the QObject base does not delete it
// again.
QtEventLoop::~QtEventLoop() {
    for (auto& [id, t] : timers_)
        delete t.qt;
    for (auto& [id, n] : watches_)
        delete n;
}

EventLoop::TimerId QtEventLoop::createTimer(Callback onTick) {
    const TimerId id = nextId_++;
    Timer& t = timers_[id];
    t.onTick = std::move(onTick);
    t.qt = new QTimer(this);
    t.qt->setSingleShot(true);
    t.qt->setTimerType(Qt::PreciseTimer);
    // Captures the id and not the Timer, whose map entry may be erased before a timeout is
    // handled.
    QObject::connect(t.qt, &QTimer::timeout, this, [this, id] { onTimeout(id); });
    return id;
}

bool QtEventLoop::arm(Timer& t) {
    t.qt->start(armStepMs(t.due, nowMs(), kLongestTimerStepMs));
    return t.qt->isActive();
}

bool QtEventLoop::startTimer(TimerId id, std::uint32_t intervalMs) {
    Timer& t = timers_.at(id);
    t.interval = intervalMs;
    t.due = nowMs() + intervalMs;
    t.active = true;
    if (t.firing) return true; // armed again when the running handler returns
    if (!arm(t)) {
        t.active = false;
        return false;
    }
    return true;
}

void QtEventLoop::stopTimer(TimerId id) {
    Timer& t = timers_.at(id);
    t.active = false;
    t.qt->stop();
}

void QtEventLoop::destroyTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.qt->stop();
    // Deleted later, not here: the call may come from this very timer's handler, with its signal
    // still being emitted.
    it->second.qt->deleteLater();
    timers_.erase(it);
}

void QtEventLoop::post(Callback work) {
    // Queued, so the work runs on a later turn of the loop and not inside post(), even when called
    // from the loop's thread.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

EventLoop::WatchId QtEventLoop::watchReadable(int fd, Callback onReadable) {
    const WatchId id = nextWatch_++;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this,
                     [onReadable = std::move(onReadable)] { onReadable(); });
    watches_[id] = notifier;
    return id;
}

void QtEventLoop::unwatch(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    // The notifier may be the one whose signal is running now.
    it->second->setEnabled(false);
    it->second->deleteLater();
    watches_.erase(it);
}

void QtEventLoop::onTimeout(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || !it->second.active) return;
    Timer& t = it->second;
    const std::int64_t now = nowMs();
    if (now < t.due) { // a step of a long interval
        arm(t);
        return;
    }
    // Counted from the last due time so that lateness does not add up: at interval 1000, a tick
    // due at 1000 and run at 1003 is next due at 2000. If that has passed too, say at 2500, the
    // missed tick is skipped and the next is due at 3500.
    t.due += t.interval;
    if (t.due <= now) t.due = now + t.interval;
    // Like the platform's timers, one does not tick inside its own handler (a modal box opened
    // there); a tick that fell due meanwhile comes once, right after.
    t.firing = true;
    // Copied because the handler may destroy its own timer, which would destroy the stored
    // function while it runs.
    Callback onTick = t.onTick;
    onTick();
    // Looked up again, since `t` dangles if the handler destroyed the timer. If it only stopped
    // it, `active` is false and nothing is armed.
    it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.firing = false;
    if (it->second.active) arm(it->second);
}

} // namespace cd
