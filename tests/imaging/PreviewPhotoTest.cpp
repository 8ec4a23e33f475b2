/*
 * Checks a photo that is held as compressed bytes and decoded on request, at the coarsest scale
 * that still covers the wanted size. The header is read when the photo is made, so bad headers
 * fail there, while failed pixel decodes give an empty raster later. A decode can be begun ahead
 * and is then handed to the next request. Whether two requests got the same decode is checked by
 * comparing pointers, so the tests must keep the first one alive.
 */
#include "imaging/PreviewPhoto.h"

#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace cd {
namespace {

// Moves the bytes into shared, constant storage, which the tests read back through bytes() to work
// out the expected decode.
JpegBytes share(std::vector<unsigned char> bytes) {
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// 6000 x 4000 at 1/8 is 750 x 500: enough for a width of 689, too little for 800, which takes 1/4.
// Sides round up, so 1001 still covers 126 at 1/8 (125.125 becomes 126) while 1000 gives 125 and
// does not. A photo smaller than the wanted size stays at 1.
TEST(PreviewPhoto, PicksTheSmallestScaleThatCoversTheSize) {
    for (const auto& [pw, ph, w, h, expected] :
         {std::tuple{6000, 4000, 689, 449, 8}, std::tuple{6000, 4000, 800, 449, 4},
          std::tuple{640, 480, 598, 449, 1}, std::tuple{640, 480, 320, 240, 2},
          std::tuple{1000, 1000, 125, 125, 8}, std::tuple{1000, 1000, 126, 1, 4},
          std::tuple{1001, 1001, 126, 126, 8}, std::tuple{100, 100, 300, 300, 1}})
        EXPECT_EQ(PreviewPhoto::scaleFor(pw, ph, w, h), expected) << pw << " " << w << " " << h;
}

TEST(PreviewPhoto, DecodesAtTheScaleOfTheSizeAndKeepsTheLastDecode) {
    const auto photo = PreviewPhoto::fromBytes(share(test::makeJpeg(400, 300)));
    EXPECT_EQ(photo->width(), 400);
    EXPECT_EQ(photo->height(), 300);
    // Zero stands for "nothing decoded yet".
    EXPECT_EQ(photo->decodedScale(), 0);
    // 1/4 (100 x 75) covers 97 x 61; 1/8 (50 x 38) does not.
    const std::shared_ptr<const Raster> quarter = photo->decodedFor(97, 61);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(*quarter, decodeJpegScaled(*photo->bytes(), 4));
    EXPECT_EQ(photo->decodedScale(), 4);
    // Another size of the same scale is the kept decode itself.
    EXPECT_EQ(photo->decodedFor(100, 75), quarter);
    EXPECT_EQ(*photo->decodedFor(400, 300), decodeJpeg(*photo->bytes()));
    EXPECT_EQ(photo->decodedScale(), 1);
    // A size with a zero or negative side gives a null pointer, unlike a failed decode, which
    // gives an empty raster.
    EXPECT_FALSE(photo->decodedFor(0, 10));
    EXPECT_FALSE(photo->decodedFor(10, -1));
}

// Empty bytes and a null pointer make a photo of 0 x 0, although readJpegHeader refuses empty
// data.
TEST(PreviewPhoto, HeaderErrorsComeFromFromBytes) {
    EXPECT_THROW(PreviewPhoto::fromBytes(share({'n', 'o', 't'})), Error);
    const auto empty = PreviewPhoto::fromBytes(share({}));
    EXPECT_EQ(empty->width(), 0);
    EXPECT_EQ(empty->height(), 0);
    ASSERT_TRUE(empty->decodedFor(20, 10));
    EXPECT_TRUE(empty->decodedFor(20, 10)->empty());
    EXPECT_EQ(PreviewPhoto::fromBytes(nullptr)->width(), 0);
}

TEST(PreviewPhoto, UndecodableDataGiveAnEmptyDecodeAndNeverThrow) {
    // The constructor is given the header directly, which skips the header check and lets the
    // failure happen in the decode.
    const PreviewPhoto garbage(share({0xFF, 0xD8, 0x00, 0x01}), JpegHeader{50, 40, false, false});
    std::shared_ptr<const Raster> decoded;
    EXPECT_NO_THROW(decoded = garbage.decodedFor(25, 20));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

TEST(PreviewPhoto, TruncatedPhotoGivesWhatTheDecoderRecovered) {
    std::vector<unsigned char> bytes = test::makeJpeg(320, 240);
    bytes.resize(bytes.size() / 2);
    const auto photo = PreviewPhoto::fromBytes(share(bytes));
    EXPECT_EQ(*photo->decodedFor(320, 240), decodeJpeg(bytes));
}

// The decode begun ahead is the one the paint then gets, kept; a size with no side begins none.
TEST(PreviewPhoto, ADecodeBegunAheadIsTheOneThePaintGets) {
    const auto photo = PreviewPhoto::fromBytes(share(test::makeJpeg(800, 600)));
    photo->decodeAhead(0, 75);
    EXPECT_FALSE(photo->decodingAhead());
    photo->decodeAhead(100, 75);
    EXPECT_TRUE(photo->decodingAhead());
    // Asking for the scale takes over the decode begun ahead, which is why decodingAhead() is
    // false right after it.
    EXPECT_EQ(photo->decodedScale(), 8);
    EXPECT_FALSE(photo->decodingAhead());
    const std::shared_ptr<const Raster> kept = photo->decodedFor(100, 75);
    EXPECT_EQ(*kept, decodeJpegScaled(*photo->bytes(), 8));
    EXPECT_EQ(photo->decodedFor(90, 70), kept);
}

// A photo on screen costs its bytes and the view's rendering: once the decode begun ahead is
// handed over, the photo holds a decode only while its caller does.
TEST(PreviewPhoto, HoldsADecodeOnlyWhileItsCallerDoes) {
    const auto photo = PreviewPhoto::fromBytes(share(test::makeJpeg(800, 600)));
    photo->decodeAhead(100, 75);
    // The returned shared pointer is a temporary that dies with this statement, so the weak
    // pointer expires at once unless the photo keeps an owner of its own.
    std::weak_ptr<const Raster> handedOver = photo->decodedFor(100, 75);
    EXPECT_TRUE(handedOver.expired());
    std::shared_ptr<const Raster> held = photo->decodedFor(100, 75);
    std::weak_ptr<const Raster> watched = held;
    EXPECT_EQ(photo->decodedFor(90, 70), held);
    held.reset();
    EXPECT_TRUE(watched.expired());
    // Nobody holds the earlier decode any more, so this request has to decode again and must give
    // the same pixels.
    EXPECT_EQ(*photo->decodedFor(100, 75), decodeJpegScaled(*photo->bytes(), 8));
}

} // namespace
} // namespace cd
