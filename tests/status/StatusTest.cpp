#include "StatusClient.h"

#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "status/StatusPage.h"
#include "status/StatusServer.h"
#include "support/CasePrinter.h"
#include "support/FakeClock.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cd {
namespace {

using test::fetch;
using test::TempDir;

CycleResult published(const std::string& name, std::uint64_t hash) {
    CycleResult r;
    r.published = true;
    r.photoName = name;
    r.photo = PhotoIdentity{name, 1234, FileTime{1766399000, 0}};
    r.finalPath = "/srv/cam.jpg";
    r.photoHash = hash;
    r.elapsed = std::chrono::milliseconds(40);
    return r;
}

ScriptRun upload(int status) {
    ScriptRun run;
    run.argv = {"/job/ftpCaricaImm.bat"};
    run.status = ExitStatus{false, status};
    run.ms = 1500;
    run.output = status == 0 ? "sent\n" : "login failed for cam:hunter2\n";
    return run;
}

// A front end's reporter and status page on a loop in virtual time, the page served for real
// on a free port of 127.0.0.1.
struct Front {
    // `prepare` comes before the first configure.
    explicit Front(const std::string& token = "", const std::string& journalText = "",
                   const std::function<void(Front&)>& prepare = nullptr) {
        if (!journalText.empty()) test::writeFile(dir.file("CorDravel.log"), journalText);
        reporter = std::make_unique<RunReporter>(dir.file("CorDravel.log"), loop, loop);
        reporter->setAlertCommand(nullptr);
        if (prepare) prepare(*this);
        page = std::make_unique<StatusPage>(loop, loop, reporter->journal(), reporter->board(),
                                            [this](const std::string& t) { told.push_back(t); });
        advanced.statusAddress = parseListenAddress("127.0.0.1:" + std::to_string(port));
        advanced.statusToken = token;
        reporter->configure(advanced);
        page->configure(advanced);
    }
    std::string metric(const std::string& name) const {
        const std::string body = fetch(port, "/metrics").body;
        const std::size_t at = body.find("\n" + name + " ");
        if (at == std::string::npos) return "(none)";
        const std::size_t from = at + name.size() + 2;
        return body.substr(from, body.find('\n', from) - from);
    }

