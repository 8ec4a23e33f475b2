#include "selection/FolderIndex.h"
#include "selection/Scan.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cd {
namespace {

using test::FakeClock;
using test::kPatienceMs;
using test::reapWithin;
using test::setMtime;
using test::TempDir;
using test::testSeed;
using test::writeFile;

constexpr long long kBase = 1700000000;

std::string describe(const ScanResult& r) {
    std::ostringstream s;
    s << (r.listedAny ? "listed" : "nothing listed");
    if (r.chosen)
        s << ", " << r.chosen->name << " " << r.chosen->size << " " << r.chosen->mtime.seconds
          << "." << r.chosen->mtime.nanoseconds;
    return s.str();
}

// The index against a full listing of the folder at the same moment.
::testing::AssertionResult agrees(FolderIndex& index, const std::string& folder,
                                  const OutputNames* own = nullptr) {
    const std::string got = describe(index.newest(folder, own));
    const std::string want = describe(scanNewest(folder, own));
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "index: " << got << "; listing: " << want;
}

void photo(const std::string& path, long long t, const std::string& bytes = "x") {
    writeFile(path, bytes);
    setMtime(path, kBase + t);
}

// The safety net's period as documented, as a number: a changed constant fails here.
constexpr std::int64_t kTenMinutesMs = 10 * 60 * 1000;

TEST(FolderIndex, JudgesFileSystemsByType) {
    const struct {
        const char* what;
        std::int64_t type;
        bool trusted;
    } cases[] = {
        {"ext4", 0xEF53, true},
        {"xfs", 0x58465342, true},
        {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},
        {"vfat", 0x4D44, true},
        {"exfat", 0x2011BAB0, true},
        {"ntfs3", 0x7366746E, true},
        {"overlay", 0x794C7630, true},
        {"zfs", 0x2FC12FC1, true},
        {"nfs", 0x6969, false},
        {"smb", 0x517B, false},
        {"cifs", 0xFF534D42, false},
        {"cifs, sign-extended", static_cast<std::int32_t>(0xFF534D42u), false},
        {"smb2", 0xFE534D42, false},
        {"fuse", 0x65735546, false},
        {"9p", 0x01021997, false},
        {"ceph", 0x00C36400, false},
        {"afs", 0x5346414F, false},
        {"kafs", 0x6B414653, false},
        {"coda", 0x73757245, false},
        {"gfs2", 0x01161970, false},
        {"ocfs2", 0x7461636F, false},
        {"lustre", 0x0BD00BD0, false},
        {"gpfs", 0x47504653, false},
        {"vboxsf", 0x786F4256, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventsTrustedOn(c.type), c.trusted) << c.what;
}

TEST(FolderIndex, AnswersFromEventsWithoutListingAgain) {
    TempDir dir;
    photo(dir.file("a.jpg"), 10);
    photo(dir.file("b.jpg"), 20);
    FakeClock clock;
    FolderIndex index({clock.nowMs(), {}, {}});
    ASSERT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.mode(), FolderIndex::Mode::Indexed);
    EXPECT_EQ(index.listings(), 1u);

    photo(dir.file("c.jpg"), 30); // a new photo
    ASSERT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(unlink(dir.file("c.jpg").c_str()), 0); // the newest goes again
    ASSERT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(chmod(dir.file("b.jpg").c_str(), 0444), 0); // the newest made read-only
    ASSERT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(index.newest(dir.path()).chosen->name, "a.jpg");
    EXPECT_EQ(index.listings(), 1u);
    EXPECT_EQ(index.photoCount(), 2u);
}

// The program's own outputs in the working folder are passed over as the scan passes them
// over, for every final folder the lookups name: the index follows each change of them.
TEST(FolderIndex, PassesOverOurOwnOutputsAsTheScanDoes) {
    TempDir dir;
    TempDir other;
    ASSERT_EQ(symlink(dir.path().c_str(), other.file("same").c_str()), 0);
    photo(dir.file("a.jpg"), 10);
    photo(dir.file("cam.jpg"), 20);
    photo(dir.file("cam_15012026_030405.jpg"), 30);
    photo(dir.file("cam_0001.jpg"), 25); // a camera's, not a copy
    const OutputNames here(dir.path(), "cam", "15/01/2026", {"03:04:05"});
    const OutputNames throughALink(other.file("same"), "cam", "15/01/2026", {"03:04:05"});
    const OutputNames elsewhere(other.path(), "cam", "15/01/2026", {"03:04:05"});
    const OutputNames otherName(dir.path(), "web", "15/01/2026", {"03:04:05"});
    const struct {
        const char* what;
        const OutputNames* own;
        const char* chosen;
    } cases[] = {
        {"our outputs here", &here, "cam_0001.jpg"},
        {"the same folder through a link", &throughALink, "cam_0001.jpg"},
        {"our outputs elsewhere", &elsewhere, "cam_15012026_030405.jpg"},
        {"none", nullptr, "cam_15012026_030405.jpg"},
        {"another final name", &otherName, "cam_15012026_030405.jpg"},
        {"here again", &here, "cam_0001.jpg"},
    };
    FolderIndex index({});
    for (const auto& c : cases) {
        const ScanResult got = index.newest(dir.path(), c.own);
        ASSERT_TRUE(got.chosen) << c.what;
        EXPECT_EQ(got.chosen->name, c.chosen) << c.what;
        EXPECT_EQ(describe(got), describe(scanNewest(dir.path(), c.own))) << c.what;
    }
    // Followed by events from here on: a new copy changes nothing, a new photo is chosen.
    const std::size_t listed = index.listings();
    photo(dir.file("cam_16012026_030405.jpg"), 40);
    EXPECT_EQ(index.newest(dir.path(), &here).chosen->name, "cam_0001.jpg");
    photo(dir.file("b.jpg"), 35);
    EXPECT_EQ(index.newest(dir.path(), &here).chosen->name, "b.jpg");
    EXPECT_EQ(index.listings(), listed);
}

// Dates far from today compare as dates: past 2262-04-11, where a count of nanoseconds since
// 1970 no longer fits in 64 bits, and before 1970, where the seconds are negative and the
// nanoseconds still count forward. The scan, the index from its listing, the index from events
// and a linked photo (looked at at every run) all choose the expected one.
TEST(FolderIndex, FarFutureAndPre1970DatesCompareAsDates) {
    struct Stamp {
        const char* name;
        long long seconds;
        long nanoseconds;
    };
    const struct {
        const char* what;
        std::vector<Stamp> photos;
        const char* chosen;
    } cases[] = {
        {"2300 after today",
         {{"today.jpg", kBase, 0}, {"future.jpg", 10413792000, 0}},
         "future.jpg"},
        {"a nanosecond past the 64-bit count",
         {{"last.jpg", 9223372036, 854775807}, {"past.jpg", 9223372036, 854775808}},
         "past.jpg"},
        {"the later of two after 2262",
         {{"a.jpg", 13000000001, 0}, {"b.jpg", 13000000000, 999999999}},
         "a.jpg"},
        {"1970 after 1969", {{"epoch.jpg", 0, 0}, {"old.jpg", -31536000, 0}}, "epoch.jpg"},
        {"nanoseconds before 1970",
         {{"early.jpg", -1, 100000000}, {"late.jpg", -1, 900000000}},
         "late.jpg"},
        {"1906 against 2381",
         {{"past.jpg", -2000000000, 0}, {"future.jpg", 13000000000, 0}},
         "future.jpg"},
        {"equal times after 2262: the greater name",
         {{"x.jpg", 10413792000, 5}, {"y.jpg", 10413792000, 5}},
         "y.jpg"},
    };
    const auto stamp = [](const std::string& path, const Stamp& s) {
        setMtime(path, s.seconds, s.nanoseconds);
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == s.seconds &&
               st.st_mtim.tv_nsec == s.nanoseconds;
    };
    for (const auto& c : cases) {
        TempDir dir, elsewhere;
        for (const Stamp& s : c.photos) {
            writeFile(dir.file(s.name), "x");
            if (!stamp(dir.file(s.name), s))
                GTEST_SKIP() << "this file system cannot keep " << s.seconds;
        }
        EXPECT_EQ(scanNewest(dir.path()).chosen->name, c.chosen) << c.what << ": scan";
        FolderIndex listed({});
        EXPECT_EQ(listed.newest(dir.path()).chosen->name, c.chosen) << c.what << ": listing";

        // The same photos arriving one by one after the index has listed an empty folder.
        TempDir later;
        FolderIndex byEvents({});
        ASSERT_FALSE(byEvents.newest(later.path()).chosen) << c.what;
        for (const Stamp& s : c.photos) {
            writeFile(later.file(s.name), "x");
            ASSERT_TRUE(stamp(later.file(s.name), s)) << c.what;
            byEvents.newest(later.path());
        }
        EXPECT_EQ(byEvents.newest(later.path()).chosen->name, c.chosen) << c.what << ": events";
        EXPECT_EQ(byEvents.listings(), 1u) << c.what;

        // Links to the photos elsewhere: the index looks them up at every run.
        TempDir linked;
        for (const Stamp& s : c.photos) {
            writeFile(elsewhere.file(s.name), "x");
            ASSERT_TRUE(stamp(elsewhere.file(s.name), s)) << c.what;
            ASSERT_EQ(::symlink(elsewhere.file(s.name).c_str(), linked.file(s.name).c_str()), 0);
        }
        FolderIndex throughLinks({});
        EXPECT_EQ(throughLinks.newest(linked.path()).chosen->name, c.chosen) << c.what << ": links";
    }
}

// Whatever happens in the folder, the answer after each step is the listing's. A seeded
// random sequence over a small pool of names, so that every kind of entry meets every other
// under the same name: files created, written in pieces by writers kept open, rewritten,
// touched into the past and the future (ties at the nanosecond included), made read-only and
// writable, renamed within, into and out of the folder, deleted; folders and fifos under photo
// names, hidden and other names, symbolic links to files here and elsewhere, to nothing and to
// folders, whose targets are then changed, moved and deleted; files with a second name, here
// or elsewhere, written through the other one; our own outputs among them. Now and then the
// descriptor's owner drains the events between runs, and the clock moves on so that the
// safety net lists the folder: it must never find anything the events missed.
//
// CD_TEST_SEED draws another sequence (`testSeed`); CD_INDEX_OPS makes it longer.
TEST(FolderIndex, AgreesWithTheListingOverRandomOperations) {
    const std::uint64_t seed = testSeed(20261223);
    const char* opsText = std::getenv("CD_INDEX_OPS");
    const long ops = opsText ? std::strtol(opsText, nullptr, 10) : 10000;
    std::cout << "folder index property test: CD_INDEX_OPS=" << ops << std::endl;
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    TempDir dir;
    TempDir side; // elsewhere: where files come from and go to, and links point
    // With our own outputs written into the folder: a final file and a copy, passed over.
    const OutputNames own(dir.path(), "cam", "15/01/2026", {"03:04:05"});
    const std::vector<std::string> names = {
        "a.jpg",  "b.jpg",        "c.JPG",        "d.Jpg",       "e.jpg",
        "f.jpg",  "g.jpg",        "h.jpg",        ".hidden.jpg", "n.txt",
        "x.jpeg", "IMG_0001.JPG", "\xC3\xA8.jpg", "cam.jpg",     "cam_15012026_030405.jpg"};
    const std::vector<std::string> sideNames = {"s1", "s2", "s3", "sdir"};
    mkdir(side.file("sdir").c_str(), 0755);
    const auto here = [&](std::size_t i) { return dir.file(names[i]); };
    const auto there = [&](std::size_t i) { return side.file(sideNames[i]); };
    const auto anyName = [&] { return here(pick(names.size())); };
    const auto bytes = [&] { return std::string(1 + pick(40), static_cast<char>('a' + pick(26))); };
    const auto writeTo = [&](const std::string& path, int flags) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags, 0644);
        if (fd < 0) return;
        const std::string b = bytes();
        if (write(fd, b.data(), b.size()) < 0) { /* a full disk is not the point here */
        }
        close(fd);
    };
    const auto touch = [&](const std::string& path) {
        const long long t = random() % 2 ? kBase + static_cast<long long>(pick(3))
                                         : 2400000000LL + static_cast<long long>(pick(3));
        const long ns[] = {0, 1, 500};
        const timespec times[2] = {{t, ns[pick(3)]}, {t, ns[pick(3)]}};
        utimensat(AT_FDCWD, path.c_str(), times, random() % 4 == 0 ? AT_SYMLINK_NOFOLLOW : 0);
    };

    std::vector<int> writers; // files kept open, written in pieces
    FakeClock clock;
    std::size_t drifts = 0;
    IndexDrift drift;
    FolderIndex index({clock.nowMs(),
                       [&](const IndexDrift& d) {
                           ++drifts;
                           drift = d;
                       },
                       {}});
    ASSERT_TRUE(agrees(index, dir.path(), &own));
    std::size_t listings = index.listings();
    std::int64_t lastListingMs = clock.ms();

    std::vector<std::string> log;
    for (long step = 0; step < ops; ++step) {
        std::ostringstream what;
        const std::string a = anyName();
        const std::string b = anyName();
        std::string target = a; // whose second name, if any, may make the index list
        switch (pick(20)) {
        case 0:
            what << "create " << a;
            writeTo(a, O_CREAT | O_EXCL);
            break;
        case 1:
            what << "rewrite " << a;
            writeTo(a, O_CREAT | O_TRUNC);
            break;
        case 2:
            if (writers.size() < 3) {
                const int fd =
                    open(a.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_CREAT | O_APPEND, 0644);
                if (fd >= 0) writers.push_back(fd);
                what << "open a writer on " << a;
            }
            break;
        case 3:
        case 4:
            if (!writers.empty()) {
                const std::string piece = bytes();
                what << "write a piece";
                if (write(writers[pick(writers.size())], piece.data(), piece.size()) < 0) {
                }
            }
            break;
        case 5:
            if (!writers.empty()) {
                const std::size_t i = pick(writers.size());
                close(writers[i]);
                writers.erase(writers.begin() + static_cast<long>(i));
                what << "close a writer";
            }
            break;
        case 6:
            what << "touch " << a;
            touch(a);
            break;
        case 7: {
            const mode_t modes[] = {0644, 0444, 0200, 0600};
            const mode_t m = modes[pick(4)];
            what << "chmod " << std::oct << m << std::dec << " " << a;
            chmod(a.c_str(), m);
            break;
        }
        case 8:
            what << "rename " << a << " to " << b;
            rename(a.c_str(), b.c_str());
            target = b;
            break;
        case 9: {
            const std::string s = there(pick(3));
            what << "rename " << s << " in as " << a;
            rename(s.c_str(), a.c_str());
            break;
        }
        case 10: {
            const std::string s = there(pick(3));
            what << "rename " << a << " out as " << s;
            rename(a.c_str(), s.c_str());
            break;
        }
        case 11:
            what << "delete " << a;
            if (unlink(a.c_str()) != 0) rmdir(a.c_str());
            break;
        case 12:
            what << "mkdir " << a;
            mkdir(a.c_str(), 0755);
            break;
        case 13:
            what << "mkfifo " << a;
            mkfifo(a.c_str(), 0644);
            break;
        case 14: {
            // To a file or folder elsewhere, to a name here, or to nothing.
            const std::string to = random() % 3 == 0 ? b : there(pick(sideNames.size()));
            what << "symlink " << a << " -> " << to;
            symlink(to.c_str(), a.c_str());
            break;
        }
        case 15: {
            // What a link points at changes, elsewhere: no event here.
            const std::string s = there(pick(3));
            switch (pick(4)) {
            case 0:
                what << "rewrite " << s;
                writeTo(s, O_CREAT | O_TRUNC);
                break;
            case 1:
                what << "touch " << s;
                touch(s);
                break;
            case 2:
                what << "chmod " << s;
                chmod(s.c_str(), random() % 2 ? 0444 : 0644);
                break;
            default:
                what << "delete " << s;
                unlink(s.c_str());
                break;
            }
            break;
        }
        case 16: {
            const std::string s = there(pick(3));
            what << "link " << s << " in as " << a;
            link(s.c_str(), a.c_str());
            break;
        }
        case 17:
            what << "link " << a << " as " << b;
            link(a.c_str(), b.c_str());
            target = b;
            break;
        case 18: {
            const std::string s = there(pick(3));
            what << "append to " << s;
            writeTo(s, O_APPEND);
            break;
        }
        default: {
            const std::int64_t minutes = static_cast<std::int64_t>(pick(4));
            what << "the clock moves " << minutes << " min";
            clock.advanceMs(minutes * 60 * 1000 + static_cast<std::int64_t>(pick(1000)));
            break;
        }
        }
        log.push_back(what.str());
        if (log.size() > 12) log.erase(log.begin());
        if (random() % 8 == 0) index.drain();

        const ::testing::AssertionResult same = agrees(index, dir.path(), &own);
        const auto recent = [&log] {
            std::string text;
            for (const std::string& l : log)
                text += "\n  " + l;
            return text;
        };
        if (!same)
            FAIL() << "seed " << seed << ", step " << step << ": " << same.message()
                   << "\nlast operations:" << recent();
        // The index lists only where a file with several names came in, or at the safety net.
        struct stat st {};
        const bool severalNames =
            lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
        if (index.listings() != listings) {
            ASSERT_TRUE(severalNames || clock.ms() - lastListingMs >= FolderIndex::kSafetyNetMs)
                << "seed " << seed << ", step " << step << ": listed after " << what.str();
            listings = index.listings();
            lastListingMs = clock.ms();
        }
        ASSERT_EQ(drifts, 0u) << "seed " << seed << ", step " << step << ": the safety net found "
                              << drift.missing << " missing, " << drift.extra << " extra, "
                              << drift.changed << " changed, such as " << drift.example
                              << "\nlast operations:" << recent();
    }
    for (const int fd : writers)
        close(fd);
}

