#include "support/RealDisplay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace cd {
namespace {

using namespace test;

// The clock field of the top line, in client pixels.
const QRect kClock(480, 0, 193, 20);

TEST(RealDisplay, TheProgramOpensItsWindowAndTheClockRuns) {
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd;
    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty()) << "no window captioned \"Corvane Dravel v1.3\"";
    const QImage first = program.screenshot(window);
    ASSERT_EQ(first.size(), QSize(888, 538));
    const QImage firstClock = first.copy(kClock);
    EXPECT_TRUE(waitUntil([&] { return program.screenshot(window).copy(kClock) != firstClock; },
                          5000))
        << "the clock did not change";
    EXPECT_TRUE(program.running());
}

} // namespace
} // namespace cd
