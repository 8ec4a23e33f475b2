/*
 * Polls a condition with growing pauses, and builds on that a bounded wait for a child process
 * that ends in a kill.
 */
#include "support/WaitUntil.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace cd::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs, int slowestMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto step = std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
        // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms with the default cap.
        step = std::min(step * 2, std::chrono::milliseconds(slowestMs));
    }
    // One last look after the deadline, so even a zero timeout asks once.
    return done();
}

bool reapWithin(pid_t pid, int* status, int boundMs) {
    int st = 0;
    pid_t r = 0;
    const auto ended = [&] {
        while ((r = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
        }
        // An error such as ECHILD (-1) also ends the wait; r == pid below then turns it into
        // false.
        return r != 0;
    };
    const bool inTime = waitUntil(ended, boundMs);
    if (!inTime) {
        ::kill(pid, SIGKILL);
        while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
    }
    if (status) *status = st;
    return inTime && r == pid;
}

} // namespace cd::test
