#include "timelapse/DailyTimelapse.h"

#include "Probe.h"
#include "imaging/Jpeg.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "support/CasePrinter.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/PublishedFrame.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::PrintTo;
using test::probeVideo;
using test::publishedFrame;
using test::TempDir;

// 2026-03-28 00:00 in Europe/Rome (UTC+1); the clocks go from 02:00 to 03:00 on the 29th, a
// day of 23 hours.
constexpr std::time_t kSaturdayMidnight = 1774652400;

AdvancedSettings timelapseOn(int days = 0) {
    AdvancedSettings a;
    a.timelapse = true;
    a.timelapseDays = days;
    a.minFreeMiB = 0; // the test's disk may be nearly full; the floor has its own test
    return a;
}

std::vector<ParsedLine> linesOf(const std::vector<ParsedLine>& all, const std::string& event) {
    std::vector<ParsedLine> out;
    for (const ParsedLine& l : all)
        if (l.event == event) out.push_back(l);
    return out;
}

std::string nameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Two days in virtual time, a frame every ten minutes: the day of the clock change in spring
// has 23 hours; a restart at noon of the second day, and a change of the final size to an odd
// one at six in the evening; a camera sending the same frame for an hour on the first day, and
// once more across the restart. Each day's parts hold exactly the frames published there,
// less the identical ones, as ffprobe counts them.
TEST(DailyTimelapse, TwoDaysWithAClockChangeARestartAndRepeatedFrames) {
    test::TimeZone zone("Europe/Rome");
    TempDir dir;
    const std::string finalPath = dir.file("cam.jpg");
    VirtualEventLoop loop(kSaturdayMidnight);
    const std::string journal = dir.file("CorDravel.log");
    auto reporter = std::make_unique<RunReporter>(journal, loop, loop);
    reporter->configure(timelapseOn());

    constexpr int kTenMinutes = 600'000;
    // 24 h of the 28th, then 23 h of the 29th, then midnight with no frame.
    const int frames = 144 + 138;
    std::uint64_t hash = 0;
    for (int n = 0; n < frames; ++n) {
        if (n > 0) loop.advance(kTenMinutes);
        // Saturday 05:00 to 05:50: the camera sends its 04:50 frame again.
        const bool repeated = n >= 30 && n < 36;
        // Sunday noon (11 real hours after midnight): the program restarts and the camera
        // re-sends the frame published last before it stopped.
        if (n == 144 + 66) {
            reporter.reset();
            reporter = std::make_unique<RunReporter>(journal, loop, loop);
            reporter->configure(timelapseOn());
        }
        const bool resent = n == 144 + 66;
        if (!repeated && !resent) hash = 0x1000 + static_cast<std::uint64_t>(n);
        // From Sunday 18:00 the final image is 33 x 25.
        const bool odd = n >= 144 + 66 + 36;
        reporter->ran(publishedFrame(finalPath, n, hash, odd ? 33 : 32, odd ? 25 : 24));
    }
    loop.advance(kTenMinutes); // Monday 00:00: the day's end comes by itself

    const std::map<std::string, std::int64_t> expected = {
        {"cam_2026-03-28.mp4", 144 - 6},
        {"cam_2026-03-29.mp4", 66},
        {"cam_2026-03-29_2.mp4", 36 - 1},
        {"cam_2026-03-29_3.mp4", 36},
    };
    std::map<std::string, std::int64_t> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".mp4") {
            const test::VideoProbe probe = probeVideo(e.path());
            EXPECT_TRUE(probe.exited) << e.path() << ": " << probe.errors;
            found[e.path().filename()] = probe.frames;
        }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(probeVideo(dir.file("cam_2026-03-29_3.mp4")).width, 34);

    const std::vector<ParsedLine> lines = journalEvents(journal);
    std::vector<std::string> parts;
    for (const ParsedLine& l : linesOf(lines, "timelapse-part"))
        parts.push_back(nameOf(*l.field("video")) + " " + *l.field("part") + " " + *l.field("why"));
    EXPECT_EQ(parts, (std::vector<std::string>{
                         "cam_2026-03-28.mp4 1 day", "cam_2026-03-29.mp4 1 day",
                         "cam_2026-03-29_2.mp4 2 restart", "cam_2026-03-29_3.mp4 3 size"}));
    std::vector<std::string> finished;
    for (const ParsedLine& l : linesOf(lines, "timelapse-finished"))
        finished.push_back(nameOf(*l.field("video")) + " " + *l.field("frames") + " " +
                           l.field("day-over").value_or("-"));
    EXPECT_EQ(finished, (std::vector<std::string>{
                            "cam_2026-03-28.mp4 138 yes", "cam_2026-03-29.mp4 66 -",
                            "cam_2026-03-29_2.mp4 35 -", "cam_2026-03-29_3.mp4 36 yes"}));
    const std::vector<ParsedLine> padded = linesOf(lines, "timelapse-padded");
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(padded[0].field("video-width"), "34");
    EXPECT_EQ(padded[0].field("video-height"), "26");
    EXPECT_TRUE(linesOf(lines, "timelapse-skipped").empty());
    EXPECT_TRUE(linesOf(lines, "timelapse-failed").empty());
    // The day's end finished the second day at its midnight, 23 hours after its start.
    EXPECT_EQ(linesOf(lines, "timelapse-finished").back().time.substr(0, 19),
              "2026-03-30T00:00:00");
}

