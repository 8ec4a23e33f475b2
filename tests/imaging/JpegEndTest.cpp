#include "imaging/JpegEnd.h"

#include "support/CasePrinter.h"
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using Bytes = std::vector<unsigned char>;

bool ends(const Bytes& b) {
    return hasEndOfImage(b);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EndCase {
    const char* what;
    Bytes bytes;
    bool ends;
};

class EndOfImage : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfImage, IsFoundAfterTheLastScanOnly) {
    EXPECT_EQ(ends(GetParam().bytes), GetParam().ends) << GetParam().what;
}

// Streams made by hand: SOI, segments with their lengths, a scan header and its data.
const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
const Bytes kApp0 = {0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46};
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x03, 0x01};
// A thumbnail inside APP1: its own SOI and EOI are segment bytes, not markers.
const Bytes kApp1WithThumbnail = {0xFF, 0xE1, 0x00, 0x08, 0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xD9};

const EndCase kCases[] = {
    {"nothing", {}, false},
    {"SOI alone", kSoi, false},
    {"SOI and EOI", kSoi + kEoi, true},
    {"no SOI first", kApp0 + kEoi, false},
    {"data without their end", kSoi + kApp0 + kSos + Bytes{0x12, 0x34, 0x56}, false},
    {"data and their end", kSoi + kApp0 + kSos + Bytes{0x12, 0x34} + kEoi, true},
    {"stuffed FF 00 and restart markers in the data",
     kSoi + kSos + Bytes{0xFF, 0x00, 0x11, 0xFF, 0xD0, 0x22, 0xFF, 0xD7, 0x33} + kEoi, true},
    {"a stuffed FF 00 at the very end", kSoi + kSos + Bytes{0x11, 0xFF, 0x00}, false},
    {"a lone FF at the very end", kSoi + kSos + Bytes{0x11, 0xFF}, false},
    {"fill bytes before the end", kSoi + kSos + Bytes{0x11, 0xFF, 0xFF, 0xFF, 0xD9}, true},
    {"a second scan after a table",
     kSoi + kSos + Bytes{0x11} + Bytes{0xFF, 0xC4, 0x00, 0x03, 0x00} + kSos + Bytes{0x22} + kEoi,
     true},
    {"the end inside a thumbnail only", kSoi + kApp1WithThumbnail + kSos + Bytes{0x11}, false},
    {"a thumbnail, then the real end", kSoi + kApp1WithThumbnail + kSos + Bytes{0x11} + kEoi, true},
    {"a segment longer than the file", kSoi + Bytes{0xFF, 0xE1, 0x01, 0x00, 0xFF, 0xD9}, false},
    {"a segment length below 2", kSoi + Bytes{0xFF, 0xE1, 0x00, 0x01} + kEoi, false},
    {"a trailer after the end", kSoi + kSos + Bytes{0x11} + kEoi + Bytes{'t', 'r', 'a', 'i', 'l'},
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, EndOfImage, ::testing::ValuesIn(kCases));

// Real photos, every way the encoder writes them: the end marker is their last two bytes, so
// every shorter prefix lacks it, and whatever is appended after it leaves it found.
TEST(EndOfImage, RealPhotosCutAnywhereLackIt) {
    const std::vector<std::pair<const char*, Bytes>> photos = {
        {"baseline", test::makeJpeg(64, 48)},
        {"progressive", test::makeJpeg(64, 48, test::Sampling::S420, false, true)},
        {"arithmetic", test::makeJpeg(64, 48, test::Sampling::S444, false, false, 90, true)},
        {"grey", test::makeJpeg(64, 48, test::Sampling::S444, true)},
        {"with a 64 KB APP1", test::withApp1(test::makeJpeg(64, 48), 65533)},
    };
    for (const auto& [what, photo] : photos) {
        SCOPED_TRACE(what);
        ASSERT_EQ(photo[photo.size() - 2], 0xFF);
        ASSERT_EQ(photo[photo.size() - 1], 0xD9);
        EXPECT_TRUE(ends(photo));
        for (std::size_t n = 0; n < photo.size(); ++n)
            ASSERT_FALSE(ends(Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(n))))
                << "cut to " << n << " of " << photo.size() << " bytes";
        EXPECT_TRUE(ends(photo + Bytes(1000, 0xFF)));
        EXPECT_TRUE(ends(photo + test::makeJpeg(16, 16)));
    }
}

// Entropy-coded data `length` bytes long whose 0xFF bytes are all stuffed, one every few bytes,
// so that they fall on every position a block of the search can start, end or straddle.
Bytes stuffedData(std::size_t length) {
    Bytes data;
    for (std::size_t i = 0; data.size() < length; ++i) {
        if (i % 5 == 2 && data.size() + 2 <= length) {
            data.push_back(0xFF);
            data.push_back(0x00);
        } else {
            data.push_back(static_cast<unsigned char>(0x10 + i % 0xE0));
        }
    }
    return data;
}

// Long data, so that the marker that decides lands anywhere within and across the blocks the
// search looks at whole: the end found wherever it stands, and not found when the data stop
// one byte short of it, or when only a restart marker or a stuffed 0xFF stands there.
TEST(EndOfImage, IsFoundWhereverItStandsInLongData) {
    for (std::size_t length = 0; length < 300; ++length) {
        SCOPED_TRACE("data of " + std::to_string(length) + " bytes");
        const Bytes scan = kSoi + kSos + stuffedData(length);
        EXPECT_TRUE(ends(scan + kEoi));
        EXPECT_FALSE(ends(scan + Bytes{0xFF}));
        EXPECT_FALSE(ends(scan));
        EXPECT_TRUE(ends(scan + Bytes{0xFF, 0xFF, 0xFF} + kEoi));
        EXPECT_FALSE(ends(scan + Bytes{0xFF, 0xFF, 0xFF}));
        EXPECT_FALSE(ends(scan + Bytes{0xFF, 0xD3} + stuffedData(length)));
        EXPECT_TRUE(ends(scan + Bytes{0xFF, 0xD3} + stuffedData(length) + kEoi));
        EXPECT_FALSE(ends(scan + Bytes{0xFF, 0x00}));
        // A table between two scans, its length then passed over as a segment's.
        EXPECT_TRUE(
            ends(scan + Bytes{0xFF, 0xC4, 0x00, 0x04, 0xFF, 0xD9} + kSos + Bytes{0x22} + kEoi));
        EXPECT_FALSE(ends(scan + Bytes{0xFF, 0xC4, 0x00, 0x04, 0xFF, 0xD9} + kSos + Bytes{0x22}));
    }
}

} // namespace
} // namespace cd
