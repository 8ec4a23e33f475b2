#include "cycle/SourceRect.h"
#include "files/JobLock.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterOps.h"
#include "platform/sys/Clock.h"
#include "platform/widgets/Picture.h"
#include "processes/PosixShell.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WriterProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

using test::bytesOf;
using test::clickAggiorna;
using test::composedFinal;
using test::CycleSettings;
using test::FormFixture;
using test::monitorRaster;
using test::namesIn;
using test::readFile;
using test::Sampling;
using test::setMtime;
using test::TempDir;
using test::typeInto;
using test::writeFile;
using test::writeJpeg;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Both windows on fakes, a working folder and a final folder, and the settings a user would
// have typed: a 64 x 48 cut-out round (100, 75), stretched to 128 x 96.
class UpdateCycle : public ::testing::Test {
protected:
    void SetUp() override {
        typeInto(form1(), cycle);
        ASSERT_TRUE(f.errors().empty());
    }

    TForm1& form1() { return *f.form1; }
    TForm2& form2() { return *f.form2; }

    // A photo in the working folder, made newer than anything before it.
    std::string photo(const std::string& name, int w = 200, int h = 150,
                      Sampling s = Sampling::S420) {
        writeJpeg(work.file(name), w, h, s);
        setMtime(work.file(name), 1700000000 + (++stamp_) * 10);
        return work.file(name);
    }
    void touchNewer(const std::string& name) {
        setMtime(work.file(name), 1700000000 + (++stamp_) * 10);
    }

    std::vector<std::string> aggiorna() { return clickAggiorna(f); }
    std::string finalPath() const { return cycle.finalPath(); }

    FormFixture f;
    TempDir work;
    TempDir out;
    const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};

private:
    int stamp_ = 0;
};

TEST_F(UpdateCycle, PublishesTheNewestPhotoEndToEnd) {
    photo("old.jpg", 80, 60);
    const std::string a = photo("a.jpg");
    form1().CheckBox1->SetChecked(true);
    form1().CheckBox2->SetChecked(true);
    // The run takes no virtual time: its stamp, names and captions use the clock as it is now.
    const std::string date = shortDate(f.loop);
    const std::string time = longTime(f.loop);

    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Edit2->Text(), "a.jpg");
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    EXPECT_EQ(form1().Label9->Caption(), "200");
    EXPECT_EQ(form1().Label10->Caption(), "150");
    EXPECT_TRUE(form1().Image1->isEnabled());
    ASSERT_TRUE(form1().Image1->Picture());
    EXPECT_EQ(form1().Image1->Picture()->width(), 200);

    std::string seqName = "cam_" + date + "_" + time + ".jpg";
    seqName.erase(std::remove(seqName.begin(), seqName.end(), '/'), seqName.end());
    seqName.erase(std::remove(seqName.begin(), seqName.end(), ':'), seqName.end());
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"cam.jpg", seqName}));

    const std::vector<unsigned char> written = bytesOf(finalPath());
    EXPECT_EQ(bytesOf(out.file(seqName)), written);

    // The monitor holds exactly the composed image, and the file is that image encoded once.
    const Raster expected = composedFinal(bytesOf(a), cycle, "Cam " + date + "  " + time);
    const Raster* shown = monitorRaster(form2());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(*shown == expected);
    EXPECT_EQ(written, encodeJpeg(expected));

    test::expectFinalImageFormat(written, 128, 96);
    const Raster decoded = decodeJpeg(written);
    EXPECT_EQ(decoded.width(), 128);
    EXPECT_EQ(decoded.height(), 96);

    EXPECT_EQ(form1().Caption(), "Corvane Dravel - Ultimo aggiornamento : " + time);
    EXPECT_EQ(form2().Label3->Caption(), "Ultimo aggiornamento : " + time);
    ASSERT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_EQ(f.shell.scripts[0].first, f.exeDir.path() + "/ftpCaricaImm.bat");
    EXPECT_EQ(f.shell.scripts[0].second, f.exeDir.path());
}

