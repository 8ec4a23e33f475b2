#pragma once

#include <cstdint>

namespace cd::test {

// The seed of a test's random draws: CD_TEST_SEED when it is set, otherwise `fixed`, so that
// every run draws the same (the suite in CI too) and a person varies the draws by hand. It is
// printed and kept as the test's "seed" property, so that a failing draw can be made again.
std::uint64_t testSeed(std::uint64_t fixed);

} // namespace cd::test
