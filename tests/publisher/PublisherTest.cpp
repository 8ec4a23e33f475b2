#include "publisher/CommandLine.h"
#include "publisher/Log.h"
#include "reporting/Journal.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace cd {
namespace {

TEST(PublisherCommandLine, OptionsAndTheirValues) {
    struct Case {
        std::vector<std::string> args;
        PublisherOptions expected;
    } cases[] = {
        {{}, {}},
        {{"--once", "--sequence"}, {"CorDravelconfig.INI", true, true, 300, false, false}},
        {{"--config", "job/x.INI"}, {"job/x.INI", false, false, 300, false, false}},
        {{"--config=a=b.INI"}, {"a=b.INI", false, false, 300, false, false}},
        {{"--script-timeout", "0"}, {"CorDravelconfig.INI", false, false, 0, false, false}},
        {{"--script-timeout=$10"}, {"CorDravelconfig.INI", false, false, 16, false, false}},
        {{"--script-timeout", "4294967"},
         {"CorDravelconfig.INI", false, false, 4294967, false, false}},
        {{"--help"}, {"CorDravelconfig.INI", false, false, 300, true, false}},
        {{"-h"}, {"CorDravelconfig.INI", false, false, 300, true, false}},
        {{"--version"}, {"CorDravelconfig.INI", false, false, 300, false, true}},
        {{"--on-arrival"}, {"CorDravelconfig.INI", false, false, 300, false, false, true}},
        // The last of a repeated option counts.
        {{"--config", "a", "--config", "b"}, {"b", false, false, 300, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCommandLine(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(PublisherLog, LocalTimeWithItsOffset) {
    struct Case {
        const char* tz;
        std::time_t t;
        const char* expected;
    } cases[] = {
        {"UTC0", 1766400000, "2025-12-22T10:40:00+00:00"},
        // Central Europe, winter and summer (POSIX rules, no zone database needed).
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1766400000, "2025-12-22T11:40:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751360400, "2025-07-01T11:00:00+02:00"},
        {"<-0330>3:30", 1766400000, "2025-12-22T07:10:00-03:30"},
        {"<+1345>-13:45", 0, "1970-01-01T13:45:00+13:45"},
    };
    cd::test::TimeZone zone("UTC0");
    for (const Case& c : cases) {
        zone.set(c.tz);
        EXPECT_EQ(journalTime(c.t), c.expected) << c.tz;
    }
}

TEST(PublisherLog, ARepeatingFailureIsReportedOnceAndItsEndOnce) {
    // Each step: a failure's text, or "" for a success; what gets reported.
    struct Step {
        const char* outcome;
        const char* reported; // "fail", "recovered" or ""
    } steps[] = {
        {"", ""},      {"A", "fail"},     {"A", ""}, {"A", ""},     {"B", "fail"},
        {"A", "fail"}, {"", "recovered"}, {"", ""},  {"A", "fail"}, {"", "recovered"},
    };
    RepeatFilter filter;
    int i = 0;
    for (const Step& s : steps) {
        std::string reported;
        if (*s.outcome)
            reported = filter.failed(s.outcome) ? "fail" : "";
        else
            reported = filter.succeeded() ? "recovered" : "";
        EXPECT_EQ(reported, s.reported) << "step " << i++;
    }
}

} // namespace
} // namespace cd
