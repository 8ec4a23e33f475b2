#include "cycle/SkipRule.h"

#include "platform/sys/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <sys/stat.h>

namespace cd {
namespace {

using test::setMtime;
using test::TempDir;
using test::writeFile;

using Id = std::optional<PhotoIdentity>;

Id id(const char* name, std::int64_t size, std::int64_t mtimeNs) {
    return PhotoIdentity{name, size, FileTime{mtimeNs / 1000000000, mtimeNs % 1000000000}};
}

// Whether a run skips, and what it leaves remembered. A run that skips leaves the memory as it
// was, whatever `end` says.
struct SkipOutcome {
    bool skips;
    Id after;
};

SkipOutcome attempt(const Id& remembered, bool listed, const Id& chosen, const std::string& name,
                    RunEnd end) {
    Id memory = remembered;
    bool skips = false;
    {
        Attempt a(memory, listed, name, chosen);
        skips = a.skips();
        a.end = end;
    }
    return {skips, memory};
}

std::string nameOf(const Id& chosen) {
    return chosen ? chosen->name : "gone.jpg";
}

struct SkipCase {
    const char* what;
    Id remembered;
    bool listed;
    Id chosen;
    bool skips;
    const char* name = nullptr; // the name field, when it is not the chosen photo's
};

std::ostream& operator<<(std::ostream& os, const SkipCase& c) {
    return os << c.what;
}

class SkipDecision : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipDecision, Table) {
    const SkipCase& c = GetParam();
    const std::string name = c.name ? c.name : nameOf(c.chosen);
    const SkipOutcome o = attempt(c.remembered, c.listed, c.chosen, name, RunEnd::Completed);
    EXPECT_EQ(o.skips, c.skips) << c.what;
    if (o.skips) {
        EXPECT_EQ(o.after, c.remembered) << c.what;
    }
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
        SkipCase{"chosen photo gone", id("a.jpg", 10, 5), true, std::nullopt, false},
        // Only refused entries listed and an empty name field: nothing is remembered yet, and
        // the empty name is what is remembered before anything is.
        SkipCase{"first run, empty name", std::nullopt, true, std::nullopt, true, ""},
        SkipCase{"empty name after a photo", id("a.jpg", 10, 5), true, std::nullopt, false, ""},
        SkipCase{"empty name, empty listing", std::nullopt, false, std::nullopt, false, ""},
        SkipCase{"first run, named photo gone", std::nullopt, true, std::nullopt, false,
                 "gone.jpg"}));

// How a run that did not skip ends: it returns, or an error thrown on the way leaves it.
enum class Leaves { Returning, Throwing };

struct MemoryCase {
    const char* what;
    Id remembered;
    bool listed;
    Id chosen;
    RunEnd end;
    Leaves leaves;
    Id after;
};

std::ostream& operator<<(std::ostream& os, const MemoryCase& c) {
    return os << c.what;
}

class MemoryAfterRun : public ::testing::TestWithParam<MemoryCase> {};

// The run as the update cycle runs it: the attempt is made, marked with how far the run got,
// and settled when the run leaves its scope, by a return or by an error.
TEST_P(MemoryAfterRun, Table) {
    const MemoryCase& c = GetParam();
    Id memory = c.remembered;
    auto run = [&] {
        Attempt a(memory, c.listed, nameOf(c.chosen), c.chosen);
        ASSERT_FALSE(a.skips());
        a.end = c.end;
        if (c.leaves == Leaves::Throwing) throw Error("stopped");
    };
    if (c.leaves == Leaves::Throwing)
        EXPECT_THROW(run(), Error);
    else
        run();
    EXPECT_EQ(memory, c.after) << c.what;
}

const Id kOld = id("old.jpg", 1, 1);
const Id kNew = id("new.jpg", 2, 2);
constexpr Leaves kReturn = Leaves::Returning;
constexpr Leaves kThrow = Leaves::Throwing;

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryAfterRun,
    ::testing::Values(
        MemoryCase{"published", kOld, true, kNew, RunEnd::Completed, kReturn, kNew},
        MemoryCase{"first publish", std::nullopt, true, kNew, RunEnd::Completed, kReturn, kNew},
        // The writer may still be busy with it: the next run must try it again.
        MemoryCase{"busy photo", kOld, true, kNew, RunEnd::PhotoBusy, kThrow, kOld},
        MemoryCase{"busy on first run", std::nullopt, true, kNew, RunEnd::PhotoBusy, kThrow,
                   std::nullopt},
        // An unchanged bad photo is reported once, not at every tick.
        MemoryCase{"bad photo", kOld, true, kNew, RunEnd::PhotoFailed, kThrow, kNew},
        MemoryCase{"bad photo on first run", std::nullopt, true, kNew, RunEnd::PhotoFailed, kThrow,
                   kNew},
        // Not the photo's fault: once the setting or the folder is put right, it is published.
        MemoryCase{"settings or write failed", kOld, true, kNew, RunEnd::OtherFailure, kThrow,
                   kOld},
        MemoryCase{"empty listing, published", kOld, false, kNew, RunEnd::Completed, kReturn, kOld},
        MemoryCase{"empty listing, failed", kOld, false, kNew, RunEnd::PhotoFailed, kThrow, kOld},
        MemoryCase{"chosen photo unseen", kOld, true, std::nullopt, RunEnd::PhotoFailed, kThrow,
                   kOld}));

TEST(PhotoIdentity, NameSizeAndNanosecondTime) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "12345");
    setMtime(dir.file("a.jpg"), 1700000000, 123456789);
    const Id first = photoIdentity(dir.path(), "a.jpg");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "a.jpg");
    EXPECT_EQ(first->size, 5);
    EXPECT_EQ(first->mtime, (FileTime{1700000000, 123456789}));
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
        Attempt a(memory, listed, nameOf(chosen), chosen);
        a.end = end;
        return !a.skips();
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
