// Temporary files that a killed write left behind go at the next start and before the next
// write of the same file; a temporary file that a live writer holds never goes.
#include "files/AtomicFile.h"
#include "files/Leftovers.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using test::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A second open file description holding the writer's lock, as a live writer's descriptor does.
class HeldLock {
public:
    // flock needs no write access, so a read-only descriptor is enough to hold the exclusive lock.
    // The lock belongs to this open file description, so a cleaner that opens the file itself
    // conflicts with it even inside this same process.
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // LOCK_NB turns a lock already held elsewhere into an exception rather than a test that
        // hangs.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // Closing the descriptor releases the lock, so the file counts as held exactly as long as this
    // object lives.
    ~HeldLock() { ::close(fd_); }
    // A copy would close the same descriptor number twice, and the first close would already end
    // the lock.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

struct NameCase {
    const char* name;
    const char* base; // "" when the name is not one of our temporary files
};

// gtest prints a parameter through this operator when a case fails; the quotes show where the name
// starts and ends.
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << '"' << c.name << '"';
}

class TemporaryNameShape : public ::testing::TestWithParam<NameCase> {};

// Taking off the leading dot, the mark ".tmp-" and the eight characters after it leaves the base:
// ".x.tmp-abcdefgh" gives "x". A name that breaks the shape anywhere gives the empty string, which
// callers read as "not ours".
TEST_P(TemporaryNameShape, IsDotBaseTmpAndEightLettersOrDigits) {
    EXPECT_EQ(baseOfTemporaryName(GetParam().name), GetParam().base);
}

// The rows that expect "" each break one part of the shape: the dot, the base, the mark, the
// suffix length or its characters. The \xc3 row is a byte outside ASCII, which must not pass for a
// letter.
INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryNameShape,
    ::testing::Values(NameCase{".cam.jpg.tmp-Ab3dE6gH", "cam.jpg"},
                      NameCase{".cam_22122026_150000.jpg.tmp-00000000", "cam_22122026_150000.jpg"},
                      NameCase{".x.tmp-abcdefgh", "x"},
                      // The base may hold the mark itself; the last one counts.
                      NameCase{".a.tmp-b.tmp-zzzzzzzz", "a.tmp-b"},
                      NameCase{"cam.jpg.tmp-Ab3dE6gH", ""},   // not hidden
                      NameCase{"..tmp-Ab3dE6gH", ""},         // no base
                      NameCase{".cam.jpg.tmp-Ab3dE6g", ""},   // seven
                      NameCase{".cam.jpg.tmp-Ab3dE6gH9", ""}, // nine
                      NameCase{".cam.jpg.tmp-Ab3d-6gH", ""},
                      NameCase{".cam.jpg.tmp-Ab3dE6g\xc3", ""},
                      NameCase{".cam.jpg.TMP-Ab3dE6gH", ""}, NameCase{".cam.jpg-tmp-Ab3dE6gH", ""},
                      NameCase{".cam.jpg.tmp.Ab3dE6gH", ""},
                      // The settings file's own temporary files have six letters.
                      NameCase{".CorDravelconfig.INI.tmp-abcdef", ""}, NameCase{".cam.jpg", ""},
                      NameCase{".hidden", ""}));

// What the start-up clean-up does with one entry of the final folder (final name "cam").
enum class Kind { File, LockedFile, Folder, Link, Fifo };

struct EntryCase {
    const char* what;
    std::string name;
    Kind kind;
    // Decides both the expected return value, 1 or 0, and whether the name is still listed
    // afterwards.
    bool removed;
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c) {
    return os << c.what;
}

