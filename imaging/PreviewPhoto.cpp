#include "imaging/PreviewPhoto.h"

#include <system_error>

namespace cd {

namespace {

long long ceilDiv(long long a, long long b) {
    return (a + b - 1) / b;
}

} // namespace

PreviewPhoto::PreviewPhoto(JpegBytes bytes, JpegHeader header)
    : bytes_(std::move(bytes)), header_(header) {}

std::shared_ptr<const PreviewPhoto> PreviewPhoto::fromBytes(JpegBytes bytes) {
    JpegHeader header;
    if (bytes && !bytes->empty()) header = readJpegHeader(*bytes);
    return std::make_shared<const PreviewPhoto>(std::move(bytes), header);
}

int PreviewPhoto::scaleFor(int photoW, int photoH, int w, int h) {
    for (int denominator : {8, 4, 2}) {
        if (ceilDiv(photoW, denominator) >= w && ceilDiv(photoH, denominator) >= h)
            return denominator;
    }
    return 1;
}

std::shared_ptr<const Raster> PreviewPhoto::decodedFor(int w, int h) const {
    join();
    std::shared_ptr<const Raster> decoded = decodeNow(w, h);
    // Handed over: from now on the photo holds it only while the caller does.
    madeAhead_.reset();
    return decoded;
}

void PreviewPhoto::decodeAhead(int w, int h) const {
    if (w <= 0 || h <= 0 || ahead_.joinable()) return;
    try {
        // The thread holds no reference: the photo joins it before it goes.
        ahead_ = std::thread([this, w, h] {
            // decodeNow() does not throw; nothing may leave the thread all the same.
            try {
                madeAhead_ = decodeNow(w, h);
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the photo is decoded when it is painted.
    }
}

std::shared_ptr<const Raster> PreviewPhoto::decodeNow(int w, int h) const {
    if (w <= 0 || h <= 0) return nullptr;
    const int denominator =
        header_.width > 0 && header_.height > 0 ? scaleFor(header_.width, header_.height, w, h) : 1;
    if (keptScale_ == denominator)
        if (std::shared_ptr<const Raster> kept = kept_.lock()) return kept;
    Raster decoded;
    try {
        if (header_.width > 0 && header_.height > 0)
            decoded = decodeJpegScaled(*bytes_, denominator);
    } catch (...) {
        // Drawing must not fail: a photo we cannot decode is shown blank.
        decoded = Raster();
    }
    auto made = std::make_shared<const Raster>(std::move(decoded));
    kept_ = made;
    keptScale_ = denominator;
    return made;
}

} // namespace cd
