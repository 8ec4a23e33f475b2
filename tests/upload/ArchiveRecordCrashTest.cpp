// The record of what an archive has, kept by a writer killed again and again at random
// moments across its appends and rewrites: each time it is read back, during the writes and
// after each kill, it is a true account. Nothing is on it as sent that is not whole on the
// server, and every copy on the server is on it, as sent or as pending (the one copy a kill
// may leave unknown, which the next writer looks at on the server, as the archive does).
#include "upload/ArchiveRecord.h"

#include "files/AtomicFile.h"
#include "support/KillLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace cd {
namespace {

constexpr const char* kUrl = "file:///srv/cam/";

std::string nameOf(int kill, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "cam_%04d_%06d.jpg", kill, i);
    return name;
}

// The kill whose writer named the copy.
int killOf(const std::string& name) {
    return std::atoi(name.substr(4, 4).c_str());
}

// Sizes vary, so a copy cut short cannot pass for a whole one.
std::string bytesOf(const std::string& name) {
    std::string bytes;
    for (std::size_t n = name.size() % 7 + 1; n > 0; --n)
        bytes += name;
    return bytes;
}

struct Archive {
    test::TempDir dir;
    std::string record = dir.file("CorDravel.archive1");
    std::string server = dir.file("server");
    Archive() { std::filesystem::create_directory(server); }

    // Its bytes on the server; none when it is not there.
    std::string onServer(const std::string& name) const {
        const std::string path = server + "/" + name;
        return std::filesystem::exists(path) ? test::readFile(path) : std::string();
    }
    bool whole(const std::string& name, const ArchiveRecord::Sent& sent) const {
        const std::string bytes = onServer(name);
        return bytes == bytesOf(name) && bytes.size() == sent.size;
    }
    // A copy sent to the server as the transfers do it: whole under its name in one step.
    void send(const std::string& name) const {
        writeFileAtomically(server + "/" + name, bytesOf(name));
    }

    // Copies, round after round, until killed: first the copies of the writers before the last
    // two are forgotten (gone from the disk, so the record stays small), and the pending
    // copies the last writer left are looked at on the server and sent only when not there
    // whole; then new ones, with a copy dropped from the queue now and then.
    void writeForever(int kill, const std::function<void()>& ready) const {
        ArchiveRecord r(record, kUrl);
        std::set<std::string> onDisk;
        for (const auto& [name, sent] : r.sent())
            if (killOf(name) >= kill - 2) onDisk.insert(name);
        for (const std::string& name : r.dropped())
            if (killOf(name) >= kill - 2) onDisk.insert(name);
        if (!r.keepOnly(onDisk, false).empty()) return;
        const std::set<std::string> pending = r.pendingNames();
        for (const std::string& name : pending) {
            if (onServer(name) != bytesOf(name)) send(name);
            if (!r.sentWhole(name, {bytesOf(name).size(), 0}).empty()) return;
        }
        for (int i = 0;; ++i) {
            const std::string name = nameOf(kill, i);
            if (!r.begin(name).empty()) return;
            send(name);
            if (!r.sentWhole(name, {bytesOf(name).size(), kill}).empty()) return;
            if (i % 5 == 4 && !r.drop({nameOf(kill, 1'000'000 - i)}).empty()) return;
            if (i == 0) ready();
        }
    }

    // Empty when the record read now is a true account; `newest`: look at that many of the
    // newest copies only (a quick read while the writer goes on).
    std::string check(int kill, std::size_t newest = std::string::npos) const {
        const ArchiveRecord r(record, kUrl);
        std::size_t looked = 0;
        for (auto it = r.sent().rbegin(); it != r.sent().rend() && looked < newest; ++it, ++looked)
            if (!whole(it->first, it->second)) return it->first + " recorded sent, not whole there";
        for (const std::string& name : r.dropped())
            if (r.sent().count(name) || r.pending(name)) return name + " dropped and sent";
        if (newest != std::string::npos) return {};
        // The copies the record may have forgotten are the older writers'.
        for (const std::string& name : test::namesIn(server))
            if (name[0] != '.' && killOf(name) >= kill - 1 && !r.sent().count(name) &&
                !r.pending(name))
                return name + " on the server, not on the record";
        if (r.pendingNames().size() > 1)
            return std::to_string(r.pendingNames().size()) + " copies left pending by one kill";
        return {};
    }
};

TEST(ArchiveRecordCrash, AWriterKilledAtRandomMomentsLeavesATrueAccount) {
    Archive a;
    int torn = 0, rewritten = 0;
    std::size_t lastSize = 0;
    test::KillLoop loop;
    loop.childIs = "the record's writer";
    loop.kills = 100;
    loop.maxReadsBeforeKill = 200;
    loop.child = [&](int kill, const std::function<void()>& ready) { a.writeForever(kill, ready); };
    loop.read = [&](int kill) { return a.check(kill, 20); };
    loop.afterKill = [&](int kill) {
        const std::string text = test::readFile(a.record);
        torn += !text.empty() && text.back() != '\n';
        rewritten += text.size() < lastSize;
        lastSize = text.size();
        ASSERT_EQ(a.check(kill), "") << "after kill " << kill;
    };
    long long ms = 0;
    ASSERT_NO_FATAL_FAILURE(ms = test::runKillLoop(loop));
    const ArchiveRecord r(a.record, kUrl);
    std::printf("%d kills in %lld ms: %zu copies on the record, %d kills left a torn line, "
                "%d came after a rewrite\n",
                loop.kills, ms, r.sent().size(), torn, rewritten);
    EXPECT_GT(r.sent().size(), 0u);
}

} // namespace
} // namespace cd