// gtest accepts only letters, digits and underscores in the name of a parameterised test, so "not
// hidden" becomes "not_hidden". Two descriptions must not become equal this way, since gtest needs
// unique names.
std::string caseName(const ::testing::TestParamInfo<EntryCase>& p) {
    std::string n = p.param.what;
    for (auto& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

class StartUpCleanUp : public ::testing::TestWithParam<EntryCase> {};

// Puts one entry of the given kind beside a published photo and a finished copy, then cleans once.
// A matching name is not enough: the entry must also be a regular file that nobody has locked.
TEST_P(StartUpCleanUp, RemovesOnlyOurOwnUnheldTemporaries) {
    TempDir dir;
    // Holds the link's target, so that the target never shows up in the listing of the cleaned
    // folder.
    TempDir elsewhere;
    writeFile(dir.file("cam.jpg"), "published");
    writeFile(dir.file("cam_22122026_140000.jpg"), "copy");
    const std::string path = dir.file(GetParam().name);
    // Declared outside the switch so that the lock lasts through the checks; a HeldLock local to
    // its case would let go before the cleaning starts.
    std::optional<HeldLock> held;
    switch (GetParam().kind) {
    case Kind::File:
        writeFile(path, "half a photo");
        break;
    case Kind::LockedFile:
        writeFile(path, "half a photo");
        held.emplace(path);
        break;
    case Kind::Folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
    case Kind::Link:
        writeFile(elsewhere.file("target"), "not ours");
        ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), path.c_str()), 0);
        break;
    case Kind::Fifo:
        // Opening a fifo for reading normally waits for a writer, and there is none here, so a
        // cleaner that opened it that way would hang the test.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    }
    // Listed before the cleaning, so that whatever else the case put there is expected to stay;
    // only the entry under test is taken out, when it should go.
    auto expected = namesIn(dir.path());
    if (GetParam().removed) std::erase(expected, GetParam().name);

    EXPECT_EQ(removePublishLeftovers(dir.path(), "cam"), GetParam().removed ? 1 : 0);
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "published");
    // The folder's listing cannot show damage done through the link, so the target's content is
    // checked as well.
    if (GetParam().kind == Kind::Link) {
        EXPECT_EQ(readFile(elsewhere.file("target")), "not ours");
    }
}

// The names that must stay are near misses for the final name "cam": a longer or shorter name,
// another extension, or a sequence name with nothing after its underscore. The last three rows
// have a perfect name but are not regular files.
INSTANTIATE_TEST_SUITE_P(
    Entries, StartUpCleanUp,
    ::testing::Values(
        EntryCase{"final file temporary", ".cam.jpg.tmp-Ab3dE6gH", Kind::File, true},
        EntryCase{"sequence copy temporary", ".cam_22122026_150000.jpg.tmp-Ab3dE6gH", Kind::File,
                  true},
        EntryCase{"final file temporary held by a writer", ".cam.jpg.tmp-Ab3dE6gH",
                  Kind::LockedFile, false},
        EntryCase{"sequence copy temporary held by a writer",
                  ".cam_22122026_150000.jpg.tmp-Ab3dE6gH", Kind::LockedFile, false},
        EntryCase{"similar final name", ".camera.jpg.tmp-Ab3dE6gH", Kind::File, false},
        EntryCase{"shorter final name", ".ca.jpg.tmp-Ab3dE6gH", Kind::File, false},
        EntryCase{"other extension", ".cam.jpeg.tmp-Ab3dE6gH", Kind::File, false},
        EntryCase{"sequence name with other extension", ".cam_1.jpeg.tmp-Ab3dE6gH", Kind::File,
                  false},
        EntryCase{"sequence name without date", ".cam_.jpg.tmp-Ab3dE6gH", Kind::File, false},
        EntryCase{"suffix too short", ".cam.jpg.tmp-Ab3dE6g", Kind::File, false},
        EntryCase{"suffix too long", ".cam.jpg.tmp-Ab3dE6gHi", Kind::File, false},
        EntryCase{"not hidden", "cam.jpg.tmp-Ab3dE6gH", Kind::File, false},
        EntryCase{"unrelated hidden file", ".cam.jpg.swp", Kind::File, false},
        EntryCase{"settings temporary", ".CorDravelconfig.INI.tmp-abcdef", Kind::File, false},
        EntryCase{"folder of our name", ".cam.jpg.tmp-Ab3dE6gH", Kind::Folder, false},
        EntryCase{"link of our name", ".cam.jpg.tmp-Ab3dE6gH", Kind::Link, false},
        EntryCase{"fifo of our name", ".cam.jpg.tmp-Ab3dE6gH", Kind::Fifo, false}),
    caseName);

