#include "platform/sys/Error.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::bytesOf;
using test::clickAggiorna;
using test::CycleSettings;
using test::eventWords;
using test::FormFixture;
using test::journalEvents;
using test::ParsedLine;
using test::readFile;
using test::setMtime;
using test::TempDir;
using test::typeInto;
using test::writeFile;
using test::writeJpeg;

const std::vector<std::string> kAlerts = {"stale", "recovered", "failing", "upload-failing"};

// The main window on fakes in virtual time, with the settings file (and so the journal) in the
// fixture's current directory, a working folder and a final folder.
class WindowJournal : public ::testing::Test {
protected:
    // `advanced`: the [Avanzate] section's lines, written to the settings file before the
    // window starts.
    void start(const std::string& advanced = "") {
        if (!advanced.empty())
            writeFile(f.cwd.file("CorDravelconfig.INI"), "[Avanzate]\n" + advanced);
        f.create();
        typeInto(*f.form1, cycle);
        ASSERT_TRUE(f.errors().empty());
    }
    // A photo in the working folder, newer than anything before it.
    void photo(const std::string& name, int w = 200) {
        writeJpeg(work.file(name), w, 150);
        newer(name);
    }
    void newer(const std::string& name) { setMtime(work.file(name), 1700000000 + (++stamp_) * 10); }
    void automatic(int seconds) {
        f.form1->Edit3->SetText(std::to_string(seconds));
        FormFixture::click(f.form1->Panel1);
    }
    std::vector<ParsedLine> lines() const { return journalEvents(f.cwd.file("CorDravel.log")); }
    std::vector<std::string> events(const std::vector<std::string>& only = {}) const {
        return eventWords(lines(), only);
    }

    FormFixture f{false};
    TempDir work;
    TempDir out;
    const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};

private:
    int stamp_ = 0;
};

const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

TEST_F(WindowJournal, PublishedSkippedAndFailedRuns) {
    start();
    photo("a.jpg");
    ASSERT_TRUE(clickAggiorna(f).empty());
    ASSERT_TRUE(clickAggiorna(f).empty()) << "skipped";
    ASSERT_TRUE(clickAggiorna(f).empty()) << "skipped";
    f.form1->Edit10->SetText("abc");
    newer("a.jpg");
    const std::vector<std::string> boxes = clickAggiorna(f);
    ASSERT_EQ(boxes.size(), 1u);

    const std::vector<ParsedLine> l = lines();
    ASSERT_EQ(eventWords(l), (std::vector<std::string>{"upload-script", "published", "failed"}));
    // Said at the start: the fixture's script beside the program, none in the job folder.
    EXPECT_EQ(l[0].field("script"), f.exeDir.file("ftpCaricaImm.bat"));
    EXPECT_TRUE(std::regex_match(l[1].time, kTime)) << l[1].time;
    EXPECT_EQ(l[1].field("photo"), "a.jpg");
    EXPECT_EQ(l[1].field("size"), std::to_string(std::filesystem::file_size(work.file("a.jpg"))));
    EXPECT_TRUE(std::regex_match(*l[1].field("ms"), std::regex(R"(\d+)")));
    EXPECT_EQ(l[1].field("final"), cycle.finalPath());
    EXPECT_EQ(l[1].field("skipped"), std::nullopt);
    EXPECT_EQ(l[2].field("message"), boxes[0]) << "the box's own text";
    EXPECT_EQ(l[2].field("skipped"), "2");
}

