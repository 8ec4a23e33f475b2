// The day's videos delivered to a real FTP server on 127.0.0.1 (TimelapseDestinazione), the
// days going by in virtual time: restarts, a day that ended while the program was down, and the
// server down across a midnight.
#include "Servers.h"

#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "support/JournalLines.h"
#include "support/PublishedFrame.h"
#include "support/SmallFileSystem.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;

// 2026-12-22 18:00 in Europe/Rome (UTC+1).
constexpr std::time_t kTuesdayEvening = 1797958800;
constexpr std::int64_t kTenMinutes = 600'000;

// A job whose reporter restarts as the program would, its archives' transfers real (the
// program's own FTP transfer with a login from a home of the test's), run on the test's thread
// in virtual time.
struct Job {
    test::TempDir dir;
    std::string home = dir.file("home");
    std::string finalPath = dir.file("cam.jpg");
    std::string journal = dir.file("CorDravel.log");
    VirtualEventLoop loop{kTuesdayEvening};
    AdvancedSettings advanced;
    std::unique_ptr<RunReporter> reporter;
    std::map<std::string, int> sends; // the program's send calls, by name
    int frame = 0;

    explicit Job(int port) {
        std::filesystem::create_directories(home);
        std::ofstream(home + "/.netrc") << "machine 127.0.0.1 login cam password secret\n";
        advanced.timelapse = true;
        advanced.minFreeMiB = 0;
        advanced.timelapseDestination.url = "ftp://cam@127.0.0.1:" + std::to_string(port) + "/www/";
    }
    void start() {
        reporter.reset();
        reporter = std::make_unique<RunReporter>(journal, loop, loop);
        reporter->setArchiveWorkers(
            [this](const Destination& d, const UploadTimeouts& t) {
                return std::make_unique<Counted>(makeTransfer(d, t, {home, "/usr/bin/sftp"}),
                                                 sends);
            },
            [this] { return std::make_unique<InlineOffLoop>(loop, 200); });
        reporter->configure(advanced);
    }
    void stop() { reporter.reset(); }
    // A frame every ten minutes for `hours`, the first now.
    void publish(double hours) {
        for (int n = 0; n < static_cast<int>(hours * 6); ++n) {
            ++frame;
            reporter->ran(test::publishedFrame(finalPath, frame, 0x1000 + std::uint64_t(frame)));
            loop.advance(kTenMinutes);
        }
    }
    std::string part(const std::string& name) const { return dir.file(name); }

    struct Counted final : Transfer {
        Counted(std::unique_ptr<Transfer> t, std::map<std::string, int>& s)
            : real(std::move(t)), sends(s) {}
        TransferResult send(const std::string& path, const std::string& name,
                            const std::atomic<bool>& abort) override {
            ++sends[name];
            return real->send(path, name, abort);
        }
        RemoteFile stat(const std::string& name, const std::atomic<bool>& abort) override {
            return real->stat(name, abort);
        }
        TransferResult remove(const std::string& name, const std::atomic<bool>& abort) override {
            return real->remove(name, abort);
        }
        std::unique_ptr<Transfer> real;
        std::map<std::string, int>& sends;
    };
};

// What the server holds in its folder, by name, with the bytes.
std::map<std::string, std::string> held(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const std::string& name : test::namesIn(folder))
        out[name] = test::readFile(folder + "/" + name);
    return out;
}

// How often the server received each file whole, by the name it was stored under.
std::map<std::string, int> received(const std::string& log) {
    std::map<std::string, int> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        ++out[line];
    return out;
}

std::vector<std::string> archivedNames(const std::string& journal) {
    std::vector<std::string> out;
    for (const ParsedLine& l : journalEvents(journal))
        if (l.event == "archived") out.push_back(l.field("name").value_or("?"));
    return out;
}

// Tuesday the program runs four hours (the destination set halfway) and stops; the day ends
// while it is down. Wednesday it
// starts at eight with the server down, restarts at noon (a second part) and runs past
// midnight; the server comes back at one on Thursday. Each finished part is then on the
// server once, with its local bytes, the oldest first; the part being written is not; and a
// restart afterwards sends only the part that its stop finished, then nothing at all.
TEST(TimelapseDeliveryServer, EachPartArrivesOnceAcrossAnOutageAndRestarts) {
    test::TimeZone zone("Europe/Rome");
    test::TempDir logs;
    const std::string log = logs.file("received");
    test::FtpServer ftp({"--received", log});
    const std::string www = ftp.root + "/www";
    Job job(ftp.server->port());

    // Tuesday 18:00 to 21:50, the destination set by a reload at 20:00 (its queue is listed
    // while the day's part is being written).
    const std::string url = job.advanced.timelapseDestination.url;
    job.advanced.timelapseDestination.url.clear();
    job.start();
    job.publish(2);
    job.advanced.timelapseDestination.url = url;
    job.reporter->configure(job.advanced);
    job.publish(2);
    EXPECT_EQ(job.sends, (std::map<std::string, int>{})) << "the open part is not tried";
    EXPECT_EQ(held(www), (std::map<std::string, std::string>{}));
    job.stop();
    job.loop.advance(60 * kTenMinutes); // to Wednesday 08:00, while down

    ftp.server->stop();
    job.start();
    job.publish(4);  // 08:00 to 11:50
    job.start();     // a restart: the second part of the day
    job.publish(13); // 12:00 to Thursday 00:50
    EXPECT_EQ(held(www), (std::map<std::string, std::string>{}));
    ftp.server->start();
    for (int i = 0; i < 30 && held(www).size() < 3; ++i)
        job.loop.advance(60'000);

    const std::vector<std::string> finished = {"cam_2026-12-22.mp4", "cam_2026-12-23.mp4",
                                               "cam_2026-12-23_2.mp4"};
    std::map<std::string, std::string> local;
    for (const std::string& name : finished)
        local[name] = test::readFile(job.part(name));
    ASSERT_TRUE(std::filesystem::exists(job.part("cam_2026-12-24.mp4")));
    EXPECT_EQ(held(www), local);
    EXPECT_EQ(archivedNames(job.journal), finished);
    std::map<std::string, int> once;
    for (const std::string& name : finished)
        once["." + name + ".tmp"] = 1;
    EXPECT_EQ(received(log), once) << "each part stored once by the server";
    const std::vector<std::string> alerts =
        eventWords(journalEvents(job.journal), {"timelapse-delivery-failing", "recovered"});
    EXPECT_EQ(alerts, (std::vector<std::string>{"timelapse-delivery-failing", "recovered"}))
        << "told once across the restart, and its end";

    // A restart: Thursday's part, finished by the stop, goes; nothing else.
    job.start();
    for (int i = 0; i < 10; ++i)
        job.loop.advance(60'000);
    local["cam_2026-12-24.mp4"] = test::readFile(job.part("cam_2026-12-24.mp4"));
    EXPECT_EQ(held(www), local);
    once[".cam_2026-12-24.mp4.tmp"] = 1;
    EXPECT_EQ(received(log), once);

    const std::map<std::string, int> sendsBefore = job.sends;
    job.start();
    for (int i = 0; i < 10; ++i)
        job.loop.advance(60'000);
    EXPECT_EQ(job.sends, sendsBefore) << "a restart after the delivery sends nothing";
    EXPECT_EQ(received(log), once);
}

} // namespace
} // namespace cd
