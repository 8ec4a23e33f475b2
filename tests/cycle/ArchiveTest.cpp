// The sequence copies within bounds: the free-space floor and its pause, and the removal of
// copies by age, which touches nothing but the program's own copies of the current name.
#include "cycle/Archive.h"

#include "files/FileNames.h"
#include "platform/sys/Clock.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

using test::FakeClock;
using test::namesIn;
using test::setMtime;
using test::TempDir;
using test::writeFile;

// The products built on this, such as 2000 * kGiB, run far past 32 bits, so the constant has to be
// a 64-bit type.
constexpr std::uint64_t kGiB = 1024 * kMiB;
// Seconds in a day, signed because ages in the tables below can be negative: now minus -kDay gives
// a time stamp one day ahead.
constexpr std::int64_t kDay = 86400;

// ---- The floor in bytes ----

struct FloorCase {
    // In MiB. Empty means the default rule, 0 turns the floor off, and a negative number counts as
    // empty.
    FloorSetting setting;
    // Size of the whole disk in bytes. It counts just for the default floor, whose 1 % is taken
    // from it; a total of 0 leaves the 100 MiB minimum.
    std::uint64_t total;
    std::uint64_t expected;
};

// GoogleTest prints a failing parameter through this operator, found because it is in the same
// namespace as the struct; without it the report would show raw bytes. The other case structs
// below have one for the same reason.
std::ostream& operator<<(std::ostream& os, const FloorCase& c) {
    return os << (c.setting ? std::to_string(*c.setting) : "default") << " of " << c.total;
}

class FloorSize : public ::testing::TestWithParam<FloorCase> {};

// The expected values are written out in bytes rather than computed, so the test doesn't repeat
// the formula it checks.
TEST_P(FloorSize, IsTheLargerOf100MiBAndOnePercentUnlessSet) {
    EXPECT_EQ(floorBytes(GetParam().setting, GetParam().total), GetParam().expected);
}

// 1 % of 8 GiB is 85899345 bytes, less than 104857600, so the minimum wins; 10485760100 / 100 is
// 104857601 and just beats it. The largest setting, 2^50 MiB, would be 2^70 bytes: it must stop at
// the highest 64-bit value, since wrapping round would give a floor of 0, which means off.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloorSize,
    ::testing::Values(FloorCase{std::nullopt, 0, 104857600},
                      FloorCase{std::nullopt, 8 * kGiB, 104857600},      // 1 % is 81.9 MiB
                      FloorCase{std::nullopt, 10485760000, 104857600},   // 1 % is 100 MiB
                      FloorCase{std::nullopt, 10485760100, 104857601},   // just above
                      FloorCase{std::nullopt, 2000 * kGiB, 21474836480}, // 20 GiB
                      FloorCase{0, 2000 * kGiB, 0},                      // off
                      FloorCase{5, 8 * kGiB, 5242880}, FloorCase{5, 0, 5242880},
                      FloorCase{std::int64_t{1} << 50, 8 * kGiB, ~0ULL}, // saturates
                      FloorCase{-1, 8 * kGiB, 104857600}));              // as unset

// ---- What a copy takes ----

struct TakenCase {
    // Size of the image itself, before it is rounded up to blocks.
    std::uint64_t bytes;
    // The file system's allocation unit; 0 stands for unknown and is counted as 4096.
    std::uint64_t block;
    std::uint64_t expected;
};

std::ostream& operator<<(std::ostream& os, const TakenCase& c) {
    return os << c.bytes << " in blocks of " << c.block;
}

class SpaceTaken : public ::testing::TestWithParam<TakenCase> {};

// The size is rounded up to whole blocks, then one more block is added for the folder's entry. For
// 4097 bytes in blocks of 4096 that is 2 + 1 blocks, 12288 bytes; an empty file still costs the
// folder's block.
TEST_P(SpaceTaken, IsWholeBlocksAndOneForTheFolder) {
    EXPECT_EQ(spaceTaken(GetParam().bytes, GetParam().block), GetParam().expected);
}

// The 60000-byte row uses a block that isn't 4096: 60000 / 1024 rounds up to 59 blocks, plus one
// is 60. The last row, with no known unit, takes 4096 + 4096 = 8192.
INSTANTIATE_TEST_SUITE_P(Cases, SpaceTaken,
                         ::testing::Values(TakenCase{0, 4096, 4096}, TakenCase{1, 4096, 8192},
                                           TakenCase{4096, 4096, 8192},
                                           TakenCase{4097, 4096, 12288},
                                           TakenCase{60000, 1024, 60 * 1024},
                                           TakenCase{10, 0, 8192})); // unknown unit: 4 KiB

