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
std::vector<unsigned char> makeJpeg(int w, int h, Sampling sampling = Sampling::S420,
                                    bool grey = false, bool progressive = false, int quality = 90);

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
