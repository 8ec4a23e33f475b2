/*
 * Builds JPEG streams in memory, damages them in chosen ways, and reads their markers back to
 * check an encoder's output. Pixels come from patternRaster() or the caller, go row by row through
 * a MemoryCompressor and come out as a byte vector. The with...() functions edit such a vector by
 * walking its segments, without decoding anything. parseJpegStructure() is written apart from
 * libjpeg, so expectFinalImageFormat() can compare its findings with tables computed here instead
 * of trusting the library about itself.
 */
#include "support/JpegFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

namespace cd::test {

namespace {

// Maps a coefficient's place in the file's zigzag order to its index in row order: the third
// value, place 2, goes to index 8, which is row 1, column 0.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Both base tables are in row order, like the parsed ones they are compared with.
// standardQuantTable() returns them unchanged at quality 50, where the scale is 100.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Trap {
    jpeg_error_mgr mgr;
};

// libjpeg does not expect error_exit to return, so this ends the process once the message is
// printed. No error therefore reaches the callers, and they have no failure path.
[[noreturn]] void abortOnError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    std::fprintf(stderr, "JpegFactory: libjpeg error: %s\n", text);
    std::abort();
}

// A compressor into memory with the library's defaults for the input it is given; a library
// error aborts. The makers add their own settings to `c` and write their rows.
class MemoryCompressor {
public:
    MemoryCompressor(int w, int h, int components, J_COLOR_SPACE space) {
        // The order matters: jpeg_std_error() fills in the whole manager, so the own handler is
        // set after it, and both come before jpeg_create_compress(), which can already report an
        // error.
        c.err = jpeg_std_error(&trap_.mgr);
        trap_.mgr.error_exit = abortOnError;
        jpeg_create_compress(&c);
        // With out_ null the library allocates the buffer itself and enlarges it as needed.
        jpeg_mem_dest(&c, &out_, &size_);
        c.image_width = static_cast<JDIMENSION>(w);
        c.image_height = static_cast<JDIMENSION>(h);
        c.input_components = components;
        c.in_color_space = space;
        // Chooses the file's colour space and sampling from in_color_space, so the input must be
        // described before this call, and a maker's own settings must come after it.
        jpeg_set_defaults(&c);
    }
    ~MemoryCompressor() {
        jpeg_destroy_compress(&c);
        // Destroying the compressor does not release the memory destination's buffer; it belongs
        // to the caller and came from malloc.
        std::free(out_);
    }
    // A copy would share the buffer and free it twice, and its `c` would still point at the error
    // manager, out_ and size_ of the first object.
    MemoryCompressor(const MemoryCompressor&) = delete;
    MemoryCompressor& operator=(const MemoryCompressor&) = delete;

    // Once every row is written: the file.
    std::vector<unsigned char> finish() {
        // out_ and size_ are brought up to date only when the compression is finished, so they
        // must not be read before this.
        jpeg_finish_compress(&c);
        return {out_, out_ + size_};
    }

    jpeg_compress_struct c{};

private:
    Trap trap_{};
    unsigned char* out_ = nullptr;
    unsigned long size_ = 0;
};

unsigned char clampByte(int v) {
    return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

// A small integer hash, so the noise is the same on every run and every platform.
unsigned int mix(unsigned int x, unsigned int y) {
    // Unsigned arithmetic wraps by definition, which is what makes the result the same everywhere.
    unsigned int h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

} // namespace

cd::Raster patternRaster(int w, int h, bool grey) {
    cd::Raster r = cd::Raster::white(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned int n = mix(static_cast<unsigned>(x), static_cast<unsigned>(y));
            // n % 41 is 0 to 40, so the noise runs from -20 to 20. It is added to red and taken
            // from green, so the two move apart and the chroma varies as well.
            const int noise = static_cast<int>(n % 41) - 20;
            // The max() keeps an image one pixel wide or high from dividing by zero. With w = 101,
            // x = 50 gives 127 before the noise.
            const int red = x * 255 / std::max(1, w - 1) + noise;
            const int green = y * 255 / std::max(1, h - 1) - noise;
            // The band steps every 3 columns and every 5 rows through 0, 70, 140 and 210. With up
            // to 20 of noise, blue stays at 230 or below.
            const int blue = ((x / 3 + y / 5) % 4) * 70 + static_cast<int>((n >> 8) % 21);
            unsigned char* p = r.pixel(x, y);
            if (grey) {
                // Weights of 3, 6 and 1 tenths stand in for luminance. Red and green go in
                // unclamped, so only the sum is limited to a byte.
                p[0] = p[1] = p[2] = clampByte((red * 3 + green * 6 + blue) / 10);
            } else {
                p[0] = clampByte(red);
                p[1] = clampByte(green);
                p[2] = clampByte(blue);
            }
        }
    }
    return r;
}

