#include "upload/RemoteArchive.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

namespace cd {
namespace {

using test::TempDir;

// The server: a folder reached by the program's own file:// transfer, which a test can take
// down, and whose log names every copy a transfer began to send.
struct FakeServer {
    TempDir dir;
    bool down = false;
    std::vector<std::string> log;
    // Set while the live image uploads: no archive transfer may begin then.
    bool liveBusy = false;
    int startedWhileLiveBusy = 0;
    Destination destination(int number = 1) const {
        AdvancedSettings::DestinationKeys k;
        k.number = number;
        k.archive = true;
        k.url = "file://" + dir.path() + "/";
        return parseDestination(k);
    }
};

class ServerTransfer final : public Transfer {
public:
    explicit ServerTransfer(FakeServer& s) : s_(s), real_(makeTransfer(s.destination(), {})) {}
    TransferResult send(const std::string& path, const std::string& name,
                        const std::atomic<bool>& abort) override {
        if (s_.liveBusy) ++s_.startedWhileLiveBusy;
        if (s_.down) return refused();
        s_.log.push_back(name);
        return real_->send(path, name, abort);
    }
    RemoteFile stat(const std::string& name, const std::atomic<bool>& abort) override {
        if (s_.down) return {false, false, 0, "connection refused"};
        return real_->stat(name, abort);
    }
    TransferResult remove(const std::string& name, const std::atomic<bool>& abort) override {
        if (s_.down) return refused();
        return real_->remove(name, abort);
    }

private:
    static TransferResult refused() {
        TransferResult r;
        r.error = "connection refused";
        return r;
    }
    FakeServer& s_;
    std::unique_ptr<Transfer> real_;
};

// A worker in virtual time: the work is done at once, its end told `ms` later; how many run
// at once is counted.
struct Workers {
    VirtualEventLoop& loop;
    std::int64_t ms = 400;
    int running = 0, most = 0;
};

class VirtualWorker final : public OffLoop {
public:
    explicit VirtualWorker(Workers& w) : w_(w), inline_(w.loop, static_cast<std::uint32_t>(w.ms)) {}
    using OffLoop::run;
    void run(Work work, std::function<void()> done) override {
        w_.most = std::max(w_.most, ++w_.running);
        inline_.run(std::move(work), [this, done = std::move(done)] {
            --w_.running;
            done();
        });
    }
    bool busy() const override { return inline_.busy(); }
    void abort() override { inline_.abort(); }

private:
    Workers& w_;
    InlineOffLoop inline_;
};

// What the archive told, as short lines.
struct Told final : ArchiveObserver {
    std::vector<std::string> sent, failures, lines;
    int backlogAlerts = 0;
    void archived(const Destination&, const std::string& name, const TransferResult&,
                  bool found) override {
        sent.push_back(name);
        if (found) lines.push_back("found " + name);
    }
    void archiveFailed(const Destination&, const std::string& name, const std::string&,
                       int) override {
        failures.push_back(name);
    }
    void passedOver(const Destination&, std::size_t count, const std::string& example) override {
        lines.push_back("missing " + std::to_string(count) + " " + example);
    }
    void backlogDropped(const Destination&, std::size_t dropped, std::size_t queued,
                        bool first) override {
        lines.push_back("dropped " + std::to_string(dropped) + " queued " + std::to_string(queued));
        backlogAlerts += first;
    }
    void backlogLength(const Destination&, std::size_t queued) override {
        lines.push_back("length " + std::to_string(queued));
    }
    void backlogCleared(const Destination&) override { lines.push_back("cleared"); }
    void expiredRemoved(const Destination&, std::size_t count, std::size_t notRemoved,
                        const std::string&) override {
        lines.push_back("expired " + std::to_string(count) + " failed " +
                        std::to_string(notRemoved));
    }
    void recordUnwritable(const Destination&, const std::string& reason) override {
        lines.push_back("unwritable " + reason);
    }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// The job's folder: its final file, its dated copies (named the sortable way, one a second
// of virtual time, with that modification time), and the journal the records lie beside.
struct Job {
    VirtualEventLoop& loop;
    TempDir dir;
    std::string finalPath = dir.file("cam.jpg");
    std::vector<std::string> copies;
    explicit Job(VirtualEventLoop& l) : loop(l) { test::writeFile(finalPath, "final"); }
    std::string journal() const { return dir.file("CorDravel.log"); }
    std::string copy(std::time_t when) {
        std::tm t{};
        gmtime_r(&when, &t);
        char name[64];
        std::strftime(name, sizeof name, "cam_%Y-%m-%d_%H%M%S.jpg", &t);
        test::writeFile(dir.file(name), std::string("bytes of ") + name);
        test::setMtime(dir.file(name), when);
        copies.push_back(name);
        return dir.file(name);
    }
};

struct Fixture {
    VirtualEventLoop loop;
    FakeServer server;
    Workers workers{loop};
    Told told;
    Job job{loop};
    std::unique_ptr<RemoteArchive> archive;
    // `backlogTakenUp`: as after a restart that found the backlog alert open.
    void start(ArchiveLimits limits = {}, bool backlogTakenUp = false) {
        archive = std::make_unique<RemoteArchive>(
            loop, loop, job.journal(), told,
            [this](const Destination&, const UploadTimeouts&) {
                return std::make_unique<ServerTransfer>(server);
            },
            [this] { return std::make_unique<VirtualWorker>(workers); }, 1);
        if (backlogTakenUp) archive->takeUpBacklog();
        archive->configure({server.destination()}, {}, limits);
    }
    // One publish with its copy, the live upload going first for `liveMs`.
    void publish(std::int64_t liveMs = 150) {
        const std::string copy = job.copy(loop.now());
        server.liveBusy = true;
        archive->setLiveBusy(true);
        archive->published(job.finalPath, copy);
        loop.advance(liveMs);
        server.liveBusy = false;
        archive->setLiveBusy(false);
    }
    void drain(std::int64_t most = 15 * 60'000) {
        for (std::int64_t t = 0; t < most && !archive->idle(); t += 100)
            loop.advance(100);
    }
    // The server's copies, by name, with their bytes.
    std::map<std::string, std::string> onServer() const {
        std::map<std::string, std::string> out;
        for (const std::string& n : test::namesIn(server.dir.path()))
            out[n] = test::readFile(server.dir.file(n));
        return out;
    }
    std::map<std::string, std::string> local(const std::vector<std::string>& names) const {
        std::map<std::string, std::string> out;
        for (const std::string& n : names)
            out[n] = test::readFile(job.dir.file(n));
        return out;
    }
};

TEST(RemoteArchive, AnOutageDrainsOldestFirstEachCopyOnceAndTheLiveImageFirst) {
    Fixture f;
    f.start({2, 10000, 0});
    // Three minutes of a copy a second; the server is down for the second minute.
    for (int second = 0; second < 180; ++second) {
        f.server.down = second >= 60 && second < 120;
        f.publish();
        f.loop.advance(1000 - 150);
    }
    f.drain();
    ASSERT_TRUE(f.archive->idle());
    EXPECT_EQ(f.onServer(), f.local(f.job.copies));
    // Each copy began once: the outage's tries failed before anything was sent.
    std::vector<std::string> sorted = f.server.log;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(f.server.log.size(), f.job.copies.size());
    // The backlog drained oldest first: the copies began in the order they were written.
    EXPECT_EQ(f.server.log, f.job.copies);
    EXPECT_EQ(f.server.startedWhileLiveBusy, 0);
    EXPECT_LE(f.workers.most, 2);
    EXPECT_GE(f.workers.most, 2) << "the drain used both sends";
    // The backlog's length was told as it grew and when it ended, not at every copy.
    const std::vector<std::string> lengths = f.told.starting("length");
    EXPECT_FALSE(lengths.empty());
    EXPECT_LT(lengths.size(), 15u);
    EXPECT_EQ(lengths.back(), "length 0");
}

// A backlog past its cap is told once when it begins and once when it is empty again, also
// when a restart took it up open: then its queue, past the cap or not, tells no new beginning.
TEST(RemoteArchive, ABacklogPastItsCapIsToldToBeginAndToEndOnce) {
    struct Case {
        const char* name;
        bool takenUp;
        int copies; // published while the server is down, for a cap of 3
        int begun;
    };
    for (const Case& c :
         {Case{"past the cap", false, 5, 1}, Case{"within it", false, 3, 0},
          Case{"taken up, past the cap", true, 5, 0}, Case{"taken up, within it", true, 2, 0}}) {
        Fixture f;
        f.start({1, 3, 0}, c.takenUp);
        f.server.down = true;
        for (int i = 0; i < c.copies; ++i) {
            f.publish();
            f.loop.advance(1000 - 150);
        }
        EXPECT_EQ(f.told.backlogAlerts, c.begun) << c.name;
        EXPECT_TRUE(f.told.starting("cleared").empty()) << c.name;
        f.server.down = false;
        f.loop.advance(kMaxBackoffMs);
        f.drain();
        ASSERT_TRUE(f.archive->idle()) << c.name;
        const std::size_t ends = c.begun > 0 || c.takenUp ? 1 : 0;
        EXPECT_EQ(f.told.starting("cleared").size(), ends) << c.name;
        // Empty again and past the cap no more: nothing more to tell.
        f.publish();
        f.drain();
        EXPECT_EQ(f.told.starting("cleared").size(), ends) << c.name;
    }
}

TEST(RemoteArchive, TheCapAMissingCopyAndTheRetentionAreCountedAndNothingElseGoes) {
    Fixture f;
    f.start({1, 10, 1});
    // Two copies of nearly a day ago, sent now and due for the remote retention soon.
    const std::time_t old = f.loop.now() - 86400 + 30;
    f.job.copy(old);
    f.job.copy(old + 1);
    f.archive->published(f.job.finalPath, "");
    f.drain();
    ASSERT_EQ(f.onServer().size(), 2u);
    // Files on the server that this job did not send: kept, old as they are.
    test::writeFile(f.server.dir.file("cam_2025-01-01_000000.jpg"), "by hand");
    test::writeFile(f.server.dir.file("other_2025-01-01_000000.jpg"), "another job");
    f.server.down = true;
    for (int second = 0; second < 14; ++second) {
        f.publish();
        f.loop.advance(1000 - 150);
    }
    // 14 copies behind a cap of 10: the oldest 4 left the queue, told with one alert.
    const std::vector<std::string> drops = f.told.starting("dropped");
    ASSERT_FALSE(drops.empty());
    EXPECT_EQ(drops.back(), "dropped 1 queued 10");
    EXPECT_EQ(f.told.backlogAlerts, 1);
    // One of the queued copies goes from the disk before its turn.
    const std::string removed = f.job.copies[2 + 6];
    std::filesystem::remove(f.job.dir.file(removed));
    f.server.down = false;
    f.loop.advance(kMaxBackoffMs);
    f.drain();
    EXPECT_EQ(f.told.starting("missing"), std::vector<std::string>{"missing 1 " + removed});
    // On the server: the 9 queued copies left, the hand's and the other job's; the old two were
    // removed by the retention.
    std::vector<std::string> queued(f.job.copies.begin() + 2 + 4, f.job.copies.end());
    queued.erase(std::find(queued.begin(), queued.end(), removed));
    std::map<std::string, std::string> expected = f.local(queued);
    expected["cam_2025-01-01_000000.jpg"] = "by hand";
    expected["other_2025-01-01_000000.jpg"] = "another job";
    EXPECT_EQ(f.onServer(), expected);
    EXPECT_EQ(f.told.starting("expired"), std::vector<std::string>{"expired 2 failed 0"});
    // Nothing left the disk but the copy removed by hand.
    std::vector<std::string> kept = f.job.copies;
    kept.erase(std::find(kept.begin(), kept.end(), removed));
    kept.push_back("CorDravel.archive1");
    kept.push_back("cam.jpg");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test::namesIn(f.job.dir.path()), kept);
    // A restart queues nothing again: the dropped copies stay dropped, the sent ones sent.
    f.archive.reset();
    const std::size_t sends = f.server.log.size();
    f.start({1, 10, 1});
    f.archive->published(f.job.finalPath, "");
    f.drain();
    EXPECT_EQ(f.server.log.size(), sends);
}

TEST(RemoteArchive, AFailedCopyIsTriedAgainAfterTheUploadsBackOff) {
    Fixture f;
    f.start();
    f.job.copy(f.loop.now());
    f.server.down = true;
    f.archive->published(f.job.finalPath, "");
    f.loop.advance(f.workers.ms);
    ASSERT_EQ(f.told.failures.size(), 1u);
    // The waits are the live image's, drawn from an engine seeded as the archive's.
    std::mt19937_64 random(1);
    for (int failures = 1; failures <= 3; ++failures) {
        const std::int64_t wait = uploadBackoffMs(failures, random);
        f.loop.advance(wait + f.workers.ms - 1);
        EXPECT_EQ(f.told.failures.size(), static_cast<std::size_t>(failures)) << failures;
        f.loop.advance(1);
        EXPECT_EQ(f.told.failures.size(), static_cast<std::size_t>(failures + 1)) << failures;
    }
    f.server.down = false;
    f.drain();
    EXPECT_EQ(f.onServer(), f.local(f.job.copies));
}

TEST(RemoteArchive, ACopyLeftPendingIsLookedAtAndSentOnlyWhenNotThereWhole) {
    Fixture f;
    const std::string whole = f.job.copy(f.loop.now() - 10);
    const std::string half = f.job.copy(f.loop.now() - 9);
    const std::string never = f.job.copy(f.loop.now() - 8);
    // As a kill leaves it: two transfers begun, one of which ended on the server.
    {
        ArchiveRecord record(archiveRecordPathFor(f.job.journal(), 1),
                             f.server.destination().redacted());
        for (const std::string& name : {f.job.copies[0], f.job.copies[1]})
            ASSERT_EQ(record.begin(name), "");
    }
    std::filesystem::copy_file(whole, f.server.dir.file(f.job.copies[0]));
    test::writeFile(f.server.dir.file(f.job.copies[1]), "half");
    f.start();
    f.archive->published(f.job.finalPath, "");
    f.drain();
    EXPECT_EQ(f.server.log, (std::vector<std::string>{f.job.copies[1], f.job.copies[2]}));
    EXPECT_EQ(f.told.starting("found"), std::vector<std::string>{"found " + f.job.copies[0]});
    EXPECT_EQ(f.onServer(), f.local(f.job.copies));
    (void)half;
    (void)never;
}

// The final file's place known at the start: the backlog drains without a run publishing.
TEST(RemoteArchive, KnowingTheFinalFileDrainsTheBacklogWithoutANewCopy) {
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.job.copy(f.loop.now() - 10 + i);
    f.start();
    f.archive->knowFinal(f.job.finalPath);
    f.drain();
    EXPECT_EQ(f.onServer(), f.local(f.job.copies));
    // Told again (a reload of unchanged settings): nothing is listed or sent again.
    f.archive->knowFinal(f.job.finalPath);
    f.drain();
    EXPECT_EQ(f.server.log, f.job.copies);
}

// A copy left pending by a kill, with a server that cannot be asked about it: nothing is sent
// (it may be there whole) until the server answers, after the back-off.
TEST(RemoteArchive, APendingCopyIsNotSentWhileTheServerCannotBeAsked) {
    Fixture f;
    f.job.copy(f.loop.now() - 10);
    {
        ArchiveRecord record(archiveRecordPathFor(f.job.journal(), 1),
                             f.server.destination().redacted());
        ASSERT_EQ(record.begin(f.job.copies[0]), "");
    }
    std::filesystem::copy_file(f.job.dir.file(f.job.copies[0]), f.server.dir.file(f.job.copies[0]));
    f.server.down = true;
    f.start();
    f.archive->knowFinal(f.job.finalPath);
    f.loop.advance(f.workers.ms);
    EXPECT_EQ(f.told.failures, f.job.copies);
    f.server.down = false;
    f.loop.advance(kMaxBackoffMs);
    f.drain();
    EXPECT_TRUE(f.server.log.empty()) << "sent again, though whole on the server";
    EXPECT_EQ(f.told.starting("found"), std::vector<std::string>{"found " + f.job.copies[0]});
}

// A single run: each archive stops at its first failure, and nothing starts after
// stopStarting; settled says when the run may end.
TEST(RemoteArchive, OneTryStopsAtTheFirstFailureAndNothingStartsOnceStopped) {
    Fixture f;
    for (int i = 0; i < 4; ++i)
        f.job.copy(f.loop.now() - 10 + i);
    int settledTold = 0;
    f.start({1, 10000, 0});
    f.archive->setOneTry(true);
    f.archive->setSettledHook([&] { ++settledTold; });
    f.server.down = true;
    f.archive->knowFinal(f.job.finalPath);
    EXPECT_FALSE(f.archive->settled());
    f.loop.advance(f.workers.ms);
    EXPECT_TRUE(f.archive->settled());
    EXPECT_TRUE(f.archive->anyFailed());
    EXPECT_EQ(settledTold, 1);
    f.loop.advance(kMaxBackoffMs);
    EXPECT_EQ(f.told.failures.size(), 1u) << "tried again within the run";

    Fixture g;
    for (int i = 0; i < 4; ++i)
        g.job.copy(g.loop.now() - 10 + i);
    g.start({1, 10000, 0});
    g.archive->setOneTry(true);
    g.archive->knowFinal(g.job.finalPath);
    g.archive->stopStarting();
    EXPECT_FALSE(g.archive->settled()) << "the transfer in flight ends first";
    g.loop.advance(g.workers.ms);
    EXPECT_TRUE(g.archive->settled());
    g.drain(60'000);
    EXPECT_EQ(g.server.log, std::vector<std::string>{g.job.copies[0]});
    EXPECT_FALSE(g.archive->anyFailed());
}

TEST(ArchiveRecord, ARecordOfAnotherUrlOrBrokenCountsForNothing) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.archive1");
    {
        ArchiveRecord r(path, "file:///srv/a/");
        ASSERT_EQ(r.sentWhole("cam_2025-12-22_104000.jpg", {12, 1766400000}), "");
        ASSERT_EQ(r.drop({"cam_2025-12-22_103900.jpg"}), "");
    }
    const ArchiveRecord same(path, "file:///srv/a/");
    EXPECT_TRUE(same.done("cam_2025-12-22_104000.jpg"));
    EXPECT_TRUE(same.done("cam_2025-12-22_103900.jpg"));
    EXPECT_EQ(same.sent().at("cam_2025-12-22_104000.jpg"), (ArchiveRecord::Sent{12, 1766400000}));
    EXPECT_FALSE(ArchiveRecord(path, "file:///srv/b/").done("cam_2025-12-22_104000.jpg"));
    test::writeFile(path, "garbage\n");
    EXPECT_TRUE(ArchiveRecord(path, "file:///srv/a/").sent().empty());
}

} // namespace
} // namespace cd

