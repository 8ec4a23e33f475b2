/*
 * Runs scanNewest on real temporary folders: each scan test creates entries, stamps those whose
 * age matters with a chosen write time, and checks which name comes back. Files are written before
 * they are stamped, because writing would replace the time. Most expectations go through chosen(),
 * which makes an empty result comparable as text, while listedAny is checked apart since a listing
 * can yield photos and still offer none to choose. Where outputs of the program share the folder,
 * an OutputNames object tells the scan which names to pass over. The last test needs no folder and
 * calls matchesJpgPattern directly.
 */
#include "selection/Scan.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace cd {
namespace {

using test::setMtime;
using test::TempDir;
using test::writeFile;

// Seconds since the Unix epoch, in November 2023. It lies in the past on purpose: an entry left
// with its creation time is newer than one stamped near kBase, and the test of entry kinds relies
// on that.
constexpr long long kBase = 1700000000;

// The fallback does not end in .jpg, so it cannot be mistaken for a photo's name.
std::string chosen(const ScanResult& r) {
    return r.chosen ? r.chosen->name : "<none>";
}

TEST(Scan, PicksTheLatestWriteTimeWhateverTheListingOrder) {
    TempDir dir;
    // Names whose hash order has nothing to do with their times; b is the newest.
    const std::pair<const char*, long long> photos[] = {
        {"a.jpg", 10}, {"b.jpg", 30}, {"c.jpg", 20}, {"d.jpg", 25}, {"zz.jpg", 5}, {"m.jpg", 29}};
    for (const auto& [name, t] : photos) {
        writeFile(dir.file(name), "x");
        setMtime(dir.file(name), kBase + t);
    }
    const ScanResult r = scanNewest(dir.path());
    EXPECT_TRUE(r.listedAny);
    EXPECT_EQ(chosen(r), "b.jpg");
    // The nanoseconds are 0 because setMtime was given none, and the size below is the single byte
    // "x".
    EXPECT_EQ(r.chosen->mtime, (FileTime{kBase + 30, 0}));
    EXPECT_EQ(r.chosen->size, 1);
}

// A final folder that is the working folder: the final image and its copies are newer than any
// photo, and are passed over wherever the two paths say the same folder.
TEST(Scan, PassesOverOurOwnOutputsInTheirOwnFolderOnly) {
    TempDir dir;
    TempDir other;
    const std::pair<const char*, long long> files[] = {{"IMG_1.jpg", 10},
                                                       {"cam_0002.jpg", 20},
                                                       {"cam.jpg", 30},
                                                       {"cam_23122026_101530.jpg", 40},
                                                       {"cam_23122026_101530_2.jpg", 50}};
    for (const auto& [name, t] : files) {
        writeFile(dir.file(name), "x");
        setMtime(dir.file(name), kBase + t);
    }
    // The link lives inside `other`, so that folder serves twice: its entry "same" leads back to
    // `dir`, while its own path is a different folder.
    ASSERT_EQ(::symlink(dir.path().c_str(), other.file("same").c_str()), 0);
    struct Case {
        std::string finalFolder;
        const char* chosen;
    };
    // In the shared folder the entries at +30, +40 and +50 are ours, which leaves cam_0002.jpg at
    // +20 ahead of IMG_1.jpg at +10. With any other final folder the same names are ordinary
    // photos, and the one at +50 wins.
    const Case cases[] = {
        {dir.path(), "cam_0002.jpg"},
        {dir.path() + "/", "cam_0002.jpg"},
        {dir.path() + "/./", "cam_0002.jpg"},
        {other.file("same"), "cam_0002.jpg"}, // the same folder through a link
        {other.path(), "cam_23122026_101530_2.jpg"},
        {dir.file("missing"), "cam_23122026_101530_2.jpg"},
    };
    for (const Case& c : cases) {
        // The date and time given here differ from the 23122026 and 101530 in the file names, so
        // copies have to be recognised by the form of their names and not by one particular
        // moment.
        const OutputNames own(c.finalFolder, "cam", "15/01/2026", {"03:04:05"});
        EXPECT_EQ(chosen(scanNewest(dir.path(), &own)), c.chosen) << c.finalFolder;
    }
    // Nothing but our own outputs: nothing listed, as in an empty folder.
    TempDir ours;
    writeFile(ours.file("cam.jpg"), "x");
    const OutputNames own(ours.path(), "cam", "15/01/2026", {"03:04:05"});
    EXPECT_FALSE(scanNewest(ours.path(), &own).listedAny);
}

// Sortable copies (NomiCopie=iso) are ours too, in any locale; a camera's photo that only
// looks a little like one is still a photo.
TEST(Scan, PassesOverSortableCopiesAsOurOwn) {
    TempDir dir;
    const std::pair<const char*, long long> files[] = {{"IMG_1.jpg", 10},
                                                       {"webcam_2026-12-25_0306.jpg", 20},
                                                       {"webcam.jpg", 30},
                                                       {"webcam_2026-12-25_030618.jpg", 40},
                                                       {"webcam_2026-12-25_030618_2.jpg", 50}};
    for (const auto& [name, t] : files) {
        writeFile(dir.file(name), "x");
        setMtime(dir.file(name), kBase + t);
    }
    const OutputNames own(dir.path(), "webcam");
    // The time part 0306 has four digits where the copies have six, so this file at +20 stays a
    // photo and beats IMG_1.jpg at +10.
    EXPECT_EQ(chosen(scanNewest(dir.path(), &own)), "webcam_2026-12-25_0306.jpg");
}

TEST(Scan, UsesTheFullResolutionAndBreaksTiesByName) {
    TempDir dir;
    writeFile(dir.file("early.jpg"), "x");
    setMtime(dir.file("early.jpg"), kBase, 100);
    writeFile(dir.file("late.jpg"), "x");
    setMtime(dir.file("late.jpg"), kBase, 101); // one nanosecond later
    EXPECT_EQ(chosen(scanNewest(dir.path())), "late.jpg");

    TempDir same;
    for (const char* name : {"B.jpg", "a.jpg", "C.jpg"}) {
        writeFile(same.file(name), "x");
        setMtime(same.file(name), kBase);
    }
    // In bytes B is 66, C is 67 and a is 97; an order that ignored case would give C.jpg.
    EXPECT_EQ(chosen(scanNewest(same.path())), "a.jpg"); // greatest in byte order
}

TEST(Scan, AfterTheOldTwoSecondStampsOverflow) {
    TempDir dir;
    writeFile(dir.file("now.jpg"), "x");
    setMtime(dir.file("now.jpg"), kBase);
    writeFile(dir.file("future.jpg"), "x");
    // DOS stamps keep the years since 1980 in the top seven of 32 bits, so from 2044 on they turn
    // negative when read as signed and would sort before now.jpg. The value is also beyond a
    // signed 32-bit count of seconds.
    setMtime(dir.file("future.jpg"), 2400000000LL); // in 2046
    EXPECT_EQ(chosen(scanNewest(dir.path())), "future.jpg");
}

TEST(Scan, PassesOverWhatIsNoPhotoAndRefusesReadOnlyOnes) {
    TempDir dir;
    auto photo = [&](const std::string& name, long long t) {
        writeFile(dir.file(name), "x");
        setMtime(dir.file(name), kBase + t);
    };
    // The oldest entry of all, so anything below that was wrongly accepted would win over it.
    photo("old.jpg", 1);
    photo(".hidden.jpg", 100);
    photo("readonly.jpg", 100);
    chmod(dir.file("readonly.jpg").c_str(), 0444);
    mkdir(dir.file("folder.jpg").c_str(), 0755);
    setMtime(dir.file("folder.jpg"), kBase + 100);
    mkfifo(dir.file("pipe.jpg").c_str(), 0644);
    setMtime(dir.file("pipe.jpg"), kBase + 100);
    symlink("/nonexistent/target.jpg", dir.file("broken.jpg").c_str());
    photo("notes.txt", 100);
    photo("photo.jpeg", 100);
    EXPECT_EQ(chosen(scanNewest(dir.path())), "old.jpg");

    photo("target.data", 50);
    symlink(dir.file("target.data").c_str(), dir.file("link.jpg").c_str());
    EXPECT_EQ(chosen(scanNewest(dir.path())), "link.jpg"); // a link to a photo is the photo
    photo("UPPER.JPG", 60);
    // This also shows whose time a link carries: link.jpg counts with its target's +50 and loses
    // to +60, whereas the link's own time, the moment it was made, would have won.
    EXPECT_EQ(chosen(scanNewest(dir.path())), "UPPER.JPG");
}

TEST(Scan, SaysWhetherTheListingYieldedAnything) {
    TempDir dir;
    EXPECT_FALSE(scanNewest(dir.path()).listedAny); // empty
    EXPECT_FALSE(scanNewest(dir.file("missing")).listedAny);
    writeFile(dir.file(".h.jpg"), "x");
    mkdir(dir.file("sub.jpg").c_str(), 0755);
    EXPECT_FALSE(scanNewest(dir.path()).listedAny);

    writeFile(dir.file("ro.jpg"), "x");
    chmod(dir.file("ro.jpg").c_str(), 0400);
    const ScanResult onlyRefused = scanNewest(dir.path());
    // A read-only photo is refused as a choice but still counts as listed, which tells this folder
    // from an empty one.
    EXPECT_TRUE(onlyRefused.listedAny);
    EXPECT_FALSE(onlyRefused.chosen);
}

// Each kind of entry alone in a folder under a photo's name, newer than anything else. The
// listing's own entry type passes over folders, pipes, sockets and devices unlooked-at; links
// (and file systems that give no type) are looked up, and count only when they end at a file.
TEST(Scan, EachKindOfEntryUnderAPhotosName) {
    struct Kind {
        const char* what;
        // Gets the folder and the path to create. Helper entries go into the same folder under
        // names without .jpg, so only new.jpg can match.
        std::function<void(const TempDir&, const std::string&)> make;
        bool isPhoto;
    };
    const auto file = [](const TempDir&, const std::string& path) { writeFile(path, "x"); };
    const Kind kinds[] = {
        {"file", file, true},
        {"folder", [](const TempDir&, const std::string& p) { mkdir(p.c_str(), 0755); }, false},
        {"pipe", [](const TempDir&, const std::string& p) { mkfifo(p.c_str(), 0644); }, false},
        {"socket",
         [](const TempDir&, const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // The zeroed struct and the -1 keep the path terminated. A path too long for sun_path
             // would be cut, and the lstat check after make would then miss new.jpg.
             std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
             // bind creates the entry in the folder, and it stays there after close. A failed
             // assertion leaves only this lambda, not the test.
             ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
             close(fd);
         },
         false},
        {"link to a device",
         [](const TempDir&, const std::string& p) { symlink("/dev/null", p.c_str()); }, false},
        {"link to a folder",
         [](const TempDir& d, const std::string& p) {
             mkdir(d.file("sub").c_str(), 0755);
             symlink(d.file("sub").c_str(), p.c_str());
         },
         false},
        {"link to a pipe",
         [](const TempDir& d, const std::string& p) {
             mkfifo(d.file("fifo").c_str(), 0644);
             symlink(d.file("fifo").c_str(), p.c_str());
         },
         false},
        {"link to a link to a file",
         [](const TempDir& d, const std::string& p) {
             writeFile(d.file("data"), "x");
             symlink(d.file("data").c_str(), d.file("inner").c_str());
             symlink(d.file("inner").c_str(), p.c_str());
         },
         true},
    };
    for (const Kind& k : kinds) {
        TempDir dir;
        const std::string path = dir.file("new.jpg");
        k.make(dir, path);
        struct stat made {};
        // Most makers ignore failures, and a missing entry would pass for one that is no photo.
        // lstat looks at the link itself, wherever it leads.
        ASSERT_EQ(lstat(path.c_str(), &made), 0) << k.what;
        const ScanResult alone = scanNewest(dir.path());
        EXPECT_EQ(alone.listedAny, k.isPhoto) << k.what;
        EXPECT_EQ(chosen(alone), k.isPhoto ? "new.jpg" : "<none>") << k.what;

        writeFile(dir.file("old.jpg"), "x");
        // new.jpg keeps its creation time and is the newer of the two, so old.jpg may win only
        // when the other entry is passed over, and must not be hidden by it.
        setMtime(dir.file("old.jpg"), kBase);
        EXPECT_EQ(chosen(scanNewest(dir.path())), k.isPhoto ? "new.jpg" : "old.jpg") << k.what;
    }
}

TEST(Scan, MatchesTheExtensionWithoutRegardToCase) {
    // The dot is required and only the end of the name counts: "ajpg" fails, "x.jpg.jpg" matches.
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true}, {"a.JPG", true},   {"a.JpG", true}, {"x.jpg.jpg", true}, {"a.jpeg", false},
        {"ajpg", false}, {"a.jpgx", false}, {"jpg", false},  {"a.jp", false},
    };
    for (const auto& [name, match] : cases)
        EXPECT_EQ(matchesJpgPattern(name), match) << name;
}

} // namespace
} // namespace cd
