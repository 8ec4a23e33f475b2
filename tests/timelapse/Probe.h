#pragma once

#include <cstdint>
#include <string>

namespace cd::test {

// What ffprobe makes of a video, every frame decoded.
struct VideoProbe {
    bool exited = false; // ffprobe ended on its own, with status 0
    std::int64_t frames = -1;
    int width = 0, height = 0;
    std::string codec;
    std::string errors; // what it said on stderr
};

VideoProbe probeVideo(const std::string& path);

} // namespace cd::test
