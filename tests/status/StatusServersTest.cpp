#include "StatusClient.h"

#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "status/StatusPage.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "upload/Servers.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cd {
namespace {

using test::fetch;
using test::TempDir;

// The time of the taken-up publish below, worked out by hand: 2026-12-23 14:33:07 UTC.
constexpr const char* kJournal =
    "2026-12-23T15:33:07+01:00 published photo=IMG_0042.jpg size=7 ms=52 final=FINAL "
    "hash=0000000000000001 mtime=1798036327.000000000\n";
constexpr const char* kPublishedAt = "1798036387";

// A program run to its end, bounded, its standard input from `in` and its output (both
// streams) into `out`; its exit status, or -1 when it had to be killed.
int run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
        int boundMs = test::kPatienceMs) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (started != 0) return -1;
    int status = 0;
    if (!test::reapWithin(pid, &status, boundMs)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page of a front end with a published image, an upload and an alert, on a free port.
struct Front {
    Front() {
        final = dir.file("webcam.jpg");
        std::string journal = kJournal;
        journal.replace(journal.find("FINAL"), 5, final);
        test::writeFile(dir.file("CorDravel.log"), journal);
        reporter = std::make_unique<RunReporter>(dir.file("CorDravel.log"), loop, loop);
        reporter->setAlertCommand(nullptr);
        page = std::make_unique<StatusPage>(loop, loop, reporter->journal(), reporter->board(),
                                            [](const std::string&) {});
        AdvancedSettings a;
        a.statusAddress = parseListenAddress("127.0.0.1:" + std::to_string(port));
        reporter->configure(a);
        page->configure(a);
    }
    TempDir dir;
    VirtualEventLoop loop{1798036387 + 600};
    int port = test::unusedPort();
    std::string final;
    std::unique_ptr<RunReporter> reporter;
    std::unique_ptr<StatusPage> page;
};

void failUploads(RunReporter& r) {
    for (int i = 0; i < AlertState::kFailuresInARow; ++i) {
        ScriptRun run;
        run.argv = {"/job/ftpCaricaImm.bat"};
        run.status = ExitStatus{false, 7};
        run.ms = 2300;
        run.output = "curl: (7) password=hunter2 refused\n";
        r.scriptEnded(run);
    }
}

TEST(StatusMetrics, PassPromtool) {
    if (!test::installed("/usr/bin/promtool")) return;
    Front f;
    CycleResult r;
    r.published = true;
    r.photoName = "b.jpg";
    r.photo = PhotoIdentity{"b.jpg", 10, FileTime{1798036000, 0}};
    r.finalPath = f.final;
    r.photoHash = 2;
    r.freeBytes = 5'000'000'000;
    r.floorBytes = 100 * kMiB;
    f.reporter->ran(r);
    f.reporter->ran(CycleResult{});
    failUploads(*f.reporter);
    const test::HttpReply metrics = fetch(f.port, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    test::writeFile(f.dir.file("metrics.txt"), metrics.body);
    const int status = run({"/usr/bin/promtool", "check", "metrics"}, f.dir.file("metrics.txt"),
                           f.dir.file("promtool.out"));
    EXPECT_EQ(status, 0) << contents(f.dir.file("promtool.out")) << metrics.body;
    EXPECT_EQ(contents(f.dir.file("promtool.out")), "");
}

// A real Prometheus on loopback scrapes the page; its query for the last publish time gives the
// time of the journal's line.
TEST(StatusMetrics, AreScrapedByPrometheus) {
    if (!test::installed("/usr/bin/prometheus")) return;
    Front f;
    const int apiPort = test::freePort();
    test::writeFile(f.dir.file("prometheus.yml"),
                    "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: cam\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:" +
                        std::to_string(f.port) + "']\n");
    const test::Server prometheus(
        {"/usr/bin/prometheus", "--config.file=" + f.dir.file("prometheus.yml"),
         "--storage.tsdb.path=" + f.dir.file("data"),
         "--web.listen-address=127.0.0.1:" + std::to_string(apiPort), "--log.level=warn"},
        apiPort, f.dir.path());
    std::string answer;
    const bool scraped = test::waitUntil(
        [&] {
            answer = fetch(apiPort,
                           "/api/v1/query?query=corvane_dravel_last_publish_timestamp_"
                           "seconds",
                           {"Host: 127.0.0.1:" + std::to_string(apiPort)})
                         .body;
            return answer.find("\"value\"") != std::string::npos;
        },
        test::kPatienceMs);
    ASSERT_TRUE(scraped) << answer << prometheus.output();
    EXPECT_NE(answer.find(std::string("\"") + kPublishedAt + "\"]"), std::string::npos) << answer;
}

// The page in a real browser: the latest image where the page puts it, its stamp's band at the
// bottom, and in the document the age, the alert and the destination.
TEST(StatusPageInABrowser, ShowsTheImageTheAgeTheAlertsAndTheDestinations) {
    if (!test::installed("/usr/bin/chromium")) return;
    Front f;
    // Blue, with a yellow band of 24 rows at the bottom where the stamp's line goes.
    Raster image = Raster::white(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            unsigned char* p = image.pixel(x, y);
            const bool band = y >= 216;
            p[0] = band ? 255 : 20;
            p[1] = band ? 230 : 40;
            p[2] = band ? 0 : 220;
        }
    const std::vector<unsigned char> jpeg = test::encodeTestJpeg(image, test::Sampling::S444);
    test::writeFile(f.final, std::string(jpeg.begin(), jpeg.end()));
    failUploads(*f.reporter);
    ASSERT_EQ(fetch(f.port, "/latest.jpg").body.size(), jpeg.size());

    const std::string url = "http://127.0.0.1:" + std::to_string(f.port) + "/";
    const std::vector<std::string> browser = {"/usr/bin/chromium",
                                              "--headless",
                                              "--no-sandbox",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--hide-scrollbars",
                                              "--user-data-dir=" + f.dir.file("profile"),
                                              "--window-size=400,900"};
    std::vector<std::string> shot = browser;
    shot.push_back("--screenshot=" + f.dir.file("page.png"));
    shot.push_back(url);
    ASSERT_EQ(run(shot, "", f.dir.file("shot.out")), 0) << contents(f.dir.file("shot.out"));
    const QImage page(QString::fromStdString(f.dir.file("page.png")));
    ASSERT_FALSE(page.isNull());
    // The blue part's box, then the band below it.
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            if (qBlue(p) > 180 && qRed(p) < 70 && qGreen(p) < 90) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    ASSERT_GE(right, 0) << "no image on the page";
    EXPECT_NEAR(right - left + 1, 320, 2);
    EXPECT_NEAR(bottom - top + 1, 216, 2);
    for (const int x : {left + 4, (left + right) / 2, right - 4})
        for (const int y : {bottom + 4, bottom + 12, bottom + 20}) {
            const QRgb p = page.pixel(x, y);
            EXPECT_GT(qRed(p), 220) << x << "," << y;
            EXPECT_GT(qGreen(p), 190) << x << "," << y;
            EXPECT_LT(qBlue(p), 60) << x << "," << y;
        }

    std::vector<std::string> dom = browser;
    dom.push_back("--dump-dom");
    dom.push_back(url);
    ASSERT_EQ(run(dom, "", f.dir.file("dom.html")), 0);
    const std::string html = contents(f.dir.file("dom.html"));
    // Published ten minutes before the loop's moment.
    EXPECT_NE(html.find(">10 min 0 s fa</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<b>upload-failing</b>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>ftpCaricaImm.bat</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("non riuscito (status 7)"), std::string::npos) << html;
    EXPECT_EQ(html.find("hunter2"), std::string::npos) << html;
}

} // namespace
} // namespace cd