std::vector<unsigned char> makeJpeg(int w, int h, Sampling sampling, bool grey, bool progressive,
                                    int quality, bool arithmetic, int restartRows) {
    return encodeTestJpeg(patternRaster(w, h, grey), sampling, grey, progressive, quality,
                          arithmetic, restartRows);
}

std::vector<unsigned char> encodeTestJpeg(const cd::Raster& pixels, Sampling sampling, bool grey,
                                          bool progressive, int quality, bool arithmetic,
                                          int restartRows) {
    const int w = pixels.width();
    const int h = pixels.height();
    MemoryCompressor compressor(w, h, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB);
    jpeg_compress_struct& c = compressor.c;
    // TRUE holds the table entries to 255, as baseline needs, even at low quality.
    jpeg_set_quality(&c, quality, TRUE);
    if (!grey) {
        // Only the first component's factors change. Chroma stays at the default 1x1, so 2x2 here
        // means one chroma sample for four pixels (4:2:0), 2x1 means 4:2:2 and 1x1 means 4:4:4.
        const int hs = sampling == Sampling::S444 ? 1 : 2;
        const int vs = sampling == Sampling::S420 ? 2 : 1;
        c.comp_info[0].h_samp_factor = hs;
        c.comp_info[0].v_samp_factor = vs;
    }
    if (progressive) jpeg_simple_progression(&c);
    c.arith_code = arithmetic ? TRUE : FALSE;
    // The library works out the interval in MCUs from this when compression starts; 0 leaves the
    // setting without effect.
    c.restart_in_rows = restartRows;
    // From here on the settings are fixed. TRUE has all tables written, so the stream is complete
    // in itself.
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    // jpeg_write_scanlines() advances next_scanline, so the loop needs no counter of its own.
    while (c.next_scanline < c.image_height) {
        const unsigned char* src = pixels.row(static_cast<int>(c.next_scanline));
        if (grey) {
            for (int x = 0; x < w; ++x)
                row[static_cast<std::size_t>(x)] = src[3 * x];
        } else {
            // Relies on stride() being no more than w * 3, the size of the row buffer.
            std::copy(src, src + pixels.stride(), row.begin());
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&c, &rowPointer, 1);
    }
    return compressor.finish();
}

std::vector<unsigned char> makeFourComponentJpeg(int w, int h, FourComponents kind,
                                                 const std::vector<unsigned char>& stored,
                                                 bool progressive, int quality) {
    // The rows below are addressed straight inside `stored`, so a shorter vector would be read
    // past its end.
    if (stored.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        throw std::invalid_argument("makeFourComponentJpeg: wrong number of stored values");
    // CMYK in the file, with the Adobe marker, unless changed below.
    MemoryCompressor compressor(w, h, 4, JCS_CMYK);
    jpeg_compress_struct& c = compressor.c;
    // The samples handed in are CMYK for each kind; here the library converts them to YCCK as it
    // writes. The plain kind differs from the Adobe one only in the missing marker, not in its
    // bytes.
    if (kind == FourComponents::YcckAdobe) jpeg_set_colorspace(&c, JCS_YCCK);
    if (kind == FourComponents::CmykPlain) c.write_Adobe_marker = FALSE;
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library only reads the row.
        JSAMPROW row = const_cast<unsigned char*>(stored.data()) +
                       static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(w) * 4;
        jpeg_write_scanlines(&c, &row, 1);
    }
    return compressor.finish();
}