// The folder itself goes or is replaced: the index finds out, lists the folder it now finds,
// and then follows that one by its events.
TEST(FolderIndex, FollowsTheFolderWhateverHappensToIt) {
    struct Case {
        const char* what;
        // Changes the folder `path` (inside `root`); returns false to skip (no mount here).
        std::function<bool(const std::string& root, const std::string& path)> change;
    };
    const auto again = [](const std::string& path) {
        mkdir(path.c_str(), 0755);
        photo(path + "/new.jpg", 5); // older than what was there: only the folder tells it
    };
    const Case cases[] = {
        {"deleted and made again",
         [&](const std::string&, const std::string& p) {
             std::filesystem::remove_all(p);
             again(p);
             return true;
         }},
        {"deleted",
         [&](const std::string&, const std::string& p) {
             std::filesystem::remove_all(p);
             return true;
         }},
        {"moved away, another put in its place",
         [&](const std::string& root, const std::string& p) {
             rename(p.c_str(), (root + "/moved").c_str());
             again(p);
             return true;
         }},
        {"moved away",
         [&](const std::string& root, const std::string& p) {
             return rename(p.c_str(), (root + "/moved").c_str()) == 0;
         }},
        {"replaced by a link to another folder",
         [&](const std::string& root, const std::string& p) {
             rename(p.c_str(), (root + "/moved").c_str());
             again(root + "/other");
             return symlink((root + "/other").c_str(), p.c_str()) == 0;
         }},
        {"the folder above it renamed, another made",
         [&](const std::string& root, const std::string& p) {
             rename((root + "/up").c_str(), (root + "/up2").c_str());
             mkdir((root + "/up").c_str(), 0755);
             again(p);
             return true;
         }},
        {"another file system mounted over it",
         [&](const std::string&, const std::string& p) {
             if (mount("none", p.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
             photo(p + "/new.jpg", 5);
             return true;
         }},
    };
    for (const Case& c : cases) {
        TempDir root;
        mkdir(root.file("up").c_str(), 0755);
        const std::string path = root.file("up/photos");
        mkdir(path.c_str(), 0755);
        photo(path + "/old.jpg", 10);
        FolderIndex index({});
        ASSERT_TRUE(agrees(index, path)) << c.what;
        if (!c.change(root.path(), path)) {
            std::cout << c.what << ": skipped, cannot mount tmpfs here" << std::endl;
            continue;
        }
        EXPECT_TRUE(agrees(index, path)) << c.what;
        // Whatever is there now is followed by its events from here on.
        mkdir(path.c_str(), 0755);
        EXPECT_TRUE(agrees(index, path)) << c.what;
        const std::size_t listed = index.listings();
        photo(path + "/newer.jpg", 50);
        EXPECT_TRUE(agrees(index, path)) << c.what;
        EXPECT_EQ(index.listings(), listed) << c.what;
        EXPECT_EQ(index.newest(path).chosen->name, "newer.jpg") << c.what;
        umount2(path.c_str(), MNT_DETACH);
    }
}

TEST(FolderIndex, FollowsAnUnmountAndAChangedFolder) {
    TempDir root;
    photo(root.file("under.jpg"), 1); // in the folder below the mount
    if (mount("none", root.path().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here (not root?)";
    photo(root.file("mounted.jpg"), 10);
    FolderIndex index({});
    ASSERT_TRUE(agrees(index, root.path()));
    ASSERT_EQ(umount2(root.path().c_str(), 0), 0);
    EXPECT_TRUE(agrees(index, root.path()));
    EXPECT_EQ(index.newest(root.path()).chosen->name, "under.jpg");

    TempDir other;
    photo(other.file("other.jpg"), 3);
    EXPECT_TRUE(agrees(index, other.path()));
    photo(root.file("late.jpg"), 99); // in the folder given up: nothing to do with the answer
    photo(other.file("other2.jpg"), 4);
    EXPECT_TRUE(agrees(index, other.path()));
    EXPECT_EQ(index.newest(other.path()).chosen->name, "other2.jpg");
    EXPECT_TRUE(agrees(index, root.path())); // and back
}

// The queue overflows for real: more events than the kernel keeps, none read in between.
TEST(FolderIndex, AnOverflowingQueueEndsInAListing) {
    TempDir dir;
    photo(dir.file("a.jpg"), 10);
    photo(dir.file("b.jpg"), 20);
    FolderIndex index({});
    ASSERT_TRUE(agrees(index, dir.path()));
    int queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    photo(dir.file("c.jpg"), 30);
    // Two files in turn, so that the kernel cannot merge the events.
    for (int i = 0; i <= queued; ++i)
        chmod(dir.file(i % 2 ? "a.jpg" : "b.jpg").c_str(), i % 4 < 2 ? 0644 : 0600);
    photo(dir.file("d.jpg"), 40); // its events are lost
    const std::size_t listed = index.listings();
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.listings(), listed + 1);
    EXPECT_EQ(index.newest(dir.path()).chosen->name, "d.jpg");
    photo(dir.file("e.jpg"), 50);
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.listings(), listed + 1);
}

TEST(FolderIndex, ALostWatchEndsInAListing) {
    TempDir dir;
    photo(dir.file("a.jpg"), 10);
    int watch = -1;
    FolderIndex index({{}, {}, [&](int fd, const char* path, std::uint32_t mask) {
                           return watch = inotify_add_watch(fd, path, mask);
                       }});
    ASSERT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(inotify_rm_watch(index.descriptor(), watch), 0);
    photo(dir.file("b.jpg"), 20); // no event: the watch is gone
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.listings(), 2u);
    photo(dir.file("c.jpg"), 30); // the new watch sees it
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.listings(), 2u);
}

