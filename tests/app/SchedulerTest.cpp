#include "support/FormFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace cd {
namespace {

using test::FormFixture;

const std::string kNext = "Prossimo aggiornamento tra :";

// The automatic mode on the real windows in virtual time. Timer3's own handler (the update
// cycle) is replaced by a recorder where a test only cares when updates fall.
class Scheduler : public ::testing::Test {
protected:
    Scheduler() {
        f.form1->Timer3->OnTimer = [this] { updates.push_back(f.loop.nowMs()); };
    }
    void start() { FormFixture::click(f.form1->Panel1); }
    void stop() { FormFixture::click(f.form1->Panel2); }
    std::string status() const { return f.form1->Label4->Caption(); }
    std::string count() const { return f.form1->Label6->Caption(); }
    // Both windows must agree on status and count.
    void expectShown(const std::string& statusText, const std::string& countText) {
        EXPECT_EQ(status(), statusText);
        EXPECT_EQ(count(), countText);
        EXPECT_EQ(f.form2->Label1->Caption(), statusText);
        EXPECT_EQ(f.form2->Label2->Caption(), countText);
    }

    FormFixture f;
    std::vector<std::int64_t> updates;
};

TEST_F(Scheduler, TenSecondsFollowTheTimingTable) {
    f.form1->Edit3->SetText("10");
    start();
    for (int t = 0; t <= 20; ++t) {
        SCOPED_TRACE("second " + std::to_string(t));
        if (t > 0) f.loop.advance(1000);
        const int phase = t % 10;
        if (phase == 9)
            expectShown("Pronto", "");
        else
            expectShown(kNext, std::to_string(9 - phase));
    }
    EXPECT_EQ(updates, (std::vector<std::int64_t>{10000, 20000}));
    EXPECT_TRUE(f.errors().empty());
}

TEST_F(Scheduler, StartWhileRunningStepsTheCountWithoutRestartingAnything) {
    f.form1->Edit3->SetText("10");
    start();
    f.loop.advance(3000);
    expectShown(kNext, "6");
    start();
    expectShown(kNext, "5");
    f.loop.advance(7000);
    EXPECT_EQ(updates, (std::vector<std::int64_t>{10000})); // the update timer kept its phase
}

TEST_F(Scheduler, StopEndsEverythingAtAnyMoment) {
    f.form1->Edit3->SetText("5");
    start();
    f.loop.advance(2000);
    stop();
    expectShown("Pronto", "");
    f.loop.advance(60000);
    EXPECT_TRUE(updates.empty());
    expectShown("Pronto", "");
    stop(); // while stopped: only the texts again
    expectShown("Pronto", "");
    EXPECT_FALSE(f.form1->Timer2->Enabled());
    EXPECT_FALSE(f.form1->Timer3->Enabled());
}

TEST_F(Scheduler, StopThenStartRestartsTheUpdateTimerFromTheClick) {
    f.form1->Edit3->SetText("10");
    start();
    f.loop.advance(4000);
    stop();
    f.loop.advance(500);
    start(); // at 4500
    f.loop.advance(10000);
    EXPECT_EQ(updates, (std::vector<std::int64_t>{14500}));
}

TEST_F(Scheduler, PeriodOneUpdatesEverySecondWithNoCount) {
    f.form1->Edit3->SetText("1");
    start();
    expectShown("Pronto", "");
    for (int t = 1; t <= 3; ++t) {
        f.loop.advance(1000);
        expectShown("Pronto", "");
    }
    EXPECT_EQ(updates, (std::vector<std::int64_t>{1000, 2000, 3000}));
}

TEST_F(Scheduler, PeriodZeroNeverUpdatesAndCountsBelowZero) {
    for (const char* period : {"0", "00"}) {
        SCOPED_TRACE(period);
        stop();
        f.form1->Edit3->SetText(period);
        start();
        expectShown(kNext, "-1");
        f.loop.advance(3000);
        expectShown(kNext, "-4");
        EXPECT_TRUE(updates.empty());
    }
}

TEST_F(Scheduler, PeriodsReadByTheIntegerRule) {
    for (const char* period : {" 7", "$7"}) {
        SCOPED_TRACE(period);
        updates.clear();
        stop();
        f.form1->Edit3->SetText(period);
        const std::int64_t t0 = f.loop.nowMs();
        start();
        // The reload copies the text unconverted; the count goes on from what it reads.
        f.loop.advance(7000);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0] - t0, 7000);
        EXPECT_EQ(f.form1->Timer3->Interval(), 7000u);
    }
}

