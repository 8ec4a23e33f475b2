#include "platform/sys/ErrorReporter.h"
#include "platform/sys/Error.h"
#include "platform/sys/Timer.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/CasePrinter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

// A person in front of the boxes: each box stays open for `readMs` of virtual time (the nested
// loop keeps the timers going), then is dismissed.
class Reports : public ::testing::Test {
protected:
    VirtualEventLoop loop;
    std::vector<std::pair<std::int64_t, std::string>> opened; // when, text
    int depth = 0;
    int maxDepth = 0;
    std::int64_t readMs = 2000;
    ErrorReporter errors{loop, [this](const std::string& text) {
                             opened.emplace_back(loop.nowMs(), text);
                             maxDepth = std::max(maxDepth, ++depth);
                             loop.advance(readMs);
                             --depth;
                         }};
    Dispatcher dispatch{errors};
};

TEST_F(Reports, AHandlerErrorBecomesOneBoxAfterTheHandler) {
    EXPECT_FALSE(dispatch([] { throw Error("Division by zero"); }));
    EXPECT_TRUE(opened.empty()); // posted, not inside the handler
    loop.runPending();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].second, "Division by zero.");
    EXPECT_TRUE(dispatch([] {}));
}

TEST_F(Reports, AnErrorFailingEverySecondNeverBuriesTheUser) {
    TTimer t(loop, dispatch, 1000, true);
    t.OnTimer = [] { throw Error("'7 ' is not a valid integer value"); };
    t.Start();
    loop.advance(30000);
    // One box at a time, never nested; the same message keeps quiet for a while after each
    // dismissal, so there are gaps in which the user can reach Stop or the field.
    EXPECT_EQ(maxDepth, 1);
    ASSERT_GE(opened.size(), 2u);
    for (std::size_t i = 1; i < opened.size(); ++i) {
        const std::int64_t gap = opened[i].first - (opened[i - 1].first + readMs);
        EXPECT_GE(gap, ErrorReporter::kQuietMs) << "box " << i;
    }
}

TEST_F(Reports, ADifferentMessageWaitsForTheOpenBox) {
    readMs = 3000;
    int n = 0;
    TTimer t(loop, dispatch, 1000, true);
    t.OnTimer = [&] {
        ++n;
        if (n == 1) throw Error("first");
        if (n == 2) throw Error("second");
    };
    t.Start();
    loop.advance(10000);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], (std::pair<std::int64_t, std::string>{1000, "first."}));
    EXPECT_EQ(opened[1], (std::pair<std::int64_t, std::string>{4000, "second."}));
    EXPECT_EQ(maxDepth, 1);
}

TEST_F(Reports, TheSameMessageComesBackAfterTheQuietTime) {
    readMs = 0;
    dispatch.tick([] { throw Error("x"); });
    loop.runPending();
    loop.advance(ErrorReporter::kQuietMs - 1);
    dispatch.tick([] { throw Error("x"); });
    loop.runPending();
    EXPECT_EQ(opened.size(), 1u);
    loop.advance(1);
    dispatch.tick([] { throw Error("x"); });
    loop.runPending();
    EXPECT_EQ(opened.size(), 2u);
}

// One failure of a script: at `at` ms, a handler fails with `message`, raised by the user's
// command or by a timer's tick.
struct Failure {
    std::int64_t at;
    ReportSource source;
    const char* message;
};

struct Timeline {
    const char* name;
    std::int64_t readMs; // how long the person takes to read each box
    std::vector<Failure> failures;
    std::vector<std::pair<std::int64_t, std::string>> boxes; // when each opens, its text
};

