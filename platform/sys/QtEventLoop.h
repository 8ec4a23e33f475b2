#pragma once

#include "platform/sys/EventLoop.h"

#include <QElapsedTimer>
#include <QObject>

#include <map>

class QSocketNotifier;
class QTimer;

namespace cd {

// How long to arm a QTimer for a tick due at `dueMs`, now being `nowMs`: the whole wait when it
// fits a step, otherwise one step, after which the loop looks again. Never negative.
int armStepMs(std::int64_t dueMs, std::int64_t nowMs, std::int64_t longestStepMs);
inline constexpr std::int64_t kLongestTimerStepMs = 3600 * 1000;

// The real loop: Qt's event loop. A QTimer's interval is a signed int, so long intervals are
// armed in steps of at most one hour until the tick is really due.
class QtEventLoop final : public QObject, public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    std::int64_t nowMs() const override { return elapsed_.elapsed(); }
    TimerId createTimer(Callback onTick) override;
    bool startTimer(TimerId id, std::uint32_t intervalMs) override;
    void stopTimer(TimerId id) override;
    void destroyTimer(TimerId id) override;
    void post(Callback work) override;
    WatchId watchReadable(int fd, Callback onReadable) override;
    void unwatch(WatchId id) override;

private:
    struct Timer {
        QTimer* qt = nullptr;
        Callback onTick;
        std::uint32_t interval = 0;
        std::int64_t due = 0;
        bool active = false;
        bool firing = false;
    };
    bool arm(Timer& t);
    void onTimeout(TimerId id);

    QElapsedTimer elapsed_;
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
    WatchId nextWatch_ = 1;
    std::map<WatchId, QSocketNotifier*> watches_;
};

} // namespace cd
