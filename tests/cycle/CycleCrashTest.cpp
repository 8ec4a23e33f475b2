// The whole update cycle killed at random moments: whatever the cycle does besides writing,
// the final image and every sequence copy a reader opens are always one complete image. The
// moments of the kills come from counts of the reader's own loop, drawn from a printed seed
// (CD_CRASH_SEED=<seed> draws the same counts again).
#include "files/AtomicFile.h"
#include "files/Leftovers.h"
#include "imaging/Jpeg.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/KillLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cd {
namespace {

using test::readFile;
using test::setMtime;
using test::typeInto;

constexpr int kKills = 100;
constexpr int kMaxReadsBeforeKill = 100;

// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> contentOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

class CycleCrash : public ::testing::Test {
protected:
    void SetUp() override {
        typeInto(form1(), cycle);
        test::writeJpeg(work.file("a.jpg"), 200, 150, test::Sampling::S420);
        test::writeJpeg(work.file("b.jpg"), 220, 160, test::Sampling::S444);
        setMtime(work.file("a.jpg"), 1600000000);
        setMtime(work.file("b.jpg"), 1600000000);
    }
    TForm1& form1() { return *f.form1; }

    // Makes photo `which` (0: a.jpg, 1: b.jpg) the newest and runs the cycle on it.
    void publish(int which) {
        setMtime(work.file(which == 0 ? "a.jpg" : "b.jpg"), 1700000000 + ++tick_);
        form1().BitBtn4->click();
    }

    test::FormFixture f;
    test::TempDir work;
    test::TempDir out;
    // The sequence copy's name comes from the clock, which stands still here: every run adds a
    // numbered copy beside the ones before it.
    const test::CycleSettings cycle{.workFolder = work.path(),
                                    .outFolder = out.path(),
                                    .finalWidth = 160,
                                    .finalHeight = 120,
                                    .cutWidth = 160,
                                    .cutHeight = 120,
                                    .sequence = true};

private:
    long long tick_ = 0;
};

TEST_F(CycleCrash, KilledAtRandomMomentsNeverLeavesABrokenOrMissingFinalImage) {
    // What the cycle publishes for each photo, and the two files it writes.
    std::string images[2];
    for (int i = 0; i < 2; ++i) {
        publish(i);
        images[i] = readFile(out.file("cam.jpg"));
    }
    ASSERT_TRUE(f.errors().empty());
    ASSERT_TRUE(images[0] != images[1]) << "both photos give the same final image";
    ASSERT_EQ(test::namesIn(out.path()).size(), 3u) << "the final file and two copies";
    const std::string finalPath = out.file("cam.jpg");
    auto isWholeImage = [&](const std::optional<std::string>& bytes) {
        return bytes && (*bytes == images[0] || *bytes == images[1]);
    };

    long reads = 0;
    int cutMidWrite = 0;
    test::KillLoop loop;
    loop.childIs = "the cycle";
    loop.kills = kKills;
    loop.maxReadsBeforeKill = kMaxReadsBeforeKill;
    loop.child = [&](int kill, const std::function<void()>& ready) {
        // A new start of the program: it first clears what the killed run left.
        removePublishLeftovers(out.path(), "cam");
        for (long i = 0;; ++i) {
            publish(static_cast<int>((kill + i) % 2));
            if (i == 0) ready();
        }
    };
    loop.read = [&](int) -> std::string {
        ++reads;
        return isWholeImage(contentOf(finalPath)) ? "" : "the final image broken or missing";
    };
    loop.afterKill = [&](int kill) {
        ASSERT_TRUE(isWholeImage(contentOf(finalPath))) << "after kill " << kill;
        int left = 0;
        for (const auto& name : test::namesIn(out.path())) {
            if (!baseOfTemporaryName(name).empty()) {
                ++left;
            } else if (name != ".cam.jpg.lock") { // the job's, let go by the kill; reused
                ASSERT_TRUE(isWholeImage(contentOf(out.file(name))))
                    << "sequence copy " << name << " after kill " << kill;
            }
        }
        ASSERT_LE(left, 1) << "leftovers pile up, kill " << kill;
        cutMidWrite += left;
    };
    long long ms = 0;
    ASSERT_NO_FATAL_FAILURE(ms = test::runKillLoop(loop));
    RecordProperty("kills", kKills);
    RecordProperty("reads", static_cast<int>(reads));
    RecordProperty("cut_mid_write", cutMidWrite);
    RecordProperty("milliseconds", static_cast<int>(ms));
    std::printf("%d kills of the cycle in %lld ms, %ld reads; %d kills fell between creating and "
                "renaming a temporary file\n",
                kKills, ms, reads, cutMidWrite);
}

} // namespace
} // namespace cd
