#include "cycle/SourceRect.h"

#include "platform/sys/Error.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

namespace cd {
namespace {

struct RectCase {
    int cx, cy, w, h;
    SourceRect expected;
};

std::ostream& operator<<(std::ostream& os, const RectCase& c) {
    return os << "centre " << c.cx << "," << c.cy << " size " << c.w << "x" << c.h;
}

class SourceRectTable : public ::testing::TestWithParam<RectCase> {};

TEST_P(SourceRectTable, EdgesAreHalfSizeFromCentreRoundedHalfToEven) {
    const RectCase& c = GetParam();
    EXPECT_EQ(sourceRect(c.cx, c.cy, c.w, c.h), c.expected);
    EXPECT_EQ(trySourceRect(c.cx, c.cy, c.w, c.h), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceRectTable,
    ::testing::Values(
        // Even sizes: exactly half the size either side.
        RectCase{400, 300, 640, 480, {80, 60, 720, 540}},
        // Odd width, cx - (w-1)/2 = 80 even: one column narrower (79.5 -> 80, 720.5 -> 720).
        RectCase{400, 300, 641, 480, {80, 60, 720, 540}},
        // Odd width, cx - (w-1)/2 = 81 odd: one column wider (80.5 -> 80, 721.5 -> 722).
        RectCase{401, 300, 641, 480, {80, 60, 722, 540}},
        // The same rule for the rows.
        RectCase{400, 300, 640, 481, {80, 60, 720, 540}},
        RectCase{400, 301, 640, 481, {80, 60, 720, 542}},
        // One pixel: collapses or doubles depending on where the halves land.
        RectCase{0, 0, 1, 1, {0, 0, 0, 0}}, RectCase{1, 1, 1, 1, {0, 0, 2, 2}},
        // Negative positions round the same way (-4.5 -> -4, -1.5 -> -2).
        RectCase{-3, -3, 3, 3, {-4, -4, -2, -2}},
        // Nothing clamps to a photo; zero and negative sizes are just arithmetic here.
        RectCase{5, 7, 0, 0, {5, 7, 5, 7}}, RectCase{10, 10, -4, -6, {12, 13, 8, 7}}));

TEST(SourceRect, EdgeBeyond32BitsFails) {
    try {
        sourceRect(INT_MAX, 0, 2, 2);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
}

TEST(SourceRect, TheQuietFormSaysNothingWhereTheLoudOneFails) {
    struct Case {
        int cx, cy, w, h;
    };
    const Case cases[] = {{INT_MAX, 0, 2, 2}, {INT_MIN, 0, 2, 2}, {0, INT_MAX, 2, 2},
                          {0, INT_MIN, 1, 3}, {INT_MAX, 0, 1, 1}, // 2147483647.5 -> ...48
                          {INT_MIN, 5, -2, 2}};
    for (const Case& c : cases) {
        EXPECT_FALSE(trySourceRect(c.cx, c.cy, c.w, c.h)) << c.cx << "," << c.cy;
        EXPECT_THROW(sourceRect(c.cx, c.cy, c.w, c.h), Error) << c.cx << "," << c.cy;
    }
    // Right at the edge of the range: 2147483646.5 rounds to the even ...46.
    EXPECT_EQ(trySourceRect(INT_MAX - 1, 0, 1, 2), sourceRect(INT_MAX - 1, 0, 1, 2));
}

TEST(SourceRect, LargestSizesAroundZeroStayExact) {
    // INT_MAX / 2 = 1073741823.5: the halves must not be lost in the sums.
    const SourceRect r = sourceRect(0, 0, INT_MAX, INT_MAX);
    EXPECT_EQ(r.left, -1073741824);
    EXPECT_EQ(r.right, 1073741824);
}

} // namespace
} // namespace cd