struct StampCase {
    const char* text;
    bool orario;
};

std::ostream& operator<<(std::ostream& os, const StampCase& c) {
    return os << '"' << c.text << '"' << (c.orario ? " with time" : "");
}

class StampText : public UpdateCycle, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampText, IsTheTextThenDateAndTimeWhenAsked) {
    const std::string a = photo("a.jpg");
    form1().Edit4->SetText(GetParam().text);
    form1().CheckBox1->SetChecked(GetParam().orario);
    std::string stamp = GetParam().text;
    if (GetParam().orario) stamp += " " + shortDate(f.loop) + "  " + longTime(f.loop);
    ASSERT_TRUE(aggiorna().empty());
    const Raster* shown = monitorRaster(form2());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(*shown == composedFinal(bytesOf(a), cycle, stamp));
}

INSTANTIATE_TEST_SUITE_P(Cases, StampText,
                         ::testing::Values(StampCase{"Cam", false}, StampCase{"Cam", true},
                                           // Begins with a blank then.
                                           StampCase{"", true}, StampCase{"", false}));

// --- What the cycle composes, against photos whose pixels are known ---------------------------

// A grey photo of flat 8 x 8 blocks, each of its own level: at quality 100 a flat block decodes
// to exactly its level, so every pixel the cycle starts from is known without decoding.
Raster greyBlocks(int w, int h) {
    Raster r = Raster::white(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto level = static_cast<unsigned char>((x / 8) * 37 + (y / 8) * 101 + 13);
            std::fill(r.pixel(x, y), r.pixel(x, y) + 3, level);
        }
    return r;
}

// Writes the photo and checks the premise: it decodes to exactly the pixels it was made of.
void writeKnownPhoto(const std::string& path, const Raster& pixels) {
    const test::Bytes jpeg = test::encodeTestJpeg(pixels, Sampling::S444, true, false, 100);
    ASSERT_EQ(decodeJpeg(jpeg), pixels);
    writeFile(path, std::string(jpeg.begin(), jpeg.end()));
}

// The smallest case written out by hand. Four blocks of a 16 x 16 photo; a 3 x 3 cut-out round
// (8, 8) takes columns and rows 6 to 9 (6.5 and 9.5 rounded to the even 6 and 10), one more
// than it holds, so its last column is columns 8 and 9 ANDed and its last row rows 8 and 9;
// stretched to 6 x 3, each cut-out column twice.
TEST_F(UpdateCycle, SmallestCaseByHand) {
    writeKnownPhoto(work.file("p.jpg"), greyBlocks(16, 16));
    touchNewer("p.jpg");
    const CycleSettings small{.workFolder = work.path(),
                              .outFolder = out.path(),
                              .finalWidth = 6,
                              .finalHeight = 3,
                              .cutWidth = 3,
                              .cutHeight = 3,
                              .centreX = 8,
                              .centreY = 8,
                              .stamp = ""};
    typeInto(form1(), small);
    ASSERT_TRUE(aggiorna().empty());
    const unsigned char tl = 13, tr = 13 + 37, bl = 13 + 101, br = 13 + 37 + 101;
    const unsigned char levels[3][6] = {
        {tl, tl, tl, tl, tr, tr}, {tl, tl, tl, tl, tr, tr}, {bl, bl, bl, bl, br, br}};
    Raster expected = Raster::white(6, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            std::fill(expected.pixel(x, y), expected.pixel(x, y) + 3, levels[y][x]);
    const Raster* shown = monitorRaster(form2());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(*shown == expected);
    EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(expected));
}

struct Geometry {
    const char* what;
    int cutWidth, cutHeight, centreX, centreY, finalWidth, finalHeight;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.what;
}

