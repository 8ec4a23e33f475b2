/*
 * Pins the exact text of the output paths and the opposite question, whether a file name found in
 * the folder is one the program writes. finalFilePath, sequenceFilePath and numberedPath are
 * compared with literal strings, and no test creates the folders it names. OutputNames is given a
 * date and times as samples of how the locale writes them, then has to accept names of that form
 * with other digits and turn down near misses. One test joins both directions: the names made for
 * a fixed moment must be recognised as the program's own.
 */
#include "files/FileNames.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace cd {
namespace {

TEST(FileNames, FinalFileIsFolderSlashNameJpg) {
    EXPECT_EQ(finalFilePath("/srv/web", "cam"), "/srv/web/cam.jpg");
    // No separator check: a trailing one is doubled, an empty name stays empty.
    EXPECT_EQ(finalFilePath("/srv/web/", "cam"), "/srv/web//cam.jpg");
    EXPECT_EQ(finalFilePath("/srv/web", ""), "/srv/web/.jpg");
}

// Date and time are given as the locale would show them, so the cases need no clock and no locale
// installed.
struct SeqCase {
    const char* date;
    const char* time;
    const char* expected;
};

// gtest prints parameters with this operator. Without it a failure would show the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const SeqCase& c) {
    return os << c.date << " " << c.time;
}

