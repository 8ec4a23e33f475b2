#pragma once

#include "imaging/Raster.h"
#include "timelapse/VideoWriter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cd {

// A video being written, as the day's time-lapse uses it: a VideoWriter (its header says what
// each call does) reached through the video module, so that the codecs are loaded only by a
// job that makes a time-lapse.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual void append(const Raster& frame) = 0;
    virtual void finish() = 0;
    virtual bool broken() const = 0;
    virtual const std::string& path() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int videoWidth() const = 0;
    virtual int videoHeight() const = 0;
    virtual std::int64_t frames() const = 0;
    virtual std::uint64_t bytes() const = 0;
};

// The video module's entry (`cd_module_video`).
struct VideoModule {
    static constexpr int kVersion = 1;
    int version = kVersion;
    // As VideoWriter's constructor: throws cd::Error naming the file.
    std::unique_ptr<VideoEncoder> (*open)(const std::string& path, int width, int height,
                                          const VideoOptions& options) = nullptr;
};

// A new video at `path` through the video module, loaded on first use. Throws cd::Error
// naming the module when it cannot be loaded, or the file as VideoWriter does.
std::unique_ptr<VideoEncoder> openVideo(const std::string& path, int width, int height,
                                        const VideoOptions& options);

} // namespace cd
