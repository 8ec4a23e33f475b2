#include "job/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace cd {
namespace {

TEST(RepeatFilter, ARepeatingFailureIsReportedOnceAndItsEndOnce) {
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

// Outcomes told each, successes too (the upload script's): each once until another comes.
TEST(RepeatFilter, EachOutcomeOnceUntilItChanges) {
    const struct Step {
        const char* outcome;
        bool told;
    } steps[] = {
        {"status 0", true},  {"status 0", false}, {"status 3", true}, {"status 3", false},
        {"status 3", false}, {"status 0", true},  {"killed", true},   {"status 0", true},
    };
    RepeatFilter filter;
    int i = 0;
    for (const Step& s : steps)
        EXPECT_EQ(filter.changed(s.outcome), s.told) << "step " << i++;
}

} // namespace
} // namespace cd
