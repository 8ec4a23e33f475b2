/*
 * Drives AlertState by hand through watch starts, photos, failed runs, uploads and runs that do
 * not end, and checks which alert comes back from a call. No real clock is involved: moments are
 * plain millisecond numbers passed in, so a limit can be tried one millisecond early and then
 * exactly on time. The answer to a call depends on the calls before it, so the step tables are
 * replayed in order, with a fresh state for each case. The later tests look at the stale deadline
 * itself, at its take-up from the journal's wall-clock moments, and at the exact texts of the
 * alerts.
 */
#include "reporting/Alerts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cd {
namespace {

// One thing that happens, at a moment in milliseconds, and the alert it must give ("" none).
struct Step {
    enum What { Start, Stop, Tick, Publish, Fail, UploadOk, UploadFail } what;
    // Passed on for Start, Tick and Publish. A Stop's moment only helps the reader follow the
    // timeline, as watchStopped() takes none.
    std::int64_t ms = 0;
    std::uint64_t hash = 0; // Publish: the photo's bytes
    // Compared with the event's name alone; the message texts have their own test below.
    const char* expected = "";
};

struct Scenario {
    const char* what;
    // 0 turns the stale alert off, which keeps it out of the scenarios that count failures.
    std::int64_t staleAfterMs;
    std::vector<Step> steps;
};

// GoogleTest prints a scenario through this when one fails, so the report shows its sentence and
// not raw bytes. It must stay in Scenario's namespace to be found.
std::ostream& operator<<(std::ostream& os, const Scenario& s) {
    return os << s.what;
}

// 64 bits wide, so that long spans such as 1'000'000 * kMin, which is 60'000'000'000 ms, do not
// overflow an int.
constexpr std::int64_t kMin = 60'000;

Step start(std::int64_t ms) {
    return {Step::Start, ms};
}
Step stop(std::int64_t ms) {
    return {Step::Stop, ms};
}
Step tick(std::int64_t ms, const char* expected = "") {
    return {Step::Tick, ms, 0, expected};
}
Step publish(std::int64_t ms, std::uint64_t hash, const char* expected = "") {
    return {Step::Publish, ms, hash, expected};
}
// Failures and uploads carry no moment, because their alerts depend on how many came in a row and
// not on time.
Step fail(const char* expected = "") {
    return {Step::Fail, 0, 0, expected};
}
Step uploadOk(const char* expected = "") {
    return {Step::UploadOk, 0, 0, expected};
}
Step uploadFail(const char* expected = "") {
    return {Step::UploadFail, 0, 0, expected};
}

class AlertScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(AlertScenarios, GiveTheirAlertsOnce) {
    const Scenario& s = GetParam();
    AlertState state(s.staleAfterMs);
    int n = 0;
    for (const Step& step : s.steps) {
        // Empty again for each step, so an alert from an earlier step cannot satisfy a later one.
        // Start and Stop leave it empty, which matches their default expectation of "".
        std::optional<Alert> got;
        switch (step.what) {
        case Step::Start:
            state.watchStarted(step.ms);
            break;
        case Step::Stop:
            state.watchStopped();
            break;
        case Step::Tick:
            got = state.tick(step.ms);
            break;
        case Step::Publish:
            // The name is made from the hash, so the same bytes also come under the same name
            // here; what decides whether the photo is new is the hash.
            got = state.published(step.ms, step.hash, "photo" + std::to_string(step.hash));
            break;
        case Step::Fail:
            got = state.failed("Cannot open file");
            break;
        case Step::UploadOk:
            got = state.uploadEnded(true, "exit 0");
            break;
        case Step::UploadFail:
            got = state.uploadEnded(false, "exit 3");
            break;
        }
        EXPECT_EQ(got ? got->event : "", step.expected) << "step " << n;
        ++n;
    }
}

// Deadlines run from the last new photo. In the first scenario the photo at minute 603 moves the
// limit to 603 + 30 = 633, so the tick one millisecond earlier is silent. In the third, hash 5
// comes at 1 ms and again at minute 5; the repeat does not count, so stale is due at 10 * kMin +
// 1. Repeated bytes do end "failing", though, since the run itself succeeded. Failure counts
// restart after a success, so two failures, a publish and two more failures give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertScenarios,
    ::testing::Values(
        Scenario{"stale exactly once after the set time, recovered once at the next photo",
                 30 * kMin,
                 {start(0), tick(30 * kMin - 1), tick(30 * kMin, "stale"), tick(30 * kMin + 1),
                  tick(600 * kMin), publish(601 * kMin, 7, "recovered"), tick(602 * kMin),
                  publish(603 * kMin, 8), tick(633 * kMin - 1), tick(633 * kMin, "stale")}},
        Scenario{"a new photo moves the deadline",
                 10 * kMin,
                 {start(0), publish(4 * kMin, 1), tick(10 * kMin), tick(14 * kMin - 1),
                  tick(14 * kMin, "stale")}},
        Scenario{"the same bytes under a new name are nothing new",
                 10 * kMin,
                 {start(0), publish(1, 5), publish(5 * kMin, 5), tick(10 * kMin),
                  tick(10 * kMin + 1, "stale"), publish(11 * kMin, 5), tick(50 * kMin),
                  publish(51 * kMin, 6, "recovered")}},
        Scenario{"no stale while not watched; without a photo the first start counts, "
                 "through a stop",
                 10 * kMin,
                 {tick(100 * kMin), start(200 * kMin), tick(209 * kMin), stop(209 * kMin),
                  tick(300 * kMin), start(400 * kMin), tick(400 * kMin, "stale")}},
        Scenario{"restarts more often than the set time: still stale on time",
                 10 * kMin,
                 {start(0), publish(1 * kMin, 1), stop(6 * kMin), start(7 * kMin), stop(9 * kMin),
                  start(10 * kMin), tick(11 * kMin - 1), tick(11 * kMin, "stale")}},
        Scenario{"a photo before the watch started counts from the photo",
                 10 * kMin,
                 {publish(0, 1), start(5 * kMin), tick(10 * kMin - 1), tick(10 * kMin, "stale")}},
        Scenario{"still stale after a restart: no second alert",
                 10 * kMin,
                 {start(0), tick(10 * kMin, "stale"), stop(11 * kMin), start(12 * kMin),
                  tick(100 * kMin), publish(101 * kMin, 2, "recovered")}},
        Scenario{"set to 0: never stale", 0, {start(0), tick(1), tick(1'000'000 * kMin)}},
        Scenario{"failing after three failed runs in a row, once",
                 0,
                 {fail(), fail(), fail("failing"), fail(), fail(), fail(),
                  publish(0, 1, "recovered"), fail(), fail(), fail("failing")}},
        Scenario{"a publish between failures starts the count again",
                 0,
                 {fail(), fail(), publish(0, 1), fail(), fail(), publish(0, 1), fail()}},
        Scenario{"failing ends with a publish of the same bytes too",
                 0,
                 {publish(0, 1), fail(), fail(), fail("failing"), publish(0, 1, "recovered")}},
        Scenario{"stale and failing at once end with one recovered",
                 10 * kMin,
                 {start(0), tick(10 * kMin, "stale"), fail(), fail(), fail("failing"),
                  publish(11 * kMin, 3, "recovered"), tick(20 * kMin)}},
        Scenario{"failing ends on an old photo, stale waits for a new one",
                 10 * kMin,
                 {start(0), publish(1, 3), tick(10 * kMin + 1, "stale"), fail(), fail(),
                  fail("failing"), publish(11 * kMin, 3, "recovered"), tick(50 * kMin),
                  publish(51 * kMin, 4, "recovered")}},
        Scenario{"upload failing after three in a row, recovered at the next success",
                 0,
                 {uploadFail(), uploadFail(), uploadFail("upload-failing"), uploadFail(),
                  uploadOk("recovered"), uploadOk(), uploadFail(), uploadFail(), uploadOk(),
                  uploadFail(), uploadFail(), uploadFail("upload-failing")}},
        Scenario{"uploads and runs are counted apart",
                 0,
                 {fail(), uploadFail(), fail(), uploadFail(), uploadOk(), fail("failing"),
                  uploadFail(), publish(0, 1, "recovered")}}));

