#include "publisher/PublisherProcess.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::namesIn;
using test::PublisherProcess;
using test::readFile;
using test::TempDir;
using test::testSeed;
using test::writeFile;

bool whole(const std::string& path) {
    const std::string text = readFile(path);
    return test::parseJpegStructure(std::vector<unsigned char>(text.begin(), text.end())).valid;
}

// The real publisher killed with SIGKILL at random moments of its first cycle, which a large
// cut-out makes long, and started again each time: the final image is whole whenever it is
// looked at, every sequence copy left is whole, and the last run leaves nothing hidden behind.
// The moments are drawn from the test's seed (`testSeed`: fixed, or CD_TEST_SEED, printed).
TEST(KilledPublisher, StartsAgainOverWhatTheKillLeft) {
    TempDir job, work, out;
    const auto photo = test::makeJpeg(3000, 2000);
    writeFile(work.file("big.jpg"), std::string(photo.begin(), photo.end()));
    writeFile(job.file("CorDravelconfig.INI"),
              "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                  "\nNome=big.jpg\n[Selezione]\nX=1500\nY=1000\nLarghezza=3000\nAltezza=2000\n"
                  "[Immagine finale]\nLarghezza=1500\nAltezza=1000\nCartella=" +
                  out.path() +
                  "\nNome=cam\nTestosuimm=Cam\nOrasuimm=1\n[Automatico]\nTempo=3600\n");
    const std::string final = out.file("cam.jpg");

    std::mt19937 draw(static_cast<std::mt19937::result_type>(testSeed(20261223)));

    // One look: the final image, whole whenever it is there.
    const auto look = [&] {
        if (access(final.c_str(), F_OK) == 0) {
            ASSERT_TRUE(whole(final));
        }
    };
    // How long a whole first cycle lasts, so that the kills fall all over it.
    std::chrono::microseconds cycle{0};
    {
        PublisherProcess p({"--sequence"}, job.path());
        ASSERT_TRUE(p.waitFor("started: ")) << p.err();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(p.waitFor("published big.jpg")) << p.err();
        cycle = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        p.signal(SIGKILL);
        p.wait();
    }

    int inside = 0, leftovers = 0;
    // Each start publishes the photo again (--force: the folder has not changed since the
    // first publish, which a start would otherwise take up and skip).
    for (int kill = 1; kill <= 8; ++kill) {
        PublisherProcess p({"--sequence", "--force"}, job.path());
        ASSERT_TRUE(p.waitFor("started: ")) << p.err();
        const auto at = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(std::uniform_int_distribution<long>(
                            0, static_cast<long>(cycle.count()))(draw));
        while (std::chrono::steady_clock::now() < at)
            ASSERT_NO_FATAL_FAILURE(look()) << kill;
        p.signal(SIGKILL);
        ASSERT_EQ(p.wait(), 128 + SIGKILL) << p.err();
        if (p.occurrences("published big.jpg") == 0) ++inside;
        ASSERT_NO_FATAL_FAILURE(look()) << "kill " << kill;
        for (const std::string& name : namesIn(out.path()))
            leftovers += name[0] == '.';
    }
    std::printf("a cycle of %ld ms; %d of 8 kills inside it, %d temporary files left by them\n",
                static_cast<long>(cycle.count() / 1000), inside, leftovers);

    // Started once more and left to finish: it publishes, and only the final image and the
    // copies are there, each whole.
    PublisherProcess p({"--sequence", "--force"}, job.path());
    ASSERT_TRUE(p.waitFor("published big.jpg")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    const std::regex copy(R"(cam_\d{6}_\d{6}(_\d+)?\.jpg)");
    for (const std::string& name : namesIn(out.path())) {
        EXPECT_TRUE(name == "cam.jpg" || std::regex_match(name, copy)) << name;
        EXPECT_TRUE(whole(out.file(name))) << name;
    }
}

} // namespace
} // namespace cd
