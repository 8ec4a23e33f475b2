#pragma once
// Test photos made with libjpeg, and a marker-level reader to check what an encoder wrote.

#include "imaging/Raster.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace cd::test {

// Chroma sampling of a colour test photo: 4:2:0 (2x2), 4:2:2 (2x1) or 4:4:4 (1x1).
enum class Sampling { S420, S422, S444 };

// The test pattern, w x h: smooth gradients, colour bands a few pixels wide (so that chroma
// subsampling and upsampling matter) and deterministic noise. Same arguments, same pixels.
// With grey set, R = G = B.
cd::Raster patternRaster(int w, int h, bool grey = false);

// patternRaster() encoded in memory: a grey photo has one component (sampling is ignored),
// progressive uses the library's standard progression, quality is the IJG scale (1..100).
// Aborts the test program on a library error (it only happens for nonsense arguments).
// With arithmetic set, the entropy coding is arithmetic instead of Huffman; restartRows > 0
// puts a restart marker after every that many MCU rows.
std::vector<unsigned char> makeJpeg(int w, int h, Sampling sampling = Sampling::S420,
                                    bool grey = false, bool progressive = false, int quality = 90,
                                    bool arithmetic = false, int restartRows = 0);

// Any raster encoded as makeJpeg() encodes its pattern (grey keeps the red channel only).
std::vector<unsigned char> encodeTestJpeg(const cd::Raster& pixels,
                                          Sampling sampling = Sampling::S420, bool grey = false,
                                          bool progressive = false, int quality = 90,
                                          bool arithmetic = false, int restartRows = 0);

// How a four-component photo is stored: CMYK with an Adobe marker (inks inverted, 255 = no ink,
// as Photoshop writes them), CMYK without any marker (plain inks, 0 = no ink), or YCCK, which
// always carries the Adobe marker and whose CMYK (inverted) is colour-transformed like YCbCr.
enum class FourComponents { CmykAdobe, CmykPlain, YcckAdobe };

// A w x h four-component photo of the given stored values (w * h * 4 bytes, C M Y K per pixel,
// exactly as they go into the file). At quality 100 a flat area comes back as it was stored
// (YCCK within the rounding of its colour transform).
std::vector<unsigned char> makeFourComponentJpeg(int w, int h, FourComponents kind,
                                                 const std::vector<unsigned char>& stored,
                                                 bool progressive = false, int quality = 100);

// Stored values for makeFourComponentJpeg(): C, M, Y from patternRaster()'s R, G, B and K a
// gentle diagonal ramp, so every channel has detail.
std::vector<unsigned char> fourComponentPattern(int w, int h);

// --- Hostile files, made from good ones at the marker level ----------------------------------

// The offset of the first frame header (the 0xFF of SOFn) in a JPEG stream, or 0 if none.
std::size_t frameHeaderAt(const std::vector<unsigned char>& jpeg);

// The stream with the frame header claiming w x h pixels; the data stay those of the real
// (smaller) photo, so decoding runs out of data after the first few blocks.
std::vector<unsigned char> withClaimedSize(std::vector<unsigned char> jpeg, int w, int h);

// The stream with its frame header made extended sequential (SOF1) with `bits` bits per sample,
// as a 12-bit photo's header reads.
std::vector<unsigned char> withPrecision(std::vector<unsigned char> jpeg, int bits);

// A progressive stream with its last scan (a refinement scan) repeated until the file has
// `scans` scans in all. The encoder refuses such a script; the decoder only warns about it.
std::vector<unsigned char> withScans(const std::vector<unsigned char>& progressive, int scans);

// The stream with its quantisation tables taken out: the header still reads, the decoding
// fails at its start.
std::vector<unsigned char> withoutQuantTables(std::vector<unsigned char> jpeg);

// The stream with an APP1 segment of `payload` bytes (at most 65533) right after SOI.
std::vector<unsigned char> withApp1(std::vector<unsigned char> jpeg, std::size_t payload);

// makeJpeg() written to a file.
void writeJpeg(const std::string& path, int w, int h, Sampling sampling = Sampling::S420,
               bool grey = false, bool progressive = false, int quality = 90);

// What the markers of a JPEG stream say, read without libjpeg.
struct JpegComponent {
    int id = 0;
    int h = 0; // horizontal sampling factor
    int v = 0; // vertical sampling factor
    int quantTable = 0;
};
struct JpegStructure {
    bool valid = false;  // SOI first, EOI found, every segment well formed
    int frameMarker = 0; // 0xC0 baseline, 0xC1 extended, 0xC2 progressive...
    int width = 0;
    int height = 0;
    int precision = 0;
    std::vector<JpegComponent> components;
    bool jfif = false; // an APP0 "JFIF\0" segment
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    std::vector<int> markers; // every marker after SOI in order (0xE0 for APP0, 0xDB, ...)
    std::map<int, std::array<int, 64>> quantTables; // by table id, in natural (row) order
    int quantPrecision = 0;                         // highest Pq seen (0 = 8-bit values only)
    // DHT tables by (class << 4 | id), class 0 = DC, 1 = AC: the 16 code-length counts.
    std::map<int, std::array<int, 16>> huffmanBits;
    std::map<int, std::vector<int>> huffmanValues;
    int scans = 0;
    int restartInterval = 0;
};
JpegStructure parseJpegStructure(const std::vector<unsigned char>& bytes);

// The standard quantisation table (0 luminance, 1 chrominance) scaled to a quality the way the
// IJG library does it: scale = q < 50 ? 5000 / q : 200 - 2q; value = (base * scale + 50) / 100,
// at least 1 and, with baseline forced, at most 255. Natural order.
std::array<int, 64> standardQuantTable(int table, int quality, bool forceBaseline = true);

// The code-length counts of the standard Huffman tables (same keys as huffmanBits).
std::array<int, 16> standardHuffmanBits(int key);

// Checks (gtest expectations) that `bytes` is the final image format at w x h: baseline JFIF
// 1.01 with density 1 x 1 and no unit, three components at 4:2:0, the standard tables at
// quality 90, one scan, no restarts and no other markers.
void expectFinalImageFormat(const std::vector<unsigned char>& bytes, int w, int h);

} // namespace cd::test
