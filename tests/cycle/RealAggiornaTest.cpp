/*
 * Runs the real program on an X display and checks one whole update from a mouse click to the
 * finished upload script. The test lays out a photo, a settings file and a script in temporary
 * folders before starting the program. The script's output then tells it when to read the
 * published image.
 */
#include "imaging/Jpeg.h"
#include "support/JpegFactory.h"
#include "support/RealDisplay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace cd {
namespace {

using namespace test;

// "Aggiorna" in client pixels of the main window: its group box lies at (8, 392), the button at
// (88, 24) inside it, 81 x 33.
constexpr int kAggiornaX = 8 + 88 + 40;
// The centre of the button, as half of 81 x 33 is about 40 x 16: the click lands at (136, 432).
constexpr int kAggiornaY = 392 + 24 + 16;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST(RealAggiorna, ClickPublishesTheNewestPhotoAndStartsTheScript) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd, work, out;
    writeJpeg(work.file("a.jpg"), 400, 300);
    // The listing is built under another name and then renamed, so "uploaded" never appears half
    // written to the polling below. Its relative names reach exeDir only if the script runs in
    // that folder.
    writeFile(exeDir.file("ftpCaricaImm.bat"),
              "ls \"" + out.path() + "\" > uploaded.tmp\nmv uploaded.tmp uploaded\n");
    // Photo, cut-out and final image differ in size (400 x 300, 160 x 120, 320 x 240), so the
    // header check below cannot pass on an image left unstretched.
    writeFile(cwd.file("CorDravelconfig.INI"), "[Immagine iniziale]\n"
                                               "Cartelladilavoro=" +
                                                   work.path() +
                                                   "\n"
                                                   "Nome=00\n"
                                                   "[Selezione]\n"
                                                   "X=200\nY=150\nLarghezza=160\nAltezza=120\n"
                                                   "[Immagine finale]\n"
                                                   "Larghezza=320\nAltezza=240\n"
                                                   "Cartella=" +
                                                   out.path() +
                                                   "\n"
                                                   "Nome=cam\nTestosuimm=Cam\nOrasuimm=0\n"
                                                   "[Automatico]\nTempo=60\n");

    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty()) << "no window captioned \"Corvane Dravel v1.3\"";
    program.click(window, kAggiornaX, kAggiornaY);

    ASSERT_TRUE(waitUntil([&] { return exists(exeDir.file("uploaded")); }, kPatienceMs))
        << "the upload script was not started";
    // The script ran after the final file was in place, and nothing else was there.
    EXPECT_EQ(readFile(exeDir.file("uploaded")), "cam.jpg\n");
    const std::string bytes = readFile(out.file("cam.jpg"));
    const JpegHeader header =
        readJpegHeader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240);
    // The caption ends in the time of the run, unknown here, hence the pattern.
    EXPECT_FALSE(program.waitForWindow("Corvane Dravel - Ultimo aggiornamento : .*").empty());
    EXPECT_TRUE(program.running());
}

} // namespace
} // namespace cd
