// The settings record's load and save over real files: a save is all or nothing, whatever stops
// it, and a file comes back in the encoding it came in.
#include "settings/Settings.h"

#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using test::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

const char* const kIni = "CorDravelconfig.INI";

// What a save of `s` must stop at, with the message that must come back.
std::string saveError(const std::string& path, const Settings& s) {
    try {
        saveSettings(path, s);
    } catch (const Error& e) {
        return e.what();
    }
    return "(saved)";
}

Settings someSettings() {
    Settings s;
    s.workFolder = "/srv/cam";
    s.photoName = "IMG_0001.jpg";
    s.centreX = 320;
    s.centreY = 240;
    s.cutW = "640";
    s.cutH = "480";
    s.shapeW = 64;
    s.shapeH = 48;
    s.shapeTop = 10;
    s.shapeLeft = 20;
    s.finalW = "800";
    s.finalH = "600";
    s.finalFolder = "/var/www";
    s.finalName = "webcam";
    s.stampText = "Lago";
    s.withTime = true;
    s.period = "60";
    return s;
}

TEST(SettingsSave, FullDiskLeavesTheOldFileByteForByteAndSaysWhy) {
    test::SmallFileSystem disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const std::string path = disk.file(kIni);
    // 40 KB of the user's own notes: the new file cannot stand beside the old one.
    std::string before = "; note\n[Immagine iniziale]\nNome=vecchia.jpg\n[Note]\n";
    while (before.size() < 40 * 1024)
        before += "riga=" + std::string(60, 'n') + "\n";
    writeFile(path, before);

    EXPECT_EQ(saveError(path, someSettings()),
              "Unable to write to " + path + ". No space left on device");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{kIni}) << "a temporary file left";

    // With room again the same save goes through.
    writeFile(path, "[Immagine iniziale]\nNome=vecchia.jpg\n");
    EXPECT_EQ(saveError(path, someSettings()), "(saved)");
    EXPECT_EQ(loadSettings(path), someSettings());
}

struct LineBreakCase {
    std::function<void(Settings&)> put;
    const char* named; // how the message names the key
};

TEST(SettingsSave, ValueALineCannotHoldIsRefusedNamingItsKeyBeforeAnythingIsWritten) {
    const LineBreakCase cases[] = {
        {[](Settings& s) { s.workFolder = "/srv\r/cam"; },
         "Cartelladilavoro in [Immagine iniziale]"},
        {[](Settings& s) { s.cutW = "6\r40"; }, "Larghezza in [Selezione]"},
        {[](Settings& s) { s.finalW = "8\r00"; }, "Larghezza in [Immagine finale]"},
        {[](Settings& s) { s.stampText = "Lago\r"; }, "Testosuimm in [Immagine finale]"},
        {[](Settings& s) { s.period = "\r\n60"; }, "Tempo in [Automatico]"},
    };
    for (const LineBreakCase& c : cases) {
        TempDir dir;
        const std::string path = dir.file(kIni);
        const std::string before = "[Immagine iniziale]\r\nNome=vecchia.jpg\r\n[Mio]\r\nk=v\r\n";
        writeFile(path, before);
        Settings s = someSettings();
        c.put(s);
        EXPECT_EQ(saveError(path, s), "Unable to write to " + path + ". The value of " + c.named +
                                          " holds a line break");
        EXPECT_EQ(readFile(path), before) << c.named;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{kIni});
    }
}

// ---- encodings -------------------------------------------------------------------------------

// The test's own encoders, through Qt, so that the file under test is made another way than
// the program writes it.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : QString::fromUtf8(utf8).toStdU16String()) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

struct EncodingCase {
    const char* name;
    std::function<std::string(const std::string& utf8)> encode;
};

class SettingsEncoding : public ::testing::TestWithParam<EncodingCase> {};

// As a Windows editor saves it: CRLF, a comment, a section of the user's own, letters beyond
// Latin-1, a character outside the 16-bit plane, keys in another order than a save writes them.
const std::string kHandMade = "; impostazioni – città\r\n"
                              "[Immagine iniziale]\r\n"
                              "Nome=Łódź 🙂.jpg\r\n"
                              "Cartelladilavoro = C:\\Foto\\Città \r\n"
                              "[Altro]\r\n"
                              "Chiave=日本\r\n"
                              "[Selezione]\r\n"
                              "X=12\r\n"
                              "Y=0x20\r\n"
                              "Larghezza=\" 640 \"\r\n"
                              "[Immagine finale]\r\n"
                              "Testosuimm=Caffè € 1\r\n"
                              "Orasuimm=0\r\n";

