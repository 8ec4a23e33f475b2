#include "imaging/JpegPicture.h"

#include "imaging/RasterOps.h"

#include <QColor>

#include <system_error>

namespace cd {

namespace {

QImage whiteImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::white);
    return image;
}

long long ceilDiv(long long a, long long b) {
    return (a + b - 1) / b;
}

} // namespace

JpegPicture::JpegPicture(JpegBytes bytes, JpegHeader header)
    : bytes_(std::move(bytes)), header_(header) {}

std::shared_ptr<const JpegPicture> JpegPicture::fromBytes(JpegBytes bytes) {
    JpegHeader header;
    if (bytes && !bytes->empty()) header = readJpegHeader(*bytes);
    return std::make_shared<const JpegPicture>(std::move(bytes), header);
}

int JpegPicture::scaleFor(int photoW, int photoH, int w, int h) {
    for (int denominator : {8, 4, 2}) {
        if (ceilDiv(photoW, denominator) >= w && ceilDiv(photoH, denominator) >= h)
            return denominator;
    }
    return 1;
}

QImage JpegPicture::render(int w, int h) const {
    join();
    return renderNow(w, h);
}

void JpegPicture::renderAhead(int w, int h) const {
    if (w <= 0 || h <= 0 || ahead_.joinable()) return;
    try {
        // The thread holds no reference: the picture joins it before it goes.
        ahead_ = std::thread([this, w, h] {
            // renderNow() does not throw; nothing may leave the thread all the same.
            try {
                (void)renderNow(w, h);
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the picture is rendered when it is painted.
    }
}

QImage JpegPicture::renderNow(int w, int h) const {
    if (w <= 0 || h <= 0) return {};
    if (!cache_.isNull() && cache_.width() == w && cache_.height() == h) return cache_;
    QImage image;
    try {
        if (header_.width > 0 && header_.height > 0) {
            const int denominator = scaleFor(header_.width, header_.height, w, h);
            const QImage decoded = toQImage(decodeJpegScaled(*bytes_, denominator));
            if (!decoded.isNull())
                image = decoded.width() == w && decoded.height() == h
                            ? decoded
                            : decoded.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } catch (...) {
        // Drawing must not fail: a photo we cannot decode is shown blank.
        image = QImage();
    }
    if (image.isNull()) image = whiteImage(w, h);
    cache_ = image;
    return image;
}

QImage RasterPicture::render(int w, int h) const {
    if (w <= 0 || h <= 0 || raster_.empty()) return {};
    if (!cache_.isNull() && cache_.width() == w && cache_.height() == h) return cache_;
    try {
        cache_ = toQImage(stretchNearest(raster_, w, h));
    } catch (...) {
        cache_ = QImage();
    }
    return cache_;
}

} // namespace cd
