#include "platform/sys/VirtualEventLoop.h"
#include "reporting/Journal.h"
#include "reporting/RunReporter.h"
#include "support/CasePrinter.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace cd {
namespace {

using test::FakeClock;
using test::PrintTo;
using test::TempDir;
using test::writeFile;

constexpr std::time_t kMoment = 1798036387; // 2026-12-23 14:33:07 UTC

// Every part of a take-up, to compare two.
auto parts(const OpenAlerts& o) {
    return std::tie(o.events, o.lastHash, o.lastPhoto, o.lastNewAt, o.firstStartAt);
}

std::string describe(const OpenAlerts& o) {
    const auto t = [](const std::optional<std::time_t>& v) {
        return v ? std::to_string(*v) : std::string("-");
    };
    std::string open;
    for (const std::string& e : o.events)
        open += (open.empty() ? "" : ",") + e;
    return "open=" + open + " hash=" + (o.lastHash ? std::to_string(*o.lastHash) : "-") +
           " photo=" + o.lastPhoto + " new=" + t(o.lastNewAt) + " first-start=" + t(o.firstStartAt);
}

// A journal written by the program's own writer, one line a minute, with the carry a
// reporter gives it, and every line written kept (with its moment) as the oracle: what a start
// should take up is what openAlertsIn gives from all of them, whatever the files still hold.
struct WrittenJournal {
    WrittenJournal(std::string p, std::uint64_t capBytes, std::uint64_t carryBytes)
        : path(std::move(p)), cap(capBytes), carryEvery(carryBytes) {
        restart();
    }
    // A new process: the old one's run of identical lines is closed, as at its exit.
    void restart() {
        journal.reset();
        journal = std::make_unique<Journal>(path, clock, cap, carryEvery);
        journal->setRotationCarry(takenUpLines);
    }
    void write(const std::string& line) {
        std::optional<JournalEntry> e = readJournalLine("t " + line);
        ASSERT_TRUE(e) << line;
        e->time = clock.now();
        journal->write(e->event, e->fields);
        written.push_back(*e);
        clock.advance(60);
    }
    // The step's text: "restart", or a line, or "N*line" for N of it in a row (folded).
    void step(const std::string& s) {
        if (s == "restart") return restart();
        const std::size_t star = s.find('*');
        if (star != std::string::npos && star > 0 && s.find_first_not_of("0123456789") == star) {
            for (int i = std::stoi(s.substr(0, star)); i > 0; --i)
                write(s.substr(star + 1));
            return;
        }
        write(s);
    }
    std::string path;
    std::uint64_t cap, carryEvery;
    FakeClock clock{kMoment};
    std::unique_ptr<Journal> journal;
    std::vector<JournalEntry> written;
};

using Steps = std::vector<std::string>;

struct TailCase {
    const char* name;
    std::uint64_t cap, carryEvery;
    std::vector<std::string> steps;
};

// The failures of a long stall in turn, so that nothing folds.
Steps turns(int n, const std::string& a, const std::string& b) {
    std::vector<std::string> s;
    for (int i = 0; i < n; ++i)
        s.push_back(i % 2 ? a : b);
    return s;
}

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kFailA = "failed message=\"Cannot open file \\\"/cam\\\". No such file\"";
const std::string kFailB = "failed message=\"Cannot create file \\\"/srv/cam.jpg\\\". Disk full\"";

const TailCase kTailCases[] = {
    {"an empty journal", 4096, 1024, {}},
    {"one start, one photo",
     4096,
     1024,
     {"started by=publisher", "published photo=a.jpg hash=0000000000000001"}},
    {"a young file with no carried lines", 1 << 20, 1 << 16,
     Steps{"started by=window", "published photo=a.jpg hash=0000000000000001", "stale message=s",
           "failing message=f"} +
         turns(40, kFailA, kFailB)},
    {"an alert raised in the first file, failures ever since", 2048, 512,
     Steps{"started by=publisher", "published photo=a.jpg hash=000000000000000a", "3*" + kFailA,
           "failing message=f", "stale message=s"} +
         turns(300, kFailA, kFailB)},
    {"alerts called off by name and all at once", 2048, 512,
     Steps{"started", "upload-failing message=u", "disk-low message=d", "stale message=s"} +
         turns(60, kFailA, kFailB) +
         Steps{"recovered message=r ends=upload-failing,stale",
               "archive-resumed folder=/srv free=1 floor=0"} +
         turns(60, kFailA, kFailB) + Steps{"failing message=f", "recovered message=r"} +
         turns(60, kFailA, kFailB)},
    {"the same frame re-sent after the last new photo", 2048, 512,
     Steps{"started", "published photo=a.jpg hash=0000000000000001",
           "published photo=b.jpg hash=0000000000000002"} +
         Steps{"200*published photo=b.jpg identical=yes hash=0000000000000002"} +
         turns(80, "published photo=c.jpg identical=yes hash=0000000000000002",
               "published photo=d.jpg identical=yes hash=0000000000000002")},
    {"a fortnight of one failure, folded, across restarts",
     2048,
     512,
     {"started", "published photo=a.jpg hash=0000000000000003", "20160*" + kFailA, "restart",
      "started", "failing message=f", "restart", "started", "20160*" + kFailA}},
    {"restarts with no start line (single runs)", 2048, 512,
     turns(150, "published photo=x.jpg size=10 ms=52 hash=0000000000000004",
           "upload script=/job/upload.sh status=0 seconds=0.10") +
         Steps{"restart", "upload-failing message=u"} +
         turns(150, "published photo=y.jpg size=10 ms=53 hash=0000000000000005",
               "upload script=/job/upload.sh status=1 seconds=0.10")},
    {"the carried lines at every few lines", 700, 160,
     Steps{"started", "disk-low message=d"} + turns(100,
                                                    "published photo=x.jpg hash=0000000000000006",
                                                    "published photo=y.jpg hash=0000000000000007")},
};

class JournalTail : public ::testing::TestWithParam<TailCase> {};

// What a start takes up from the journal's end is what every line written gives, and what the
// whole of both files gives.
TEST_P(JournalTail, TakesUpWhatTheWholeJournalGives) {
    test::TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const TailCase& c = GetParam();
    TempDir dir;
    WrittenJournal j(dir.file("CorDravel.log"), c.cap, c.carryEvery);
    for (const std::string& s : c.steps)
        j.step(s);
    j.journal.reset();
    const OpenAlerts want = openAlertsIn(j.written);
    const OpenAlerts fromTail = openAlertsIn(readJournalTail(j.path));
    const OpenAlerts fromBoth = openAlertsIn(readJournal(j.path));
    EXPECT_EQ(parts(fromTail), parts(want)) << describe(fromTail) << "\nwant " << describe(want);
    EXPECT_EQ(parts(fromBoth), parts(want)) << describe(fromBoth) << "\nwant " << describe(want);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalTail, ::testing::ValuesIn(kTailCases));

// Many journals of drawn lines: every kind of line a start takes up, runs of repeats, restarts,
// rotations and carried lines at sizes that put them anywhere.
TEST(JournalTailDrawn, TakesUpWhatTheWholeJournalGives) {
    test::TimeZone zone("UTC0");
    std::mt19937 draw(static_cast<std::mt19937::result_type>(test::testSeed(29)));
    const std::vector<std::string> kinds = {
        "started by=publisher",
        "stopped by=publisher",
        "published photo=p.jpg hash=00000000000000%",
        "published photo=q.jpg identical=yes hash=00000000000000%",
        "published photo=r.jpg",
        kFailA,
        kFailB,
        "stale message=s",
        "failing message=f",
        "upload-failing message=u",
        "disk-low message=d",
        "recovered message=r",
        "recovered message=r ends=stale",
        "recovered message=r ends=failing,upload-failing",
        "recovered message=r ends=disk-low",
        "archive-resumed folder=/srv free=1 floor=0",
        "upload script=/job/upload.sh status=0 seconds=0.10",
        "ignored key=X value=y why=z",
        "restart",
    };
    for (int n = 0; n < 40; ++n) {
        TempDir dir;
        const std::uint64_t cap = 600 + draw() % 4000;
        WrittenJournal j(dir.file("CorDravel.log"), cap, 100 + draw() % cap);
        const int lines = static_cast<int>(draw() % 600);
        for (int i = 0; i < lines; ++i) {
            std::string s = kinds[draw() % kinds.size()];
            if (const std::size_t at = s.find('%'); at != std::string::npos)
                s.replace(at, 1, std::to_string(10 + draw() % 3));
            const int times = draw() % 4 == 0 ? 1 + static_cast<int>(draw() % 30) : 1;
            j.step(times > 1 ? std::to_string(times) + "*" + s : s);
        }
        j.journal.reset();
        const OpenAlerts want = openAlertsIn(j.written);
        const OpenAlerts got = openAlertsIn(readJournalTail(j.path));
        EXPECT_EQ(parts(got), parts(want))
            << "journal " << n << " (cap " << cap << ", carried every " << j.carryEvery << ")\n"
            << describe(got) << "\nwant " << describe(want);
    }
}

// Files another version wrote: without any carried line the older file is read too, and a
// file that begins with its carried lines needs no older file.
TEST(JournalTailOlder, FilesWithoutCarriedLinesAreReadWhole) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.log");
    struct Case {
        const char* name;
        std::string older, current;
        bool stale, failing;
        const char* photo;
        // Whether it takes up what both files whole give: not when the older file holds what
        // a writer would have carried and did not, as it is not read.
        bool likeBoth;
    };
    const std::string failures = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i)
            s += "2026-12-23T15:33:07+01:00 failed message=\"no " + std::to_string(i) + "\"\n";
        return s;
    }();
    const Case cases[] = {
        {"neither file carries",
         "2026-12-22T15:00:00+01:00 started\n"
         "2026-12-22T15:00:00+01:00 published photo=a.jpg hash=0000000000000001\n"
         "2026-12-22T16:00:00+01:00 stale message=s\n",
         failures, true, false, "a.jpg", true},
        {"the current file begins with its carried lines",
         "2026-12-22T15:00:00+01:00 failing message=gone\n",
         "2026-12-23T15:00:00+01:00 published photo=b.jpg hash=0000000000000002 "
         "carried=2026-12-22T15:00:00+01:00\n"
         "2026-12-23T15:00:00+01:00 stale message=s carried=2026-12-22T16:00:00+01:00\n" +
             failures,
         true, false, "b.jpg", false},
        {"a last line cut short and lines that do not read",
         "2026-12-22T15:00:00+01:00 failing message=f\n",
         "2026-12-23T15:00:00+01:00 published photo=c.jpg\nnot a line\n" + failures +
             "2026-12-23T15:00:00+01:00 recovered message=r\n2026-12-23T15:33:07+01:00 publ",
         false, false, "c.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path + ".1", c.older);
        writeFile(path, c.current);
        const OpenAlerts got = openAlertsIn(readJournalTail(path));
        EXPECT_EQ(got.isOpen("stale"), c.stale);
        EXPECT_EQ(got.isOpen("failing"), c.failing);
        EXPECT_EQ(got.lastPhoto, c.photo);
        if (c.likeBoth) {
            EXPECT_EQ(parts(got), parts(openAlertsIn(readJournal(path))));
        }
    }
    ::unlink((path + ".1").c_str());
    ::unlink(path.c_str());
    EXPECT_TRUE(readJournalTail(path).empty());
}

