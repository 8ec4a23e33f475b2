// Dated copies through the update cycle and the journal, as the publisher runs them, on a
// disk of a few megabytes of its own: they stop at the floor, the final file goes on being
// written whole, nothing else in the folder is touched, the pause is journaled and alerted
// once, and expired copies go.
#include "cycle/Archive.h"
#include "cycle/UpdateCycle.h"
#include "files/FileNames.h"
#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace cd {
namespace {

using test::eventWords;
using test::happened;
using test::journalEvents;
using test::namesIn;
using test::readFile;
using test::setMtime;
using test::SmallFileSystem;
using test::TempDir;
using test::writeFile;

constexpr std::int64_t kDay = 86400;

// The cycle's observer and upload script, both doing nothing.
class Quiet final : public CycleObserver, public UploadScript {
public:
    void start() override {}
};

// The alert command, recorded.
struct RecordedAlerts final : AlertCommand {
    void start(const std::string& /*command*/, const Alert& alert) override {
        events.push_back(alert.event);
    }
    std::vector<std::string> events;
};

class ArchiveCycle : public ::testing::Test {
protected:
    // Photos of three sizes in turn, so the final image's size moves from run to run, and a
    // stamp with the time; each run's photo is new (a later modification time).
    void newPhoto(int i) {
        static const std::vector<std::string> photos = [] {
            std::vector<std::string> made;
            for (const int w : {200, 240, 320}) {
                const auto jpeg = test::makeJpeg(w, w * 3 / 4);
                made.emplace_back(jpeg.begin(), jpeg.end());
            }
            return made;
        }();
        writeFile(work.file("p.jpg"), photos[static_cast<std::size_t>(i) % photos.size()]);
        setMtime(work.file("p.jpg"), 1700000000 + i);
    }
    Settings settingsFor(const std::string& finalFolder) const {
        Settings s;
        s.workFolder = work.path();
        s.centreX = 100;
        s.centreY = 75;
        s.cutW = "96";
        s.cutH = "72";
        s.finalW = "160";
        s.finalH = "120";
        s.finalFolder = finalFolder;
        s.finalName = "cam";
        s.stampText = "Cam";
        s.withTime = true;
        return s;
    }

    void SetUp() override { reporter.setAlertCommand(&alerts); }
    // The [Avanzate] options in force from now on.
    void advanced(FloorSetting floor, int days) {
        AdvancedSettings a;
        a.alarmCommand = "/bin/true";
        a.minFreeMiB = floor;
        a.archiveDays = days;
        reporter.configure(a);
    }
    // The publisher's input: the settings record, "Salva seq." on, [Avanzate] as in force.
    SettingsCycleInput inputFor(const std::string& finalFolder) {
        return SettingsCycleInput(settingsFor(finalFolder), {.sequenceCopy = true},
                                  &reporter.advanced());
    }
    // One run, told to the journal as the front ends tell it.
    CycleResult run(UpdateCycle& cycle, CycleInput& in) {
        try {
            CycleResult r = cycle.run(in, quiet, quiet);
            reporter.ran(r);
            if (!r.removedCopies.empty()) removed.push_back(r.removedCopies);
            return r;
        } catch (const Error& e) {
            reporter.failed(e.what());
            throw;
        }
    }
    // The journal's archive lines and alerts, in order.
    std::vector<std::string> archiveEvents() {
        return eventWords(happened(journalEvents(journalDir.file("CorDravel.log"))),
                          {"archive-paused", "archive-resumed", "disk-low"});
    }

