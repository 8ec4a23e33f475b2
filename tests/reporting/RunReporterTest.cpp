#include "reporting/RunReporter.h"

#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct RecordedCommand final : AlertCommand {
    void start(const std::string& command, const Alert& alert) override {
        started.push_back(command + " | " + alert.event + " | " + alert.message);
    }
    std::vector<std::string> started;
};

CycleResult publishedPhoto(const std::string& name, std::uint64_t hash) {
    CycleResult r;
    r.published = true;
    r.photoName = name;
    r.photo = PhotoIdentity{name, 1234, FileTime{}};
    r.finalPath = "/srv/cam.jpg";
    r.photoHash = hash;
    return r;
}

// A wait longer than one timer interval of the loop (2^32 - 1 ms, about 49.7 days) still
// falls due at its very millisecond.
TEST(RunReporter, StaleAfterMoreThanOneTimerInterval) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.staleAfterSeconds = 100'000 * 60; // 100000 minutes
    r.configure(a);
    r.watchStarted();
    const std::int64_t due = std::int64_t{100'000} * 60'000;
    loop.advanceTo(due - 1);
    EXPECT_EQ(eventWords(journalEvents(r.journal().path())), std::vector<std::string>{"started"});
    loop.advanceTo(due);
    EXPECT_EQ(eventWords(journalEvents(r.journal().path())),
              (std::vector<std::string>{"started", "stale"}));
}

TEST(RunReporter, AlertsGoToTheJournalAndTheCommand) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    r.setAlertCommand(&command);
    AdvancedSettings a;
    a.alarmCommand = "/etc/cam/allarme";
    a.staleAfterSeconds = 60;
    a.ignored = {{"ArchivioGiorni", "-3", "not a whole number of 0 or more"}};
    r.configure(a);
    r.watchStarted({{"by", "publisher"}});
    r.ran(publishedPhoto("a.jpg", 1));
    CycleResult skipped;
    r.ran(skipped);
    loop.advance(60'000);
    r.ran(publishedPhoto("b.jpg", 2));
    for (int i = 0; i < 3; ++i)
        r.failed("Cannot create file \"/srv/cam.jpg\". No space left on device");
    r.watchStopped();

    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    // The three identical failed lines are folded: the first, then the last with the count.
    ASSERT_EQ(eventWords(l),
              (std::vector<std::string>{"ignored", "started", "published", "stale", "published",
                                        "recovered", "failed", "failed", "failing", "stopped"}));
    EXPECT_EQ(l[7].field("repeated"), "2");
    EXPECT_EQ(l[0].field("key"), "ArchivioGiorni");
    EXPECT_EQ(l[0].field("value"), "-3");
    EXPECT_EQ(l[3].field("skipped"), "1");
    EXPECT_EQ(l[3].field("message"), "Nessuna nuova foto pubblicata da 1 minuto (l'ultima: a.jpg)");
    EXPECT_EQ(command.started, (std::vector<std::string>{
                                   "/etc/cam/allarme | stale | " + *l[3].field("message"),
                                   "/etc/cam/allarme | recovered | " + *l[5].field("message"),
                                   "/etc/cam/allarme | failing | " + *l[8].field("message"),
                               }));
}