// ---- Whether a copy fits ----

struct FitCase {
    const char* what;
    // Bytes free before the copy is written; what is left after it is compared with the floor.
    std::uint64_t free;
    std::uint64_t total;
    // The image's bytes, not the space it takes: copyFits does the rounding to blocks itself.
    std::uint64_t copy;
    FloorSetting setting;
    // Whether copies are already stopped. Then the floor alone is not enough: a margin must be
    // free on top, the larger of a tenth of the floor and two copies' space. It keeps the copies
    // from switching on and off when the free space hovers around the floor.
    bool paused;
    bool expected;
};

std::ostream& operator<<(std::ostream& os, const FitCase& c) {
    return os << c.what;
}

class CopyFits : public ::testing::TestWithParam<FitCase> {};

// Checks both sides of each limit, one byte apart. For a 6000-byte copy with a floor of 1 MiB,
// 1048576 + 12288 free bytes are enough and one less is not; while paused the limit moves up by
// 104857.
TEST_P(CopyFits, LeavesTheFloorFree) {
    const FitCase& c = GetParam();
    // The block size is fixed at 4096 for every case, which the byte counts in the table depend
    // on.
    EXPECT_EQ(copyFits(DiskSpace{c.free, c.total, 4096}, c.copy, c.setting, c.paused), c.expected);
}

// A copy of 6000 bytes takes 2 blocks and one for the folder: 12288 bytes. A floor of 1 MiB
// has a resume margin of a tenth of it (104857 bytes).
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFits,
    ::testing::Values(
        FitCase{"floor off, disk full", 0, kGiB, 6000, 0, false, true},
        FitCase{"floor off while paused", 0, kGiB, 6000, 0, true, true},
        FitCase{"leaves the floor exactly", kMiB + 12288, kGiB, 6000, 1, false, true},
        FitCase{"a byte short", kMiB + 12287, kGiB, 6000, 1, false, false},
        FitCase{"less free than the copy", 8192, kGiB, 6000, 1, false, false},
        FitCase{"nothing free", 0, kGiB, 6000, 1, false, false},
        FitCase{"paused: the floor alone is not enough", kMiB + 12288, kGiB, 6000, 1, true, false},
        FitCase{"paused: floor and margin", kMiB + 12288 + 104857, kGiB, 6000, 1, true, true},
        FitCase{"paused: a byte short of the margin", kMiB + 12288 + 104856, kGiB, 6000, 1, true,
                false},
        // A copy of 60000 bytes takes 65536: two of them are more than a tenth of 1 MiB.
        FitCase{"paused, large copies: two copies' margin", kMiB + 65536 + 131072, kGiB, 60000, 1,
                true, true},
        FitCase{"paused, large copies: a byte short", kMiB + 65536 + 131071, kGiB, 60000, 1, true,
                false},
        FitCase{"default floor of a big disk: 1 %", 21474836480 + 12288, 2000 * kGiB, 6000,
                std::nullopt, false, true},
        FitCase{"default floor of a big disk, a byte short", 21474836480 + 12287, 2000 * kGiB, 6000,
                std::nullopt, false, false},
        FitCase{"default floor of a small card: 100 MiB", 104857600 + 12288, 8 * kGiB, 6000,
                std::nullopt, false, true},
        FitCase{"default floor larger than the disk", 50 * kMiB, 64 * kMiB, 6000, std::nullopt,
                false, false}));

// ---- The pause and its end ----

