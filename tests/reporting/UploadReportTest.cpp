#include "reporting/RunReporter.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/UploadWorkers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::TempDir;

struct RecordedCommand final : AlertCommand {
    void start(const std::string&, const Alert& alert) override { events.push_back(alert.event); }
    std::vector<std::string> events;
};

struct UploadReport : testing::Test {
    TempDir dir;
    VirtualEventLoop loop;
    test::Workers workers;
    RecordedCommand command;
    std::vector<std::string> stderrLines;

    std::unique_ptr<RunReporter> reporter(const std::vector<std::string>& urls) {
        auto r = std::make_unique<RunReporter>(dir.file("CorDravel.log"), loop, loop);
        r->setAlertCommand(&command);
        r->setUploadFailureHook([this](const std::string& s) { stderrLines.push_back(s); });
        AdvancedSettings a;
        a.alarmCommand = "/etc/cam/allarme";
        for (std::size_t i = 0; i < urls.size(); ++i)
            a.destinations[i].url = urls[i];
        r->configure(a);
        r->setUploadWorkers(workers.factory(), 1);
        return r;
    }
    void offerImage(RunReporter& r, const std::string& bytes) {
        test::writeFile(dir.file("cam.jpg.new"), bytes);
        ASSERT_EQ(::rename(dir.file("cam.jpg.new").c_str(), dir.file("cam.jpg").c_str()), 0);
        r.uploader().offer(dir.file("cam.jpg"));
    }
    std::vector<ParsedLine> lines(const std::vector<std::string>& only = {}) {
        std::vector<ParsedLine> out;
        for (ParsedLine& l : journalEvents(dir.file("CorDravel.log")))
            if (only.empty() || std::find(only.begin(), only.end(), l.event) != only.end())
                out.push_back(std::move(l));
        return out;
    }
    void fail(const std::string& error) {
        workers.end(error);
        loop.advance(kMaxBackoffMs);
    }
};

const std::vector<std::string> kUploadEvents = {"uploaded", "upload-failed", "upload-failing",
                                                "recovered", "clear-text"};

TEST_F(UploadReport, IdenticalFailuresFoldIntoOneLineAndACountThenFailingAndRecovered) {
    auto r = reporter({"file://" + dir.file("pub") + "/"});
    offerImage(*r, "A");
    fail("connection refused");
    fail("connection refused");
    fail("connection refused"); // the third in a row: the alert
    fail("connection refused");
    fail("timed out");
    workers.end();
    const std::vector<ParsedLine> got = lines(kUploadEvents);
    ASSERT_EQ(eventWords(got),
              (std::vector<std::string>{"upload-failed", "upload-failing", "upload-failed",
                                        "upload-failed", "uploaded", "recovered"}));
    EXPECT_EQ(got[0].field("error"), "connection refused");
    EXPECT_EQ(got[0].field("repeated"), std::nullopt);
    EXPECT_EQ(got[2].field("error"), "connection refused");
    EXPECT_EQ(got[2].field("repeated"), "3");
    EXPECT_EQ(got[3].field("error"), "timed out");
    EXPECT_EQ(got[4].field("bytes"), "1");
    EXPECT_EQ(got[5].field("ends"), "upload-failing");
    EXPECT_EQ(command.events, (std::vector<std::string>{"upload-failing", "recovered"}));
    // The publisher's stderr has what the journal has.
    EXPECT_EQ(stderrLines.size(), 3u);
}

TEST_F(UploadReport, EachDestinationCountsItsOwnFailures) {
    auto r = reporter({"file://" + dir.file("a") + "/", "file://" + dir.file("b") + "/"});
    offerImage(*r, "A");
    workers.endFor(1, "refused");
    workers.endFor(2, "refused");
    loop.advance(kMaxBackoffMs);
    workers.endFor(1, "refused");
    workers.endFor(2); // works again
    loop.advance(kMaxBackoffMs);
    offerImage(*r, "B");
    workers.endFor(1, "refused"); // its third in a row
    workers.endFor(2, "refused"); // its first since
    const std::vector<ParsedLine> failing = lines({"upload-failing"});
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_NE(failing[0].field("message")->find(dir.file("a")), std::string::npos)
        << *failing[0].field("message");
}

TEST_F(UploadReport, AClearTextLoginIsSaidOnceAndRefusedDestinationsAreIgnoredLines) {
    auto r = reporter({"ftp://cam@127.0.0.1/www/", "ftp://cam:secret@127.0.0.1/www/"});
    AdvancedSettings a;
    a.destinations[0].url = "ftp://cam@127.0.0.1/www/";
    r->configure(a); // read again: said no more
    const std::vector<ParsedLine> clear = lines({"clear-text"});
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(clear[0].field("dest"), "ftp://cam@127.0.0.1/www/");
    const std::string journal = test::readFile(dir.file("CorDravel.log"));
    EXPECT_EQ(journal.find("secret"), std::string::npos);
    EXPECT_FALSE(lines({"ignored"}).empty());
}

TEST_F(UploadReport, AnEpisodeOpenAtARestartIsNotRaisedAgainAndItsEndIsTold) {
    {
        auto r = reporter({"file://" + dir.file("pub") + "/"});
        offerImage(*r, "A");
        for (int i = 0; i < 4; ++i)
            fail("refused");
    }
    auto r = reporter({"file://" + dir.file("pub") + "/"});
    workers.started.clear();
    offerImage(*r, "B");
    for (int i = 0; i < 4; ++i)
        fail("refused");
    workers.end();
    EXPECT_EQ(command.events, (std::vector<std::string>{"upload-failing", "recovered"}));
}

TEST_F(UploadReport, NonAtomicIsSaidOncePerDestination) {
    auto r = reporter({"file://" + dir.file("pub") + "/"});
    for (const char* image : {"A", "BB"}) { // of other sizes: the journal folds identical lines
        offerImage(*r, image);
        test::Started s = std::move(workers.started.front());
        workers.started.pop_front();
        UploadOutcome o;
        o.transfer.ok = true;
        o.transfer.nonAtomic = true;
        o.transfer.bytes = s.bytes.size();
        o.hash = test::hashOf(s.bytes);
        s.done(o);
    }
    EXPECT_EQ(lines({"non-atomic"}).size(), 1u);
    EXPECT_EQ(lines({"uploaded"}).size(), 2u);
}

} // namespace
} // namespace cd