// The dated copies' pause: its line with the folder, the free space and the floor, then the
// disk-low alert; its end: a line and the recovery; the copies a run removed: a count on its
// line.
TEST(RunReporter, TheArchivesPauseAlertsAndItsEndIsJournaled) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    r.setAlertCommand(&command);
    AdvancedSettings a;
    a.alarmCommand = "/etc/cam/allarme";
    r.configure(a);

    CycleResult paused = publishedPhoto("a.jpg", 1);
    paused.archive = ArchiveChange::Paused;
    paused.freeBytes = 99 * 1024 * 1024 + 5;
    paused.floorBytes = 100 * 1024 * 1024;
    r.ran(paused);
    CycleResult stillPaused = publishedPhoto("b.jpg", 2);
    stillPaused.freeBytes = paused.freeBytes;
    stillPaused.floorBytes = paused.floorBytes;
    r.ran(stillPaused);
    CycleResult resumed = publishedPhoto("c.jpg", 3);
    resumed.archive = ArchiveChange::Resumed;
    resumed.sequencePath = "/srv/cam_122124_101530.jpg";
    resumed.freeBytes = 200 * 1024 * 1024;
    resumed.floorBytes = 100 * 1024 * 1024;
    resumed.removedCopies = {"cam_010124_000000.jpg", "cam_010124_000100.jpg"};
    r.ran(resumed);

    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    ASSERT_EQ(eventWords(l),
              (std::vector<std::string>{"published", "archive-paused", "disk-low", "published",
                                        "published", "archive-resumed", "recovered"}));
    EXPECT_EQ(l[1].fields, (std::vector<std::pair<std::string, std::string>>{
                               {"folder", "/srv"}, {"free", "103809029"}, {"floor", "104857600"}}));
    const std::string message = "Spazio su disco quasi esaurito in /srv: 99 MiB liberi, minimo "
                                "100 MiB; le copie con data non vengono salvate finché lo spazio "
                                "non torna";
    EXPECT_EQ(l[2].field("message"), message);
    EXPECT_EQ(l[3].field("removed"), std::nullopt);
    EXPECT_EQ(l[4].field("removed"), "2");
    EXPECT_EQ(l[5].fields, (std::vector<std::pair<std::string, std::string>>{
                               {"folder", "/srv"}, {"free", "209715200"}, {"floor", "104857600"}}));
    const std::string back = "Spazio su disco di nuovo sufficiente in /srv: 200 MiB liberi; le "
                             "copie con data riprendono";
    EXPECT_EQ(l[6].field("message"), back);
    EXPECT_EQ(command.started,
              (std::vector<std::string>{"/etc/cam/allarme | disk-low | " + message,
                                        "/etc/cam/allarme | recovered | " + back}));
    // The settings in force, for the cycle's input.
    EXPECT_EQ(r.advanced(), a);
}

ScriptRun scriptExit(int status, std::string output = "") {
    ScriptRun run;
    run.argv = {"/bin/sh", "/cam/ftpCaricaImm.bat"};
    run.status = ExitStatus{false, status};
    run.output = std::move(output);
    run.ms = 1250;
    return run;
}

// Without a command set, the journal lines are still written.
// What the folder index's safety net found goes to the journal as one line.
TEST(RunReporter, AnIndexDriftIsJournaled) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    r.indexDrift(IndexDrift{"/srv/camera one", 2, 1, 3, "IMG 7.jpg"});
    const std::vector<ParsedLine> lines = journalEvents(r.journal().path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "index-drift");
    const std::vector<std::pair<std::string, std::string>> fields = {{"folder", "/srv/camera one"},
                                                                     {"missing", "2"},
                                                                     {"gone", "1"},
                                                                     {"changed", "3"},
                                                                     {"example", "IMG 7.jpg"}};
    EXPECT_EQ(lines[0].fields, fields);
}

TEST(RunReporter, NoCommandStillJournals) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    r.setAlertCommand(&command);
    r.configure(AdvancedSettings{});
    for (int i = 0; i < 3; ++i)
        r.scriptEnded(scriptExit(3));
    // Three identical upload lines, folded into the first and the last with its count.
    EXPECT_EQ(eventWords(journalEvents(r.journal().path())),
              (std::vector<std::string>{"upload", "upload", "upload-failing"}));
    EXPECT_TRUE(command.started.empty());
}

// The upload lines: the script, its status, its time, its last line, and on failure the tail of
// what it printed; a busy script is told once until it ends.
TEST(RunReporter, UploadLines) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    r.scriptBusy();
    r.scriptBusy();
    r.scriptEnded(scriptExit(0, "226 Transfer complete\n"));
    r.scriptBusy();
    r.scriptEnded(scriptExit(3, "connecting\n530 Login incorrect\n"));
    ScriptRun killed = scriptExit(0);
    killed.status = ExitStatus{true, 9};
    killed.timedOut = true;
    r.scriptEnded(killed);
    ScriptRun missing;
    missing.argv = {"/cam/ftpCaricaImm.bat"};
    missing.startError = "Cannot start \"/cam/ftpCaricaImm.bat\". Permission denied";
    r.scriptEnded(missing);

    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    // Ended non-zero, timed out, could not start: three failures in a row.
    ASSERT_EQ(eventWords(l),
              (std::vector<std::string>{"upload-busy", "upload", "upload-busy", "upload",
                                        "upload-timeout", "upload", "upload-failing"}));
    EXPECT_EQ(l[1].fields, (std::vector<std::pair<std::string, std::string>>{
                               {"script", "/cam/ftpCaricaImm.bat"},
                               {"status", "0"},
                               {"seconds", "1.25"},
                               {"last", "226 Transfer complete"}}));
    EXPECT_EQ(l[3].field("status"), "3");
    EXPECT_EQ(l[3].field("last"), "530 Login incorrect");
    EXPECT_EQ(l[3].field("output"), "connecting\n530 Login incorrect\n");
    EXPECT_EQ(l[4].field("signal"), "9");
    EXPECT_EQ(l[5].field("error"), missing.startError);
}

