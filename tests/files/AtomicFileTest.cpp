/*
 * Runs writeFileAtomically and writeNewFileAtomically on a real file system, inside temporary
 * folders made by each test. After a write the tests look at the bytes found at the path, the mode
 * bits, and the names left in the folder, where a stray temporary file would show up. Refused and
 * failing writes go through errorOf, which turns the thrown Error into text so that the whole
 * message can be compared. The umask, the file size limit and the signal handler belong to the
 * whole process, so scope objects set them for one test and put them back for the next.
 */
#include "files/AtomicFile.h"

#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using test::PrintTo;

using test::kPatienceMs;
using test::namesIn;
using test::readFile;
using test::reapWithin;
using test::TempDir;
using test::writeFile;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // A missing file throws here, so it cannot pass for a file of mode 0.
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a regular
    // file's 0100644 becomes 0644.
    return st.st_mode & 07777;
}

// Returns the message of the Error thrown, or an empty string when the write succeeds, so an
// unexpected success fails the comparison with the expected text. Exceptions of other types pass
// through and fail the test.
std::string errorOf(const std::string& path, const std::string& bytes) {
    try {
        writeFileAtomically(path, bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Sets the umask for one test and puts the old one back.
class UmaskScope {
public:
    // umask() sets the new mask and returns the one before it in a single call, which is why the
    // old value can be taken in the initialiser.
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }

private:
    mode_t old_;
};

TEST(AtomicFile, CreatesANewFileWithNothingElseLeft) {
    TempDir dir;
    writeFileAtomically(dir.file("cam.jpg"), "new bytes");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "new bytes");
    // The whole listing is compared, so a temporary file left beside the image would fail as a
    // second name.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cam.jpg"});
}

TEST(AtomicFile, WritesAnEmptyFile) {
    TempDir dir;
    writeFileAtomically(dir.file("cam.jpg"), "");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "");
}

class NewFileMode : public ::testing::TestWithParam<mode_t> {};

