#pragma once

#include "imaging/Raster.h"

#include <span>
#include <vector>

namespace cd {

// JPEG reading and writing over libjpeg (the IJG 6b interface of libjpeg-turbo).
//
// Every library error ends the call with cd::Error("JPEG error #<code>") carrying libjpeg's
// message code: 53 for data that do not start with the JPEG start-of-image marker, 42 for empty
// data, 51 for data that end before the first frame and scan (a header cut short). Warnings
// (such as data ending early after a complete header) are ignored and the picture is used as
// the library reconstructs it. Photos of more than kMaxPixels pixels are refused (see
// readJpegHeader) before anything is decoded, and a file with more than kMaxScans scans fails
// every decode with "Too many scans in JPEG file: more than 500" as soon as the scan after the
// last one allowed begins. Only 8-bit samples are read: a 12-bit photo fails with the library's
// "JPEG error #15" (unsupported precision) when its header is read.
//
// Decoding always uses the same settings, so every decode of a photo agrees pixel for pixel:
// floating-point inverse DCT, smooth chroma upsampling, block smoothing on (it matters for
// progressive files only), no colour quantisation, RGB output, or 8-bit grey for a grey photo
// (widened to RGB in the raster, R = G = B). CMYK and YCCK photos are taken from the library
// as CMYK and made RGB here without colour management, a colour being what is left of white
// after the ink: R = (255 - C) * (255 - K) / 255, G and B likewise from M and Y, rounded to
// nearest. A file with an Adobe marker (the CMYK and YCCK files that most programs write)
// stores the inks inverted, 255 meaning no ink, so there R = C * K / 255.

// The most scans we decode in one file. A progressive photo normally has about ten (libjpeg's
// standard progression has 10 for a colour photo, 6 for a grey one) and encoders that tune
// their scripts stay well below a hundred, while each scan costs a pass over the whole image
// however few bytes it holds: a small file of thousands of scans could otherwise keep the
// program busy for minutes. 500 is also the limit libjpeg-turbo's own TurboJPEG interface
// applies when asked to guard against such files.
inline constexpr int kMaxScans = 500;

// The most memory the library may hold for one photo's coefficients, 1 GiB. Only photos whose
// components come in several scans (progressive ones, chiefly) need them, all at once: 2 bytes
// a sample, so 750 MB for a 4:2:0 photo at kMaxPixels and 1 GB at 4:2:2, while one at 4:4:4 is
// accepted up to about 178 megapixels and a four-component one up to about 134. Without the
// limit a 16 x 16 progressive file claiming kMaxPixels would have the library zero 1.5 to 2 GB.
inline constexpr long long kMaxCoefficientBytes = 1LL << 30;

struct JpegHeader {
    int width = 0;
    int height = 0;
    bool grey = false;
    bool progressive = false;
    bool operator==(const JpegHeader&) const = default;
};

// Parses the header (an image is required). Fails with "JPEG error #%d" for data that are no
// JPEG or whose header is broken, and with "Image too large: W x H pixels (at most 250000000
// pixels)" for a photo above kMaxPixels, which a few hundred bytes of header can claim, and
// with "Image too large to decode: W x H pixels in several scans need N MB (at most 1024 MB)"
// for one whose coefficients would take more than kMaxCoefficientBytes (N in units of 2^20
// bytes, rounded up).
JpegHeader readJpegHeader(std::span<const unsigned char> data);

// The whole photo at full size.
Raster decodeJpeg(std::span<const unsigned char> data);

// The photo's pixels under `rect` (photo pixels; it may reach outside the photo), as a raster of
// the rectangle's own size. Pixels of the rectangle outside the photo stay white and are never
// read. The result equals the same rectangle cut from decodeJpeg(), pixel for pixel, while the
// memory used is the rectangle plus the library's row buffers (for a progressive photo the
// library must also hold the whole image's coefficients, 2 bytes per sample). Rows below the
// rectangle are not decoded, so damage there goes unnoticed; the decoding is always started, so
// an error at its start (a missing quantisation table, say) fails the call whatever the
// rectangle. A rectangle with a zero side gives an empty raster; one with a negative side, or
// larger than kMaxPixels, fails with cd::Error.
Raster decodeJpegRegion(std::span<const unsigned char> data, const PixelRect& rect);

// The photo decoded at 1/denominator of its size (1, 2, 4 or 8; other values fail with
// cd::Error), each side ceil(side / denominator) pixels: the library's cheap scaled IDCT.
Raster decodeJpegScaled(std::span<const unsigned char> data, int denominator);

// The final image's JPEG stream, produced wholly in memory: the library's defaults, then the
// floating-point forward DCT and quality 90 with baseline forced; three components (YCbCr) with
// 4:2:0 sampling, one sequential scan, JFIF 1.01 with density 1 x 1 and no unit, the standard
// Huffman tables, no restart markers, no smoothing and no other markers. An empty raster gives
// an empty stream (nothing to encode). Library errors fail with "JPEG error #%d".
std::vector<unsigned char> encodeJpeg(const Raster& raster);

} // namespace cd