namespace cd {
namespace {

// A record as an earlier version wrote it, whole, each entry once: read the same.
TEST(ArchiveRecord, ARecordWrittenWholeByAnEarlierVersionReadsTheSame) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.archive1");
    test::writeFile(path, "CorDravel archive record 1\nurl file:///srv/a/\n"
                          "pending cam_2025-12-22_104200.jpg\n"
                          "sent 12 1766400000 cam_2025-12-22_104000.jpg\n"
                          "sent 13 1766400060 cam_2025-12-22_104100.jpg\n"
                          "dropped cam_2025-12-22_103900.jpg\n");
    ArchiveRecord r(path, "file:///srv/a/");
    EXPECT_TRUE(r.pending("cam_2025-12-22_104200.jpg"));
    EXPECT_EQ(r.sent().size(), 2u);
    EXPECT_EQ(r.sent().at("cam_2025-12-22_104100.jpg"), (ArchiveRecord::Sent{13, 1766400060}));
    EXPECT_EQ(r.dropped(), std::set<std::string>{"cam_2025-12-22_103900.jpg"});
    // A change to it is one line more.
    const std::string before = test::readFile(path);
    ASSERT_EQ(r.sentWhole("cam_2025-12-22_104200.jpg", {14, 1766400120}), "");
    EXPECT_EQ(test::readFile(path), before + "sent 14 1766400120 cam_2025-12-22_104200.jpg\n");
    const ArchiveRecord again(path, "file:///srv/a/");
    EXPECT_FALSE(again.pending("cam_2025-12-22_104200.jpg"));
    EXPECT_EQ(again.sent().size(), 3u);
}

// A kill in the middle of a change leaves its line torn: the change was not made, and the
// next one writes the record whole, so no later line joins the torn one.
TEST(ArchiveRecord, ATornLastLineCountsForNothingAndTheNextChangeMendsIt) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.archive1");
    test::writeFile(path, "CorDravel archive record 1\nurl file:///srv/a/\n"
                          "pending cam_2025-12-22_104000.jpg\n"
                          "sent 12 1766400000 cam_2025-12-22_1040");
    ArchiveRecord r(path, "file:///srv/a/");
    EXPECT_TRUE(r.pending("cam_2025-12-22_104000.jpg"));
    EXPECT_TRUE(r.sent().empty()) << "a torn name taken for a copy";
    ASSERT_EQ(r.begin("cam_2025-12-22_104100.jpg"), "");
    EXPECT_EQ(test::readFile(path), "CorDravel archive record 1\nurl file:///srv/a/\n"
                                    "pending cam_2025-12-22_104000.jpg\n"
                                    "pending cam_2025-12-22_104100.jpg\n");
}