// A photo still open for writing is "not yet": told once until a run publishes or fails
// otherwise, never counted towards failing, and it neither breaks nor ends a run of failures.
TEST(RunReporter, APhotoStillOpenForWritingIsNoFailedRun) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    const auto busy = [&r] {
        r.failed("Cannot open file \"/cam/a.jpg\". Text file busy",
                 std::make_exception_ptr(
                     PhotoBusyError(Error("Cannot open file \"/cam/a.jpg\". Text file busy"))));
    };
    const auto broken = [&r] {
        try {
            throw Error("JPEG error #53");
        } catch (...) {
            r.failed("JPEG error #53."); // the exception being handled, as the front ends do
        }
    };
    for (int i = 0; i < 5; ++i)
        busy();
    broken();
    broken();
    busy();
    busy();
    broken(); // the third failed run in a row: the busy ones between do not count
    r.ran(publishedPhoto("a.jpg", 1));
    busy();

    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    ASSERT_EQ(eventWords(l),
              (std::vector<std::string>{"photo-busy", "failed", "failed", "photo-busy", "failed",
                                        "failing", "published", "recovered", "photo-busy"}));
    EXPECT_EQ(l[0].field("message"), "Cannot open file \"/cam/a.jpg\". Text file busy");
}

// A journal's lines, written out as the format says, and what they leave open.
TEST(OpenAlerts, FollowTheJournalsAlertsAndTheirEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> lines; // event and fields, after the time
        bool stale, failing, uploadFailing, diskLow;
    } cases[] = {
        {"an empty journal", {}, false, false, false, false},
        {"a stale alert", {"stale message=x"}, true, false, false, false},
        {"called off by its recovery",
         {"stale message=x", "recovered message=y ends=stale"},
         false,
         false,
         false,
         false},
        {"a recovery ends only what it names",
         {"stale message=x", "failing message=x", "recovered message=y ends=failing"},
         true,
         false,
         false,
         false},
        {"one recovery for two",
         {"stale message=x", "failing message=x", "recovered message=y ends=stale,failing"},
         false,
         false,
         false,
         false},
        {"raised again after its end",
         {"upload-failing message=x", "recovered ends=upload-failing", "upload-failing message=z"},
         false,
         false,
         true,
         false},
        {"a recovery that names nothing ends all",
         {"stale message=x", "upload-failing message=x", "recovered message=y"},
         false,
         false,
         false,
         false},
        {"the floor",
         {"archive-paused folder=/srv", "disk-low message=x"},
         false,
         false,
         false,
         true},
        {"the floor's end",
         {"disk-low message=x", "archive-resumed folder=/srv"},
         false,
         false,
         false,
         false},
        {"a message that looks like an end ends nothing",
         {"stale message=x", "failing message=x", "recovered message=\"ends=stale\" ends=failing"},
         true,
         false,
         false,
         false},
        {"a line that does not read is passed over",
         {"stale message=x", "recovered message=\"cut short"},
         true,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        std::vector<JournalEntry> entries;
        for (const std::string& l : c.lines)
            if (auto e = readJournalLine("2026-12-23T15:33:07+01:00 " + l))
                entries.push_back(std::move(*e));
        const OpenAlerts open = openAlertsIn(entries);
        EXPECT_EQ(open.isOpen("stale"), c.stale) << c.what;
        EXPECT_EQ(open.isOpen("failing"), c.failing) << c.what;
        EXPECT_EQ(open.isOpen("upload-failing"), c.uploadFailing) << c.what;
        EXPECT_EQ(open.isOpen("disk-low"), c.diskLow) << c.what;
    }
}

