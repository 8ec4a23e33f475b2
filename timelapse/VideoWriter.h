#pragma once

#include "imaging/Raster.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cd {

// How a video is encoded: frames a second of the video, and x264's constant rate factor (0
// lossless to 51 worst; 23 is its own default).
struct VideoOptions {
    int fps = 25;
    int crf = 23;
    bool operator==(const VideoOptions&) const = default;
};

// One H.264 video in a fragmented MP4, written as the frames come: libx264 without lookahead
// or B-frames (every frame sent comes out at once), and every frame a fragment of its own,
// flushed to the file and to the disk before append returns. A process killed at any moment
// leaves a file that plays up to its last whole fragment, which holds every frame appended
// before. Memory stays that of the encoder and one frame's buffers, whatever the count.
//
// The video's sides are the frames' sides rounded up to even (4:2:0 chroma needs pairs of
// pixels); the extra column and row repeat the frame's last ones.
class VideoWriter {
public:
    // Creates the file at `path`, which must not exist, and writes the header. Throws cd::Error
    // naming the file when it cannot be created or the encoder cannot be opened.
    VideoWriter(const std::string& path, int width, int height, const VideoOptions& options);
    // Finishes the file when finish() was not called; errors are then swallowed.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Appends one frame of exactly the size given at creation. Throws cd::Error when the frame
    // cannot be encoded (the video goes on without it) or the file cannot be written; then
    // broken() holds and nothing more can be appended.
    void append(const Raster& frame);
    // Writes the end of the file (its index of fragments) and closes it; throws cd::Error when
    // that cannot be written. Nothing can be appended after.
    void finish();

    bool broken() const;
    const std::string& path() const;
    int width() const;  // the frames'
    int height() const; //
    int videoWidth() const;
    int videoHeight() const;
    std::int64_t frames() const;
    std::uint64_t bytes() const; // written to the file so far

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace cd