std::vector<unsigned char> fourComponentPattern(int w, int h) {
    const cd::Raster rgb = patternRaster(w, h);
    std::vector<unsigned char> stored;
    stored.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = rgb.pixel(x, y);
            // K falls by 2 for each step right or down: 255 at the corner, 1 where x + y is 127,
            // and clamped to 0 from 128 on.
            stored.insert(stored.end(), {p[0], p[1], p[2], clampByte(255 - (x + y) * 2)});
        }
    }
    return stored;
}

std::size_t frameHeaderAt(const std::vector<unsigned char>& j) {
    // Starts behind the two bytes of SOI. No segment can begin at offset 0, which is why 0 can
    // mean that none was found.
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        // Of the range 0xC0 to 0xCF, the three left out are not frame headers: 0xC4 holds Huffman
        // tables, 0xC8 is reserved and 0xCC holds arithmetic conditioning.
        const int marker = j[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return i;
        if (marker == 0xDA) return 0;
        // The length counts its own two bytes but not the marker's two: a segment at 2 with length
        // 16 is followed by one at 20.
        i += 2 + (std::size_t{j[i + 2]} << 8 | j[i + 3]);
    }
    return 0;
}

std::vector<unsigned char> withClaimedSize(std::vector<unsigned char> j, int w, int h) {
    const std::size_t at = frameHeaderAt(j);
    if (at == 0) throw std::invalid_argument("withClaimedSize: no frame header");
    // Behind the marker, the length and the precision byte come height and then width, high byte
    // first: a height of 800 is stored as 3 and 32. Each field has 16 bits, so higher bits of w
    // and h are dropped.
    j[at + 5] = static_cast<unsigned char>(h >> 8);
    j[at + 6] = static_cast<unsigned char>(h & 0xFF);
    j[at + 7] = static_cast<unsigned char>(w >> 8);
    j[at + 8] = static_cast<unsigned char>(w & 0xFF);
    return j;
}

std::vector<unsigned char> withPrecision(std::vector<unsigned char> j, int bits) {
    const std::size_t at = frameHeaderAt(j);
    if (at == 0) throw std::invalid_argument("withPrecision: no frame header");
    // Marker and precision change together; the tables and the coded data stay as they were.
    j[at + 1] = 0xC1;
    j[at + 4] = static_cast<unsigned char>(bits);
    return j;
}

std::vector<unsigned char> withScans(const std::vector<unsigned char>& j, int scans) {
    const JpegStructure s = parseJpegStructure(j);
    if (!s.valid || s.scans < 1 || scans < s.scans)
        throw std::invalid_argument("withScans: needs a good stream with fewer scans");
    // The last scan runs from its SOS marker to the EOI marker that closes the stream.
    std::size_t lastScan = 0;
    // Coded data has 0xFF followed only by a zero or a restart marker, so it cannot pass for an
    // SOS, and the last match is the start of the last scan.
    for (std::size_t i = 2; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDA) lastScan = i;
    // Takes EOI to be the very last two bytes, so nothing may follow it in the stream.
    const std::size_t eoi = j.size() - 2;
    std::vector<unsigned char> out(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(eoi));
    // With 10 scans present and 500 asked for, 490 copies are added. Asking for the number already
    // there gives back the same stream.
    for (int n = s.scans; n < scans; ++n)
        out.insert(out.end(), j.begin() + static_cast<std::ptrdiff_t>(lastScan),
                   j.begin() + static_cast<std::ptrdiff_t>(eoi));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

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

std::vector<unsigned char> withApp1(std::vector<unsigned char> j, std::size_t payload) {
    // The 16-bit length includes itself, so 65535 - 2 is the most a payload can have.
    if (payload > 65533) throw std::invalid_argument("withApp1: a segment holds 65533 bytes");
    const std::size_t length = payload + 2;
    std::vector<unsigned char> segment = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                                          static_cast<unsigned char>(length & 0xFF)};
    // The literal's own terminator makes this six bytes, "Exif" and two zeros. A payload shorter
    // than that holds just its beginning.
    const char exif[] = "Exif\0";
    for (std::size_t i = 0; i < payload; ++i)
        segment.push_back(
            i < sizeof exif ? static_cast<unsigned char>(exif[i])
                            : static_cast<unsigned char>(mix(static_cast<unsigned>(i), 7) & 0xFF));
    j.insert(j.begin() + 2, segment.begin(), segment.end());
    return j;
}

