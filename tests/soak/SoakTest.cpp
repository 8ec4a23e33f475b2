#include "soak/Harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace cd::soak {
namespace {

// A few days of every fault at once, over real files in virtual time; the month is
// scripts/soak.sh. What must hold is checked by the harness as it goes; here its findings.
TEST(Soak, ShortVersionComesThroughEveryFault) {
    if (::geteuid() != 0) GTEST_SKIP() << "the final folder's tmpfs needs root";
    const Scenario s = shortVersion();
    const Figures f = run(s);
    if (!f.skipped.empty()) GTEST_SKIP() << f.skipped;
    SCOPED_TRACE(describe(f));
    EXPECT_TRUE(f.problems.empty());
    // Every minute of the three days was one (the repeated hour adds sixty).
    EXPECT_EQ(f.minutes, s.days * 24 * 60 + 60);
    EXPECT_EQ(f.restarts, 2 + 9); // and the restart loop of the third day
    EXPECT_GT(f.copiesMade, 1000);
    EXPECT_EQ(f.copiesKept + f.copiesDeleted, f.copiesMade);
    // The repeated hour and the restarts made copies whose names were taken.
    EXPECT_GT(f.copiesNumbered, 0);
    EXPECT_GE(f.scriptsKilled, 1);
    // The working folder that stopped answering held a run until it answered again.
    EXPECT_GE(f.runsHeld, 1);
}

} // namespace
} // namespace cd::soak
