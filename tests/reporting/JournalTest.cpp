#include "reporting/Journal.h"

#include "support/FakeClock.h"
#include "support/JournalLines.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::FakeClock;
using test::kPatienceMs;
using test::linesOf;
using test::ParsedLine;
using test::parseLine;
using test::readFile;
using test::reapWithin;
using test::TempDir;
using test::TimeZone;
using test::writeFile;

constexpr std::time_t kMoment = 1798036387; // 2026-12-23 14:33:07 UTC

TEST(JournalTime, LocalTimeWithItsOffset) {
    struct Case {
        const char* tz;
        std::time_t t;
        const char* expected;
    };
    // Zones given as POSIX rules, so the test needs no time-zone database.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1798036387, "2026-12-23T15:33:07+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, "2026-07-01T14:00:00+02:00"},
        {"UTC0", 1798036387, "2026-12-23T14:33:07+00:00"},
        {"NST3:30", 1798036387, "2026-12-23T11:03:07-03:30"},
        {"IST-5:30", 1798036387, "2026-12-23T20:03:07+05:30"},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.tz);
        EXPECT_EQ(journalTime(c.t), c.expected) << c.tz;
    }
}

TEST(JournalValue, BareOrQuotedWithEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_0042.jpg", "IMG_0042.jpg"},
        {"/srv/cam/webcam.jpg", "/srv/cam/webcam.jpg"},
        {"a=b", "a=b"},
        {"Città", "Città"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\foto", "\"C:\\\\foto\""},
        {"line one\nline two", "\"line one\\nline two\""},
        {"crlf\r\n", "\"crlf\\r\\n\""},
        {std::string("nul\0bell\a", 9), "\"nul\\x00bell\\x07\""},
        {"del\x7F", "\"del\\x7F\""},
        {"\xFF\xFE", "\xFF\xFE"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(journalValue(value), expected) << value;
}

// Whatever a value holds, its event stays one line and reads back as it was given.
TEST(JournalLine, EveryValueReadsBackOnOneLine) {
    TimeZone zone("UTC0");
    const std::vector<std::string> values = {
        "plain",
        "",
        " lead",
        "trail ",
        "a \"b\" c",
        "\\",
        "\\\"",
        "x\n",
        "\n\n",
        "$(rm -rf /); `id`",
        "key=value other=thing",
        std::string("\0", 1),
        "é ü",
        "\"",
    };
    for (const std::string& v : values) {
        const std::string line = journalLine(1798036387, "failed", {{"message", v}, {"n", 1}});
        const std::optional<ParsedLine> p = parseLine(line);
        ASSERT_TRUE(p) << line;
        EXPECT_EQ(p->time, "2026-12-23T14:33:07+00:00");
        EXPECT_EQ(p->event, "failed");
        ASSERT_EQ(p->fields.size(), 2u) << line;
        EXPECT_EQ(p->fields[0], (std::pair<std::string, std::string>{"message", v})) << line;
        EXPECT_EQ(p->fields[1], (std::pair<std::string, std::string>{"n", "1"})) << line;
    }
}

// What the writer quotes and escapes comes back as it was; lines that break the format read
// as nothing.
TEST(JournalRead, GivesBackEachValueAndRefusesBrokenLines) {
    const std::string values[] = {"plain",
                                  "",
                                  "two words",
                                  "say \"hi\"",
                                  "back\\slash",
                                  "line\nbreak\r\ttab",
                                  std::string("nul\0byte", 8),
                                  "\x01\x7f",
                                  "ünïcode",
                                  "k=v \"k\"=v",
                                  "$(rm -rf /); echo"};
    for (const std::string& v : values) {
        std::string line = journalLine(1798036387, "published", {{"photo", v}, {"size", "7"}});
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        const std::optional<JournalEntry> e = readJournalLine(line);
        ASSERT_TRUE(e) << line;
        EXPECT_EQ(e->event, "published");
        ASSERT_EQ(e->fields.size(), 2u) << line;
        EXPECT_EQ(*e->field("photo"), v) << line;
        EXPECT_EQ(*e->field("size"), "7");
        EXPECT_EQ(e->field("ms"), nullptr);
    }
    const auto hand = readJournalLine(
        "2026-12-23T15:33:07+01:00 upload status=3 last=\"530 Login incorrect\" x=\"\\x41\"");
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->event, "upload");
    EXPECT_EQ(*hand->field("last"), "530 Login incorrect");
    EXPECT_EQ(*hand->field("x"), "A");
    for (const char* broken :
         {"", "2026-12-23T15:33:07+01:00", "2026-12-23T15:33:07+01:00 ", "t ev key", "t ev =v",
          "t ev k=\"open", "t ev k=\"\\x4\"", "t ev k=\"a\"b"})
        EXPECT_FALSE(readJournalLine(broken)) << broken;
}

