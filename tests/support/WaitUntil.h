#pragma once

#include <sys/types.h>

#include <functional>

namespace cd::test {

// Polls `done` until it holds or timeoutMs passes; returns whether it held. For waiting on
// another process, never for timing what our own code does. The polls start a millisecond
// apart and slow to one every 50 ms, so a quick answer is seen at once and a long wait costs
// little. `slowestMs`: the polls slow to that instead (a moment that passes quickly, such as
// a few files arriving, is caught close to it).
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int slowestMs = 50);

// The bound of a wait for something another process is expected to do (a window to show, a
// file to appear). It only ends a wait that is going to fail, so it is generous: a loaded
// machine, or a sanitizer build, starts and runs the program many times slower than usual.
// A wait that checks that something does not happen keeps its own, short, span.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kPatienceMs = 90000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kPatienceMs = 90000;
#else
inline constexpr int kPatienceMs = 45000;
#endif
#else
inline constexpr int kPatienceMs = 45000;
#endif

// Reaps the child `pid`, waiting at most boundMs for its end; its wait status goes to `status`
// (when given). One still running then is killed (SIGKILL) and reaped, and the answer is
// false (as for a pid that is not our child), so a child that hangs fails its test instead of
// hanging it.
bool reapWithin(pid_t pid, int* status, int boundMs);

} // namespace cd::test
