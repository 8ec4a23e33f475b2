#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "publish/Alerts.h"
#include "publish/Journal.h"
#include "publish/UpdateCycle.h"
#include "settings/Advanced.h"

#include <optional>
#include <string>

namespace cd {

// Starts the alert command for an alert: COMMAND EVENT MESSAGE, as arguments. What became of
// it is the implementation's to journal.
class AlertCommand {
public:
    virtual ~AlertCommand() = default;
    virtual void start(const std::string& command, const Alert& alert) = 0;
};

// What a front end tells about its runs, turned into journal lines and alerts: one per front
// end, living as long as it does, on its event loop. The window and the publisher make the same
// calls, so both write the same lines:
//
//   started / stopped      the automatic mode (the publisher) begins or ends; the fields are
//                          the caller's
//   published              photo=, size= (the photo's bytes), ms=, final=, sequence= when a
//                          copy was written, identical=yes when its bytes are the last
//                          published photo's
//   failed                 message= as the error box shows it
//   stale, failing, upload-failing, recovered
//                          message= the alert's; the alert command, when one is set, is
//                          started with it
//   ignored                key=, value= of an [Avanzate] value that is not used
//
// A run that skipped gets no line: the next line counts it (skipped=N).
class RunReporter {
public:
    RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop);
    ~RunReporter();
    RunReporter(const RunReporter&) = delete;
    RunReporter& operator=(const RunReporter&) = delete;

    Journal& journal() { return journal_; }

    // Where alerts go besides the journal; nullptr: nowhere else.
    void setAlertCommand(AlertCommand* command) { command_ = command; }
    // The [Avanzate] settings in force from now on; the values not used are journaled.
    void configure(const AdvancedSettings& advanced);
    const std::string& alarmCommand() const { return alarmCommand_; }

    void watchStarted(const JournalFields& fields = {});
    void watchStopped(const JournalFields& fields = {});
    bool watching() const { return alerts_.watching(); }

    void ran(const CycleResult& result);
    // `boxText`: the message as the error box shows it (errorBoxText).
    void failed(const std::string& boxText);
    // The upload script ended (its own journal line is the caller's); `outcome` says how.
    void uploadEnded(bool succeeded, const std::string& outcome);

private:
    void raise(const std::optional<Alert>& alert);
    void rearm();
    void due();

    Journal journal_;
    EventLoop& loop_;
    EventLoop::TimerId timer_;
    AlertState alerts_{0};
    std::string alarmCommand_;
    AlertCommand* command_ = nullptr;
};

} // namespace cd