// The last photo published and its hash come back from the published lines; a line without a
// hash (an earlier version's) leaves none.
TEST(OpenAlerts, RememberTheLastPublishedPhoto) {
    const auto last = [](std::vector<std::string> lines) {
        std::vector<JournalEntry> entries;
        for (const std::string& l : lines)
            entries.push_back(*readJournalLine("2026-12-23T15:33:07+01:00 " + l));
        return openAlertsIn(entries);
    };
    const OpenAlerts a = last({"published photo=\"IMG 1.jpg\" size=3 hash=00000000000000ff"});
    EXPECT_EQ(a.lastPhoto, "IMG 1.jpg");
    EXPECT_EQ(a.lastHash, std::optional<std::uint64_t>(255));
    const OpenAlerts b =
        last({"published photo=a.jpg hash=00000000000000ff", "published photo=b.jpg size=3"});
    EXPECT_EQ(b.lastPhoto, "b.jpg");
    EXPECT_FALSE(b.lastHash);
    EXPECT_FALSE(last({"published photo=a.jpg hash=ff"}).lastHash) << "not 16 digits";
}

// What "stale" counts from after a restart: the time of the last new photo (a frame identical
// to the one before is none), and the first start of all.
TEST(OpenAlerts, RememberWhenTheLastNewPhotoCameAndTheFirstStart) {
    std::vector<JournalEntry> entries;
    for (const char* l : {"2025-12-22T11:00:00+01:00 started by=publisher",
                          "2025-12-22T11:01:00+01:00 published photo=a.jpg hash=0000000000000001",
                          "2025-12-22T11:05:00+01:00 started by=publisher",
                          "2025-12-22T11:06:00+01:00 published photo=b.jpg hash=0000000000000002",
                          "2025-12-22T11:07:00+01:00 published photo=c.jpg identical=yes "
                          "hash=0000000000000002"})
        entries.push_back(*readJournalLine(l));
    const OpenAlerts open = openAlertsIn(entries);
    EXPECT_EQ(open.firstStartAt, std::optional<std::time_t>(1766397600));
    EXPECT_EQ(open.lastNewAt, std::optional<std::time_t>(1766397600 + 6 * 60));
    EXPECT_EQ(open.lastPhoto, "c.jpg");
    EXPECT_FALSE(openAlertsIn({}).firstStartAt || openAlertsIn({}).lastNewAt);
}

