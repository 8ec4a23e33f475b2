// Photos that other programs write in ways our own encoder never does, and photos made to
// hurt: too many scans, four components, 12-bit samples, arithmetic coding, huge markers.
#include "imaging/Jpeg.h"
#include "imaging/PreviewPhoto.h"
#include "platform/sys/Error.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::FourComponents;
using test::Sampling;

using Bytes = std::vector<unsigned char>;

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Every row of these tables has a name: gtest prints it, and it ends the test's name.
template <class Row>
concept NamedRow = requires(const Row& r) {
    r.name;
};

template <NamedRow Row> std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.name;
}

const auto byName = [](const auto& p) { return std::string(p.param.name); };

// Every way a photo gets decoded: whole, a rectangle of it, scaled, and drawn as the preview.
struct Decoder {
    const char* name;
    std::function<Raster(const Bytes&)> decode;
};

Raster previewOf(const Bytes& bytes) {
    const auto photo = PreviewPhoto::fromBytes(std::make_shared<const Bytes>(bytes));
    return *photo->decodedFor(photo->width(), photo->height());
}

const std::vector<Decoder> kDecoders = {
    {"Full", [](const Bytes& b) { return decodeJpeg(b); }},
    {"Region",
     [](const Bytes& b) {
         const JpegHeader h = readJpegHeader(b);
         return decodeJpegRegion(b, {0, 0, h.width, h.height});
     }},
    {"InnerRegion",
     [](const Bytes& b) {
         return decodeJpegRegion(b, {3, 2, 13, 9});
     }},
    {"Scaled", [](const Bytes& b) { return decodeJpegScaled(b, 2); }},
};

// The header read, the preview and every decoder refuse the photo with `message`.
void expectRefusedEverywhere(const Bytes& bytes, const std::string& message) {
    EXPECT_EQ(errorOf([&] { readJpegHeader(bytes); }), message);
    EXPECT_EQ(errorOf([&] { PreviewPhoto::fromBytes(std::make_shared<const Bytes>(bytes)); }),
              message);
    for (const Decoder& d : kDecoders)
        EXPECT_EQ(errorOf([&] { d.decode(bytes); }), message) << d.name;
}

// --- The scan limit ---------------------------------------------------------------------------

class ScanLimit : public ::testing::TestWithParam<Decoder> {};

