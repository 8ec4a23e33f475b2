/*
 * Checks two kinds of picture that render to a QImage of an asked size: JPEG bytes, resampled
 * smoothly, and a raster, stretched by nearest pixel. Expected images mostly come from the imaging
 * functions themselves and are compared exactly, through toQImage and fromQImage, which have their
 * own test here. Bad input is sorted by kind: a broken header throws on creation, undecodable data
 * draw white, and a size of zero or less gives a null image.
 */
#include "platform/widgets/Picture.h"

#include "imaging/Jpeg.h"
#include "imaging/RasterOps.h"
#include "platform/sys/Error.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cd {
namespace {

// Wraps the bytes as the shared, read-only buffer that fromBytes takes.
JpegBytes share(std::vector<unsigned char> bytes) {
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// A null image has no pixels, so it passes too.
bool allWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    return true;
}

TEST(JpegPicture, RendersAtExactlyTheAskedSizeAndKeepsTheLastRendering) {
    const auto picture = JpegPicture::fromBytes(share(test::makeJpeg(400, 300)));
    EXPECT_EQ(picture->width(), 400);
    EXPECT_EQ(picture->height(), 300);
    const QImage a = picture->render(97, 61);
    EXPECT_EQ(a.size(), QSize(97, 61));
    // Equal cache keys mean the same image was handed back, not an equal one rendered again.
    EXPECT_EQ(picture->render(97, 61).cacheKey(), a.cacheKey());
    const QImage b = picture->render(400, 300);
    EXPECT_EQ(b.size(), QSize(400, 300));
    // At its own size it is the full decode itself.
    EXPECT_EQ(fromQImage(b), decodeJpeg(*picture->bytes()));
    EXPECT_TRUE(picture->render(0, 10).isNull());
    EXPECT_TRUE(picture->render(10, -1).isNull());
}

// Below its own size the photo is decoded at the smallest scale that covers the size (here 1/4,
// 100 x 75), then resampled smoothly to the size.
TEST(JpegPicture, ScaledRenderingIsTheSmoothResampleOfTheScaledDecode) {
    const auto picture = JpegPicture::fromBytes(share(test::makeJpeg(400, 300)));
    // A quarter gives 100 x 75, which covers 97 x 61; an eighth would be about 50 x 38, too small.
    const QImage quarter = toQImage(decodeJpegScaled(*picture->bytes(), 4));
    EXPECT_EQ(picture->render(97, 61),
              quarter.scaled(97, 61, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The asked size is exactly that of the scaled decode, so no resampling may touch it.
    EXPECT_EQ(picture->render(100, 75), quarter);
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
    // No bytes, or a null buffer, is not an error but a picture of size 0 x 0, which still draws
    // white at the asked size.
    const auto empty = JpegPicture::fromBytes(share({}));
    EXPECT_EQ(empty->width(), 0);
    EXPECT_EQ(empty->height(), 0);
    EXPECT_TRUE(allWhite(empty->render(20, 10)));
    EXPECT_EQ(JpegPicture::fromBytes(nullptr)->width(), 0);
}

TEST(JpegPicture, UndecodableDataDrawWhiteAndNeverThrow) {
    // Built directly with a made-up 50 x 40 header, so the data get past the header check in
    // fromBytes and fail only on rendering.
    const JpegPicture garbage(std::make_shared<const PreviewPhoto>(
        share({0xFF, 0xD8, 0x00, 0x01}), JpegHeader{50, 40, false, false}));
    QImage image;
    EXPECT_NO_THROW(image = garbage.render(25, 20));
    EXPECT_EQ(image.size(), QSize(25, 20));
    EXPECT_TRUE(allWhite(image));
}

TEST(JpegPicture, TruncatedPhotoDrawsWhatTheDecoderRecovered) {
    std::vector<unsigned char> bytes = test::makeJpeg(320, 240);
    // The first half still holds the header, so fromBytes accepts it.
    bytes.resize(bytes.size() / 2);
    const auto picture = JpegPicture::fromBytes(share(bytes));
    const QImage image = picture->render(320, 240);
    // Rendered at its own size, it can be compared with the plain decode, whatever part of the
    // photo that recovered.
    EXPECT_EQ(fromQImage(image), decodeJpeg(bytes));
}

TEST(Raster, QImageRoundTripKeepsChannelOrder) {
    Raster r = Raster::white(2, 1);
    // Three different values, so swapped channels would show.
    r.pixel(0, 0)[0] = 10;
    r.pixel(0, 0)[1] = 20;
    r.pixel(0, 0)[2] = 30;
    const QImage image = toQImage(r);
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(fromQImage(image), r);
    EXPECT_TRUE(toQImage(Raster::white(0, 3)).isNull());

    QImage argb(1, 1, QImage::Format_ARGB32);
    // Fully transparent, yet the colour must come through as it is: alpha is dropped, neither
    // blended nor multiplied in.
    argb.setPixel(0, 0, qRgba(1, 2, 3, 0));
    const Raster fromArgb = fromQImage(argb);
    EXPECT_EQ(fromArgb.pixel(0, 0)[0], 1);
    EXPECT_EQ(fromArgb.pixel(0, 0)[2], 3);
}

TEST(RasterPicture, DrawsByNearestPixel) {
    const Raster raster = test::patternRaster(31, 17);
    const RasterPicture picture(raster);
    EXPECT_EQ(picture.width(), 31);
    EXPECT_EQ(picture.height(), 17);
    // Shrinks across and grows down in one go, from 31 x 17 to 12 x 40.
    EXPECT_EQ(fromQImage(picture.render(12, 40)), stretchNearest(raster, 12, 40));
    EXPECT_EQ(fromQImage(picture.render(31, 17)), raster);
    EXPECT_TRUE(picture.render(0, 0).isNull());
    // An empty raster gives a null image, where an empty JPEG draws white.
    EXPECT_TRUE(RasterPicture(Raster()).render(10, 10).isNull());
}

} // namespace
} // namespace cd
