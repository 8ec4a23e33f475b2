#pragma once

#include "imaging/PreviewPhoto.h"
#include "imaging/Raster.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace cd {

// A deep copy as a QImage of Format_RGB888 (a null QImage for an empty raster).
QImage toQImage(const Raster& raster);

// A deep copy of any QImage, converted to RGB888 first (alpha is dropped, not blended).
Raster fromQImage(const QImage& image);

// What an image view shows. A view keeps its own reference, so the caller may drop its own at
// once. render() gives the picture drawn at exactly w x h pixels (how it resamples is the
// picture's business).
class Picture {
public:
    virtual ~Picture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual QImage render(int w, int h) const = 0;
};

using PicturePtr = std::shared_ptr<const Picture>;

// A photo as the preview shows it: decoded at the smallest DCT scale that still covers the
// size (PreviewPhoto), then smoothly resampled to exactly that size; the last rendering is
// kept, so repainting at the same size costs nothing.
class JpegPicture final : public Picture {
public:
    explicit JpegPicture(std::shared_ptr<const PreviewPhoto> photo) : photo_(std::move(photo)) {}
    // The picture of the photo in `bytes`: PreviewPhoto::fromBytes, with its errors.
    static std::shared_ptr<const JpegPicture> fromBytes(JpegBytes bytes);

    int width() const override { return photo_->width(); }
    int height() const override { return photo_->height(); }

    // Never throws. A size with a side of 0 or less gives a null image. Damaged data are drawn
    // as the decoder recovers them; a photo that fails to decode (or a 0 x 0 photo) is drawn
    // white. Waits for a decode begun ahead first.
    QImage render(int w, int h) const override;

    const PreviewPhoto& photo() const { return *photo_; }
    const JpegBytes& bytes() const { return photo_->bytes(); }

    // The size of the kept rendering; an empty size before the first render().
    QSize renderedSize() const { return cache_.size(); }

private:
    std::shared_ptr<const PreviewPhoto> photo_;
    mutable QImage cache_;
};

// A picture over a raster of our own (the monitor's copy of the final image). Drawn by
// nearest-pixel resampling, rows and columns dropped or repeated, never blended.
class RasterPicture final : public Picture {
public:
    explicit RasterPicture(Raster raster) : raster_(std::move(raster)) {}

    int width() const override { return raster_.width(); }
    int height() const override { return raster_.height(); }
    // Never throws; a side of 0 or less (or an empty raster) gives a null image.
    QImage render(int w, int h) const override;

    const Raster& raster() const { return raster_; }

private:
    Raster raster_;
    mutable QImage cache_;
};

} // namespace cd
