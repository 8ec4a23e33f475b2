// The public check's rules through the reporter: what a visitor is given, against the images
// uploaded in the last AllarmeMinuti, in virtual time with a fake fetch.
#include "support/CheckedReporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::CheckedReporter;
using test::eventWords;
using test::hashOf;
using test::ParsedLine;

constexpr const char* kUrl = "https://cam.example.org/webcam.jpg";
const std::vector<std::string> kCheckEvents = {"public-check", "remote-stale", "recovered"};

VisitorView showing(const std::string& bytes) {
    VisitorView v;
    v.status = 200;
    v.hash = hashOf(bytes);
    v.length = static_cast<std::int64_t>(bytes.size());
    v.lastModified = "Fri, 25 Dec 2026 06:00:00 GMT";
    v.age = "42";
    return v;
}

VisitorView answered(long status) {
    VisitorView v;
    v.status = status;
    v.length = 153;
    return v;
}

VisitorView unreachable(const std::string& error) {
    VisitorView v;
    v.error = error;
    return v;
}

// Fetches give what the test says, and count.
struct Site {
    VisitorView next;
    std::vector<std::string> asked;
    RunReporter::VisitorFetch fetch() {
        return [this](const std::string& url, const UploadTimeouts&, const std::atomic<bool>&) {
            asked.push_back(url);
            return next;
        };
    }
};

struct RuleCase {
    const char* name;
    // Minutes between the uploads of "A", "B", "C", each a fetch (a minute or more apart); the
    // site shows each image just sent, and then, at the last fetch, `last`.
    std::vector<double> gaps;
    VisitorView last;
    const char* result; // of the last check
    // The fields of the remote-stale alert's message, empty when none.
    const char* seen;
};

struct PublicCheckRules : testing::TestWithParam<RuleCase> {};

TEST_P(PublicCheckRules, TheLastCheckAsTheWindowSays) {
    const RuleCase& c = GetParam();
    Site site;
    CheckedReporter r(kUrl, 10, site.fetch());
    const std::vector<std::string> images = {"A", "B", "C"};
    for (std::size_t i = 0; i <= c.gaps.size(); ++i) {
        if (i > 0) r.advanceMinutes(c.gaps[i - 1]);
        site.next = i == c.gaps.size() ? c.last : showing(images[i]);
        r.upload(images[i]);
    }
    EXPECT_EQ(site.asked, std::vector<std::string>(c.gaps.size() + 1, kUrl));
    const std::vector<ParsedLine> got = r.lines(kCheckEvents);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].event, "public-check");
    EXPECT_EQ(got[0].field("result"), "current");
    EXPECT_EQ(got[0].field("url"), kUrl);
    const bool stale = std::string(c.result) == "stale";
    if (!stale) {
        EXPECT_EQ(eventWords(got), std::vector<std::string>{"public-check"});
        EXPECT_TRUE(r.alertEvents().empty());
        return;
    }
    ASSERT_EQ(eventWords(got),
              (std::vector<std::string>{"public-check", "public-check", "remote-stale"}));
    EXPECT_EQ(got[1].field("result"), "stale");
    EXPECT_EQ(r.alertEvents(), std::vector<std::string>{"remote-stale"});
    const std::string message = r.alerts.told[0].message;
    EXPECT_NE(message.find(kUrl), std::string::npos) << message;
    EXPECT_NE(message.find(c.seen), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublicCheckRules,
    testing::Values(
        RuleCase{"matches_the_newest", {2, 2}, showing("C"), "current", ""},
        RuleCase{"matches_an_older_one_within_the_window", {2, 2}, showing("A"), "current", ""},
        RuleCase{"an_older_one_past_the_window",
                 {6, 6},
                 showing("A"),
                 "stale",
                 "status 200, bytes 1, last-modified Fri, 25 Dec 2026 06:00:00 GMT, age 42"},
        RuleCase{"matches_none", {1, 1}, showing("X"), "stale", "status 200, bytes 1"},
        RuleCase{"fetch_error",
                 {1},
                 unreachable("Could not connect to server"),
                 "stale",
                 "error Could not connect to server"},
        RuleCase{"not_found", {1}, answered(404), "stale", "status 404, bytes 153"}),
    [](const testing::TestParamInfo<RuleCase>& c) { return std::string(c.param.name); });

// A stale public copy is told once however long it lasts, and its end once; uploads closer
// than a minute are checked once.
TEST(PublicCheck, StaleOnceThenRecoveredAndAtMostOneFetchAMinute) {
    Site site;
    CheckedReporter r(kUrl, 5, site.fetch());
    site.next = showing("A");
    r.upload("A");
    r.advanceMinutes(0.5);
    r.upload("B"); // half a minute later: not fetched
    EXPECT_EQ(site.asked.size(), 1u);
    for (const char* image : {"C", "D", "E"}) {
        r.advanceMinutes(6);
        r.upload(image); // the site still shows A, past the window
    }
    EXPECT_EQ(site.asked.size(), 4u);
    r.advanceMinutes(1);
    site.next = showing("F");
    r.upload("F");
    const std::vector<ParsedLine> got = r.lines(kCheckEvents);
    ASSERT_EQ(eventWords(got),
              (std::vector<std::string>{"public-check", "public-check", "remote-stale",
                                        "public-check", "recovered"}));
    EXPECT_EQ(got[1].field("result"), "stale");
    EXPECT_EQ(got[3].field("result"), "current");
    EXPECT_EQ(got[4].field("ends"), "remote-stale");
    EXPECT_EQ(r.alertEvents(),
              (std::vector<std::string>{"remote-stale", "recovered:remote-stale"}));
}

// A restart while the public copy is stale tells it no more, and still tells its end.
TEST(PublicCheck, AStaleCopyBeforeARestartIsNotToldAgain) {
    Site site;
    CheckedReporter r(kUrl, 5, site.fetch(),
                      "2026-12-25T06:00:00+00:00 remote-stale message=old\n");
    site.next = showing("X");
    r.upload("A");
    r.advanceMinutes(1);
    site.next = showing("B");
    r.upload("B");
    EXPECT_EQ(
        eventWords(r.lines(kCheckEvents)),
        (std::vector<std::string>{"remote-stale", "public-check", "public-check", "recovered"}));
    EXPECT_EQ(r.alertEvents(), std::vector<std::string>{"recovered:remote-stale"});
}

// Without VerificaURL nothing is fetched.
TEST(PublicCheck, NoAddressNoFetch) {
    Site site;
    CheckedReporter r("", 5, site.fetch());
    r.upload("A");
    r.advanceMinutes(2);
    r.upload("B");
    EXPECT_TRUE(site.asked.empty());
    EXPECT_TRUE(r.lines(kCheckEvents).empty());
}

} // namespace
} // namespace cd