// Off unless asked for: nothing is written beside the final file.
TEST(DailyTimelapse, OffByDefault) {
    TempDir dir;
    VirtualEventLoop loop(kSaturdayMidnight);
    RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
    reporter.configure(AdvancedSettings{});
    reporter.ran(publishedFrame(dir.file("cam.jpg"), 1, 1));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();
}

// A frame whose image cannot be read is journaled and left out; the next goes in.
TEST(DailyTimelapse, AFrameThatCannotBeEncodedIsSkipped) {
    test::TimeZone zone("Europe/Rome");
    TempDir dir;
    VirtualEventLoop loop(kSaturdayMidnight + 3600);
    const std::string finalPath = dir.file("cam.jpg");
    {
        RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
        reporter.configure(timelapseOn());
        reporter.ran(publishedFrame(finalPath, 1, 1));
        CycleResult broken = publishedFrame(finalPath, 2, 2);
        broken.finalImage = std::make_shared<const std::vector<unsigned char>>(100, 0x55);
        reporter.ran(broken);
        reporter.ran(publishedFrame(finalPath, 3, 3));
    }
    EXPECT_EQ(probeVideo(dir.file("cam_2026-03-28.mp4")).frames, 2);
    const std::vector<ParsedLine> lines = journalEvents(dir.file("CorDravel.log"));
    EXPECT_EQ(eventWords(lines, {"published", "timelapse-skipped", "timelapse-part",
                                 "timelapse-finished"}),
              (std::vector<std::string>{"published", "timelapse-part", "published",
                                        "timelapse-skipped", "published", "timelapse-finished"}));
    EXPECT_TRUE(linesOf(lines, "timelapse-failed").empty());
}

// The events the alert command was started for, in order.
struct EventsOfCommands final : AlertCommand {
    void start(const std::string&, const Alert& alert) override { events.push_back(alert.event); }
    std::vector<std::string> events;
};

// A reporter making the day's video, with an alert command whose events go to `commands`.
void alertingTimelapse(RunReporter& reporter, EventsOfCommands& commands) {
    AdvancedSettings a = timelapseOn();
    a.alarmCommand = "/bin/true";
    reporter.setAlertCommand(&commands);
    reporter.configure(a);
}

// The small disk full to its last byte, and its room given back.
void fillToTheLastByte(const test::SmallFileSystem& disk) {
    test::writeFile(disk.file("filler"), std::string(disk.freeBytes(), 'x'));
    while (disk.freeBytes() > 0)
        test::writeFile(disk.file("filler" + std::to_string(disk.freeBytes())), "x");
}
void emptyAgain(const test::SmallFileSystem& disk) {
    for (const auto& e : std::filesystem::directory_iterator(disk.path()))
        if (e.path().filename().string().starts_with("filler")) std::filesystem::remove(e);
}

// A video that cannot be written (no room left on its disk): said at each frame, alerted
// once, and recovered once a frame is written again.
TEST(DailyTimelapse, AVideoThatCannotBeWrittenIsAlertedOnce) {
    test::TimeZone zone("Europe/Rome");
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    TempDir dir;
    VirtualEventLoop loop(kSaturdayMidnight + 3600);
    const std::string finalPath = disk.file("cam.jpg");
    EventsOfCommands commands;
    {
        RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
        alertingTimelapse(reporter, commands);
        fillToTheLastByte(disk);
        reporter.ran(publishedFrame(finalPath, 1, 1));
        reporter.ran(publishedFrame(finalPath, 2, 2));
        EXPECT_EQ(commands.events, std::vector<std::string>{"timelapse-failing"});
        emptyAgain(disk);
        reporter.ran(publishedFrame(finalPath, 3, 3));
    }
    EXPECT_EQ(commands.events, (std::vector<std::string>{"timelapse-failing", "recovered"}));
    const std::vector<ParsedLine> lines = journalEvents(dir.file("CorDravel.log"));
    EXPECT_EQ(linesOf(lines, "timelapse-failed").size(), 2u);
    EXPECT_EQ(linesOf(lines, "recovered").back().field("ends"), "timelapse-failing");
    // No file was left of the attempts; the one video holds the frame written.
    std::vector<std::string> videos;
    for (const auto& e : std::filesystem::directory_iterator(disk.path()))
        if (e.path().extension() == ".mp4") videos.push_back(e.path().filename());
    EXPECT_EQ(videos, std::vector<std::string>{"cam_2026-03-28.mp4"});
    EXPECT_EQ(probeVideo(disk.file("cam_2026-03-28.mp4")).frames, 1);
}

