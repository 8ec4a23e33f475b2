/*
 * Picks the seed from the environment or the caller's fixed value, then reports it to both the
 * output and the test's properties.
 */
#include "support/TestSeed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cd::test {

std::uint64_t testSeed(std::uint64_t fixed) {
    std::uint64_t seed = fixed;
    if (const char* text = std::getenv("CD_TEST_SEED"); text && *text) {
        char* end = nullptr;
        // Parsing stops at the first character that is no digit: "12x" gives 12 and leaves end at
        // the x.
        seed = std::strtoull(text, &end, 10);
        // A typing slip would otherwise draw from 0 without a word.
        if (*end != '\0') ADD_FAILURE() << "CD_TEST_SEED is not a whole number: " << text;
    }
    std::printf("CD_TEST_SEED=%llu%s\n", static_cast<unsigned long long>(seed),
                seed == fixed ? " (the fixed seed; set CD_TEST_SEED to draw others)" : "");
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

} // namespace cd::test
