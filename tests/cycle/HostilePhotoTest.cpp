// Whatever lands in the working folder, a whole update cycle either publishes it correctly or
// refuses it with a clear message, never crashes, keeps its memory to what it really decodes,
// and on a refusal leaves the last final image exactly as it was.
#include "cycle/SourceRect.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterOps.h"
#include "platform/widgets/Picture.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

using test::bytesOf;
using test::clickAggiorna;
using test::composedFinal;
using test::CycleSettings;
using test::FormFixture;
using test::FourComponents;
using test::monitorRaster;
using test::Sampling;
using test::TempDir;
using test::typeInto;

using Bytes = std::vector<unsigned char>;

void writeBytes(const std::string& path, const Bytes& bytes) {
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

long long peakMemoryBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Both windows on fakes with the settings a user would have typed, and a first photo already
// published, so that what a refused photo leaves of it can be seen.
class HostileCycle : public ::testing::Test {
protected:
    void SetUp() override {
        typeInto(form1(), cycle);
        put("first.jpg", test::makeJpeg(160, 120));
        ASSERT_TRUE(aggiorna().empty());
        firstFinal = bytesOf(finalPath());
        ASSERT_FALSE(firstFinal.empty());
    }

    TForm1& form1() { return *f.form1; }
    TForm2& form2() { return *f.form2; }

    // A photo in the working folder, newer than anything before it.
    void put(const std::string& name, const Bytes& bytes) {
        writeBytes(work.file(name), bytes);
        test::setMtime(work.file(name), 1700000000 + (++stamp_) * 10);
    }

    std::vector<std::string> aggiorna() { return clickAggiorna(f); }
    std::string finalPath() const { return cycle.finalPath(); }

    // The run published `photo`: every step done, and the final file is the composed image.
    void expectPublished(const Bytes& photo, std::size_t scripts) {
        EXPECT_EQ(form1().Label4->Caption(), "Pronto");
        const JpegHeader header = readJpegHeader(photo);
        EXPECT_EQ(form1().Label9->Caption(), std::to_string(header.width));
        EXPECT_EQ(form1().Label10->Caption(), std::to_string(header.height));
        const Raster expected = composedFinal(photo, cycle);
        const Raster* shown = monitorRaster(form2());
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(*shown == expected);
        EXPECT_EQ(bytesOf(finalPath()), encodeJpeg(expected));
        EXPECT_EQ(f.shell.scripts.size(), scripts);
    }

    FormFixture f;
    TempDir work;
    TempDir out;
    // A 64 x 48 cut-out round (100, 75), stretched to 128 x 96, stamped "Cam".
    const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};
    Bytes firstFinal;

private:
    int stamp_ = 0;
};

// --- The table of hostile photos ---------------------------------------------------------------

struct Hostile {
    std::string name;
    Bytes bytes;
    // Empty: the photo is published. Otherwise the error box's exact text.
    std::string refusal;
    // For a flat four-component photo: the RGB the monitor must show away from the stamp.
    std::optional<std::array<int, 3>> colour = std::nullopt;
    int tolerance = 0;
    // Its header reads but its data stop before the end marker: the first run leaves it, the
    // next (finding it unchanged) goes on with it.
    bool endsEarly = false;
};

std::ostream& operator<<(std::ostream& os, const Hostile& c) {
    return os << c.name;
}

Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Where the first scan's header starts: the end of what a header read needs.
std::size_t firstScanAt(const Bytes& b) {
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
    return b.size();
}

Bytes flatFourComponent(FourComponents kind, std::array<unsigned char, 4> stored) {
    Bytes values;
    for (int i = 0; i < 200 * 150; ++i)
        values.insert(values.end(), stored.begin(), stored.end());
    return test::makeFourComponentJpeg(200, 150, kind, values);
}

const char* const kTooLarge65500 =
    "Image too large: 65500 x 65500 pixels (at most 250000000 pixels)";