class SequenceNames : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SequenceNames, OnlySlashesAndColonsAreRemoved) {
    const SeqCase& c = GetParam();
    // "21/12/2024" and "10:15:30" become 21122024 and 101530, while dots, dashes and the space
    // before PM pass through unchanged.
    EXPECT_EQ(sequenceFilePath("/srv/web", "cam", c.date, c.time), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceNames,
    ::testing::Values(SeqCase{"21/12/2024", "10:15:30", "/srv/web/cam_21122024_101530.jpg"},
                      SeqCase{"12/21/24", "10:15:30", "/srv/web/cam_122124_101530.jpg"},
                      // Other separators of the locale stay as they were shown.
                      SeqCase{"21.12.2024", "10.15.30", "/srv/web/cam_21.12.2024_10.15.30.jpg"},
                      SeqCase{"2024-12-21", "10:15:30 PM",
                              "/srv/web/cam_2024-12-21_101530 PM.jpg"}));

TEST(FileNames, ATakenNameGetsANumberBeforeItsExtension) {
    EXPECT_EQ(numberedPath("/srv/web/cam_21122024_101530.jpg", 2),
              "/srv/web/cam_21122024_101530_2.jpg");
    EXPECT_EQ(numberedPath("/srv/web/cam_21122024_101530.jpg", 13),
              "/srv/web/cam_21122024_101530_13.jpg");
    // With no extension the number goes at the end. In the next case the dot belongs to a folder,
    // so it must not be taken for one.
    EXPECT_EQ(numberedPath("/srv/web/cam", 2), "/srv/web/cam_2");
    EXPECT_EQ(numberedPath("/srv/a.jpg/cam", 2), "/srv/a.jpg/cam_2");
    // Here the whole name counts as the extension and the number goes before it, unlike
    // std::filesystem, which sees ".jpg" as a name without extension.
    EXPECT_EQ(numberedPath("/srv/web/.jpg", 3), "/srv/web/_3.jpg");
}

// A bare file name, without its folder, and the answer isOurs must give for it.
struct OwnCase {
    const char* file;
    bool ours;
};

// One way of writing dates and times. `times` is a list because a 12-hour locale has two forms,
// one with AM and one with PM.
struct LocaleCase {
    const char* what;
    const char* date;
    std::vector<std::string> times;
    std::vector<OwnCase> files;
};

std::ostream& operator<<(std::ostream& os, const LocaleCase& c) {
    return os << c.what;
}

class OwnOutputs : public ::testing::TestWithParam<LocaleCase> {};

// With the final name "cam": the final file and what sequenceFilePath and numberedPath make of
// it are ours; a camera's photos, even named like it, are not.
TEST_P(OwnOutputs, AreToldFromPhotos) {
    const LocaleCase& c = GetParam();
    // The date and times give the form, not the value: the sample is 15/01/2026, yet
    // cam_23122026_101530.jpg has to be accepted.
    const OutputNames own("/srv/web", "cam", c.date, c.times);
    EXPECT_EQ(own.folder(), "/srv/web");
    for (const OwnCase& f : c.files)
        EXPECT_EQ(own.isOurs(f.file), f.ours) << f.file;
}

// Answers that hold in each locale. Letter case counts, and a number makes a name ours only after
// a date and a time, so cam_2.jpg is a photo.
const std::vector<OwnCase> kCommon = {
    {"cam.jpg", true},       {"CAM.JPG", false},      {"cam.jpeg", false},    {"cam_.jpg", false},
    {"cam_0001.jpg", false}, {"cam_2.jpg", false},    {"cam_x_y.jpg", false}, {"camera.jpg", false},
    {"xcam.jpg", false},     {"IMG_0001.jpg", false},
};

// Puts the names of one locale before the common ones. `more` is a copy, so kCommon stays as it is
// for the next case.
std::vector<OwnCase> with(std::vector<OwnCase> more) {
    more.insert(more.end(), kCommon.begin(), kCommon.end());
    return more;
}

// The separators and the AM or PM of the samples are part of the form: cam_12232026_101530.jpg is
// refused where times carry AM or PM, and accepted nowhere that dates keep their dots. A copy
// number follows the whole time, as in "101530 PM_2". It starts at 2 and has no leading zero, so
// _2 and _12 pass while _1 and _02 do not.
INSTANTIATE_TEST_SUITE_P(Locales, OwnOutputs,
                         ::testing::Values(LocaleCase{"day first",
                                                      "15/01/2026",
                                                      {"03:04:05"},
                                                      with({{"cam_23122026_101530.jpg", true},
                                                            {"cam_01012027_000000.jpg", true},
                                                            {"cam_23122026_101530_2.jpg", true},
                                                            {"cam_23122026_101530_117.jpg", true},
                                                            {"cam_23122026_101530_x.jpg", false},
                                                            {"cam_23122026.jpg", false},
                                                            {"cam_23122026_101530.jpg.part", false},
                                                            {"cam_23-12-2026_101530.jpg", false}})},
                                           LocaleCase{"morning and afternoon",
                                                      "01/15/2026",
                                                      {"03:04:05 AM", "03:04:05 PM"},
                                                      with({{"cam_12232026_101530 AM.jpg", true},
                                                            {"cam_12232026_101530 PM_2.jpg", true},
                                                            {"cam_12232026_101530.jpg", false}})},
                                           LocaleCase{"dots kept",
                                                      "15.01.2026",
                                                      {"03.04.05"},
                                                      with({{"cam_23.12.2026_10.15.30.jpg", true},
                                                            {"cam_23.12.2026_10.15.30_3.jpg", true},
                                                            {"cam_23122026_101530.jpg", false}})},
                                           // Written with NomiCopie=iso, whatever the locale:
                                           // the year, month and day in full, the time with
                                           // every digit.
                                           LocaleCase{"sortable copies beside a day-first locale",
                                                      "15/01/2026",
                                                      {"03:04:05"},
                                                      with({{"cam_2026-12-25_030618.jpg", true},
                                                            {"cam_2026-12-25_030618_2.jpg", true},
                                                            {"cam_2026-12-25_030618_12.jpg", true},
                                                            {"cam_2026-12-25_030618_1.jpg", false},
                                                            {"cam_2026-12-25_030618_02.jpg", false},
                                                            {"cam_2026-12-25_030618_.jpg", false},
                                                            {"cam_2026-12-25_0306.jpg", false},
                                                            {"cam_2026-12-25.jpg", false},
                                                            {"cam_2026-1-25_030618.jpg", false},
                                                            {"cam_26-12-25_030618.jpg", false},
                                                            {"cam_2026_12_25_030618.jpg", false},
                                                            {"cam_2026-12-25_030618x.jpg", false},
                                                            {"cam_25122026_030618.jpg", true}})}));

// The copy names of one moment, 25 December 2026 at 03:06:18 in UTC, in the C locale of the
// test: the locale's month first and not sortable, or sortable on request.
TEST(SequenceNames, OfAMomentInEitherForm) {
    // Set before any name is made, since the hour in the name depends on the time zone.
    const test::TimeZone utc("UTC");
    // Midnight of that day is 1798156800 seconds after the epoch, and 3 * 3600 + 6 * 60 + 18 =
    // 11178 more give this value.
    const VirtualEventLoop clock(1798167978);
    // The C locale writes 12/25/26 and 03:06:18, which lose their separators. With the month first
    // and a two-digit year, such names do not sort by time.
    EXPECT_EQ(sequenceFilePath("/srv/web", "webcam", kLocaleCopyNames, clock),
              "/srv/web/webcam_122526_030618.jpg");
    EXPECT_EQ(sequenceFilePath("/srv/web", "webcam", kIsoCopyNames, clock),
              "/srv/web/webcam_2026-12-25_030618.jpg");
    // Either is the program's own.
    const OutputNames own("/srv/web", "webcam");
    // No samples are passed to this OutputNames, and it still has to know the locale's form as
    // well as the sortable one.
    EXPECT_TRUE(own.isOurs("webcam_122526_030618.jpg"));
    EXPECT_TRUE(own.isOurs("webcam_2026-12-25_030618.jpg"));
}

TEST(OwnOutputs, TheFinalNameMayCarryAFolder) {
    // The folder part of the name moves into folder(), giving "/srv/web", and what is left, "cam",
    // is the name that files are matched against.
    const OutputNames own("/srv", "web/cam", "15/01/2026", {"03:04:05"});
    EXPECT_EQ(own.folder(), "/srv/web");
    EXPECT_TRUE(own.isOurs("cam.jpg"));
    EXPECT_TRUE(own.isOurs("cam_23122026_101530_2.jpg"));
    // The folder part alone is not an output, even though it was given as part of the final name.
    EXPECT_FALSE(own.isOurs("web"));
}

} // namespace
} // namespace cd
