#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "publisher/Publisher.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WriterProcess.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::TempDir;
using test::writeFile;

// The inode of the final image: a publish puts a new file in its place.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The publisher's loop on a loop in virtual time: its first update at once, the next one a
// period later, and once it has returned nothing of it is left on the loop, which goes on;
// also when it watched the working folder for arrivals.
// Settings that publish the photos of `work` as `out`/cam.jpg every minute, stamped `stamp`.
std::string loopSettings(const std::string& work, const std::string& out,
                         const std::string& stamp = "Cam") {
    return "[Immagine iniziale]\nCartelladilavoro=" + work +
           "\nNome=\n[Selezione]\nX=100\nY=75\nLarghezza=64\nAltezza=48\n"
           "[Immagine finale]\nLarghezza=64\nAltezza=48\nCartella=" +
           out + "\nNome=cam\nTestosuimm=" + stamp + "\n[Automatico]\nTempo=60\n";
}

class PublisherLoopRun : public ::testing::TestWithParam<bool> {};

TEST_P(PublisherLoopRun, RunsInVirtualTimeAndLeavesNothingBehind) {
    TempDir job, work, out;
    const std::string config = job.file("CorDravelconfig.INI");
    writeFile(config, loopSettings(work.path(), out.path()));
    const auto photo = [&](const std::string& name, long long mtime) {
        test::writeJpeg(work.file(name), 200, 150);
        test::setMtime(work.file(name), mtime);
    };
    photo("a.jpg", 1766400000);
    const std::string final = out.file("cam.jpg");

    VirtualEventLoop loop;
    const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ino_t first = 0, second = 0;
    const PublisherRuntime runtime{loop, loop,
                                   [&] {
                                       loop.advance(1000);
                                       first = inodeOf(final);
                                       photo("b.jpg", 1766400100);
                                       loop.advance(58 * 1000);
                                       EXPECT_EQ(inodeOf(final), first) << "before the period";
                                       loop.advance(1000);
                                       second = inodeOf(final);
                                   },
                                   [] {}};
    PublisherOptions options;
    options.config = config;
    options.onArrival = GetParam();
    EXPECT_EQ(runPublisherLoop(options, config, loadPublisherSettings(config), Log(false), signalFd,
                               runtime),
              0);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);

    EXPECT_EQ(loop.watchCount(), 0u);
    photo("c.jpg", 1766400200);
    loop.advance(10 * 60 * 1000);
    EXPECT_EQ(inodeOf(final), second) << "an update ran after the loop had gone";
    ::close(signalFd);
}

INSTANTIATE_TEST_SUITE_P(OnArrival, PublisherLoopRun, ::testing::Bool());

// The inotify instances this process holds, as the kernel lists its descriptors.
int inotifyInstances() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "anon_inode:inotify") ++n;
    }
    return n;
}

// The runs' work at once, counting the inotify instances held as each run ends.
class WatchCountingOffLoop final : public OffLoop {
public:
    using OffLoop::run;
    void run(Work work, std::function<void()> done) override {
        inline_.run(std::move(work), [this, done = std::move(done)] {
            most = std::max(most, inotifyInstances());
            done();
        });
    }
    bool busy() const override { return inline_.busy(); }
    void abort() override { inline_.abort(); }
    int most = 0;

private:
    InlineOffLoop inline_;
};

// The folder's watch is for the arrivals and the next runs of a running publisher: a single
// run lists the folder and sets up none. Both publish the photo.
TEST(PublisherLoopWatch, ASingleRunSetsUpNoFolderWatch) {
    const struct {
        const char* what;
        bool once;
        int watches;
    } cases[] = {{"--once", true, 0}, {"running", false, 1}};
    for (const auto& c : cases) {
        TempDir job, work, out;
        const std::string config = job.file("CorDravelconfig.INI");
        writeFile(config, loopSettings(work.path(), out.path(), ""));
        test::writeJpeg(work.file("a.jpg"), 200, 150);
        const int before = inotifyInstances();
        VirtualEventLoop loop;
        const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        WatchCountingOffLoop offLoop;
        PublisherRuntime runtime{loop, loop, [&] { loop.advance(1000); }, [] {}};
        runtime.offLoop = &offLoop;
        PublisherOptions options;
        options.config = config;
        options.once = c.once;
        EXPECT_EQ(runPublisherLoop(options, config, loadPublisherSettings(config), Log(false),
                                   signalFd, runtime),
                  0)
            << c.what;
        ::close(signalFd);
        EXPECT_EQ(offLoop.most - before, c.watches) << c.what;
        EXPECT_NE(inodeOf(out.file("cam.jpg")), 0u) << c.what << ": nothing published";
    }
}

// The publisher of `config` on `loop` while `exec` runs, then gone as if killed.
void runWhile(VirtualEventLoop& loop, const std::string& config,
              const std::function<void()>& exec) {
    const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const PublisherRuntime runtime{loop, loop, exec, [] {}};
    PublisherOptions options;
    options.config = config;
    EXPECT_EQ(runPublisherLoop(options, config, loadPublisherSettings(config), Log(false), signalFd,
                               runtime),
              0);
    ::close(signalFd);
}

void runFor(VirtualEventLoop& loop, const std::string& config, std::int64_t ms) {
    runWhile(loop, config, [&] { loop.advance(ms); });
}