TEST(FolderIndex, ListsAtEveryRunWhileNoWatchCanBeSet) {
    TempDir dir;
    photo(dir.file("a.jpg"), 10);
    bool full = true;
    FolderIndex index({{}, {}, [&](int fd, const char* path, std::uint32_t mask) {
                           if (!full) return inotify_add_watch(fd, path, mask);
                           errno = ENOSPC; // the user's watches are all taken
                           return -1;
                       }});
    for (int run = 1; run <= 3; ++run) {
        photo(dir.file("p" + std::to_string(run) + ".jpg"), 10 + run);
        EXPECT_TRUE(agrees(index, dir.path()));
        EXPECT_EQ(index.mode(), FolderIndex::Mode::Listing);
        EXPECT_EQ(index.listings(), static_cast<std::size_t>(run));
    }
    full = false; // a watch is free again: the next run sets it
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.mode(), FolderIndex::Mode::Indexed);
    photo(dir.file("p9.jpg"), 90);
    EXPECT_TRUE(agrees(index, dir.path()));
    EXPECT_EQ(index.listings(), 4u);
}

// An index for a single lookup sets no watch: each answer is a listing, still the scan's.
TEST(FolderIndex, WithoutWatchingListsAtEveryLookupAndSetsNoWatch) {
    TempDir dir;
    photo(dir.file("a.jpg"), 10);
    int watchesSet = 0;
    FolderIndex index({{},
                       {},
                       [&](int fd, const char* path, std::uint32_t mask) {
                           ++watchesSet;
                           return inotify_add_watch(fd, path, mask);
                       },
                       false});
    for (int run = 1; run <= 3; ++run) {
        photo(dir.file("p" + std::to_string(run) + ".jpg"), 10 + run);
        EXPECT_TRUE(agrees(index, dir.path()));
        EXPECT_EQ(index.mode(), FolderIndex::Mode::Listing);
        EXPECT_EQ(index.listings(), static_cast<std::size_t>(run));
    }
    EXPECT_EQ(watchesSet, 0);
    EXPECT_EQ(index.descriptor(), -1);
}

