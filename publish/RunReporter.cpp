/*
 * Turns what a front end reports about its runs into journal lines, alerts and the moment of the
 * next "stale" check. AlertState decides whether an event deserves an alert; raise() then writes
 * it to the journal and may start the command. Starting, stopping, configuring and publishing end
 * in rearm(), which sets the one timer from the alert state, and due() closes the circle when it
 * fires.
 */
#include "publish/RunReporter.h"

#include <algorithm>
#include <limits>

namespace cd {

RunReporter::RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop)
    : journal_(std::move(journalPath), clock), loop_(loop),
      timer_(loop.createTimer([this] { due(); })) {}

RunReporter::~RunReporter() {
    // The timer's callback holds `this`, so the timer must be gone before the members it uses are.
    loop_.destroyTimer(timer_);
}

void RunReporter::configure(const AdvancedSettings& advanced) {
    alarmCommand_ = advanced.alarmCommand;
    alerts_.setStaleAfterMs(advanced.staleAfterSeconds * 1000);
    for (const AdvancedSettings::Ignored& bad : advanced.ignored)
        journal_.write("ignored", {{"key", bad.key}, {"value", bad.value}});
    rearm();
}

void RunReporter::watchStarted(const JournalFields& fields) {
    journal_.write("started", fields);
    alerts_.watchStarted(loop_.nowMs());
    rearm();
}

void RunReporter::watchStopped(const JournalFields& fields) {
    journal_.write("stopped", fields);
    alerts_.watchStopped();
    rearm();
}

void RunReporter::ran(const CycleResult& result) {
    if (!result.published) {
        // No journal line and no rearm: a skipped run brings no new photo, so the "stale" deadline
        // stays where it was.
        journal_.countSkipped();
        return;
    }
    JournalFields fields{{"photo", result.photoName}};
    if (result.photo) fields.emplace_back("size", result.photo->size);
    fields.emplace_back("ms", static_cast<std::int64_t>(result.elapsed.count()));
    fields.emplace_back("final", result.finalPath);
    if (!result.sequencePath.empty()) fields.emplace_back("sequence", result.sequencePath);
    // Asked before published() below is given the new hash, so the comparison is with the photo
    // published before this one.
    if (alerts_.sameAsLast(result.photoHash)) fields.emplace_back("identical", "yes");
    journal_.write("published", fields);
    raise(alerts_.published(loop_.nowMs(), result.photoHash, result.photoName));
    rearm();
}

void RunReporter::failed(const std::string& boxText) {
    journal_.write("failed", {{"message", boxText}});
    raise(alerts_.failed(boxText));
}

void RunReporter::uploadEnded(bool succeeded, const std::string& outcome) {
    raise(alerts_.uploadEnded(succeeded, outcome));
}

void RunReporter::raise(const std::optional<Alert>& alert) {
    if (!alert) return;
    journal_.write(alert->event, {{"message", alert->message}});
    if (command_ && !alarmCommand_.empty()) command_->start(alarmCommand_, *alert);
}

// One timer, armed for the moment "stale" falls due; the loop's intervals end at 2^32 - 1 ms,
// so a later moment is reached in steps.
void RunReporter::rearm() {
    const std::optional<std::int64_t> at = alerts_.staleDueMs();
    if (!at) {
        loop_.stopTimer(timer_);
        return;
    }
    // A moment already past still needs a positive interval: due at 5000 with the clock at 5200
    // gives -200, raised to 1 ms.
    const std::int64_t wait =
        std::clamp<std::int64_t>(*at - loop_.nowMs(), 1, std::numeric_limits<std::uint32_t>::max());
    loop_.startTimer(timer_, static_cast<std::uint32_t>(wait));
}

void RunReporter::due() {
    // The timer may fire at an intermediate step, so tick() is asked whether an alert is really
    // due; rearm() then covers the time left.
    raise(alerts_.tick(loop_.nowMs()));
    rearm();
}

} // namespace cd
