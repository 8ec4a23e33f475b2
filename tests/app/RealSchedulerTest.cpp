#include "support/JpegFactory.h"
#include "support/RealDisplay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace cd {
namespace {

using namespace test;

// "Start" and "Stop" panels, in client pixels.
constexpr int kStartX = 16 + 36, kStartY = 416 + 17;
constexpr int kStopX = 16 + 36, kStopY = 464 + 17;
// The "Monitor" button.
constexpr int kMonitorX = 784 + 48, kMonitorY = 32 + 12;

long long mtimeNs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(RealScheduler, StartPublishesANewPhotoWithinThePeriodAndStopEndsIt) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd, work, out;
    writeJpeg(work.file("first.jpg"), 320, 240);
    setMtime(work.file("first.jpg"), 1700000000);
    writeFile(cwd.file("CorDravelconfig.INI"),
              "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                  "\nNome=\n[Selezione]\nX=160\nY=120\nLarghezza=160\nAltezza=120\n"
                  "[Immagine finale]\nLarghezza=160\nAltezza=120\nCartella=" +
                  out.path() + "\nNome=cam\nTestosuimm=\nOrasuimm=0\n[Automatico]\nTempo=2\n");

    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty());
    program.click(window, kStartX, kStartY);

    // The first update, 2 s after the click, publishes the newest photo.
    const std::string final = out.file("cam.jpg");
    ASSERT_TRUE(waitUntil([&] { return mtimeNs(final) > 0; }, kPatienceMs)) << "nothing published";
    const long long firstWrite = mtimeNs(final);

    // A new photo arrives: a later period publishes it.
    writeJpeg(work.file("second.jpg"), 320, 240, Sampling::S444);
    ASSERT_TRUE(waitUntil([&] { return mtimeNs(final) != firstWrite; }, kPatienceMs))
        << "the new photo was not published";

    program.click(window, kStopX, kStopY);
    // The program takes its clicks in order: once the monitor that "Monitor" opens shows, Stop
    // has been acted on, however slowly the program runs.
    program.click(window, kMonitorX, kMonitorY);
    ASSERT_FALSE(program.waitForWindow("Corvane Dravel - Monitor.*").empty());
    // Stopped: a photo arriving now is not published, even after several periods.
    const long long stoppedAt = mtimeNs(final);
    writeJpeg(work.file("third.jpg"), 320, 240);
    EXPECT_FALSE(waitUntil([&] { return mtimeNs(final) != stoppedAt; }, 5000))
        << "an update ran after Stop";
    EXPECT_TRUE(program.running());
}

// The mode fails at every tick; a person dismisses the report with Enter and clicks Stop
// before the same report may come back: no further box opens.
TEST(RealScheduler, AUserDismissesTheRepeatedReportAndReachesStop) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd;
    writeFile(cwd.file("CorDravelconfig.INI"), "[Automatico]\nTempo=\"7 \"\n");
    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty());
    program.click(window, kStartX, kStartY);

    const std::string box = program.waitForWindow("CorvaneDravel");
    ASSERT_FALSE(box.empty()) << "no error box";
    // Ticks go on failing while it is open; still only this one box (a span, since what is
    // checked is that nothing happens; a second box ends it at once).
    EXPECT_FALSE(waitUntil([&] { return program.windowsNamed("CorvaneDravel") > 1; }, 2500))
        << "a second box opened";
    EXPECT_EQ(program.windowsNamed("CorvaneDravel"), 1);
    program.key(box, "Return");
    ASSERT_TRUE(waitUntil([&] { return program.windowsNamed("CorvaneDravel") == 0; }, kPatienceMs));
    program.click(window, kStopX, kStopY);
    // Long past the quiet time: nothing fails any more, so nothing comes back.
    EXPECT_TRUE(program.waitForWindow("CorvaneDravel", 8000).empty()) << "a report came back";
    EXPECT_TRUE(program.running());
}

} // namespace
} // namespace cd
