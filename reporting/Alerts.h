#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace cd {

// Every alert the program raises, each called off by a "recovered" that names it in `ends`
// (one that names nothing calls off all of them). The one list by which a start takes up
// what the journal left open, the journal's rotation keeps their lines and the status page
// shows them after a restart: an alert raised under a new name goes here and nowhere else.
inline constexpr std::array<std::string_view, 9> kAlertEvents = {
    "stale",             // no new photo for AllarmeMinuti
    "failing",           // three runs in a row failed
    "upload-failing",    // the upload script, or a destination, failed three times in a row
    "disk-low",          // the dated copies stopped for want of free space
    "stuck",             // a run that does not end
    "remote-stale",      // the public image is none of those sent lately
    "timelapse-failing", // the day's video cannot be written
    "archive-backlog",   // a remote archive's backlog passed CodaMassima
    // a part of the day's video failed three times in a row to reach TimelapseDestinazione
    "timelapse-delivery-failing",
};
bool isAlertEvent(std::string_view event);

// What the alert command is told: EVENT is one of kAlertEvents, or "recovered"; the message
// says it in a sentence for a person.
struct Alert {
    std::string event, message;
    // For "recovered": the alerts it calls off, with commas (empty: all of them).
    std::string ends = {};
    bool operator==(const Alert&) const = default;
};

// How the upload-failing message of a destination of the built-in uploader begins.
inline constexpr std::string_view kDestinationFailingLead = "Invio a ";

// The message of `event` without what the upload script printed (its last line ends an
// "upload-failing" message, and may hold a secret): the form the status page shows.
std::string messageWithoutScriptOutput(const std::string& event, const std::string& message);

// The alerts a watch raised and had not yet called off when it ended, and the last photo it
// published: what a new watch takes up (from the journal) so that an episode told of before a
// restart is not told again, and its end still is.
struct OpenAlerts {
    std::set<std::string, std::less<>> events; // of kAlertEvents: raised, not called off
    bool isOpen(std::string_view event) const { return events.find(event) != events.end(); }
    std::optional<std::uint64_t> lastHash;
    std::string lastPhoto;
    // In wall seconds: when the last new photo (not one identical to the one before) was
    // published, and when a watch first started; what "stale" counts from after a restart.
    std::optional<std::time_t> lastNewAt, firstStartAt;
};

// When to raise an alert, and when to call it off: a state machine told what the runs do, in
// the monotonic milliseconds of the event loop, so it runs in virtual time.
//
//  - "stale": while watched (the automatic mode is on, or the publisher runs), no new photo
//    for the set time, counted from the last new photo, or for a job that never had one from
//    its first start; restarts and stops in between do not start the count again, so a
//    program restarted more often than the set time still tells. Once; then nothing until a
//    new photo is published, which gives "recovered". A photo whose bytes are those of the
//    last one published is nothing new.
//  - "failing": three runs in a row failed. Once; "recovered" when a run publishes again.
//    Runs that find nothing to do leave the count as it is.
//  - "upload-failing": the upload script ended non-zero (or was stopped at its time limit)
//    three times in a row. Once; "recovered" when it next succeeds.
//  - "stuck": a run still going after the set time (a folder that stops answering holds it in
//    the kernel). Once; "recovered" when a run ends again, however it ends. Watched or not: a
//    run by hand that hangs holds the window as much.
class AlertState {
public:
    static constexpr int kFailuresInARow = 3;

    // `staleAfterMs` 0: no "stale".
    explicit AlertState(std::int64_t staleAfterMs);

    // A new setting counts from the next check on.
    void setStaleAfterMs(std::int64_t ms) { staleAfterMs_ = ms; }
    // 0: no "stuck". Counts from the next run on.
    void setStuckAfterMs(std::int64_t ms) { stuckAfterMs_ = ms; }

    // Takes up where an earlier watch left off: its open alerts count as raised, its last
    // photo as the last published, and its moments (wall seconds) are placed on the loop's
    // clock, where `nowMs` is `nowWall`; a moment after `nowWall` (the clock was set back)
    // counts as now. "disk-low" is the archive's floor's to take up.
    void resume(const OpenAlerts& open, std::int64_t nowMs, std::time_t nowWall);

    void watchStarted(std::int64_t nowMs);
    void watchStopped();

    // Time has passed; gives "stale" when it is due.
    std::optional<Alert> tick(std::int64_t nowMs);
    // When tick will give "stale", as long as nothing else happens first.
    std::optional<std::int64_t> staleDueMs() const;

    // A run published `photo`, whose bytes hash to `hash`.
    std::optional<Alert> published(std::int64_t nowMs, std::uint64_t hash,
                                   const std::string& photo);
    // A run begins; its number, which only grows (see stuckNoticed).
    std::uint64_t cycleStarted(std::int64_t nowMs);
    // The run ended, however; gives "recovered" when it, or one before it, was stuck.
    std::optional<Alert> cycleEnded();
    // When stuckTick will give "stuck", as long as the run goes on.
    std::optional<std::int64_t> stuckDueMs() const;
    // Time has passed; gives "stuck" when it is due.
    std::optional<Alert> stuckTick(std::int64_t nowMs);
    // A watchdog measured on its own clock that run `cycle` has gone on for the set time:
    // "stuck" while that very run is still going and none was given.
    std::optional<Alert> stuckNoticed(std::uint64_t cycle);

    // A run failed with the message its box shows.
    std::optional<Alert> failed(const std::string& message);
    // The upload script ended; `outcome` says how ("exit 3", "timed out after 60 s").
    std::optional<Alert> uploadEnded(bool succeeded, const std::string& outcome);

    bool stale() const { return stale_; }
    bool failing() const { return failing_; }
    bool uploadFailing() const { return uploadFailing_; }
    bool stuck() const { return stuck_; }
    // Whether these are the bytes of the last photo published.
    bool sameAsLast(std::uint64_t hash) const { return lastHash_ == hash; }
    bool watching() const { return watching_; }

private:
    std::int64_t staleAfterMs_;
    bool watching_ = false;
    std::optional<std::int64_t> firstStartMs_, lastNewMs_;
    std::optional<std::uint64_t> lastHash_;
    std::string lastPhoto_;
    bool stale_ = false;
    int failures_ = 0;
    bool failing_ = false;
    int uploadFailures_ = 0;
    bool uploadFailing_ = false;
    std::int64_t stuckAfterMs_ = 0;
    std::uint64_t cycles_ = 0;
    std::optional<std::int64_t> cycleSinceMs_; // while a run goes on
    bool stuck_ = false;
};

} // namespace cd