// A restart while the video cannot be written takes the episode up: the alert is not raised
// again, and its end still comes with the next frame written.
TEST(DailyTimelapse, AnEpisodeOutlastsARestart) {
    test::TimeZone zone("Europe/Rome");
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    TempDir dir;
    VirtualEventLoop loop(kSaturdayMidnight + 3600);
    const std::string finalPath = disk.file("cam.jpg");
    EventsOfCommands commands;
    fillToTheLastByte(disk);
    {
        RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
        alertingTimelapse(reporter, commands);
        reporter.ran(publishedFrame(finalPath, 1, 1));
    }
    RunReporter again(dir.file("CorDravel.log"), loop, loop);
    alertingTimelapse(again, commands);
    again.ran(publishedFrame(finalPath, 2, 2));
    EXPECT_EQ(commands.events, std::vector<std::string>{"timelapse-failing"});
    emptyAgain(disk);
    again.ran(publishedFrame(finalPath, 3, 3));
    EXPECT_EQ(commands.events, (std::vector<std::string>{"timelapse-failing", "recovered"}));
    EXPECT_EQ(again.board().snapshot().alerts.size(), 0u);
    const std::vector<ParsedLine> lines = journalEvents(dir.file("CorDravel.log"));
    EXPECT_EQ(linesOf(lines, "timelapse-failing").size(), 1u);
    EXPECT_EQ(linesOf(lines, "recovered").back().field("ends"), "timelapse-failing");
}

struct TakeUpCase {
    const char* name;
    const char* journal; // what it held before the start
    std::vector<std::string> alerts;
};

class TakenUp : public ::testing::TestWithParam<TakeUpCase> {};

// A video that could not be written before a restart, and still cannot after it: an alert the
// journal holds open is not raised again, and its end is still told; one called off is raised
// anew.
TEST_P(TakenUp, AFailureOpenBeforeARestart) {
    const TakeUpCase& c = GetParam();
    test::TimeZone zone("Europe/Rome");
    test::SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    TempDir dir;
    test::writeFile(dir.file("CorDravel.log"), c.journal);
    VirtualEventLoop loop(kSaturdayMidnight + 3600);
    const std::string finalPath = disk.file("cam.jpg");
    EventsOfCommands commands;
    {
        RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
        alertingTimelapse(reporter, commands);
        fillToTheLastByte(disk);
        reporter.ran(publishedFrame(finalPath, 1, 1));
        emptyAgain(disk);
        reporter.ran(publishedFrame(finalPath, 2, 2));
    }
    EXPECT_EQ(commands.events, c.alerts);
    const std::vector<ParsedLine> lines = journalEvents(dir.file("CorDravel.log"));
    EXPECT_EQ(linesOf(lines, "timelapse-failed").size(), 1u);
    EXPECT_EQ(linesOf(lines, "recovered").back().field("ends"), "timelapse-failing");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenUp,
    ::testing::Values(
        TakeUpCase{
            "open", "2026-03-28T00:30:00+01:00 timelapse-failing message=full\n", {"recovered"}},
        TakeUpCase{"called off",
                   "2026-03-28T00:30:00+01:00 timelapse-failing message=full\n"
                   "2026-03-28T00:40:00+01:00 recovered message=ok ends=timelapse-failing\n",
                   {"timelapse-failing", "recovered"}},
        TakeUpCase{"called off with the rest",
                   "2026-03-28T00:30:00+01:00 timelapse-failing message=full\n"
                   "2026-03-28T00:40:00+01:00 recovered message=ok\n",
                   {"timelapse-failing", "recovered"}},
        TakeUpCase{"another alert's end",
                   "2026-03-28T00:30:00+01:00 timelapse-failing message=full\n"
                   "2026-03-28T00:40:00+01:00 recovered message=ok ends=stale\n",
                   {"recovered"}}));

