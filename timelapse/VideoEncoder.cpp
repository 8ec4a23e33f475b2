#include "timelapse/VideoEncoder.h"

#include "platform/sys/Error.h"
#include "platform/sys/Module.h"

// Defined when the encoder is linked into the program (the tests); otherwise the module has it.
extern "C" const cd::VideoModule cd_module_video __attribute__((weak));

namespace cd {

std::unique_ptr<VideoEncoder> openVideo(const std::string& path, int width, int height,
                                        const VideoOptions& options) {
    const auto* module = static_cast<const VideoModule*>(moduleEntry("video", &cd_module_video));
    if (module->version != VideoModule::kVersion || !module->open)
        throw Error("Cannot load the module \"" + moduleFileName("video") +
                    "\". It is from another version of the program");
    return module->open(path, width, height, options);
}

} // namespace cd
