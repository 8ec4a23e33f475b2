/*
 * Runs the JPEG functions on streams built in memory, from header to decoded raster and back
 * through the encoder. Bad input is mostly made from a good stream: a marker is searched for, then
 * the stream is cut before it or the size in its frame header is overwritten. Failures are
 * compared by their full text, because the number or the limit in it is what tells the cases
 * apart. Decoded pixels are compared by mean difference where the lossy coding changes them, and
 * exactly where two decodes must agree.
 */
#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using test::Sampling;

// Catches cd::Error alone, so an exception of another type escapes and fails the test. A call that
// does not throw gives "no error", which then shows up as a mismatch of texts.
std::string jpegErrorOf(const std::vector<unsigned char>& bytes) {
    try {
        readJpegHeader(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Offset of the first marker `code` in a stream (after SOI).
std::size_t markerOffset(const std::vector<unsigned char>& b, int code) {
    // The search starts behind the two SOI bytes and stops one short of the end, since each step
    // reads a pair.
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    // With no match the size comes back: resizing to it cuts nothing, and it is no offset to write
    // at.
    return b.size();
}

// A copy of a real photo whose frame header claims another size.
std::vector<unsigned char> withClaimedSize(std::vector<unsigned char> b, int w, int h) {
    // The stream must hold a baseline frame marker (FF C0). Behind the marker come two length
    // bytes and one precision byte, so the height starts at offset 5 and the width at 7, each with
    // its high byte first: 65500 is written as FF DC.
    const std::size_t sof = markerOffset(b, 0xC0);
    b[sof + 5] = static_cast<unsigned char>(h >> 8);
    b[sof + 6] = static_cast<unsigned char>(h & 0xFF);
    b[sof + 7] = static_cast<unsigned char>(w >> 8);
    b[sof + 8] = static_cast<unsigned char>(w & 0xFF);
    return b;
}

// Walks over the bytes of `a` and reads `b` at the same index, so `b` needs at least as many
// bytes, and `a` must not be empty or the mean has a zero divisor.
double meanAbsDifference(const Raster& a, const Raster& b) {
    long long sum = 0;
    for (std::size_t i = 0; i < a.bytes().size(); ++i)
        sum += std::abs(int(a.bytes()[i]) - int(b.bytes()[i]));
    return double(sum) / double(a.bytes().size());
}

// The height of 300 needs both size bytes (01 2C), so a reader that drops the high byte would fail
// here.
TEST(JpegHeader, ReportsSizeGreyAndProgressive) {
    EXPECT_EQ(readJpegHeader(test::makeJpeg(37, 21)), (JpegHeader{37, 21, false, false}));
    EXPECT_EQ(readJpegHeader(test::makeJpeg(37, 21, Sampling::S444, true)),
              (JpegHeader{37, 21, true, false}));
    EXPECT_EQ(readJpegHeader(test::makeJpeg(8, 300, Sampling::S422, false, true)),
              (JpegHeader{8, 300, false, true}));
}

// `name` becomes part of the gtest name, so it must be unique in the suite and made of letters and
// digits.
struct BadData {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
};

class JpegHeaderErrors : public testing::TestWithParam<BadData> {};

TEST_P(JpegHeaderErrors, CarryTheLibrarysCode) {
    EXPECT_EQ(jpegErrorOf(GetParam().bytes), GetParam().message);
}

// A real photo's header cut short just before the marker `code`.
std::vector<unsigned char> cutBefore(int code) {
    // The marker itself goes too: the stream ends with the last byte before it.
    std::vector<unsigned char> b = test::makeJpeg(64, 48);
    b.resize(markerOffset(b, code));
    return b;
}

// The claimed sizes lie on the far side of the limit: 20000 x 12501 is 250020000 pixels, just over
// it, and 65500 x 65500 is 4290250000, which does not fit in a signed 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Codes, JpegHeaderErrors,
    testing::Values(BadData{"Empty", {}, "JPEG error #42"},
                    BadData{"Text", {'J', 'F', 'I', 'F', ' ', 'n', 'o'}, "JPEG error #53"},
                    BadData{"OneByte", {0xFF}, "JPEG error #53"},
                    BadData{"SoiOnly", {0xFF, 0xD8}, "JPEG error #51"},
                    BadData{"CutBeforeTheFrame", cutBefore(0xC0), "JPEG error #51"},
                    BadData{"CutBeforeTheScan", cutBefore(0xDA), "JPEG error #59"},
                    BadData{"ClaimsFourGigapixels",
                            withClaimedSize(test::makeJpeg(16, 16), 65500, 65500),
                            "Image too large: 65500 x 65500 pixels (at most 250000000 pixels)"},
                    BadData{"ClaimsJustOverTheLimit",
                            withClaimedSize(test::makeJpeg(16, 16), 20000, 12501),
                            "Image too large: 20000 x 12501 pixels (at most 250000000 pixels)"}),
    [](const testing::TestParamInfo<BadData>& p) { return std::string(p.param.name); });

// 20000 x 12500 is exactly 250000000 pixels, so the limit is inclusive. Reading the header is
// enough to show it; the full raster would take 750 MB.
TEST(JpegHeaderLimit, APhotoAtTheLimitIsAccepted) {
    EXPECT_EQ(readJpegHeader(withClaimedSize(test::makeJpeg(16, 16), 20000, 12500)).width, 20000);
}

// The region is only 640 x 480 and the 1/8 decode would be 8188 x 8188, about 67 million pixels.
// Both results would be within the limit, yet both calls must fail, because the claimed size of
// the whole photo counts.
TEST(JpegDecode, HugeClaimIsRefusedBeforeDecoding) {
    const std::vector<unsigned char> liar = withClaimedSize(test::makeJpeg(16, 16), 65500, 65500);
    EXPECT_THROW(decodeJpeg(liar), Error);
    EXPECT_THROW(decodeJpegRegion(liar, {0, 0, 640, 480}), Error);
    EXPECT_THROW(decodeJpegScaled(liar, 8), Error);
}

// The sizes are asserted first because the comparison indexes both rasters by the byte count of
// the decoded one.
TEST(JpegDecode, GivesThePhotosPixelsInRgbOrder) {
    const Raster original = test::patternRaster(120, 90);
    const Raster decoded = decodeJpeg(test::makeJpeg(120, 90, Sampling::S444, false, false, 98));
    ASSERT_EQ(decoded.width(), 120);
    ASSERT_EQ(decoded.height(), 90);
    EXPECT_LT(meanAbsDifference(decoded, original), 4.0);
}

// The channels must be exactly equal, since one grey value fills all three; only the comparison
// with the pattern needs a tolerance for coding loss.
TEST(JpegDecode, GreyPhotoIsWidenedToEqualChannels) {
    const Raster decoded = decodeJpeg(test::makeJpeg(50, 30, Sampling::S420, true));
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x) {
            const unsigned char* p = decoded.pixel(x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
    EXPECT_LT(meanAbsDifference(decoded, test::patternRaster(50, 30, true)), 8.0);
}

// The size comes from the header, which the cut leaves in place, so the raster keeps all 96 rows.
// Sixteen rows are one row of 4:2:0 coding units.
TEST(JpegDecode, TruncatedDataGiveTheDecodedPartWithoutError) {
    const std::vector<unsigned char> whole = test::makeJpeg(96, 96, Sampling::S420);
    std::vector<unsigned char> cut(whole.begin(),
                                   whole.begin() + static_cast<long>(whole.size() / 2));
    const Raster intact = decodeJpeg(whole);
    const Raster partial = decodeJpeg(cut);
    ASSERT_EQ(partial.width(), 96);
    ASSERT_EQ(partial.height(), 96);
    // The first rows are complete in the cut data.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(std::vector<unsigned char>(partial.row(y), partial.row(y) + partial.stride()),
                  std::vector<unsigned char>(intact.row(y), intact.row(y) + intact.stride()));
    // Makes sure that the cut really lost picture data; otherwise the equal rows above would prove
    // nothing.
    EXPECT_NE(partial, intact);
}

TEST(JpegDecode, DamagedDataNeverCrash) {
    // Bytes overwritten at many places of the stream, the header included: each decode either
    // gives a raster of the claimed size or ends with cd::Error.
    const std::vector<unsigned char> good = test::makeJpeg(64, 40, Sampling::S422, false, true);
    int decoded = 0;
    int failed = 0;
    // Begins behind the SOI marker and takes every seventh byte (2, 9, 16 and so on), which keeps
    // the number of decodes low. 0xFF is tried because it introduces markers.
    for (std::size_t at = 2; at < good.size(); at += 7) {
        for (int value : {0x00, 0xFF, 0x5A}) {
            std::vector<unsigned char> bad = good;
            bad[at] = static_cast<unsigned char>(value);
            try {
                // A stream counts as decoded only if all four calls succeed; the first cd::Error
                // moves it to the failed ones. Any other exception leaves the loop and fails the
                // test.
                const JpegHeader header = readJpegHeader(bad);
                const Raster r = decodeJpeg(bad);
                EXPECT_EQ(r.width(), header.width);
                decodeJpegRegion(bad, {10, 10, 50, 30});
                decodeJpegScaled(bad, 4);
                ++decoded;
            } catch (const Error&) {
                ++failed;
            }
        }
    }
    // Both counts must be above zero, or the damage would have exercised just one of the two
    // outcomes.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
}

// At 1/8, 101 x 50 gives 12.625 x 6.25, hence 13 x 7. Scales 3 and 16 are refused, and scale 1
// must match the plain decode byte for byte.
TEST(JpegDecode, ScaledDecodeRoundsSidesUp) {
    const std::vector<unsigned char> bytes = test::makeJpeg(101, 50);
    for (const auto& [d, w, h] : {std::tuple{1, 101, 50}, std::tuple{2, 51, 25},
                                  std::tuple{4, 26, 13}, std::tuple{8, 13, 7}}) {
        const Raster r = decodeJpegScaled(bytes, d);
        EXPECT_EQ(r.width(), w) << d;
        EXPECT_EQ(r.height(), h) << d;
    }
    EXPECT_EQ(decodeJpegScaled(bytes, 1), decodeJpeg(bytes));
    EXPECT_THROW(decodeJpegScaled(bytes, 3), Error);
    EXPECT_THROW(decodeJpegScaled(bytes, 16), Error);
}

// Neither 67 nor 45 is a multiple of 8, so the last blocks reach past the image and the padding
// must not show up in the size.
TEST(JpegEncode, WritesTheFinalImageFormat) {
    const Raster image = test::patternRaster(67, 45);
    const std::vector<unsigned char> bytes = encodeJpeg(image);
    test::expectFinalImageFormat(bytes, 67, 45);

    const Raster back = decodeJpeg(bytes);
    ASSERT_EQ(back.width(), 67);
    // The pattern's three-pixel colour bands suffer from 4:2:0; a broken encoder would be far off.
    EXPECT_LT(meanAbsDifference(back, image), 20.0);
}

// The encoder must not switch to one component when all pixels are grey. The sizes include a
// single pixel, a width one over 16 and a height one over 8.
TEST(JpegEncode, GreyLookingAndTinyRastersStillGetThreeComponents) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{2, 300}}) {
        const std::vector<unsigned char> bytes = encodeJpeg(test::patternRaster(w, h, true));
        const test::JpegStructure s = test::parseJpegStructure(bytes);
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.components.size(), 3u);
        EXPECT_EQ(decodeJpeg(bytes).width(), w);
        EXPECT_FALSE(readJpegHeader(bytes).grey);
    }
}

// A raster without columns gives an empty vector, not an error, even though its height is 10.
TEST(JpegEncode, SameRasterSameBytesAndEmptyRasterNoBytes) {
    const Raster image = test::patternRaster(40, 30);
    EXPECT_EQ(encodeJpeg(image), encodeJpeg(image));
    EXPECT_TRUE(encodeJpeg(Raster::white(0, 10)).empty());
}

} // namespace
} // namespace cd