TEST_P(ScanLimit, LastScanAllowedDecodesTheOneAfterIsRefused) {
    const Bytes good = test::makeJpeg(32, 24, Sampling::S420, false, true);
    const Bytes atLimit = test::withScans(good, kMaxScans);
    ASSERT_EQ(test::parseJpegStructure(atLimit).scans, 500);
    // Repeating a refinement scan changes nothing that a decode of the good file shows
    // beyond the refinement it repeats, so only success is asked of it.
    EXPECT_EQ(errorOf([&] { GetParam().decode(atLimit); }), "no error");

    for (int scans : {kMaxScans + 1, 5000}) {
        const Bytes tooMany = test::withScans(good, scans);
        // The header is read from the first scan's start, so the size is still known.
        EXPECT_EQ(readJpegHeader(tooMany), (JpegHeader{32, 24, false, true}));
        EXPECT_EQ(errorOf([&] { GetParam().decode(tooMany); }),
                  "Too many scans in JPEG file: more than 500")
            << scans;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDecode, ScanLimit, ::testing::ValuesIn(kDecoders), byName);

TEST(ScanLimit, SequentialFilesAreNotAffected) {
    const Bytes baseline = test::makeJpeg(32, 24);
    EXPECT_EQ(errorOf([&] { decodeJpeg(baseline); }), "no error");
}

// Nothing of it is decoded for the preview, which then draws it white.
TEST(ScanLimit, ThePreviewOfARefusedFileDecodesToNothing) {
    const Bytes tooMany = test::withScans(test::makeJpeg(16, 16, Sampling::S444, false, true), 600);
    const auto photo = PreviewPhoto::fromBytes(std::make_shared<const Bytes>(tooMany));
    EXPECT_TRUE(photo->decodedFor(8, 8)->empty());
}

// --- Four components --------------------------------------------------------------------------

// A 16 x 16 photo of one stored value, at quality 100.
Bytes flatFourComponent(FourComponents kind, const std::array<unsigned char, 4>& stored) {
    Bytes values;
    for (int i = 0; i < 16 * 16; ++i)
        values.insert(values.end(), stored.begin(), stored.end());
    return test::makeFourComponentJpeg(16, 16, kind, values);
}

struct FlatColour {
    const char* name;
    FourComponents kind;
    std::array<unsigned char, 4> stored;
    std::array<int, 3> rgb;
    int tolerance; // YCCK passes the colour transform twice
};

class FourComponentColour : public ::testing::TestWithParam<std::tuple<FlatColour, Decoder>> {};

// A flat 16 x 16 photo at quality 100 comes back as stored, so every pixel must be the
// colour worked out by hand from the stored values.
TEST_P(FourComponentColour, IsConvertedToRgb) {
    const auto& [colour, decoder] = GetParam();
    const Bytes jpeg = flatFourComponent(colour.kind, colour.stored);
    const Raster out = decoder.decode(jpeg);
    ASSERT_FALSE(out.empty());
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(out.pixel(x, y)[ch], colour.rgb[static_cast<std::size_t>(ch)],
                            colour.tolerance)
                    << x << "," << y << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, FourComponentColour,
    ::testing::Combine(
        ::testing::Values(
            // Inverted inks: R = C * K / 255 (200 * 220 / 255 = 172.5, 100 * 220 / 255 = 86.3,
            // 50 * 220 / 255 = 43.1).
            FlatColour{
                "AdobeCmyk", FourComponents::CmykAdobe, {200, 100, 50, 220}, {173, 86, 43}, 0},
            FlatColour{"AdobeCmykNoInkIsWhite",
                       FourComponents::CmykAdobe,
                       {255, 255, 255, 255},
                       {255, 255, 255},
                       0},
            FlatColour{"AdobeCmykFullBlackIsBlack",
                       FourComponents::CmykAdobe,
                       {255, 255, 255, 0},
                       {0, 0, 0},
                       0},
            FlatColour{
                "AdobeYcck", FourComponents::YcckAdobe, {200, 100, 50, 220}, {173, 86, 43}, 2},
            FlatColour{"AdobeYcckNoInkIsWhite",
                       FourComponents::YcckAdobe,
                       {255, 255, 255, 255},
                       {255, 255, 255},
                       1},
            // Plain inks: R = (255 - C) * (255 - K) / 255 (55 * 35 / 255 = 7.5, 155 * 35 / 255 =
            // 21.3, 205 * 35 / 255 = 28.1).
            FlatColour{"PlainCmyk", FourComponents::CmykPlain, {200, 100, 50, 220}, {8, 21, 28}, 0},
            FlatColour{"PlainCmykNoInkIsWhite",
                       FourComponents::CmykPlain,
                       {0, 0, 0, 0},
                       {255, 255, 255},
                       0},
            FlatColour{"PlainCmykCyanIsCyan",
                       FourComponents::CmykPlain,
                       {255, 0, 0, 0},
                       {0, 255, 255},
                       0}),
        ::testing::ValuesIn(kDecoders)),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

TEST(FourComponentColour, ThePreviewDrawsTheConvertedColour) {
    const Bytes jpeg = flatFourComponent(FourComponents::CmykAdobe, {200, 100, 50, 220});
    const Raster shown = previewOf(jpeg);
    ASSERT_EQ(shown.width(), 16);
    EXPECT_EQ(shown.pixel(5, 5)[0], 173);
    EXPECT_EQ(shown.pixel(5, 5)[1], 86);
    EXPECT_EQ(shown.pixel(5, 5)[2], 43);
}

struct FourComponentFile {
    const char* name;
    FourComponents kind;
    bool progressive;
};

class FourComponentRegion : public ::testing::TestWithParam<FourComponentFile> {};

// The rectangle decode crops and converts row by row; it must agree with the whole photo.
TEST_P(FourComponentRegion, EqualsTheSameRectangleOfTheWholePhoto) {
    const Bytes jpeg = test::makeFourComponentJpeg(
        70, 45, GetParam().kind, test::fourComponentPattern(70, 45), GetParam().progressive, 85);
    const Raster full = decodeJpeg(jpeg);
    ASSERT_EQ(full.width(), 70);
    const PixelRect rect{33, 17, 61, 40};
    const Raster region = decodeJpegRegion(jpeg, rect);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(region.pixel(x - rect.left, y - rect.top)[ch], full.pixel(x, y)[ch])
                    << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FourComponentRegion,
    ::testing::Values(FourComponentFile{"Cmyk", FourComponents::CmykAdobe, false},
                      FourComponentFile{"Ycck", FourComponents::YcckAdobe, false},
                      FourComponentFile{"PlainCmyk", FourComponents::CmykPlain, false},
                      FourComponentFile{"ProgressiveYcck", FourComponents::YcckAdobe, true}),
    byName);

// --- Precision, entropy coding, markers --------------------------------------------------------

TEST(TwelveBitPhoto, IsRefusedWhenItsHeaderIsRead) {
    const Bytes twelve = test::withPrecision(test::makeJpeg(32, 24), 12);
    ASSERT_EQ(test::parseJpegStructure(twelve).precision, 12);
    // 15: the library's "Unsupported JPEG data precision".
    expectRefusedEverywhere(twelve, "JPEG error #15");
}

class ArithmeticCoding : public ::testing::TestWithParam<bool> {};

// Arithmetic and Huffman coding are both lossless over the same coefficients, so the pixels
// must be those of the Huffman-coded photo.
TEST_P(ArithmeticCoding, DecodesToTheSamePixelsAsHuffman) {
    const bool progressive = GetParam();
    const Bytes huffman = test::makeJpeg(45, 30, Sampling::S420, false, progressive);
    const Bytes arithmetic = test::makeJpeg(45, 30, Sampling::S420, false, progressive, 90, true);
    ASSERT_NE(huffman, arithmetic);
    EXPECT_EQ(test::parseJpegStructure(arithmetic).frameMarker, progressive ? 0xCA : 0xC9);
    for (const Decoder& d : kDecoders)
        EXPECT_TRUE(d.decode(arithmetic) == d.decode(huffman)) << d.name;
    EXPECT_TRUE(previewOf(arithmetic) == previewOf(huffman));
}

INSTANTIATE_TEST_SUITE_P(SequentialAndProgressive, ArithmeticCoding, ::testing::Bool());

TEST(LargestMarker, An64KbApp1SegmentChangesNothing) {
    const Bytes plain = test::makeJpeg(40, 30);
    const Bytes withExif = test::withApp1(plain, 65533);
    ASSERT_EQ(withExif.size(), plain.size() + 65537);
    ASSERT_TRUE(test::parseJpegStructure(withExif).valid);
    EXPECT_EQ(readJpegHeader(withExif), readJpegHeader(plain));
    for (const Decoder& d : kDecoders)
        EXPECT_TRUE(d.decode(withExif) == d.decode(plain)) << d.name;
}

// --- Claimed sizes ---------------------------------------------------------------------------

// A 16 x 16 photo claiming 20000 x 12500, exactly kMaxPixels: accepted, and a rectangle of it
// costs the rectangle and a few rows, not the claimed 750 MB.
TEST(ClaimedSize, ExactlyAtThePixelLimitIsDecodedByTheRectangle) {
    const Bytes atLimit = test::withClaimedSize(test::makeJpeg(16, 16), 20000, 12500);
    ASSERT_EQ(20000LL * 12500, kMaxPixels);
    EXPECT_EQ(readJpegHeader(atLimit), (JpegHeader{20000, 12500, false, false}));
    const Raster region = decodeJpegRegion(atLimit, {0, 0, 64, 48});
    EXPECT_EQ(region.width(), 64);
    EXPECT_EQ(region.height(), 48);
    // The photo's own pixels are where the data lie.
    const Raster real = decodeJpeg(test::makeJpeg(16, 16));
    for (int x = 0; x < 8; ++x)
        EXPECT_NEAR(region.pixel(x, 0)[0], real.pixel(x, 0)[0], 8) << x;
}

struct Claim {
    const char* name;
    bool progressive;
    int w;
    int h;
};

class OverTheLimit : public ::testing::TestWithParam<Claim> {};

TEST_P(OverTheLimit, IsRefusedByEveryEntryPointBeforeAnythingIsDecoded) {
    const Claim& c = GetParam();
    const Bytes claim = test::withClaimedSize(
        test::makeJpeg(16, 16, Sampling::S420, false, c.progressive), c.w, c.h);
    const std::string message = "Image too large: " + std::to_string(c.w) + " x " +
                                std::to_string(c.h) + " pixels (at most 250000000 pixels)";
    expectRefusedEverywhere(claim, message);
    // Nor do the smallest rectangle and the strongest scaling get round the limit.
    EXPECT_EQ(errorOf([&] { decodeJpegRegion(claim, {0, 0, 8, 8}); }), message);
    EXPECT_EQ(errorOf([&] { decodeJpegScaled(claim, 8); }), message);
}

INSTANTIATE_TEST_SUITE_P(Claims, OverTheLimit,
                         ::testing::Values(Claim{"OneRowAbove", false, 20000, 12501},
                                           Claim{"Largest", false, 65500, 65500},
                                           Claim{"LargestProgressive", true, 65500, 65500}),
                         byName);

// --- Coefficient memory ------------------------------------------------------------------------

struct CoefficientClaim {
    const char* name;
    Bytes bytes;
    const char* refusal; // nullptr: accepted
};

class CoefficientMemory : public ::testing::TestWithParam<CoefficientClaim> {};

// Judged from the header alone, so these tiny files never make the library ask for what they
// claim; an accepted one is only looked at, not decoded (that would really take the memory).
TEST_P(CoefficientMemory, IsLimitedBeforeAnythingIsAllocated) {
    const CoefficientClaim& c = GetParam();
    if (!c.refusal) {
        EXPECT_EQ(errorOf([&] { readJpegHeader(c.bytes); }), "no error");
        return;
    }
    expectRefusedEverywhere(c.bytes, c.refusal);
}

Bytes progressiveClaim(Sampling sampling, int w, int h) {
    return test::withClaimedSize(test::makeJpeg(16, 16, sampling, false, true), w, h);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, CoefficientMemory,
    ::testing::Values(
        // 2500 x 1564 luminance blocks (whole MCUs) and two chroma components of 1250 x 782:
        // 750,720,000 bytes.
        CoefficientClaim{"Progressive420AtThePixelLimit",
                         progressiveClaim(Sampling::S420, 20000, 12500), nullptr},
        // 2500 x 1563 and 2 x 1250 x 1563 blocks: 1,000,320,000 bytes.
        CoefficientClaim{"Progressive422AtThePixelLimit",
                         progressiveClaim(Sampling::S422, 20000, 12500), nullptr},
        // 1625 x 1625 blocks, three times: 1,014,000,000 bytes.
        CoefficientClaim{"Progressive444Of169Megapixels",
                         progressiveClaim(Sampling::S444, 13000, 13000), nullptr},
        // 2500 x 1563 blocks, three times: 1,500,480,000 bytes.
        CoefficientClaim{"Progressive444AtThePixelLimit",
                         progressiveClaim(Sampling::S444, 20000, 12500),
                         "Image too large to decode: 20000 x 12500 pixels in several scans "
                         "need 1431 MB (at most 1024 MB)"},
        // 1750 x 1750 blocks, four times: 1,568,000,000 bytes.
        CoefficientClaim{"ProgressiveCmyk",
                         test::withClaimedSize(
                             test::makeFourComponentJpeg(16, 16, FourComponents::CmykAdobe,
                                                         test::fourComponentPattern(16, 16), true),
                             14000, 14000),
                         "Image too large to decode: 14000 x 14000 pixels in several scans "
                         "need 1496 MB (at most 1024 MB)"},
        // (1 MB here is 2^20 bytes.) A single scan is decoded a row of blocks at a time, whatever
        // its size.
        CoefficientClaim{
            "Sequential444AtThePixelLimit",
            test::withClaimedSize(test::makeJpeg(16, 16, Sampling::S444), 20000, 12500), nullptr}),
    byName);

} // namespace
} // namespace cd