class ComposedImage : public UpdateCycle, public ::testing::WithParamInterface<Geometry> {
protected:
    CycleSettings settingsFor(const Geometry& g) const {
        CycleSettings c = cycle;
        c.cutWidth = g.cutWidth;
        c.cutHeight = g.cutHeight;
        c.centreX = g.centreX;
        c.centreY = g.centreY;
        c.finalWidth = g.finalWidth;
        c.finalHeight = g.finalHeight;
        return c;
    }
    // Publishes the photo with the row's settings; what the monitor shows and the file holds
    // must be `expected`.
    void expectComposed(const CycleSettings& c, const std::function<Raster()>& expected) {
        typeInto(form1(), c);
        ASSERT_TRUE(aggiorna().empty());
        const Raster want = expected();
        const Raster* shown = monitorRaster(form2());
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(*shown == want);
        EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(want));
    }
};

// Pixels known by construction, so the expected image needs no decoder at all.
TEST_P(ComposedImage, FromKnownPixels) {
    const Raster pixels = greyBlocks(48, 40);
    writeKnownPhoto(work.file("p.jpg"), pixels);
    touchNewer("p.jpg");
    const CycleSettings c = settingsFor(GetParam());
    expectComposed(c, [&] { return test::expectedFinal(pixels, c, c.stamp); });
}

// A photo of fine detail and colour, where a merged row or column ANDs different pixels: its
// pixels are those of a whole decode, which the cycle never makes.
TEST_P(ComposedImage, FromAWholeDecode) {
    const std::string a = photo("a.jpg", 48, 40, Sampling::S420);
    const CycleSettings c = settingsFor(GetParam());
    expectComposed(c, [&] { return composedFinal(bytesOf(a), c); });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ComposedImage,
    ::testing::Values(
        Geometry{"same size, pixel for pixel", 20, 16, 24, 20, 20, 16},
        // Columns 14.5..35.5 round to 14..36, one wider; rows 13.5..28.5 to 14..28, one lower.
        Geometry{"one wider and one lower", 21, 15, 25, 21, 21, 15},
        Geometry{"one narrower and one higher", 21, 15, 24, 20, 21, 15},
        Geometry{"partly outside the photo", 16, 12, 2, 38, 32, 24},
        Geometry{"wholly outside the photo", 16, 12, 200, 200, 16, 12},
        // The stamp's box shows at the foot, over the stretched cut-out.
        Geometry{"stretched up unevenly, stamped", 11, 9, 20, 20, 37, 45},
        Geometry{"shrunk, rows and columns dropped", 41, 33, 24, 20, 13, 11},
        Geometry{"the whole photo, stamped", 48, 40, 24, 20, 96, 80}));

TEST_F(UpdateCycle, SequenceCopyOnlyWhenTicked) {
    photo("a.jpg");
    ASSERT_TRUE(aggiorna().empty());
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"cam.jpg"});
}

// --- The skip rule ----------------------------------------------------------------------------

TEST_F(UpdateCycle, UnchangedPhotoIsSkipped) {
    photo("a.jpg");
    ASSERT_TRUE(aggiorna().empty());
    const std::string caption = form1().Caption();
    std::filesystem::remove(finalPath());

    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    EXPECT_FALSE(exists(finalPath()));
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_EQ(form1().Caption(), caption);
}

TEST_F(UpdateCycle, PhotoRewrittenUnderTheSameNameIsPublishedAgain) {
    photo("a.jpg", 200, 150);
    ASSERT_TRUE(aggiorna().empty());
    const auto first = bytesOf(finalPath());

    photo("a.jpg", 220, 160);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label9->Caption(), "220");
    EXPECT_NE(bytesOf(finalPath()), first);
    EXPECT_EQ(f.shell.scripts.size(), 2u);
}

