// Sequence copies on a disk of a few megabytes of its own: they stop at the floor, the final
// file goes on being written whole, and nothing else in the folder is touched.
#include "publish/Archive.h"

#include "platform/sys/Error.h"
#include "platform/sys/VirtualEventLoop.h"
#include "publish/AtomicFile.h"
#include "publish/FileNames.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace cd {
namespace {

using test::namesIn;
using test::readFile;
using test::SmallFileSystem;
using test::writeFile;

// The bytes of publish `i`: 3 to 12 KB, different every time, saying which publish they are.
std::string photoBytes(int i) {
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    std::string bytes = "publish " + std::to_string(i) + "\n";
    const std::size_t size = 3000 + x % 9000;
    while (bytes.size() < size) {
        x = x * 1664525u + 1013904223u;
        bytes += static_cast<char>(x >> 24);
    }
    return bytes;
}

// One publish as the cycle makes it: the final file, then the copy where the floor allows.
struct Publisher {
    std::string folder;
    FloorSetting setting;
    ArchiveFloor floor;
    std::vector<ArchiveChange> changes;

    bool publish(const Clock& clock, const std::string& bytes) {
        writeFileAtomically(finalFilePath(folder, "cam"), bytes);
        const ArchiveFloor::Decision d = floor.decide(diskSpaceOf(folder), bytes.size(), setting);
        if (d.change != ArchiveChange::None) changes.push_back(d.change);
        if (d.write)
            writeFileAtomically(
                sequenceFilePath(folder, "cam", shortDate(clock), longTime(clock)), bytes);
        return d.write;
    }
};

TEST(ArchiveOnASmallDisk, CopiesStopAtTheFloorWhileTheFinalFileGoesOn) {
    SmallFileSystem fs(8 * kMiB);
    if (!fs.mounted()) GTEST_SKIP() << fs.whyNot();
    const std::uint64_t floor = 2 * kMiB;

    // Names close to the copies' and other files, which must all be there at the end.
    const std::map<std::string, std::string> planted{
        {"other_122124_101530.jpg", "another final name"},
        {"cam_122124_101530.jpeg", "another extension"},
        {"cam_extra_122124_101530.jpg", "an extra word"},
        {"cam_x.jpg", "not a date"},
        {"index.html", "the page"},
    };
    for (const auto& [name, bytes] : planted)
        writeFile(fs.file(name), bytes);

    VirtualEventLoop clock;
    Publisher publisher{fs.path(), 2, {}, {}};
    int copies = 0;
    int pausedAt = -1;
    for (int i = 0; i < 2000; ++i) {
        clock.advance(60 * 1000);
        const std::string bytes = photoBytes(i);
        const bool copied = publisher.publish(clock, bytes);
        const std::uint64_t free = fs.freeBytes();
        if (copied) {
            ++copies;
            ASSERT_GE(free, floor) << "publish " << i;
        } else if (pausedAt < 0) {
            pausedAt = i;
        }
        // Below the floor only by what the final file itself has grown since the last copy.
        ASSERT_GE(free + spaceTaken(bytes.size(), 4096), floor) << "publish " << i;
        ASSERT_EQ(readFile(finalFilePath(fs.path(), "cam")), bytes) << "publish " << i;
    }
    EXPECT_EQ(publisher.changes, std::vector<ArchiveChange>{ArchiveChange::Paused});
    // The disk held some hundreds of copies; after the pause, none.
    EXPECT_GT(copies, 300);
    EXPECT_EQ(copies, pausedAt);
    for (const auto& [name, bytes] : planted)
        EXPECT_EQ(readFile(fs.file(name)), bytes) << name;
    EXPECT_EQ(namesIn(fs.path()).size(), planted.size() + 1 + static_cast<std::size_t>(copies));

    // Space comes back (the user moved the copies away): copies are written again.
    for (const std::string& name : namesIn(fs.path()))
        if (!planted.contains(name) && name != "cam.jpg") std::filesystem::remove(fs.file(name));
    clock.advance(60 * 1000);
    EXPECT_TRUE(publisher.publish(clock, photoBytes(2000)));
    EXPECT_EQ(publisher.changes,
              (std::vector<ArchiveChange>{ArchiveChange::Paused, ArchiveChange::Resumed}));

    // Something else fills the disk: now even the final file cannot be written. It is refused
    // with the writer's error and the last one stays whole.
    writeFile(fs.file("filler"), std::string(fs.freeBytes() - 4096, 'f'));
    clock.advance(60 * 1000);
    try {
        publisher.publish(clock, photoBytes(2001));
        ADD_FAILURE() << "the final file was written on a full disk";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), cannotCreateFile(finalFilePath(fs.path(), "cam"), ENOSPC).what());
    }
    EXPECT_EQ(readFile(finalFilePath(fs.path(), "cam")), photoBytes(2000));
    for (const std::string& name : namesIn(fs.path()))
        EXPECT_NE(name[0], '.') << name;
}

} // namespace
} // namespace cd
