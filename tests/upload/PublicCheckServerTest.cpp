// The public check as a visitor sees the image: through a real caching proxy on 127.0.0.1
// that keeps its first copy a day, fetched by the program's own fetch.
#include "Servers.h"

#include "support/CheckedReporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::CachingProxy;
using test::CheckedReporter;
using test::eventWords;
using test::ParsedLine;

TEST(PublicCheckServer, ACacheServingAnOldCopyIsStaleOnceThenRecoveredWhenPurged) {
    if (!test::installed("/usr/sbin/nginx")) return;
    CachingProxy site;
    const std::string url = "http://127.0.0.1:" + std::to_string(site.server->port()) + "/cam.jpg";
    CheckedReporter r(url, 5, fetchAsVisitor);
    // Each upload puts its bytes where the origin serves them, as a destination would.
    const auto publish = [&](const std::string& bytes) {
        test::writeFile(site.root + "/cam.jpg", bytes);
        r.upload(bytes);
    };
    publish("first image");
    r.advanceMinutes(6); // past the window: the cached first image is no lag any more
    publish("second image, longer");
    r.advanceMinutes(1);
    publish("third image");
    site.purge();
    r.advanceMinutes(1);
    publish("fourth image");

    const std::vector<ParsedLine> got = r.lines({"public-check", "remote-stale", "recovered"});
    ASSERT_EQ(eventWords(got),
              (std::vector<std::string>{"public-check", "public-check", "remote-stale",
                                        "public-check", "recovered"}));
    EXPECT_EQ(got[0].field("result"), "current");
    EXPECT_EQ(got[1].field("result"), "stale");
    EXPECT_EQ(got[1].field("status"), "200");
    EXPECT_EQ(got[1].field("bytes"), std::to_string(std::string("first image").size()));
    EXPECT_TRUE(got[1].field("last-modified")) << "the origin's Last-Modified, kept by the cache";
    EXPECT_EQ(got[3].field("result"), "current");
    EXPECT_EQ(got[4].field("ends"), "remote-stale");
    EXPECT_EQ(r.alertEvents(),
              (std::vector<std::string>{"remote-stale", "recovered:remote-stale"}));
}

// No server at the address: an answer never came, which is said as such.
TEST(PublicCheckServer, NoServerIsStaleWithTheError) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::freePort()) + "/cam.jpg";
    CheckedReporter r(url, 5, fetchAsVisitor);
    r.upload("A");
    const std::vector<ParsedLine> got = r.lines({"public-check"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].field("result"), "stale");
    EXPECT_TRUE(got[0].field("error"));
    EXPECT_EQ(got[0].field("status"), std::nullopt);
}

} // namespace
} // namespace cd
