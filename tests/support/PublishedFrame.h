#pragma once

#include "cycle/UpdateCycle.h"
#include "imaging/Jpeg.h"
#include "support/JpegFactory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cd::test {

// A final image as a run publishes it: a small frame numbered `n`, whose photo hashes to
// `hash`, what the day's video is fed.
inline CycleResult publishedFrame(const std::string& finalPath, int n, std::uint64_t hash,
                                  int w = 32, int h = 24) {
    Raster pixels = patternRaster(w, h);
    for (int y = 0; y < h; ++y)
        pixels.pixel(n % w, y)[1] = static_cast<unsigned char>(n * 13);
    CycleResult r;
    r.published = true;
    r.photoName = "IMG_" + std::to_string(n) + ".jpg";
    r.photo = PhotoIdentity{r.photoName, 1000 + n, 0};
    r.finalPath = finalPath;
    r.finalImage = std::make_shared<const std::vector<unsigned char>>(encodeJpeg(pixels));
    r.finalBytes = r.finalImage->size();
    r.photoHash = hash;
    return r;
}

} // namespace cd::test