std::vector<Hostile> hostileTable() {
    const Bytes baseline = test::makeJpeg(200, 150);
    const Bytes progressive = test::makeJpeg(200, 150, Sampling::S420, false, true);
    std::vector<Hostile> t = {
        {"Empty", {}, "JPEG error #42."},
        {"TextNamedJpg",
         {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o', '\n'},
         "JPEG error #53."},
        // Cut before the frame: "no image" (51); after it, "missing SOS marker" (59); inside
        // the scan header the library reads its stand-in end marker where the rest of the
        // header should be: "invalid component ID in SOS" (5).
        {"OnlyTheStartMarker", cut(baseline, 2), "JPEG error #51."},
        {"HeaderCutBeforeTheFrame", cut(baseline, test::frameHeaderAt(baseline)),
         "JPEG error #51."},
        {"HeaderCutBeforeTheScan", cut(baseline, firstScanAt(baseline)), "JPEG error #59."},
        {"HeaderCutInsideTheScanHeader", cut(baseline, firstScanAt(baseline) + 6),
         "JPEG error #5."},
        {"Huge", test::withClaimedSize(test::makeJpeg(16, 16), 65500, 65500), kTooLarge65500},
        {"HugeProgressive",
         test::withClaimedSize(test::makeJpeg(16, 16, Sampling::S420, false, true), 65500, 65500),
         kTooLarge65500},
        {"ExactlyThePixelLimit", test::withClaimedSize(test::makeJpeg(16, 16), 20000, 12500), ""},
        {"OneRowOverThePixelLimit", test::withClaimedSize(test::makeJpeg(16, 16), 20000, 12501),
         "Image too large: 20000 x 12501 pixels (at most 250000000 pixels)"},
        {"ProgressiveAtThePixelLimitIn444",
         test::withClaimedSize(test::makeJpeg(16, 16, Sampling::S444, false, true), 20000, 12500),
         "Image too large to decode: 20000 x 12500 pixels in several scans need 1431 MB (at most "
         "1024 MB)"},
        {"ThreeThousandScans", test::withScans(progressive, 3000),
         "Too many scans in JPEG file: more than 500."},
        {"FiveHundredScans", test::withScans(progressive, 500), ""},
        {"AdobeCmyk", flatFourComponent(FourComponents::CmykAdobe, {200, 100, 50, 220}), "",
         std::array<int, 3>{173, 86, 43}},
        {"AdobeYcck", flatFourComponent(FourComponents::YcckAdobe, {200, 100, 50, 220}), "",
         std::array<int, 3>{173, 86, 43}, 2},
        {"PlainCmyk", flatFourComponent(FourComponents::CmykPlain, {200, 100, 50, 220}), "",
         std::array<int, 3>{8, 21, 28}},
        {"ProgressiveYcck",
         test::makeFourComponentJpeg(200, 150, FourComponents::YcckAdobe,
                                     test::fourComponentPattern(200, 150), true, 90),
         ""},
        {"TwelveBit", test::withPrecision(baseline, 12), "JPEG error #15."},
        {"Arithmetic", test::makeJpeg(200, 150, Sampling::S420, false, false, 90, true), ""},
        {"ArithmeticProgressive", test::makeJpeg(200, 150, Sampling::S444, false, true, 90, true),
         ""},
        {"App1Of64Kb", test::withApp1(baseline, 65533), ""},
        {"Grey", test::makeJpeg(200, 150, Sampling::S444, true), ""},
    };
    // A photo cut short anywhere after its header is published as the decoder fills it, one
    // run after the run that found it.
    for (const auto& [kind, photo] :
         {std::pair{"Baseline", baseline}, {"Progressive", progressive}}) {
        for (int tenths = 1; tenths <= 9; ++tenths) {
            const std::size_t size = photo.size() * static_cast<std::size_t>(tenths) / 10;
            // A tenth of these photos already holds the whole header.
            if (size <= firstScanAt(photo) + 14) throw std::logic_error("photo too small");
            t.push_back({std::string(kind) + "CutAt" + std::to_string(tenths * 10) + "Percent",
                         cut(photo, size), "", std::nullopt, 0, true});
        }
    }
    return t;
}

class HostilePhoto : public HostileCycle, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostilePhoto, IsPublishedOrRefusedLeavingTheOldFinalImage) {
    const Hostile& c = GetParam();
    put("new.jpg", c.bytes);
    const long long memoryBefore = peakMemoryBytes();

    if (c.endsEarly) {
        EXPECT_TRUE(aggiorna().empty());
        EXPECT_EQ(form1().Label4->Caption(), "Pronto");
        EXPECT_EQ(form1().Label9->Caption(), "160");
        EXPECT_EQ(f.shell.scripts.size(), 1u);
        EXPECT_EQ(bytesOf(finalPath()), firstFinal);
    }
    const std::vector<std::string> errors = aggiorna();

