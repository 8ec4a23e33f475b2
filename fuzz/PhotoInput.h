#pragma once

#include "imaging/Raster.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace cd::fuzz {

// The largest photo (by its header) the photo target takes further than the header, unless
// CD_FUZZ_MAX_PIXELS says otherwise. The program accepts photos up to kMaxPixels, whose decoding
// legitimately needs more than the fuzzer's 512 MB (a progressive photo's coefficients, up to
// 1 GiB) and, instrumented, more than its second: a 16 x 16 file claiming 15000 x 15000 pixels
// takes 0.5 to 1 s and 700 to 850 MB, and one claiming 16 megapixels, progressive and
// arithmetic-coded, a second. At 2 megapixels the slowest kind takes about an eighth of a
// second here, which leaves room under the second for a slower machine running the three
// targets on fewer cores; the big claims are the hostile-photo tests' business (or a long run
// with this bound and the fuzzer's limits raised).
inline constexpr long long kMaxFuzzedPhotoPixels = 2'000'000;

// One input of the photo target: the photo's bytes followed by a trailer of kTrailerSize bytes
// that holds the settings of the update cycle. An input shorter than the trailer is a photo on
// its own with the default settings.
//
// Trailer layout (16-bit values little-endian):
//   0  centre x: where in [-W/4, 5W/4] of the photo's width W (0 = left end, 65535 = right end)
//   2  centre y: the same over the height
//   4  cut-out width, 6 cut-out height, 8 final width, 10 final height
//  12  flags: bit 0 date and time on the stamp; bit 1 sizes taken raw (signed, -1099..1099,
//      so zero and negative sizes are tried) instead of 1..512 (cut-out) and 1..400 x 1..300
//      (final); bits 2..7 pick the day of the stamp
//  13  preview width - 1 (mod 64), 14 preview height - 1 (mod 64)
//  15  stamp text length (at most 8), 16..23 the stamp text's bytes (any bytes at all)
struct PhotoInput {
    static constexpr std::size_t kTrailerSize = 24;

    std::vector<unsigned char> photo;
    unsigned centreXAt = 0x8000;
    unsigned centreYAt = 0x8000;
    int cutW = 101;
    int cutH = 75;
    int finalW = 320;
    int finalH = 240;
    bool date = true;
    std::time_t time = 1766412345;
    int previewW = 64;
    int previewH = 48;
    std::string text = "Webcam";

    int centreX(int photoWidth) const { return spread(centreXAt, photoWidth); }
    int centreY(int photoHeight) const { return spread(centreYAt, photoHeight); }

    static PhotoInput parse(const unsigned char* data, std::size_t size) {
        PhotoInput in;
        if (size < kTrailerSize) {
            in.photo.assign(data, data + size);
            return in;
        }
        const std::size_t photoSize = size - kTrailerSize;
        in.photo.assign(data, data + photoSize);
        const unsigned char* t = data + photoSize;
        const auto u16 = [t](int at) { return static_cast<unsigned>(t[at] | (t[at + 1] << 8)); };
        in.centreXAt = u16(0);
        in.centreYAt = u16(2);
        const bool raw = (t[12] & 2) != 0;
        const auto size16 = [&](int at, int limit) {
            if (raw) return static_cast<int>(static_cast<std::int16_t>(u16(at))) % 1100;
            return 1 + static_cast<int>(u16(at) % static_cast<unsigned>(limit));
        };
        in.cutW = size16(4, 512);
        in.cutH = size16(6, 512);
        in.finalW = size16(8, 400);
        in.finalH = size16(10, 300);
        in.date = (t[12] & 1) != 0;
        in.time = 1766412345 + 86400 * static_cast<std::time_t>(t[12] >> 2);
        in.previewW = 1 + t[13] % 64;
        in.previewH = 1 + t[14] % 64;
        const std::size_t textLength = t[15] < 8 ? t[15] : 8;
        in.text.assign(reinterpret_cast<const char*>(t + 16), textLength);
        return in;
    }

    // The trailer that parse() reads back as these settings (sizes in the 1..limit form).
    std::vector<unsigned char> trailer() const {
        std::vector<unsigned char> t(kTrailerSize, 0);
        const auto put16 = [&t](int at, unsigned v) {
            t[at] = static_cast<unsigned char>(v & 0xFF);
            t[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        };
        put16(0, centreXAt);
        put16(2, centreYAt);
        put16(4, static_cast<unsigned>(cutW - 1));
        put16(6, static_cast<unsigned>(cutH - 1));
        put16(8, static_cast<unsigned>(finalW - 1));
        put16(10, static_cast<unsigned>(finalH - 1));
        t[12] = date ? 1 : 0;
        t[13] = static_cast<unsigned char>(previewW - 1);
        t[14] = static_cast<unsigned char>(previewH - 1);
        const std::size_t n = text.size() < 8 ? text.size() : 8;
        t[15] = static_cast<unsigned char>(n);
        for (std::size_t i = 0; i < n; ++i)
            t[16 + i] = static_cast<unsigned char>(text[i]);
        return t;
    }

private:
    static int spread(unsigned at, int side) {
        const long long s = side;
        return static_cast<int>(-s / 4 + static_cast<long long>(at) * (s * 3 / 2 + 1) / 65536);
    }
};

} // namespace cd::fuzz
