// A publishing process killed at any moment must never cost the final image: a reader that
// opens it again and again sees one whole image or the other, and never no file once the first
// one was published. The moments of the kills come from counts of the reader's own loop, drawn
// from a seed that is printed (CD_CRASH_SEED=<seed> draws the same counts again).
#include "files/AtomicFile.h"
#include "files/FileNames.h"
#include "files/Leftovers.h"
#include "imaging/Jpeg.h"

#include "support/JpegFactory.h"
#include "support/KillLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cd {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kKills = 200;
// Reader iterations before a kill, drawn evenly from 0 up to this: a few writes' worth, so
// kills land in every part of a write.
constexpr int kMaxReadsBeforeKill = 100;

// Two final images of different sizes, encoded the way the update cycle encodes them.
Bytes finalImage(int which) {
    return encodeJpeg(which == 0 ? test::patternRaster(160, 120) : test::patternRaster(176, 132));
}

// Publishes the two images in turn through the cycle's own write until killed; calls `ready`
// once its first write is complete.
void publishForever(const std::string& path, const Bytes (&images)[2], int first,
                    const std::function<void()>& ready) {
    // Each publisher is a new start of the program, which first clears what the killed one
    // before it left.
    removePublishLeftovers(path.substr(0, path.rfind('/')), "cam");
    for (long i = 0;; ++i) {
        writeFileAtomically(path, images[(first + i) % 2]);
        if (i == 0) ready();
    }
}

// What one open-and-read of the final file found: the image it is, or why it is neither.
struct Reading {
    int image = -1; // 0 or 1
    std::string fault;
};

Reading readFinal(const std::string& path, const Bytes (&images)[2]) {
    Reading r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.fault = std::string("cannot open: ") + std::strerror(errno);
        return r;
    }
    Bytes bytes;
    unsigned char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    for (int i = 0; i < 2; ++i)
        if (bytes == images[i]) r.image = i;
    if (r.image < 0) {
        r.fault = "neither image: " + std::to_string(bytes.size()) + " bytes";
        return r;
    }
    // What any reader would do with it: decode it whole.
    try {
        const Raster decoded = decodeJpeg(bytes);
        if (decoded.width() != (r.image == 0 ? 160 : 176)) r.fault = "decodes to the wrong size";
    } catch (const std::exception& e) {
        r.fault = std::string("does not decode: ") + e.what();
    }
    return r;
}

int leftovers(const std::string& dir) {
    int n = 0;
    for (const auto& name : test::namesIn(dir))
        if (!baseOfTemporaryName(name).empty()) ++n;
    return n;
}

TEST(FinalFileCrash, PublisherKilledAtRandomMomentsNeverLeavesABrokenOrMissingFile) {
    test::TempDir dir;
    const std::string path = finalFilePath(dir.path(), "cam");
    const Bytes images[2] = {finalImage(0), finalImage(1)};
    ASSERT_NE(images[0], images[1]);
    writeFileAtomically(path, images[0]);

    long reads = 0;
    long changesSeen = 0;
    int cutMidWrite = 0;
    int previous = 0;
    test::KillLoop loop;
    loop.childIs = "the publisher";
    loop.kills = kKills;
    loop.maxReadsBeforeKill = kMaxReadsBeforeKill;
    loop.child = [&](int kill, const std::function<void()>& ready) {
        publishForever(path, images, kill % 2, ready);
    };
    loop.read = [&](int) {
        ++reads;
        const Reading r = readFinal(path, images);
        if (r.image >= 0 && r.image != previous) {
            ++changesSeen;
            previous = r.image;
        }
        return r.fault;
    };
    loop.afterKill = [&](int kill) {
        const Reading after = readFinal(path, images);
        ASSERT_EQ(after.fault, "") << "after kill " << kill;
        ++reads;
        // The killed publisher's own temporary file at most: the next one's start took away
        // the one before.
        const int left = leftovers(dir.path());
        ASSERT_LE(left, 1) << "leftovers pile up, kill " << kill;
        cutMidWrite += left;
    };
    long long ms = 0;
    ASSERT_NO_FATAL_FAILURE(ms = test::runKillLoop(loop));
    // The next start finds the last one.
    removePublishLeftovers(dir.path(), "cam");
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"cam.jpg"});

    RecordProperty("kills", kKills);
    RecordProperty("reads", static_cast<int>(reads));
    RecordProperty("changes_seen", static_cast<int>(changesSeen));
    RecordProperty("cut_mid_write", cutMidWrite);
    RecordProperty("milliseconds", static_cast<int>(ms));
    std::printf("%d kills in %lld ms, %ld reads; the reader saw the image change %ld times; %d "
                "kills fell between creating and renaming a temporary file\n",
                kKills, ms, reads, changesSeen, cutMidWrite);
}

} // namespace
} // namespace cd