TEST(ArchiveFloor, SaysPausedOnceAndResumedOnceSpaceIsBack) {
    // Floor 1 MiB, copies of 6000 bytes (12288 taken), resume margin 104857.
    struct Step {
        std::optional<std::uint64_t> free; // nothing: the file system could not be asked
        // Whether a copy may be written at this step. It is also what tells the pause: after the
        // step is settled, paused is its opposite.
        bool write;
        // Reported just at the step where the state turns. Further steps in the same state give
        // None, which is what lets a caller tell the user once per pause.
        ArchiveChange change;
    };
    // The order matters, since each step starts from the state the one before left. The same 1 MiB
    // + 12288 is written in the second step, refused in the fifth because a pause is on, and
    // written again in the eighth after the resume. Free space that can't be read lets the copy
    // through and ends a pause.
    const std::vector<Step> steps{
        {10 * kMiB, true, ArchiveChange::None},
        {kMiB + 12288, true, ArchiveChange::None},
        {kMiB + 12287, false, ArchiveChange::Paused},
        {kMiB, false, ArchiveChange::None},
        {kMiB + 12288, false, ArchiveChange::None}, // the final file shrank a little
        {kMiB + 5000, false, ArchiveChange::None},
        {kMiB + 12288 + 104857, true, ArchiveChange::Resumed},
        {kMiB + 12288, true, ArchiveChange::None},
        {0, false, ArchiveChange::Paused},
        {std::nullopt, true, ArchiveChange::Resumed},
        {std::nullopt, true, ArchiveChange::None},
    };
    // One object for the whole sequence: the pause it remembers is what is tested.
    ArchiveFloor floor;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::optional<DiskSpace> space;
        // A step without a number leaves space empty, the same value diskSpaceOf gives for a
        // folder it can't ask about.
        if (steps[i].free) space = DiskSpace{*steps[i].free, kGiB, 4096};
        const ArchiveFloor::Decision d = floor.decide(space, 6000, 1);
        EXPECT_EQ(d.write, steps[i].write) << "step " << i;
        EXPECT_EQ(d.change, steps[i].change) << "step " << i;
        // With no disk reading both byte counts in the decision are 0, so a zero here does not by
        // itself mean a full disk.
        EXPECT_EQ(d.freeBytes, steps[i].free.value_or(0)) << "step " << i;
        EXPECT_EQ(d.floorBytes, steps[i].free ? kMiB : 0) << "step " << i;
        // The decision takes effect here. Without this call the floor would stay unpaused and the
        // fourth step would report Paused a second time.
        floor.settle(d);
        EXPECT_EQ(floor.paused(), !steps[i].write) << "step " << i;
    }
}

// The free space stays at 0 in both calls, so the change of setting alone ends the pause.
TEST(ArchiveFloor, TurningTheFloorOffEndsAPause) {
    ArchiveFloor floor;
    const ArchiveFloor::Decision paused = floor.decide(DiskSpace{0, kGiB, 4096}, 6000, 1);
    EXPECT_EQ(paused.change, ArchiveChange::Paused);
    // Has to come before the next decision: a floor that was not yet paused would answer None
    // instead of Resumed.
    floor.settle(paused);
    const ArchiveFloor::Decision d = floor.decide(DiskSpace{0, kGiB, 4096}, 6000, 0);
    EXPECT_TRUE(d.write);
    EXPECT_EQ(d.change, ArchiveChange::Resumed);
    // A floor that is off is reported as 0 bytes, not as the last one in force.
    EXPECT_EQ(d.floorBytes, 0u);
}

// A resume whose copy then fails is not settled: the next decision resumes again.
TEST(ArchiveFloor, ChangesOnlyWhenSettled) {
    ArchiveFloor floor;
    // Sets up the pause: nothing is free, so the copy is refused and the refusal settled at once.
    floor.settle(floor.decide(DiskSpace{0, kGiB, 4096}, 6000, 1));
    EXPECT_TRUE(floor.paused());
    // Far above what a resume needs here: 1048576 for the floor, 12288 for the copy and 104857 of
    // margin, 1165721 bytes together.
    const DiskSpace room{100 * kMiB, kGiB, 4096};
    EXPECT_EQ(floor.decide(room, 6000, 1).change, ArchiveChange::Resumed);
    // Asking for a decision must leave the state alone, or a copy that failed to be written would
    // use up the one Resumed.
    EXPECT_TRUE(floor.paused());
    EXPECT_EQ(floor.decide(room, 6000, 1).change, ArchiveChange::Resumed);
    floor.settle(floor.decide(room, 6000, 1));
    EXPECT_EQ(floor.decide(room, 6000, 1).change, ArchiveChange::None);
}

// The figures depend on the machine and change while the test runs, so just the relations that
// hold on a working disk are checked.
TEST(DiskSpace, IsWhatStatvfsSaysOfTheFolder) {
    TempDir dir;
    const std::optional<DiskSpace> space = diskSpaceOf(dir.path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->freeBytes, space->totalBytes);
    EXPECT_GT(space->blockBytes, 0u);
    // A folder that doesn't exist gives an empty result, not zeros. Zeros would look like a full
    // disk and pause the copies, while an empty result lets them go on.
    EXPECT_FALSE(diskSpaceOf(dir.file("missing")));
}

// ---- Where the copies are ----

struct PlaceCase {
    const char* folder;
    // The final name as the user sets it. It may hold a subfolder, which then belongs to the
    // folder and not to the stem.
    const char* name;
    const char* expectedFolder;
    // What is left after the last slash; the copies' names start with it.
    const char* expectedStem;
};

std::ostream& operator<<(std::ostream& os, const PlaceCase& c) {
    return os << c.folder << " " << c.name;
}

class FinalPlaces : public ::testing::TestWithParam<PlaceCase> {};

