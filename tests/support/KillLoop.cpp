#include "support/KillLoop.h"

#include "support/TestSeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd::test {

namespace {

// Whether the child reports its first write within the deadline: a child that never gets
// there, or dies first, fails the kill instead of hanging the test.
bool readyByte(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1) return false;
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

void runKills(const KillLoop& loop, std::mt19937& rng) {
    std::uniform_int_distribution<int> readsBeforeKill(0, loop.maxReadsBeforeKill);
    for (int kill = 1; kill <= loop.kills; ++kill) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A writer outliving a test that died would write on for ever, holding the test's
            // output open (ctest would wait for it to its timeout).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(3);
            ::close(fds[0]);
            int readyFd = fds[1];
            const std::function<void()> ready = [&readyFd] {
                if (readyFd < 0) return;
                const char byte = 1;
                (void)!::write(readyFd, &byte, 1);
                ::close(readyFd);
                readyFd = -1;
            };
            try {
                loop.child(kill, ready);
            } catch (...) {
            }
            ::_exit(3);
        }
        ::close(fds[1]);
        const bool started = readyByte(fds[0]);
        ::close(fds[0]);

        const int count = readsBeforeKill(rng);
        std::string fault;
        for (int i = 0; started && i < count && fault.empty(); ++i)
            fault = loop.read(kill);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << loop.childIs << " did not finish its first write, kill " << kill;
        ASSERT_EQ(fault, "") << "a read while " << loop.childIs << " wrote, kill " << kill;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << loop.childIs << " stopped on its own (status " << status << ") at kill " << kill;

        loop.afterKill(kill);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace

long long runKillLoop(const KillLoop& loop) {
    const std::uint64_t seed = testSeed(20261223);
    SCOPED_TRACE("CD_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    const auto start = std::chrono::steady_clock::now();
    runKills(loop, rng);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace cd::test