// A run that does not end: the moments a run begins, the ticks of the loop's clock, its end
// (however it ended), a watchdog's report, and what each must give ("" none).
struct StuckStep {
    enum What { Begin, Tick, End, Noticed } what;
    std::int64_t ms = 0;     // Begin, Tick
    // Runs are numbered from 1 in the order they begin, so the second begin() of a case is run 2.
    std::uint64_t cycle = 0; // Noticed: the run the watchdog measured
    const char* expected = "";
};

TEST(Alerts, AStuckRunIsOneEpisode) {
    const auto begin = [](std::int64_t ms) { return StuckStep{StuckStep::Begin, ms}; };
    const auto at = [](std::int64_t ms, const char* e = "") {
        return StuckStep{StuckStep::Tick, ms, 0, e};
    };
    const auto end = [](const char* e = "") { return StuckStep{StuckStep::End, 0, 0, e}; };
    const auto noticed = [](std::uint64_t cycle, const char* e = "") {
        return StuckStep{StuckStep::Noticed, 0, cycle, e};
    };
    const struct {
        const char* what;
        // 0 turns the stuck alert off for the ticks and for a watchdog's report alike.
        std::int64_t stuckAfterMs;
        bool takenUp; // the journal left "stuck" open
        // In the watchdog's case run 1 is reported twice and alerts once, and the tick at the
        // limit adds nothing. After its end, and even while run 2 is going, a late report for run
        // 1 is ignored; a report for run 2 opens a new episode.
        std::vector<StuckStep> steps;
    } cases[] = {
        {"stuck once after the set time, recovered once when the run ends",
         5 * kMin,
         false,
         {begin(0), at(5 * kMin - 1), at(5 * kMin, "stuck"), at(5 * kMin + 1), at(500 * kMin),
          end("recovered"), begin(501 * kMin), end()}},
        {"runs that end in time are never stuck",
         5 * kMin,
         false,
         {begin(0), at(4 * kMin), end(), begin(5 * kMin), at(9 * kMin), end(), at(100 * kMin)}},
        {"each run counts from its own start",
         5 * kMin,
         false,
         {begin(0), end(), begin(4 * kMin), at(5 * kMin), at(9 * kMin - 1), at(9 * kMin, "stuck")}},
        {"between runs nothing is due",
         5 * kMin,
         false,
         {at(100 * kMin), begin(100 * kMin), end(), at(200 * kMin)}},
        {"set to 0: never stuck", 0, false, {begin(0), at(1'000 * kMin), noticed(1), end()}},
        {"taken up from the journal: no second alert, recovered when a run ends",
         5 * kMin,
         true,
         {begin(0), at(50 * kMin), noticed(1), end("recovered"), begin(60 * kMin),
          at(65 * kMin, "stuck")}},
        {"a watchdog's report: once, for the run still going only",
         5 * kMin,
         false,
         {begin(0), noticed(1, "stuck"), noticed(1), at(5 * kMin), end("recovered"), noticed(1),
          begin(10 * kMin), noticed(1), noticed(2, "stuck"), end("recovered")}},
    };
    for (const auto& c : cases) {
        // A stale limit of 0, so that only the stuck rule is at work in these cases.
        AlertState state(0);
        state.setStuckAfterMs(c.stuckAfterMs);
        OpenAlerts open;
        if (c.takenUp) open.events.insert("stuck");
        // Comes before the first step, as a take-up at a process's start would. With nothing open
        // it must leave the state as good as new, which the cases that are not taken up rely on.
        state.resume(open, 0, 0);
        int n = 0;
        for (const StuckStep& step : c.steps) {
            std::optional<Alert> got;
            switch (step.what) {
            // The result is dropped because the steps name their runs by literal numbers.
            case StuckStep::Begin:
                (void)state.cycleStarted(step.ms);
                break;
            case StuckStep::Tick:
                got = state.stuckTick(step.ms);
                break;
            case StuckStep::End:
                // Gives "recovered" only if a stuck alert is open, including one taken up from the
                // journal; a run that ended in time ends silently.
                got = state.cycleEnded();
                break;
            case StuckStep::Noticed:
                got = state.stuckNoticed(step.cycle);
                break;
            }
            EXPECT_EQ(got ? got->event : "", step.expected) << c.what << ", step " << n;
            ++n;
        }
    }
}

TEST(Alerts, StaleDueFollowsTheWatch) {
    AlertState state(10 * kMin);
    // Nothing is due before the watch starts, even with a limit set.
    EXPECT_EQ(state.staleDueMs(), std::nullopt);
    state.watchStarted(1000);
    EXPECT_EQ(state.staleDueMs(), 1000 + 10 * kMin);
    (void)state.published(5000, 9, "a.jpg");
    // The photo replaces the start as the base: 5000 + 600'000 = 605'000 ms, where it was 601'000.
    EXPECT_EQ(state.staleDueMs(), 5000 + 10 * kMin);
    (void)state.tick(5000 + 10 * kMin);
    // Once the alert is out there is no further moment to wait for until a new photo comes.
    EXPECT_EQ(state.staleDueMs(), std::nullopt) << "already stale";
    EXPECT_EQ(AlertState(0).staleDueMs(), std::nullopt);
}

// What an earlier watch left in the journal, in wall seconds, counted on the loop's clock: the
// last new photo, or for a job that never had one its first start; a moment that the wall clock
// has not reached yet (it was set back) counts as now.
TEST(Alerts, AResumedWatchCountsFromTheJournalsMoments) {
    constexpr std::time_t kWall = 1766400000;
    constexpr std::int64_t kLoop = 5000; // the new process's loop, started later
    const struct {
        const char* what;
        std::optional<std::time_t> lastNewAt, firstStartAt;
        // On the loop's clock, not the wall's. It may be negative: a photo a day old gives 5000 -
        // 86'400'000 + 600'000, a moment long past, so the alert is due at once.
        std::int64_t due;
    } cases[] = {
        {"nothing in the journal: the watch's start", std::nullopt, std::nullopt,
         kLoop + 10 * kMin},
        {"the last new photo, 2 minutes ago", kWall - 120, kWall - 3600, kLoop + 8 * kMin},
        {"the first start, 4 minutes ago", std::nullopt, kWall - 240, kLoop + 6 * kMin},
        {"long overdue", kWall - 86400, std::nullopt, kLoop - 86400 * 1000 + 10 * kMin},
        {"a photo from the future", kWall + 300, std::nullopt, kLoop + 10 * kMin},
    };
    for (const auto& c : cases) {
        AlertState state(10 * kMin);
        OpenAlerts open;
        open.lastNewAt = c.lastNewAt;
        open.firstStartAt = c.firstStartAt;
        // The pair kLoop and kWall names one instant on both clocks, which is what lets a wall
        // moment be converted. A photo 120 s before kWall lies at 5000 - 120'000 on the loop, and
        // 10 minutes later is kLoop + 8 * kMin. The journal's moments go in before watchStarted(),
        // so that the new start does not count as the first.
        state.resume(open, kLoop, kWall);
        state.watchStarted(kLoop);
        EXPECT_EQ(state.staleDueMs(), c.due) << c.what;
    }
}

TEST(Alerts, MessagesSayWhatHappened) {
    AlertState state(30 * kMin);
    state.watchStarted(0);
    (void)state.published(0, 1, "IMG_0042.jpg");
    EXPECT_EQ(
        state.tick(30 * kMin),
        (Alert{"stale", "Nessuna nuova foto pubblicata da 30 minuti (l'ultima: IMG_0042.jpg)"}));
    EXPECT_EQ(state.published(31 * kMin, 2, "IMG_0043.jpg"),
              (Alert{"recovered", "Nuova foto pubblicata: IMG_0043.jpg"}));
    (void)state.failed("a");
    (void)state.failed("b");
    // Only the third failure's reason reaches the text; "a" and "b" are counted but not shown.
    EXPECT_EQ(
        state.failed("Cannot open file \"/in/x.jpg\""),
        (Alert{"failing", "3 aggiornamenti di fila non riusciti: Cannot open file \"/in/x.jpg\""}));
    // Hash 2 was already published at minute 31, so this photo is not new and the text speaks of
    // the updates working again, not of a new photo.
    EXPECT_EQ(state.published(32 * kMin, 2, "IMG_0043.jpg"),
              (Alert{"recovered", "Gli aggiornamenti riescono di nuovo"}));
    for (int i = 0; i < 2; ++i)
        (void)state.uploadEnded(false, "exit 1");
    EXPECT_EQ(state.uploadEnded(false, "exit 3: 530 Login incorrect"),
              (Alert{"upload-failing",
                     "Lo script di caricamento non riesce da 3 volte di fila: exit 3: 530 Login "
                     "incorrect"}));
    EXPECT_EQ(state.uploadEnded(true, "exit 0"),
              (Alert{"recovered", "Lo script di caricamento riesce di nuovo"}));
}

} // namespace
} // namespace cd
