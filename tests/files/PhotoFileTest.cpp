#include "files/PhotoFile.h"

#include "support/TempDir.h"
#include "support/WriterProcess.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using test::TempDir;
using test::writeFile;
using test::WriterProcess;

std::string text(const PhotoFile& f) {
    return std::string(f.bytes.begin(), f.bytes.end());
}

// The lease the read takes for a moment is broken, with SIGIO to us, when a writer opens the
// file meanwhile; that must not end the program. The signal is sent here by hand (the instant
// itself cannot be hit on purpose), in a child so that this process's own signals stay as
// they were.
TEST(PhotoFile, ALeaseBrokenWhileReadingDoesNotEndTheProgram) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "abc");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGIO, SIG_DFL);
        const PhotoFile f = readPhotoFile(dir.file("a.jpg"));
        ::raise(SIGIO);
        ::_exit(f.ok() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? std::string("ended by signal ") + ::strsignal(WTERMSIG(status))
                                : "status " + std::to_string(status));
}

TEST(PhotoFile, ReadsTheWholeFile) {
    TempDir dir;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    writeFile(dir.file("a.jpg"), bytes);
    const PhotoFile f = readPhotoFile(dir.file("a.jpg"));
    ASSERT_TRUE(f.ok()) << f.errnum;
    EXPECT_EQ(text(f), bytes);
}

TEST(PhotoFile, EmptyFileReadsAsNoBytes) {
    TempDir dir;
    writeFile(dir.file("e.jpg"), "");
    const PhotoFile f = readPhotoFile(dir.file("e.jpg"));
    EXPECT_TRUE(f.ok());
    EXPECT_TRUE(f.bytes.empty());
}

TEST(PhotoFile, RefusedWhileAnotherProcessWritesIt) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "partial");
    WriterProcess writer(dir.file("a.jpg"));
    ASSERT_TRUE(writer.opened());
    const PhotoFile busy = readPhotoFile(dir.file("a.jpg"));
    EXPECT_EQ(busy.errnum, EAGAIN);
    EXPECT_TRUE(busy.busy());
    EXPECT_TRUE(busy.bytes.empty());

    writer.finish();
    const PhotoFile done = readPhotoFile(dir.file("a.jpg"));
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(text(done), "partial");
}

// The lease test alone says the same as the read, for each kind of holder.
TEST(PhotoFile, OpenForWritingSaysWhatTheReadWouldRefuse) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "x");
    mkdir(dir.file("folder.jpg").c_str(), 0755);
    EXPECT_FALSE(photoOpenForWriting(dir.file("a.jpg")));
    EXPECT_FALSE(photoOpenForWriting(dir.file("missing.jpg")));
    EXPECT_FALSE(photoOpenForWriting(dir.file("folder.jpg")));
    {
        WriterProcess writer(dir.file("a.jpg"));
        ASSERT_TRUE(writer.opened());
        EXPECT_TRUE(photoOpenForWriting(dir.file("a.jpg")));
        EXPECT_TRUE(readPhotoFile(dir.file("a.jpg")).busy());
    }
    const int r = open(dir.file("a.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(photoOpenForWriting(dir.file("a.jpg"))); // a reader does not count
    close(r);
    const int w = open(dir.file("a.jpg").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_TRUE(photoOpenForWriting(dir.file("a.jpg"))); // this process's own writer does
    close(w);
    EXPECT_FALSE(photoOpenForWriting(dir.file("a.jpg")));
}

TEST(PhotoFile, RefusedWhileThisProcessHoldsAWriter) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "x");
    const int w = open(dir.file("a.jpg").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    EXPECT_TRUE(readPhotoFile(dir.file("a.jpg")).busy());
    close(w);
    EXPECT_TRUE(readPhotoFile(dir.file("a.jpg")).ok());
}

TEST(PhotoFile, AReaderElsewhereDoesNotCount) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), "x");
    const int r = open(dir.file("a.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(r, 0);
    EXPECT_TRUE(readPhotoFile(dir.file("a.jpg")).ok());
    close(r);
}

TEST(PhotoFile, LeaseIsDroppedAtOnce) {
    // A lease left behind would make the camera program's next open for writing wait.
    TempDir dir;
    writeFile(dir.file("a.jpg"), "x");
    ASSERT_TRUE(readPhotoFile(dir.file("a.jpg")).ok());
    const int w = open(dir.file("a.jpg").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(w, 0) << errno;
    if (w >= 0) close(w);
}

TEST(PhotoFile, FileSystemWithoutLeasesIsReadWithoutTheCheck) {
    // procfs refuses leases (EINVAL); its files are regular and must still be read.
    const PhotoFile f = readPhotoFile("/proc/self/status");
    ASSERT_TRUE(f.ok()) << f.errnum;
    EXPECT_NE(text(f).find("Name:"), std::string::npos);
}

struct OpenFailure {
    const char* what;
    int errnum;
};

std::ostream& operator<<(std::ostream& os, const OpenFailure& c) {
    return os << c.what;
}

class PhotoFileFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(PhotoFileFailures, GiveTheSystemReason) {
    TempDir dir;
    mkdir(dir.file("folder.jpg").c_str(), 0755);
    mkfifo(dir.file("fifo.jpg").c_str(), 0644);
    const std::string which = GetParam().what;
    const std::string path = which == "missing"  ? dir.file("none.jpg")
                             : which == "folder" ? dir.file("folder.jpg")
                             : which == "fifo"   ? dir.file("fifo.jpg")
                                                 : std::string("/dev/null");
    const PhotoFile f = readPhotoFile(path);
    EXPECT_EQ(f.errnum, GetParam().errnum);
    EXPECT_FALSE(f.busy());
}

INSTANTIATE_TEST_SUITE_P(Cases, PhotoFileFailures,
                         ::testing::Values(OpenFailure{"missing", ENOENT},
                                           OpenFailure{"folder", EISDIR},
                                           // Must come back at once rather than hang in open().
                                           OpenFailure{"fifo", EINVAL},
                                           OpenFailure{"device", EINVAL}));

// The hash tells photos apart by their bytes alone.
TEST(PhotoFile, PhotoHashFollowsTheBytes) {
    const std::vector<unsigned char> a{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    std::vector<unsigned char> b = a;
    EXPECT_EQ(photoHash(a), photoHash(b));
    b[3] = 9;
    EXPECT_NE(photoHash(a), photoHash(b));
    b = a;
    b.push_back(0);
    EXPECT_NE(photoHash(a), photoHash(b));
}

} // namespace
} // namespace cd