TEST_F(UpdateCycle, PhotoStillBeingWrittenFailsAndIsPublishedOnceClosed) {
    const std::string a = photo("a.jpg");
    {
        test::WriterProcess camera(a);
        ASSERT_TRUE(camera.opened());
        EXPECT_EQ(aggiorna(), std::vector<std::string>{"Cannot open file \"" + a +
                                                       "\". Resource temporarily unavailable."});
        EXPECT_EQ(form1().Label4->Caption(), "Caricamento foto in corso...");
        EXPECT_FALSE(exists(finalPath()));
        EXPECT_TRUE(f.shell.scripts.empty());
    }
    // The writer is done and the photo has not changed since: it is tried again all the same.
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_TRUE(exists(finalPath()));
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
}

TEST_F(UpdateCycle, PhotoListedBeforeARefusedEntryIsPublishedOnce) {
    photo("a.jpg");
    // Newer, but read-only: listed and refused, so the chosen photo is not the last entry.
    photo("z.jpg");
    chmod(work.file("z.jpg").c_str(), 0444);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Edit2->Text(), "a.jpg");
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
}

TEST_F(UpdateCycle, OnlyRefusedEntriesListedGoesOnWithEdit2UnderTheSameRule) {
    photo("r.jpg");
    chmod(work.file("r.jpg").c_str(), 0444);
    // Edit2 still names a photo of the folder that the listing passes over.
    writeJpeg(work.file(".kept.jpg"), 200, 150);
    form1().Edit2->SetText(".kept.jpg");
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Edit2->Text(), ".kept.jpg");
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    // Rewritten: published again.
    writeJpeg(work.file(".kept.jpg"), 220, 160);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label9->Caption(), "220");
    EXPECT_EQ(f.shell.scripts.size(), 2u);
}

// Nothing accepted and nothing named: the empty name is what the first run compares with, so
// it skips instead of trying to open the folder itself; so do the runs after it, until a photo
// the scan accepts arrives.
TEST_F(UpdateCycle, OnlyRefusedEntriesAndNoNameSkipTheRun) {
    photo("r.jpg");
    photo("s.jpg");
    chmod(work.file("r.jpg").c_str(), 0444);
    chmod(work.file("s.jpg").c_str(), 0444);
    form1().Edit2->SetText("");
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(aggiorna().empty()) << run;
        EXPECT_EQ(form1().Label4->Caption(), "Pronto") << run;
        EXPECT_EQ(form1().Edit2->Text(), "") << run;
        EXPECT_FALSE(form1().Image1->isEnabled()) << run;
        EXPECT_FALSE(exists(finalPath())) << run;
        EXPECT_TRUE(f.shell.scripts.empty()) << run;
    }
    photo("t.jpg");
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Edit2->Text(), "t.jpg");
    EXPECT_TRUE(exists(finalPath()));
    EXPECT_EQ(f.shell.scripts.size(), 1u);
}

TEST_F(UpdateCycle, TruncatedPhotoIsPublishedWithoutAnErrorOneRunLater) {
    std::vector<unsigned char> j = test::makeJpeg(200, 150);
    j.resize(j.size() / 2);
    writeFile(work.file("cut.jpg"), std::string(j.begin(), j.end()));
    touchNewer("cut.jpg");
    // Its data stop early: perhaps still being written. Left for the next run, quietly.
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    EXPECT_EQ(form1().Edit2->Text(), "cut.jpg");
    EXPECT_EQ(form1().Label9->Caption(), "");
    EXPECT_FALSE(exists(finalPath()));
    EXPECT_TRUE(f.shell.scripts.empty());
    // Unchanged since: its writer is done, and it is published as the decoder fills it.
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    EXPECT_EQ(form1().Label9->Caption(), "200");
    EXPECT_TRUE(exists(finalPath()));
    EXPECT_EQ(f.shell.scripts.size(), 1u);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.shell.scripts.size(), 1u) << "published once";
}

TEST_F(UpdateCycle, BadPhotoIsReportedOnceWhileUnchanged) {
    writeFile(work.file("bad.jpg"), "this is no jpeg");
    touchNewer("bad.jpg");
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"JPEG error #53."});
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(form1().Label4->Caption(), "Pronto");
    // A new photo is processed normally.
    photo("b.jpg");
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_TRUE(exists(finalPath()));
}

