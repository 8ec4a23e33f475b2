#include "publish/RunReporter.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::TempDir;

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
    a.ignored = {{"ArchivioGiorni", "-3"}};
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
    EXPECT_EQ(eventWords(l), (std::vector<std::string>{"ignored", "started", "published", "stale",
                                                       "published", "recovered", "failed", "failed",
                                                       "failed", "failing", "stopped"}));
    EXPECT_EQ(l[0].field("key"), "ArchivioGiorni");
    EXPECT_EQ(l[0].field("value"), "-3");
    EXPECT_EQ(l[3].field("skipped"), "1");
    EXPECT_EQ(l[3].field("message"), "Nessuna nuova foto pubblicata da 1 minuto (l'ultima: a.jpg)");
    EXPECT_EQ(command.started, (std::vector<std::string>{
                                   "/etc/cam/allarme | stale | " + *l[3].field("message"),
                                   "/etc/cam/allarme | recovered | " + *l[5].field("message"),
                                   "/etc/cam/allarme | failing | " + *l[9].field("message"),
                               }));
}

// Without a command set, the journal lines are still written.
TEST(RunReporter, NoCommandStillJournals) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    RecordedCommand command;
    r.setAlertCommand(&command);
    r.configure(AdvancedSettings{});
    for (int i = 0; i < 3; ++i)
        r.uploadEnded(false, "exit 3");
    EXPECT_EQ(eventWords(journalEvents(r.journal().path())),
              std::vector<std::string>{"upload-failing"});
    EXPECT_TRUE(command.started.empty());
}

} // namespace
} // namespace cd
