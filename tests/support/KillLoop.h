#pragma once

#include <functional>
#include <string>

namespace cd::test {

// A writer process killed again and again at random moments, with a reader that looks at what
// it writes meanwhile. The moment of each kill is a random number of the reader's own
// iterations (never a pause), drawn from the test's seed (`testSeed`: fixed unless CD_TEST_SEED
// says otherwise, and printed).
struct KillLoop {
    // "the publisher": how the failure messages name the child.
    std::string childIs;
    int kills = 0;
    // Reader iterations before a kill are drawn evenly from 0 up to this.
    int maxReadsBeforeKill = 0;
    // The child, for kill number `kill` (from 1): writes until it is killed, and calls `ready`
    // once its first write is whole. It never returns on its own; if it does or throws, the
    // child exits with status 3, which fails the kill.
    std::function<void(int kill, const std::function<void()>& ready)> child;
    // One iteration of the reader while the child writes: empty when what it found is sound,
    // otherwise what is wrong (the reads stop there).
    std::function<std::string(int kill)> read;
    // The checks once the child is killed and reaped (gtest assertions); a fatal failure ends
    // the loop.
    std::function<void(int kill)> afterKill;
};

// Runs the loop (stopping at the first fatal failure, so wrap the call in
// ASSERT_NO_FATAL_FAILURE); the milliseconds it took come back.
long long runKillLoop(const KillLoop& loop);

} // namespace cd::test
