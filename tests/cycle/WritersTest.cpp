// What the update cycle publishes while another program is still writing the photo, for the
// ways programs write files: one descriptor held across many writes, cp, a temporary name
// renamed into place, and a file reopened for every piece. Every run of the cycle happens at a
// chosen point of the writing; the writers are other processes, stepped through a pipe.
#include "cycle/SourceRect.h"
#include "files/PhotoFile.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterOps.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WriterProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using Bytes = std::vector<unsigned char>;
using test::bytesOf;
using test::clickAggiorna;
using test::composedFinal;
using test::CycleSettings;
using test::FormFixture;
using test::kPatienceMs;
using test::readFile;
using test::reapWithin;
using test::setMtime;
using test::TempDir;
using test::typeInto;

constexpr int kPhotoW = 320;
constexpr int kPhotoH = 240;
constexpr int kFinalW = 160;
constexpr int kFinalH = 120;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

long long sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Where the entropy-coded data begin: everything before is the header a decoder needs.
std::size_t headerEnd(const Bytes& j) {
    for (std::size_t i = 2; i + 3 < j.size();) {
        if (j[i] != 0xFF) break;
        const std::size_t len = static_cast<std::size_t>(j[i + 2]) << 8 | j[i + 3];
        if (j[i + 1] == 0xDA) return i + 2 + len;
        i += 2 + len;
    }
    throw std::runtime_error("no scan header");
}

// Another process writing `bytes` to `path` piece by piece, one piece per next(). With
// OneDescriptor it opens the file once (created or cut to nothing) and keeps it open until
// finish(); with ReopenPerPiece every piece is an open, an appending write and a close, so
// between pieces nobody has the file open. finish() closes and, when `renameTo` is given,
// renames the file to that name, then waits for the process to end.
class PieceWriter {
public:
    enum class Hold { OneDescriptor, ReopenPerPiece };

    PieceWriter(const std::string& path, const Bytes& bytes, const std::vector<std::size_t>& cuts,
                Hold hold, const std::string& renameTo = "") {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            run(path, bytes, cuts, hold, renameTo, toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        command_ = toChild[1];
        answer_ = fromChild[0];
        if (hold == Hold::OneDescriptor) expectAnswer("open");
    }
    ~PieceWriter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(command_);
        ::close(answer_);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void next() { ask('n', "write"); }
    void finish() {
        ask('f', "finish");
        int status = 0;
        const bool ended = reapWithin(pid_, &status, kPatienceMs);
        pid_ = -1;
        if (!ended) ADD_FAILURE() << "the writer did not end; killed";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the writer failed");
    }

private:
    [[noreturn]] static void run(const std::string& path, const Bytes& bytes,
                                 const std::vector<std::size_t>& cuts, Hold hold,
                                 const std::string& renameTo, int in, int out) {
        auto reply = [out](char c) {
            if (::write(out, &c, 1) != 1) ::_exit(2);
        };
        int fd = -1;
        if (hold == Hold::OneDescriptor) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            reply(fd >= 0 ? 'k' : 'e');
        }
        std::size_t done = 0;
        std::size_t piece = 0;
        char c = 0;
        while (::read(in, &c, 1) == 1) {
            if (c == 'n' && piece < cuts.size()) {
                const int w = hold == Hold::OneDescriptor
                                  ? fd
                                  : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                const std::size_t upTo = cuts[piece++];
                const bool ok = w >= 0 && ::write(w, bytes.data() + done, upTo - done) ==
                                              static_cast<ssize_t>(upTo - done);
                done = upTo;
                if (hold == Hold::ReopenPerPiece && w >= 0) ::close(w);
                reply(ok ? 'k' : 'e');
            } else if (c == 'f') {
                bool ok = fd < 0 || ::close(fd) == 0;
                if (!renameTo.empty()) ok = ok && ::rename(path.c_str(), renameTo.c_str()) == 0;
                reply(ok ? 'k' : 'e');
                ::_exit(ok ? 0 : 1);
            } else {
                reply('e');
            }
        }
        ::_exit(1);
    }