    TempDir work;
    TempDir journalDir;
    VirtualEventLoop clock;
    Quiet quiet;
    RecordedAlerts alerts;
    RunReporter reporter{journalDir.file("CorDravel.log"), clock, clock};
    std::vector<std::vector<std::string>> removed;
};

TEST_F(ArchiveCycle, CopiesStopAtTheFloorWhileTheFinalFileGoesOn) {
    SmallFileSystem fs(6 * kMiB);
    if (!fs.mounted()) GTEST_SKIP() << fs.whyNot();
    const std::uint64_t floor = 2 * kMiB;

    // Names close to the copies' and other files, which must all be there at the end.
    const std::map<std::string, std::string> planted{
        {"other_122124_101530.jpg", "another final name"},
        {"cam_122124_101530.jpeg", "another extension"},
        {"cam_extra_122124_101530.jpg", "an extra word"},
        {"cam_x.jpg", "not a date"},
        {"index.html", "the page"},
    };
    for (const auto& [name, bytes] : planted)
        writeFile(fs.file(name), bytes);

    advanced(2, 0);
    SettingsCycleInput in = inputFor(fs.path());
    UpdateCycle cycle(clock);
    int copies = 0;
    int pausedAt = -1;
    for (int i = 0; i < 2000; ++i) {
        clock.advance(60 * 1000);
        newPhoto(i);
        const CycleResult r = run(cycle, in);
        ASSERT_TRUE(r.published) << "publish " << i;
        const std::uint64_t free = fs.freeBytes();
        if (!r.sequencePath.empty()) {
            ++copies;
            ASSERT_GE(free, floor) << "publish " << i;
        } else if (pausedAt < 0) {
            pausedAt = i;
            // Held back because the copy would have left less than the floor.
            EXPECT_EQ(r.archive, ArchiveChange::Paused);
            EXPECT_EQ(r.floorBytes, floor);
            EXPECT_LT(r.freeBytes, floor + spaceTaken(r.finalBytes, 4096));
        }
        // Below the floor only by what the final file itself has grown since the last copy.
        ASSERT_GE(free + spaceTaken(r.finalBytes, 4096), floor) << "publish " << i;
        // Whole and current: this run's image, which decodes.
        const std::string final = readFile(r.finalPath);
        ASSERT_EQ(final.size(), r.finalBytes) << "publish " << i;
        ASSERT_EQ(readJpegHeader(std::vector<unsigned char>(final.begin(), final.end())).width, 160)
            << "publish " << i;
        if (!r.sequencePath.empty()) {
            ASSERT_EQ(readFile(r.sequencePath), final);
        }
    }
    // Journaled and alerted once, for all the runs the copies stayed stopped.
    EXPECT_EQ(archiveEvents(), (std::vector<std::string>{"archive-paused", "disk-low"}));
    EXPECT_EQ(alerts.events, std::vector<std::string>{"disk-low"});
    EXPECT_EQ(
        eventWords(happened(journalEvents(journalDir.file("CorDravel.log"))), {"published"}).size(),
        2000u);
    // The disk held some hundreds of copies; after the pause, none.
    EXPECT_GT(copies, 200);
    EXPECT_EQ(copies, pausedAt);
    for (const auto& [name, bytes] : planted)
        EXPECT_EQ(readFile(fs.file(name)), bytes) << name;
    EXPECT_EQ(namesIn(fs.path()).size(), planted.size() + 1 + static_cast<std::size_t>(copies));

    // Space comes back (the user moved the copies away): copies are written again.
    for (const std::string& name : namesIn(fs.path()))
        if (!planted.contains(name) && name != "cam.jpg") std::filesystem::remove(fs.file(name));
    clock.advance(60 * 1000);
    newPhoto(2000);
    EXPECT_FALSE(run(cycle, in).sequencePath.empty());
    EXPECT_EQ(archiveEvents(),
              (std::vector<std::string>{"archive-paused", "disk-low", "archive-resumed"}));

    // Something else fills the disk: now even the final file cannot be written. It is refused
    // with the writer's error and the last one stays whole.
    const std::string last = readFile(fs.file("cam.jpg"));
    writeFile(fs.file("filler"), std::string(fs.freeBytes() - 4096, 'f'));
    clock.advance(60 * 1000);
    newPhoto(2001);
    try {
        run(cycle, in);
        ADD_FAILURE() << "the final file was written on a full disk";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), cannotCreateFile(fs.file("cam.jpg"), ENOSPC).what());
    }
    EXPECT_EQ(readFile(fs.file("cam.jpg")), last);
    for (const std::string& name : namesIn(fs.path()))
        EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(archiveEvents(),
              (std::vector<std::string>{"archive-paused", "disk-low", "archive-resumed"}));
    EXPECT_EQ(alerts.events, (std::vector<std::string>{"disk-low", "recovered"}));
}