// The same file after a save of what it loaded: the keys it lacked at the ends of their
// sections and the missing section at the end; what it had keeps its bytes except the two
// values a save writes in its own way (the centre's "0x20" as "32", the quotes it needs).
const std::string kHandMadeSaved = "; impostazioni – città\r\n"
                                   "[Immagine iniziale]\r\n"
                                   "Nome=Łódź 🙂.jpg\r\n"
                                   "Cartelladilavoro = C:\\Foto\\Città\r\n"
                                   "[Altro]\r\n"
                                   "Chiave=日本\r\n"
                                   "[Selezione]\r\n"
                                   "X=12\r\n"
                                   "Y=32\r\n"
                                   "Larghezza=\" 640 \"\r\n"
                                   "Altezza=00\r\n"
                                   "RiquadroL=0\r\n"
                                   "RiquadroA=0\r\n"
                                   "RiquadroTop=0\r\n"
                                   "RiquadroLeft=0\r\n"
                                   "[Immagine finale]\r\n"
                                   "Testosuimm=Caffè € 1\r\n"
                                   "Orasuimm=0\r\n"
                                   "Larghezza=00\r\n"
                                   "Altezza=00\r\n"
                                   "Cartella=00\r\n"
                                   "Nome=00\r\n"
                                   "[Automatico]\r\n"
                                   "Tempo=00\r\n";

TEST_P(SettingsEncoding, LoadsAndComesBackByteForByteInItsOwnEncoding) {
    const EncodingCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(kIni);
    writeFile(path, c.encode(kHandMade));

    const Settings s = loadSettings(path);
    EXPECT_EQ(s.photoName, "Łódź 🙂.jpg");
    EXPECT_EQ(s.workFolder, "C:\\Foto\\Città");
    EXPECT_EQ(s.centreX, 12);
    EXPECT_EQ(s.centreY, 32);
    EXPECT_EQ(s.cutW, " 640 ");
    EXPECT_EQ(s.stampText, "Caffè € 1");
    EXPECT_FALSE(s.withTime);
    EXPECT_EQ(s.period, "00");

    saveSettings(path, s);
    const std::string saved = c.encode(kHandMadeSaved);
    EXPECT_EQ(readFile(path), saved);
    EXPECT_EQ(loadSettings(path), s);
    saveSettings(path, s);
    EXPECT_EQ(readFile(path), saved) << "a second save changed the file";
}

const EncodingCase kEncodings[] = {
    {"Utf16LittleEndian", [](const std::string& text) { return utf16(text, false); }},
    {"Utf16BigEndian", [](const std::string& text) { return utf16(text, true); }},
    {"Utf8WithBom", [](const std::string& text) { return "\xEF\xBB\xBF" + text; }},
    {"Utf8", [](const std::string& text) { return text; }},
};

INSTANTIATE_TEST_SUITE_P(Table, SettingsEncoding, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<EncodingCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(SettingsEncoding, AFileSavedInFullComesBackByteForByte) {
    // A file with every key, saved by the window in UTF-16: load and save change nothing.
    const std::string text = "[Immagine iniziale]\r\nCartelladilavoro=D:\\Città\r\nNome=a.jpg\r\n"
                             "[Selezione]\r\nX=1\r\nY=2\r\nLarghezza=3\r\nAltezza=4\r\n"
                             "RiquadroL=5\r\nRiquadroA=6\r\nRiquadroTop=7\r\nRiquadroLeft=8\r\n"
                             "[Immagine finale]\r\nLarghezza=9\r\nAltezza=10\r\nCartella=E:\\\r\n"
                             "Nome=cam\r\nTestosuimm=Ça va\r\nOrasuimm=1\r\n"
                             "[Automatico]\r\nTempo=30\r\n";
    for (bool big : {false, true}) {
        TempDir dir;
        const std::string path = dir.file(kIni);
        const std::string original = utf16(text, big);
        writeFile(path, original);
        saveSettings(path, loadSettings(path));
        EXPECT_EQ(readFile(path), original) << (big ? "big endian" : "little endian");
    }
}

} // namespace
} // namespace cd
