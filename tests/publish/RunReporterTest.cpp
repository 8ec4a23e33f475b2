/*
 * Feeds made-up cycle results, failures and script results to the run reporter, then reads its
 * journal file back as parsed events and fields. Alerts are followed one step further, to a
 * recording object or to a real shell script. Settings are applied before the events that depend
 * on them, and the stale alert comes due when a test advances the virtual loop. Several tests
 * index the parsed lines by position, so they first compare the whole list of event words.
 */
#include "publish/RunReporter.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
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

// Starts no process, so the configured command path need not exist. Command, event and message are
// joined into one string, which lets a single comparison check their content and their order.
struct RecordedCommand final : AlertCommand {
    void start(const std::string& command, const Alert& alert) override {
        started.push_back(command + " | " + alert.event + " | " + alert.message);
    }
    std::vector<std::string> started;
};

// Nothing is written under this path; its folder, /srv, is what the archive lines and disk
// messages are expected to name. Size and time are the same for every photo, so tests tell them
// apart by name and hash.
CycleResult publishedPhoto(const std::string& name, std::uint64_t hash) {
    CycleResult r;
    r.published = true;
    r.photoName = name;
    r.photo = PhotoIdentity{name, 1234, 0};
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
    // 6,000,000 seconds are 6,000,000,000 ms, more than the 4,294,967,295 one interval can hold,
    // so the wait has to span more than one.
    a.staleAfterSeconds = 100'000 * 60; // 100000 minutes
    r.configure(a);
    r.watchStarted();
    // Widened before multiplying: the product, 6,000,000,000, does not fit a 32-bit int.
    const std::int64_t due = std::int64_t{100'000} * 60'000;
    // One millisecond early there must be no stale line yet; the next advance adds exactly that
    // one.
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
    // A setting that was not accepted, with its value as text; its line comes ahead of the started
    // one.
    a.ignored = {{"ArchivioGiorni", "-3"}};
    r.configure(a);
    r.watchStarted({{"by", "publisher"}});
    r.ran(publishedPhoto("a.jpg", 1));
    // A default result is unpublished and counts as a skipped run, which the stale line reports as
    // skipped=1.
    CycleResult skipped;
    r.ran(skipped);
    // Exactly the 60 seconds configured above, so the stale alert falls due on this step.
    loop.advance(60'000);
    // Publishing again ends the stale state: the journal gets the published line first, then the
    // recovery.
    r.ran(publishedPhoto("b.jpg", 2));
    // The third failure in a row adds the failing alert after its own failed line.
    for (int i = 0; i < 3; ++i)
        r.failed("Cannot create file \"/srv/cam.jpg\". No space left on device");
    r.watchStopped();

    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    EXPECT_EQ(eventWords(l), (std::vector<std::string>{"ignored", "started", "published", "stale",
                                                       "published", "recovered", "failed", "failed",
                                                       "failed", "failing", "stopped"}));
    EXPECT_EQ(l[0].field("key"), "ArchivioGiorni");
    EXPECT_EQ(l[0].field("value"), "-3");
    EXPECT_EQ(l[3].field("skipped"), "1");
    EXPECT_EQ(l[3].field("message"), "Nessuna nuova foto pubblicata da 1 minuto (l'ultima: a.jpg)");
    // Three of the eleven journal lines are alerts, and those alone reach the command, with the
    // same message as in the journal.
    EXPECT_EQ(command.started, (std::vector<std::string>{
                                   "/etc/cam/allarme | stale | " + *l[3].field("message"),
                                   "/etc/cam/allarme | recovered | " + *l[5].field("message"),
                                   "/etc/cam/allarme | failing | " + *l[9].field("message"),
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
    // 99 MiB and 5 bytes, 103809029 in all, is just under the 100 MiB floor of 104857600. The
    // journal keeps the exact bytes while the message rounds down to 99 MiB.
    paused.freeBytes = 99 * 1024 * 1024 + 5;
    paused.floorBytes = 100 * 1024 * 1024;
    r.ran(paused);
    // The archive change is left at its default: the pause goes on but is not a new event, so this
    // run adds a published line and no second alert.
    CycleResult stillPaused = publishedPhoto("b.jpg", 2);
    stillPaused.freeBytes = paused.freeBytes;
    stillPaused.floorBytes = paused.floorBytes;
    r.ran(stillPaused);
    CycleResult resumed = publishedPhoto("c.jpg", 3);
    resumed.archive = ArchiveChange::Resumed;
    resumed.sequencePath = "/srv/cam_122124_101530.jpg";
    resumed.freeBytes = 200 * 1024 * 1024;
    resumed.floorBytes = 100 * 1024 * 1024;
    // Journaled as a count, removed=2. A run that removed nothing has no such field at all, rather
    // than a zero.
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

// Builds the result of a script that exited by itself; the false flag marks that, where a killed
// one has true and the signal number. The journal names the script, not the shell in front of it,
// and turns 1250 ms into 1.25 seconds.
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
    // The three counts differ so that swapped fields would show, and the folder and example
    // contain spaces, which must survive the journal's format.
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
    // Default settings name no command. The recorder is set all the same, to prove that the
    // upload-failing alert does not start it.
    r.configure(AdvancedSettings{});
    for (int i = 0; i < 3; ++i)
        r.scriptEnded(scriptExit(3));
    EXPECT_EQ(eventWords(journalEvents(r.journal().path())),
              (std::vector<std::string>{"upload", "upload", "upload", "upload-failing"}));
    EXPECT_TRUE(command.started.empty());
}

// The upload lines: the script, its status, its time, its last line, and on failure the tail of
// what it printed; a busy script is told once until it ends.
TEST(RunReporter, UploadLines) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    r.scriptBusy();
    // Gives no second line. The script's end below resets this, so the busy call after it is
    // journaled again.
    r.scriptBusy();
    // On success the line carries the last output line without its newline, and no output field;
    // the exact field comparison below would catch one.
    r.scriptEnded(scriptExit(0, "226 Transfer complete\n"));
    r.scriptBusy();
    r.scriptEnded(scriptExit(3, "connecting\n530 Login incorrect\n"));
    ScriptRun killed = scriptExit(0);
    killed.status = ExitStatus{true, 9};
    // A run cut off by the time limit is journaled as upload-timeout in place of upload, with the
    // signal instead of an exit status.
    killed.timedOut = true;
    r.scriptEnded(killed);
    // Never ran, so it has an error text and no exit status, yet it still counts as the third
    // failure in a row.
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

// A recording alert command in the settings folder: its two arguments, one per file, and their
// count.
const char* const kRecorder = "#!/bin/sh\n"
                              "printf '%s' \"$#\" > count\n"
                              "printf '%s' \"$1\" > event\n"
                              "printf '%s' \"$2\" > message\n"
                              "echo recorded\n";

// Looks for the event before giving the loop a turn, so a line already written returns at once.
// The 200 rounds are a bound: an alert command that never reports ends in a failed assertion, not
// a hang.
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
    // No recording object is set in this test, so the reporter starts this script for real. Its
    // printf '%s' adds no newline and interprets nothing, which leaves each argument in its file
    // byte for byte.
    writeFile(dir.file("allarme.sh"), kRecorder);
    ::chmod(dir.file("allarme.sh").c_str(), 0755);
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("allarme.sh");
    r.configure(a);
    // Quotes, a command substitution, a semicolon, a newline and backticks: if a shell parsed the
    // text, one of the three ran files would appear.
    const std::string message = "Cannot open \"it's\" $(touch " + dir.file("ran") + "); touch " +
                                dir.file("ran2") + "\nsecond line `touch " + dir.file("ran3") + "`";
    for (int i = 0; i < 3; ++i)
        r.failed(message);
    // The alert line holds the script's exit status, so once it is there the script has ended and
    // its files are complete.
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

TEST(RunReporter, AnAlertCommandThatCannotStartIsJournaled) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("missing.sh");
    r.configure(a);
    for (int i = 0; i < 3; ++i)
        r.failed("x");
    // Read without running the loop: a command that cannot start is journaled before the failing
    // call returns.
    const std::vector<ParsedLine> l = journalEvents(r.journal().path());
    ASSERT_EQ(l.back().event, "alert");
    EXPECT_EQ(l.back().field("event"), "failing");
    // A missing error field becomes an empty string, which fails the search instead of reading an
    // empty optional.
    EXPECT_NE(l.back().field("error").value_or("").find("missing.sh"), std::string::npos);
}

} // namespace
} // namespace cd