TEST_F(WindowJournal, AutomaticModeStartsAndStopsOnce) {
    start();
    photo("a.jpg");
    automatic(10);
    f.loop.advance(35'000); // the countdown's ticks run the start handler again
    FormFixture::click(f.form1->Panel1);
    FormFixture::click(f.form1->Panel2);
    FormFixture::click(f.form1->Panel2);
    f.form1->Edit3->SetText("dieci");
    FormFixture::click(f.form1->Panel1); // fails before the mode is on
    EXPECT_EQ(f.errors(), std::vector<std::string>{"'dieci' is not a valid integer value."});
    f.form1->Edit3->SetText("5");
    FormFixture::click(f.form1->Panel1);
    f.form1.reset(); // the program ends in automatic mode
    const std::vector<ParsedLine> l = lines();
    ASSERT_EQ(eventWords(l, {"started", "stopped"}),
              (std::vector<std::string>{"started", "stopped", "started", "stopped"}));
    const std::vector<ParsedLine> marks = [&] {
        std::vector<ParsedLine> m;
        for (const ParsedLine& p : l)
            if (p.event == "started" || p.event == "stopped") m.push_back(p);
        return m;
    }();
    EXPECT_EQ(marks[0].field("period"), "10");
    EXPECT_EQ(marks[1].field("why"), "user");
    EXPECT_EQ(marks[2].field("period"), "5");
    EXPECT_EQ(marks[3].field("why"), "exit");
}

// Two minutes without a new photo in automatic mode: "stale" once, when they are up, and
// "recovered" once at the next new photo.
TEST_F(WindowJournal, StaleOnceAfterTheSetMinutesRecoveredOnce) {
    start("AllarmeMinuti=2\n");
    photo("a.jpg");
    automatic(10);
    f.loop.advanceTo(10'000); // published a.jpg
    f.loop.advanceTo(129'999);
    EXPECT_EQ(events(kAlerts), std::vector<std::string>{});
    f.loop.advanceTo(130'000);
    EXPECT_EQ(events(kAlerts), std::vector<std::string>{"stale"});
    f.loop.advanceTo(1'200'000);
    EXPECT_EQ(events(kAlerts), std::vector<std::string>{"stale"});
    photo("b.jpg", 210); // other bytes than a.jpg's
    f.loop.advanceTo(1'300'000);
    EXPECT_EQ(events(kAlerts), (std::vector<std::string>{"stale", "recovered"}));
    EXPECT_TRUE(f.errors().empty());
    const std::vector<ParsedLine> l = lines();
    EXPECT_EQ(eventWords(l, {"published"}), (std::vector<std::string>{"published", "published"}));
    // Every tick from 20 s to 1200 s skipped; the lines after them count them all.
    int skipped = 0;
    for (const ParsedLine& p : l)
        skipped += std::stoi(p.field("skipped").value_or("0"));
    EXPECT_EQ(skipped, 119);
}

// A camera that sends its last frame again under a new name is stalled too.
TEST_F(WindowJournal, ByteIdenticalPhotoUnderANewNameIsStillStale) {
    start("AllarmeMinuti=2\n");
    photo("a.jpg");
    automatic(10);
    f.loop.advanceTo(10'000);
    writeFile(work.file("c.jpg"), readFile(work.file("a.jpg")));
    newer("c.jpg");
    f.loop.advanceTo(60'000); // c.jpg is published, and is nothing new
    f.loop.advanceTo(129'999);
    EXPECT_EQ(events(kAlerts), std::vector<std::string>{});
    f.loop.advanceTo(130'000);
    EXPECT_EQ(events(kAlerts), std::vector<std::string>{"stale"});
    const std::vector<ParsedLine> l = lines();
    std::vector<std::string> published;
    for (const ParsedLine& p : l)
        if (p.event == "published")
            published.push_back(*p.field("photo") + " " + p.field("identical").value_or("-"));
    EXPECT_EQ(published, (std::vector<std::string>{"a.jpg -", "c.jpg yes"}));
}

// A fault that comes back at every run (the final folder is not there): "failing" after the
// third failed run in a row, once; "recovered" when a run publishes again.
TEST_F(WindowJournal, FailingAfterThreeFailedRunsInARow) {
    start();
    f.form1->Edit8->SetText(out.file("missing"));
    photo("a.jpg");
    automatic(1);
    f.loop.advanceTo(5'000);
    std::filesystem::create_directory(out.file("missing"));
    f.loop.advanceTo(6'000);
    // The identical failed lines are folded: the first of a run, then its last with the count.
    EXPECT_EQ(events({"failed", "failing", "published", "recovered"}),
              (std::vector<std::string>{"failed", "failed", "failing", "failed", "failed",
                                        "published", "recovered"}));
}

// Where the journal cannot be written the run is exactly what it would be without one: the
// same final file, no box, no journal.
// The window's runs take the dated copies' options from [Avanzate]: the removal of expired
// copies, counted on the run's line; and a floor that holds the copy back, said once with its
// alert.
TEST_F(WindowJournal, DatedCopiesFollowTheAdvancedSettings) {
    start("Allarme=/bin/true\nArchivioGiorni=1\nSpazioMinimoMB=0\n");
    f.form1->CheckBox2->SetChecked(true);
    for (const char* name :
         {"cam_010124_000000.jpg", "cam_010124_000000_2.jpg", "camx_010124_000000.jpg"}) {
        writeFile(out.file(name), "old copy");
        setMtime(out.file(name), f.loop.now() - 2 * 86400);
    }
    photo("a.jpg");
    ASSERT_TRUE(clickAggiorna(f).empty());
    EXPECT_FALSE(std::filesystem::exists(out.file("cam_010124_000000.jpg")));
    EXPECT_FALSE(std::filesystem::exists(out.file("cam_010124_000000_2.jpg")));
    EXPECT_TRUE(std::filesystem::exists(out.file("camx_010124_000000.jpg")));
    ASSERT_EQ(events(), (std::vector<std::string>{"upload-script", "published"}));
    EXPECT_EQ(lines()[1].field("removed"), "2");
    EXPECT_TRUE(lines()[1].field("sequence"));

    // A floor no disk has room for: the final file is written, the copy is not, and that is
    // said once.
    writeFile(f.cwd.file("CorDravelconfig.INI"), "[Avanzate]\nAllarme=/bin/true\n"
                                                 "SpazioMinimoMB=999999999\n");
    automatic(3600); // "Start" reads [Avanzate] again
    for (int i = 0; i < 3; ++i) {
        f.loop.advance(61'000);
        photo("b" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(clickAggiorna(f).empty());
    }
    EXPECT_EQ(events({"published", "archive-paused", "disk-low", "archive-resumed"}),
              (std::vector<std::string>{"published", "published", "archive-paused", "disk-low",
                                        "published", "published"}));
    for (const ParsedLine& line : lines())
        if (line.event == "published" && line.field("photo") != "a.jpg") {
            EXPECT_FALSE(line.field("sequence"));
        }
}

// The window reads the copies' names and the stamp's time format from [Avanzate] too; a
// format that writes more than a line is ignored, and the journal says why.
TEST_F(WindowJournal, CopyNamesAndTheStampTimeFollowTheAdvancedSettings) {
    const test::TimeZone utc("UTC");
    start("NomiCopie=iso\nFormatoOra=%d.%m.%Y %H.%M\n");
    ASSERT_EQ(f.loop.now(), 1766400000) << "2025-12-22 10:40:00 UTC";
    f.form1->CheckBox2->SetChecked(true);
    f.form1->CheckBox1->SetChecked(true);
    f.form1->Edit4->SetText("Cam");
    photo("a.jpg");
    ASSERT_TRUE(clickAggiorna(f).empty());
    EXPECT_EQ(test::namesIn(out.path()),
              (std::vector<std::string>{"cam.jpg", "cam_2025-12-22_104000.jpg"}));
    const Raster* shown = test::monitorRaster(*f.form2);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(*shown ==
                test::composedFinal(bytesOf(work.file("a.jpg")), cycle, "Cam 22.12.2025 10.40"));

    writeFile(f.cwd.file("CorDravelconfig.INI"),
              "[Avanzate]\nFormatoOra=" + std::string(101, 'x') + "\n");
    automatic(3600); // "Start" reads [Avanzate] again
    const std::vector<ParsedLine> ignored = journalEvents(f.cwd.file("CorDravel.log"));
    const auto line = std::find_if(ignored.begin(), ignored.end(),
                                   [](const ParsedLine& l) { return l.event == "ignored"; });
    ASSERT_NE(line, ignored.end());
    EXPECT_EQ(line->field("key"), "FormatoOra");
    EXPECT_EQ(line->field("why"), "writes 101 bytes, more than 100");
    f.loop.advance(61'000);
    photo("b.jpg");
    ASSERT_TRUE(clickAggiorna(f).empty());
    // Back to the locale's names, month first in the C locale of the tests. The job's hidden
    // lock file stays while the automatic mode holds the job.
    std::vector<std::string> names = test::namesIn(out.path());
    std::erase(names, ".cam.jpg.lock");
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(cam_122225_1041\d\d\.jpg)"))) << names[1];
}

TEST_F(WindowJournal, AReadOnlyJournalFolderLeavesTheCycleUntouched) {
    const test::SmallFileSystem readOnly(64 * 1024, test::SmallFileSystem::Access::ReadOnly);
    if (!readOnly.mounted()) GTEST_SKIP() << readOnly.whyNot();
    const std::string ro = readOnly.path();

    f.services.currentDir = [ro] { return ro; };
    start();
    photo("a.jpg");
    automatic(1);
    f.loop.advanceTo(3'000);
    FormFixture::click(f.form1->Panel2);
    EXPECT_TRUE(f.errors().empty());
    EXPECT_TRUE(test::namesIn(ro).empty());
    const std::vector<unsigned char> withoutJournal = bytesOf(cycle.finalPath());

    // The same run with a journal that works.
    FormFixture g;
    typeInto(*g.form1, cycle);
    g.form1->Edit3->SetText("1");
    FormFixture::click(g.form1->Panel1);
    std::filesystem::remove(cycle.finalPath());
    g.loop.advanceTo(3'000);
    EXPECT_TRUE(g.errors().empty());
    EXPECT_EQ(bytesOf(cycle.finalPath()), withoutJournal);
    EXPECT_EQ(eventWords(journalEvents(g.cwd.file("CorDravel.log"))),
              (std::vector<std::string>{"upload-script", "started", "published"}));
}

} // namespace
} // namespace cd
