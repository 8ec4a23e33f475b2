// The region decode against libjpeg's own plain decode of the whole photo, at the places where
// its crop, its margin and its rows written into place meet: boxes starting and ending on,
// one to three pixels beside, and one short of iMCU boundaries, at every corner, on photos of
// odd sizes in each sampling, grey, with restart markers and progressive.

#include "imaging/Jpeg.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::Sampling;

// The whole photo as libjpeg gives it with the decode settings Jpeg.h states, read row by row
// with nothing of ours: the oracle. Grey rows are widened here, R = G = B.
Raster plainDecode(const std::vector<unsigned char>& bytes) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err); // the test photos are good: an error ends the test program
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.do_block_smoothing = TRUE;
    c.out_color_space = c.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&c);
    const int w = static_cast<int>(c.output_width);
    const int n = c.output_components;
    Raster out = Raster::white(w, c.output_height);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(n));
    while (c.output_scanline < c.output_height) {
        unsigned char* dst = out.row(static_cast<int>(c.output_scanline));
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&c, rows, 1);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                dst[3 * x + k] = row[static_cast<std::size_t>(x * n + (n == 1 ? 0 : k))];
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

Raster cutFrom(const Raster& full, const PixelRect& r) {
    Raster out = Raster::white(r.width(), r.height());
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (x >= 0 && y >= 0 && x < full.width() && y < full.height())
                std::copy(full.pixel(x, y), full.pixel(x, y) + 3, out.pixel(x - r.left, y - r.top));
    return out;
}

// Spans along a side of n pixels whose ends lie on, just beside and just short of the
// boundaries of 8- and 16-pixel iMCUs (where a crop's edge and its margin fall), plus the
// spans that touch either edge of the photo.
std::vector<std::pair<int, int>> edgeSpans(int n) {
    std::vector<std::pair<int, int>> out;
    for (const int start : {0, 1, 2, 3, 7, 8, 9, 15, 17, 18, 19, 31, 32, 34})
        for (const int length : {1, 2, 3, 13, 14, 16, 29})
            if (start + length <= n) out.emplace_back(start, start + length);
    for (const int length : {1, 2, 3, 15, 17, 30}) {
        out.emplace_back(n - length, n);
        out.emplace_back(n - length - 2, n - 2);
    }
    out.emplace_back(0, n);
    return out;
}

struct Photo {
    const char* name;
    int w, h;
    Sampling sampling;
    bool grey = false;
    bool progressive = false;
    int restartRows = 0;
};

void PrintTo(const Photo& p, std::ostream* os) {
    *os << p.name << " " << p.w << "x" << p.h;
}

class RegionEdges : public testing::TestWithParam<Photo> {};

TEST_P(RegionEdges, EveryBoxEqualsTheLibrarysPlainDecode) {
    const Photo& p = GetParam();
    const std::vector<unsigned char> bytes =
        test::makeJpeg(p.w, p.h, p.sampling, p.grey, p.progressive, 90, false, p.restartRows);
    const Raster full = plainDecode(bytes);
    ASSERT_EQ(full.width(), p.w);
    // The full decode of ours is the same path with the whole photo as its box.
    ASSERT_EQ(decodeJpeg(bytes), full) << p.name;
    for (const auto& [left, right] : edgeSpans(p.w))
        for (const auto& [top, bottom] : edgeSpans(p.h)) {
            const PixelRect rect{left, top, right, bottom};
            ASSERT_EQ(decodeJpegRegion(bytes, rect), cutFrom(full, rect))
                << p.name << ": rect " << left << "," << top << " - " << right << "," << bottom;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, RegionEdges,
    testing::Values(Photo{"S420Odd", 83, 61, Sampling::S420},
                    Photo{"S420Restarts", 83, 61, Sampling::S420, false, false, 1},
                    Photo{"S422Odd", 79, 45, Sampling::S422},
                    Photo{"S444Odd", 77, 43, Sampling::S444},
                    Photo{"S444Restarts", 77, 43, Sampling::S444, false, false, 2},
                    Photo{"GreyOdd", 75, 41, Sampling::S420, true},
                    Photo{"S420Progressive", 83, 61, Sampling::S420, false, true},
                    Photo{"S444Progressive", 77, 43, Sampling::S444, false, true}),
    [](const testing::TestParamInfo<Photo>& p) { return std::string(p.param.name); });

TEST(RegionEdgesLarge, BoxesAtEachCornerOfAPhotoWideEnoughToCrop) {
    // Wide enough for the library's SIMD rows to run in full chunks beside the crop, with the
    // box at each corner, in the middle, and one pixel in from each edge.
    for (const Photo& p :
         {Photo{"S420", 517, 389, Sampling::S420},
          Photo{"S420Restarts", 517, 389, Sampling::S420, false, false, 3},
          Photo{"S444", 517, 389, Sampling::S444}, Photo{"Grey", 517, 389, Sampling::S420, true},
          Photo{"S420Progressive", 517, 389, Sampling::S420, false, true}}) {
        const std::vector<unsigned char> bytes =
            test::makeJpeg(p.w, p.h, p.sampling, p.grey, p.progressive, 90, false, p.restartRows);
        const Raster full = plainDecode(bytes);
        const int w = p.w, h = p.h;
        for (const PixelRect& rect :
             {PixelRect{0, 0, 161, 121}, PixelRect{w - 161, 0, w, 121},
              PixelRect{0, h - 121, 161, h}, PixelRect{w - 161, h - 121, w, h},
              PixelRect{1, 1, w - 1, h - 1}, PixelRect{178, 130, 339, 251},
              PixelRect{177, 129, 338, 250}, PixelRect{w - 162, h - 122, w - 1, h - 1}}) {
            EXPECT_EQ(decodeJpegRegion(bytes, rect), cutFrom(full, rect))
                << p.name << ": rect " << rect.left << "," << rect.top << " - " << rect.right << ","
                << rect.bottom;
        }
    }
}

} // namespace
} // namespace cd
