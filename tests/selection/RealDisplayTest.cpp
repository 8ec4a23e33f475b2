// The real program on a real X server: "Carica" with the mouse, then a click on the preview
// moves the reddish frame so that it is centred on the pointer.
#include "support/RealDisplay.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace cd {
namespace {

using namespace test;

// A settings file for a 640 x 480 photo.jpg in `photos`, shown whole, with a 161 x 105 frame
// whose top-left corner is at (left, top) of the preview.
void writeSettings(const TempDir& cwd, const TempDir& photos, int top, int left) {
    writeFile(cwd.file("CorDravelconfig.INI"),
              "[Immagine iniziale]\r\nCartelladilavoro=" + photos.path() +
                  "\r\nNome=photo.jpg\r\n"
                  "[Selezione]\r\nX=50\r\nY=50\r\nLarghezza=640\r\nAltezza=480\r\n"
                  "RiquadroL=161\r\nRiquadroA=105\r\nRiquadroTop=" +
                  std::to_string(top) + "\r\nRiquadroLeft=" + std::to_string(left) +
                  "\r\n"
                  "[Immagine finale]\r\nLarghezza=640\r\nAltezza=480\r\nCartella=" +
                  cwd.path() +
                  "\r\nNome=out\r\nTestosuimm=x\r\nOrasuimm=0\r\n"
                  "[Automatico]\r\nTempo=10\r\n");
}

// Whether column x of rows top..bottom shows `shot` with its red forced to 255 over `under`.
bool redFrameColumn(const QImage& shot, const QImage& under, int x, int top, int bottom) {
    for (int y = top; y <= bottom; ++y) {
        const QColor s = shot.pixelColor(x, y);
        const QColor u = under.pixelColor(x, y);
        if (s.red() != 255 || s.green() != u.green() || s.blue() != u.blue()) return false;
    }
    return true;
}

TEST(RealDisplaySelection, ClickOnThePreviewCentresTheFrameOnThePointer) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd, photos;
    writeJpeg(photos.file("photo.jpg"), 640, 480);
    writeSettings(cwd, photos, 64, 192);
    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty());

    program.click(window, 144, 144); // "Carica"
    // Loaded: the photo shows, and the preview ends at x 787, so x 820 is window background.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = program.screenshot(window);
            return !s.isNull() && s.pixelColor(400, 400) != s.pixelColor(820, 400);
        },
        kPatienceMs))
        << "the photo did not show";
    const QImage before = program.screenshot(window);

    program.click(window, 489, 288);
    // Frame at (408, 236), 161 x 105: its bands are columns 408, 409 and 567, 568; rows
    // 240..330 lie clear of the frame's old place (64..168).
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage s = program.screenshot(window);
            return !s.isNull() && redFrameColumn(s, before, 408, 240, 330) &&
                   redFrameColumn(s, before, 409, 240, 330);
        },
        kPatienceMs))
        << "no frame at the pointer";
    const QImage after = program.screenshot(window);
    EXPECT_TRUE(redFrameColumn(after, before, 567, 240, 330));
    EXPECT_TRUE(redFrameColumn(after, before, 568, 240, 330));
    // Outside the bands and inside the frame the photo shows unchanged.
    for (int x : {406, 407, 410, 411, 566, 569, 570})
        for (int y = 240; y <= 330; y += 10)
            EXPECT_EQ(after.pixelColor(x, y), before.pixelColor(x, y)) << x << "," << y;
    EXPECT_TRUE(program.running());
}

// A right press beside the frame, then a release over it: the release belongs to the frame,
// whose handler centres it on the pointer, as a left release on it would.
TEST(RealDisplaySelection, ARightReleaseOverTheFrameCentresItOnThePointer) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd, photos;
    writeJpeg(photos.file("photo.jpg"), 640, 480);
    writeSettings(cwd, photos, 300, 400);
    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty());
    program.click(window, 144, 144); // "Carica"
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage s = program.screenshot(window);
            return !s.isNull() && s.pixelColor(300, 200) != s.pixelColor(820, 400);
        },
        kPatienceMs))
        << "the photo did not show";
    const QImage before = program.screenshot(window);

    // Pressed on the preview at (250, 450), clear of the frame (400..560 x 300..404); released
    // at (480, 350), inside it. Centred there: left N(480 - 80.5) = 400 (399.5 to even), top
    // N(350 - 52.5) = 298 (297.5 to even); its left bands are columns 400 and 401.
    capture({"xdotool", "mousemove", "--window", window, "250", "450", "mousedown", "3"});
    capture({"xdotool", "mousemove", "--window", window, "480", "350", "mouseup", "3"});
    // Its top bands, rows 298 and 299, show where the old ones (300, 301) did not.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage s = program.screenshot(window);
            if (s.isNull()) return false;
            for (int x = 420; x <= 540; x += 10) {
                const QColor c = s.pixelColor(x, 298);
                if (c.red() != 255 || c.green() != before.pixelColor(x, 298).green()) return false;
            }
            return true;
        },
        kPatienceMs))
        << "the frame did not move to the pointer";
    EXPECT_TRUE(program.running());
}

} // namespace
} // namespace cd
