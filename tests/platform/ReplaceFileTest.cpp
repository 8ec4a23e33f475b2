/*
 * Checks the replacing of a whole file and the read-all and write-all helpers on real files in a
 * temporary folder. The replace tests set up leftover temporary files, with a flock on one of them
 * standing for a live writer, or let several threads write the same target, and then compare the
 * folder's listing and contents. The descriptor tests compare whole contents after gathered
 * writes, after reads with various hints and limits, and after a read from a pipe that fills
 * slowly.
 */
#include "platform/sys/ReplaceFile.h"
#include "platform/sys/FileDescriptor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace cd {
namespace {

using namespace test;

// A live writer's temporary file: its flock held for as long as the descriptor lives.
FileDescriptor holdLock(const std::string& path) {
    // A flock belongs to the open file description and not to the process, so code in this same
    // process that opens the file anew still finds it locked. LOCK_NB makes a lock already taken
    // fail at once instead of hanging the test.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "lock " << path;
    return fd;
}

int replaceWith(const std::string& target, std::string_view text) {
    // The parameter itself serves as an array of one part; the span points at it only for the
    // length of the call.
    return replaceAtomically(target, std::span(&text, 1), nullptr, 0644);
}

TEST(ReplaceFile, AWriteClearsKilledWritersSlotsByNameAndLeavesLiveOnes) {
    TempDir dir;
    writeFile(dir.file("cam.jpg"), "old");
    writeFile(dir.file(".cam.jpg.tmp-writer00"), "a live writer's");
    writeFile(dir.file(".cam.jpg.tmp-writer01"), "killed");
    writeFile(dir.file(".cam.jpg.tmp-writer07"), "killed too, last slot a write looks at");
    writeFile(dir.file(".cam.jpg.tmp-writer08"), "beyond, for the start-up");
    writeFile(dir.file(".cam.jpg.tmp-Ab3dE6gH"), "an older random name, for the start-up");
    writeFile(dir.file(".other.jpg.tmp-writer01"), "another file's");
    // Has to stay in scope to the end of the test: the lock is all that tells this file from the
    // killed writers' ones, for the write and for the later clearing.
    const FileDescriptor live = holdLock(dir.file(".cam.jpg.tmp-writer00"));

    ASSERT_EQ(replaceWith(dir.file("cam.jpg"), "new"), 0);
    EXPECT_EQ(readFile(dir.file("cam.jpg")), "new");
    // Gone are 01 and 07, which nobody held. The write's own temporary must not be left behind
    // either.
    EXPECT_EQ(
        namesIn(dir.path()),
        (std::vector<std::string>{".cam.jpg.tmp-Ab3dE6gH", ".cam.jpg.tmp-writer00",
                                  ".cam.jpg.tmp-writer08", ".other.jpg.tmp-writer01", "cam.jpg"}));
    EXPECT_EQ(readFile(dir.file(".cam.jpg.tmp-writer00")), "a live writer's");

    // The start clears the rest of this file's that nobody holds.
    EXPECT_EQ(removeStaleTemporariesOf(dir.file("cam.jpg")), 2);
    // The two removed are writer08 and Ab3dE6gH. The lock still protects writer00, and the last
    // temporary belongs to another target.
    EXPECT_EQ(
        namesIn(dir.path()),
        (std::vector<std::string>{".cam.jpg.tmp-writer00", ".other.jpg.tmp-writer01", "cam.jpg"}));
}

TEST(ReplaceFile, WritersAtOnceEachGetAWholeFileAndLeaveNothing) {
    TempDir dir;
    const std::string target = dir.file("s.ini");
    constexpr int kWriters = 6;
    constexpr int kRounds = 50;
    std::vector<std::thread> writers;
    // One counter per thread, so no two writers touch the same element and no lock is needed. They
    // are read only after the joins.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Length and letter both tell the writer: number 2 writes 1002 times 'c'.
            const std::string text(static_cast<std::size_t>(1000 + w), static_cast<char>('a' + w));
            for (int r = 0; r < kRounds; ++r)
                if (replaceWith(target, text) != 0) ++failures[static_cast<std::size_t>(w)];
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    const std::string last = readFile(target);
    // Stops here on a short file, since last[0] is read below.
    ASSERT_GE(last.size(), 1000u);
    // Which writer came last is open, so the file is checked against itself: every byte equals the
    // first, and the length belongs to that letter. A file mixed from two writers would fail one
    // of the two.
    EXPECT_EQ(last, std::string(last.size(), last[0]));
    EXPECT_EQ(last.size(), 1000u + static_cast<std::size_t>(last[0] - 'a'));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"s.ini"});
}