// Folder and name are joined with a slash and split again at the last one. So /srv/web with
// sub/cam gives /srv/web/sub and cam, and an empty folder gives the root, because the joined path
// is /cam.
TEST_P(FinalPlaces, AreWhereTheJoinedPathSays) {
    const FinalPlace p = finalPlace(GetParam().folder, GetParam().name);
    EXPECT_EQ(p.folder, GetParam().expectedFolder);
    EXPECT_EQ(p.stem, GetParam().expectedStem);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalPlaces,
                         ::testing::Values(PlaceCase{"/srv/web", "cam", "/srv/web", "cam"},
                                           PlaceCase{"/srv/web", "sub/cam", "/srv/web/sub", "cam"},
                                           PlaceCase{"/srv/web/", "cam", "/srv/web/", "cam"},
                                           PlaceCase{"", "cam", "/", "cam"},
                                           PlaceCase{"/srv/web", "", "/srv/web", ""}));

// ---- The program's own names ----

struct NameCase {
    // Compared letter by letter: a dot in it matches a dot and nothing else, as the cam.1 cases
    // show.
    const char* stem;
    // Date format in strftime's notation, before the characters a file name can't keep are
    // dropped.
    const char* date;
    const char* time;
    // The bare file name, with no folder in front.
    const char* name;
    bool matches;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << '"' << c.name << "\" (" << c.date << " " << c.time << ")";
}

class OwnSequenceNames : public ::testing::TestWithParam<NameCase> {};

// A wrong true here means that removal by age could delete a file the program did not write, so
// the cases are mostly near misses.
TEST_P(OwnSequenceNames, AreTheStemTheDateTheTimeAndACopyNumber) {
    const NameCase& c = GetParam();
    // Passing the formats in lets one run play several locales without changing the process's own.
    EXPECT_EQ(SequencePattern(c.stem, c.date, c.time).matches(c.name), c.matches);
}

// The tests run in the C locale: "%x" is "%m/%d/%y", "%X" is "%H:%M:%S".
INSTANTIATE_TEST_SUITE_P(
    Startup, OwnSequenceNames,
    ::testing::Values(
        NameCase{"cam", "%x", "%X", "cam_122124_101530.jpg", true},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_2.jpg", true},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_17.jpg", true},
        NameCase{"cam", "%x", "%X", "cam_022924_000000.jpg", true}, // a leap day
        NameCase{"cam", "%x", "%X", "cam_123199_235959.jpg", true},
        NameCase{"cam", "%x", "%X", "cam.jpg", false}, // the final file
        NameCase{"cam", "%x", "%X", "other_122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "xcam_122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "Cam_122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530.jpeg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530.JPG", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530.png", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530.jpg.bak", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530.jpg.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_extra_122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_extra_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_extra.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_x.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_.jpg", false},
        NameCase{"cam", "%x", "%X", "cam__122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124__101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_1.jpg", false}, // copies start at _2
        NameCase{"cam", "%x", "%X", "cam_122124_101530_02.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_2_2.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_132124_101530.jpg", false},   // month 13
        NameCase{"cam", "%x", "%X", "cam_123224_101530.jpg", false},   // day 32
        NameCase{"cam", "%x", "%X", "cam_022923_101530.jpg", false},   // no 29 February in 2023
        NameCase{"cam", "%x", "%X", "cam_122124_241530.jpg", false},   // hour 24
        NameCase{"cam", "%x", "%X", "cam_122124_106030.jpg", false},   // minute 60
        NameCase{"cam", "%x", "%X", "cam_12212024_101530.jpg", false}, // four-digit year
        NameCase{"cam", "%x", "%X", "cam_122124_10153.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_1015300.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_ 122124_101530.jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_101530 .jpg", false},
        NameCase{"cam", "%x", "%X", "cam_122124_10:15:30.jpg", false},
        NameCase{"cam.1", "%x", "%X", "cam.1_122124_101530.jpg", true},
        NameCase{"cam.1", "%x", "%X", "camx1_122124_101530.jpg", false},
        NameCase{"", "%x", "%X", "_122124_101530.jpg", true}, // an empty final name
        // A final name that itself looks like a copy of another.
        NameCase{"cam_122124_101530", "%x", "%X", "cam_122124_101530_122124_101530.jpg", true},
        NameCase{"cam", "%x", "%X", "cam_122124_101530_122124_101530.jpg", false}));

