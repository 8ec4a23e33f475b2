#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::Sampling;

struct Photo {
    const char* name;
    int w, h;
    Sampling sampling;
    bool grey;
    bool progressive;
    // How much of the file is kept: a progressive file cut short lacks its later scans, so the
    // decoder's block smoothing fills in the missing coefficients.
    int keptPercent = 100;
};

std::vector<unsigned char> photoBytes(const Photo& p) {
    std::vector<unsigned char> bytes = test::makeJpeg(p.w, p.h, p.sampling, p.grey, p.progressive);
    bytes.resize(bytes.size() * static_cast<std::size_t>(p.keptPercent) / 100);
    return bytes;
}

void PrintTo(const Photo& p, std::ostream* os) {
    *os << p.name << " " << p.w << "x" << p.h;
}

// The rectangle cut from a full decode, white where it leaves the photo.
Raster cutFrom(const Raster& full, const PixelRect& r) {
    Raster out = Raster::white(r.width(), r.height());
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (x >= 0 && y >= 0 && x < full.width() && y < full.height())
                std::copy(full.pixel(x, y), full.pixel(x, y) + 3, out.pixel(x - r.left, y - r.top));
    return out;
}

// Spans [a, b) along one side of n pixels: at both edges, on and beside iMCU boundaries (8, 16,
// 32 pixels), partly and wholly outside, one pixel wide, the whole side and more; and starting
// where the decoded margin in front of them begins on an iMCU boundary, so that whatever the
// crop's edge disturbs lies as close to them as it ever can.
std::vector<std::pair<int, int>> spans(int n) {
    return {{32, 40},
            {48, 49},
            {64, 81},
            {0, n},
            {-7, n + 9},
            {0, 1},
            {-3, 1},
            {-20, -2},
            {n - 1, n},
            {n - 1, n + 4},
            {n + 2, n + 10},
            {7, 9},
            {8, 24},
            {15, 17},
            {16, 33},
            {31, n - 31},
            {n / 2 - 5, n / 2 + 6},
            {n - 17, n},
            {n - 40, n + 40},
            {n / 3, n - 16},
            {-5, n / 2}};
}

class RegionDecode : public testing::TestWithParam<Photo> {};

