#include "timelapse/VideoWriter.h"

#include "Probe.h"
#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/JpegFactory.h"
#include "support/KillLoop.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <ostream>
#include <random>
#include <string>

namespace cd {
namespace {

using test::PrintTo;
using test::probeVideo;
using test::TempDir;

// A frame that differs from its neighbours, so the encoder has something to code.
Raster frameNumber(int w, int h, int n) {
    Raster r = test::patternRaster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r.pixel(x, y)[0] = static_cast<unsigned char>(r.pixel(x, y)[0] + 7 * n);
    return r;
}

struct SizeCase {
    const char* what;
    int width, height;
    int videoWidth, videoHeight;
};

class VideoSizes : public ::testing::TestWithParam<SizeCase> {};

// Every frame appended is a frame ffprobe decodes, at the frame's size rounded up to even.
TEST_P(VideoSizes, EveryFrameIsThere) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("v.mp4");
    {
        VideoWriter video(path, c.width, c.height, VideoOptions{});
        EXPECT_EQ(video.videoWidth(), c.videoWidth);
        EXPECT_EQ(video.videoHeight(), c.videoHeight);
        for (int n = 0; n < 7; ++n)
            video.append(frameNumber(c.width, c.height, n));
        video.finish();
    }
    const test::VideoProbe probe = probeVideo(path);
    EXPECT_TRUE(probe.exited) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.frames, 7);
    EXPECT_EQ(probe.width, c.videoWidth);
    EXPECT_EQ(probe.height, c.videoHeight);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoSizes,
                         ::testing::Values(SizeCase{"even", 64, 48, 64, 48},
                                           SizeCase{"odd width", 65, 48, 66, 48},
                                           SizeCase{"odd height", 64, 37, 64, 38},
                                           SizeCase{"both odd", 33, 17, 34, 18},
                                           SizeCase{"one pixel", 1, 1, 2, 2}));

// The writer makes its file new: one that is there already is left as it is.
TEST(VideoWriter, NeverReplacesAFile) {
    TempDir dir;
    const std::string path = dir.file("v.mp4");
    test::writeFile(path, "older");
    EXPECT_THROW(VideoWriter(path, 16, 16, VideoOptions{}), Error);
    EXPECT_EQ(test::readFile(path), "older");
}

TEST(VideoWriter, NoFolderNoFile) {
    TempDir dir;
    try {
        VideoWriter video(dir.file("gone/v.mp4"), 16, 16, VideoOptions{});
        FAIL() << "made a video in a folder that is not there";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("gone/v.mp4")), std::string::npos)
            << e.what();
    }
}

// A frame of another size is refused by itself: the video goes on with the next.
TEST(VideoWriter, AFrameOfAnotherSizeIsLeftOut) {
    TempDir dir;
    const std::string path = dir.file("v.mp4");
    {
        VideoWriter video(path, 32, 24, VideoOptions{});
        video.append(frameNumber(32, 24, 0));
        EXPECT_THROW(video.append(frameNumber(24, 32, 1)), Error);
        EXPECT_FALSE(video.broken());
        video.append(frameNumber(32, 24, 2));
        EXPECT_EQ(video.frames(), 2);
    }
    EXPECT_EQ(probeVideo(path).frames, 2);
}

// A file that was never finished (the process was killed) still plays: the writer puts each
// frame in a fragment of its own at once.
TEST(VideoWriter, UnfinishedFilePlaysEveryFrame) {
    TempDir dir;
    const std::string path = dir.file("v.mp4");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VideoWriter video(path, 48, 32, VideoOptions{});
        for (int n = 0; n < 5; ++n)
            video.append(frameNumber(48, 32, n));
        ::_exit(0); // no finish, no destructor
    }
    int status = 0;
    ASSERT_TRUE(test::reapWithin(child, &status, test::kPatienceMs));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const test::VideoProbe probe = probeVideo(path);
    EXPECT_TRUE(probe.exited) << probe.errors;
    EXPECT_EQ(probe.frames, 5);
}

// SIGKILL at random moments of a writer appending frame after frame: what it leaves plays
// (ffprobe reads it to its end) and holds every frame whose append had returned.
TEST(VideoWriter, KilledAnywherePlaysUpToItsLastFragment) {
    TempDir dir;
    // The count of frames appended, as the child sees it when append returns.
    auto* done = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(done, MAP_FAILED);
    std::mt19937 spin(static_cast<std::mt19937::result_type>(test::testSeed(30)));
    const auto pathOf = [&](int kill) { return dir.file("v" + std::to_string(kill) + ".mp4"); };

    test::KillLoop loop;
    loop.childIs = "the video writer";
    loop.kills = 12;
    loop.maxReadsBeforeKill = 6;
    loop.child = [&](int kill, const std::function<void()>& ready) {
        done->store(0);
        VideoWriter video(pathOf(kill), 96, 64, VideoOptions{});
        for (int n = 0;; ++n) {
            video.append(frameNumber(96, 64, n));
            done->store(n + 1);
            ready();
        }
    };
    loop.read = [&](int) -> std::string {
        // One more frame, then a moment of random length inside the next one.
        const long seen = done->load();
        if (!test::waitUntil([&] { return done->load() > seen; }, test::kPatienceMs))
            return "no frame appended for a long while";
        volatile unsigned sink = 0;
        for (unsigned i = std::uniform_int_distribution<unsigned>(0, 200000)(spin); i > 0; --i)
            sink = sink + i;
        return {};
    };
    loop.afterKill = [&](int kill) {
        const long appended = done->load();
        const test::VideoProbe probe = probeVideo(pathOf(kill));
        EXPECT_TRUE(probe.exited) << "kill " << kill << ": " << probe.errors;
        EXPECT_GE(probe.frames, appended) << "kill " << kill;
        EXPECT_LE(probe.frames, appended + 1) << "kill " << kill;
    };
    ASSERT_NO_FATAL_FAILURE(test::runKillLoop(loop));
    ::munmap(done, sizeof(std::atomic<long>));
}

} // namespace
} // namespace cd
