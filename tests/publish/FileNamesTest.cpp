#include "publish/FileNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace cd {
namespace {

TEST(FileNames, FinalFileIsFolderSlashNameJpg) {
    EXPECT_EQ(finalFilePath("/srv/web", "cam"), "/srv/web/cam.jpg");
    // No separator check: a trailing one is doubled, an empty name stays empty.
    EXPECT_EQ(finalFilePath("/srv/web/", "cam"), "/srv/web//cam.jpg");
    EXPECT_EQ(finalFilePath("/srv/web", ""), "/srv/web/.jpg");
}

struct SeqCase {
    const char* date;
    const char* time;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const SeqCase& c) {
    return os << c.date << " " << c.time;
}

class SequenceNames : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SequenceNames, OnlySlashesAndColonsAreRemoved) {
    const SeqCase& c = GetParam();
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

} // namespace
} // namespace cd