// The slash is dropped from dates and the colon from times; other separators such as dashes and
// dots stay and must be present. The parts must also make a real date: 12212024 read as day,
// month, year has month 21, a twelve-hour clock has no hour 13, and 21 December 2024 was a
// Saturday, so "Sun" is refused.
INSTANTIATE_TEST_SUITE_P(
    OtherLocales, OwnSequenceNames,
    ::testing::Values(
        NameCase{"cam", "%d/%m/%Y", "%H:%M:%S", "cam_21122024_101530.jpg", true},
        NameCase{"cam", "%d/%m/%Y", "%H:%M:%S", "cam_21122024_101530_3.jpg", true},
        NameCase{"cam", "%d/%m/%Y", "%H:%M:%S", "cam_12212024_101530.jpg", false},
        NameCase{"cam", "%d/%m/%Y", "%H:%M:%S", "cam_211224_101530.jpg", false}, // year 24
        NameCase{"cam", "%x", "%X", "cam_123169_101530.jpg", false}, // 1969: before any clock
        NameCase{"cam", "%x", "%X", "cam_010170_000000.jpg", true},
        NameCase{"cam", "%Y-%m-%d", "%I:%M:%S %p", "cam_2024-12-21_101530 PM.jpg", true},
        NameCase{"cam", "%Y-%m-%d", "%I:%M:%S %p", "cam_2024-12-21_101530 PM_2.jpg", true},
        NameCase{"cam", "%Y-%m-%d", "%I:%M:%S %p", "cam_2024-12-21_101530.jpg", false},
        NameCase{"cam", "%Y-%m-%d", "%I:%M:%S %p", "cam_2024-12-21_131530 PM.jpg", false},
        NameCase{"cam", "%Y-%m-%d", "%I:%M:%S %p", "cam_2024-12-21_101530 XM.jpg", false},
        NameCase{"cam", "%d.%m.%Y", "%H.%M.%S", "cam_21.12.2024_10.15.30.jpg", true},
        NameCase{"cam", "%d.%m.%Y", "%H.%M.%S", "cam_21.12.2024_10.15.30_2.jpg", true},
        NameCase{"cam", "%d.%m.%Y", "%H.%M.%S", "cam_21122024_101530.jpg", false},
        // A date that holds the separator itself.
        NameCase{"cam", "%d_%m_%Y", "%H:%M:%S", "cam_21_12_2024_101530.jpg", true},
        NameCase{"cam", "%d_%m_%Y", "%H:%M:%S", "cam_21_12_2024_101530_4.jpg", true},
        NameCase{"cam", "%d_%m_%Y", "%H:%M:%S", "cam_21_12_101530.jpg", false},
        // A weekday must be the date's own.
        NameCase{"cam", "%a %d/%m/%Y", "%H:%M:%S", "cam_Sat 21122024_101530.jpg", true},
        NameCase{"cam", "%a %d/%m/%Y", "%H:%M:%S", "cam_Sun 21122024_101530.jpg", false},
        // A format that cannot be read back matches nothing.
        NameCase{"cam", "%x", "%c", "cam_122124_Sat Dec 21 101530 2024.jpg", false}));

struct ReadingCase {
    const char* format;
    // The separator that the writer leaves out of the name: the slash for dates, the colon for
    // times.
    char removed;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ReadingCase& c) {
    return os << c.format;
}

class ReadingFormats : public ::testing::TestWithParam<ReadingCase> {};

// The compound must be opened up first, because its separators can't be seen until then: %x
// becomes %m/%d/%y and only after that loses its slashes, giving %m%d%y.
TEST_P(ReadingFormats, SpellOutCompoundsAndDropTheSeparator) {
    EXPECT_EQ(readingFormat(GetParam().format, GetParam().removed), GetParam().expected);
}

// Flags and widths, as in %-d and %10Y, pass through unchanged, and so does a lone percent sign at
// the end of the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingFormats,
    ::testing::Values(ReadingCase{"%x", '/', "%m%d%y"}, ReadingCase{"%X", ':', "%H%M%S"},
                      ReadingCase{"%D", '/', "%m%d%y"}, ReadingCase{"%T", ':', "%H%M%S"},
                      ReadingCase{"%r", ':', "%I%M%S %p"}, ReadingCase{"%R", ':', "%H%M"},
                      ReadingCase{"%F", '/', "%Y-%m-%d"}, ReadingCase{"%d/%m/%Y", '/', "%d%m%Y"},
                      ReadingCase{"%%/%d", '/', "%%%d"}, // "%%" is a conversion of its own
                      ReadingCase{"%-d/%_m/%10Y", '/', "%-d%_m%10Y"},
                      ReadingCase{"%Ex/%OH", '/', "%Ex%OH"}, // modified: left to strptime
                      ReadingCase{"a:b%", ':', "ab%"}));

