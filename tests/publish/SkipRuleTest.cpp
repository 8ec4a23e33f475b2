#include "publish/SkipRule.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

namespace cd {
namespace {

using test::setMtime;
using test::TempDir;
using test::writeFile;

using Id = std::optional<PhotoIdentity>;

Id id(const char* name, std::int64_t size, std::int64_t mtimeNs) {
    return PhotoIdentity{name, size, mtimeNs};
}

struct SkipCase {
    const char* what;
    Id remembered;
    bool listed;
    Id chosen;
    bool skips;
};

std::ostream& operator<<(std::ostream& os, const SkipCase& c) {
    return os << c.what;
}

class SkipDecision : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipDecision, Table) {
    const SkipCase& c = GetParam();
    EXPECT_EQ(skipsRun(c.remembered, c.listed, c.chosen), c.skips) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipDecision,
    ::testing::Values(
        SkipCase{"first run", std::nullopt, true, id("a.jpg", 10, 5), false},
        SkipCase{"unchanged photo", id("a.jpg", 10, 5), true, id("a.jpg", 10, 5), true},
        SkipCase{"rewritten, other time", id("a.jpg", 10, 5), true, id("a.jpg", 10, 6), false},
        SkipCase{"rewritten, other size", id("a.jpg", 10, 5), true, id("a.jpg", 11, 5), false},
        SkipCase{"another photo", id("a.jpg", 10, 5), true, id("b.jpg", 10, 5), false},
        SkipCase{"name case matters", id("a.jpg", 10, 5), true, id("A.jpg", 10, 5), false},
        SkipCase{"empty listing", id("a.jpg", 10, 5), false, id("a.jpg", 10, 5), false},
        SkipCase{"chosen photo gone", id("a.jpg", 10, 5), true, std::nullopt, false}));

struct MemoryCase {
    const char* what;
    Id remembered;
    bool listed;
    Id chosen;
    RunEnd end;
    Id after;
};

std::ostream& operator<<(std::ostream& os, const MemoryCase& c) {
    return os << c.what;
}

class MemoryAfterRun : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryAfterRun, Table) {
    const MemoryCase& c = GetParam();
    EXPECT_EQ(rememberedAfter(c.remembered, c.listed, c.chosen, c.end), c.after) << c.what;
}

const Id kOld = id("old.jpg", 1, 1);
const Id kNew = id("new.jpg", 2, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryAfterRun,
    ::testing::Values(
        MemoryCase{"published", kOld, true, kNew, RunEnd::Completed, kNew},
        MemoryCase{"first publish", std::nullopt, true, kNew, RunEnd::Completed, kNew},
        // The writer may still be busy with it: the next run must try it again.
        MemoryCase{"busy photo", kOld, true, kNew, RunEnd::PhotoBusy, kOld},
        MemoryCase{"busy on first run", std::nullopt, true, kNew, RunEnd::PhotoBusy, std::nullopt},
        // An unchanged bad photo is reported once, not at every tick.
        MemoryCase{"bad photo", kOld, true, kNew, RunEnd::PhotoFailed, kNew},
        // Not the photo's fault: once the setting or the folder is put right, it is published.
        MemoryCase{"settings or write failed", kOld, true, kNew, RunEnd::OtherFailure, kOld},
        MemoryCase{"empty listing, published", kOld, false, kNew, RunEnd::Completed, kOld},
        MemoryCase{"empty listing, failed", kOld, false, kNew, RunEnd::PhotoFailed, kOld},
        MemoryCase{"chosen photo unseen", kOld, true, std::nullopt, RunEnd::PhotoFailed, kOld}));

TEST(PhotoIdentity, NameSizeAndNanosecondTime) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "12345");
    setMtime(dir.file("a.jpg"), 1700000000, 123456789);
    const Id first = photoIdentity(dir.path(), "a.jpg");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "a.jpg");
    EXPECT_EQ(first->size, 5);
    EXPECT_EQ(first->mtimeNs, 1700000000LL * 1000000000LL + 123456789LL);
    EXPECT_EQ(photoIdentity(dir.path(), "a.jpg"), first);

    // Rewritten with the same length within the same second: only the nanoseconds tell.
    writeFile(dir.file("a.jpg"), "54321");
    setMtime(dir.file("a.jpg"), 1700000000, 123456790);
    EXPECT_NE(photoIdentity(dir.path(), "a.jpg"), first);
}

TEST(PhotoIdentity, NoneForWhatIsNoRegularFile) {
    TempDir dir;
    mkdir(dir.file("sub.jpg").c_str(), 0755);
    EXPECT_FALSE(photoIdentity(dir.path(), "missing.jpg"));
    EXPECT_FALSE(photoIdentity(dir.path(), "sub.jpg"));
}

// The whole rule over a run of attempts, as the update cycle applies it.
TEST(SkipRule, SequenceOfRuns) {
    Id memory;
    auto run = [&](bool listed, const Id& chosen, RunEnd end) {
        if (skipsRun(memory, listed, chosen)) return false;
        memory = rememberedAfter(memory, listed, chosen, end);
        return true;
    };
    const Id a1 = id("a.jpg", 100, 1);
    const Id a2 = id("a.jpg", 200, 2);
    EXPECT_TRUE(run(true, a1, RunEnd::PhotoBusy));    // still being written
    EXPECT_TRUE(run(true, a2, RunEnd::Completed));    // finished: published
    EXPECT_FALSE(run(true, a2, RunEnd::Completed));   // unchanged: skipped
    EXPECT_TRUE(run(true, a1, RunEnd::PhotoFailed));  // replaced under the same name, bad
    EXPECT_FALSE(run(true, a1, RunEnd::PhotoFailed)); // not reported again
    EXPECT_TRUE(run(false, a1, RunEnd::PhotoFailed)); // empty listing: Edit2 is tried anyway
    EXPECT_EQ(memory, a1);
}

} // namespace
} // namespace cd