struct NameCase {
    const char* name;
    bool matches;
    const char* day; // as LocalDay::text
    int part;
};

class PartNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PartNames, ReadBackAsWritten) {
    const NameCase& c = GetParam();
    const std::optional<PartName> read = readTimelapsePartName("cam", c.name);
    ASSERT_EQ(read.has_value(), c.matches);
    if (!read) return;
    EXPECT_EQ(read->day.text(), c.day);
    EXPECT_EQ(read->part, c.part);
    EXPECT_EQ(timelapsePartName("cam", read->day, read->part), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartNames,
                         ::testing::Values(NameCase{"cam_2026-12-25.mp4", true, "2026-12-25", 1},
                                           NameCase{"cam_2026-12-25_2.mp4", true, "2026-12-25", 2},
                                           NameCase{"cam_2026-12-25_12.mp4", true, "2026-12-25",
                                                    12},
                                           NameCase{"cam_2026-12-25_1.mp4", false, "", 0},
                                           NameCase{"cam_2026-12-25_02.mp4", false, "", 0},
                                           NameCase{"cam_2026-13-01.mp4", false, "", 0},
                                           NameCase{"cam_2026-02-31.mp4", false, "", 0},
                                           NameCase{"cam_2028-02-29.mp4", true, "2028-02-29", 1},
                                           NameCase{"cam_2026-12-25.jpg", false, "", 0},
                                           NameCase{"cam_2026-12-25_030618.jpg", false, "", 0},
                                           NameCase{"camera_2026-12-25.mp4", false, "", 0},
                                           NameCase{"cam_26-12-25.mp4", false, "", 0},
                                           NameCase{"cam_2026-12-25_x.mp4", false, "", 0}));

// TimelapseGiorni: the parts of days more than that many days before today go, once the day's
// first frame comes; nothing else in the folder does.
TEST(DailyTimelapse, RemovesExpiredDays) {
    test::TimeZone zone("Europe/Rome");
    TempDir dir;
    const std::vector<std::string> before = {
        "cam_2026-03-20.mp4", "cam_2026-03-25_2.mp4", "cam_2026-03-26.mp4", "cam_2026-03-27_3.mp4",
        "cam_2026-02-31.mp4", "other_2026-03-01.mp4", "cam_2026-03-01.jpg"};
    for (const std::string& name : before)
        test::writeFile(dir.file(name), "x");
    VirtualEventLoop loop(kSaturdayMidnight + 3600);
    {
        RunReporter reporter(dir.file("CorDravel.log"), loop, loop);
        reporter.configure(timelapseOn(2));
        reporter.ran(publishedFrame(dir.file("cam.jpg"), 1, 1));
    }
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.insert(e.path().filename());
    EXPECT_EQ(left,
              (std::set<std::string>{"CorDravel.log", "cam_2026-03-26.mp4", "cam_2026-03-27_3.mp4",
                                     "cam_2026-02-31.mp4", "other_2026-03-01.mp4",
                                     "cam_2026-03-01.jpg", "cam_2026-03-28.mp4"}));
    std::vector<std::string> removed;
    for (const ParsedLine& l :
         linesOf(journalEvents(dir.file("CorDravel.log")), "timelapse-removed"))
        removed.push_back(nameOf(*l.field("video")));
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"cam_2026-03-20.mp4", "cam_2026-03-25_2.mp4"}));
}

// Local midnight in zones and on days where a day is not 24 hours long.
struct MidnightCase {
    const char* what;
    const char* zone;
    LocalDay day;
    std::int64_t hours; // from that day's midnight to the next
};

class Midnights : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(Midnights, DayLength) {
    const MidnightCase& c = GetParam();
    test::TimeZone zone(c.zone);
    const LocalDay before{c.day.year, c.day.month, c.day.day - 1};
    const std::time_t start = before.nextMidnight();
    const std::time_t end = c.day.nextMidnight();
    EXPECT_EQ(LocalDay::of(start), c.day);
    EXPECT_EQ(LocalDay::of(end - 1), c.day);
    EXPECT_EQ((end - start), c.hours * 3600);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Midnights,
    ::testing::Values(MidnightCase{"spring in Rome", "Europe/Rome", {2026, 3, 29}, 23},
                      MidnightCase{"autumn in Rome", "Europe/Rome", {2026, 10, 25}, 25},
                      MidnightCase{"an ordinary day", "Europe/Rome", {2026, 12, 25}, 24},
                      MidnightCase{"the year's end", "UTC", {2026, 12, 31}, 24},
                      MidnightCase{"leap day", "UTC", {2028, 2, 29}, 24}));

} // namespace
} // namespace cd