TEST_P(NewFileMode, Is0644LessTheUmask) {
    TempDir dir;
    UmaskScope mask(GetParam());
    writeFileAtomically(dir.file("cam.jpg"), "x");
    // The bits set in the mask are taken out of 0644: 0027 gives 0640 and 0077 gives 0600, while
    // 0022 and 0000 both leave 0644.
    EXPECT_EQ(modeOf(dir.file("cam.jpg")), 0644 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, NewFileMode, ::testing::Values(0022, 0027, 0077, 0000));

class ExistingFileMode : public ::testing::TestWithParam<mode_t> {};

TEST_P(ExistingFileMode, IsKept) {
    TempDir dir;
    writeFile(dir.file("cam.jpg"), "old");
    // chmod ignores the umask, so the old file has exactly this mode. Under a common umask of
    // 0022, modes 0664 and 0666 could not survive if the replacement merely got the mode of a new
    // file.
    chmod(dir.file("cam.jpg").c_str(), GetParam());
    writeFileAtomically(dir.file("cam.jpg"), "new");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "new");
    EXPECT_EQ(modeOf(dir.file("cam.jpg")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExistingFileMode, ::testing::Values(0600, 0644, 0664, 0666, 0200));

TEST(AtomicFile, AReaderOfTheOldFileNeverSeesTheNewBytes) {
    // The file is replaced, not rewritten: whoever had it open (an upload in progress) keeps
    // reading the complete old image.
    TempDir dir;
    writeFile(dir.file("cam.jpg"), "old image");
    // The descriptor is opened before the write and stays tied to the old file's data, even after
    // the name leads to another file.
    const int reader = open(dir.file("cam.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Had the 9 old bytes been overwritten in place, the read below, which has room for 64, would
    // return these 21 instead.
    writeFileAtomically(dir.file("cam.jpg"), "the new image, longer");
    char buf[64] = {};
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "old image");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "the new image, longer");
}

// One refused write: `what` selects the setup in the test body and names the test, `reason` is the
// system's error text that ends the message.
struct Refusal {
    const char* what;
    const char* reason;
};

// Test names may hold only letters, digits and underscores, so "read-only" becomes "read_only".
// Two cases must not end up with the same name.
std::string refusalName(const ::testing::TestParamInfo<Refusal>& p) {
    std::string n = p.param.what;
    for (auto& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

class AtomicFileRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(AtomicFileRefusals, LeaveEverythingAsItWas) {
    TempDir dir;
    // Held as a std::string so that the comparisons below look at the text and not at pointers. A
    // new case needs its own branch, or `path` stays empty.
    const std::string which = GetParam().what;
    std::string path;
    if (which == "read-only") {
        path = dir.file("cam.jpg");
        // The content goes in first, while the mode still lets the owner write.
        writeFile(path, "old");
        chmod(path.c_str(), 0444);
    } else if (which == "group-writable only") {
        // The owner's bit decides, as the read-only attribute would.
        path = dir.file("cam.jpg");
        writeFile(path, "old");
        chmod(path.c_str(), 0464);
    } else if (which == "missing folder") {
        path = dir.file("nowhere/cam.jpg");
    } else if (which == "folder in the way") {
        path = dir.file("cam.jpg");
        mkdir(path.c_str(), 0755);
    }
    // Taken after the setup, so it holds the one prepared entry, or nothing for the missing
    // folder. The comparison after the write therefore also shows that "nowhere" was not created.
    const auto before = namesIn(dir.path());
    EXPECT_EQ(errorOf(path, "new"), "Cannot create file \"" + path + "\". " + GetParam().reason);
    EXPECT_EQ(namesIn(dir.path()), before);
    // Only these two cases start with a file whose content could have been lost.
    if (which == "read-only" || which == "group-writable only") {
        EXPECT_EQ(readFile(path), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileRefusals,
                         ::testing::Values(Refusal{"read-only", "Permission denied"},
                                           Refusal{"group-writable only", "Permission denied"},
                                           Refusal{"missing folder", "No such file or directory"},
                                           Refusal{"folder in the way", "Is a directory"}),
                         refusalName);

// Makes writes beyond `bytes` fail with EFBIG, as a full disk would fail them half-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets
        // write() return EFBIG, so this must come before the limit is lowered.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Only the soft limit goes down. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the handler returns, so the default action is never in force
        // together with the small limit.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_{};
};

TEST(AtomicFile, WriteFailingHalfWayKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    writeFile(dir.file("cam.jpg"), "old image");
    std::string message;
    {
        // 4096 bytes fit and the rest of the 100000 do not, so the failure comes after part of the
        // data is on disk. The block ends the limit before the checks, because it would also hold
        // for any file the test program itself writes.
        FileSizeLimit limit(4096);
        message = errorOf(dir.file("cam.jpg"), std::string(100000, 'n'));
    }
    EXPECT_EQ(message, "Cannot create file \"" + dir.file("cam.jpg") + "\". File too large");
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "old image");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"cam.jpg"});
}

TEST(AtomicFile, LongNamesStillFitTheTemporaryName) {
    TempDir dir;
    // 250 + 4 makes 254 characters, one short of the usual limit of 255 for a file name. A
    // temporary name built by adding a suffix to the full name would not fit.
    const std::string name = std::string(250, 'c') + ".jpg";
    writeFileAtomically(dir.file(name), "x");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
}

// ---- a new file that never replaces another --------------------------------------------------

TEST(NewFile, ATakenNameGetsTheNextFreeNumber) {
    // Fixed so that the mode check at the end expects 0644 whatever umask the tests were started
    // with.
    UmaskScope mask(0022);
    TempDir dir;
    const std::string path = dir.file("cam_23122026_101530.jpg");
    EXPECT_EQ(writeNewFileAtomically(path, "1"), path);
    // The unnumbered file counts as the first, so numbering starts at 2. The caller learns the
    // name actually used from the return value.
    EXPECT_EQ(writeNewFileAtomically(path, "2"), dir.file("cam_23122026_101530_2.jpg"));
    // Whatever holds a name takes it: a folder, a link leading nowhere.
    ASSERT_EQ(::mkdir(dir.file("cam_23122026_101530_3.jpg").c_str(), 0755), 0);
    // A check that follows links would call this name free, and a write through the link would
    // create "gone", which is checked for below.
    std::filesystem::create_symlink("gone", dir.file("cam_23122026_101530_4.jpg"));
    EXPECT_EQ(writeNewFileAtomically(path, "5"), dir.file("cam_23122026_101530_5.jpg"));
    EXPECT_EQ(readFile(path), "1");
    EXPECT_EQ(readFile(dir.file("cam_23122026_101530_2.jpg")), "2");
    EXPECT_EQ(readFile(dir.file("cam_23122026_101530_5.jpg")), "5");
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
    // The five are the plain name, _2, the folder _3, the link _4 and _5.
    EXPECT_EQ(namesIn(dir.path()).size(), 5u) << "a temporary file left";
    EXPECT_EQ(modeOf(path), 0644u);
}

// Writers racing for one name: each gets a name of its own and no copy is lost.
TEST(NewFile, WritersRacingForOneNameEachKeepTheirCopy) {
    TempDir dir;
    const std::string path = dir.file("cam_23122026_101530.jpg");
    constexpr int kWriters = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so its copy of `dir` is not destroyed and the folder
        // stays for the other writers and the parent.
        if (child == 0) {
            for (int i = 0; i < kEach; ++i)
                writeNewFileAtomically(path, std::to_string(w) + "-" + std::to_string(i));
            ::_exit(0);
        }
        children.push_back(child);
    }
    // Every writer has to end before the folder is listed, or copies still being written would be
    // missed.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_TRUE(reapWithin(child, &status, kPatienceMs)) << "a writer did not end";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> contents;
    // Each of the 100 copies has its own text, "0-0" to "3-24", so a lost copy, a doubled one or a
    // leftover temporary file changes this list.
    for (const std::string& name : namesIn(dir.path()))
        contents.push_back(readFile(dir.file(name)));
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i)
            expected.push_back(std::to_string(w) + "-" + std::to_string(i));
    // Which writer gets which number depends on the race, so both lists are sorted. The order is
    // that of text, with "0-10" before "0-2".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents, expected);
}

