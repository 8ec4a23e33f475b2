#include "cycle/UpdateCycle.h"
#include "files/PhotoFile.h"
#include "imaging/Jpeg.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/FakeClock.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::FakeClock;
using test::PrintTo;
using test::readFile;
using test::setMtime;
using test::TempDir;
using test::TimeZone;
using test::writeFile;

// Everything the cycle shows and starts, in order, as text.
class Recorder final : public CycleObserver, public UploadScript {
public:
    void status(const std::string& text) override { log.push_back("status " + text); }
    void photoShown(const std::shared_ptr<const PreviewPhoto>& p, int w, int h) override {
        log.push_back("photo " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string(p->width()) + "x" + std::to_string(p->height()));
    }
    void monitorImage(const Raster& r) override {
        log.push_back("monitor " + std::to_string(r.width()) + "x" + std::to_string(r.height()));
    }
    void windowCaption(const std::string& text) override { log.push_back("caption " + text); }
    void monitorCaption(const std::string& text) override { log.push_back("label " + text); }
    void start() override { log.push_back("upload"); }

    std::vector<std::string> log;
};

// The cycle as a front end without a window runs it: over a settings record, the sequence copy
// asked for by a flag and the stamp's time following the record.
class CoreCycle : public ::testing::Test {
protected:
    void SetUp() override {
        s.workFolder = work.path();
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
        setMtime(work.file(name), mtime);
    }

    TempDir work, out;
    Settings s;
    const FakeClock clock{1766400000};
    Recorder rec;
};

