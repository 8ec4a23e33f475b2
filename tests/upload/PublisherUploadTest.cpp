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

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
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

// What a visitor's read found: the public copy, nothing (a 404), or no answer (the server
// down or frozen, which is no fault of the upload).
struct Found {
    enum { Bytes, Missing, NoAnswer } what;
    std::string bytes;
};

Found readFromDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {Found::Missing, {}};
    return {Found::Bytes, std::string((std::istreambuf_iterator<char>(in)), {})};
}

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// A GET of the object through the S3 server, signed as its login wants.
Found readFromS3(const std::string& url) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    curl_slist* headers = curl_slist_append(
        nullptr, "x-amz-content-sha256: "
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(h.get(), CURLOPT_USERPWD, "S3RVER:S3RVER");
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(h.get());
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) return {Found::NoAnswer, {}};
    if (status == 404) return {Found::Missing, {}};
    if (status != 200) return {Found::NoAnswer, {}};
    return {Found::Bytes, body};
}

// Reads the public copy as a web server would serve it, at least ten times a second, from its
// first appearance on: a read that finds it missing or not a whole JPEG is counted.
class Visitor {
public:
    explicit Visitor(std::function<Found()> read)
        : read_(std::move(read)), thread_([this] { run(); }) {}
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
            const Found f = read_();
            if (f.what == Found::Missing) {
                if (seen) ++missing_;
            } else if (f.what == Found::Bytes) {
                const std::string& b = f.bytes;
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
    std::function<Found()> read_;
    std::atomic<bool> quit_{false};
    std::atomic<int> reads_{0}, missing_{0}, partial_{0};
    std::thread thread_;
};

// One server with what a destination needs: its URL, its [Avanzate] keys, the public copy
// (as a visitor reads it), and the environment of the publisher (HOME, for .netrc, ssh's
// files and the AWS credentials).
struct Served {
    std::function<void(const std::function<void(test::Server&)>&)> withServer;
    std::string url, keys, home;
    std::function<Found()> publicCopy;
};

struct Scheme {
    const char* name;
    std::function<std::shared_ptr<void>(Served&)> start;
    // Whether the server itself stores what it received in one step. s3rver writes an object
    // in place, so a GET during its write may find it short or gone: S3 makes a PUT atomic,
    // the stand-in does not, and its visitor's count says nothing of ours.
    bool serverStoresAtomically = true;
};

std::shared_ptr<void> ftp(Served& s) {
    auto server = std::make_shared<test::FtpServer>();
    s.home = server->dir.file("home");
    ::mkdir(s.home.c_str(), 0700);
    writeFile(s.home + "/.netrc", "machine 127.0.0.1 login cam password secret\n");
    ::chmod((s.home + "/.netrc").c_str(), 0600);
    s.url = "ftp://cam@127.0.0.1:" + std::to_string(server->server->port()) + "/www/";
    s.publicCopy = [file = server->root + "/www/cam.jpg"] { return readFromDisk(file); };
    s.withServer = [server](const auto& f) { f(*server->server); };
    return server;
}

std::shared_ptr<void> dav(Served& s) {
    auto server = std::make_shared<test::DavServer>();
    s.home = server->dir.path();
    s.url = "dav://127.0.0.1:" + std::to_string(server->server->port()) + "/";
    s.publicCopy = [file = server->root + "/cam.jpg"] { return readFromDisk(file); };
    s.withServer = [server](const auto& f) { f(*server->server); };
    return server;
}

// The login by the home's default key, checked against the home's known_hosts.
std::shared_ptr<void> sftp(Served& s) {
    auto server = std::make_shared<test::SshServer>();
    std::filesystem::copy_file(server->identity, server->home + "/.ssh/id_ed25519");
    s.home = server->home;
    s.url = "sftp://127.0.0.1:" + std::to_string(server->server->port()) + server->root + "/www/";
    s.publicCopy = [file = server->root + "/www/cam.jpg"] { return readFromDisk(file); };
    s.withServer = [server](const auto& f) { f(*server->server); };
    return server;
}

// The login from the home's AWS credentials file; the visitor reads through the server.
std::shared_ptr<void> s3(Served& s) {
    auto server = std::make_shared<test::S3Server>();
    s.home = server->dir.file("home");
    std::filesystem::create_directories(s.home + "/.aws");
    writeFile(s.home + "/.aws/credentials",
              "[default]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n");
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(server->server->port());
    s.url = "s3://cam/";
    s.keys = "Destinazione1Endpoint=" + endpoint + "\n";
    s.publicCopy = [url = endpoint + "/cam/cam.jpg"] { return readFromS3(url); };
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
        const Found f = s.publicCopy();
        return f.what == Found::Bytes && exists(finalFile) && f.bytes == readFile(finalFile);
    };
    const auto published = [&](test::PublisherProcess& p, int n) {
        return p.waitFor("published p" + std::to_string(n) + ".jpg as");
    };

    photo();
    test::PublisherProcess p({"--on-arrival"}, job.path(), {"HOME=" + s.home});
    ASSERT_TRUE(published(p, 1)) << p.err();
    ASSERT_TRUE(p.waitUntil(current)) << p.err();
    Visitor visitor(s.publicCopy);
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
    if (GetParam().serverStoresAtomically) {
        EXPECT_EQ(visitor.missing(), 0);
        EXPECT_EQ(visitor.partial(), 0);
    }
    const std::string journal = readFile(job.file("CorDravel.log"));
    EXPECT_NE(journal.find(" uploaded dest="), std::string::npos) << journal;
    EXPECT_NE(journal.find(" upload-failed dest="), std::string::npos) << journal;
}

INSTANTIATE_TEST_SUITE_P(Schemes, PublisherUploads,
                         testing::Values(Scheme{"Ftp", ftp}, Scheme{"Dav", dav},
                                         Scheme{"Sftp", sftp}, Scheme{"S3", s3, false}),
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
    EXPECT_EQ(s.publicCopy().what, Found::Missing);

    s.withServer([](test::Server& srv) { srv.start(); });
    test::PublisherProcess up({"--once"}, job.path(), {"HOME=" + s.home});
    EXPECT_EQ(up.wait(), 0) << up.err();
    EXPECT_EQ(s.publicCopy().bytes, readFile(out.file("cam.jpg")));
    const std::string record = readFile(job.file("CorDravel.uploads"));
    EXPECT_NE(record.find(s.url), std::string::npos) << record;
}

} // namespace
} // namespace cd
