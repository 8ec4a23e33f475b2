// The real program, started over a final folder where killed runs left temporary files.
#include "support/RealDisplay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cd {
namespace {

using namespace test;

// Each file name is one case of the clean-up: a leftover goes only if it carries the configured
// name "cam", has the temporary form and is locked by nobody. The working folder stays empty, so
// no photo can replace cam.jpg.
TEST(RealStartUp, RemovesLeftoversOfKilledRunsFromTheFinalFolder) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd, work, out;
    writeFile(cwd.file("CorDravelconfig.INI"),
              "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                  "\n[Immagine finale]\nCartella=" + out.path() + "\nNome=cam\n");
    writeFile(out.file("cam.jpg"), "published");
    writeFile(out.file(".cam.jpg.tmp-Ab3dE6gH"), "killed while writing the final file");
    writeFile(out.file(".cam_22122026_150000.jpg.tmp-Zz9Yy8Xx"), "killed writing a copy");
    writeFile(out.file(".cam.jpg.tmp-Held0001"), "another instance is writing this");
    // Starts with ".cam" as well, so matching on that prefix alone would delete it.
    writeFile(out.file(".camera.jpg.tmp-Ab3dE6gH"), "another name's");
    writeFile(out.file(".cam.jpg.swp"), "not ours");
    // The lock lasts as long as this open file, so it is closed only after the checks. O_CLOEXEC
    // keeps the descriptor from passing to a program executed from here.
    const int held = ::open(out.file(".cam.jpg.tmp-Held0001").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    RealProgram program(exeDir.path(), cwd.path());
    ASSERT_FALSE(program.waitForWindow("Corvane Dravel v1.3").empty());
    // The window shows after the clean-up.
    EXPECT_EQ(namesIn(out.path()),
              (std::vector<std::string>{".cam.jpg.swp", ".cam.jpg.tmp-Held0001",
                                        ".camera.jpg.tmp-Ab3dE6gH", "cam.jpg"}));
    EXPECT_EQ(readFile(out.file("cam.jpg")), "published");
    ::close(held);
}

} // namespace
} // namespace cd