TEST_F(CoreCycle, PublishesThenSkipsAndReportsWhatItDid) {
    photo("old.jpg", 80, 60, 1700000000);
    photo("new.jpg", 200, 150, 1700000100);
    SettingsCycleInput in(s, {.sequenceCopy = true});
    UpdateCycle cycle(clock);
    const std::string time = longTime(clock);

    const CycleResult first = cycle.run(in, rec, rec);
    EXPECT_EQ(rec.log,
              (std::vector<std::string>{
                  "status Caricamento foto in corso...", "photo 200x150 200x150", "monitor 128x96",
                  "caption Corvane Dravel - Ultimo aggiornamento : " + time,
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
    EXPECT_EQ(test::namesIn(out.path()).size(), 2u);

    rec.log.clear();
    const CycleResult second = cycle.run(in, rec, rec);
    EXPECT_EQ(rec.log,
              (std::vector<std::string>{"status Caricamento foto in corso...", "status Pronto"}));
    EXPECT_FALSE(second.published);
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
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + out.file("missing/cam.jpg") +
                                             "\". No such file or directory");
    }
    EXPECT_EQ(rec.log, (std::vector<std::string>{"status Caricamento foto in corso...",
                                                 "photo 200x150 200x150", "monitor 128x96"}));
    // Not the photo's fault: the next run tries it again and, the folder made, publishes it.
    EXPECT_FALSE(cycle.lastAttempt());
    ASSERT_EQ(mkdir(out.file("missing").c_str(), 0755), 0);
    EXPECT_TRUE(cycle.run(in, rec, rec).published);
}

// The camera's folder is also the final folder: the final image and its copy are the newest
// "*.jpg" there, and must not be taken for photos.
TEST_F(CoreCycle, FinalFolderThatIsTheWorkingFolderPublishesItsPhotoOnce) {
    photo("IMG_0001.jpg", 200, 150, 1700000000);
    s.finalFolder = work.path() + "/";
    SettingsCycleInput in(s, {.sequenceCopy = true});
    auto clock1 = FakeClock::atMs(1766400000000);
    UpdateCycle cycle(clock1);
    ASSERT_TRUE(cycle.run(in, rec, rec).published);
    const auto names = test::namesIn(work.path());
    ASSERT_EQ(names.size(), 3u) << "the photo, the final file, one copy";
    for (int tick = 1; tick <= 10; ++tick) {
        clock1.advanceMs(1000);
        const CycleResult r = cycle.run(in, rec, rec);
        EXPECT_FALSE(r.published) << "tick " << tick;
        EXPECT_EQ(r.photoName, "IMG_0001.jpg") << "tick " << tick;
    }
    EXPECT_EQ(test::namesIn(work.path()), names);
    // A new photo still goes through.
    photo("IMG_0002.jpg", 220, 150, 1700000100);
    EXPECT_TRUE(cycle.run(in, rec, rec).published);
}

// --- What each kind of photo leaves, run after run ----------------------------------------------

// How one run on the photo ends.
enum class Ends {
    Published, // the whole run: shown, final file written, script started
    CutShort,  // its data stop before their end: left quietly for the next run, not remembered
    Fails,     // the photo's error, with nothing of it shown or written; remembered
    // Shown and composed, then the final file cannot be written: not the photo's fault, so
    // not remembered, and the next run tries again.
    WriteFails,
    Skipped, // unchanged since the last attempt: not even read
};

struct PhotoRuns {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<Ends> runs; // the same photo, unchanged, run after run
    std::string error = {}; // the message of the runs that fail
    // The final folder named after the first photo is published is not there.
    bool finalFolderMissing = false;
};

std::vector<unsigned char> firstHalf(std::vector<unsigned char> b) {
    b.resize(b.size() / 2);
    return b;
}

const std::vector<PhotoRuns>& photoRunsTable() {
    static const std::vector<PhotoRuns> table = {
        {"Whole", test::makeJpeg(200, 150), {Ends::Published, Ends::Skipped}},
        {"CutShort",
         firstHalf(test::makeJpeg(200, 150)),
         {Ends::CutShort, Ends::Published, Ends::Skipped}},
        {"CutShortProgressive",
         firstHalf(test::makeJpeg(200, 150, test::Sampling::S420, false, true)),
         {Ends::CutShort, Ends::Published, Ends::Skipped}},
        // The header reads, the decoding fails at its start.
        {"FailsToDecode",
         test::withoutQuantTables(test::makeJpeg(200, 150)),
         {Ends::Fails, Ends::Skipped},
         "JPEG error #52"},
        // Left as cut short first, as any photo still being written; its error comes the run
        // after, once it is seen unchanged.
        {"CutShortAndFailsToDecode",
         firstHalf(test::withoutQuantTables(test::makeJpeg(200, 150))),
         {Ends::CutShort, Ends::Fails, Ends::Skipped},
         "JPEG error #52"},
        {"NoJpeg", {'G', 'I', 'F', '8', '9', 'a'}, {Ends::Fails, Ends::Skipped}, "JPEG error #53"},
        {"WholeWithTheFinalFolderMissing",
         test::makeJpeg(200, 150),
         {Ends::WriteFails, Ends::WriteFails},
         {},
         true},
        {"CutShortWithTheFinalFolderMissing",
         firstHalf(test::makeJpeg(200, 150)),
         {Ends::CutShort, Ends::WriteFails, Ends::WriteFails},
         {},
         true},
    };
    return table;
}

class PhotoOutcome : public CoreCycle, public ::testing::WithParamInterface<PhotoRuns> {};

// The run's steps read the photo's bytes beside each other (its hash, its walk to the end, its
// decode): every way out of a run (published, cut short, the photo's error, a write that fails,
// skipped) must still give what one step after another gives, the hash of the very bytes among
// it. After a first photo published, the photo of the case is run on, unchanged, run after run.
TEST_P(PhotoOutcome, IsTheSameWhateverWayTheRunEnds) {
    const PhotoRuns& c = GetParam();
    photo("first.jpg", 160, 120, 1700000000);
    UpdateCycle cycle(clock);
    SettingsCycleInput firstIn(s, {});
    ASSERT_TRUE(cycle.run(firstIn, rec, rec).published);
    const std::string firstFinal = readFile(out.file("cam.jpg"));
    if (c.finalFolderMissing) s.finalFolder = out.file("missing");
    SettingsCycleInput in(s, {});
    const std::optional<PhotoIdentity> first = cycle.lastAttempt();
    ASSERT_TRUE(first);

    writeFile(work.file("new.jpg"), std::string(c.bytes.begin(), c.bytes.end()));
    setMtime(work.file("new.jpg"), 1700000100);
    const std::optional<PhotoIdentity> identity = photoIdentity(work.path(), "new.jpg");
    ASSERT_TRUE(identity);
    const std::uint64_t hash = photoHash(c.bytes);
    const std::string time = longTime(clock);
    const std::string loading = "status Caricamento foto in corso...";
    std::optional<PhotoIdentity> remembered = first;
    std::string finalBytes = firstFinal;

    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        rec.log.clear();
        const Ends ends = c.runs[i];
        if (ends == Ends::Fails || ends == Ends::WriteFails) {
            try {
                cycle.run(in, rec, rec);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), ends == Ends::Fails
                                                     ? c.error
                                                     : "Cannot create file \"" +
                                                           out.file("missing/cam.jpg") +
                                                           "\". No such file or directory");
            }
            if (ends == Ends::Fails) {
                EXPECT_EQ(rec.log, std::vector<std::string>{loading});
                remembered = identity;
            } else {
                EXPECT_EQ(rec.log, (std::vector<std::string>{loading, "photo 200x150 200x150",
                                                             "monitor 128x96"}));
            }
        } else {
            const CycleResult r = cycle.run(in, rec, rec);
            EXPECT_EQ(r.photoName, "new.jpg");
            EXPECT_EQ(r.published, ends == Ends::Published);
            EXPECT_EQ(r.cutShort, ends == Ends::CutShort);
            EXPECT_EQ(r.photoHash, ends == Ends::Skipped ? 0 : hash);
            if (ends == Ends::Published) {
                EXPECT_EQ(rec.log,
                          (std::vector<std::string>{
                              loading, "photo 200x150 200x150", "monitor 128x96",
                              "caption Corvane Dravel - Ultimo aggiornamento : " + time,
                              "label Ultimo aggiornamento : " + time, "upload", "status Pronto"}));
                finalBytes = readFile(out.file("cam.jpg"));
                EXPECT_NE(finalBytes, firstFinal);
                ASSERT_TRUE(r.finalImage);
                EXPECT_EQ(std::string(r.finalImage->begin(), r.finalImage->end()), finalBytes);
                EXPECT_EQ(readJpegHeader(*r.finalImage).width, 128);
                remembered = identity;
            } else {
                EXPECT_EQ(rec.log, (std::vector<std::string>{loading, "status Pronto"}));
                EXPECT_FALSE(r.finalImage);
            }
        }
        EXPECT_EQ(readFile(out.file("cam.jpg")), finalBytes);
        EXPECT_EQ(cycle.lastAttempt(), remembered);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PhotoOutcome, ::testing::ValuesIn(photoRunsTable()),
                         [](const auto& p) { return std::string(p.param.name); });

