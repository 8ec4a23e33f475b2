#pragma once

#include "imaging/Jpeg.h"
#include "imaging/Picture.h"
#include "imaging/Raster.h"
#include "platform/sys/UnfilledBytes.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace cd {

// A photo's compressed bytes, shared and never copied: as read from its file (UnfilledBytes)
// or as made in memory (a plain vector). `*bytes` is the span of them.
class JpegBytes {
public:
    JpegBytes() = default;
    JpegBytes(std::nullptr_t) {}
    JpegBytes(std::shared_ptr<const std::vector<unsigned char>> bytes)
        : view_(bytes ? std::span<const unsigned char>(*bytes) : std::span<const unsigned char>()),
          owner_(std::move(bytes)) {}
    JpegBytes(std::shared_ptr<const UnfilledBytes> bytes)
        : view_(bytes ? std::span<const unsigned char>(*bytes) : std::span<const unsigned char>()),
          owner_(std::move(bytes)) {}

    explicit operator bool() const { return owner_ != nullptr; }
    const std::span<const unsigned char>& operator*() const { return view_; }
    const std::span<const unsigned char>* operator->() const { return &view_; }

private:
    std::span<const unsigned char> view_;
    std::shared_ptr<const void> owner_;
};

// A photo as loaded: its compressed bytes (shared, never copied) and its header. Pixels are
// decoded only when it is drawn, at the smallest DCT scale (1/8, 1/4, 1/2, 1) whose output still
// covers the requested size, then smoothly resampled to exactly that size; the last rendering is
// kept, so repainting at the same size costs nothing.
class JpegPicture final : public Picture {
public:
    // Reads the header at once, so a file that is no JPEG (or a photo above kMaxPixels) fails
    // here with cd::Error. Empty data (or a null pointer) give a 0 x 0 picture without a header.
    static std::shared_ptr<const JpegPicture> fromBytes(JpegBytes bytes);

    int width() const override { return header_.width; }
    int height() const override { return header_.height; }

    // Never throws. A size with a side of 0 or less gives a null image. Damaged data are drawn
    // as the decoder recovers them; a photo that fails to decode (or a 0 x 0 picture) is drawn
    // white. Waits for a rendering begun by renderAhead() first.
    QImage render(int w, int h) const override;

    // Begins drawing the picture at w x h on a thread of its own and returns at once, so that
    // its decode (a whole pass over the photo) runs on while the caller does other work; the
    // rendering is kept, so the paint at that size then costs only the wait for what is left
    // of it. It is joined at the picture's next use (render(), renderedSize()) or when the
    // picture goes. Nothing is begun for a side of 0 or less, while another one runs, or when
    // no thread can be had: the paint then decodes as it would have anyway.
    void renderAhead(int w, int h) const;
    // Whether a rendering begun ahead has not been joined yet (it may have finished).
    bool renderingAhead() const { return ahead_.joinable(); }

    const JpegHeader& header() const { return header_; }
    const JpegBytes& bytes() const { return bytes_; }

    // The DCT scale denominator render() uses for a photo of photoW x photoH drawn at w x h.
    static int scaleFor(int photoW, int photoH, int w, int h);

    // The size of the kept rendering; an empty size before the first render().
    QSize renderedSize() const {
        join();
        return cache_.size();
    }

    JpegPicture(JpegBytes bytes, JpegHeader header);
    ~JpegPicture() override { join(); }
    JpegPicture(const JpegPicture&) = delete;
    JpegPicture& operator=(const JpegPicture&) = delete;

private:
    QImage renderNow(int w, int h) const;
    void join() const {
        if (ahead_.joinable()) ahead_.join();
    }

    JpegBytes bytes_;
    JpegHeader header_;
    mutable QImage cache_;
    // The rendering begun ahead; only it touches cache_ until it is joined.
    mutable std::thread ahead_;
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