// Two jobs in one folder: one broken, one fine. Each keeps its own journal, so the one that works
// does not take up the other's alert and call it off.
TEST(PublisherLoopJournal, TwoSettingsFilesInOneFolderKeepTheirOwnJournals) {
    TempDir job, brokenWork, goodWork, out1, out2;
    writeFile(job.file("roof.INI"), loopSettings(brokenWork.path(), out1.path()));
    writeFile(job.file("garden.INI"), loopSettings(goodWork.path(), out2.path()));
    test::writeJpeg(brokenWork.file("a.jpg"), 200, 150);
    test::writeJpeg(goodWork.file("b.jpg"), 200, 150);

    VirtualEventLoop loop;
    // A final folder gone once it has started fails every run, not only the first for a photo.
    runWhile(loop, job.file("roof.INI"), [&] {
        std::filesystem::remove_all(out1.path());
        loop.advance(3 * 60'000);
    });
    runFor(loop, job.file("garden.INI"), 60'000);

    const std::vector<std::string> only = {"failing", "published", "recovered"};
    EXPECT_EQ(test::eventWords(test::journalEvents(job.file("roof.log")), only),
              std::vector<std::string>{"failing"});
    EXPECT_EQ(test::eventWords(test::journalEvents(job.file("garden.log")), only),
              std::vector<std::string>{"published"});
    EXPECT_FALSE(std::filesystem::exists(job.file("CorDravel.log")));
}

} // namespace
} // namespace cd

namespace cd {
namespace {

// A camera that keeps its photo open while it writes it, for longer than three periods: the
// runs meanwhile are no failures (one line says the photo is not ready yet), and its publish
// afterwards recovers nothing.
TEST(PublisherLoopJournal, APhotoStillBeingWrittenIsNoFailedRun) {
    TempDir job, work, out;
    const std::string config = job.file("CorDravelconfig.INI");
    writeFile(config, loopSettings(work.path(), out.path()));
    test::writeJpeg(work.file("a.jpg"), 200, 150);

    VirtualEventLoop loop;
    runWhile(loop, config, [&] {
        test::WriterProcess writer(work.file("a.jpg"));
        ASSERT_TRUE(writer.opened());
        loop.advance(5 * 60'000);
        writer.finish();
        loop.advance(60'000);
    });
    EXPECT_EQ(
        test::eventWords(test::journalEvents(job.file("CorDravel.log")),
                         {"started", "photo-busy", "failed", "failing", "published", "recovered"}),
        (std::vector<std::string>{"started", "photo-busy", "published"}));
}

// A restart of the service on an unchanged folder takes up the photo published last from the
// journal: its first update, at once, skips; --force publishes it again.
TEST(PublisherLoopRestart, OnAnUnchangedFolderTheFirstUpdateSkipsUnlessForced) {
    TempDir job, work, out;
    const std::string config = job.file("CorDravelconfig.INI");
    writeFile(config, loopSettings(work.path(), out.path()));
    test::writeJpeg(work.file("a.jpg"), 200, 150);
    test::setMtime(work.file("a.jpg"), 1766400000);
    const std::string final = out.file("cam.jpg");

    VirtualEventLoop loop;
    const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // One run of the service for a few seconds of virtual time; the final file's inode after it.
    const auto serve = [&](bool force) {
        const PublisherRuntime runtime{loop, loop, [&] { loop.advance(5000); }, [] {}};
        PublisherOptions options;
        options.config = config;
        options.force = force;
        EXPECT_EQ(runPublisherLoop(options, config, loadPublisherSettings(config), Log(false),
                                   signalFd, runtime),
                  0);
        return inodeOf(final);
    };
    const ino_t first = serve(false);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(serve(false), first) << "a restart published the unchanged folder again";
    EXPECT_NE(serve(true), first) << "--force did not publish";
    ::close(signalFd);
}

// A working folder without a photo yet, over several periods: one no-photo line, no failure
// and no "failing", the stale alert in its time; the first photo is then published.
TEST(PublisherLoopWaiting, AFolderWithoutAPhotoIsNothingNewSaidOnce) {
    TempDir job, work, out;
    const std::string config = job.file("CorDravelconfig.INI");
    writeFile(config, "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                          "\nNome=\n[Selezione]\nX=100\nY=75\nLarghezza=64\nAltezza=48\n"
                          "[Immagine finale]\nLarghezza=64\nAltezza=48\nCartella=" +
                          out.path() +
                          "\nNome=cam\nTestosuimm=Cam\n[Automatico]\nTempo=10\n"
                          "[Avanzate]\nAllarmeMinuti=1\n");
    VirtualEventLoop loop;
    const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const PublisherRuntime runtime{loop, loop,
                                   [&] {
                                       loop.advance(3 * 60 * 1000);
                                       test::writeJpeg(work.file("a.jpg"), 200, 150);
                                       loop.advance(10 * 1000);
                                   },
                                   [] {}};
    PublisherOptions options;
    options.config = config;
    EXPECT_EQ(runPublisherLoop(options, config, loadPublisherSettings(config), Log(false), signalFd,
                               runtime),
              0);
    ::close(signalFd);
    const std::string journal = test::readFile(job.file("CorDravel.log"));
    const auto count = [&](const std::string& event) {
        int n = 0;
        for (std::size_t at = journal.find(" " + event + " "); at != std::string::npos;
             at = journal.find(" " + event + " ", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("no-photo"), 1) << journal;
    EXPECT_NE(journal.find(" no-photo folder=" + work.path() + " "), std::string::npos) << journal;
    EXPECT_EQ(count("failed"), 0) << journal;
    EXPECT_EQ(count("failing"), 0) << journal;
    EXPECT_EQ(count("stale"), 1) << journal;
    EXPECT_EQ(count("published"), 1) << journal;
    EXPECT_NE(inodeOf(out.file("cam.jpg")), 0u);
}

} // namespace
} // namespace cd
