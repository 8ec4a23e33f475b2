/*
 * Builds rasters whose width, height and byte count agree, checking the size before the pixel
 * buffer is allocated. white fills what unfilled allocates, so both share its limits; fromBytes
 * copies ready pixels.
 */
#include "imaging/Raster.h"

#include "platform/sys/Error.h"

#include <algorithm>
#include <string>

namespace cd {

namespace {

std::string sizeText(long long w, long long h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

} // namespace

Raster Raster::white(long long w, long long h) {
    Raster r = unfilled(w, h);
    std::fill(r.bytes_.begin(), r.bytes_.end(), 0xFF);
    return r;
}

Raster Raster::unfilled(long long w, long long h) {
    if (w < 0 || h < 0) throw Error("Invalid image size " + sizeText(w, h));
    // Checked side by side first, so the product cannot overflow.
    if (w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels)
        throw Error("Image too large: " + sizeText(w, h) + " pixels (at most " +
                    std::to_string(kMaxPixels) + " pixels)");
    Raster r;
    // Neither side exceeds kMaxPixels here, so narrowing to int loses nothing.
    r.width_ = static_cast<int>(w);
    r.height_ = static_cast<int>(h);
    r.bytes_.resize(static_cast<std::size_t>(w * h * 3));
    return r;
}

Raster Raster::fromBytes(int w, int h, std::vector<unsigned char> rgb) {
    // Negative sides stop here before the size_t casts could wrap them. The product is widened
    // first: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    if (w < 0 || h < 0 || static_cast<long long>(w) * h > kMaxPixels ||
        rgb.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
        throw Error("Invalid raster data for " + sizeText(w, h));
    Raster r;
    r.width_ = w;
    r.height_ = h;
    r.bytes_.assign(rgb.begin(), rgb.end());
    return r;
}

} // namespace cd
