/*
 * Checks the raster type and the operations on it: copying into a cut-out of another size,
 * stretching by nearest pixel, and fitting a picture into the monitor area. Most cases are small
 * tables of grey values that are turned into rasters, run through the operation and turned back,
 * so input and result can be read side by side. Grey tables cannot show mixed-up channels, so
 * separate tests give each channel its own value. Zero sizes, negative sizes and products beyond
 * 32 bits have tests of their own.
 */
#include "imaging/RasterOps.h"
#include "imaging/Raster.h"
#include "platform/sys/Error.h"
#include "support/CasePrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using Grid = std::vector<std::vector<int>>;

// A raster whose pixel (x, y) is grey grid[y][x] (R = G = B).
Raster fromGrid(const Grid& grid, int width = -1) {
    const int h = static_cast<int>(grid.size());
    // A negative `width` means "take it from the first row". An explicit one is needed where the
    // table cannot tell it: no rows and a width of 3 give a 3 x 0 raster. Every row must hold at
    // least `w` values.
    const int w = width >= 0 ? width : (h > 0 ? static_cast<int>(grid[0].size()) : 0);
    Raster r = Raster::white(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                r.pixel(x, y)[k] = static_cast<unsigned char>(grid[y][x]);
    return r;
}

// Keeps only the first channel, so it first checks that the other two are equal to it. A raster
// without columns gives one empty row for each of its rows.
Grid toGrid(const Raster& r) {
    Grid g(static_cast<std::size_t>(r.height()));
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const unsigned char* p = r.pixel(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << "," << y;
            g[y].push_back(p[0]);
        }
    return g;
}

constexpr int W = 255; // white

// 3 x 2 pixels of three bytes make 18, so rows carry no padding. A zero side is allowed and the
// other side is kept; a negative side or too many pixels is an error.
TEST(Raster, WhiteHasEveryByteSetAndRefusesBadSizes) {
    const Raster r = Raster::white(3, 2);
    EXPECT_EQ(r.width(), 3);
    EXPECT_EQ(r.height(), 2);
    EXPECT_EQ(r.bytes(), std::vector<unsigned char>(18, 0xFF));

    EXPECT_TRUE(Raster::white(0, 5).empty());
    EXPECT_EQ(Raster::white(0, 5).height(), 5);
    EXPECT_THROW(Raster::white(-1, 5), Error);
    EXPECT_THROW(Raster::white(5, -1), Error);
    try {
        Raster::white(65500, 65500);
        FAIL() << "a 4-gigapixel raster was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Image too large: 65500 x 65500 pixels (at most 250000000 pixels)");
    }
    // Does not fit in a 32-bit int, and even with a height of 1 it is twelve times the pixel
    // limit.
    EXPECT_THROW(Raster::white(3'000'000'000LL, 1), Error);
}

// One copy into a cut-out of cutW x cutH. `sourceWidth` is -1 where the first row of `source`
// gives the width.
struct CopyCase {
    const char* name;
    Grid source;
    int sourceWidth; // for sources without rows or columns
    int cutW;
    int cutH;
    Grid expected;
};

class CutOutCopy : public testing::TestWithParam<CopyCase> {};

// Surplus source columns and rows are ANDed into the last one of the cut-out, and missing ones
// repeat the last of the source. In OnePixelCutOut all four pixels meet in one: 0xC0 & 0xA0 & 0xFF
// & 0xFF = 0x80. The size is checked apart from the pixels, because a table without rows cannot
// show a width.
TEST_P(CutOutCopy, GivesExactPixels) {
    const CopyCase& c = GetParam();
    const Raster out = copyToCutOut(fromGrid(c.source, c.sourceWidth), c.cutW, c.cutH);
    EXPECT_EQ(out.width(), c.cutW);
    EXPECT_EQ(out.height(), c.cutH);
    EXPECT_EQ(toGrid(out), c.expected);
}

// Values chosen so an AND is visible: 0xC0 & 0xA0 = 0x80, 0x0C & 0x0A = 0x08.
INSTANTIATE_TEST_SUITE_P(
    Rules, CutOutCopy,
    testing::Values(
        CopyCase{"SameSizePixelForPixel", {{1, 2, 3}, {4, 5, 6}}, -1, 3, 2, {{1, 2, 3}, {4, 5, 6}}},
        CopyCase{"OneColumnWiderAndsLastIntoNeighbour",
                 {{1, 0xC0, 0xA0}, {2, 0x0C, 0x0A}},
                 -1,
                 2,
                 2,
                 {{1, 0x80}, {2, 0x08}}},
        CopyCase{
            "OneColumnNarrowerRepeatsLast", {{1, 2}, {3, 4}}, -1, 3, 2, {{1, 2, 2}, {3, 4, 4}}},
        CopyCase{"OneRowHigherAndsLastIntoNeighbour",
                 {{1, 2}, {0xC0, 0x0C}, {0xA0, 0x0A}},
                 -1,
                 2,
                 2,
                 {{1, 2}, {0x80, 0x08}}},
        CopyCase{"OneRowLowerRepeatsLast", {{1, 2}, {3, 4}}, -1, 2, 3, {{1, 2}, {3, 4}, {3, 4}}},
        CopyCase{"LargerBothWaysAndsTheCorner",
                 {{1, 2, 3}, {4, 0xF0, 0x3C}, {5, 0x0F, 0xFF}},
                 -1,
                 2,
                 2,
                 {{1, 2 & 3}, {4 & 5, 0xF0 & 0x3C & 0x0F & 0xFF}}},
        CopyCase{"WiderButLower", {{1, 0xC0, 0xA0}}, -1, 2, 2, {{1, 0x80}, {1, 0x80}}},
        CopyCase{"NarrowerButHigher", {{1}, {0xC0}, {0xA0}}, -1, 2, 2, {{1, 1}, {0x80, 0x80}}},
        // The region decode leaves the part outside the photo white: ANDing white changes
        // nothing, and a repeated white column stays white.
        CopyCase{"WhiteOutsideThePhotoKeepsThePhotoPixel",
                 {{W, W, 7}, {W, W, 9}},
                 -1,
                 2,
                 2,
                 {{W, 7}, {W, 9}}},
        CopyCase{"RepeatedWhiteStaysWhite", {{7, W}, {9, W}}, -1, 3, 2, {{7, W, W}, {9, W, W}}},
        CopyCase{"EmptySourceLeavesCutOutWhite", {{}, {}}, 0, 1, 2, {{W}, {W}}},
        CopyCase{"SourceWithoutRowsLeavesCutOutWhite", {}, 3, 3, 1, {{W, W, W}}},
        CopyCase{"LargerByTwoAndsAllSurplusColumns",
                 {{1, 0xF0, 0x3C, 0x0F}},
                 -1,
                 2,
                 1,
                 {{1, 0xF0 & 0x3C & 0x0F}}},
        CopyCase{"SmallerByTwoRepeatsLastTwice", {{1, 2}}, -1, 4, 1, {{1, 2, 2, 2}}},
        CopyCase{"OnePixelCutOut", {{0xC0, 0xA0}, {0xFF, 0xFF}}, -1, 1, 1, {{0x80}}}),
    [](const testing::TestParamInfo<CopyCase>& p) { return std::string(p.param.name); });

// Each channel has its own pair of bytes, so a value taken from a neighbouring channel would show,
// which the grey tables cannot do.
TEST(CutOutCopyChannels, AndsEachChannelOnItsOwn) {
    Raster source = Raster::white(2, 1);
    const unsigned char a[3] = {0xF0, 0x0F, 0x55};
    const unsigned char b[3] = {0x3C, 0xFF, 0xAA};
    std::copy(a, a + 3, source.pixel(0, 0));
    std::copy(b, b + 3, source.pixel(1, 0));
    const Raster out = copyToCutOut(source, 1, 1);
    EXPECT_EQ(out.pixel(0, 0)[0], 0x30);
    EXPECT_EQ(out.pixel(0, 0)[1], 0x0F);
    EXPECT_EQ(out.pixel(0, 0)[2], 0x00);
}

// A zero on either side gives an empty raster, while a negative one is an error.
TEST(CutOutCopySizes, ZeroGivesEmptyAndNegativeFails) {
    EXPECT_TRUE(copyToCutOut(fromGrid({{1}}), 0, 1).empty());
    EXPECT_TRUE(copyToCutOut(fromGrid({{1}}), 1, 0).empty());
    EXPECT_THROW(copyToCutOut(fromGrid({{1}}), -1, 1), Error);
    EXPECT_THROW(copyToCutOut(fromGrid({{1}}), 1, -1), Error);
}

// One stretch of `source` to dstW x dstH. The source width is taken from the first row, so each
// table here needs at least one.
struct StretchCase {
    const char* name;
    Grid source;
    int dstW;
    int dstH;
    Grid expected;
};

class Stretch : public testing::TestWithParam<StretchCase> {};

// Target column x takes source column floor(x * source width / target width), and rows work alike.
// From three to five columns the positions are 0, 0.6, 1.2, 1.8 and 2.4, so columns 0, 0, 1, 1, 2
// are taken and {1, 2, 3} becomes {1, 1, 2, 2, 3}.
TEST_P(Stretch, TakesFloorOfScaledPosition) {
    const StretchCase& c = GetParam();
    const Raster out = stretchNearest(fromGrid(c.source), c.dstW, c.dstH);
    EXPECT_EQ(toGrid(out), c.expected);
}

// FiveToThree tells the floor from rounding to nearest: its positions 0, 1.67 and 3.33 take
// columns 0, 1 and 3, which gives {1, 2, 4}; rounding would take column 2 in the middle.
INSTANTIATE_TEST_SUITE_P(
    NearestPixel, Stretch,
    testing::Values(StretchCase{"SameSizeCopies", {{1, 2}, {3, 4}}, 2, 2, {{1, 2}, {3, 4}}},
                    StretchCase{"DoubleRepeats", {{1, 2}}, 4, 2, {{1, 1, 2, 2}, {1, 1, 2, 2}}},
                    StretchCase{"HalfDrops", {{1, 2, 3, 4}, {5, 6, 7, 8}}, 2, 1, {{1, 3}}},
                    StretchCase{"ThreeToFive", {{1, 2, 3}}, 5, 1, {{1, 1, 2, 2, 3}}},
                    StretchCase{"FiveToThree", {{1, 2, 3, 4, 5}}, 3, 1, {{1, 2, 4}}},
                    StretchCase{"ThreeToTwoKeepsFirstTwo", {{1}, {2}, {3}}, 1, 2, {{1}, {2}}},
                    StretchCase{"AspectNotKept", {{1, 2}}, 1, 3, {{1}, {1}, {1}}}),
    [](const testing::TestParamInfo<StretchCase>& p) { return std::string(p.param.name); });

// Every channel of every pixel its own value, so that a byte taken from the wrong pixel or
// channel, or one written over a neighbour's, shows; the expected pixel is worked out from the
// definition (the source pixel at the floor of the scaled position), for sizes that shrink,
// grow and keep each side, down to one pixel, where the last source column is taken by one
// final pixel or by several.
TEST(StretchChannels, EachPixelIsItsSourcePixelWhole) {
    // The remainder stays below 251 and fits in a byte. One step in x, y or channel adds 7, 131 or
    // 53, none of them a multiple of 251, so direct neighbours always differ.
    const auto value = [](int x, int y, int k) { return (x * 7 + y * 131 + k * 53) % 251; };
    // Used both as sources and as targets, which makes 49 pairs.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {8, 8}, {17, 4}, {64, 9}};
    for (const auto& [sw, sh] : sizes) {
        // The raster starts without defined contents, so the loops below have to write every byte
        // before it is stretched.
        Raster source = Raster::unfilled(sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                for (int k = 0; k < 3; ++k)
                    source.pixel(x, y)[k] = static_cast<unsigned char>(value(x, y, k));
        for (const auto& [dw, dh] : sizes) {
            SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " to " +
                         std::to_string(dw) + "x" + std::to_string(dh));
            const Raster out = stretchNearest(source, dw, dh);
            ASSERT_EQ(out.width(), dw);
            ASSERT_EQ(out.height(), dh);
            // The expected index cannot run past the source: x is at most dw - 1, so x * sw / dw
            // stays below sw. From 17 to 5 columns the last one is 4 * 17 / 5 = 13.
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(out.pixel(x, y)[k], value(x * sw / dw, y * sh / dh, k))
                            << "pixel " << x << "," << y << " channel " << k;
        }
    }
}

// An empty source still gives a raster of the wanted size, filled with white. An empty target
// gives an empty raster, and a negative side fails.
TEST(StretchSizes, EmptySourceGivesWhiteAndBadSizesFail) {
    EXPECT_EQ(toGrid(stretchNearest(Raster::white(0, 4), 2, 1)), (Grid{{W, W}}));
    EXPECT_TRUE(stretchNearest(fromGrid({{1}}), 0, 3).empty());
    EXPECT_THROW(stretchNearest(fromGrid({{1}}), -2, 3), Error);
}

TEST(StretchSizes, LargeSizesDoNotOverflow) {
    // 39999 * 70000 does not fit in 32 bits.
    Raster source = Raster::white(70000, 1);
    // Target column 39999 maps to 39999 * 70000 / 40000 = 69998.25, hence this pixel. Its
    // neighbour 39998 maps to 69996 and stays white, so a position off by a little is noticed too.
    source.pixel(69998, 0)[0] = 5;
    const Raster out = stretchNearest(source, 40000, 1);
    EXPECT_EQ(out.pixel(39999, 0)[0], 5);
    EXPECT_EQ(out.pixel(39998, 0)[0], 255);
}

// The expected values are the fitted width and height, followed by the left and top margins.
struct FitCase {
    int w, h;
    PictureFit expected;
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it has to stay in
// the namespace of FitCase.
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.w << "x" << c.h;
}

class MonitorFit : public testing::TestWithParam<FitCase> {};

// The area is 337 x 233. A picture that fits keeps its size; a larger one is shrunk in proportion
// until both sides fit, with fractions dropped. 640 x 480 takes the height 233 and the width 640 *
// 233 / 480 = 310.67, hence 310, and the left margin is (337 - 310) / 2 = 13.
TEST_P(MonitorFit, MatchesTheDocumentedExamples) {
    const FitCase& c = GetParam();
    EXPECT_EQ(fitPicture(c.w, c.h), c.expected) << c.w << " x " << c.h;
}

// 338 x 233 is one column too wide: at width 337 the height becomes 232.3, hence 232, and the one
// spare row gives a margin of 0. A picture with a zero side gives all zeros, not a centred empty
// box.
INSTANTIATE_TEST_SUITE_P(
    Examples, MonitorFit,
    testing::Values(FitCase{640, 480, {310, 233, 13, 0}}, FitCase{320, 240, {310, 233, 13, 0}},
                    FitCase{480, 640, {174, 233, 81, 0}}, FitCase{500, 500, {233, 233, 52, 0}},
                    FitCase{400, 100, {337, 84, 0, 74}}, FitCase{1280, 720, {337, 189, 0, 22}},
                    FitCase{200, 150, {200, 150, 68, 41}}, FitCase{337, 233, {337, 233, 0, 0}},
                    FitCase{338, 100, {337, 99, 0, 67}}, FitCase{338, 233, {337, 232, 0, 0}},
                    FitCase{0, 0, {0, 0, 0, 0}}, FitCase{1000, 0, {0, 0, 0, 0}}));

} // namespace
} // namespace cd