    void ask(char c, const char* what) {
        if (::write(command_, &c, 1) != 1) throw std::runtime_error("pipe");
        expectAnswer(what);
    }
    void expectAnswer(const char* what) {
        char c = 0;
        if (::read(answer_, &c, 1) != 1 || c != 'k')
            throw std::runtime_error(std::string("the writer could not ") + what);
    }

    pid_t pid_ = -1;
    int command_ = -1;
    int answer_ = -1;
};

// The cuts that split `n` bytes into `pieces` pieces of (nearly) equal size.
std::vector<std::size_t> evenCuts(std::size_t n, std::size_t pieces) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i <= pieces; ++i)
        cuts.push_back(n * i / pieces);
    return cuts;
}

// The main window on fakes with an earlier photo already published, and a new photo, `photo`,
// about to be written into the working folder by another program.
class Writers : public ::testing::Test {
protected:
    void SetUp() override {
        typeInto(form1(), cycle);

        test::writeJpeg(work.file("old.jpg"), kPhotoW, kPhotoH, test::Sampling::S444);
        setMtime(work.file("old.jpg"), 1700000000);
        ASSERT_TRUE(run().empty());
        oldFinal = bytesOf(finalPath());
        ASSERT_EQ(oldFinal, encodeJpeg(composed(bytesOf(work.file("old.jpg")))));
        ASSERT_EQ(scripts(), 1u);
    }

    TForm1& form1() { return *f.form1; }
    std::string finalPath() const { return cycle.finalPath(); }
    std::size_t scripts() const { return f.shell.scripts.size(); }

    // One run of the cycle ("Aggiorna" goes to Timer3Timer); the errors it reported come back.
    std::vector<std::string> run() { return clickAggiorna(f); }

    // The final image the cycle composes from these photo bytes (whole or cut short).
    Raster composed(const Bytes& bytes) const { return composedFinal(bytes, cycle); }

    std::string busyMessage(const std::string& path) const {
        return "Cannot open file \"" + path + "\". Resource temporarily unavailable.";
    }

    // A run while the writer still has the photo open: refused, nothing published, the
    // photo not remembered.
    void expectRefusedWhileWriting(const std::string& path, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(run(), std::vector<std::string>{busyMessage(path)});
        EXPECT_EQ(form1().Edit2->Text(), "new.jpg");
        EXPECT_EQ(form1().Label4->Caption(), "Caricamento foto in corso...");
        EXPECT_EQ(bytesOf(finalPath()), oldFinal);
        EXPECT_EQ(scripts(), 1u);
    }

    // A run that publishes the whole new photo, and one after it that skips.
    void expectPublishedWholeThenSkipped() {
        EXPECT_TRUE(run().empty());
        EXPECT_EQ(form1().Edit2->Text(), "new.jpg");
        EXPECT_EQ(form1().Label4->Caption(), "Pronto");
        EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(composed(photo)));
        EXPECT_EQ(scripts(), 2u);
        EXPECT_TRUE(run().empty());
        EXPECT_EQ(scripts(), 2u) << "the unchanged photo is published again";
    }

    FormFixture f;
    TempDir work;
    TempDir out;
    // The whole photo as the cut-out, halved, with the stamp.
    const CycleSettings cycle{.workFolder = work.path(),
                              .outFolder = out.path(),
                              .finalWidth = kFinalW,
                              .finalHeight = kFinalH,
                              .cutWidth = kPhotoW,
                              .cutHeight = kPhotoH,
                              .centreX = kPhotoW / 2,
                              .centreY = kPhotoH / 2};
    Bytes oldFinal;
    // Larger than any one piece the writers hand over, a different picture from old.jpg.
    const Bytes photo = test::makeJpeg(kPhotoW, kPhotoH, test::Sampling::S420, false, false, 95);
};