// A change costs a line, not the record: at ten thousand entries one copy sent adds one
// short line, and the lines stay within the entries and the slack, however many changes.
TEST(ArchiveRecord, AChangeAppendsALineAndTheRecordIsRewrittenOnlyNowAndThen) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.archive1");
    const auto name = [](int i) { return "cam_2025-12-22_" + std::to_string(100000 + i) + ".jpg"; };
    std::string text = "CorDravel archive record 1\nurl file:///srv/a/\n";
    for (int i = 0; i < 10'000; ++i)
        text += "sent 1000 1766400000 " + name(i) + "\n";
    test::writeFile(path, text);
    ArchiveRecord r(path, "file:///srv/a/");
    ASSERT_EQ(r.sent().size(), 10'000u);
    ASSERT_EQ(r.begin(name(10'000)), "");
    ASSERT_EQ(r.sentWhole(name(10'000), {1000, 1766400000}), "");
    EXPECT_EQ(test::readFile(path),
              text + "pending " + name(10'000) + "\nsent 1000 1766400000 " + name(10'000) + "\n");
    for (int i = 10'001; i < 10'400; ++i) {
        ASSERT_EQ(r.begin(name(i)), "");
        ASSERT_EQ(r.sentWhole(name(i), {1000, 1766400000}), "");
        ASSERT_LE(r.lines(), r.sent().size() + ArchiveRecord::kRewriteSlack + 2) << i;
    }
    const ArchiveRecord back(path, "file:///srv/a/");
    EXPECT_EQ(back.sent(), r.sent());
    EXPECT_TRUE(back.pendingNames().empty());
}

} // namespace
} // namespace cd
