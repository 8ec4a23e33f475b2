/*
 * Checks two ways to run a piece of work and then tell its end: on a worker thread, with the end
 * told on the loop's thread, and at once on the caller's thread, with the end told straight away
 * or after a delay. The thread cases turn the loop until the end sets a flag, while the delayed
 * case moves virtual time. In both, a runner destroyed before its end was told must never tell it.
 */
#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cd {
namespace {

// Waits, boundedly, for the loop to be woken by the worker's descriptor.
bool awaitDone(VirtualEventLoop& loop, const bool& done) {
    // The flag can be a plain bool because the end that sets it runs on this thread, inside
    // awaitDescriptors().
    for (int i = 0; i < 200 && !done; ++i)
        loop.awaitDescriptors(100);
    return done;
}

TEST(ThreadOffLoopTest, RunsTheWorkOnItsThreadAndTellsTheEndOnTheLoop) {
    VirtualEventLoop loop;
    ThreadOffLoop worker(loop);
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id workThread, doneThread;
    bool done = false;
    worker.run([&] { workThread = std::this_thread::get_id(); },
               [&] {
                   doneThread = std::this_thread::get_id();
                   done = true;
               });
    // The end can only be told once the loop turns, so the worker is still busy here even if the
    // work itself is over.
    EXPECT_TRUE(worker.busy());
    ASSERT_TRUE(awaitDone(loop, done));
    EXPECT_FALSE(worker.busy());
    EXPECT_NE(workThread, loopThread);
    EXPECT_EQ(doneThread, loopThread);
    // The next work, started from the end of this one, runs the same way.
    done = false;
    bool second = false;
    // This form of the work gets the abort flag, which must be clear when a new run starts.
    worker.run([&](const std::atomic<bool>& abort) { second = !abort; }, [&] { done = true; });
    ASSERT_TRUE(awaitDone(loop, done));
    EXPECT_TRUE(second);
}

TEST(ThreadOffLoopTest, AnAbortEndsTheWorkThatReadsIt) {
    VirtualEventLoop loop;
    ThreadOffLoop worker(loop);
    bool done = false, aborted = false;
    worker.run(
        [&](const std::atomic<bool>& abort) {
            // Spins until told to stop, so the test finishes only if abort() reaches the work.
            while (!abort)
                std::this_thread::yield();
            aborted = true;
        },
        [&] { done = true; });
    worker.abort();
    // Aborted work still tells its end, unlike work whose runner is destroyed.
    ASSERT_TRUE(awaitDone(loop, done));
    EXPECT_TRUE(aborted);
}

TEST(ThreadOffLoopTest, GoingAbortsAndWaitsForTheWorkAndDropsItsEnd) {
    VirtualEventLoop loop;
    // Atomic because this thread reads began while the work is running.
    std::atomic<bool> began{false}, ended{false};
    bool done = false;
    {
        ThreadOffLoop worker(loop);
        worker.run(
            [&](const std::atomic<bool>& abort) {
                began = true;
                while (!abort)
                    std::this_thread::yield();
                ended = true;
            },
            [&] { done = true; });
        // Going before the thread took the work up would drop the work unrun.
        ASSERT_TRUE(test::waitUntil([&] { return began.load(); }, test::kPatienceMs));
    }
    // Already true without any waiting, since the destructor returns only after the work does.
    EXPECT_TRUE(ended);
    // Gives a leftover end its chance to run before checking that none did.
    loop.awaitDescriptors(0);
    loop.advance(1);
    EXPECT_FALSE(done);
}

TEST(InlineOffLoopTest, RunsTheWorkAndItsEndAtOnce) {
    InlineOffLoop atOnce;
    bool work = false, done = false, busyInWork = false;
    atOnce.run(
        [&] {
            work = true;
            busyInWork = atOnce.busy();
        },
        [&] { done = true; });
    EXPECT_TRUE(work);
    EXPECT_TRUE(busyInWork);
    EXPECT_TRUE(done);
    EXPECT_FALSE(atOnce.busy());
}

TEST(InlineOffLoopTest, GivenALoopTellsTheEndThatLaterAndDropsItWhenGone) {
    VirtualEventLoop loop;
    bool work = false, done = false;
    {
        InlineOffLoop later(loop, 400);
        later.run([&] { work = true; }, [&] { done = true; });
        EXPECT_TRUE(work);
        // The work ran at once; only its end waits, so at 399 of 400 the runner is still busy.
        loop.advance(399);
        EXPECT_TRUE(later.busy());
        EXPECT_FALSE(done);
        loop.advance(1);
        EXPECT_TRUE(done);
        EXPECT_FALSE(later.busy());
        // One more, gone before its end.
        done = false;
        later.run([] {}, [&] { done = true; });
    }
    // Well past the 400 at which the dropped end would have come.
    loop.advance(1000);
    EXPECT_FALSE(done);
}

} // namespace
} // namespace cd