// ---- read-all and write-all ------------------------------------------------------------------

struct Pipe {
    FileDescriptor in, out;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        // pipe2 puts the read end at index 0 and the write end at index 1.
        in.reset(fds[0]);
        out.reset(fds[1]);
    }
};

TEST(FileDescriptor, WriteAllGathersEveryPartInOrder) {
    // More parts than one gathered write takes, and empty ones among them.
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        // Number 35 gives an empty part, 12 gives "12" with twelve dots, and 37 gives "37" with
        // none, so the lengths keep changing and a part lost or swapped shows.
        texts.push_back(i % 5 == 0 ? "" : std::to_string(i) + std::string(i % 37, '.'));
        expected += texts.back();
    }
    // The views point into texts, which must not change from here on.
    const std::vector<std::string_view> parts(texts.begin(), texts.end());
    TempDir dir;
    const FileDescriptor fd(::open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(writeAll(fd.get(), parts), 0);
    EXPECT_EQ(readFile(dir.file("f")), expected);
}

TEST(FileDescriptor, ReadAllReadsToTheEndWhateverTheHintAndStopsAtTheLimit) {
    struct Case {
        std::size_t bytes, hint, limit;
        int err;
    };
    // A limit equal to the size still passes, while one byte more gives EFBIG. A hint far below
    // the size, 10 for 70000 bytes, must not cut the read short.
    for (const Case c : {Case{0, 0, 10, 0}, Case{5000, 0, 100000, 0}, Case{5000, 5000, 5000, 0},
                         Case{70000, 10, 100000, 0}, Case{5001, 5000, 5000, EFBIG},
                         Case{70000, 70000, 65536, EFBIG}}) {
        std::string text(c.bytes, '\0');
        // The pattern repeats every 251 bytes, which divides no power of two, so a block of 4096
        // put in the wrong place would show.
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 7 % 251);
        TempDir dir;
        writeFile(dir.file("f"), text);
        const FileDescriptor fd(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
        ReadBuffer buffer;
        EXPECT_EQ(readAll(fd.get(), buffer, c.hint, c.limit), c.err) << c.bytes << " " << c.hint;
        if (c.err == 0) {
            EXPECT_EQ(buffer.view(), text) << c.bytes << " " << c.hint;
        }
        ::lseek(fd.get(), 0, SEEK_SET);
        // The same case through the vector overload; the seek is needed because the first read
        // moved the file offset.
        std::vector<unsigned char> bytes;
        EXPECT_EQ(readAll(fd.get(), bytes, c.hint, c.limit), c.err) << c.bytes << " " << c.hint;
        if (c.err == 0) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << c.bytes << " " << c.hint;
        } else {
            // Over the limit the vector comes back empty, not with the part read so far.
            EXPECT_TRUE(bytes.empty());
        }
    }
}

TEST(FileDescriptor, ReadAllTakesWhatArrivesInPieces) {
    Pipe p;
    // Runs beside the reader, because a pipe holds a limited amount and the data should arrive
    // while readAll is already at work.
    std::thread writer([&p] {
        for (int i = 0; i < 50; ++i) {
            const std::string piece(1000, static_cast<char>('A' + i % 26));
            const std::string_view part = piece;
            writeAll(p.out.get(), std::span(&part, 1));
        }
        // Closing the write end gives the reader its end of file; while it stays open, readAll
        // would wait for more.
        p.out.reset();
    });
    ReadBuffer buffer;
    // Read before the join: a writer stuck on a full pipe could not end.
    EXPECT_EQ(readAll(p.in.get(), buffer, 0, 1 << 20), 0);
    writer.join();
    // 50 pieces of 1000 bytes. The first byte of each is then checked, so piece 27 has to start
    // with 'B'.
    ASSERT_EQ(buffer.size, 50000u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(buffer.view()[static_cast<std::size_t>(i) * 1000], 'A' + i % 26);
}

} // namespace
} // namespace cd
