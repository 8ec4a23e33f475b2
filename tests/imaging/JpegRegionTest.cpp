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
};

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
// 32 pixels), partly and wholly outside, one pixel wide, the whole side and more.
std::vector<std::pair<int, int>> spans(int n) {
    return {{0, n},          {-7, n + 9},
            {0, 1},          {-3, 1},
            {-20, -2},       {n - 1, n},
            {n - 1, n + 4},  {n + 2, n + 10},
            {7, 9},          {8, 24},
            {15, 17},        {16, 33},
            {31, n - 31},    {n / 2 - 5, n / 2 + 6},
            {n - 17, n},     {n - 40, n + 40},
            {n / 3, n - 16}, {-5, n / 2}};
}

class RegionDecode : public testing::TestWithParam<Photo> {};

TEST_P(RegionDecode, EqualsTheSameRectangleOfAFullDecode) {
    const Photo& p = GetParam();
    const std::vector<unsigned char> bytes =
        test::makeJpeg(p.w, p.h, p.sampling, p.grey, p.progressive);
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
                    Photo{"S420EvenSize", 256, 128, Sampling::S420, false, false},
                    Photo{"S420Tiny", 41, 35, Sampling::S420, false, false}),
    [](const testing::TestParamInfo<Photo>& p) { return std::string(p.param.name); });

TEST(RegionDecodeLarge, DeepInsideALargerPhoto) {
    // Far enough from the edges for the decoder to crop and skip whole iMCU rows.
    for (Sampling s : {Sampling::S420, Sampling::S422, Sampling::S444}) {
        const std::vector<unsigned char> bytes = test::makeJpeg(1031, 777, s);
        const Raster full = decodeJpeg(bytes);
        for (const PixelRect& rect :
             {PixelRect{400, 300, 720, 540}, PixelRect{401, 301, 722, 541},
              PixelRect{513, 389, 514, 390}, PixelRect{900, 700, 1100, 800}}) {
            EXPECT_EQ(decodeJpegRegion(bytes, rect), cutFrom(full, rect))
                << rect.left << "," << rect.top;
        }
    }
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

// A real photo with its quantisation tables taken out: the header still reads, the decoding
// fails at its start.
std::vector<unsigned char> withoutQuantTables(std::vector<unsigned char> b) {
    std::size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
        const std::size_t length = std::size_t{b[i + 2]} << 8 | b[i + 3];
        if (b[i + 1] == 0xDB)
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(i),
                    b.begin() + static_cast<std::ptrdiff_t>(i + 2 + length));
        else
            i += 2 + length;
    }
    return b;
}

TEST(RegionDecodeErrors, AFailureAtTheStartIsReportedWhateverTheRectangle) {
    const std::vector<unsigned char> bytes = withoutQuantTables(test::makeJpeg(64, 48));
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
