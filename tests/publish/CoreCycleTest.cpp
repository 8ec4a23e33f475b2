/*
 * Runs the update cycle without a window. The fixture puts generated JPEGs in one temporary
 * folder, points a settings record at a second one, and passes the cycle a recorder that serves as
 * both observer and upload script. Because both roles write to one log, a test can compare the
 * exact order of statuses, pictures, captions and upload. The cycle object is reused for a second
 * run, since what it remembers of the first decides whether the photo is skipped or tried again.
 */
#include "imaging/Jpeg.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "publish/UpdateCycle.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace cd {
namespace {

using test::readFile;
using test::setMtime;
using test::TempDir;
using test::writeFile;

// Time stands still, so a caption text computed by the test equals the one the cycle builds later,
// with no second ticking over between them.
class FixedClock final : public Clock {
public:
    std::time_t now() const override { return 1766400000; }
};

// Everything the cycle shows and starts, in order, as text.
class Recorder final : public CycleObserver, public UploadScript {
public:
    void status(const std::string& text) override { log.push_back("status " + text); }
    void photoShown(const PicturePtr& p, int w, int h) override {
        log.push_back("photo " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string(p->width()) + "x" + std::to_string(p->height()));
    }
    void monitorImage(const PicturePtr& p) override {
        log.push_back("monitor " + std::to_string(p->width()) + "x" + std::to_string(p->height()));
    }
    void windowCaption(const std::string& text) override { log.push_back("caption " + text); }
    void monitorCaption(const std::string& text) override { log.push_back("label " + text); }
    // Launches no process; the entry's place in the log is what shows when the upload was asked
    // for.
    void start() override { log.push_back("upload"); }

    std::vector<std::string> log;
};

// The cycle as a front end without a window runs it: over a settings record, the sequence copy
// asked for by a flag and the stamp's time following the record.
class CoreCycle : public ::testing::Test {
protected:
    void SetUp() override {
        s.workFolder = work.path();
        // The middle of the 200x150 photo the tests publish. The final size is twice the cut,
        // 64x48 to 128x96, so the proportions stay the same.
        s.centreX = 100;
        s.centreY = 75;
        s.cutW = "64";
        s.cutH = "48";
        s.finalW = "128";
        s.finalH = "96";
        s.finalFolder = out.path();
        s.finalName = "cam";
        s.stampText = "Cam";
    }
    void photo(const std::string& name, int w, int h, long long mtime) {
        const auto j = test::makeJpeg(w, h);
        writeFile(work.file(name), std::string(j.begin(), j.end()));
        // Must follow the write, which would otherwise reset the time to the present.
        setMtime(work.file(name), mtime);
    }

    TempDir work, out;
    Settings s;
    FixedClock clock;
    Recorder rec;
};

TEST_F(CoreCycle, PublishesThenSkipsAndReportsWhatItDid) {
    // The sizes differ so that the log alone tells which photo was taken: 200x150 is the later
    // one, by 100 seconds.
    photo("old.jpg", 80, 60, 1700000000);
    photo("new.jpg", 200, 150, 1700000100);
    SettingsCycleInput in(s, {.sequenceCopy = true});
    UpdateCycle cycle(clock);
    const std::string time = longTime(clock);

    const CycleResult first = cycle.run(in, rec, rec);
    // Writing the final file leaves no entry here; the failing run below places it between the
    // monitor picture and the captions.
    EXPECT_EQ(rec.log, (std::vector<std::string>{
                           "status Caricamento foto in corso...", "photo 200x150 200x150",
                           "monitor 128x96", "caption Corvane Dravel - Ultimo aggiornamento : " + time,
                           "label Ultimo aggiornamento : " + time, "upload", "status Pronto"}));
    EXPECT_TRUE(first.published);
    EXPECT_EQ(first.photoName, "new.jpg");
    EXPECT_EQ(in.photoName(), "new.jpg");
    EXPECT_EQ(first.photo, photoIdentity(work.path(), "new.jpg"));
    EXPECT_EQ(cycle.lastAttempt(), first.photo);
    EXPECT_EQ(first.finalPath, out.file("cam.jpg"));
    const std::string bytes = readFile(first.finalPath);
    EXPECT_EQ(first.finalBytes, bytes.size());
    ASSERT_FALSE(first.sequencePath.empty());
    EXPECT_EQ(readFile(first.sequencePath), bytes);
    // The final image and its dated copy, with no temporary file left beside them.
    EXPECT_EQ(test::namesIn(out.path()).size(), 2u);
    EXPECT_GE(first.elapsed.count(), 0);

    rec.log.clear();
    const CycleResult second = cycle.run(in, rec, rec);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"status Caricamento foto in corso...",
                                                 "status Pronto"}));
    EXPECT_FALSE(second.published);
    // A skipped run still identifies the photo it looked at, but gives no paths, having written
    // nothing.
    EXPECT_EQ(second.photo, first.photo);
    EXPECT_TRUE(second.finalPath.empty());
    EXPECT_TRUE(second.sequencePath.empty());
}

// An error leaves the run where it happened: what was shown stays shown, nothing after it runs,
// and the message is the one the window's box shows.
TEST_F(CoreCycle, FailingRunThrowsAfterWhatItHadShown) {
    photo("a.jpg", 200, 150, 1700000000);
    s.finalFolder = out.file("missing");
    SettingsCycleInput in(s, {});
    UpdateCycle cycle(clock);
    try {
        cycle.run(in, rec, rec);
        // Returns from the test at once, so a run that wrongly succeeds cannot pass by never
        // reaching the handler.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + out.file("missing/cam.jpg") +
                      "\". No such file or directory");
    }
    EXPECT_EQ(rec.log, (std::vector<std::string>{"status Caricamento foto in corso...",
                                                 "photo 200x150 200x150", "monitor 128x96"}));
    // Not the photo's fault: the next run tries it again and, the folder made, publishes it.
    EXPECT_FALSE(cycle.lastAttempt());
    ASSERT_EQ(mkdir(out.file("missing").c_str(), 0755), 0);
    // Same cycle and input as before: had the failed attempt been remembered, this run would be
    // skipped and report nothing published.
    EXPECT_TRUE(cycle.run(in, rec, rec).published);
}

} // namespace
} // namespace cd