void writeJpeg(const std::string& path, int w, int h, Sampling sampling, bool grey,
               bool progressive, int quality) {
    const std::vector<unsigned char> bytes = makeJpeg(w, h, sampling, grey, progressive, quality);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening and
    // writing.
    if (!file) throw std::runtime_error("writeJpeg: cannot write " + path);
}

JpegStructure parseJpegStructure(const std::vector<unsigned char>& b) {
    JpegStructure s;
    // Each early return hands back what was read so far with valid still false; only reaching EOI
    // sets it.
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return s;
    std::size_t pos = 2;
    const auto u16 = [&](std::size_t at) { return (b[at] << 8) | b[at + 1]; };
    while (pos + 2 <= b.size()) {
        if (b[pos] != 0xFF) return s;
        const int marker = b[pos + 1];
        // Recorded before the length is checked, so the list can end with the marker of a
        // malformed segment.
        s.markers.push_back(marker);
        if (marker == 0xD9) {
            s.valid = true;
            return s;
        }
        if (pos + 4 > b.size()) return s;
        const std::size_t length = static_cast<std::size_t>(u16(pos + 2));
        const std::size_t body = pos + 4;
        const std::size_t end = pos + 2 + length;
        if (length < 2 || end > b.size()) return s;
        // A length of 16 covers the fields read below. The comparison takes five bytes, so the
        // zero after "JFIF" has to match too.
        if (marker == 0xE0 && length >= 16 &&
            std::equal(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(body + 5),
                       "JFIF")) {
            s.jfif = true;
            s.jfifMajor = b[body + 5];
            s.jfifMinor = b[body + 6];
            s.densityUnit = b[body + 7];
            s.xDensity = u16(body + 8);
            s.yDensity = u16(body + 10);
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            s.frameMarker = marker;
            s.precision = b[body];
            s.height = u16(body + 1);
            s.width = u16(body + 3);
            const int count = b[body + 5];
            for (int i = 0; i < count; ++i) {
                const std::size_t at = body + 6 + static_cast<std::size_t>(i) * 3;
                // One byte packs both sampling factors, horizontal in the high half: 0x21 is 2
                // across and 1 down.
                s.components.push_back({b[at], b[at + 1] >> 4, b[at + 1] & 15, b[at + 2]});
            }
        } else if (marker == 0xDB) {
            std::size_t at = body;
            // One segment may carry several tables, one after the other, so this reads until the
            // segment's end. A later table with the same id replaces the earlier one.
            while (at < end) {
                const int pq = b[at] >> 4;
                const int tq = b[at] & 15;
                s.quantPrecision = std::max(s.quantPrecision, pq);
                ++at;
                std::array<int, 64> table{};
                for (int i = 0; i < 64; ++i) {
                    table[static_cast<std::size_t>(kNaturalOrder[static_cast<std::size_t>(i)])] =
                        pq ? u16(at) : b[at];
                    at += pq ? 2 : 1;
                }
                s.quantTables[tq] = table;
            }
        } else if (marker == 0xC4) {
            std::size_t at = body;
            while (at < end) {
                const int key = b[at];
                ++at;
                std::array<int, 16> bits{};
                int total = 0;
                // The 16 counts add up to the number of symbols that follow them, which is also
                // how far to step to the next table.
                for (int i = 0; i < 16; ++i)
                    total += bits[static_cast<std::size_t>(i)] =
                        b[at + static_cast<std::size_t>(i)];
                at += 16;
                s.huffmanBits[key] = bits;
                s.huffmanValues[key] = std::vector<int>(b.begin() + static_cast<long>(at),
                                                        b.begin() + static_cast<long>(at) + total);
                at += static_cast<std::size_t>(total);
            }
        } else if (marker == 0xDD) {
            // Restart markers are passed over with the coded data below and do not enter
            // s.markers, so this interval is what tells of them.
            s.restartInterval = u16(body);
        }
        // For SOS the segment is just the scan's header, so this is where its coded data begin.
        // Progressive files come back here once per scan, often with more Huffman tables between.
        pos = end;
        if (marker == 0xDA) {
            ++s.scans;
            // Entropy-coded data: skip to the next marker that is neither a stuffed 0xFF00
            // nor a restart marker.
            while (pos + 1 < b.size() && !(b[pos] == 0xFF && b[pos + 1] != 0x00 &&
                                           !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7)))
                ++pos;
        }
    }
    // The bytes ran out before an EOI, so valid is false.
    return s;
}

