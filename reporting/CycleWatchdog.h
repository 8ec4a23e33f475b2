#pragma once

#include "reporting/RunReporter.h"

#include <cstdint>
#include <memory>

class QThread;

namespace cd {

class QtEventLoop;

// For a front end whose run holds its own loop (the window runs the cycle in its handler, on
// the window's thread): a thread of its own, with a loop and an alert command of its own,
// which tells the reporter (RunReporter::stuckNoticed) when the run it was told of is still
// going after the reporter's stuckAfterMs, so that the alert starts while the handler is held.
// It is the reporter's CycleWatch from its making to its end.
class CycleWatchdog final : public CycleWatch {
public:
    explicit CycleWatchdog(RunReporter& reporter);
    ~CycleWatchdog() override;
    CycleWatchdog(const CycleWatchdog&) = delete;
    CycleWatchdog& operator=(const CycleWatchdog&) = delete;

    void entered(std::uint64_t cycle, std::int64_t afterMs) override;
    void left() override;

private:
    struct Own; // what lives on the watchdog's thread
    RunReporter& reporter_;
    std::unique_ptr<Own> own_;
    std::unique_ptr<QThread> thread_;
};

} // namespace cd
