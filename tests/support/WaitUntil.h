#pragma once

#include <functional>

namespace cd::test {

// Polls `done` every 50 ms until it holds or timeoutMs passes; returns whether it held. For
// waiting on another process, never for timing what our own code does.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

} // namespace cd::test