    TempDir dir;
    VirtualEventLoop loop;
    int port = test::unusedPort();
    AdvancedSettings advanced;
    std::unique_ptr<RunReporter> reporter;
    std::unique_ptr<StatusPage> page;
    std::vector<std::string> told;
};

// Each episode opens its alert and a recovery closes it: /health says so at once, and so does
// the alert's gauge.
struct Episode {
    const char* name;
    const char* event;
    std::function<void(Front&)> open, close;
};

std::ostream& operator<<(std::ostream& os, const Episode& e) {
    return os << e.name;
}

class HealthFollowsTheAlerts : public ::testing::TestWithParam<Episode> {};

TEST_P(HealthFollowsTheAlerts, FailsWhileOpenAndPassesAfterTheRecovery) {
    const Episode& e = GetParam();
    Front f;
    f.reporter->watchStarted();
    f.reporter->ran(published("a.jpg", 1));
    ASSERT_TRUE(f.page->serving());
    EXPECT_EQ(fetch(f.port, "/health").status, 200);
    EXPECT_EQ(fetch(f.port, "/health").body, "ok\n");

    e.open(f);
    const test::HttpReply failing = fetch(f.port, "/health");
    EXPECT_EQ(failing.status, 503);
    EXPECT_EQ(failing.body.rfind(std::string(e.event) + ": ", 0), 0u) << failing.body;
    EXPECT_EQ(std::count(failing.body.begin(), failing.body.end(), '\n'), 1) << failing.body;
    // What the upload script printed stays in the journal.
    EXPECT_EQ(failing.body.find("hunter2"), std::string::npos) << failing.body;
    EXPECT_EQ(f.metric("corvane_dravel_alert_open{event=\"" + std::string(e.event) + "\"}"), "1");

    e.close(f);
    EXPECT_EQ(fetch(f.port, "/health").status, 200);
    EXPECT_EQ(fetch(f.port, "/health").body, "ok\n");
    EXPECT_EQ(f.metric("corvane_dravel_alert_open{event=\"" + std::string(e.event) + "\"}"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Episodes, HealthFollowsTheAlerts,
    ::testing::Values(Episode{"StalledCamera", "stale",
                              [](Front& f) {
                                  f.advanced.staleAfterSeconds = 60;
                                  f.reporter->configure(f.advanced);
                                  f.loop.advance(60'000);
                              },
                              [](Front& f) { f.reporter->ran(published("b.jpg", 2)); }},
                      Episode{"FailingUpload", "upload-failing",
                              [](Front& f) {
                                  for (int i = 0; i < AlertState::kFailuresInARow; ++i)
                                      f.reporter->scriptEnded(upload(3));
                              },
                              [](Front& f) { f.reporter->scriptEnded(upload(0)); }},
                      Episode{"CopyFloor", "disk-low",
                              [](Front& f) {
                                  CycleResult r = published("b.jpg", 2);
                                  r.archive = ArchiveChange::Paused;
                                  r.freeBytes = 90 * kMiB;
                                  r.floorBytes = 100 * kMiB;
                                  f.reporter->ran(r);
                              },
                              [](Front& f) {
                                  CycleResult r = published("c.jpg", 3);
                                  r.archive = ArchiveChange::Resumed;
                                  r.freeBytes = 200 * kMiB;
                                  r.floorBytes = 100 * kMiB;
                                  f.reporter->ran(r);
                              }}),
    [](const auto& tested) { return std::string(tested.param.name); });

// What the last run left in the journal is there from the start: the last publish at the
// journal's time, an open alert, the last upload; the counters begin at zero.
TEST(StatusPage, TakesUpTheJournalAtTheStart) {
    Front f("", "2026-12-23T15:33:07+01:00 published photo=IMG_0042.jpg size=7 ms=52 "
                "final=/srv/cam.jpg hash=0000000000000001 mtime=1798036327.000000000\n"
                "2026-12-23T15:33:09+01:00 upload script=/job/ftpCaricaImm.bat status=0 "
                "seconds=1.20 last=\"sent as cam:hunter2\"\n"
                "2026-12-23T16:03:07+01:00 stale message=\"Nessuna nuova foto\"\n");
    EXPECT_EQ(f.metric("corvane_dravel_last_publish_timestamp_seconds"), "1798036387");
    EXPECT_EQ(f.metric("corvane_dravel_publishes_total"), "0");
    const test::HttpReply health = fetch(f.port, "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body, "stale: Nessuna nuova foto\n");
    const std::string page = fetch(f.port, "/").body;
    EXPECT_NE(page.find("IMG_0042.jpg"), std::string::npos);
    EXPECT_NE(page.find("ftpCaricaImm.bat"), std::string::npos);
    // The script's output is in the journal, never on the page.
    EXPECT_EQ(page.find("hunter2"), std::string::npos);
}

// Every alert the journal holds open is on /health after a restart, with the message of the
// line that raised it, and none its recovery called off.
struct TakenUp {
    const char* event;
    const char* message;
    bool archive = false; // open only while a remote archive is set
};

std::ostream& operator<<(std::ostream& os, const TakenUp& t) {
    return os << t.event;
}

const TakenUp kTakenUp[] = {
    {"stale", "Nessuna nuova foto pubblicata da 10 minuti"},
    {"failing", "3 aggiornamenti di fila non riusciti: Cannot open file"},
    {"upload-failing", "Invio a ftp://cam@127.0.0.1/web/ non riuscito 3 volte di seguito: 530"},
    {"disk-low", "Spazio su disco quasi esaurito in /srv: 90 MiB liberi"},
    {"stuck", "Un aggiornamento non finisce da 5 minuti: una cartella non risponde?"},
    {"remote-stale", "L'immagine pubblica a https://cam.example.org/cam.jpg non è aggiornata"},
    {"timelapse-failing", "Il video del giorno non può essere scritto: /srv/cam.mp4"},
    {"archive-backlog", "L'archivio remoto sftp://cam@archive/srv/ ha più di 10 copie in attesa",
     true},
    {"timelapse-delivery-failing",
     "Il video del giorno non arriva a ftp://cam@127.0.0.1/video/: cam_2026-12-22.mp4 non "
     "inviato 3 volte di seguito: 530"},
};

class AlertsAfterARestart : public ::testing::TestWithParam<TakenUp> {};

TEST_P(AlertsAfterARestart, AreOnHealthUntilTheirRecovery) {
    const TakenUp& t = GetParam();
    const std::string raised =
        "2026-12-23T16:03:07+01:00 " + std::string(t.event) + " message=\"" + t.message + "\"\n";
    const std::string gauge = "corvane_dravel_alert_open{event=\"" + std::string(t.event) + "\"}";
    const auto archive = [&t](Front& f) {
        if (t.archive) f.advanced.archiveDestinations[0].url = "file://" + f.dir.path() + "/";
    };
    {
        Front f("", raised, archive);
        const test::HttpReply health = fetch(f.port, "/health");
        EXPECT_EQ(health.status, 503);
        EXPECT_EQ(health.body, std::string(t.event) + ": " + t.message + "\n");
        EXPECT_EQ(f.metric(gauge), "1");
    }
    {
        Front f("",
                raised + "2026-12-23T16:13:07+01:00 recovered message=back ends=" + t.event + "\n",
                archive);
        EXPECT_EQ(fetch(f.port, "/health").status, 200);
        EXPECT_EQ(f.metric(gauge), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Alerts, AlertsAfterARestart, ::testing::ValuesIn(kTakenUp),
                         [](const auto& tested) {
                             std::string name = tested.param.event;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The table above has every alert the program raises.
TEST(AlertsAfterARestart, CoverEveryAlert) {
    for (const std::string_view event : kAlertEvents)
        EXPECT_TRUE(std::any_of(std::begin(kTakenUp), std::end(kTakenUp), [&](const TakenUp& t) {
            return t.event == event;
        })) << event;
}

// An archive backlog a restart took up is called off as one raised since: when the archive's
// queue is empty again, or at once when no archive is left to drain.
TEST(StatusPage, AnArchiveBacklogTakenUpEndsWhenItsQueueIsEmpty) {
    const std::string journal =
        "2026-12-23T16:03:07+01:00 archive-backlog message=\"L'archivio remoto ha più di 10 "
        "copie con data in attesa\"\n"
        "2026-12-23T16:03:08+01:00 archive-backlog dest=file:///srv/ dropped=1 queued=10\n";
    const auto recoveries = [](Front& f) {
        std::vector<std::string> ends;
        for (const test::ParsedLine& l : test::journalEvents(f.reporter->journal().path()))
            if (l.event == "recovered") ends.push_back(l.field("ends").value_or(""));
        return ends;
    };
    {
        Front f("", journal);
        EXPECT_EQ(fetch(f.port, "/health").status, 200);
        EXPECT_EQ(recoveries(f), std::vector<std::string>{"archive-backlog"});
    }
    TempDir server;
    Front f("", journal, [&](Front& front) {
        front.reporter->setArchiveWorkers(nullptr,
                                          [] { return std::make_unique<InlineOffLoop>(); });
        front.advanced.archiveDestinations[0].url = "file://" + server.path() + "/";
    });
    EXPECT_EQ(fetch(f.port, "/health").body,
              "archive-backlog: L'archivio remoto ha più di 10 copie con data in attesa\n");
    // Two copies still to send, found at the first publish.
    test::writeFile(f.dir.file("cam_2026-12-23_160000.jpg"), "a");
    test::writeFile(f.dir.file("cam_2026-12-23_160100.jpg"), "b");
    test::writeFile(f.dir.file("cam.jpg"), "final");
    CycleResult r = published("c.jpg", 3);
    r.finalPath = f.dir.file("cam.jpg");
    f.reporter->ran(r);
    for (int i = 0; i < 100 && !f.reporter->remoteArchive().idle(); ++i)
        f.loop.advance(100);
    EXPECT_EQ(test::namesIn(server.path()),
              (std::vector<std::string>{"cam_2026-12-23_160000.jpg", "cam_2026-12-23_160100.jpg"}));
    EXPECT_EQ(recoveries(f), std::vector<std::string>{"archive-backlog"});
    EXPECT_EQ(fetch(f.port, "/health").status, 200);
}

TEST(StatusPage, CountsRunsAndUploadsFromZero) {
    Front f;
    f.reporter->ran(published("a.jpg", 1));
    f.reporter->ran(CycleResult{});
    f.reporter->ran(CycleResult{});
    f.reporter->failed("Cannot open file \"x\"");
    f.reporter->scriptEnded(upload(0));
    f.reporter->scriptEnded(upload(3));
    EXPECT_EQ(f.metric("corvane_dravel_publishes_total"), "1");
    EXPECT_EQ(f.metric("corvane_dravel_skips_total"), "2");
    EXPECT_EQ(f.metric("corvane_dravel_failures_total{kind=\"cycle\"}"), "1");
    EXPECT_EQ(f.metric("corvane_dravel_failures_total{kind=\"upload\"}"), "1");
    EXPECT_EQ(
        f.metric("corvane_dravel_uploads_total{destination=\"ftpCaricaImm.bat\",result=\"ok\"}"),
        "1");
    EXPECT_EQ(
        f.metric(
            "corvane_dravel_uploads_total{destination=\"ftpCaricaImm.bat\",result=\"failed\"}"),
        "1");
    EXPECT_EQ(f.metric("corvane_dravel_cycle_duration_seconds_count"), "3");
    EXPECT_EQ(f.metric("corvane_dravel_upload_duration_seconds_bucket{destination=\"ftpCaricaImm."
                       "bat\",le=\"1\"}"),
              "0");
    EXPECT_EQ(f.metric("corvane_dravel_upload_duration_seconds_bucket{destination=\"ftpCaricaImm."
                       "bat\",le=\"2.5\"}"),
              "2");
    EXPECT_EQ(fetch(f.port, "/").body.find("hunter2"), std::string::npos);
}

// The built-in uploader's destinations are counted as the journal tells them, a folded run of
// failures by its count, and shown by their URL as the journal shows it.
TEST(StatusPage, CountsTheDestinationsOfTheBuiltInUploader) {
    Front f;
    Journal& journal = f.reporter->journal();
    journal.write("uploaded", {{"dest", "ftp://cam@127.0.0.1/web/"}, {"bytes", 1200}, {"ms", 300}});
    journal.write("upload-failed", {{"dest", "ftp://cam@127.0.0.1/web/"}, {"error", "530 Login"}});
    journal.write("upload-failed",
                  {{"dest", "ftp://cam@127.0.0.1/web/"}, {"error", "530 Login"}, {"repeated", 4}});
    EXPECT_EQ(f.metric("corvane_dravel_uploads_total{destination=\"ftp://cam@127.0.0.1/web/\","
                       "result=\"ok\"}"),
              "1");
    EXPECT_EQ(f.metric("corvane_dravel_uploads_total{destination=\"ftp://cam@127.0.0.1/web/\","
                       "result=\"failed\"}"),
              "5");
    EXPECT_EQ(f.metric("corvane_dravel_failures_total{kind=\"upload\"}"), "5");
    const std::string page = fetch(f.port, "/").body;
    EXPECT_NE(page.find("ftp://cam@127.0.0.1/web/"), std::string::npos);
    EXPECT_NE(page.find("530 Login"), std::string::npos);
}

// Nothing but the four routes, for GET and HEAD, to the address the page was set up on.
struct Hostile {
    const char* name;
    const char* method;
    std::string path;
    std::vector<std::string> headers;
    long status;
};

std::ostream& operator<<(std::ostream& os, const Hostile& h) {
    return os << h.name;
}

class HostileRequests : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileRequests, GetNothingButTheFixedRoutes) {
    const Hostile& h = GetParam();
    Front f;
    f.reporter->ran(published("a.jpg", 1));
    const test::HttpReply reply = fetch(f.port, h.path, h.headers, h.method);
    EXPECT_EQ(reply.status, h.status) << reply.headers << reply.body;
    if (h.status != 200) {
        EXPECT_EQ(reply.body.find("ok"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HostileRequests,
    ::testing::Values(Hostile{"Health", "GET", "/health", {}, 200},
                      Hostile{"HeadOfHealth", "HEAD", "/health", {}, 200},
                      Hostile{"LocalhostWithoutPort", "GET", "/health", {"Host: localhost"}, 421},
                      Hostile{"DotDotBefore", "GET", "/../health", {}, 404},
                      Hostile{"DotDotAfter", "GET", "/health/../metrics", {}, 404},
                      Hostile{"DotDotToAFile", "GET", "/../../../../etc/passwd", {}, 404},
                      Hostile{"EncodedDotDot", "GET", "/%2e%2e/etc/passwd", {}, 404},
                      Hostile{"TrailingSlash", "GET", "/health/", {}, 404},
                      Hostile{"LongUrl", "GET", "/" + std::string(20000, 'a'), {}, 414},
                      Hostile{"Post", "POST", "/health", {}, 405},
                      Hostile{"Put", "PUT", "/latest.jpg", {}, 405},
                      Hostile{"Delete", "DELETE", "/latest.jpg", {}, 405},
                      Hostile{"Options", "OPTIONS", "/", {}, 405},
                      Hostile{"Trace", "TRACE", "/", {}, 405},
                      Hostile{"OtherHost", "GET", "/health", {"Host: cam.example.org"}, 421},
                      Hostile{"OtherPort", "GET", "/health", {"Host: 127.0.0.1:1"}, 421},
                      Hostile{"EmptyHost", "GET", "/health", {"Host:"}, 421}),
    [](const auto& tested) { return std::string(tested.param.name); });

// "localhost" names the loopback page too; no name of another site does.
TEST(StatusPage, AnswersLocalhostOnLoopback) {
    Front f;
    EXPECT_EQ(fetch(f.port, "/health", {"Host: localhost:" + std::to_string(f.port)}).status, 200);
    EXPECT_EQ(fetch(f.port, "/health", {"Host: LOCALHOST:" + std::to_string(f.port)}).status, 200);
    EXPECT_EQ(fetch(f.port, "/health", {"Host: localhost.evil:" + std::to_string(f.port)}).status,
              421);
}

// The Host header a request must carry, by the address the page listens on; judged without a
// server, so that the IPv6 addresses are covered where no test may listen on them.
struct HostCase {
    const char* name;
    const char* address;
    const char* host; // nullptr: none
    bool served;
};

std::ostream& operator<<(std::ostream& os, const HostCase& h) {
    return os << h.name;
}

class HostHeaders : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostHeaders, NameTheAddressListenedOn) {
    const HostCase& h = GetParam();
    const std::optional<ListenAddress> address = parseListenAddress(h.address);
    ASSERT_TRUE(address);
    EXPECT_EQ(hostNamesAddress(*address, h.host), h.served);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostHeaders,
    ::testing::Values(HostCase{"Ipv4", "127.0.0.1:8080", "127.0.0.1:8080", true},
                      HostCase{"Ipv4Localhost", "127.0.0.1:8080", "localhost:8080", true},
                      HostCase{"Ipv4OtherPort", "127.0.0.1:8080", "127.0.0.1:8081", false},
                      HostCase{"Ipv4NoPortOn80", "127.0.0.1:80", "127.0.0.1", true},
                      HostCase{"Ipv4NoPortElsewhere", "127.0.0.1:8080", "127.0.0.1", false},
                      HostCase{"None", "127.0.0.1:8080", nullptr, false},
                      HostCase{"Ipv6Loopback", "[::1]:9100", "[::1]:9100", true},
                      HostCase{"Ipv6LoopbackWrittenLong", "[0:0:0:0:0:0:0:1]:9100", "[::1]:9100",
                               true},
                      HostCase{"Ipv6Localhost", "[::1]:9100", "localhost:9100", true},
                      HostCase{"Ipv6WithoutBrackets", "[::1]:9100", "::1:9100", false},
                      HostCase{"Ipv6OtherPort", "[::1]:9100", "[::1]:9101", false},
                      HostCase{"Ipv6NoPortOn80", "[::1]:80", "[::1]", true},
                      HostCase{"Ipv6Ipv4Host", "[::1]:9100", "127.0.0.1:9100", false},
                      HostCase{"Ipv6Lan", "[fd00::20]:9100", "[FD00::20]:9100", true},
                      HostCase{"Ipv6LanLocalhost", "[fd00::20]:9100", "localhost:9100", false},
                      HostCase{"LanLocalhost", "192.168.1.20:8080", "localhost:8080", false},
                      HostCase{"LanName", "192.168.1.20:8080", "cam.example.org:8080", false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(StatusPage, RefusesARequestWithoutHost) {
    Front f;
    const std::string answer = test::rawExchange(f.port, "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 421", 0), 0u) << answer;
}

struct Credential {
    const char* name;
    std::vector<std::string> headers;
    long status;
};

std::ostream& operator<<(std::ostream& os, const Credential& c) {
    return os << c.name;
}

class TokenOnEveryRoute : public ::testing::TestWithParam<Credential> {};

TEST_P(TokenOnEveryRoute, IsAskedFor) {
    const Credential& c = GetParam();
    Front f("s3cret-token");
    f.reporter->ran(published("a.jpg", 1));
    for (const char* route : {"/health", "/metrics", "/", "/latest.jpg", "/nothing"}) {
        const test::HttpReply reply = fetch(f.port, route, c.headers);
        const long expected = c.status == 200 && (std::string(route) == "/nothing" ||
                                                  std::string(route) == "/latest.jpg")
                                  ? 404 // no such route; no image at /srv/cam.jpg
                                  : c.status;
        EXPECT_EQ(reply.status, expected) << route;
        if (c.status == 401) {
            EXPECT_NE(reply.headers.find("WWW-Authenticate: Basic"), std::string::npos) << route;
        }
        EXPECT_EQ(reply.body.find("s3cret-token"), std::string::npos) << route;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, TokenOnEveryRoute,
    ::testing::Values(
        Credential{"Missing", {}, 401},
        Credential{"WrongBearer", {"Authorization: Bearer s3cret-tokeN"}, 401},
        Credential{"LongerBearer", {"Authorization: Bearer s3cret-token2"}, 401},
        Credential{"Bearer", {"Authorization: Bearer s3cret-token"}, 200},
        // "cam:s3cret-token", "cam:wrong" in base64: any user, the token as its password.
        Credential{"BasicPassword", {"Authorization: Basic Y2FtOnMzY3JldC10b2tlbg=="}, 200},
        Credential{"WrongBasicPassword", {"Authorization: Basic Y2FtOndyb25n"}, 401},
        Credential{"TokenAsUser", {"Authorization: Basic czNjcmV0LXRva2VuOg=="}, 401}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Connections that never finish their request take their places, and lose them; the loop
// never waits on the server, whatever its clients do.
TEST(StatusPage, SlowAndManyClientsNeverHoldTheLoop) {
    Front f;
    test::writeFile(f.dir.file("cam.jpg"), std::string(8 * 1024 * 1024, 'x'));
    CycleResult big = published("a.jpg", 1);
    big.finalPath = f.dir.file("cam.jpg");
    f.reporter->ran(big);
    // A client that asks for the image and never reads it, and many that never end their
    // headers.
    const int stalled = test::connectTo(f.port);
    const std::string ask =
        "GET /latest.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.port) + "\r\n\r\n";
    ASSERT_EQ(::send(stalled, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    std::vector<int> slow;
    for (unsigned i = 0; i < 2 * StatusServer::kMaxConnections; ++i) {
        const int fd = test::connectTo(f.port);
        if (fd >= 0 && ::send(fd, "GET /hea", 8, MSG_NOSIGNAL) == 8) slow.push_back(fd);
    }
    for (int i = 0; i < 1000; ++i)
        f.reporter->ran(CycleResult{});
    EXPECT_EQ(f.reporter->board().snapshot().skips, 1000u);
    for (const int fd : slow)
        ::close(fd);
    ::close(stalled);
    // Their places come back once they have gone.
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i)
        answered = fetch(f.port, "/health").status == 200;
    EXPECT_TRUE(answered);
    EXPECT_EQ(f.metric("corvane_dravel_skips_total"), "1000");
}

// A client that sends the start of a request and then a byte at a time, never idle for long.
struct Trickle {
    Trickle(int port, const std::string& start) : fd(test::connectTo(port)) {
        if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
    ~Trickle() {
        if (fd >= 0) ::close(fd);
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

    // One more byte; whether the server has ended the connection by now.
    bool ended() {
        if (fd < 0 || gone) return true;
        if (::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) gone = true;
        pollfd p{fd, POLLIN, 0};
        char buffer[512];
        while (!gone && ::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) gone = true;
            if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
        return gone;
    }

    int fd;
    bool gone = false;
    std::string answer;
};

// libmicrohttpd closes a connection only after some time without traffic: a client that keeps
// sending a byte of its headers now and then would keep its place until they fill the
// request's memory. The whole request is bounded too; meanwhile the other places answer, and
// a slow client that finishes its request in time is answered.
TEST(StatusServer, EndsARequestThatTricklesOnPastItsTime) {
    const StatusBoard board(0);
    const test::FakeClock clock(1798036387);
    const int port = test::unusedPort();
    StatusServer server(*parseListenAddress("127.0.0.1:" + std::to_string(port)), "", board, clock,
                        "test", std::chrono::seconds(2));
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Every place but two held by a request that never ends.
    std::vector<std::unique_ptr<Trickle>> trickles;
    for (unsigned i = 0; i + 2 < StatusServer::kMaxConnections; ++i) {
        trickles.push_back(std::make_unique<Trickle>(port, request + "X-Slow: "));
        ASSERT_GE(trickles.back()->fd, 0);
    }
    EXPECT_EQ(fetch(port, "/health").status, 200);
    // The client pauses mid-request, well inside the bound (a slow client, not a measure).
    const int slow = test::connectTo(port);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::send(slow, "\r\n", 2, MSG_NOSIGNAL), 2);
    std::string answer;
    pollfd p{slow, POLLIN, 0};
    char buffer[512];
    while (answer.find("ok\n") == std::string::npos && ::poll(&p, 1, test::kPatienceMs) > 0) {
        const ssize_t n = ::read(slow, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(slow);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;

    EXPECT_TRUE(test::waitUntil(
        [&] {
            return std::all_of(trickles.begin(), trickles.end(),
                               [](const auto& t) { return t->ended(); });
        },
        test::kPatienceMs));
    for (const auto& t : trickles)
        EXPECT_EQ(t->answer, "");
    EXPECT_EQ(fetch(port, "/health").status, 200);
}

// A port already taken is said once, in the journal and on stderr, and tried each minute;
// the page comes up when the port is free.
TEST(StatusPage, TriesATakenPortEveryMinute) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
    const int port = test::unusedPort();
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    std::vector<std::string> told;
    StatusPage page(loop, loop, reporter.journal(), reporter.board(),
                    [&](const std::string& t) { told.push_back(t); });
    AdvancedSettings advanced;
    advanced.statusAddress = parseListenAddress("127.0.0.1:" + std::to_string(port));
    page.configure(advanced);
    EXPECT_FALSE(page.serving());
    loop.advance(StatusPage::kRetryMs);
    loop.advance(StatusPage::kRetryMs);
    EXPECT_FALSE(page.serving());
    const auto lines = test::journalEvents(reporter.journal().path());
    ASSERT_EQ(test::eventWords(lines), std::vector<std::string>{"status-page-unavailable"});
    EXPECT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find("Address already in use"), std::string::npos) << told.front();

    ::close(taken);
    loop.advance(StatusPage::kRetryMs - 1);
    EXPECT_FALSE(page.serving());
    loop.advance(1);
    EXPECT_TRUE(page.serving());
    EXPECT_EQ(test::eventWords(test::journalEvents(reporter.journal().path())),
              (std::vector<std::string>{"status-page-unavailable", "status-page"}));
    EXPECT_EQ(fetch(port, "/health").status, 200);
}

// A page others could reach is never opened without a token, whatever asks for it.
TEST(StatusPage, RefusesAnAddressBeyondLoopbackWithoutAToken) {
    TempDir dir;
    VirtualEventLoop loop;
    RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
    std::vector<std::string> told;
    StatusPage page(loop, loop, reporter.journal(), reporter.board(),
                    [&](const std::string& t) { told.push_back(t); });
    const int port = test::unusedPort();
    page.configure(AdvancedSettings{}, parseListenAddress("0.0.0.0:" + std::to_string(port)));
    EXPECT_FALSE(page.serving());
    EXPECT_EQ(test::connectTo(port), -1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find("StatoToken"), std::string::npos);
    EXPECT_EQ(test::eventWords(test::journalEvents(reporter.journal().path())),
              std::vector<std::string>{"status-page-unavailable"});
}

} // namespace
} // namespace cd