// Every 10 minutes the folder is listed anyway and compared. To make the index miss changes,
// its watch is set on another folder: it hears nothing of its own.
TEST(FolderIndex, TheSafetyNetReportsWhatTheEventsMissedAndRebuilds) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        IndexDrift drift;
    };
    const Case cases[] = {
        {"a photo the index missed",
         [](const TempDir& d) { photo(d.file("new.jpg"), 30); },
         {"", 1, 0, 0, "new.jpg"}},
        {"a photo deleted",
         [](const TempDir& d) { unlink(d.file("b.jpg").c_str()); },
         {"", 0, 1, 0, "b.jpg"}},
        {"a photo rewritten",
         [](const TempDir& d) { photo(d.file("a.jpg"), 40, "longer"); },
         {"", 0, 0, 1, "a.jpg"}},
        {"a photo made read-only",
         [](const TempDir& d) { chmod(d.file("a.jpg").c_str(), 0444); },
         {"", 0, 0, 1, "a.jpg"}},
        {"a photo replaced by a link",
         [](const TempDir& d) {
             unlink(d.file("a.jpg").c_str());
             symlink(d.file("b.jpg").c_str(), d.file("a.jpg").c_str());
         },
         {"", 0, 0, 1, "a.jpg"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TempDir decoy;
        photo(dir.file("a.jpg"), 10);
        photo(dir.file("b.jpg"), 20);
        FakeClock clock;
        std::vector<IndexDrift> drifts;
        FolderIndex index({clock.nowMs(), [&](const IndexDrift& d) { drifts.push_back(d); },
                           [&](int fd, const char*, std::uint32_t mask) {
                               return inotify_add_watch(fd, decoy.path().c_str(), mask);
                           }});
        index.newest(dir.path());
        c.change(dir);
        clock.setMs(kTenMinutesMs - 1);
        index.newest(dir.path());
        EXPECT_EQ(index.listings(), 1u) << c.what;
        EXPECT_TRUE(drifts.empty()) << c.what;

        clock.setMs(kTenMinutesMs);
        EXPECT_TRUE(agrees(index, dir.path())) << c.what;
        EXPECT_EQ(index.listings(), 2u) << c.what;
        ASSERT_EQ(drifts.size(), 1u) << c.what;
        EXPECT_EQ(drifts[0].folder, dir.path()) << c.what;
        EXPECT_EQ(drifts[0].missing, c.drift.missing) << c.what;
        EXPECT_EQ(drifts[0].extra, c.drift.extra) << c.what;
        EXPECT_EQ(drifts[0].changed, c.drift.changed) << c.what;
        EXPECT_EQ(drifts[0].example, c.drift.example) << c.what;

        // Nothing missed since: the next safety net lists and says nothing.
        clock.setMs(2 * kTenMinutesMs);
        EXPECT_TRUE(agrees(index, dir.path())) << c.what;
        EXPECT_EQ(index.listings(), 3u) << c.what;
        EXPECT_EQ(drifts.size(), 1u) << c.what;
    }
}

// A file here given a second name elsewhere raises no event here, nor does a write through
// that name: only the safety net can tell.
TEST(FolderIndex, TheSafetyNetFindsAWriteThroughAnotherName) {
    TempDir dir;
    TempDir side;
    photo(dir.file("a.jpg"), 10);
    photo(dir.file("b.jpg"), 20);
    FakeClock clock;
    std::vector<IndexDrift> drifts;
    FolderIndex index({clock.nowMs(), [&](const IndexDrift& d) { drifts.push_back(d); }, {}});
    ASSERT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(link(dir.file("a.jpg").c_str(), side.file("a").c_str()), 0);
    photo(side.file("a"), 30, "rewritten");
    clock.setMs(kTenMinutesMs);
    EXPECT_TRUE(agrees(index, dir.path()));
    ASSERT_EQ(drifts.size(), 1u);
    EXPECT_EQ(drifts[0].changed, 1u);
    EXPECT_EQ(drifts[0].example, "a.jpg");
    // From now on it is looked at at every run, like a link.
    photo(side.file("a"), 40, "again");
    EXPECT_TRUE(agrees(index, dir.path()));
}

// A user-space file system (bindfs over a folder): writes into the folder underneath raise no
// event on the mount, so the index lists at every run there.
TEST(FolderIndex, ListsAtEveryRunOnAUserSpaceFileSystem) {
    if (access("/usr/bin/bindfs", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no bindfs or /dev/fuse here";
    TempDir backing;
    TempDir mountPoint;
    photo(backing.file("a.jpg"), 10);
    const char* argv[] = {"/usr/bin/bindfs", "-f", backing.path().c_str(),
                          mountPoint.path().c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Waits for the mount to appear (a process starting, not a timing).
    struct statfs fs {};
    test::waitUntil(
        [&] { return statfs(mountPoint.path().c_str(), &fs) == 0 && !eventsTrustedOn(fs.f_type); },
        5000);
    const bool mounted = !eventsTrustedOn(fs.f_type);
    if (mounted) {
        FolderIndex index({});
        EXPECT_TRUE(agrees(index, mountPoint.path()));
        EXPECT_EQ(index.mode(), FolderIndex::Mode::Listing);
        photo(backing.file("b.jpg"), 20); // underneath: no event on the mount
        EXPECT_TRUE(agrees(index, mountPoint.path()));
        EXPECT_EQ(index.newest(mountPoint.path()).chosen->name, "b.jpg");
        umount2(mountPoint.path().c_str(), MNT_DETACH);
    }
    kill(pid, SIGTERM);
    reapWithin(pid, nullptr, kPatienceMs);
    if (!mounted) GTEST_SKIP() << "bindfs could not mount here";
}

} // namespace
} // namespace cd
