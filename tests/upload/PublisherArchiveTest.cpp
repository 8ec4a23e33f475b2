// The real publisher sending its dated copies to a remote archive on a real WebDAV server
// (nginx on 127.0.0.1, whose access log says what it received whole): an outage, then two
// SIGKILLs during the drain with restarts that make no new photo; and --once from cron.
#include "Servers.h"
#include "publisher/PublisherProcess.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace cd {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The files of `folder` whose names start with `prefix` (none starting with a dot), by name.
std::map<std::string, std::string> filesIn(const std::string& folder, const std::string& prefix) {
    std::map<std::string, std::string> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0 && name != "cam.jpg")
            files[name] = readFile(folder + "/" + name);
    }
    ::closedir(dir);
    return files;
}

// How many times the server answered a PUT of each copy's temporary name with success: each
// is the copy received whole once.
std::map<std::string, int> wholePuts(const std::string& accessLog, const std::string& folder) {
    std::map<std::string, int> puts;
    std::ifstream in(accessLog);
    std::string method, path, status;
    const std::string prefix = folder + ".";
    while (in >> method >> path >> status) {
        if (method != "PUT" || path.rfind(prefix, 0) != 0) continue;
        if (status != "201" && status != "204") continue;
        std::string name = path.substr(prefix.size());
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            name.resize(name.size() - 4);
        ++puts[name];
    }
    return puts;
}

struct ArchiveJob {
    test::DavServer dav;
    TempDir job, work, out;
    int photos = 0;
    std::string url() const { return "dav://127.0.0.1:" + std::to_string(dav.server->port()); }
    void settings(int periodS) {
        writeFile(job.file("CorDravelconfig.INI"),
                  "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                      "\nNome=00\n[Selezione]\nX=200\nY=150\nLarghezza=160\nAltezza=120\n"
                      "[Immagine finale]\nLarghezza=320\nAltezza=240\nCartella=" +
                      out.path() + "\nNome=cam\nTestosuimm=Cam\nOrasuimm=0\n[Automatico]\nTempo=" +
                      std::to_string(periodS) + "\n[Avanzate]\nDestinazione1=" + url() +
                      "/\nDestinazioneSequenza1=" + url() + "/seq/\nInvioConnessione=3\n");
    }
    // A new photo moved into the working folder, each of another size.
    void photo() {
        const std::vector<unsigned char> bytes = test::makeJpeg(400 + 4 * ++photos, 300);
        const std::string path = work.file("p" + std::to_string(photos) + ".jpg");
        writeFile(path + ".part", std::string(bytes.begin(), bytes.end()));
        test::setMtime(path + ".part", 1766400000 + 60 * photos);
        ASSERT_EQ(::rename((path + ".part").c_str(), path.c_str()), 0);
    }
    bool published(test::PublisherProcess& p) {
        return p.waitFor("published p" + std::to_string(photos) + ".jpg as");
    }
    std::map<std::string, std::string> local() const { return filesIn(out.path(), "cam_"); }
    std::map<std::string, std::string> archived() const {
        return filesIn(dav.root + "/seq", "cam_");
    }
    bool liveCurrent() const {
        return readFile(dav.root + "/cam.jpg") == readFile(out.file("cam.jpg"));
    }
};