// ---- a final file that is a symbolic link ----------------------------------------------------

std::string linkText(const std::string& link) {
    // Gives the text stored in the link, one step only and unresolved, so it works for a dangling
    // link too.
    return std::filesystem::read_symlink(link).string();
}

struct LinkCase {
    const char* what;
    // Makes "cam.jpg" in `site` a link as a user would; returns the file the image must reach.
    std::function<std::string(const TempDir& site, const TempDir& web)> make;
};

class FinalFileLink : public ::testing::TestWithParam<LinkCase> {};

// A user who linked the final image into a web folder keeps the link and the site updates.
TEST_P(FinalFileLink, TheLinkStaysAndWhatItPointsAtIsReplacedInItsOwnFolder) {
    TempDir site;
    TempDir web;
    const std::string target = GetParam().make(site, web);
    const std::string link = site.file("cam.jpg");
    const std::string linkBefore = linkText(link);
    const auto siteBefore = namesIn(site.path());

    // Two writes, because the second shows that the first left a working link behind. In the
    // dangling case the first creates the target and the second replaces it.
    writeFileAtomically(link, "image 1");
    writeFileAtomically(link, "image 2");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(linkText(link), linkBefore);
    EXPECT_EQ(readFile(target), "image 2");
    EXPECT_EQ(readFile(link), "image 2");
    EXPECT_EQ(namesIn(site.path()), siteBefore) << "nothing new beside the link";
    const std::string targetFolder = target.substr(0, target.rfind('/'));
    for (const std::string& name : namesIn(targetFolder))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left in the target's folder";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalFileLink,
    ::testing::Values(
        LinkCase{"absolute",
                 [](const TempDir& site, const TempDir& web) {
                     writeFile(web.file("now.jpg"), "old");
                     std::filesystem::create_symlink(web.file("now.jpg"), site.file("cam.jpg"));
                     return web.file("now.jpg");
                 }},
        LinkCase{"relative, into a folder beside",
                 [](const TempDir& site, const TempDir&) {
                     std::filesystem::create_directory(site.file("www"));
                     writeFile(site.file("www/now.jpg"), "old");
                     // A relative link counts from the folder that holds it, not from the working
                     // directory of the process.
                     std::filesystem::create_symlink("www/now.jpg", site.file("cam.jpg"));
                     return site.file("www/now.jpg");
                 }},
        LinkCase{"dangling: its target is created",
                 [](const TempDir& site, const TempDir& web) {
                     std::filesystem::create_symlink(web.file("now.jpg"), site.file("cam.jpg"));
                     return web.file("now.jpg");
                 }},
        // The second link is relative to its own folder, not to the first one's.
        LinkCase{"a chain of two links",
                 [](const TempDir& site, const TempDir& web) {
                     std::filesystem::create_directory(web.file("a"));
                     writeFile(web.file("a/now.jpg"), "old");
                     // From cam.jpg the way leads to hop.jpg in `web` and on to a/now.jpg there.
                     // Taken from `site`, the second step would look for a folder "a" that does
                     // not exist.
                     std::filesystem::create_symlink("a/now.jpg", web.file("hop.jpg"));
                     std::filesystem::create_symlink(web.file("hop.jpg"), site.file("cam.jpg"));
                     return web.file("a/now.jpg");
                 }}),
    [](const ::testing::TestParamInfo<LinkCase>& p) {
        std::string n = p.param.what;
        for (auto& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(FinalFileLink, ALinkThatLeadsNowhereIsRefused) {
    TempDir dir;
    // The two links point at each other, so following them never ends. The message must name the
    // path that was asked for, not b.jpg.
    std::filesystem::create_symlink("b.jpg", dir.file("cam.jpg"));
    std::filesystem::create_symlink("cam.jpg", dir.file("b.jpg"));
    EXPECT_EQ(errorOf(dir.file("cam.jpg"), "new"), "Cannot create file \"" + dir.file("cam.jpg") +
                                                       "\". Too many levels of symbolic links");
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink("folder", dir.file("dir.jpg"));
    EXPECT_EQ(errorOf(dir.file("dir.jpg"), "new"),
              "Cannot create file \"" + dir.file("dir.jpg") + "\". Is a directory");
    // Both links, the folder and its link are still there with nothing added. The next check looks
    // inside the folder, where a temporary file for the linked name could have landed.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"b.jpg", "cam.jpg", "dir.jpg", "folder"}));
    EXPECT_TRUE(namesIn(dir.file("folder")).empty());
}

} // namespace
} // namespace cd