std::array<int, 64> standardQuantTable(int table, int quality, bool forceBaseline) {
    const std::array<int, 64>& base = table == 0 ? kLuminance : kChrominance;
    // Keeps the division below from meeting a quality of 0.
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<int, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) {
        // At quality 90 the scale is 20, so a base of 16 gives 370 / 100 = 3. At 100 the scale is
        // 0 and each entry is raised to 1; at 10 a base of 61 gives 305, cut to 255 for baseline.
        int v = (base[i] * scale + 50) / 100;
        v = std::clamp(v, 1, forceBaseline ? 255 : 32767);
        out[i] = v;
    }
    return out;
}

// Entry n - 1 is the number of codes n bits long. The counts add up to 12 for the DC tables and
// 162 for the AC ones; an unknown key gives all zeros.
std::array<int, 16> standardHuffmanBits(int key) {
    switch (key) {
    case 0x00:
        return {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    case 0x01:
        return {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    case 0x10:
        return {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    case 0x11:
        return {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    default:
        return {};
    }
}

void expectFinalImageFormat(const std::vector<unsigned char>& bytes, int w, int h) {
    const JpegStructure s = parseJpegStructure(bytes);
    // The ASSERT lines guard the indexing after them. They leave only this function, so the
    // calling test goes on unless it checks for the failure itself.
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.frameMarker, 0xC0); // baseline sequential
    EXPECT_EQ(s.precision, 8);
    EXPECT_EQ(s.width, w);
    EXPECT_EQ(s.height, h);
    ASSERT_EQ(s.components.size(), 3u);
    EXPECT_EQ(s.components[0].h, 2);
    EXPECT_EQ(s.components[0].v, 2);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(s.components[i].h, 1);
        EXPECT_EQ(s.components[i].v, 1);
        EXPECT_EQ(s.components[i].quantTable, 1);
    }
    EXPECT_EQ(s.components[0].quantTable, 0);
    EXPECT_TRUE(s.jfif);
    EXPECT_EQ(s.jfifMajor, 1);
    EXPECT_EQ(s.jfifMinor, 1);
    EXPECT_EQ(s.densityUnit, 0);
    EXPECT_EQ(s.xDensity, 1);
    EXPECT_EQ(s.yDensity, 1);
    EXPECT_EQ(s.quantPrecision, 0);
    ASSERT_EQ(s.quantTables.size(), 2u);
    EXPECT_EQ(s.quantTables.at(0), standardQuantTable(0, 90));
    // The ids must be exactly 0 and 1: at() throws for a missing one, which gtest reports as a
    // failure.
    EXPECT_EQ(s.quantTables.at(1), standardQuantTable(1, 90));
    for (int key : {0x00, 0x01, 0x10, 0x11})
        EXPECT_EQ(s.huffmanBits.at(key), standardHuffmanBits(key)) << key;
    EXPECT_EQ(s.scans, 1);
    EXPECT_EQ(s.restartInterval, 0);
    // Only the markers a plain JFIF file needs: no other APPn, no comment, no restart.
    for (int m : s.markers)
        EXPECT_TRUE(m == 0xE0 || m == 0xDB || m == 0xC0 || m == 0xC4 || m == 0xDA || m == 0xD9)
            << std::hex << m;
    // A valid stream has recorded at least its EOI, so front() has an element. JFIF wants its APP0
    // directly after SOI.
    EXPECT_EQ(s.markers.front(), 0xE0);
}

} // namespace cd::test
