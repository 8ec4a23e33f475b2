#pragma once

#include "imaging/Jpeg.h"
#include "imaging/Raster.h"
#include "platform/sys/UnfilledBytes.h"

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

// A photo as loaded for the preview: its compressed bytes (shared, never copied) and its
// header. Pixels are decoded only when asked for, at the smallest DCT scale (1/8, 1/4, 1/2, 1)
// whose output still covers the size it will be drawn at. A decode is the caller's: the photo
// holds it only while someone does (asking again at a size of the same scale then costs
// nothing), and a decode begun ahead until it is asked for, so a photo on screen costs its
// bytes and the view's own rendering, not a decode besides. Drawing it at exactly that size is
// the view's business (platform/widgets/Picture.h).
class PreviewPhoto {
public:
    // Reads the header at once, so a file that is no JPEG (or a photo above kMaxPixels) fails
    // here with cd::Error. Empty data (or a null pointer) give a 0 x 0 photo without a header.
    static std::shared_ptr<const PreviewPhoto> fromBytes(JpegBytes bytes);

    PreviewPhoto(JpegBytes bytes, JpegHeader header);
    ~PreviewPhoto() { join(); }
    PreviewPhoto(const PreviewPhoto&) = delete;
    PreviewPhoto& operator=(const PreviewPhoto&) = delete;

    int width() const { return header_.width; }
    int height() const { return header_.height; }
    const JpegHeader& header() const { return header_; }
    const JpegBytes& bytes() const { return bytes_; }

    // The photo decoded at the scale for drawing it at w x h. Never throws. A size with a side
    // of 0 or less gives nothing (a null pointer); a photo that fails to decode, or a 0 x 0
    // photo, gives an empty raster; damaged data give what the decoder recovers. Waits for a
    // decode begun by decodeAhead() first.
    std::shared_ptr<const Raster> decodedFor(int w, int h) const;

    // Begins decoding for w x h on a thread of its own and returns at once, so that the decode
    // (a whole pass over the photo) runs on while the caller does other work; it is kept until
    // it is asked for, so the paint at that size then costs only the wait for what is left of
    // it. It is joined at the
    // photo's next use (decodedFor(), decodedScale()) or when the photo goes. Nothing is begun
    // for a side of 0 or less, while another one runs, or when no thread can be had: the paint
    // then decodes as it would have anyway.
    void decodeAhead(int w, int h) const;
    // Whether a decode begun ahead has not been joined yet (it may have finished).
    bool decodingAhead() const { return ahead_.joinable(); }

    // The DCT scale denominator for a photo of photoW x photoH drawn at w x h.
    static int scaleFor(int photoW, int photoH, int w, int h);

    // The denominator of the last decode; 0 before the first.
    int decodedScale() const {
        join();
        return keptScale_;
    }

private:
    std::shared_ptr<const Raster> decodeNow(int w, int h) const;
    void join() const {
        if (ahead_.joinable()) ahead_.join();
    }

    JpegBytes bytes_;
    JpegHeader header_;
    mutable std::weak_ptr<const Raster> kept_;
    mutable int keptScale_ = 0;
    // What the decode begun ahead made, held until it is asked for.
    mutable std::shared_ptr<const Raster> madeAhead_;
    // The decode begun ahead; only it touches kept_ and madeAhead_ until it is joined.
    mutable std::thread ahead_;
};

} // namespace cd
