#include "platform/sys/Error.h"
#include "platform/sys/ErrorReporter.h"
#include "platform/sys/Timer.h"
#include "platform/sys/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cd {
namespace {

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
    bool after = false;
    EXPECT_FALSE(dispatch([&] { throw Error("Division by zero"); }));
    after = true;
    EXPECT_TRUE(opened.empty()); // posted, not inside the handler
    loop.runPending();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].second, "Division by zero.");
    EXPECT_TRUE(after);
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
        if (n == 1)
            throw Error("first");
        if (n == 2)
            throw Error("second");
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
    dispatch([] { throw Error("x"); });
    loop.runPending();
    loop.advance(ErrorReporter::kQuietMs - 1);
    dispatch([] { throw Error("x"); });
    loop.runPending();
    EXPECT_EQ(opened.size(), 1u);
    loop.advance(1);
    dispatch([] { throw Error("x"); });
    loop.runPending();
    EXPECT_EQ(opened.size(), 2u);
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
