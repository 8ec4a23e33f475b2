/*
 * Runs TTimer on a virtual event loop whose clock the tests move with advance, so tick times can
 * be compared exactly. A tick passes from the loop through the dispatcher to OnTimer, and an error
 * thrown there ends as text in boxes by way of the error reporter. A timer is built, given its
 * handler and started, then changed through SetEnabled and SetInterval. The last part tests
 * armStepMs, which splits long waits into steps, as plain arithmetic without a loop.
 */
#include "platform/sys/Timer.h"
#include "platform/sys/Error.h"
#include "platform/sys/ErrorReporter.h"
#include "platform/sys/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd {
namespace {

class TimerFixture : public ::testing::Test {
protected:
    // The order of these members matters: errors uses loop and writes to boxes, and dispatch uses
    // errors, so each has to be built before and destroyed after the one that needs it.
    VirtualEventLoop loop;
    std::vector<std::string> boxes;
    ErrorReporter errors{loop, [this](const std::string& text) { boxes.push_back(text); }};
    Dispatcher dispatch{errors};

    // A timer that records the virtual times of its ticks.
    std::unique_ptr<TTimer> recording(std::vector<std::int64_t>& ticks, std::uint32_t interval,
                                      bool enabled) {
        auto t = std::make_unique<TTimer>(loop, dispatch, interval, enabled);
        // Holds a reference to ticks, so the caller declares the vector before the timer and lets
        // it live longer.
        t->OnTimer = [this, &ticks] { ticks.push_back(loop.nowMs()); };
        t->Start();
        return t;
    }
};

TEST_F(TimerFixture, TicksEveryIntervalWhileEnabled) {
    std::vector<std::int64_t> ticks;
    auto t = recording(ticks, 1000, true);
    loop.advance(3500);
    // The 500 ms left over after 3000 give no tick.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 2000, 3000}));
    t->SetEnabled(false);
    loop.advance(5000);
    EXPECT_EQ(ticks.size(), 3u);
}

TEST_F(TimerFixture, SettingTheSameValueKeepsThePhase) {
    std::vector<std::int64_t> ticks;
    auto t = recording(ticks, 1000, true);
    loop.advance(600);
    // At 600 neither call changes anything, so the tick stays due at 1000. A restart here would
    // move it to 1600, past the end at 1200.
    t->SetEnabled(true);
    t->SetInterval(1000);
    loop.advance(600);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000}));
}

TEST_F(TimerFixture, ARealChangeRestartsAFullIntervalLater) {
    std::vector<std::int64_t> ticks;
    auto t = recording(ticks, 1000, true);
    loop.advance(600);
    t->SetInterval(2000); // at 600
    loop.advance(3000);   // to 3600
    // Counted from the change: 600 + 2000. The next would come at 4600, after the clock has
    // stopped at 3600.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{2600}));
    t->SetEnabled(false);
    loop.advance(100); // 3700
    t->SetEnabled(true);
    loop.advance(2000);
    // Enabling at 3700 starts a full interval, giving 5700; the old phase is not taken up again.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{2600, 5700}));
}

TEST_F(TimerFixture, IntervalZeroNeverTicks) {
    std::vector<std::int64_t> ticks;
    auto t = recording(ticks, 0, true);
    loop.advance(100000);
    EXPECT_TRUE(ticks.empty());
    // Enabled tells what was asked for, Running whether a timer is really armed. Interval 0 is one
    // case where they differ.
    EXPECT_TRUE(t->Enabled());
    EXPECT_FALSE(t->Running());
}

TEST_F(TimerFixture, IntervalsAreUnsignedMilliseconds) {
    std::vector<std::int64_t> ticks;
    auto t = recording(ticks, 0, true);
    const auto interval = static_cast<std::uint32_t>(-3 * 1000); // 4294964296 ms, over 49 days
    t->SetInterval(interval);
    // Goes to 1 ms before the due time, where a tick would mean the interval had been cut short or
    // read as negative.
    loop.advance(static_cast<std::int64_t>(interval) - 1);
    EXPECT_TRUE(ticks.empty());
    loop.advance(1);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{interval}));
}

TEST_F(TimerFixture, TicksDoNotPileUpBehindALongHandler) {
    std::vector<std::int64_t> ticks;
    TTimer t(loop, dispatch, 1000, true);
    t.OnTimer = [&] {
        ticks.push_back(loop.nowMs());
        // Takes the clock from 1000 to 4500 inside the first handler only. The later ticks count
        // from 4500 and not from the old whole seconds, so 5500 follows, and 6500 lies past the
        // end at 6000.
        if (ticks.size() == 1) loop.advance(3500); // a handler holding a nested loop for 3.5 s
    };
    t.Start();
    loop.advance(6000);
    // Due at 2000, 3000, 4000 while its own handler ran: one tick right after, then on.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 4500, 5500}));
}

TEST_F(TimerFixture, NoTimerAvailableIsAnError) {
    std::vector<std::int64_t> ticks;
    // Built disabled, so that the first arming happens inside SetEnabled and is the start that is
    // made to fail.
    auto t = recording(ticks, 1000, false);
    loop.failTimerStarts(1);
    try {
        t->SetEnabled(true);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Not enough timers available");
    }
    // The failed start does not take the setting back: the timer counts as enabled with nothing
    // running.
    EXPECT_TRUE(t->Enabled());
    EXPECT_FALSE(t->Running());
}

TEST_F(TimerFixture, AFailingTickIsReportedAndTheTimerGoesOn) {
    int calls = 0;
    TTimer t(loop, dispatch, 1000, true);
    t.OnTimer = [&] {
        ++calls;
        throw Error("boom " + std::to_string(calls));
    };
    t.Start();
    loop.advance(2000);
    EXPECT_EQ(calls, 2);
    // The error stops at the dispatcher and does not leave advance, so the second tick still
    // comes. The report adds the full stop.
    EXPECT_EQ(boxes, (std::vector<std::string>{"boom 1.", "boom 2."}));
    EXPECT_TRUE(t.Enabled());
}

} // namespace
} // namespace cd

#include "platform/sys/QtEventLoop.h"

namespace cd {
namespace {

TEST(QtEventLoopSteps, LongWaitsAreArmedInStepsAndNeverEarly) {
    constexpr std::int64_t step = kLongestTimerStepMs;
    // Larger than an int can hold, which is why a wait this long cannot be armed in one go.
    const auto longest = static_cast<std::int64_t>(UINT32_MAX);
    struct Case {
        std::int64_t due, now;
        int arm;
    };
    const Case cases[] = {
        {1000, 0, 1000},                       // an ordinary second
        {1000, 1000, 0},                       // due now
        {1000, 1500, 0},                       // late: at once
        {step, 0, static_cast<int>(step)},     // exactly one step
        {step + 1, 0, static_cast<int>(step)}, // one step, then 1 ms
        {step + 1, step, 1},
        {longest, 0, static_cast<int>(step)}, // over 49 days: a step at a time
        {longest, longest - 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(armStepMs(c.due, c.now, step), c.arm) << c.due << " " << c.now;
    // Walking the steps of the longest interval reaches the due time exactly.
    std::int64_t now = 0;
    int steps = 0;
    // Plays a timer that fires exactly on time. The loop ends only because armStepMs gives more
    // than 0 while the due time lies ahead.
    while (now < longest) {
        now += armStepMs(longest, now, step);
        ++steps;
    }
    EXPECT_EQ(now, longest);
    // The longest wait divided by the step, rounded up, so this number depends on
    // kLongestTimerStepMs.
    EXPECT_EQ(steps, 1194);
}

} // namespace
} // namespace cd