    // The smallest claim of this table that a full raster would hold is 750 MB; what a run
    // really holds is a few rows and the cut-out (and at most an eighth-scale preview).
    EXPECT_LT(peakMemoryBytes() - memoryBefore, 100LL << 20);
    EXPECT_EQ(form1().Edit2->Text(), "new.jpg");
    if (c.refusal.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
        expectPublished(c.bytes, 2);
        if (c.colour) {
            const Raster* shown = monitorRaster(form2());
            ASSERT_NE(shown, nullptr);
            // Above the stamp, which sits at the bottom left.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(shown->pixel(64, 20)[ch], (*c.colour)[static_cast<std::size_t>(ch)],
                            c.tolerance)
                    << "channel " << ch;
        }
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{c.refusal});
        EXPECT_EQ(form1().Label4->Caption(), "Caricamento foto in corso...");
        EXPECT_EQ(form1().Label9->Caption(), "160");
        EXPECT_EQ(form1().Label10->Caption(), "120");
        EXPECT_EQ(f.shell.scripts.size(), 1u);
        EXPECT_EQ(bytesOf(finalPath()), firstFinal);
        EXPECT_EQ(test::namesIn(out.path()), std::vector<std::string>{"cam.jpg"});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePhoto, ::testing::ValuesIn(hostileTable()),
                         [](const auto& p) { return p.param.name; });

// --- File names --------------------------------------------------------------------------------

struct OddName {
    const char* what;
    std::string name;
};

std::ostream& operator<<(std::ostream& os, const OddName& c) {
    return os << c.what;
}

class OddFileName : public HostileCycle, public ::testing::WithParamInterface<OddName> {};

// The name goes from the listing to the file system as bytes; nothing on the way (Edit2's
// Unicode text, a shell, a quoting rule) may change which file is read.
TEST_P(OddFileName, IsPublishedAndThenSkippedWhileUnchanged) {
    const Bytes photo = test::makeJpeg(200, 150, Sampling::S444);
    put(GetParam().name, photo);
    EXPECT_TRUE(aggiorna().empty());
    expectPublished(photo, 2);

    // The next run finds the same photo and skips it: the identity it compares is the name's.
    std::filesystem::remove(finalPath());
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_FALSE(std::filesystem::exists(finalPath()));
    EXPECT_EQ(f.shell.scripts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, OddFileName,
                         ::testing::Values(OddName{"Spaces", "my  photo of today .jpg"},
                                           OddName{"Quotes", "it's a \"photo\" `x` $(y).jpg"},
                                           OddName{"Newline", "line one\nline two.jpg"},
                                           OddName{"Latin1", "caf\xe9 cr\xe8me.jpg"},
                                           OddName{"BytesNoTextHas", "\xff\xfe\x80.jpg"},
                                           OddName{"HalfUtf8", "\xc3\xa9t\xe9.jpg"}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST_F(HostileCycle, ANewlineStaysInEdit2) {
    // A single-line field could drop or replace it; then the raw name would still be used,
    // but the user would not see it. It keeps it.
    form1().Edit2->SetText("a\nb.jpg");
    EXPECT_EQ(form1().Edit2->Text(), "a\nb.jpg");
}

TEST_F(HostileCycle, RefusedEntryWithABadNameIsLookedUpByItsOwnBytes) {
    // Published, then made read-only: the scan lists it but chooses nothing, so Edit2 keeps
    // the text it showed, and the photo it stands for is looked at directly, unchanged.
    const std::string name = "caf\xe9.jpg";
    put(name, test::makeJpeg(200, 150));
    ASSERT_TRUE(aggiorna().empty());
    ASSERT_EQ(chmod(work.file(name).c_str(), 0444), 0);
    ASSERT_EQ(chmod(work.file("first.jpg").c_str(), 0444), 0);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.shell.scripts.size(), 2u); // skipped
}

TEST_F(HostileCycle, WhatTheUserTypesInEdit2IsTheNameOnceItDiffers) {
    const std::string name = "caf\xe9.jpg";
    put(name, test::makeJpeg(200, 150));
    ASSERT_TRUE(aggiorna().empty());
    // The folder then holds only an unlisted photo, which the user names by hand.
    std::filesystem::remove(work.file(name));
    std::filesystem::remove(work.file("first.jpg"));
    const Bytes hidden = test::makeJpeg(180, 140);
    put(".hidden.jpg", hidden);
    form1().Edit2->SetText(".hidden.jpg");
    EXPECT_TRUE(aggiorna().empty());
    expectPublished(hidden, 3);
}

TEST_F(HostileCycle, CercaThenCaricaLoadsABadlyNamedPhoto) {
    put("\xff\xfe.jpg", test::makeJpeg(240, 180));
    form1().Button1->click();
    form1().Button3->click();
    EXPECT_TRUE(f.errors().empty());
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_EQ(form1().Label9->Caption(), "240");
    EXPECT_EQ(form1().Label10->Caption(), "180");
}

} // namespace
} // namespace cd