// A line's time read back to its moment, whatever the zone it was written in; anything else
// is no time.
TEST(JournalRead, TimesReadBackToTheirMoment) {
    const struct {
        const char* text;
        std::optional<std::time_t> moment;
    } cases[] = {
        {"2025-12-22T11:40:00+01:00", 1766400000},
        {"2025-12-22T10:40:00+00:00", 1766400000},
        {"2025-12-22T05:10:00-05:30", 1766400000},
        {"2026-10-25T02:30:00+02:00", 1792888200}, // the hour that repeats, first time
        {"2026-10-25T02:30:00+01:00", 1792891800}, // and second time
        {"1970-01-01T00:00:00+00:00", 0},
        {"2025-12-22T11:40:00", std::nullopt},
        {"2025-12-22 11:40:00+01:00", std::nullopt},
        {"2025-13-22T11:40:00+01:00", std::nullopt},
        {"2025-12-22T24:40:00+01:00", std::nullopt},
        {"2025-12-22T11:40:00+01:00x", std::nullopt},
        {"t1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readJournalTime(c.text), c.moment) << c.text;
    // Written in one zone, read in another.
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(readJournalTime(journalTime(1792888200)), 1792888200);
    EXPECT_EQ(readJournalLine(journalLine(1792891800, "stale", {}))->time, 1792891800);
}

// The older file first, then the current one; a last line cut short (a full disk) is passed
// over, as is a line that does not read.
TEST(JournalRead, ReadsBothFilesInOrder) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.log");
    writeFile(path + ".1", "t1 started\nt2 stale message=x\n");
    writeFile(path, "t3 recovered ends=stale\nnot a line\"\nt4 published photo=\"a.jpg\n");
    std::vector<std::string> events;
    for (const JournalEntry& e : readJournal(path))
        events.push_back(e.event);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "stale", "recovered"}));
    EXPECT_TRUE(readJournal(dir.file("missing.log")).empty());
}

// A run of identical lines (the same event and fields; the time and the skipped count aside)
// is the first line, then, when the run ends, the same line once more with how many came after
// the first, at the time of the last of them. A journal that goes away ends its run too.
TEST(Journal, FoldsARunOfIdenticalLines) {
    TimeZone zone("UTC0");
    TempDir dir;
    FakeClock clock(kMoment);
    const std::string path = dir.file("CorDravel.log");
    {
        Journal journal(path, clock);
        journal.write("failed", {{"message", "Cannot open file"}});
        for (int i = 0; i < 20'000; ++i) { // a fortnight at one a minute
            clock.advance(60);
            journal.write("failed", {{"message", "Cannot open file"}});
        }
        clock.advance(1);
        journal.countSkipped();
        journal.write("failed", {{"message", "another"}}); // ends the run
        journal.write("failed", {{"message", "another"}});
        journal.write("upload-busy");
        journal.write("upload-busy");
        journal.write("upload-busy");
        journal.write("failed", {{"message", "Cannot open file"}});
        clock.advance(60);
        journal.write("failed", {{"message", "Cannot open file"}});
    }
    EXPECT_EQ(readFile(path),
              "2026-12-23T14:33:07+00:00 failed message=\"Cannot open file\"\n"
              "2027-01-06T11:53:07+00:00 failed message=\"Cannot open file\" repeated=20000 "
              "skipped=1\n"
              "2027-01-06T11:53:08+00:00 failed message=another\n"
              "2027-01-06T11:53:08+00:00 failed message=another repeated=1\n"
              "2027-01-06T11:53:08+00:00 upload-busy\n"
              "2027-01-06T11:53:08+00:00 upload-busy repeated=2\n"
              "2027-01-06T11:53:08+00:00 failed message=\"Cannot open file\"\n"
              "2027-01-06T11:54:08+00:00 failed message=\"Cannot open file\" repeated=1\n");
}

