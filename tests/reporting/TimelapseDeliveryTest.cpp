// The day's videos' delivery (TimelapseDestinazione) as the reporter drives it, in virtual time,
// to a folder reached by the program's own file:// transfer.
#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/ArchiveReporter.h"
#include "reporting/RunReporter.h"
#include "support/CasePrinter.h"
#include "support/JournalLines.h"
#include "support/PublishedFrame.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;
using test::TempDir;

struct LimitCase {
    const char* name;
    std::uint64_t bytes;
    int maxSeconds; // with InvioMassimo 120
};

class TransferLimits : public ::testing::TestWithParam<LimitCase> {};

// InvioMassimo, and a second more for every 64 KiB begun, a day more at most; the other
// limits as they are.
TEST_P(TransferLimits, GrowWithThePartsSize) {
    const LimitCase& c = GetParam();
    const UploadTimeouts got = timelapseTransferLimits({15, 30, 120}, c.bytes);
    EXPECT_EQ(got.maxSeconds, c.maxSeconds);
    EXPECT_EQ(got.connectSeconds, 15);
    EXPECT_EQ(got.lowSpeedSeconds, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferLimits,
    ::testing::Values(LimitCase{"empty", 0, 120}, LimitCase{"one byte", 1, 121},
                      LimitCase{"64 KiB", 65536, 121}, LimitCase{"a byte over", 65537, 122},
                      LimitCase{"100 MiB", 100 * 1024 * 1024, 120 + 1600},
                      LimitCase{"a day's worth and more", std::uint64_t{1} << 40, 120 + 86400}));

// 2026-12-24 23:00 UTC.
constexpr std::time_t kChristmasEve = 1798153200;

// A reporter with the time-lapse on and its videos delivered to a local folder; each transfer
// made is noted with its limits.
struct Delivery {
    test::TimeZone zone{"UTC0"};
    TempDir dir, server;
    VirtualEventLoop loop{kChristmasEve};
    std::vector<UploadTimeouts> made;
    std::unique_ptr<RunReporter> reporter;
    AdvancedSettings advanced;
    int frame = 0;

    Delivery() {
        advanced.timelapse = true;
        advanced.minFreeMiB = 0;
        advanced.timelapseDestination.url = "file://" + server.path() + "/";
        advanced.uploadMaxSeconds = 60;
        reporter = std::make_unique<RunReporter>(dir.file("CorDravel.log"), loop, loop);
        reporter->setArchiveWorkers(
            [this](const Destination& d, const UploadTimeouts& t) {
                made.push_back(t);
                return makeTransfer(d, t);
            },
            [this] { return std::make_unique<InlineOffLoop>(loop, 100); });
        reporter->configure(advanced);
    }
    void publish() {
        ++frame;
        reporter->ran(
            test::publishedFrame(dir.file("cam.jpg"), frame, 0x100 + std::uint64_t(frame)));
    }
    std::vector<std::string> onServer() const { return test::namesIn(server.path()); }
};

// The part finished at midnight waits while the live image is in flight, then goes with a
// limit for its size, and is named in the record beside the journal.
TEST(TimelapseDelivery, ThePartWaitsForTheLiveImageAndGetsALimitForItsSize) {
    Delivery d;
    for (int i = 0; i < 3; ++i) {
        d.publish();
        d.loop.advance(15 * 60'000);
    }
    EXPECT_EQ(d.onServer(), std::vector<std::string>{});
    d.reporter->setLiveBusy(true);
    d.loop.advance(30 * 60'000); // past midnight: the part is finished
    ASSERT_TRUE(std::filesystem::exists(d.dir.file("cam_2026-12-24.mp4")));
    EXPECT_EQ(d.onServer(), std::vector<std::string>{}) << "not while the live image goes";
    d.reporter->setLiveBusy(false);
    d.loop.advance(1000);
    EXPECT_EQ(d.onServer(), std::vector<std::string>{"cam_2026-12-24.mp4"});
    EXPECT_EQ(test::readFile(d.server.file("cam_2026-12-24.mp4")),
              test::readFile(d.dir.file("cam_2026-12-24.mp4")));
    const std::uint64_t size = std::filesystem::file_size(d.dir.file("cam_2026-12-24.mp4"));
    ASSERT_EQ(d.made.size(), 2u) << "the lane's, then the part's own";
    EXPECT_EQ(d.made.back().maxSeconds, 60 + static_cast<int>((size + 65535) / 65536));
    EXPECT_NE(test::readFile(d.dir.file("CorDravel.videos")).find("sent " + std::to_string(size)),
              std::string::npos);
}

// A kill after the part reached the server and before the record said so leaves it pending:
// the next start looks at the server, finds it whole, and sends nothing.
TEST(TimelapseDelivery, APartLeftPendingByAKillIsFoundOnTheServer) {
    Delivery d;
    d.publish();
    d.loop.advance(90 * 60'000);
    ASSERT_EQ(d.onServer(), std::vector<std::string>{"cam_2026-12-24.mp4"});
    d.reporter.reset();
    const std::string record = d.dir.file("CorDravel.videos");
    std::string text = test::readFile(record);
    const std::size_t sent = text.find("sent ");
    ASSERT_NE(sent, std::string::npos) << text;
    text.replace(sent, text.find('\n', sent) - sent, "pending cam_2026-12-24.mp4");
    test::writeFile(record, text);
    test::setMtime(d.server.file("cam_2026-12-24.mp4"), kChristmasEve - 86400);

    d.reporter = std::make_unique<RunReporter>(d.dir.file("CorDravel.log"), d.loop, d.loop);
    d.reporter->setArchiveWorkers(nullptr,
                                  [&d] { return std::make_unique<InlineOffLoop>(d.loop, 100); });
    d.reporter->configure(d.advanced);
    d.loop.advance(1000);
    std::vector<std::string> archived;
    for (const test::ParsedLine& l : test::journalEvents(d.dir.file("CorDravel.log")))
        if (l.event == "archived")
            archived.push_back(*l.field("name") + " " + l.field("found").value_or("sent"));
    EXPECT_EQ(archived,
              (std::vector<std::string>{"cam_2026-12-24.mp4 sent", "cam_2026-12-24.mp4 yes"}));
    struct stat st {};
    ASSERT_EQ(::stat(d.server.file("cam_2026-12-24.mp4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kChristmasEve - 86400) << "not sent again";
    EXPECT_NE(test::readFile(record).find("sent "), std::string::npos);
}

// Without Timelapse=1 the destination sends nothing, not even the parts already on the disk.
TEST(TimelapseDelivery, NothingWithoutTheTimelapse) {
    Delivery d;
    d.publish();
    d.loop.advance(90 * 60'000); // the part finished at midnight, and sent
    ASSERT_EQ(d.onServer(), std::vector<std::string>{"cam_2026-12-24.mp4"});
    std::filesystem::remove(d.server.file("cam_2026-12-24.mp4"));
    std::filesystem::remove(d.dir.file("CorDravel.videos"));
    d.advanced.timelapse = false;
    d.reporter.reset();
    d.reporter = std::make_unique<RunReporter>(d.dir.file("CorDravel.log"), d.loop, d.loop);
    d.reporter->configure(d.advanced);
    d.publish();
    d.loop.advance(60'000);
    EXPECT_EQ(d.onServer(), std::vector<std::string>{});
}

} // namespace
} // namespace cd
