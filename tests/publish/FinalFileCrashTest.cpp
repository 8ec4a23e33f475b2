// A publishing process killed at any moment must never cost the final image: a reader that
// opens it again and again sees one whole image or the other, and never no file once the first
// one was published. The moments of the kills come from counts of the reader's own loop, drawn
// from a seed that is printed (CD_CRASH_SEED=<seed> draws the same counts again).
#include "imaging/Jpeg.h"
#include "publish/AtomicFile.h"
#include "publish/FileNames.h"
#include "publish/Leftovers.h"

#include "support/JpegFactory.h"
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

// Publishes the two images in turn through the cycle's own write until killed; reports on
// `ready` once its first write is complete.
[[noreturn]] void publishForever(const std::string& path, const Bytes (&images)[2], int first,
                                 int ready) {
    try {
        // Each publisher is a new start of the program, which first clears what the killed one
        // before it left.
        removePublishLeftovers(path.substr(0, path.rfind('/')), "cam");
        for (long i = 0;; ++i) {
            writeFileAtomically(path, images[(first + i) % 2]);
            if (i == 0) {
                const char byte = 1;
                (void)!::write(ready, &byte, 1);
                ::close(ready);
            }
        }
    } catch (...) {
    }
    ::_exit(3);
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

unsigned seedOfThisRun() {
    if (const char* s = std::getenv("CD_CRASH_SEED"); s && *s)
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

TEST(FinalFileCrash, PublisherKilledAtRandomMomentsNeverLeavesABrokenOrMissingFile) {
    test::TempDir dir;
    const std::string path = finalFilePath(dir.path(), "cam");
    const Bytes images[2] = {finalImage(0), finalImage(1)};
    ASSERT_NE(images[0], images[1]);
    writeFileAtomically(path, images[0]);

    const unsigned seed = seedOfThisRun();
    SCOPED_TRACE("CD_CRASH_SEED=" + std::to_string(seed));
    std::printf("seed %u (CD_CRASH_SEED=%u draws the same kill points)\n", seed, seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> readsBeforeKill(0, kMaxReadsBeforeKill);

    long reads = 0;
    long changesSeen = 0;
    int cutMidWrite = 0;
    int previous = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 1; kill <= kKills; ++kill) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            publishForever(path, images, kill % 2, fds[1]);
        }
        ::close(fds[1]);
        char byte = 0;
        const ssize_t got = ::read(fds[0], &byte, 1);
        ::close(fds[0]);

        const int count = readsBeforeKill(rng);
        std::string fault;
        for (int i = 0; i < count && fault.empty(); ++i, ++reads) {
            const Reading r = readFinal(path, images);
            fault = r.fault;
            if (r.image >= 0 && r.image != previous) {
                ++changesSeen;
                previous = r.image;
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1) << "the publisher failed before its first write, kill " << kill;
        ASSERT_EQ(fault, "") << "read while publishing, kill " << kill;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the publisher stopped on its own (status " << status << ") at kill " << kill;

        const Reading after = readFinal(path, images);
        ASSERT_EQ(after.fault, "") << "after kill " << kill;
        ++reads;
        // The killed publisher's own temporary file at most: the next one's start took away
        // the one before.
        const int left = leftovers(dir.path());
        ASSERT_LE(left, 1) << "leftovers pile up, kill " << kill;
        cutMidWrite += left;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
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
                kKills, static_cast<long long>(ms), reads, changesSeen, cutMidWrite);
}

} // namespace
} // namespace cd
