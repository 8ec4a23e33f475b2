#pragma once

#include "platform/sys/UnfilledBytes.h"

#include <cstddef>
#include <vector>

namespace cd {

// The largest raster (and the largest photo) we agree to hold: 250 megapixels, 750 MB of RGB.
// Anything above is refused with a cd::Error before memory is asked for, so a size typed by
// mistake or a lying JPEG header cannot exhaust the machine.
inline constexpr long long kMaxPixels = 250'000'000;

// A rectangle in pixel coordinates: columns left..right-1, rows top..bottom-1. It may lie partly
// or wholly outside any image; nothing clamps it.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    // 64-bit, since a rectangle round a far-off centre can span more than 2^31 pixels.
    long long width() const { return static_cast<long long>(right) - left; }
    long long height() const { return static_cast<long long>(bottom) - top; }
    bool operator==(const PixelRect&) const = default;
};

// 24-bit RGB pixels, 3 bytes per pixel, rows top-down with no padding. Every raster of the
// program is one of these; grey photos are widened to RGB when decoded.
class Raster {
public:
    Raster() = default;

    // A white raster of w x h. A zero side gives an empty raster (no pixels) that keeps the
    // other side. Negative sides and more than kMaxPixels fail with cd::Error.
    static Raster white(long long w, long long h);
    // The same size rules, the bytes left as they are: for a raster whose every pixel is
    // written next.
    static Raster unfilled(long long w, long long h);

    // Takes w*h*3 bytes as they are; a wrong byte count fails with cd::Error.
    static Raster fromBytes(int w, int h, std::vector<unsigned char> rgb);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }

    unsigned char* row(int y) { return bytes_.data() + static_cast<std::size_t>(y) * stride(); }
    const unsigned char* row(int y) const {
        return bytes_.data() + static_cast<std::size_t>(y) * stride();
    }
    unsigned char* pixel(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 3; }
    const unsigned char* pixel(int x, int y) const {
        return row(y) + static_cast<std::size_t>(x) * 3;
    }
    const UnfilledBytes& bytes() const { return bytes_; }
    unsigned char* data() { return bytes_.data(); }

    bool operator==(const Raster&) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    UnfilledBytes bytes_;
};

} // namespace cd
