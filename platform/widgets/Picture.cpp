/*
 * Copies pixels between Raster and QImage, and draws the two kinds of picture at an asked size.
 * Each render() keeps its last image in a mutable member and returns it again while the size stays
 * the same. It writes that member although it is const, so two threads must not render one picture
 * at once.
 */
#include "platform/widgets/Picture.h"

#include "imaging/RasterOps.h"

#include <QColor>

#include <cstring>

namespace cd {

namespace {

QImage whiteImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::white);
    return image;
}

} // namespace

QImage toQImage(const Raster& raster) {
    if (raster.empty()) return {};
    QImage image(raster.width(), raster.height(), QImage::Format_RGB888);
    // Row by row, since QImage pads a line to a multiple of four bytes: 5 pixels are 15 bytes but
    // take 16.
    for (int y = 0; y < raster.height(); ++y)
        std::memcpy(image.scanLine(y), raster.row(y), raster.stride());
    return image;
}

Raster fromQImage(const QImage& image) {
    if (image.isNull()) return {};
    const QImage rgb = image.format() == QImage::Format_RGB888
                           ? image
                           : image.convertToFormat(QImage::Format_RGB888);
    Raster r = Raster::unfilled(rgb.width(), rgb.height());
    for (int y = 0; y < r.height(); ++y)
        std::memcpy(r.row(y), rgb.constScanLine(y), r.stride());
    return r;
}

std::shared_ptr<const JpegPicture> JpegPicture::fromBytes(JpegBytes bytes) {
    return std::make_shared<const JpegPicture>(PreviewPhoto::fromBytes(std::move(bytes)));
}

QImage JpegPicture::render(int w, int h) const {
    if (w <= 0 || h <= 0) return {};
    if (!cache_.isNull() && cache_.width() == w && cache_.height() == h) return cache_;
    QImage image;
    try {
        const std::shared_ptr<const Raster> decoded = photo_->decodedFor(w, h);
        if (decoded && !decoded->empty()) {
            image = toQImage(*decoded);
            if (image.width() != w || image.height() != h)
                image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } catch (...) {
        // Drawing must not fail: a photo we cannot draw is shown blank.
        image = QImage();
    }
    // Reached by a failed decode and an empty one alike. The white image is cached too, so
    // repainting at this size does not try the decode again.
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
        // A null cache never matches, so the next call tries again.
        cache_ = QImage();
    }
    return cache_;
}

} // namespace cd
