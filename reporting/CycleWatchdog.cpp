/*
 * Keeps a timer on a second thread with its own event loop, so a cycle that holds its own thread
 * can still be noticed. entered() and left() only post to that loop, which leaves the cycle number
 * and the timer to one thread. If the timer fires before left() stops it, the reporter is told
 * which cycle is stuck.
 */
#include "reporting/CycleWatchdog.h"

#include "platform/sys/LinkTarget.h"
#include "platform/sys/QtEventLoop.h"

#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <future>
#include <limits>

namespace cd {

struct CycleWatchdog::Own {
    explicit Own(RunReporter& reporter)
        : command(loop, reporter.journal(), folderOf(reporter.journal().path())),
          timer(loop.createTimer([this, &reporter] {
              // Stopped first, so one entered() gives at most one notice.
              loop.stopTimer(timer);
              reporter.stuckNoticed(cycle, command);
          })) {
        command.setTimeoutSeconds(reporter.advanced().alarmTimeoutSeconds);
    }
    ~Own() { loop.destroyTimer(timer); }
    QEventLoop events;
    QtEventLoop loop;
    LaunchedAlertCommand command;
    EventLoop::TimerId timer;
    std::uint64_t cycle = 0;
};

CycleWatchdog::CycleWatchdog(RunReporter& reporter) : reporter_(reporter) {
    std::promise<void> ready;
    thread_.reset(QThread::create([this, &ready] {
        // Made on the thread, so that its loop's timers and watches are the thread's.
        own_ = std::make_unique<Own>(reporter_);
        ready.set_value();
        own_->events.exec();
        own_.reset();
    }));
    thread_->start();
    // entered(), left() and the destructor post through own_, so it must exist before the reporter
    // learns of this object.
    ready.get_future().wait();
    reporter_.setCycleWatch(this);
}

CycleWatchdog::~CycleWatchdog() {
    reporter_.setCycleWatch(nullptr);
    own_->loop.post([own = own_.get()] { own->events.quit(); });
    thread_->wait();
}

void CycleWatchdog::entered(std::uint64_t cycle, std::int64_t afterMs) {
    if (afterMs <= 0) return;
    // Clamped because a bare cast would wrap: 4294967296 ms would become 0.
    const auto ms = static_cast<std::uint32_t>(
        std::min<std::int64_t>(afterMs, std::numeric_limits<std::uint32_t>::max()));
    own_->loop.post([own = own_.get(), cycle, ms] {
        own->cycle = cycle;
        own->loop.startTimer(own->timer, ms);
    });
}

void CycleWatchdog::left() {
    own_->loop.post([own = own_.get()] { own->loop.stopTimer(own->timer); });
}

} // namespace cd
