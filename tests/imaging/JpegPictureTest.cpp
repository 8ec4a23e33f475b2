/*
 * Checks how JpegPicture and RasterPicture draw at a requested size. The JPEG tests build bytes in
 * memory, share them with a picture and render to a QImage, whose pixels are compared with
 * decodeJpeg on the same bytes or tested for colour. Unreadable header bytes throw from fromBytes,
 * while damage behind a known header shows in render as white or partial pixels.
 */
#include "imaging/JpegPicture.h"
#include "imaging/RasterOps.h"
#include "platform/sys/Error.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace cd {
namespace {

// By-value parameter: a named vector is copied, so the truncation test can still decode its own
// bytes afterwards.
JpegBytes share(std::vector<unsigned char> bytes) {
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// A null image passes too, since the loops never run; only a size check tells it apart.
bool allWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    return true;
}

TEST(JpegPicture, PicksTheSmallestScaleThatCoversTheSize) {
    // 6000x4000 at 1/8 is 750x500, which covers 689x449 but not 800 wide, hence 4. Partial pixels
    // round up: 1001/8 gives 126, while 1000/8 gives only 125.
    for (const auto& [pw, ph, w, h, expected] :
         {std::tuple{6000, 4000, 689, 449, 8}, std::tuple{6000, 4000, 800, 449, 4},
          std::tuple{640, 480, 598, 449, 1}, std::tuple{640, 480, 320, 240, 2},
          std::tuple{1000, 1000, 125, 125, 8}, std::tuple{1000, 1000, 126, 1, 4},
          std::tuple{1001, 1001, 126, 126, 8}, std::tuple{100, 100, 300, 300, 1}})
        EXPECT_EQ(JpegPicture::scaleFor(pw, ph, w, h), expected) << pw << " " << w << " " << h;
}

TEST(JpegPicture, RendersAtExactlyTheAskedSizeAndKeepsTheLastRendering) {
    const auto picture = JpegPicture::fromBytes(share(test::makeJpeg(400, 300)));
    EXPECT_EQ(picture->width(), 400);
    EXPECT_EQ(picture->height(), 300);
    const QImage a = picture->render(97, 61);
    EXPECT_EQ(a.size(), QSize(97, 61));
    // Equal keys mean the same image data was returned; a fresh rendering with identical pixels
    // would have another key.
    EXPECT_EQ(picture->render(97, 61).cacheKey(), a.cacheKey());
    const QImage b = picture->render(400, 300);
    EXPECT_EQ(b.size(), QSize(400, 300));
    // At its own size it is the full decode itself.
    EXPECT_EQ(fromQImage(b), decodeJpeg(*picture->bytes()));
    EXPECT_TRUE(picture->render(0, 10).isNull());
    EXPECT_TRUE(picture->render(10, -1).isNull());
}

TEST(JpegPicture, ScaledRenderingLooksLikeThePhoto) {
    const auto picture = JpegPicture::fromBytes(share(test::makeJpeg(800, 600)));
    const QImage small = picture->render(100, 75);
    // The pattern's red rises from left to right and its green from top to bottom.
    EXPECT_LT(qRed(small.pixel(2, 37)) + 150, qRed(small.pixel(97, 37)));
    EXPECT_LT(qGreen(small.pixel(50, 2)) + 150, qGreen(small.pixel(50, 72)));
}

TEST(JpegPicture, HeaderErrorsComeFromFromBytes) {
    EXPECT_THROW(JpegPicture::fromBytes(share({'n', 'o', 't'})), Error);
    // Empty bytes, unlike malformed ones, are no error: they make a 0x0 picture that draws white.
    const auto empty = JpegPicture::fromBytes(share({}));
    EXPECT_EQ(empty->width(), 0);
    EXPECT_EQ(empty->height(), 0);
    EXPECT_TRUE(allWhite(empty->render(20, 10)));
    EXPECT_EQ(JpegPicture::fromBytes(nullptr)->width(), 0);
}

TEST(JpegPicture, UndecodableDataDrawWhiteAndNeverThrow) {
    // The header is supplied directly, so the size is known although the bytes hold no picture.
    const JpegPicture garbage(share({0xFF, 0xD8, 0x00, 0x01}), JpegHeader{50, 40, false, false});
    QImage image;
    EXPECT_NO_THROW(image = garbage.render(25, 20));
    EXPECT_EQ(image.size(), QSize(25, 20));
    EXPECT_TRUE(allWhite(image));
}

TEST(JpegPicture, TruncatedPhotoDrawsWhatTheDecoderRecovered) {
    std::vector<unsigned char> bytes = test::makeJpeg(320, 240);
    bytes.resize(bytes.size() / 2);
    const auto picture = JpegPicture::fromBytes(share(bytes));
    const QImage image = picture->render(320, 240);
    EXPECT_EQ(fromQImage(image), decodeJpeg(bytes));
}

TEST(RasterPicture, DrawsByNearestPixel) {
    const Raster raster = test::patternRaster(31, 17);
    const RasterPicture picture(raster);
    EXPECT_EQ(picture.width(), 31);
    EXPECT_EQ(picture.height(), 17);
    EXPECT_EQ(fromQImage(picture.render(12, 40)), stretchNearest(raster, 12, 40));
    EXPECT_EQ(fromQImage(picture.render(31, 17)), raster);
    EXPECT_TRUE(picture.render(0, 0).isNull());
    // An empty raster gives a null image, where an empty JpegPicture draws white.
    EXPECT_TRUE(RasterPicture(Raster()).render(10, 10).isNull());
}

} // namespace
} // namespace cd