TEST(OwnSequenceNames, EveryNameTheWriterGivesMatches) {
    // Every 37 minutes and 13 seconds over a year and a half: every hour, minute and second
    // digit, every day and month, a leap day, both halves of a twelve-hour clock.
    const SequencePattern pattern("cam");
    int checked = 0;
    // The step is 2233 seconds, which shares no factor with the 86400 of a day, so no time of day
    // comes up twice in the run. 550 days of it make 21281 names.
    for (std::time_t t = 1704067200; t < 1704067200 + 550 * kDay; t += 37 * 60 + 13, ++checked) {
        const FakeClock clock(t);
        // The name comes from the same functions that name real copies, so writer and pattern
        // can't drift apart unnoticed.
        const std::string path = sequenceFilePath("/srv", "cam", shortDate(clock), longTime(clock));
        // Cuts off the five characters of "/srv/", since the pattern takes a bare name.
        ASSERT_TRUE(pattern.matches(path.substr(5))) << path;
        // One final name can be the beginning of another. The copies of "cam" must not count as
        // copies of "ca", or the shorter name's removal would delete them.
        ASSERT_FALSE(SequencePattern("ca").matches(path.substr(5))) << path;
    }
    // Guards against a loop that ends early and passes having checked little.
    EXPECT_GT(checked, 20000);
}

// ---- Removal by age ----

enum class Kind { File, Folder, Link };

struct Planted {
    const char* name;
    // Removal takes regular files only. A folder or a link stays even when its name and age both
    // fit.
    Kind kind;
    std::int64_t age; // seconds before now
    bool removed;
};

TEST(RemoveExpiredCopies, RemovesOnlyOwnCopiesOlderThanTheDays) {
    // A fixed moment, so that the ages in the table are exact to the second and the limit itself
    // can be tested.
    const std::time_t now = 1766400000;
    const std::int64_t week = 7 * kDay;
    const std::vector<Planted> planted{
        {"cam_122124_101530.jpg", Kind::File, week + kDay, true},
        {"cam_122124_101531_2.jpg", Kind::File, week + kDay, true},
        {"cam_122124_101532.jpg", Kind::File, week, false}, // exactly seven days: not older
        {"cam_122124_101533.jpg", Kind::File, week + 1, true},
        {"cam_122124_101534.jpg", Kind::File, kDay, false},
        {"cam_122124_101535.jpg", Kind::File, -kDay, false}, // written "tomorrow"
        // The age is the file's time, not its name's: an old name put back with a fresh time
        // stays, a fresh name with an old time goes.
        {"cam_010120_000000.jpg", Kind::File, 0, false},
        {"cam_122225_104000.jpg", Kind::File, 30 * kDay, true},
        // Never anything but the program's own copies of this name, however old.
        {"cam.jpg", Kind::File, 30 * kDay, false},
        {"other_122124_101530.jpg", Kind::File, 30 * kDay, false},
        {"cam_122124_101530.jpeg", Kind::File, 30 * kDay, false},
        {"cam_122124_101530.JPG", Kind::File, 30 * kDay, false},
        {"cam_extra_122124_101530.jpg", Kind::File, 30 * kDay, false},
        {"cam_122124_101530_extra.jpg", Kind::File, 30 * kDay, false},
        {"cam_x.jpg", Kind::File, 30 * kDay, false},
        {"cam_122124_101530_1.jpg", Kind::File, 30 * kDay, false},
        {"cam_132124_101530.jpg", Kind::File, 30 * kDay, false},
        {".cam_122124_101530.jpg.tmp-abcdefgh", Kind::File, 30 * kDay, false},
        {"notes.txt", Kind::File, 30 * kDay, false},
        {"cam_122124_101536.jpg", Kind::Folder, 30 * kDay, false},
        {"cam_122124_101537.jpg", Kind::Link, 30 * kDay, false},
        {"target", Kind::File, 30 * kDay, false},
    };
    TempDir dir;
    std::vector<std::string> expectedRemoved;
    std::vector<std::string> expectedLeft;
    for (const Planted& p : planted) {
        const std::string path = dir.file(p.name);
        if (p.kind == Kind::File) writeFile(path, "x");
        if (p.kind == Kind::Folder) std::filesystem::create_directory(path);
        // The link is relative and names the "target" entry of the table, in the same folder. Both
        // are expected to stay.
        if (p.kind == Kind::Link) std::filesystem::create_symlink("target", path);
        // Has to follow the creation, which stamps the file with the real time.
        setMtime(path, now - p.age);
        (p.removed ? expectedRemoved : expectedLeft).push_back(p.name);
    }
    // Both lists are compared element by element, so they need the order of the results, which is
    // by name.
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    std::sort(expectedLeft.begin(), expectedLeft.end());

    EXPECT_EQ(removeExpiredCopies(dir.path(), SequencePattern("cam"), 7, now), expectedRemoved);
    EXPECT_EQ(namesIn(dir.path()), expectedLeft);
    // A second run finds nothing more; no days, or none, keeps everything.
    EXPECT_TRUE(removeExpiredCopies(dir.path(), SequencePattern("cam"), 7, now).empty());
    // Old enough to go under any positive limit, so if it stays that is due to the 0 and the -1
    // passed below.
    writeFile(dir.file("cam_122124_101538.jpg"), "x");
    setMtime(dir.file("cam_122124_101538.jpg"), now - 300 * kDay);
    EXPECT_TRUE(removeExpiredCopies(dir.path(), SequencePattern("cam"), 0, now).empty());
    EXPECT_TRUE(removeExpiredCopies(dir.path(), SequencePattern("cam"), -1, now).empty());
    // A folder that isn't there yields an empty list and no exception.
    EXPECT_TRUE(removeExpiredCopies(dir.file("missing"), SequencePattern("cam"), 7, now).empty());
}