TEST_P(RegionDecode, EqualsTheSameRectangleOfAFullDecode) {
    const Photo& p = GetParam();
    const std::vector<unsigned char> bytes = photoBytes(p);
    const Raster full = decodeJpeg(bytes);
    ASSERT_EQ(full.width(), p.w);
    ASSERT_EQ(full.height(), p.h);
    int checked = 0;
    for (const auto& [left, right] : spans(p.w)) {
        for (const auto& [top, bottom] : spans(p.h)) {
            if (right < left || bottom < top) continue;
            const PixelRect rect{left, top, right, bottom};
            const Raster region = decodeJpegRegion(bytes, rect);
            ASSERT_EQ(region, cutFrom(full, rect))
                << p.name << ": rect " << left << "," << top << " - " << right << "," << bottom;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, RegionDecode,
    testing::Values(Photo{"S420", 211, 157, Sampling::S420, false, false},
                    Photo{"S422", 203, 149, Sampling::S422, false, false},
                    Photo{"S444", 197, 141, Sampling::S444, false, false},
                    Photo{"Grey", 189, 133, Sampling::S420, true, false},
                    Photo{"S420Progressive", 213, 151, Sampling::S420, false, true},
                    Photo{"S422Progressive", 161, 119, Sampling::S422, false, true},
                    Photo{"GreyProgressive", 171, 125, Sampling::S444, true, true},
                    Photo{"S444Progressive", 149, 111, Sampling::S444, false, true},
                    Photo{"S420ProgressiveTruncated", 213, 151, Sampling::S420, false, true, 60},
                    Photo{"S422ProgressiveTruncated", 161, 119, Sampling::S422, false, true, 45},
                    Photo{"S444ProgressiveTruncated", 149, 111, Sampling::S444, false, true, 62},
                    Photo{"GreyProgressiveTruncated", 171, 125, Sampling::S444, true, true, 50},
                    Photo{"S420BaselineTruncated", 211, 157, Sampling::S420, false, false, 70},
                    Photo{"S420EvenSize", 256, 128, Sampling::S420, false, false},
                    Photo{"S420Tiny", 41, 35, Sampling::S420, false, false}),
    [](const testing::TestParamInfo<Photo>& p) { return std::string(p.param.name); });

TEST(RegionDecodeLarge, DeepInsideALargerPhoto) {
    // Far enough from the edges for the decoder to crop and skip whole iMCU rows, and for a
    // progressive file to skip rows whose coefficients are all in memory already.
    for (const Photo& p :
         {Photo{"S420", 1031, 777, Sampling::S420, false, false},
          Photo{"S422", 1031, 777, Sampling::S422, false, false},
          Photo{"S444", 1031, 777, Sampling::S444, false, false},
          Photo{"Grey", 1031, 777, Sampling::S420, true, false},
          Photo{"S420Progressive", 1031, 777, Sampling::S420, false, true},
          Photo{"S420ProgressiveTruncated", 1031, 777, Sampling::S420, false, true, 55},
          Photo{"S422ProgressiveTruncated", 1031, 777, Sampling::S422, false, true, 65}}) {
        const std::vector<unsigned char> bytes = photoBytes(p);
        const Raster full = decodeJpeg(bytes);
        for (const PixelRect& rect :
             {PixelRect{400, 300, 720, 540}, PixelRect{401, 301, 722, 541},
              PixelRect{513, 389, 514, 390}, PixelRect{900, 700, 1100, 800},
              PixelRect{-37, 611, 101, 790}, PixelRect{987, -13, 1040, 64},
              PixelRect{255, 383, 1031, 384}, PixelRect{640, 0, 641, 777}}) {
            EXPECT_EQ(decodeJpegRegion(bytes, rect), cutFrom(full, rect))
                << p.name << ": rect " << rect.left << "," << rect.top << " - " << rect.right << ","
                << rect.bottom;
        }
    }
}

TEST(RegionDecodeDamage, ACutProgressiveFileIsSmoothedNotLeftBlank) {
    // The truncated rows of the table above are worth testing only if the decoder does fill in
    // what the missing scans held: the picture differs from the whole file's, yet is no blank.
    const Photo whole{"S420Progressive", 213, 151, Sampling::S420, false, true};
    Photo cut = whole;
    cut.keptPercent = 60;
    const Raster a = decodeJpeg(photoBytes(whole));
    const Raster b = decodeJpeg(photoBytes(cut));
    EXPECT_NE(a, b);
    EXPECT_NE(b, Raster::white(b.width(), b.height()));
}

TEST(RegionDecodeSizes, ZeroGivesEmptyNegativeAndHugeFail) {
    const std::vector<unsigned char> bytes = test::makeJpeg(32, 24);
    EXPECT_TRUE(decodeJpegRegion(bytes, {5, 5, 5, 9}).empty());
    EXPECT_EQ(decodeJpegRegion(bytes, {5, 5, 5, 9}).height(), 4);
    EXPECT_THROW(decodeJpegRegion(bytes, {5, 5, 4, 9}), Error);
    EXPECT_THROW(decodeJpegRegion(bytes, {5, 5, 9, 4}), Error);
    // A rectangle round a centre far off: the size alone is refused, and the 64-bit width
    // does not wrap.
    EXPECT_THROW(decodeJpegRegion(bytes, {-2'000'000'000, 0, 2'000'000'000, 1}), Error);
}

TEST(RegionDecodeErrors, NotAJpegIsReportedEvenForARegionOutsideThePhoto) {
    const std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o'};
    try {
        decodeJpegRegion(text, {-10, -10, -5, -5});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #53");
    }
}

TEST(RegionDecodeErrors, AFailureAtTheStartIsReportedWhateverTheRectangle) {
    const std::vector<unsigned char> bytes = test::withoutQuantTables(test::makeJpeg(64, 48));
    EXPECT_EQ(readJpegHeader(bytes).width, 64);
    // Inside, outside and empty: no rectangle spares the photo its error.
    for (const PixelRect& rect : {PixelRect{8, 8, 40, 30}, PixelRect{-10, -10, -5, -5},
                                  PixelRect{100, 0, 120, 10}, PixelRect{5, 5, 5, 9}}) {
        try {
            decodeJpegRegion(bytes, rect);
            ADD_FAILURE() << "no error for " << rect.left << "," << rect.top;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "JPEG error #52");
        }
    }
}

TEST(RegionDecodeDamage, TruncatedPhotoGivesWhatTheDecoderRecovered) {
    std::vector<unsigned char> bytes = test::makeJpeg(160, 120, Sampling::S420);
    bytes.resize(bytes.size() * 2 / 3);
    const Raster full = decodeJpeg(bytes);
    for (const PixelRect& rect : {PixelRect{10, 10, 150, 40}, PixelRect{-5, 80, 170, 125}})
        EXPECT_EQ(decodeJpegRegion(bytes, rect), cutFrom(full, rect));
}

} // namespace
} // namespace cd