class CoreCycleCopies : public CoreCycle {
protected:
    // Runs the cycle on a new photo `runs` times, calling `step` before each; every run's copy
    // and the final image it wrote.
    std::vector<std::pair<std::string, std::string>>
    publishEach(UpdateCycle& cycle, int runs, const std::function<void()>& step) {
        SettingsCycleInput in(s, {.sequenceCopy = true});
        std::vector<std::pair<std::string, std::string>> copies;
        for (int i = 0; i < runs; ++i) {
            step();
            photo("p" + std::to_string(i) + ".jpg", 200 + 8 * i, 150, 1700000000 + i);
            const CycleResult r = cycle.run(in, rec, rec);
            EXPECT_TRUE(r.published) << "run " << i;
            copies.emplace_back(r.sequencePath, readFile(r.finalPath));
        }
        return copies;
    }
    // Every copy is still there and holds its own run's image.
    void expectAllKept(const std::vector<std::pair<std::string, std::string>>& copies) {
        std::vector<std::string> paths;
        for (const auto& [path, image] : copies) {
            EXPECT_EQ(readFile(path), image) << path;
            paths.push_back(path);
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "a name used twice";
        EXPECT_EQ(test::namesIn(out.path()).size(), copies.size() + 1) << "the copies and cam.jpg";
    }
};

TEST_F(CoreCycleCopies, SixPublishesWithinThreeSecondsKeepSixCopies) {
    auto clock1 = FakeClock::atMs(1766400000000);
    UpdateCycle cycle(clock1);
    int run = 0;
    // At 0.0, 0.5, 1.0, ... 2.5 seconds.
    const auto copies = publishEach(cycle, 6, [&] {
        if (run++ > 0) clock1.advanceMs(500);
    });
    expectAllKept(copies);
    // Two runs in each second: the second of each pair took the number 2.
    for (std::size_t i = 1; i < copies.size(); i += 2)
        EXPECT_EQ(copies[i].first,
                  copies[i - 1].first.substr(0, copies[i - 1].first.size() - 4) + "_2.jpg");
}

TEST_F(CoreCycleCopies, TheHourRepeatedWhenSummerTimeEndsKeepsBothCopies) {
    const TimeZone rome("Europe/Rome");
    // 25 October 2026: 02:30 summer time (00:30 UTC), then 02:30 standard time (01:30 UTC).
    auto clock1 = FakeClock::atMs(1792888200000);
    UpdateCycle cycle(clock1);
    std::vector<std::string> shown;
    int run = 0;
    const auto copies = publishEach(cycle, 2, [&] {
        if (run++ > 0) clock1.advanceMs(3600 * 1000);
        shown.push_back(longTime(clock1));
    });
    ASSERT_EQ(shown[0], shown[1]) << "the clock did not show the same time twice";
    EXPECT_EQ(formatLocalTime(clock1.now(), "%H:%M"), "02:30");
    expectAllKept(copies);
}

} // namespace
} // namespace cd