// ---- Retention after publishing ----

// The program's copies either way (NomiCopie): the locale's and the sortable names, both read
// back, and nothing else.
TEST(Retention, TakesTheProgramsCopiesInEitherNamingAndNoForeignFile) {
    const std::time_t now = 1798167978; // 2026-12-25 03:06:18 UTC
    // The foreign names are ten days old, like the copies that go, so age can't be what saves
    // them. In the first two rows the date is year-month-day with dashes and the time has no
    // separators; the third has the C locale's form, 12/15/26 without slashes.
    const std::vector<Planted> planted{
        {"webcam_2026-12-15_030618.jpg", Kind::File, 10 * kDay, true},
        {"webcam_2026-12-15_030618_2.jpg", Kind::File, 10 * kDay, true},
        {"webcam_121526_030618.jpg", Kind::File, 10 * kDay, true},
        {"webcam_2026-12-24_030618.jpg", Kind::File, kDay, false}, // not old enough
        // Named like the sortable copies, but not what they write.
        {"webcam_2026-13-15_030618.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15_250618.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15_0306.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15_03:06:18.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15_030618_1.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15.jpg", Kind::File, 10 * kDay, false},
        {"webcam_2026-12-15_030618.jpeg", Kind::File, 10 * kDay, false},
        {"webcam_15-12-2026_030618.jpg", Kind::File, 10 * kDay, false},
        {"other_2026-12-15_030618.jpg", Kind::File, 10 * kDay, false},
        {"webcam.jpg", Kind::File, 10 * kDay, false},
    };
    TempDir dir;
    std::vector<std::string> expectedRemoved, expectedLeft;
    for (const Planted& p : planted) {
        writeFile(dir.file(p.name), "x");
        setMtime(dir.file(p.name), now - p.age);
        (p.removed ? expectedRemoved : expectedLeft).push_back(p.name);
    }
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    std::sort(expectedLeft.begin(), expectedLeft.end());
    Retention retention;
    // Takes the final name, not a pattern: Retention works out the folder and both namings itself.
    EXPECT_EQ(retention.afterPublish(dir.path(), "webcam", 7, now), expectedRemoved);
    EXPECT_EQ(namesIn(dir.path()), expectedLeft);
}

// An expired copy planted before each publish shows whether that publish ran the removal.
TEST(Retention, RunsAfterAPublishAtMostOnceAMinute) {
    struct Step {
        std::time_t at; // seconds from the start
        bool runs;
    };
    // Each entry is measured from the last removal, not the last publish: after 200, 259 is 59
    // seconds on and too soon, 260 is due. At 100 the clock is behind the last removal, so it runs
    // at once and counts from there: 130 is 30 seconds later, 160 is 60. Otherwise a clock set
    // back would hold up the removal until it had caught up.
    const std::vector<Step> steps{
        {0, true},    {20, false},  {59, false}, {60, true},  {61, false},
        {200, true},  {259, false}, {260, true}, {100, true}, // the clock was set back
        {130, false}, {160, true},
    };
    TempDir dir;
    // Must outlive the loop's steps, as it holds the time of the last removal.
    Retention retention;
    const std::time_t start = 1766400000;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Seconds 10 to 20, one for each step, so every name is different and a valid time.
        const std::string name = "cam_122124_1015" + std::to_string(10 + i) + ".jpg";
        writeFile(dir.file(name), "x");
        // Ten days before the start is past the limit of seven at every step, including those
        // after the clock goes back.
        setMtime(dir.file(name), start - 10 * kDay);
        const std::vector<std::string> removed =
            retention.afterPublish(dir.path(), "cam", 7, start + steps[i].at);
        EXPECT_EQ(!removed.empty(), steps[i].runs) << "step " << i;
        if (steps[i].runs) {
            // Copies from skipped publishes pile up, and the next removal must take them all, not
            // just the newest one planted.
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{}) << "step " << i;
        }
    }
}

