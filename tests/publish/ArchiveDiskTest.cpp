// Dated copies through the update cycle on a disk of a few megabytes of its own: they stop at
// the floor, the final file goes on being written whole, nothing else in the folder is
// touched, and expired copies go.
#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "platform/sys/VirtualEventLoop.h"
#include "publish/Archive.h"
#include "publish/FileNames.h"
#include "publish/UpdateCycle.h"
#include "support/JpegFactory.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace cd {
namespace {

using test::namesIn;
using test::readFile;
using test::setMtime;
using test::SmallFileSystem;
using test::TempDir;
using test::writeFile;

constexpr std::int64_t kDay = 86400;

// The settings record's input with the advanced options a test sets.
class ArchiveInput final : public CycleInput {
public:
    ArchiveInput(Settings s, FloorSetting floor, int days)
        : in_(std::move(s), {.sequenceCopy = true}), floor_(floor), days_(days) {}

    std::string workFolder() const override { return in_.workFolder(); }
    void showName(const std::string& name) override { in_.showName(name); }
    std::string photoName() const override { return in_.photoName(); }
    int centreX() const override { return in_.centreX(); }
    int centreY() const override { return in_.centreY(); }
    std::string cutWidth() const override { return in_.cutWidth(); }
    std::string cutHeight() const override { return in_.cutHeight(); }
    std::string finalWidth() const override { return in_.finalWidth(); }
    std::string finalHeight() const override { return in_.finalHeight(); }
    std::string stampText() const override { return in_.stampText(); }
    bool stampTime() const override { return in_.stampTime(); }
    std::string finalFolder() const override { return in_.finalFolder(); }
    std::string finalName() const override { return in_.finalName(); }
    bool sequenceCopy() const override { return in_.sequenceCopy(); }
    std::optional<QSize> previewSize() const override { return std::nullopt; }
    FloorSetting freeSpaceFloor() const override { return floor_; }
    int retentionDays() const override { return days_; }

private:
    SettingsCycleInput in_;
    FloorSetting floor_;
    int days_;
};

// The cycle's observer and upload script, both doing nothing.
class Quiet final : public CycleObserver, public UploadScript {
public:
    void start() override {}
};

// What the runs said about the dated copies, in order.
std::string changeText(ArchiveChange change) {
    return change == ArchiveChange::Paused ? "paused" : "resumed";
}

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

    // Runs the cycle and keeps what it said about the dated copies.
    CycleResult run(UpdateCycle& cycle, CycleInput& in) {
        CycleResult r = cycle.run(in, quiet, quiet);
        if (r.archive != ArchiveChange::None) changes.push_back(changeText(r.archive));
        if (!r.removedCopies.empty()) removed.push_back(r.removedCopies);
        return r;
    }

    TempDir work;
    VirtualEventLoop clock;
    Quiet quiet;
    std::vector<std::string> changes;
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

    ArchiveInput in(settingsFor(fs.path()), 2, 0);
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
        ASSERT_EQ(readJpegHeader(std::vector<unsigned char>(final.begin(), final.end())).width,
                  160)
            << "publish " << i;
        if (!r.sequencePath.empty()) {
            ASSERT_EQ(readFile(r.sequencePath), final);
        }
    }
    EXPECT_EQ(changes, std::vector<std::string>{"paused"});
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
    EXPECT_EQ(changes, (std::vector<std::string>{"paused", "resumed"}));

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
    EXPECT_EQ(changes, (std::vector<std::string>{"paused", "resumed"}));
}

TEST_F(ArchiveCycle, WithoutASettingTheFloorIsAHundredMiB) {
    // A disk of 64 MiB has no room above the default floor: the final file only.
    SmallFileSystem fs(64 * kMiB);
    if (!fs.mounted()) GTEST_SKIP() << fs.whyNot();
    ArchiveInput in(settingsFor(fs.path()), std::nullopt, 0);
    UpdateCycle cycle(clock);
    newPhoto(0);
    const CycleResult r = run(cycle, in);
    EXPECT_TRUE(r.published);
    EXPECT_TRUE(r.sequencePath.empty());
    EXPECT_EQ(namesIn(fs.path()), std::vector<std::string>{"cam.jpg"});
    EXPECT_EQ(changes, std::vector<std::string>{"paused"});

    // 0 turns the floor off.
    ArchiveInput off(settingsFor(fs.path()), 0, 0);
    clock.advance(60 * 1000);
    newPhoto(1);
    EXPECT_FALSE(run(cycle, off).sequencePath.empty());
    EXPECT_EQ(changes, (std::vector<std::string>{"paused", "resumed"}));
}

// The cycle removes expired copies after a publish, at most once a minute, and says which; a
// run that skips removes nothing.
TEST_F(ArchiveCycle, RemovesExpiredCopiesAfterAPublish) {
    TempDir out;
    ArchiveInput in(settingsFor(out.path()), 0, 2);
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
}

} // namespace
} // namespace cd
