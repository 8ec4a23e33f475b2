// The real publisher uploading to real servers on 127.0.0.1 while a visitor reads the public
// copy ten times a second or more: photos arrive, the server is stopped and started again,
// then frozen during a transfer. No read may find the copy missing or partial, and once the
// server is back the public copy is the newest image within the back-off.
#include "Servers.h"
#include "imaging/JpegEnd.h"
#include "publisher/PublisherProcess.h"
#include "support/CasePrinter.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace cd {
namespace {

using test::PrintTo;
using test::readFile;
using test::TempDir;
using test::writeFile;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Reads the public file as a web server would serve it, at least ten times a second, from its
// first appearance on: a read that finds it missing or not a whole JPEG is counted.
class Visitor {
public:
    explicit Visitor(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~Visitor() {
        quit_ = true;
        thread_.join();
    }
    int reads() const { return reads_; }
    int missing() const { return missing_; }
    int partial() const { return partial_; }

private:
    void run() {
        bool seen = false;
        while (!quit_) {
            std::ifstream in(path_, std::ios::binary);
            if (!in) {
                if (seen) ++missing_;
            } else {
                const std::string b((std::istreambuf_iterator<char>(in)), {});
                seen = true;
                ++reads_;
                const auto* p = reinterpret_cast<const unsigned char*>(b.data());
                if (b.size() < 4 || p[0] != 0xFF || p[1] != 0xD8 ||
                    !hasEndOfImage(std::span(p, b.size())))
                    ++partial_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string path_;
    std::atomic<bool> quit_{false};
    std::atomic<int> reads_{0}, missing_{0}, partial_{0};
    std::thread thread_;
};

// One server with what a destination needs: its URL, its [Avanzate] keys, the public file,
// and the environment of the publisher (HOME, for .netrc and known_hosts).
struct Served {
    std::function<void(const std::function<void(test::Server&)>&)> withServer;
    std::string url, keys, publicFile, home;
};

struct Scheme {
    const char* name;
    std::function<std::shared_ptr<void>(Served&)> start;
};

std::shared_ptr<void> ftp(Served& s) {
    auto server = std::make_shared<test::FtpServer>();
    s.home = server->dir.file("home");
    ::mkdir(s.home.c_str(), 0700);
    writeFile(s.home + "/.netrc", "machine 127.0.0.1 login cam password secret\n");
    ::chmod((s.home + "/.netrc").c_str(), 0600);
    s.url = "ftp://cam@127.0.0.1:" + std::to_string(server->server->port()) + "/www/";
    s.publicFile = server->root + "/www/cam.jpg";
    s.withServer = [server](const auto& f) { f(*server->server); };
    return server;
}

std::shared_ptr<void> dav(Served& s) {
    auto server = std::make_shared<test::DavServer>();
    s.home = server->dir.path();
    s.url = "dav://127.0.0.1:" + std::to_string(server->server->port()) + "/";
    s.publicFile = server->root + "/cam.jpg";
    s.withServer = [server](const auto& f) { f(*server->server); };
    return server;
}

class PublisherUploads : public testing::TestWithParam<Scheme> {};

TEST_P(PublisherUploads, AVisitorNeverSeesItHalfOrMissingAndGetsTheNewestAfterAnOutage) {
    Served s;
    const std::shared_ptr<void> server = GetParam().start(s);
    TempDir job, work, out;
    writeFile(job.file("CorDravelconfig.INI"),
              "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                  "\nNome=00\n[Selezione]\nX=200\nY=150\nLarghezza=160\nAltezza=120\n"
                  "[Immagine finale]\nLarghezza=320\nAltezza=240\nCartella=" +
                  out.path() +
                  "\nNome=cam\nTestosuimm=Cam\nOrasuimm=0\n[Automatico]\nTempo=3600\n" +
                  "[Avanzate]\nDestinazione1=" + s.url + "\n" + s.keys + "InvioConnessione=3\n");
    int photos = 0;
    const auto photo = [&] {
        const std::vector<unsigned char> bytes = test::makeJpeg(400 + 8 * ++photos, 300);
        const std::string path = work.file("p" + std::to_string(photos) + ".jpg");
        writeFile(path + ".part", std::string(bytes.begin(), bytes.end()));
        test::setMtime(path + ".part", 1766400000 + 60 * photos);
        ASSERT_EQ(::rename((path + ".part").c_str(), path.c_str()), 0);
    };
    const std::string finalFile = out.file("cam.jpg");
    const auto current = [&] {
        return exists(s.publicFile) && exists(finalFile) &&
               readFile(s.publicFile) == readFile(finalFile);
    };
    const auto published = [&](test::PublisherProcess& p, int n) {
        return p.waitFor("published p" + std::to_string(n) + ".jpg as");
    };

    photo();
    test::PublisherProcess p({"--on-arrival"}, job.path(), {"HOME=" + s.home});
    ASSERT_TRUE(published(p, 1)) << p.err();
    ASSERT_TRUE(p.waitUntil(current)) << p.err();
    Visitor visitor(s.publicFile);
    for (int i = 0; i < 3; ++i) {
        photo();
        ASSERT_TRUE(published(p, photos)) << p.err();
        ASSERT_TRUE(p.waitUntil(current)) << p.err();
    }

    // An outage: the photos published meanwhile fail to go out; once the server is back the
    // newest goes within the back-off (5 s, then 10 s). The same failure again is folded.
    s.withServer([](test::Server& srv) { srv.stop(); });
    for (int i = 0; i < 2; ++i) {
        photo();
        ASSERT_TRUE(published(p, photos)) << p.err();
    }
    ASSERT_TRUE(p.waitFor("upload to ")) << p.err();
    s.withServer([](test::Server& srv) { srv.start(); });
    ASSERT_TRUE(p.waitUntil(current, 30'000)) << p.err();

    // Frozen during a transfer, then let go on: the copy stays whole and becomes the newest.
    s.withServer([](test::Server& srv) { srv.freeze(); });
    photo();
    ASSERT_TRUE(published(p, photos)) << p.err();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    s.withServer([](test::Server& srv) { srv.thaw(); });
    ASSERT_TRUE(p.waitUntil(current, 45'000)) << p.err();

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_GT(visitor.reads(), 20);
    EXPECT_EQ(visitor.missing(), 0);
    EXPECT_EQ(visitor.partial(), 0);
    const std::string journal = readFile(job.file("CorDravel.log"));
    EXPECT_NE(journal.find(" uploaded dest="), std::string::npos) << journal;
    EXPECT_NE(journal.find(" upload-failed dest="), std::string::npos) << journal;
}

INSTANTIATE_TEST_SUITE_P(Schemes, PublisherUploads,
                         testing::Values(Scheme{"Ftp", ftp}, Scheme{"Dav", dav}),
                         [](const auto& c) { return std::string(c.param.name); });

// --once on an unchanged folder sends the image a destination missed, and says a failed upload
// by its status.
TEST(PublisherOnce, SendsWhatADestinationMissedAndSaysAFailureByItsStatus) {
    Served s;
    const std::shared_ptr<void> server = dav(s);
    TempDir job, work, out;
    const std::string settings =
        "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
        "\nNome=00\n[Selezione]\nX=200\nY=150\nLarghezza=160\nAltezza=120\n"
        "[Immagine finale]\nLarghezza=320\nAltezza=240\nCartella=" +
        out.path() + "\nNome=cam\nTestosuimm=Cam\nOrasuimm=0\n[Automatico]\nTempo=60\n" +
        "[Avanzate]\nDestinazione1=" + s.url + "\nInvioConnessione=2\n";
    writeFile(job.file("CorDravelconfig.INI"), settings);
    const std::vector<unsigned char> bytes = test::makeJpeg(400, 300);
    writeFile(work.file("a.jpg"), std::string(bytes.begin(), bytes.end()));

    s.withServer([](test::Server& srv) { srv.stop(); });
    test::PublisherProcess down({"--once"}, job.path(), {"HOME=" + s.home});
    EXPECT_EQ(down.wait(), 3) << down.err();
    EXPECT_NE(down.err().find("upload to "), std::string::npos) << down.err();
    EXPECT_FALSE(exists(s.publicFile));

    s.withServer([](test::Server& srv) { srv.start(); });
    test::PublisherProcess up({"--once"}, job.path(), {"HOME=" + s.home});
    EXPECT_EQ(up.wait(), 0) << up.err();
    EXPECT_EQ(readFile(s.publicFile), readFile(out.file("cam.jpg")));
    const std::string record = readFile(job.file("CorDravel.uploads"));
    EXPECT_NE(record.find(s.url), std::string::npos) << record;
}

} // namespace
} // namespace cd