TEST_F(ArchiveCycle, WithoutASettingTheFloorIsAHundredMiB) {
    // A disk of 64 MiB has no room above the default floor: the final file only.
    SmallFileSystem fs(64 * kMiB);
    if (!fs.mounted()) GTEST_SKIP() << fs.whyNot();
    advanced(std::nullopt, 0);
    SettingsCycleInput in = inputFor(fs.path());
    UpdateCycle cycle(clock);
    newPhoto(0);
    const CycleResult r = run(cycle, in);
    EXPECT_TRUE(r.published);
    EXPECT_TRUE(r.sequencePath.empty());
    EXPECT_EQ(namesIn(fs.path()), std::vector<std::string>{"cam.jpg"});
    EXPECT_EQ(archiveEvents(), (std::vector<std::string>{"archive-paused", "disk-low"}));

    // 0 turns the floor off, from the next run on: the input reads the options in force.
    advanced(0, 0);
    clock.advance(60 * 1000);
    newPhoto(1);
    EXPECT_FALSE(run(cycle, in).sequencePath.empty());
    EXPECT_EQ(archiveEvents(),
              (std::vector<std::string>{"archive-paused", "disk-low", "archive-resumed"}));
}

// The cycle removes expired copies after a publish, at most once a minute, and says which; a
// run that skips removes nothing.
TEST_F(ArchiveCycle, RemovesExpiredCopiesAfterAPublish) {
    TempDir out;
    advanced(0, 2);
    SettingsCycleInput in = inputFor(out.path());
    UpdateCycle cycle(clock);
    const auto plantExpired = [&](const std::string& name) {
        writeFile(out.file(name), "old copy");
        setMtime(out.file(name), clock.now() - 3 * kDay);
    };
    plantExpired("cam_010124_000000.jpg");
    plantExpired("cam_010124_000000_2.jpg");
    plantExpired("other_010124_000000.jpg");

    newPhoto(0);
    const CycleResult first = run(cycle, in);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0],
              (std::vector<std::string>{"cam_010124_000000.jpg", "cam_010124_000000_2.jpg"}));
    EXPECT_TRUE(std::filesystem::exists(out.file("other_010124_000000.jpg")));

    // Two minutes on, the photo unchanged: the run skips and removes nothing.
    plantExpired("cam_010124_000001.jpg");
    clock.advance(120 * 1000);
    EXPECT_FALSE(run(cycle, in).published);
    EXPECT_EQ(removed.size(), 1u);
    // A new photo: published, and the removal runs.
    newPhoto(1);
    run(cycle, in);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1], std::vector<std::string>{"cam_010124_000001.jpg"});
    // Published again 30 seconds later: too soon for another removal; a minute after: due.
    plantExpired("cam_010124_000002.jpg");
    clock.advance(30 * 1000);
    newPhoto(2);
    run(cycle, in);
    EXPECT_EQ(removed.size(), 2u);
    clock.advance(30 * 1000);
    newPhoto(3);
    run(cycle, in);
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[2], std::vector<std::string>{"cam_010124_000002.jpg"});
    // The copies the cycle wrote are young, and stay.
    EXPECT_TRUE(std::filesystem::exists(first.sequencePath));
    EXPECT_EQ(namesIn(out.path()).size(), 1u + 1u + 4u); // other_, the final file, four copies
    // The journal counts them on the runs' lines.
    std::vector<std::string> counts;
    for (const test::ParsedLine& line : journalEvents(journalDir.file("CorDravel.log")))
        counts.push_back(line.event + " " + line.field("removed").value_or("-"));
    EXPECT_EQ(counts, (std::vector<std::string>{"published 2", "published 1", "published -",
                                                "published 1"}));
}

} // namespace
} // namespace cd