// At the rotation the new file begins with the lines a start takes up from the old one, given
// by the hook, in their order and with their own times.
TEST(Journal, ARotationCarriesTheHooksLinesIntoTheNewFile) {
    TimeZone zone("UTC0");
    TempDir dir;
    FakeClock clock(kMoment);
    const std::string path = dir.file("CorDravel.log");
    Journal journal(path, clock, 200);
    std::vector<std::string> seen;
    journal.setRotationCarry([&seen](const std::vector<JournalEntry>& old) {
        std::vector<JournalEntry> keep;
        for (const JournalEntry& e : old) {
            seen.push_back(e.event);
            if (e.event == "stale") keep = {e};
        }
        return keep;
    });
    journal.write("stale", {{"message", "x"}});
    clock.advance(1);
    journal.write("failed", {{"message", std::string(150, 'a')}});
    clock.advance(1);
    journal.write("failed", {{"message", "b"}});
    // Two rotations: the first saw the stale line, the second the current file from its
    // carried lines on (the stale line's copy, the long line), not the older file.
    EXPECT_EQ(seen, (std::vector<std::string>{"stale", "stale", "failed"}));
    // Written at the rotation, so that times never go back, with their own moment, which is
    // what they read back as.
    EXPECT_EQ(readFile(path + ".1"),
              "2026-12-23T14:33:08+00:00 stale message=x carried=2026-12-23T14:33:07+00:00\n"
              "2026-12-23T14:33:08+00:00 failed message=" +
                  std::string(150, 'a') + "\n");
    EXPECT_EQ(readFile(path),
              "2026-12-23T14:33:09+00:00 stale message=x carried=2026-12-23T14:33:07+00:00\n"
              "2026-12-23T14:33:09+00:00 failed message=b\n");
    EXPECT_EQ(readJournal(path).back().time, std::optional<std::time_t>(clock.now()));
    EXPECT_EQ(readJournal(path).front().time, std::optional<std::time_t>(clock.now() - 2));
}