TEST(Retention, IsOffByDefault) {
    TempDir dir;
    writeFile(dir.file("cam_122124_101530.jpg"), "x");
    setMtime(dir.file("cam_122124_101530.jpg"), 0);
    Retention retention;
    // The next call comes one second later. If this one had counted as a removal, the one-minute
    // limit would hold that call back.
    EXPECT_TRUE(retention.afterPublish(dir.path(), "cam", 0, 1766400000).empty());
    // Turning it on later runs at once: nothing ran while it was off.
    EXPECT_EQ(retention.afterPublish(dir.path(), "cam", 1, 1766400001),
              std::vector<std::string>{"cam_122124_101530.jpg"});
}

// The same file name is put in the folder and in its subfolder, both equally old. Just the one
// beside the final file may go, and it is reported without "sub/".
TEST(Retention, FollowsTheNameIntoItsOwnFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    for (const char* name : {"sub/cam_122124_101530.jpg", "cam_122124_101530.jpg"}) {
        writeFile(dir.file(name), "x");
        setMtime(dir.file(name), 0);
    }
    Retention retention;
    EXPECT_EQ(retention.afterPublish(dir.path(), "sub/cam", 7, 1766400000),
              std::vector<std::string>{"cam_122124_101530.jpg"});
    EXPECT_TRUE(std::filesystem::exists(dir.file("cam_122124_101530.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sub/cam_122124_101530.jpg")));
}

// Forty days of a copy every two hours, in virtual time: every publish removes exactly the
// copies that have become older than the days since the one before (the one exactly that old
// stays), the folder then holds exactly those not older, whatever the days, and nothing else
// is touched.
TEST(Retention, OverFortyDaysKeepsExactlyTheCopiesNotOlderThanTheDays) {
    for (const int days : {1, 7, 30}) {
        SCOPED_TRACE(days);
        TempDir dir;
        const std::vector<std::string> others{"cam.jpg", "other_122124_101530.jpg",
                                              "cam_122124_101530.jpeg",
                                              "cam_extra_122124_101530.jpg", "cam_x.jpg"};
        VirtualEventLoop loop;
        for (const std::string& name : others) {
            writeFile(dir.file(name), "planted");
            // Twice the longest limit tested, so these files would be removed if age alone
            // decided.
            setMtime(dir.file(name), loop.now() - 60 * kDay);
        }
        // The copies still there, oldest first, with the time each was written.
        std::deque<std::pair<std::string, std::time_t>> alive;
        Retention retention;
        // Twelve publishes a day for forty days, 480 in all. That is enough to fill even the
        // 30-day window, which holds 361 copies, and then see copies leave it.
        for (int publish = 0; publish < 40 * 12; ++publish) {
            // Two hours in milliseconds. It is well over the minute between removals, so each
            // publish runs one.
            loop.advance(2 * 3600 * 1000);
            const std::string path =
                sequenceFilePath(dir.path(), "cam", shortDate(loop), longTime(loop));
            writeFile(path, "copy");
            // Writing stamps the file with the real time, so the age has to be set from the
            // virtual clock.
            setMtime(path, loop.now());
            alive.emplace_back(path.substr(dir.path().size() + 1), loop.now());

            std::vector<std::string> expired;
            // The limit is strict, so a copy exactly that many days old stays. The loop can't
            // empty the queue: the copy just added has age 0.
            while (loop.now() - alive.front().second > days * kDay) {
                expired.push_back(alive.front().first);
                alive.pop_front();
            }
            // The queue is in order of age but the result is in order of name, and the two can
            // differ: with the month first, a January copy sorts before one from the December
            // before.
            std::sort(expired.begin(), expired.end());
            ASSERT_EQ(retention.afterPublish(dir.path(), "cam", days, loop.now()), expired)
                << "publish " << publish;
            // Once for every twelve publishes, after the last of each virtual day, the whole
            // folder is compared, which also shows that the planted files are still there.
            if (publish % 12 == 11) {
                std::vector<std::string> expected = others;
                for (const auto& copy : alive)
                    expected.push_back(copy.first);
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(namesIn(dir.path()), expected) << "publish " << publish;
            }
        }
        // The copies not older than the days: the one just written and days * 12 before it.
        EXPECT_EQ(alive.size(), static_cast<std::size_t>(days) * 12 + 1);
    }
}

} // namespace
} // namespace cd