TEST_F(UpdateCycle, EmptyListingGoesOnWithEdit2AndRemembersNothing) {
    // Hidden photos are never listed, but Edit2 may still name one.
    writeJpeg(work.file(".hidden.jpg"), 200, 150);
    form1().Edit2->SetText(".hidden.jpg");
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.shell.scripts.size(), 2u);
    EXPECT_EQ(form1().Edit2->Text(), ".hidden.jpg");
}

TEST_F(UpdateCycle, MissingFileAfterEmptyListingFailsAtEveryRun) {
    form1().Edit2->SetText("none.jpg");
    const std::string message =
        "Cannot open file \"" + work.file("none.jpg") + "\". No such file or directory.";
    EXPECT_EQ(aggiorna(), std::vector<std::string>{message});
    EXPECT_EQ(aggiorna(), std::vector<std::string>{message});
    EXPECT_EQ(form1().Label4->Caption(), "Caricamento foto in corso...");
}

TEST_F(UpdateCycle, FailureOfTheSettingsRepeatsUntilCorrectedThenPublishes) {
    photo("a.jpg");
    form1().Edit8->SetText(out.file("nowhere"));
    const std::string message =
        "Cannot create file \"" + out.file("nowhere/cam.jpg") + "\". No such file or directory.";
    EXPECT_EQ(aggiorna(), std::vector<std::string>{message});
    EXPECT_EQ(aggiorna(), std::vector<std::string>{message});
    form1().Edit8->SetText(out.path());
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_TRUE(exists(finalPath()));
}

// --- The failure table, row by row -------------------------------------------------------------

// A first photo published, so that what a failing run leaves of it can be seen.
class FailingRun : public UpdateCycle {
protected:
    void SetUp() override {
        UpdateCycle::SetUp();
        photo("first.jpg", 160, 120);
        ASSERT_TRUE(aggiorna().empty());
        firstFinal = bytesOf(finalPath());
        firstMonitor = form2().Image1->Picture();
        firstPreview = form1().Image1->Picture();
        firstCaption = form1().Caption();
        firstLabel3 = form2().Label3->Caption();
        // The next run's clock differs, so an unchanged caption really is the old one.
        f.loop.advance(3000);
    }

    // Nothing of the completed part of a run happened.
    void expectNotCompleted() {
        EXPECT_EQ(form1().Label4->Caption(), "Caricamento foto in corso...");
        EXPECT_EQ(form1().Caption(), firstCaption);
        EXPECT_EQ(form2().Label3->Caption(), firstLabel3);
        EXPECT_EQ(f.shell.scripts.size(), 1u);
    }

    std::vector<unsigned char> firstFinal;
    PicturePtr firstMonitor;
    PicturePtr firstPreview;
    std::string firstCaption;
    std::string firstLabel3;
};

struct PhotoFault {
    const char* what;
    std::string content;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const PhotoFault& c) {
    return os << c.what;
}

class UnreadablePhoto : public FailingRun, public ::testing::WithParamInterface<PhotoFault> {};

TEST_P(UnreadablePhoto, KeepsPreviewMonitorAndFiles) {
    writeFile(work.file("new.jpg"), GetParam().content);
    touchNewer("new.jpg");
    EXPECT_EQ(aggiorna(), std::vector<std::string>{GetParam().message});
    expectNotCompleted();
    EXPECT_EQ(form1().Edit2->Text(), "new.jpg");
    EXPECT_EQ(form1().Label9->Caption(), "160");
    EXPECT_EQ(form1().Label10->Caption(), "120");
    EXPECT_EQ(form1().Image1->Picture(), firstPreview);
    EXPECT_EQ(form2().Image1->Picture(), firstMonitor);
    EXPECT_EQ(bytesOf(finalPath()), firstFinal);
}

