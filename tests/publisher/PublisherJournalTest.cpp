#include "publisher/PublisherProcess.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::PublisherProcess;
using test::TempDir;
using test::writeFile;

// A job folder whose settings publish the photos of `work` as `out`/cam.jpg.
struct JournalJob {
    JournalJob() {
        writeFile(job.file("CorDravelconfig.INI"),
                  "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                      "\nNome=00\n[Selezione]\nX=200\nY=150\nLarghezza=160\nAltezza=120\n"
                      "[Immagine finale]\nLarghezza=320\nAltezza=240\nCartella=" +
                      out.path() +
                      "\nNome=cam\nTestosuimm=Cam\nOrasuimm=0\n"
                      "[Automatico]\nTempo=1\n");
    }
    void photo(const std::string& name) {
        test::writeJpeg(work.file(name + ".part"), 400, 300);
        test::setMtime(work.file(name + ".part"), 1766400000 + 60 * ++photos);
        std::rename(work.file(name + ".part").c_str(), work.file(name).c_str());
    }
    std::string journal() const { return job.file("CorDravel.log"); }
    TempDir job, work, out;
    int photos = 0;
};

// The publisher's life in its job folder's journal: the script it will run, started, each
// publish, the script killed at its time limit, stopped by the signal.
TEST(PublisherJournal, StartPublishUploadTimeoutAndStop) {
    JournalJob j;
    writeFile(j.job.file("ftpCaricaImm.bat"), "#!/bin/sh\necho uploading\nexec sleep 1000\n");
    ::chmod(j.job.file("ftpCaricaImm.bat").c_str(), 0755);
    j.photo("a.jpg");
    PublisherProcess p({"--script-timeout", "1"}, j.job.path());
    ASSERT_TRUE(p.waitFor("upload script killed after 1 s")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);

    const std::vector<ParsedLine> l = journalEvents(j.journal());
    ASSERT_EQ(eventWords(l), (std::vector<std::string>{"upload-script", "started", "published",
                                                       "upload-timeout", "stopped"}));
    EXPECT_EQ(l[0].field("script"), j.job.file("ftpCaricaImm.bat"));
    EXPECT_EQ(l[1].field("by"), "publisher");
    EXPECT_EQ(l[1].field("period"), "1");
    EXPECT_EQ(l[2].field("photo"), "a.jpg");
    EXPECT_EQ(l[2].field("final"), j.out.file("cam.jpg"));
    EXPECT_EQ(l[3].field("script"), j.job.file("ftpCaricaImm.bat"));
    EXPECT_EQ(l[3].field("signal"), "9");
    EXPECT_EQ(l[3].field("last"), "uploading");
    EXPECT_EQ(l[4].field("why"), "SIGTERM");
}

// A job folder's script that others may change is not run: the journal says so at the start
// with the reason, and so does stderr; the publish itself goes on.
TEST(PublisherJournal, AScriptOthersMayChangeIsRefusedAtTheStart) {
    JournalJob j;
    const std::string script = j.job.file("ftpCaricaImm.bat");
    writeFile(script, "touch ran\n");
    ::chmod(script.c_str(), 0666);
    j.photo("a.jpg");
    PublisherProcess p({"--once"}, j.job.path());
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_FALSE(std::filesystem::exists(j.job.file("ran")));
    EXPECT_EQ(p.occurrences("upload script " + script +
                            " is not run: its group and everybody may change it (chmod go-w)"),
              1)
        << p.err();

    const std::vector<ParsedLine> l = journalEvents(j.journal());
    ASSERT_EQ(eventWords(l), (std::vector<std::string>{"upload-script", "published"}));
    EXPECT_EQ(l[0].field("refused"), script);
    EXPECT_EQ(l[0].field("reason"), "its group and everybody may change it (chmod go-w)");
    EXPECT_FALSE(l[0].field("script"));
}