// The journal belongs to its settings file: two jobs in one folder keep two journals, and no
// name gives a journal that is a settings file or the default job's journal.
TEST(Journal, PathIsBesideTheSettingsFile) {
    const struct {
        const char *settings, *journal;
    } cases[] = {
        {"/home/cam/CorDravelconfig.INI", "/home/cam/CorDravel.log"},
        {"//CorDravelconfig.INI", "//CorDravel.log"},
        {"/home/cam/roof.INI", "/home/cam/roof.log"},
        {"/home/cam/garden.ini", "/home/cam/garden.log"},
        {"/home/cam/two.dots.ini", "/home/cam/two.dots.log"},
        {"/home/cam/no-extension", "/home/cam/no-extension.log"},
        {"/home/cam.d/.hidden", "/home/cam.d/.hidden.log"},
        {"/home/cam/job.log", "/home/cam/job.log.log"},
        {"/home/cam/CorDravel.ini", "/home/cam/CorDravel.ini.log"},
        {"/home/cam/cordravelconfig.ini", "/home/cam/cordravelconfig.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journalPathFor(c.settings), c.journal) << c.settings;
}

TEST(Journal, AppendsLinesAndCountsSkippedRunsOnTheNext) {
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    TempDir dir;
    FakeClock clock(kMoment);
    Journal journal(dir.file("CorDravel.log"), clock);
    journal.write("started", {{"mode", "automatico"}, {"period", "60"}});
    journal.countSkipped();
    journal.countSkipped();
    journal.countSkipped();
    clock.advance(60);
    journal.write("published", {{"photo", "IMG_0042.jpg"},
                                {"size", std::int64_t{7090853}},
                                {"ms", std::int64_t{52}},
                                {"final", "/srv/cam/webcam.jpg"}});
    clock.advance(1);
    journal.write("failed", {{"message", "Cannot open file \"/srv/in/a.jpg\". No such file"}});
    EXPECT_EQ(readFile(journal.path()),
              "2026-12-23T15:33:07+01:00 started mode=automatico period=60\n"
              "2026-12-23T15:34:07+01:00 published photo=IMG_0042.jpg size=7090853 ms=52 "
              "final=/srv/cam/webcam.jpg skipped=3\n"
              "2026-12-23T15:34:08+01:00 failed message=\"Cannot open file \\\"/srv/in/a.jpg\\\". "
              "No such file\"\n");
}

// The cap: a line that would take the file past it goes to a new file, and the full one
// becomes the one old file kept. A line that just fits stays.
TEST(Journal, RotatesAtTheCap) {
    TimeZone zone("UTC0");
    FakeClock clock(kMoment);
    const std::string line = journalLine(clock.now(), "stale", {{"minutes", "30"}});
    // The documented 1 MiB, as a number: a changed default fails here.
    const std::uint64_t cap = 1024 * 1024;
    struct Case {
        const char* what;
        std::uint64_t existing;
        bool rotates;
    };
    const Case cases[] = {
        {"well below", 1000, false},
        {"ends exactly at the cap", cap - line.size(), false},
        {"one byte over", cap - line.size() + 1, true},
        {"already at the cap", cap, true},
        {"past the cap (written by hand)", cap + 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string old(c.existing, 'x');
        writeFile(dir.file("CorDravel.log"), old);
        writeFile(dir.file("CorDravel.log.1"), "older\n");
        Journal journal(dir.file("CorDravel.log"), clock);
        journal.write("stale", {{"minutes", "30"}});
        if (c.rotates) {
            EXPECT_EQ(readFile(dir.file("CorDravel.log")), line);
            EXPECT_EQ(readFile(dir.file("CorDravel.log.1")), old);
        } else {
            EXPECT_EQ(readFile(dir.file("CorDravel.log")), old + line);
            EXPECT_EQ(readFile(dir.file("CorDravel.log.1")), "older\n");
        }
        EXPECT_EQ(test::namesIn(dir.path()),
                  (std::vector<std::string>{"CorDravel.log", "CorDravel.log.1"}));
    }
}

// Two processes writing the same journal, with one rotation on the way (the lines take about
// 1.4 times the cap, so nothing goes beyond the one old file kept): no line is lost, cut or
// mixed with another, each writer's lines keep their order, and the file was rotated. How far
// past the cap a file goes is not checked: a writer that finds the lock taken appends without
// looking, so that depends on how long the other was held up while it held the lock, which a
// loaded machine makes as long as it likes.
TEST(Journal, TwoWritersNeverMixTheirLines) {
    TempDir dir;
    const std::string path = dir.file("CorDravel.log");
    constexpr int kLines = 3000;
    constexpr std::uint64_t kCap = 400 * 1024;
    std::vector<pid_t> children;
    for (const char* who : {"window", "publisher"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FakeClock clock(kMoment);
            Journal journal(path, clock, kCap);
            for (int i = 0; i < kLines; ++i)
                journal.write("published", {{"who", who}, {"n", i}, {"pad", std::string(40, 'p')}});
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_TRUE(reapWithin(pid, &status, kPatienceMs)) << "a writer did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, std::vector<int>> seen;
    for (const char* name : {"CorDravel.log.1", "CorDravel.log"}) {
        const std::string text = readFile(dir.file(name));
        EXPECT_FALSE(text.empty()) << name;
        for (const std::string& l : linesOf(text)) {
            const std::optional<ParsedLine> p = parseLine(l);
            ASSERT_TRUE(p) << l;
            ASSERT_EQ(p->fields.size(), 3u) << l;
            EXPECT_EQ(p->fields[2].second, std::string(40, 'p'));
            seen[p->fields[0].second].push_back(std::stoi(p->fields[1].second));
        }
    }
    for (const char* who : {"window", "publisher"}) {
        const std::vector<int>& n = seen[who];
        ASSERT_EQ(n.size(), static_cast<std::size_t>(kLines)) << who;
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(n[static_cast<std::size_t>(i)], i) << who;
    }
}

// What the hook hears, and when.
struct Told {
    std::vector<std::string> reasons;
    void hook(Journal& j) {
        j.setUnwritableHook([this](const std::string& r) { reasons.push_back(r); });
    }
};

TEST(Journal, AnUnwritableJournalIsToldOnceAndRecovers) {
    TempDir dir;
    FakeClock clock(kMoment);
    // A folder that is not there, then is.
    Journal journal(dir.file("missing/CorDravel.log"), clock);
    Told told;
    told.hook(journal);
    journal.countSkipped();
    for (int i = 0; i < 5; ++i)
        journal.write("failed", {{"message", "x"}});
    ASSERT_EQ(told.reasons.size(), 1u);
    EXPECT_NE(told.reasons[0].find(dir.file("missing/CorDravel.log")), std::string::npos);
    EXPECT_NE(told.reasons[0].find(std::strerror(ENOENT)), std::string::npos);

    std::filesystem::create_directory(dir.file("missing"));
    journal.write("published");
    // The runs skipped while nothing could be written are still counted.
    EXPECT_NE(readFile(journal.path()).find("published skipped=1\n"), std::string::npos);
    std::filesystem::remove_all(dir.file("missing"));
    journal.write("failed");
    EXPECT_EQ(told.reasons.size(), 2u) << "a new episode is told again";
}

// A FIFO where the journal goes, with nobody reading it, must not hold the run up: opening it
// for writing would wait for a reader for ever.
TEST(Journal, AFifoInItsPlaceDoesNotBlock) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("CorDravel.log").c_str(), 0644), 0);
    FakeClock clock(kMoment);
    Journal journal(dir.file("CorDravel.log"), clock);
    Told told;
    told.hook(journal);
    journal.write("published");
    EXPECT_EQ(told.reasons.size(), 1u);
}

// A folder on a read-only file system, which root cannot write either.
TEST(Journal, AReadOnlyFolderIsNoError) {
    const test::SmallFileSystem ro(64 * 1024, test::SmallFileSystem::Access::ReadOnly);
    if (!ro.mounted()) GTEST_SKIP() << ro.whyNot();
    FakeClock clock(kMoment);
    Journal journal(ro.file("CorDravel.log"), clock);
    Told told;
    told.hook(journal);
    journal.write("started");
    journal.write("published", {{"photo", "a.jpg"}});
    ASSERT_EQ(told.reasons.size(), 1u);
    EXPECT_NE(told.reasons[0].find(std::strerror(EROFS)), std::string::npos);
}

} // namespace
} // namespace cd