// A header claiming 65500 x 65500 pixels in a few hundred bytes.
std::string hugeHeaderPhoto() {
    std::vector<unsigned char> j = test::makeJpeg(16, 16);
    for (std::size_t i = 2; i + 8 < j.size(); ++i) {
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            j[i + 5] = 0xFF;
            j[i + 6] = 0xDC;
            j[i + 7] = 0xFF;
            j[i + 8] = 0xDC;
            break;
        }
    }
    return {j.begin(), j.end()};
}

// A real photo without its quantisation tables: the header reads well, the decoding fails.
std::string photoWithoutQuantTables() {
    const std::vector<unsigned char> j = test::withoutQuantTables(test::makeJpeg(200, 150));
    return {j.begin(), j.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadablePhoto,
    ::testing::Values(PhotoFault{"NoJpeg", "GIF89a", "JPEG error #53."},
                      PhotoFault{"UndecodableAfterAGoodHeader", photoWithoutQuantTables(),
                                 "JPEG error #52."},
                      PhotoFault{"Empty", "", "JPEG error #42."},
                      PhotoFault{"HugeHeader", hugeHeaderPhoto(),
                                 "Image too large: 65500 x 65500 pixels (at most 250000000 "
                                 "pixels)"}),
    [](const ::testing::TestParamInfo<PhotoFault>& p) { return std::string(p.param.what); });

struct FieldFault {
    const char* field;
    const char* text;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const FieldFault& c) {
    return os << c.field << "=" << c.text;
}

class BadSize : public FailingRun, public ::testing::WithParamInterface<FieldFault> {};

TEST_P(BadSize, RefusedAfterThePreviewBeforeAnythingIsWritten) {
    photo("new.jpg", 240, 180);
    const std::string field = GetParam().field;
    TEdit* edit = field == "Edit6"    ? form1().Edit6
                  : field == "Edit7"  ? form1().Edit7
                  : field == "Edit10" ? form1().Edit10
                                      : form1().Edit11;
    // Written straight into the field: the derived height must not hide the bad value.
    edit->blockSignals(true);
    auto onChange = std::move(edit->OnChange);
    edit->OnChange = nullptr;
    edit->SetText(GetParam().text);
    edit->OnChange = std::move(onChange);
    edit->blockSignals(false);

    EXPECT_EQ(aggiorna(), std::vector<std::string>{GetParam().message});
    expectNotCompleted();
    // The preview already shows the new photo ...
    ASSERT_NE(form1().Image1->Picture(), firstPreview);
    EXPECT_EQ(form1().Image1->Picture()->width(), 240);
    EXPECT_EQ(form1().Label9->Caption(), "240");
    EXPECT_EQ(form1().Label10->Caption(), "180");
    // ... but nothing else changed.
    EXPECT_EQ(form2().Image1->Picture(), firstMonitor);
    EXPECT_EQ(bytesOf(finalPath()), firstFinal);
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"cam.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSize,
    ::testing::Values(
        FieldFault{"Edit6", "6x", "'6x' is not a valid integer value."},
        FieldFault{"Edit7", "", "'' is not a valid integer value."},
        FieldFault{"Edit10", "12 ", "'12 ' is not a valid integer value."},
        FieldFault{"Edit11", "abc", "'abc' is not a valid integer value."},
        FieldFault{"Edit6", "0", "Dimensione del ritaglio non valida: 0 x 48."},
        FieldFault{"Edit7", "-4", "Dimensione del ritaglio non valida: 64 x -4."},
        FieldFault{"Edit10", "0", "Dimensione finale non valida: 0 x 96."},
        FieldFault{"Edit11", "-1", "Dimensione finale non valida: 128 x -1."},
        // More than a JPEG side can hold, more pixels than a raster may have.
        FieldFault{"Edit10", "65501", "Dimensione finale non valida: 65501 x 96."},
        FieldFault{"Edit11", "3000000", "Dimensione finale non valida: 128 x 3000000."},
        FieldFault{"Edit6", "6000000", "Dimensione del ritaglio non valida: 6000000 x 48."}));

TEST_F(FailingRun, PhotoThatFailsToDecodeIsReportedBeforeABadCutOutSize) {
    writeFile(work.file("new.jpg"), photoWithoutQuantTables());
    touchNewer("new.jpg");
    form1().Edit6->blockSignals(true);
    auto onChange = std::move(form1().Edit6->OnChange);
    form1().Edit6->OnChange = nullptr;
    form1().Edit6->SetText("6x");
    form1().Edit6->OnChange = std::move(onChange);
    form1().Edit6->blockSignals(false);
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"JPEG error #52."});
    expectNotCompleted();
    EXPECT_EQ(form1().Image1->Picture(), firstPreview);
    EXPECT_EQ(form1().Label9->Caption(), "160");
}