// The publisher takes the dated copies' options from [Avanzate] like the window: expired copies
// of its final name go after a publish, counted on the line; a floor it cannot keep holds the
// copy back, with its line and its alert.
TEST(PublisherJournal, DatedCopiesFollowTheAdvancedSettings) {
    JournalJob j;
    const std::string settings = test::readFile(j.job.file("CorDravelconfig.INI"));
    writeFile(j.job.file("CorDravelconfig.INI"),
              settings + "[Avanzate]\nArchivioGiorni=1\nSpazioMinimoMB=0\n");
    for (const char* name : {"cam_010124_000000.jpg", "other_010124_000000.jpg"}) {
        writeFile(j.out.file(name), "old copy");
        test::setMtime(j.out.file(name), 1700000000);
    }
    j.photo("a.jpg");
    PublisherProcess once({"--once", "--sequence"}, j.job.path());
    EXPECT_EQ(once.wait(), 0) << once.err();
    EXPECT_FALSE(std::filesystem::exists(j.out.file("cam_010124_000000.jpg")));
    EXPECT_TRUE(std::filesystem::exists(j.out.file("other_010124_000000.jpg")));

    writeFile(j.job.file("CorDravelconfig.INI"),
              settings + "[Avanzate]\nAllarme=/bin/true\nSpazioMinimoMB=999999999\n");
    j.photo("b.jpg");
    PublisherProcess held({"--once", "--sequence"}, j.job.path());
    EXPECT_EQ(held.wait(), 0) << held.err();

    const std::vector<ParsedLine> l = journalEvents(j.journal());
    // Each run says first which upload script it will run (none here).
    ASSERT_EQ(eventWords(l),
              (std::vector<std::string>{"upload-script", "published", "upload-script", "published",
                                        "archive-paused", "disk-low"}));
    EXPECT_EQ(l[0].field("none"), "yes");
    EXPECT_EQ(l[1].field("removed"), "1");
    EXPECT_TRUE(l[1].field("sequence"));
    EXPECT_FALSE(l[3].field("sequence"));
    EXPECT_EQ(l[4].field("folder"), j.out.path());
    EXPECT_EQ(l[4].field("floor"), std::to_string(999999999ULL * 1024 * 1024));
    // One copy, the first run's.
    int copies = 0;
    for (const std::string& name : test::namesIn(j.out.path()))
        copies += name.rfind("cam_", 0) == 0;
    EXPECT_EQ(copies, 1);
}

// A journal that cannot be written (a folder stands in its place) is said once on stderr and
// changes nothing else.
TEST(PublisherJournal, AnUnwritableJournalIsSaidOnce) {
    JournalJob j;
    ASSERT_EQ(::mkdir(j.journal().c_str(), 0755), 0);
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    j.photo("b.jpg");
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.occurrences("cannot write the journal " + j.journal()), 1) << p.err();
    EXPECT_TRUE(test::namesIn(j.journal()).empty());
}

// Stderr a pipe whose reader goes away (a logger that ended, a closed ssh channel): the
// publisher goes on publishing and journaling, and stops as usual on its signal. The upload
// script it starts still has the default disposition of SIGPIPE, as any program expects.
TEST(PublisherJournal, AStderrWhoseReaderWentAwayEndsNothing) {
    JournalJob j;
    TempDir pipes;
    const std::string fifo = pipes.file("stderr");
    const std::string ignored = pipes.file("ignored");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status >>'" + ignored + "'\n");
    ::chmod(j.job.file("ftpCaricaImm.bat").c_str(), 0755);
    // Opened first and without waiting, so that the publisher's open for writing finds a reader.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    j.photo("a.jpg");
    ChildProcess p({"/usr/bin/env", "STDERR_FIFO=" + fifo, "/bin/sh", "-c",
                    "exec \"$0\" 2>\"$STDERR_FIFO\"", CD_PUBLISHER},
                   j.job.path());
    std::string said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(reader, buf, sizeof buf)) > 0)
                said.append(buf, static_cast<std::size_t>(n));
            return said.find("published a.jpg") != std::string::npos;
        },
        test::kPatienceMs))
        << said;
    ::close(reader);

    // Each publish is a line on stderr, which now has nobody to read it.
    j.photo("b.jpg");
    j.photo("c.jpg");
    const auto published = [&](const std::string& name) {
        for (const ParsedLine& line : journalEvents(j.journal()))
            if (line.event == "published" && line.field("photo") == name) return true;
        return false;
    };
    EXPECT_TRUE(
        test::waitUntil([&] { return published("c.jpg") || p.finish(); }, test::kPatienceMs));
    EXPECT_FALSE(p.ended()) << "ended by " << describe(p.status());
    p.signalGroup(SIGTERM);
    p.wait();
    EXPECT_EQ(p.status(), (ExitStatus{false, 0})) << describe(p.status());
    EXPECT_EQ(eventWords(journalEvents(j.journal())).back(), "stopped");

    // Every script's own SIGPIPE is not ignored: bit 13 of the mask, counted from 1.
    const std::string masks = test::readFile(ignored);
    ASSERT_FALSE(masks.empty());
    std::size_t at = 0;
    while ((at = masks.find("SigIgn:", at)) != std::string::npos) {
        const unsigned long long mask = std::stoull(masks.substr(at + 7), nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << masks;
        ++at;
    }
}

} // namespace
} // namespace cd