TEST_F(Scheduler, NegativeAndWrappingPeriodsAreUnsignedMilliseconds) {
    f.form1->Edit3->SetText("-3");
    start();
    EXPECT_EQ(f.form1->Timer3->Interval(), 4294964296u);
    expectShown(kNext, "-4");
    // Armed for the whole unsigned product (over 49 days), not a step of it: the loop's own
    // test shows such a timer fires exactly then and never early.
    EXPECT_EQ(f.loop.timerDue(f.form1->Timer3->Id()), 4294964296LL);
    f.loop.advance(60000);
    EXPECT_TRUE(updates.empty());

    stop();
    f.form1->Edit3->SetText("4294968"); // 4294968000 ms wraps to 704 ms
    start();
    EXPECT_EQ(f.form1->Timer3->Interval(), 704u);
    expectShown(kNext, "4294967");
}

TEST_F(Scheduler, ATrailingBlankFailsEveryTickWithTheConversionError) {
    f.form1->Edit3->SetText("7 ");
    start();
    f.loop.advance(3000);
    const auto errors = f.errors();
    ASSERT_FALSE(errors.empty());
    for (const auto& e : errors)
        EXPECT_EQ(e, "'7 ' is not a valid integer value.");
    // The text landed in the count at the failed start; nothing else moved.
    EXPECT_EQ(count(), "7 ");
    EXPECT_EQ(status(), "Pronto");
    EXPECT_TRUE(f.form1->Timer2->Enabled());
    EXPECT_FALSE(f.form1->Timer3->Enabled());
    EXPECT_TRUE(updates.empty());

    // Put right, the update timer is armed, but the count stays frozen on the text until Stop.
    f.form1->Edit3->SetText("7");
    f.loop.advance(1000);
    EXPECT_TRUE(f.form1->Timer3->Enabled());
    EXPECT_EQ(count(), "7 ");
    stop();
    start();
    expectShown(kNext, "6");
}

TEST_F(Scheduler, AUserDismissingTheRepeatedReportReachesStop) {
    // Each report stays open 1.5 s (the nested loop keeps ticking), then the user presses Enter
    // and clicks Stop half a second later, within the quiet time after the dismissal.
    f.form1->Edit3->SetText("7 ");
    f.dialogs.whileOpen = [this] { f.loop.advance(1500); };
    start();
    f.settle();
    f.dialogs.whileOpen = nullptr;
    f.loop.advance(500);
    stop();
    f.loop.advance(30000);
    EXPECT_EQ(f.dialogs.errors(), (std::vector<std::string>{"'7 ' is not a valid integer value."}));
    EXPECT_FALSE(f.form1->Timer2->Enabled());
    expectShown("Pronto", "");
}

TEST_F(Scheduler, AUserFixingTheFieldAfterTheReportGetsTheModeRunning) {
    f.form1->Edit3->SetText("7 ");
    f.dialogs.whileOpen = [this] { f.loop.advance(1500); };
    start();
    f.settle();
    f.dialogs.whileOpen = nullptr;
    f.form1->Edit3->SetText("7");
    f.loop.advance(30000);
    // Updates run every 7 s; the count stays frozen on the text it took at the failed start,
    // and its step keeps failing with the same message, which stays one box at a time.
    EXPECT_TRUE(f.form1->Timer3->Enabled());
    ASSERT_GE(updates.size(), 3u);
    for (std::size_t i = 1; i < updates.size(); ++i)
        EXPECT_EQ(updates[i] - updates[i - 1], 7000);
    for (const auto& e : f.errors())
        EXPECT_EQ(e, "'7 ' is not a valid integer value.");
    EXPECT_EQ(count(), "7 ");
}

TEST_F(Scheduler, ChangingThePeriodWhileRunningTakesEffectAtTheNextTick) {
    f.form1->Edit3->SetText("10");
    start();
    f.loop.advance(3000); // count 6
    f.form1->Edit3->SetText("20");
    f.loop.advance(1000); // tick at 4 s re-arms the update timer for 20 s
    EXPECT_EQ(f.form1->Timer3->Interval(), 20000u);
    f.loop.advance(6000); // the countdown finishes its cycle of 10...
    expectShown(kNext, "19");
    f.loop.advance(14000);
    EXPECT_EQ(updates, (std::vector<std::int64_t>{24000}));
}

TEST_F(Scheduler, AnEmptyFieldForOneTickFailsOnceAndTheModeCarriesOn) {
    f.form1->Edit3->SetText("10");
    start();
    f.loop.advance(2000);
    f.form1->Edit3->SetText("");
    f.loop.advance(1000);
    EXPECT_EQ(f.errors(), (std::vector<std::string>{"'' is not a valid integer value."}));
    f.form1->Edit3->SetText("10");
    f.loop.advance(1000);
    expectShown(kNext, "6"); // the failed tick did not move the count
    f.loop.advance(6000);
    EXPECT_EQ(updates, (std::vector<std::int64_t>{10000}));
}

TEST_F(Scheduler, NoTimerAvailableStopsTheSteps) {
    f.form1->Edit3->SetText("10");
    f.loop.failTimerStarts(1);
    start();
    EXPECT_EQ(f.errors(), (std::vector<std::string>{"Not enough timers available."}));
    EXPECT_EQ(count(), "10");
    EXPECT_EQ(status(), "Pronto");
}

} // namespace
} // namespace cd