TEST_F(FailingRun, FinalFolderMissingShowsTheNewImageButWritesNothing) {
    photo("new.jpg", 240, 180);
    form1().Edit8->SetText(out.file("nowhere"));
    EXPECT_EQ(aggiorna(),
              std::vector<std::string>{"Cannot create file \"" + out.file("nowhere/cam.jpg") +
                                       "\". No such file or directory."});
    expectNotCompleted();
    ASSERT_NE(form2().Image1->Picture(), firstMonitor);
    EXPECT_EQ(form2().Image1->Picture()->width(), 128);
    EXPECT_EQ(bytesOf(finalPath()), firstFinal);
}

TEST_F(FailingRun, ReadOnlyFinalFileIsNotReplaced) {
    photo("new.jpg", 240, 180);
    chmod(finalPath().c_str(), 0444);
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"Cannot create file \"" + finalPath() +
                                                   "\". Permission denied."});
    expectNotCompleted();
    EXPECT_NE(form2().Image1->Picture(), firstMonitor);
    EXPECT_EQ(bytesOf(finalPath()), firstFinal);
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"cam.jpg"});
}

TEST_F(FailingRun, SequenceCopyFailingLeavesTheFinalFileWritten) {
    // A final name that fits the file system's limit of 255 bytes, whose copy's name does not.
    const std::string name(240, 'c');
    form1().Edit9->SetText(name);
    photo("new.jpg", 240, 180);
    form1().CheckBox2->SetChecked(true);
    std::string seqName = name + "_" + shortDate(f.loop) + "_" + longTime(f.loop) + ".jpg";
    seqName.erase(std::remove(seqName.begin(), seqName.end(), '/'), seqName.end());
    seqName.erase(std::remove(seqName.begin(), seqName.end(), ':'), seqName.end());

    EXPECT_EQ(aggiorna(), std::vector<std::string>{"Cannot create file \"" + out.file(seqName) +
                                                   "\". File name too long."});
    expectNotCompleted();
    const auto written = bytesOf(out.file(name + ".jpg"));
    EXPECT_EQ(written, encodeJpeg(*monitorRaster(form2())));
    EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"cam.jpg", name + ".jpg"}));
}

// --- The real launcher ------------------------------------------------------------------------

bool waitForFile(const std::string& path) {
    return test::waitUntil([&] { return exists(path); }, test::kPatienceMs);
}

// Both windows as in the fixture, but on the real shell.
struct RealShellWindows {
    explicit RealShellWindows(FormFixture& f)
        : loop(f.loop), services{f.loop,
                                 f.loop,
                                 f.dialogs,
                                 shell,
                                 f.pointer,
                                 f.dispatch,
                                 [&f] { return f.cwd.path(); },
                                 f.exeDir.path()},
          form1(services), form2(services, form1) {
        form1.SetMonitor(&form2);
    }
    // Reaps the script the run started (its end comes through the loop).
    ~RealShellWindows() {
        for (int i = 0; i < 400 && shell.scriptRunning(); ++i)
            loop.awaitDescriptors(25);
    }
    VirtualEventLoop& loop;
    PosixShell shell{loop};
    Services services;
    TForm1 form1;
    TForm2 form2;
};