// A publisher stopped (or killed) during its episodes and started again: the alerts it raised
// are not raised again while their episodes go on, and each end is told once, naming what it
// ends. A camera that re-sends the frame published before the restart is still stalled.
TEST(RunReporter, AStartTakesUpTheAlertsTheLastRunLeftOpen) {
    TempDir dir;
    VirtualEventLoop loop;
    AdvancedSettings a;
    a.alarmCommand = "/etc/cam/allarme";
    a.staleAfterSeconds = 60;
    {
        RunReporter first(dir.file("CorDravel.log"), loop, loop);
        RecordedCommand command;
        first.setAlertCommand(&command);
        first.configure(a);
        first.watchStarted();
        first.ran(publishedPhoto("a.jpg", 0xabc));
        loop.advance(60'000);
        for (int i = 0; i < 3; ++i) {
            first.failed("Cannot open file \"/cam/b.jpg\". Permission denied");
            first.scriptEnded(scriptExit(1, "530 Login incorrect\n"));
        }
        EXPECT_EQ(command.started.size(), 3u); // stale, failing, upload-failing
        // Killed: no stopped line, nothing called off.
    }
    RunReporter again(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    again.setAlertCommand(&command);
    again.configure(a);
    again.watchStarted();
    EXPECT_TRUE(again.takenUp().isOpen("stale"));
    EXPECT_FALSE(again.takenUp().isOpen("disk-low"));
    loop.advance(10 * 60'000);
    for (int i = 0; i < 3; ++i) {
        again.failed("Cannot open file \"/cam/b.jpg\". Permission denied");
        again.scriptEnded(scriptExit(1, "530 Login incorrect\n"));
    }
    EXPECT_TRUE(command.started.empty()) << command.started.front();
    // The same frame again: the runs work, the camera is still stalled.
    again.ran(publishedPhoto("a-again.jpg", 0xabc));
    again.scriptEnded(scriptExit(0));
    again.ran(publishedPhoto("c.jpg", 0xdef));

    std::vector<ParsedLine> recoveries;
    for (const ParsedLine& l : journalEvents(again.journal().path()))
        if (l.event == "recovered") recoveries.push_back(l);
    ASSERT_EQ(recoveries.size(), 3u);
    EXPECT_EQ(recoveries[0].field("ends"), "failing");
    EXPECT_EQ(recoveries[1].field("ends"), "upload-failing");
    EXPECT_EQ(recoveries[2].field("ends"), "stale");
    EXPECT_EQ(recoveries[2].field("message"), "Nuova foto pubblicata: c.jpg");
    EXPECT_EQ(command.started.size(), 3u);

    // Nothing is left open for the start after.
    RunReporter third(dir.file("CorDravel.log"), loop, loop);
    EXPECT_TRUE(third.takenUp().events.empty());
    EXPECT_EQ(third.takenUp().lastPhoto, "c.jpg");
    EXPECT_EQ(third.takenUp().lastHash, std::optional<std::uint64_t>(0xdef));
}

// A publisher restarted more often than AllarmeMinuti (a crash loop, the watchdog) during a
// stall: each start is a new process, its loop's clock beginning at 0, and the stale alert still
// comes once, when the set time has passed since the last new photo (a frame re-sent after a
// restart is none), or, for a job that never had a photo, since its first start. The journal's
// times are local, with their offset.
TEST(RunReporter, ARestartLoopDuringAStallStillGivesStaleOnTime) {
    test::TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    constexpr std::time_t kWall = 1766400000;
    constexpr std::int64_t kMin = 60'000;
    for (const bool everAPhoto : {true, false}) {
        SCOPED_TRACE(everAPhoto ? "a photo, then the same frame" : "never a photo");
        TempDir dir;
        AdvancedSettings a;
        a.staleAfterSeconds = 30 * 60;
        // Three processes, each killed after 10 minutes, started 12 minutes apart.
        for (int start = 0; start < 3; ++start) {
            VirtualEventLoop loop(kWall + start * 12 * 60);
            RunReporter r(dir.file("CorDravel.log"), loop, loop);
            r.configure(a);
            r.watchStarted({{"by", "publisher"}});
            if (everAPhoto)
                r.ran(publishedPhoto(start == 0 ? "a.jpg" : "a-again.jpg", 0xabc));
            else
                r.failed("Cannot open file \"/cam\". No such file or directory");
            if (start < 2) {
                loop.advance(10 * kMin);
                continue;
            }
            // 30 minutes after the first start's moment: 6 minutes into this one.
            loop.advance(6 * kMin - 1);
            EXPECT_EQ(eventWords(journalEvents(r.journal().path()), {"stale"}).size(), 0u);
            loop.advance(1);
            EXPECT_EQ(eventWords(journalEvents(r.journal().path()), {"stale"}).size(), 1u);
            loop.advance(60 * kMin);
        }
        const std::vector<ParsedLine> l = journalEvents(dir.file("CorDravel.log"));
        EXPECT_EQ(eventWords(l, {"stale"}).size(), 1u);
        EXPECT_EQ(l.back().event, "stale");
        EXPECT_EQ(l.back().time, "2025-12-22T12:10:00+01:00");
    }
}

// A fortnight of the same failure once a minute: a few lines, not 20000, and the next start
// still takes up its failing alert.
TEST(RunReporter, AFortnightOfOneFailureKeepsItsAlert) {
    TempDir dir;
    VirtualEventLoop loop;
    {
        RunReporter r(dir.file("CorDravel.log"), loop, loop);
        r.watchStarted();
        for (int i = 0; i < 14 * 24 * 60; ++i) {
            r.failed("Cannot open file \"/cam\". No such file or directory");
            loop.advance(60'000);
        }
    }
    EXPECT_EQ(
        eventWords(journalEvents(dir.file("CorDravel.log"))),
        (std::vector<std::string>{"started", "failed", "failed", "failing", "failed", "failed"}));
    RunReporter again(dir.file("CorDravel.log"), loop, loop);
    EXPECT_TRUE(again.takenUp().isOpen("failing"));
}

// A journal rotated several times over lines of every kind: a start takes up from what is left
// the same as from every line written, and the older lines are gone.
TEST(RunReporter, RotationsKeepWhatAStartTakesUp) {
    TempDir dir;
    VirtualEventLoop loop;
    const std::string path = dir.file("CorDravel.log");
    Journal journal(path, loop, 4096);
    journal.setRotationCarry(takenUpLines);
    std::vector<JournalEntry> written;
    const auto write = [&](const std::string& line) {
        written.push_back(*readJournalLine("t " + line));
        journal.write(written.back().event, written.back().fields);
        written.back().time = loop.now();
        loop.advance(60'000);
    };
    write("started by=publisher");
    write("published photo=a.jpg hash=0000000000000001");
    write("stale message=x");
    write("upload-failing message=y");
    write("disk-low message=z");
    write("published photo=b.jpg identical=yes hash=0000000000000001");
    write("recovered message=w ends=upload-failing");
    write("failing message=v");
    write("stuck message=u");
    for (int i = 0; i < 500; ++i)
        write("failed message=" + std::to_string(i));

    const std::vector<JournalEntry> left = readJournal(path);
    EXPECT_LT(left.size(), 200u);
    const OpenAlerts want = openAlertsIn(written), got = openAlertsIn(left);
    EXPECT_TRUE(got.isOpen("stale") && got.isOpen("failing") && got.isOpen("disk-low") &&
                !got.isOpen("upload-failing"));
    EXPECT_TRUE(got.isOpen("stuck"));
    EXPECT_EQ(got.lastPhoto, "b.jpg");
    EXPECT_EQ(got.lastHash, std::optional<std::uint64_t>(1));
    EXPECT_EQ(got.lastNewAt, written[1].time);
    EXPECT_EQ(got.firstStartAt, written[0].time);
    EXPECT_EQ(
        std::tie(got.events, got.lastHash, got.lastPhoto, got.lastNewAt, got.firstStartAt),
        std::tie(want.events, want.lastHash, want.lastPhoto, want.lastNewAt, want.firstStartAt));
}

// A run that does not end (a folder that stopped answering): "stuck" once BloccoMinuti have
// passed since it began, to the journal and the command, "recovered" with ends=stuck when it
// ends, however it ends. A restart during the episode takes it up: the next stuck run says
// nothing new, and the first run that ends calls it off.
TEST(RunReporter, AStuckRunIsToldOnceAndKeptAcrossARestart) {
    TempDir dir;
    VirtualEventLoop loop;
    constexpr std::int64_t kMin = 60'000;
    AdvancedSettings a;
    a.alarmCommand = "/etc/cam/allarme";
    a.stuckAfterMinutes = 5;
    {
        RunReporter r(dir.file("CorDravel.log"), loop, loop);
        RecordedCommand command;
        r.setAlertCommand(&command);
        r.configure(a);
        r.watchStarted();
        (void)r.cycleStarted();
        loop.advance(5 * kMin - 1);
        EXPECT_TRUE(command.started.empty());
        loop.advance(1);
        loop.advance(60 * kMin);
        EXPECT_EQ(command.started,
                  std::vector<std::string>{"/etc/cam/allarme | stuck | Un aggiornamento non "
                                           "finisce da 5 minuti: una cartella non risponde?"});
        // The watchdog's report of the same run gives nothing more.
        RecordedCommand watchdog;
        r.stuckNoticed(1, watchdog);
        EXPECT_TRUE(watchdog.started.empty());
        // Killed in the stuck run: nothing called off.
    }
    RunReporter again(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    again.setAlertCommand(&command);
    again.configure(a);
    again.watchStarted();
    EXPECT_TRUE(again.takenUp().isOpen("stuck"));
    (void)again.cycleStarted();
    loop.advance(30 * kMin);
    EXPECT_TRUE(command.started.empty()) << command.started.front();
    again.failed("Cannot open file \"/mnt/cam\". Transport endpoint is not connected");
    ASSERT_EQ(command.started.size(), 1u);
    EXPECT_EQ(command.started[0], "/etc/cam/allarme | recovered | Gli aggiornamenti finiscono di "
                                  "nuovo");
    // Runs that end in time say nothing; the next stuck one is a new episode.
    (void)again.cycleStarted();
    loop.advance(4 * kMin);
    again.ran(CycleResult{});
    const std::uint64_t third = again.cycleStarted();
    loop.advance(5 * kMin);
    EXPECT_EQ(command.started.size(), 2u);
    again.ran(publishedPhoto("a.jpg", 1));

    std::vector<std::string> alerts;
    for (const ParsedLine& l : journalEvents(again.journal().path()))
        if (l.event == "stuck" || l.event == "recovered")
            alerts.push_back(l.event + (l.field("ends") ? " " + *l.field("ends") : ""));
    EXPECT_EQ(alerts,
              (std::vector<std::string>{"stuck", "recovered stuck", "stuck", "recovered stuck"}));
    EXPECT_EQ(third, 3u);
    EXPECT_FALSE(RunReporter(dir.file("CorDravel.log"), loop, loop).takenUp().isOpen("stuck"));
}

// The window's watchdog tells from its own thread while the loop's is held by the run: the
// alert goes to the watchdog's command, once, and the loop's timer later adds nothing.
TEST(RunReporter, AWatchdogOnAnotherThreadTellsAStuckRunOnce) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand onLoop, watchdog;
    r.setAlertCommand(&onLoop);
    AdvancedSettings a;
    a.alarmCommand = "/etc/cam/allarme";
    a.stuckAfterMinutes = 2;
    r.configure(a);
    EXPECT_EQ(r.stuckAfterMs(), 2 * 60'000);
    const std::uint64_t cycle = r.cycleStarted();
    std::thread([&] {
        r.stuckNoticed(cycle + 1, watchdog); // a later run: not this one
        r.stuckNoticed(cycle, watchdog);
        r.stuckNoticed(cycle, watchdog);
    }).join();
    loop.advance(10 * 60'000);
    r.ran(CycleResult{});
    ASSERT_EQ(watchdog.started.size(), 1u);
    EXPECT_EQ(watchdog.started[0].substr(0, 25), "/etc/cam/allarme | stuck ");
    EXPECT_EQ(onLoop.started, std::vector<std::string>{"/etc/cam/allarme | recovered | Gli "
                                                       "aggiornamenti finiscono di nuovo"});
}

// A recording alert command in the settings folder: its two arguments, one per file, and their
// count.
const char* const kRecorder = "#!/bin/sh\n"
                              "printf '%s' \"$#\" > count\n"
                              "printf '%s' \"$1\" > event\n"
                              "printf '%s' \"$2\" > message\n"
                              "echo recorded\n";

bool awaitLine(VirtualEventLoop& loop, const std::string& journal, const std::string& event) {
    for (int i = 0; i < 200; ++i) {
        for (const ParsedLine& p : journalEvents(journal))
            if (p.event == event) return true;
        loop.awaitDescriptors(50);
    }
    return false;
}

// The message reaches the command as one argument, unchanged, whatever it holds; nothing in it
// runs.
TEST(RunReporter, TheAlertCommandGetsItsTwoArgumentsUnchanged) {
    TempDir dir;
    writeFile(dir.file("allarme.sh"), kRecorder);
    ::chmod(dir.file("allarme.sh").c_str(), 0755);
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("allarme.sh");
    r.configure(a);
    const std::string message = "Cannot open \"it's\" $(touch " + dir.file("ran") + "); touch " +
                                dir.file("ran2") + "\nsecond line `touch " + dir.file("ran3") + "`";
    for (int i = 0; i < 3; ++i)
        r.failed(message);
    ASSERT_TRUE(awaitLine(loop, r.journal().path(), "alert"));
    EXPECT_EQ(readFile(dir.file("count")), "2");
    EXPECT_EQ(readFile(dir.file("event")), "failing");
    EXPECT_EQ(readFile(dir.file("message")), "3 aggiornamenti di fila non riusciti: " + message);
    for (const char* f : {"ran", "ran2", "ran3"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    EXPECT_EQ(l.back().field("event"), "failing");
    EXPECT_EQ(l.back().field("status"), "0");
    EXPECT_EQ(l.back().field("last"), "recorded");
}

// The pids a hanging alert command wrote, one a line.
std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(std::filesystem::exists(path) ? readFile(path) : "");
    for (pid_t p = 0; in >> p;)
        pids.push_back(p);
    return pids;
}

// Lets the loop deliver what real processes did, without moving the virtual time, until `done`
// (bounded: the processes are ours and end in milliseconds).
bool settle(VirtualEventLoop& loop, const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
        loop.awaitDescriptors(25);
        loop.runPending();
    }
    return done();
}

// A mail outage: the alert command hangs every time. Each is ended at AllarmeTimeout (its
// process group killed and reaped), and the alerts that found four commands still running wait
// for a place instead of being dropped; of one episode only the newest waits.
TEST(RunReporter, HungAlertCommandsAreEndedAtTheirLimitAndNoAlertIsLost) {
    TempDir dir;
    writeFile(dir.file("allarme.sh"), "#!/bin/sh\necho \"$1\" >> events\necho $$ >> pids\n"
                                      "exec sleep 100000\n");
    ::chmod(dir.file("allarme.sh").c_str(), 0755);
    const std::string events = dir.file("events"), pids = dir.file("pids");
    // Should the limit not work, the test does not leave its commands behind.
    struct Cleanup {
        std::string pids;
        ~Cleanup() {
            for (const pid_t p : pidsIn(pids))
                if (std::filesystem::exists("/proc/" + std::to_string(p)) &&
                    readFile("/proc/" + std::to_string(p) + "/cmdline").starts_with("sleep"))
                    ::kill(p, SIGKILL);
        }
    } cleanup{pids};
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("allarme.sh");
    a.alarmTimeoutSeconds = 60;
    r.configure(a);
    const auto fail3 = [&r] {
        for (int i = 0; i < 3; ++i)
            r.failed("Cannot create file \"/srv/cam.jpg\". No space left on device");
    };
    const auto uploadFail3 = [&r] {
        for (int i = 0; i < 3; ++i)
            r.scriptEnded(scriptExit(1, "530 Login incorrect\n"));
    };
    fail3();       // failing
    uploadFail3(); // upload-failing
    CycleResult paused = publishedPhoto("a.jpg", 1);
    paused.archive = ArchiveChange::Paused;
    r.ran(paused);                // disk-low, recovered (failing): four running
    r.scriptEnded(scriptExit(0)); // recovered (upload-failing): waits
    fail3();                      // failing: waits
    uploadFail3();                // upload-failing: replaces the waiting recovery
    ASSERT_TRUE(settle(loop, [&] { return pidsIn(pids).size() == 4; }));

    loop.advance(60'000 - 1);
    EXPECT_EQ(eventWords(journalEvents(r.journal().path()), {"alert"}).size(), 0u);
    loop.advance(1);
    ASSERT_TRUE(settle(loop, [&] { return pidsIn(pids).size() == 6; }));
    loop.advance(60'000);
    ASSERT_TRUE(settle(loop, [&] {
        return eventWords(journalEvents(r.journal().path()), {"alert"}).size() == 6;
    }));

    // The first four at once (in any order, as they run side by side), the two that waited
    // after them.
    std::vector<std::string> told;
    std::istringstream in(readFile(events));
    for (std::string e; in >> e;)
        told.push_back(e);
    ASSERT_EQ(told.size(), 6u);
    std::sort(told.begin(), told.begin() + 4);
    std::sort(told.begin() + 4, told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"disk-low", "failing", "recovered", "upload-failing",
                                              "failing", "upload-failing"}));
    for (const ParsedLine& l : journalEvents(r.journal().path())) {
        if (l.event != "alert") continue;
        EXPECT_EQ(l.field("timeout"), "yes");
        EXPECT_EQ(l.field("signal"), "9");
    }
    for (const pid_t p : pidsIn(pids))
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(p))) << p << " left";
}

// A command that cannot be started now (not there yet) is tried again later, with the newest
// alert of its episode; one that starts then runs as ever.
TEST(RunReporter, AnAlertThatCouldNotStartIsTriedAgainLater) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("allarme.sh");
    r.configure(a);
    for (int i = 0; i < 3; ++i)
        r.failed("x");                 // failing: cannot start
    r.ran(publishedPhoto("a.jpg", 1)); // recovered: cannot start, and replaces it
    EXPECT_EQ(eventWords(journalEvents(r.journal().path()), {"alert"}).size(), 2u);
    writeFile(dir.file("allarme.sh"), kRecorder);
    ::chmod(dir.file("allarme.sh").c_str(), 0755);
    loop.advance(LaunchedAlertCommand::kRetryMs - 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("event")));
    loop.advance(1);
    ASSERT_TRUE(awaitLine(loop, r.journal().path(), "alert") && settle(loop, [&] {
                    return journalEvents(r.journal().path()).back().field("status").has_value();
                }));
    EXPECT_EQ(readFile(dir.file("event")), "recovered");
    EXPECT_EQ(journalEvents(r.journal().path()).back().field("event"), "recovered");
}

TEST(RunReporter, AnAlertCommandThatCannotStartIsJournaled) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("missing.sh");
    r.configure(a);
    for (int i = 0; i < 3; ++i)
        r.failed("x");
    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    ASSERT_EQ(l.back().event, "alert");
    EXPECT_EQ(l.back().field("event"), "failing");
    EXPECT_NE(l.back().field("error").value_or("").find("missing.sh"), std::string::npos);
}

} // namespace
} // namespace cd
