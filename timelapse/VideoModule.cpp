// The video module: VideoWriter behind the VideoEncoder interface, with libavcodec and
// libavformat, loaded by openVideo the first time a job writes a time-lapse.
#include "timelapse/VideoEncoder.h"
#include "timelapse/VideoWriter.h"

namespace cd {
namespace {

// Every call goes straight to a writer held by value, so deleting the object through its
// VideoEncoder pointer also runs VideoWriter's destructor, which finishes a video still open.
class ModuleVideo final : public VideoEncoder {
public:
    ModuleVideo(const std::string& path, int width, int height, const VideoOptions& options)
        : writer_(path, width, height, options) {}
    void append(const Raster& frame) override { writer_.append(frame); }
    void finish() override { writer_.finish(); }
    bool broken() const override { return writer_.broken(); }
    const std::string& path() const override { return writer_.path(); }
    int width() const override { return writer_.width(); }
    int height() const override { return writer_.height(); }
    int videoWidth() const override { return writer_.videoWidth(); }
    int videoHeight() const override { return writer_.videoHeight(); }
    std::int64_t frames() const override { return writer_.frames(); }
    std::uint64_t bytes() const override { return writer_.bytes(); }

private:
    VideoWriter writer_;
};

std::unique_ptr<VideoEncoder> open(const std::string& path, int width, int height,
                                   const VideoOptions& options) {
    return std::make_unique<ModuleVideo>(path, width, height, options);
}

} // namespace
} // namespace cd

// The name must stay the one VideoEncoder.cpp declares. extern "C" leaves it unmangled and also
// gives this const object external linkage, which a namespace-scope const lacks by default.
// openVideo compares the version here with its own before it uses the function pointer, so
// kVersion has to change whenever VideoModule or VideoEncoder does.
extern "C" __attribute__((visibility("default")))
const cd::VideoModule cd_module_video{cd::VideoModule::kVersion, &cd::open};