TEST(PublisherArchive, AfterAnOutageAndTwoKillsDuringTheDrainTheServerHoldsEachCopyOnce) {
    ArchiveJob a;
    a.settings(3600);
    const std::vector<std::string> args = {"--on-arrival", "--sequence"};
    const std::vector<std::string> env = {"HOME=" + a.dav.dir.path()};
    auto p = std::make_unique<test::PublisherProcess>(args, a.job.path(), env);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(a.photo());
        ASSERT_TRUE(a.published(*p)) << p->err();
    }
    ASSERT_TRUE(p->waitUntil([&] { return a.archived().size() == 3; })) << p->err();

    // The outage: the copies wait on the disk.
    a.dav.server->stop();
    const int backlog = 80;
    for (int i = 0; i < backlog; ++i) {
        ASSERT_NO_FATAL_FAILURE(a.photo());
        ASSERT_TRUE(a.published(*p)) << p->err();
    }
    const std::size_t total = a.local().size();
    ASSERT_EQ(total, 3u + backlog);
    a.dav.server->start();
    // The live image is current again within the back-off of its failures (5 s, 10 s, ...):
    // looked at while the copies drain.
    const auto recovered = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> liveAfter;
    const auto lookAtLive = [&] {
        if (!liveAfter && a.liveCurrent()) liveAfter = std::chrono::steady_clock::now() - recovered;
    };

    // Killed twice while the backlog drains, after a seeded number of copies; each restart
    // finds no new photo, and drains. The copies go a millisecond or two apart: looked at as
    // often.
    std::mt19937_64 random(test::testSeed(27));
    for (int kill = 1; kill <= 2; ++kill) {
        const std::size_t before = a.archived().size();
        const std::size_t more = std::uniform_int_distribution<std::size_t>(1, 8)(random);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                lookAtLive();
                return a.archived().size() >= before + more;
            },
            test::kPatienceMs, 1))
            << readFile(a.job.file("CorDravel.log")) << p->err();
        p->signal(SIGKILL);
        EXPECT_EQ(p->wait(), 128 + SIGKILL);
        const std::size_t atKill = a.archived().size();
        std::printf("kill %d with %zu of %zu copies on the server\n", kill, atKill, total);
        EXPECT_LT(atKill, total) << "the drain had ended before kill " << kill;
        p = std::make_unique<test::PublisherProcess>(args, a.job.path(), env);
    }
    ASSERT_TRUE(p->waitUntil([&] { return a.archived() == a.local(); }, 60'000))
        << a.archived().size() << " of " << total << "\n"
        << p->err();
    ASSERT_TRUE(p->waitUntil([&] {
        lookAtLive();
        return liveAfter.has_value();
    }));
    EXPECT_LT(*liveAfter, std::chrono::seconds(30));
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_EQ(a.archived(), a.local()); // names and bytes
    EXPECT_EQ(a.photos, 3 + backlog);   // the restarts made no copy of their own

    // Each copy received whole once, but at most one per kill a second time.
    int resent = 0;
    for (const auto& [name, puts] : wholePuts(a.dav.accessLog, "/seq/")) {
        EXPECT_TRUE(a.local().count(name)) << name;
        resent += puts - 1;
    }
    std::printf("copies received whole twice: %d\n", resent);
    EXPECT_LE(resent, 2) << readFile(a.dav.accessLog);
    EXPECT_EQ(wholePuts(a.dav.accessLog, "/seq/").size(), total);
}

// --once from cron sends the backlog within its run: one try, its status says a failure; a
// later run on an unchanged folder sends what is left without a new photo.
TEST(PublisherArchive, OnceSendsTheBacklogWithinItsRunAndSaysAFailureByItsStatus) {
    ArchiveJob a;
    a.settings(60);
    const std::vector<std::string> env = {"HOME=" + a.dav.dir.path()};
    a.dav.server->stop();
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(a.photo());
        test::PublisherProcess down({"--once", "--sequence"}, a.job.path(), env);
        EXPECT_EQ(down.wait(), 3) << down.err();
    }
    ASSERT_EQ(a.local().size(), 3u);
    EXPECT_TRUE(a.archived().empty());

    a.dav.server->start();
    test::PublisherProcess up({"--once", "--sequence"}, a.job.path(), env);
    EXPECT_EQ(up.wait(), 0) << up.err();
    EXPECT_EQ(a.archived(), a.local());
    EXPECT_TRUE(a.liveCurrent());
    const std::string journal = readFile(a.job.file("CorDravel.log"));
    EXPECT_NE(journal.find(" archive-failed dest="), std::string::npos) << journal;

    // Nothing left: the next run sends nothing and ends at once.
    test::PublisherProcess again({"--once", "--sequence"}, a.job.path(), env);
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_EQ(wholePuts(a.dav.accessLog, "/seq/").size(), 3u);
    for (const auto& [name, puts] : wholePuts(a.dav.accessLog, "/seq/"))
        EXPECT_EQ(puts, 1) << name;
}

// --once is bounded in time: no copy starts after half of Tempo (here a second), the ones in
// flight end, and the status is 0 with copies left, which the next run sends.
TEST(PublisherArchive, OnceStartsNoCopyAfterHalfAPeriodAndLeavesTheRestToTheNextRun) {
    ArchiveJob a;
    a.settings(2);
    const std::vector<std::string> env = {"HOME=" + a.dav.dir.path()};
    {
        a.dav.server->stop();
        test::PublisherProcess p({"--on-arrival", "--sequence"}, a.job.path(), env);
        for (int i = 0; i < 40; ++i) {
            ASSERT_NO_FATAL_FAILURE(a.photo());
            ASSERT_TRUE(a.published(p)) << p.err();
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
        a.dav.server->start();
    }
    ASSERT_EQ(a.local().size(), 40u);
    test::PublisherProcess once({"--once"}, a.job.path(), env);
    ASSERT_TRUE(test::waitUntil([&] { return !a.archived().empty(); }, test::kPatienceMs, 1));
    // Frozen past the bound: what is in flight waits, nothing new may start after it.
    a.dav.server->freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    a.dav.server->thaw();
    EXPECT_EQ(once.wait(), 0) << once.err();
    const std::size_t sent = a.archived().size();
    std::printf("the first run sent %zu of 40 copies\n", sent);
    EXPECT_LT(sent, 40u);
    test::PublisherProcess next({"--once"}, a.job.path(), env);
    EXPECT_EQ(next.wait(), 0) << next.err();
    EXPECT_EQ(a.archived(), a.local());
}

} // namespace
} // namespace cd