TEST(StaleTemporaries, AWriterKilledWhileHoldingItsTemporaryLeavesItRemovable) {
    // flock belongs to the open file, so a writer that dies lets go of it without any help.
    TempDir dir;
    const std::string temp = dir.file(".cam.jpg.tmp-Ab3dE6gH");
    writeFile(temp, "half");
    // The child reports its lock through "ready" and then waits on "release". Nothing is ever
    // written to "release", so the lock is held until the child is killed.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(temp.c_str(), O_WRONLY);
        // The child sends its result as a byte because a gtest failure recorded in the child would
        // not reach the parent.
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        // A read interrupted by a signal is tried again; otherwise the child would exit and drop
        // the lock too early.
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 'n';
    // Waits for the child's report, so the checks below cannot run before the lock is taken. The
    // parent has closed its own write end, so a child that dies early gives 0 bytes and a failure,
    // not a hang.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    // Both ways of cleaning must respect the lock while its holder lives.
    EXPECT_EQ(removePublishLeftovers(dir.path(), "cam"), 0);
    EXPECT_EQ(removeStaleTemporariesOf(dir.file("cam.jpg")), 0);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".cam.jpg.tmp-Ab3dE6gH"});

    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child first matters: by then the kernel has closed its descriptors and the lock
    // is gone. Cleaning right after kill() could still meet the lock.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(release[1]);
    EXPECT_EQ(removePublishLeftovers(dir.path(), "cam"), 1);
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(StaleTemporaries, AWriteLeavesLeftoversToTheStartUp) {
    // A write lists no folder: with years of sequence copies beside the final file that would
    // cost more than the image itself. The next start clears what killed runs left.
    TempDir dir;
    writeFile(dir.file(".cam.jpg.tmp-stale001"), "killed");
    writeFileAtomically(dir.file("cam.jpg"), "new image");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "new image");
    // The leftover is still there, and the write's own temporary file is gone because it was
    // renamed to cam.jpg.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".cam.jpg.tmp-stale001", "cam.jpg"}));
}

// Two leftovers of cam.jpg go. The locked one stays, and so does the sequence copy's, whose base
// is "cam_22122026_150000.jpg" and not "cam.jpg"; that one is the start-up clean-up's to remove.
TEST(StaleTemporaries, LeftoversOfOneFileAreItsOwnOnly) {
    TempDir dir;
    writeFile(dir.file(".cam.jpg.tmp-stale001"), "killed");
    writeFile(dir.file(".cam.jpg.tmp-stale002"), "killed too");
    writeFile(dir.file(".cam.jpg.tmp-writing1"), "someone is on it");
    writeFile(dir.file(".cam_22122026_150000.jpg.tmp-stale003"), "a copy's, for the start");
    writeFile(dir.file(".other.jpg.tmp-stale004"), "another file's");
    HeldLock writing(dir.file(".cam.jpg.tmp-writing1"));

    EXPECT_EQ(removeStaleTemporariesOf(dir.file("cam.jpg")), 2);
    EXPECT_EQ(
        namesIn(dir.path()),
        (std::vector<std::string>{".cam.jpg.tmp-writing1", ".cam_22122026_150000.jpg.tmp-stale003",
                                  ".other.jpg.tmp-stale004"}));
}

TEST(StaleTemporaries, LongNamesAreRecognisedByWhatTheirTemporaryNameKeeps) {
    TempDir dir;
    // With ".jpg" the name has 254 bytes, and the dot and 13 bytes of mark and suffix would make
    // 268, above the usual limit of 255 for a file name. Cut to 200 bytes, the temporary name has
    // 214.
    const std::string name(250, 'c');
    // The final file's and a sequence copy's temporary files both keep the first 200 bytes.
    const std::string finalTemp = "." + name.substr(0, kMaxTemporaryBase) + ".tmp-Ab3dE6gH";
    // The cut falls before the date and the extension, so this base equals the final file's and
    // only the suffix differs.
    const std::string copyTemp =
        "." + (name + "_22122026_150000.jpg").substr(0, kMaxTemporaryBase) + ".tmp-Zz9Yy8Xx";
    // Also 200 bytes long, but its last byte differs, so a comparison that stopped any earlier
    // would wrongly remove it.
    const std::string otherTemp = "." + std::string(199, 'c') + "d.tmp-Ab3dE6gH";
    writeFile(dir.file(finalTemp), "half");
    writeFile(dir.file(copyTemp), "half");
    writeFile(dir.file(otherTemp), "another name's");
    EXPECT_EQ(removePublishLeftovers(dir.path(), name), 2);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{otherTemp});
}