void configure(TForm1& form1, const std::string& work, const std::string& out) {
    form1.Edit1->SetText(work);
    form1.Edit8->SetText(out);
    form1.Edit9->SetText("cam");
    form1.Edit10->SetText("64");
    form1.Edit11->SetText("48");
    form1.Edit6->SetText("64");
    form1.Edit7->SetText("48");
    form1.SpinEdit1->SetValue(50);
    form1.SpinEdit2->SetValue(40);
}

TEST(UpdateCycleScript, UploadScriptBesideTheProgramIsStartedInItsFolder) {
    FormFixture f(false);
    TempDir work, out;
    writeJpeg(work.file("a.jpg"), 100, 80);
    writeFile(f.exeDir.file("ftpCaricaImm.bat"), "pwd > started.tmp\nls \"" + out.path() +
                                                     "\" >> started.tmp\nmv started.tmp started\n");
    RealShellWindows w(f);
    configure(w.form1, work.path(), out.path());
    w.form1.BitBtn4->click();
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(w.form1.Label4->Caption(), "Pronto");
    ASSERT_TRUE(waitForFile(f.exeDir.file("started")));
    // It ran in the program's folder, after the final file was in place.
    EXPECT_EQ(readFile(f.exeDir.file("started")), f.exeDir.path() + "\ncam.jpg\n");
}

TEST(UpdateCycleScript, MissingScriptIsNoError) {
    FormFixture f(false);
    unlink(f.exeDir.file("ftpCaricaImm.bat").c_str());
    TempDir work, out;
    writeJpeg(work.file("a.jpg"), 100, 80);
    RealShellWindows w(f);
    configure(w.form1, work.path(), out.path());
    w.form1.BitBtn4->click();
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(w.form1.Label4->Caption(), "Pronto");
    EXPECT_TRUE(exists(out.file("cam.jpg")));
}

// A job held by another process (a publisher of the same final file) fails the window's
// update as any failed update, with its error box naming the holder, and writes nothing; the
// other commands work. The window in turn holds the job while it is started, and only then.
TEST(UpdateCycleJob, AJobHeldElsewhereFailsTheUpdateAlone) {
    FormFixture f;
    TempDir work, out;
    writeJpeg(work.file("a.jpg"), 100, 80);
    configure(*f.form1, work.path(), out.path());
    f.form1->Edit2->SetText("");
    {
        JobHold publisher;
        publisher.take(out.path(), "cam");
        EXPECT_EQ(clickAggiorna(f),
                  std::vector<std::string>{"Cannot create file \"" + out.file("cam.jpg") +
                                           "\". It is being published by process " +
                                           std::to_string(getpid()) + " (cycle_test)"});
        EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{".cam.jpg.lock"});
        EXPECT_TRUE(f.shell.scripts.empty());
        // "Cerca" finds the photo as ever.
        f.form1->Button1->click();
        f.loop.runPending();
        EXPECT_EQ(f.form1->Edit2->Text(), "a.jpg");
        EXPECT_TRUE(f.errors().size() == 1);
    }
    // Its own "Aggiorna" while stopped holds the job for that update alone.
    EXPECT_TRUE(clickAggiorna(f).empty());
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"cam.jpg"});
    // Started, it holds the job from its first update until "Stop".
    f.form1->Edit3->SetText("5");
    FormFixture::click(f.form1->Panel1);
    f.loop.advance(5000);
    JobHold publisher;
    EXPECT_THROW(publisher.take(out.path(), "cam"), JobBusy);
    FormFixture::click(f.form1->Panel2);
    EXPECT_NO_THROW(publisher.take(out.path(), "cam"));
    EXPECT_TRUE(publisher.held());
}

} // namespace
} // namespace cd