// The bytes this process has read so far (rchar of /proc/self/io): every read(2) and pread(2),
// whatever reads it. Nothing when the kernel keeps no such count.
std::optional<long long> bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

struct FullCase {
    const char* name;
    // The lines written over and over until both files are full.
    std::vector<std::string> lines;
};

// A start reads the journal's end only: with both files at their cap of 1 MiB, under 64 KiB,
// counted by the kernel, and it takes up the same as from both files whole.
TEST(JournalTailFull, AStartReadsLittleOfTwoFullFiles) {
    test::TimeZone zone("UTC0");
    const std::string upload = "upload script=/home/cam/job/upload.sh status=0 seconds=0.31 "
                               "last=\"226 Transfer complete\"";
    const FullCase cases[] = {
        {"a publisher's minutes",
         {"published photo=IMG_%.jpg size=7090853 ms=52 final=/srv/www/cam.jpg "
          "sequence=/srv/www/archive/cam_%.jpg hash=0000000000%",
          upload}},
        {"two failures in turn, an alert open since the first file",
         {"failed message=\"Cannot open file /cam/IMG_%.jpg\"",
          "failed message=\"Cannot create file /srv/www/cam.jpg: disk full (%)\""}},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("CorDravel.log");
        {
            FakeClock clock(kMoment);
            Journal journal(path, clock);
            journal.setRotationCarry(takenUpLines);
            journal.write("started", {{"by", "publisher"}, {"period", "60"}});
            journal.write("published", {{"photo", "first.jpg"}, {"hash", "0000000000000001"}});
            journal.write("stale", {{"message", "Nessuna nuova foto"}});
            struct stat st {};
            for (long i = 0;; ++i) {
                for (std::string line : c.lines) {
                    if (const std::size_t at = line.find('%'); at != std::string::npos)
                        line.replace(at, 1, std::to_string(100000 + i));
                    const std::optional<JournalEntry> e = readJournalLine("t " + line);
                    ASSERT_TRUE(e) << line;
                    journal.write(e->event, e->fields);
                    clock.advance(60);
                }
                // Both files full: the current one within a line of its cap.
                if (::stat((path + ".1").c_str(), &st) == 0 && ::stat(path.c_str(), &st) == 0 &&
                    st.st_size > static_cast<off_t>(Journal::kDefaultCap) - 600)
                    break;
            }
        }
        const std::optional<long long> before = bytesReadSoFar();
        if (!before) GTEST_SKIP() << "no /proc/self/io";
        VirtualEventLoop loop(kMoment);
        const RunReporter start(path, loop, loop);
        const long long read = *bytesReadSoFar() - *before;
        EXPECT_LT(read, 64 * 1024);
        EXPECT_GT(read, 0);
        EXPECT_EQ(parts(start.takenUp()), parts(openAlertsIn(readJournal(path))))
            << describe(start.takenUp());
        EXPECT_TRUE(start.takenUp().isOpen("stale"));
    }
}

} // namespace
} // namespace cd