TEST(StaleTemporaries, TheFinalNameMayCarryAFolder) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    writeFile(dir.file("sub/.cam.jpg.tmp-Ab3dE6gH"), "half");
    // Same name, but in the folder above: the clean-up must look where "sub/cam" is written, not
    // in the folder it was given.
    writeFile(dir.file(".cam.jpg.tmp-Ab3dE6gH"), "not where cam goes");
    EXPECT_EQ(removePublishLeftovers(dir.path(), "sub/cam"), 1);
    EXPECT_TRUE(namesIn(dir.file("sub")).empty());
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".cam.jpg.tmp-Ab3dE6gH", "sub"}));
}

// The final file's leftovers are looked for in the target's folder under the target's name,
// now.jpg, while those of sequence copies are looked for in the folder that holds the link. One of
// each makes 2.
TEST(StaleTemporaries, ALinkedFinalFileHasItsLeftoversRemovedBesideItsTarget) {
    TempDir dir;
    TempDir web;
    writeFile(web.file("now.jpg"), "published");
    ASSERT_EQ(::symlink(web.file("now.jpg").c_str(), dir.file("cam.jpg").c_str()), 0);
    writeFile(web.file(".now.jpg.tmp-Ab3dE6gH"), "half, of a killed run");
    writeFile(web.file(".other.jpg.tmp-Ab3dE6gH"), "another program's");
    writeFile(dir.file(".cam_22122026_150000.jpg.tmp-Ab3dE6gH"), "half a copy");
    EXPECT_EQ(removePublishLeftovers(dir.path(), "cam"), 2);
    EXPECT_EQ(namesIn(web.path()),
              (std::vector<std::string>{".other.jpg.tmp-Ab3dE6gH", "now.jpg"}));
    // The link itself must survive the cleaning.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cam.jpg"});
}

TEST(StaleTemporaries, MissingFolderIsNothingToCleanUp) {
    TempDir dir;
    // A folder that does not exist gives 0; an exception would fail the test.
    EXPECT_EQ(removePublishLeftovers(dir.file("nowhere"), "cam"), 0);
    EXPECT_EQ(removeStaleTemporariesOf(dir.file("nowhere/cam.jpg")), 0);
}

TEST(StaleTemporaries, ACleanerNeverTakesALiveWritersTemporary) {
    // One process publishes again and again while this one cleans the folder as fast as it
    // can: every write must get through to its rename.
    TempDir dir;
    constexpr int kWrites = 300;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit in every case. An exception that escaped would carry it
    // on into the parent's test code, so it becomes exit status 1.
    if (child == 0) {
        try {
            // Each write has its own length, so the last one can be told from the others: write
            // 299 is 4395 bytes of 'n', since 299 % 26 is 13.
            for (int i = 0; i < kWrites; ++i)
                writeFileAtomically(dir.file("cam.jpg"),
                                    std::string(static_cast<std::size_t>(4096 + i),
                                                static_cast<char>('a' + i % 26)));
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    long cleanings = 0;
    long temporariesSeen = 0;
    long takenBeforeTheLock = 0;
    // waitpid with WNOHANG gives 0 while the child still runs. The call that ends the loop also
    // reaps the child and fills in status.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        for (const auto& name : namesIn(dir.path()))
            if (!baseOfTemporaryName(name).empty()) ++temporariesSeen;
        // A cleaner that opens a temporary file in the instant before its writer locks it may
        // remove it; the writer then leaves that name and takes another.
        takenBeforeTheLock += removePublishLeftovers(dir.path(), "cam");
        ++cleanings;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write failed: its temporary file was taken";
    EXPECT_EQ(readFile(dir.file("cam.jpg")),
              std::string(4096 + kWrites - 1, static_cast<char>('a' + (kWrites - 1) % 26)));
    // Once the writer has finished, no temporary file may remain, neither one it gave up nor one
    // the cleaner passed over.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cam.jpg"});
    // These counts depend on timing and may differ from run to run, so they are recorded and
    // printed but not asserted.
    RecordProperty("cleanings", static_cast<int>(cleanings));
    RecordProperty("temporaries_seen", static_cast<int>(temporariesSeen));
    RecordProperty("taken_before_the_lock", static_cast<int>(takenBeforeTheLock));
    std::printf("%ld clean-ups during %d writes met a live temporary file %ld times and took %ld "
                "in the instant before its lock\n",
                cleanings, kWrites, temporariesSeen, takenBeforeTheLock);
}

} // namespace
} // namespace cd
