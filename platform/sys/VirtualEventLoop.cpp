/*
 * Simulates an event loop on a millisecond counter that moves only when a caller advances it.
 * advanceTo alternates between draining the posted queue and firing the earliest due timer, and
 * fire sets the clock to that timer's due time. Descriptor callbacks run apart from this, in
 * awaitDescriptors. Handlers may call back into the loop, so entries are looked up again after one
 * has run.
 */
#include "platform/sys/VirtualEventLoop.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <vector>

namespace cd {

VirtualEventLoop::VirtualEventLoop(std::time_t wallStart) : wallStart_(wallStart) {}

EventLoop::TimerId VirtualEventLoop::createTimer(Callback onTick) {
    const TimerId id = nextId_++;
    timers_[id].onTick = std::move(onTick);
    return id;
}

bool VirtualEventLoop::startTimer(TimerId id, std::uint32_t intervalMs) {
    // A forced failure uses up one of the requested count and leaves the timer's state as it was.
    if (failStarts_ > 0) {
        --failStarts_;
        return false;
    }
    Timer& t = timers_.at(id);
    t.interval = intervalMs;
    t.due = now_ + intervalMs;
    t.active = true;
    return true;
}

void VirtualEventLoop::stopTimer(TimerId id) {
    timers_.at(id).active = false;
}

void VirtualEventLoop::destroyTimer(TimerId id) {
    timers_.erase(id);
}

void VirtualEventLoop::post(Callback work) {
    posted_.push_back(std::move(work));
}

EventLoop::WatchId VirtualEventLoop::watchReadable(int fd, Callback onReadable) {
    const WatchId id = nextWatch_++;
    watches_[id] = {fd, std::move(onReadable)};
    return id;
}

void VirtualEventLoop::unwatch(WatchId id) {
    watches_.erase(id);
}

bool VirtualEventLoop::awaitDescriptors(int realTimeoutMs) {
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, w] : watches_) {
        fds.push_back(pollfd{w.first, POLLIN, 0});
        ids.push_back(id);
    }
    if (fds.empty()) return false;
    int n = 0;
    while ((n = ::poll(fds.data(), fds.size(), realTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // Not only POLLIN counts: poll also reports hang-ups and errors here, so the closing of a
        // pipe reaches the callback.
        if (fds[i].revents == 0) continue;
        auto it = watches_.find(ids[i]); // an earlier callback may have removed it
        if (it == watches_.end()) continue;
        // Run from a copy, since the callback may remove its own watch.
        Callback onReadable = it->second.second;
        onReadable();
    }
    runPending();
    return true;
}

void VirtualEventLoop::runPending() {
    while (!posted_.empty()) {
        // Taken off the queue before it runs, so work may post more, which this same loop then
        // picks up.
        Callback work = std::move(posted_.front());
        posted_.pop_front();
        work();
    }
}

void VirtualEventLoop::fire(TimerId id) {
    Timer& t = timers_.at(id);
    if (t.due > now_) now_ = t.due;
    // The next tick is one interval on; one that fell behind is not made up for.
    t.due += t.interval;
    // With interval 300, due 1300 and the clock already at 2500, the sum gives 1600, so the next
    // tick is set to 2800.
    if (t.due <= now_) t.due = now_ + t.interval;
    // Keeps a nested advance from entering this handler again; other timers still fire there.
    t.firing = true;
    Callback onTick = t.onTick; // the handler may destroy or restart the timer
    onTick();
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second.firing = false;
}

void VirtualEventLoop::advanceTo(std::int64_t target) {
    for (;;) {
        runPending();
        TimerId next = 0;
        std::int64_t nextDue = 0;
        for (const auto& [id, t] : timers_) {
            if (!t.active || t.firing || t.due > target) continue;
            // Ids start at 1, so 0 means none found yet. On equal due times the lower id wins, as
            // the map is in id order.
            if (next == 0 || t.due < nextDue) {
                next = id;
                nextDue = t.due;
            }
        }
        if (next == 0) break;
        fire(next);
    }
    // A nested advance may have gone past the target, and time must not run back.
    now_ = std::max(now_, target);
}

void VirtualEventLoop::advance(std::int64_t ms) {
    advanceTo(now_ + ms);
}

bool VirtualEventLoop::timerActive(TimerId id) const {
    return timers_.at(id).active;
}
std::uint32_t VirtualEventLoop::timerInterval(TimerId id) const {
    return timers_.at(id).interval;
}
std::int64_t VirtualEventLoop::timerDue(TimerId id) const {
    const Timer& t = timers_.at(id);
    return t.active ? t.due : -1;
}

} // namespace cd