TEST_F(Writers, OneDescriptorHeldAcrossPiecesIsRefusedUntilClosedThenPublishedWhole) {
    const std::string path = work.file("new.jpg");
    PieceWriter camera(path, photo, evenCuts(photo.size(), 10), PieceWriter::Hold::OneDescriptor);
    expectRefusedWhileWriting(path, "open, nothing written");
    for (int piece = 1; piece <= 10; ++piece) {
        camera.next();
        expectRefusedWhileWriting(path, ("after piece " + std::to_string(piece)).c_str());
    }
    EXPECT_EQ(bytesOf(path), photo);
    camera.finish();
    expectPublishedWholeThenSkipped();
}

TEST_F(Writers, CpIsRefusedWhileCopyingThenPublishedWhole) {
    // cp copies from a FIFO that this test feeds, so its progress is ours to decide.
    const std::string source = work.file("camera.fifo");
    const std::string path = work.file("new.jpg");
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    const pid_t cp = ::fork();
    ASSERT_GE(cp, 0);
    if (cp == 0) {
        ::execl("/usr/bin/cp", "cp", source.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int feed = -1;
    // Opening without a reader fails at once; cp opens its source right after it starts.
    ASSERT_TRUE(test::waitUntil(
        [&] { return (feed = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        30000));
    ASSERT_EQ(::fcntl(feed, F_SETFL, 0), 0);
    ASSERT_TRUE(test::waitUntil([&] { return exists(path); }, 30000));
    expectRefusedWhileWriting(path, "cp started, nothing copied");

    const std::size_t half = photo.size() / 2;
    ASSERT_EQ(::write(feed, photo.data(), half), static_cast<ssize_t>(half));
    ASSERT_TRUE(
        test::waitUntil([&] { return sizeOf(path) == static_cast<long long>(half); }, 30000));
    expectRefusedWhileWriting(path, "half copied");

    ASSERT_EQ(::write(feed, photo.data() + half, photo.size() - half),
              static_cast<ssize_t>(photo.size() - half));
    ASSERT_TRUE(test::waitUntil(
        [&] { return sizeOf(path) == static_cast<long long>(photo.size()); }, 30000));
    expectRefusedWhileWriting(path, "all copied, cp not yet done");

    ::close(feed);
    int status = 0;
    ASSERT_TRUE(reapWithin(cp, &status, kPatienceMs)) << "cp did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cp failed: " << status;
    expectPublishedWholeThenSkipped();
}

struct RenameCase {
    const char* what;
    const char* temporaryName;
    const char* finalName;
};

std::ostream& operator<<(std::ostream& os, const RenameCase& c) {
    return os << c.what;
}

class WriterRenamingIntoPlace : public Writers, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(WriterRenamingIntoPlace, IsNotSeenUntilRenamedThenPublishedWhole) {
    const std::string temp = work.file(GetParam().temporaryName);
    const std::string target = work.file(GetParam().finalName);
    PieceWriter camera(temp, photo, evenCuts(photo.size(), 4), PieceWriter::Hold::OneDescriptor,
                       target);
    for (int piece = 0; piece <= 4; ++piece) {
        if (piece > 0) camera.next();
        SCOPED_TRACE("after piece " + std::to_string(piece));
        // The scan passes over the temporary name, so nothing new is there: the run skips.
        EXPECT_TRUE(run().empty());
        EXPECT_EQ(form1().Edit2->Text(), "old.jpg");
        EXPECT_EQ(form1().Label4->Caption(), "Pronto");
        EXPECT_EQ(bytesOf(finalPath()), oldFinal);
        EXPECT_EQ(scripts(), 1u);
    }
    camera.finish();
    // Renamed over old.jpg or beside it: either way a photo the cycle has not seen.
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(form1().Edit2->Text(), GetParam().finalName);
    EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(composed(photo)));
    EXPECT_EQ(scripts(), 2u);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(scripts(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, WriterRenamingIntoPlace,
                         ::testing::Values(RenameCase{"new name", "new.jpg.part", "new.jpg"},
                                           RenameCase{"hidden temporary", ".new.jpg", "new.jpg"},
                                           RenameCase{"over the published photo", "old.tmp",
                                                      "old.jpg"}));

TEST_F(Writers, WriterReopeningPerPieceIsPublishedOnceWhole) {
    // Between pieces nobody has the file open, so the lease check cannot tell a photo still to
    // grow from a finished one; that its data stop before the end marker can. One run per
    // piece, as the timer runs them a period apart: each piece changes the size, so each run
    // finds a photo it has not seen and leaves it again, until the whole photo is there.
    const std::string path = work.file("new.jpg");
    const std::size_t header = headerEnd(photo);
    const std::vector<std::size_t> cuts = {header / 2,
                                           header,
                                           header + (photo.size() - header) / 3,
                                           header + (photo.size() - header) * 2 / 3,
                                           photo.size() - 2, // all but the end marker
                                           photo.size()};
    PieceWriter camera(path, photo, cuts, PieceWriter::Hold::ReopenPerPiece);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        camera.next();
        const std::size_t cut = cuts[i];
        SCOPED_TRACE(std::to_string(cut) + " of " + std::to_string(photo.size()) + " bytes");
        ASSERT_EQ(bytesOf(path).size(), cut);
        const std::vector<std::string> errors = run();
        EXPECT_EQ(form1().Edit2->Text(), "new.jpg");
        if (cut < header) {
            // No complete header yet: a photo that fails, reported.
            EXPECT_EQ(errors, std::vector<std::string>{"JPEG error #59."});
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(form1().Label4->Caption(), "Pronto");
        }
        EXPECT_EQ(bytesOf(finalPath()), oldFinal);
        EXPECT_EQ(scripts(), 1u);
    }
    camera.next();
    camera.finish();
    expectPublishedWholeThenSkipped();
}

TEST_F(Writers, PhotoThatStaysCutShortIsPublishedOneRunLater) {
    // A camera that never writes the end marker: the run that finds the photo leaves it, the
    // next finds it unchanged and publishes it as the decoder fills it.
    const std::string path = work.file("new.jpg");
    const std::size_t size = headerEnd(photo) + (photo.size() - headerEnd(photo)) / 2;
    const Bytes prefix(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(size));
    PieceWriter camera(path, photo, {size}, PieceWriter::Hold::ReopenPerPiece);
    camera.next();
    camera.finish();
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    EXPECT_EQ(bytesOf(finalPath()), oldFinal);
    EXPECT_EQ(scripts(), 1u);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(composed(prefix)));
    EXPECT_EQ(scripts(), 2u);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(scripts(), 2u) << "published once";
}

// The read-lease check asks the kernel whether anyone has the file open for writing; only the
// file's owner (or a process with CAP_LEASE, such as root) may ask. This runs the check as an
// ordinary user (uid 65534) in a child process while root holds the photo open for writing.
TEST(WritersAsAnotherUser, TheCheckSeesWritersOnlyOfPhotosTheUserOwns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string owned = dir.file("owned.jpg");
    const std::string foreign = dir.file("foreign.jpg");
    test::writeJpeg(owned, 64, 48);
    test::writeJpeg(foreign, 64, 48);
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    test::WriterProcess writingOwned(owned);
    test::WriterProcess writingForeign(foreign);
    ASSERT_TRUE(writingOwned.opened() && writingForeign.opened());

    // As root: both refused.
    EXPECT_TRUE(readPhotoFile(owned).busy());
    EXPECT_TRUE(readPhotoFile(foreign).busy());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const PhotoFile a = readPhotoFile(owned);
        const PhotoFile b = readPhotoFile(foreign);
        // Owned: refused as busy. Not owned: read whole, with nobody to ask.
        ::_exit(a.busy() && b.ok() && !b.bytes.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(reapWithin(child, &status, kPatienceMs)) << "the child did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
} // namespace cd