// Worked out by hand from the rules: a user's command always gets its box, a timer's repeat of
// a message dismissed less than 5 s ago stays quiet, a repeat of the open box opens nothing,
// and while a box is open the timers keep one waiting report, their newest, while the user's
// wait in order.
const Timeline kTimelines[] = {
    {"a save that fails twice within the quiet time shows both times",
     1000,
     {{0, ReportSource::User, "Unable to write to /ro/CorDravelconfig.INI"},
      {2000, ReportSource::User, "Unable to write to /ro/CorDravelconfig.INI"}},
     {{0, "Unable to write to /ro/CorDravelconfig.INI."},
      {2000, "Unable to write to /ro/CorDravelconfig.INI."}}},
    {"a tick that fails twice within the quiet time shows once",
     1000,
     {{0, ReportSource::Timer, "JPEG error #42"}, {2000, ReportSource::Timer, "JPEG error #42"}},
     {{0, "JPEG error #42."}}},
    {"a tick after the user's box of the same message stays quiet",
     1000,
     {{0, ReportSource::User, "x"}, {2000, ReportSource::Timer, "x"}},
     {{0, "x."}}},
    {"the user's command after a tick's box of the same message shows",
     1000,
     {{0, ReportSource::Timer, "x"}, {2000, ReportSource::User, "x"}},
     {{0, "x."}, {2000, "x."}}},
    {"the quiet time is over for the tick too",
     1000,
     {{0, ReportSource::Timer, "x"}, {1000 + ErrorReporter::kQuietMs, ReportSource::Timer, "x"}},
     {{0, "x."}, {6000, "x."}}},
    {"a repeat of the open box opens nothing, whoever raised it",
     5000,
     {{0, ReportSource::User, "x"},
      {1000, ReportSource::User, "x"},
      {2000, ReportSource::Timer, "x"}},
     {{0, "x."}}},
    {"behind an open box only the newest tick waits",
     10000,
     {{0, ReportSource::Timer, "Cannot open file \"/cam/a.jpg\". Resource busy"},
      {1000, ReportSource::Timer, "Cannot open file \"/cam/b.jpg\". Resource busy"},
      {2000, ReportSource::Timer, "Cannot open file \"/cam/c.jpg\". Resource busy"},
      {3000, ReportSource::Timer, "Cannot open file \"/cam/d.jpg\". Resource busy"}},
     {{0, "Cannot open file \"/cam/a.jpg\". Resource busy."},
      {10000, "Cannot open file \"/cam/d.jpg\". Resource busy."}}},
    {"the user's reports wait in order, the ticks' newest after them",
     10000,
     {{0, ReportSource::Timer, "t0"},
      {1000, ReportSource::User, "u1"},
      {2000, ReportSource::Timer, "t1"},
      {3000, ReportSource::User, "u2"},
      {4000, ReportSource::Timer, "t2"}},
     {{0, "t0."}, {10000, "u1."}, {20000, "u2."}, {30000, "t2."}}},
    {"a tick's text that the user's waiting report already has waits no more",
     10000,
     {{0, ReportSource::Timer, "t0"},
      {1000, ReportSource::User, "u"},
      {2000, ReportSource::Timer, "u"}},
     {{0, "t0."}, {10000, "u."}}},
    {"the user's report takes the place of a waiting tick's with its text",
     10000,
     {{0, ReportSource::Timer, "t0"},
      {1000, ReportSource::Timer, "u"},
      {2000, ReportSource::User, "v"},
      {3000, ReportSource::User, "u"}},
     {{0, "t0."}, {10000, "v."}, {20000, "u."}}},
};

class ReportTimelines : public ::testing::TestWithParam<Timeline> {};

TEST_P(ReportTimelines, BoxesOpenAsTheRulesSay) {
    const Timeline& t = GetParam();
    VirtualEventLoop loop;
    std::vector<std::pair<std::int64_t, std::string>> opened;
    ErrorReporter errors{loop, [&](const std::string& text) {
                             opened.emplace_back(loop.nowMs(), text);
                             loop.advance(t.readMs);
                         }};
    Dispatcher dispatch{errors};
    std::vector<EventLoop::TimerId> ids(t.failures.size());
    for (std::size_t i = 0; i < t.failures.size(); ++i) {
        const Failure f = t.failures[i];
        const auto fail = [f] { throw Error(f.message); };
        const auto raise = [&dispatch, f, fail] {
            if (f.source == ReportSource::Timer)
                dispatch.tick(fail);
            else
                dispatch(fail);
        };
        // A one-shot at `at` ms: the first failure is posted at 0.
        ids[i] = loop.createTimer([&loop, &ids, i, raise] {
            loop.stopTimer(ids[i]);
            raise();
        });
        if (f.at == 0)
            loop.post(raise);
        else
            loop.startTimer(ids[i], static_cast<std::uint32_t>(f.at));
    }
    loop.advance(60000);
    EXPECT_EQ(opened, t.boxes) << t.name;
    for (EventLoop::TimerId id : ids)
        loop.destroyTimer(id);
}

INSTANTIATE_TEST_SUITE_P(, ReportTimelines, ::testing::ValuesIn(kTimelines),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// Who raised a report: a change handler set off inside a tick reports as the tick; a tick that
// runs inside the loop of a box the user's command opened reports as a tick; a change handler
// set off inside the user's command reports as the user's. Seen through the quiet time: each
// case comes right after a box of the same text was dismissed.
TEST_F(Reports, AReportKeepsTheSourceOfTheEventThatRanIt) {
    readMs = 0;
    const auto fail = [] { throw Error("x"); };
    struct Case {
        const char* name;
        std::function<void()> run;
        bool shows;
    };
    const Case cases[] = {
        {"change handler inside a tick", [&] { dispatch.tick([&] { dispatch(fail); }); }, false},
        {"tick inside the user's command", [&] { dispatch([&] { dispatch.tick(fail); }); }, false},
        {"change handler inside the user's command", [&] { dispatch([&] { dispatch(fail); }); },
         true},
        {"the user's command after a nested tick",
         [&] {
             dispatch([&] {
                 dispatch.tick([] {});
                 fail();
             });
         },
         true},
    };
    for (const Case& c : cases) {
        opened.clear();
        dispatch.tick(fail);
        loop.runPending();
        ASSERT_EQ(opened.size(), 1u);
        c.run();
        loop.runPending();
        EXPECT_EQ(opened.size(), c.shows ? 2u : 1u) << c.name;
        loop.advance(ErrorReporter::kQuietMs);
    }
}

TEST_F(Reports, OtherErrorsAndExceptionsAreReportedToo) {
    readMs = 0;
    dispatch([] { throw std::runtime_error("plain"); });
    dispatch([] { throw 42; });
    loop.runPending();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].second, "plain.");
    EXPECT_EQ(opened[1].second, "Unknown error.");
}

} // namespace
} // namespace cd
