/*
 * Checks that the main window's fields, checkbox and rectangle survive the trip to an INI file in
 * the current directory and back. A FormFixture supplies the window, a temporary folder, scripted
 * dialog answers and the list of reported errors. The window reads the file while create() runs
 * and writes it on a click of BitBtn1 or an OK at the close prompt. A test that needs a file at
 * start-up therefore builds the fixture with false, writes the file and calls create() last. Where
 * order, line ends or encoding matter, the saved file is compared byte for byte.
 */
#include "support/CasePrinter.h"
#include "support/FormFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using test::FormFixture;
using test::readFile;
using test::writeFile;

const char* const kIni = "CorDravelconfig.INI";

// What a save writes for the first-run defaults: four sections, seventeen keys, table order.
const std::string kFirstSave = "[Immagine iniziale]\n"
                               "Cartelladilavoro=00\n"
                               "Nome=00\n"
                               "[Selezione]\n"
                               "X=50\n"
                               "Y=50\n"
                               "Larghezza=50\n"
                               "Altezza=00\n"
                               "RiquadroL=0\n"
                               "RiquadroA=0\n"
                               "RiquadroTop=0\n"
                               "RiquadroLeft=0\n"
                               "[Immagine finale]\n"
                               "Larghezza=00\n"
                               "Altezza=00\n"
                               "Cartella=00\n"
                               "Nome=00\n"
                               "Testosuimm=00\n"
                               "Orasuimm=1\n"
                               "[Automatico]\n"
                               "Tempo=00\n";

// Restarts the program in the same current directory.
void restart(FormFixture& f) {
    // Both windows go before create() builds new ones, so no control text carries over. The
    // fixture keeps its folder, which leaves the saved file to bring the values back.
    f.form2.reset();
    f.form1.reset();
    f.create();
}

// With no file present, the controls fall back on their defaults. They are the values kFirstSave
// holds: 50 for X, Y and Larghezza, 00 for the other texts, a 0 by 0 rectangle at 0,0 and
// Orasuimm=1 as a ticked CheckBox1.
TEST(SettingsLoad, FirstRunShowsTheDefaultsAndTouchesNoFile) {
    FormFixture f;
    TForm1& w = *f.form1;
    EXPECT_EQ(w.Edit1->Text(), "00");
    EXPECT_EQ(w.Edit2->Text(), "00");
    EXPECT_EQ(w.SpinEdit1->Text(), "50");
    EXPECT_EQ(w.SpinEdit2->Text(), "50");
    EXPECT_EQ(w.Edit6->Text(), "50");
    EXPECT_EQ(w.Edit7->Text(), "00");
    EXPECT_EQ(w.Shape1->geometry(), QRect(0, 0, 0, 0));
    EXPECT_EQ(w.Edit10->Text(), "00");
    EXPECT_EQ(w.Edit11->Text(), "00");
    EXPECT_EQ(w.Edit8->Text(), "00");
    EXPECT_EQ(w.Edit9->Text(), "00");
    EXPECT_EQ(w.Edit4->Text(), "00");
    EXPECT_TRUE(w.CheckBox1->Checked());
    EXPECT_FALSE(w.CheckBox2->Checked());
    EXPECT_EQ(w.Edit3->Text(), "00");
    EXPECT_TRUE(f.errors().empty());
    EXPECT_FALSE(std::filesystem::exists(f.cwd.file(kIni)));
}

TEST(SettingsSave, FirstSaveWritesEverySectionAndKeyInOrder) {
    FormFixture f;
    f.form1->BitBtn1->click();
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(readFile(f.cwd.file(kIni)), kFirstSave);
    // Saving again changes nothing: every key is rewritten in place.
    f.form1->BitBtn1->click();
    EXPECT_EQ(readFile(f.cwd.file(kIni)), kFirstSave);
}

// One row: a file's text and a check of the controls that the row is about, run once the window
// has started on that file.
struct LoadCase {
    const char* what;
    std::string file;
    std::function<void(TForm1&)> check;
};

class SettingsLoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoadTable, ControlsShowTheFile) {
    const LoadCase& c = GetParam();
    // With false the window is not built yet. Writing the file after create() would be too late,
    // since the fields are filled at start-up.
    FormFixture f(false);
    writeFile(f.cwd.file(kIni), c.file);
    f.create();
    SCOPED_TRACE(c.what);
    c.check(*f.form1);
    EXPECT_TRUE(f.errors().empty()) << "loading reports nothing";
}

// The first 2047 characters are c and the last is Z, so a cut in the right place leaves c alone
// and a missing cut shows as a trailing Z.
const std::string kLong2048 = std::string(2047, 'c') + "Z";

// Numbers that cannot be read give the field's default: 12a and 2147483648, one above the largest
// 32-bit integer, both leave X at 50. 0x20 and $20 are hexadecimal, 2 * 16 = 32. For Orasuimm, 0
// unticks the box while 2 and -1 tick it; false is no number and leaves the default, ticked.
const LoadCase kLoadCases[] = {
    {"X as 0x20", "[Selezione]\nX=0x20\n", [](TForm1& w) { EXPECT_EQ(w.SpinEdit1->Text(), "32"); }},
    {"X as $20", "[Selezione]\nX=$20\n", [](TForm1& w) { EXPECT_EQ(w.SpinEdit1->Text(), "32"); }},
    {"X as 12a", "[Selezione]\nX=12a\n", [](TForm1& w) { EXPECT_EQ(w.SpinEdit1->Text(), "50"); }},
    {"X above the 32-bit range", "[Selezione]\nX=2147483648\n",
     [](TForm1& w) { EXPECT_EQ(w.SpinEdit1->Text(), "50"); }},
    {"centre not clamped", "[Selezione]\nX=-5\nY=99999\n",
     [](TForm1& w) {
         EXPECT_EQ(w.SpinEdit1->Text(), "-5");
         EXPECT_EQ(w.SpinEdit2->Text(), "99999");
     }},
    {"Orasuimm 0", "[Immagine finale]\nOrasuimm=0\n",
     [](TForm1& w) { EXPECT_FALSE(w.CheckBox1->Checked()); }},
    {"Orasuimm 2", "[Immagine finale]\nOrasuimm=2\n",
     [](TForm1& w) { EXPECT_TRUE(w.CheckBox1->Checked()); }},
    {"Orasuimm -1", "[Immagine finale]\nOrasuimm=-1\n",
     [](TForm1& w) { EXPECT_TRUE(w.CheckBox1->Checked()); }},
    {"Orasuimm false", "[Immagine finale]\nOrasuimm=false\n",
     [](TForm1& w) { EXPECT_TRUE(w.CheckBox1->Checked()); }},
    {"Tempo empty", "[Automatico]\nTempo=\n", [](TForm1& w) { EXPECT_EQ(w.Edit3->Text(), ""); }},
    {"Tempo missing", "[Automatico]\n", [](TForm1& w) { EXPECT_EQ(w.Edit3->Text(), "00"); }},
    {"rectangle stands where the file says, whatever the centre",
     "[Selezione]\nX=1\nY=1\nLarghezza=900\nAltezza=7\nRiquadroL=160\nRiquadroA=105\n"
     "RiquadroTop=100\nRiquadroLeft=300\n",
     [](TForm1& w) {
         // QRect takes left, top, width, height, while the file keeps size before position:
         // RiquadroLeft 300, RiquadroTop 100, RiquadroL 160, RiquadroA 105.
         EXPECT_EQ(w.Shape1->geometry(), QRect(300, 100, 160, 105));
         // No photo is loaded, so the width does not recompute the height.
         EXPECT_EQ(w.Edit6->Text(), "900");
         EXPECT_EQ(w.Edit7->Text(), "7");
     }},
    {"same names in two sections are distinct",
     "[Selezione]\nLarghezza=11\nAltezza=12\n[Immagine finale]\nLarghezza=21\nAltezza=22\n"
     "[Immagine iniziale]\nNome=a.jpg\n[Immagine finale]\nNome=b\n",
     [](TForm1& w) {
         EXPECT_EQ(w.Edit6->Text(), "11");
         EXPECT_EQ(w.Edit7->Text(), "12");
         EXPECT_EQ(w.Edit10->Text(), "21");
         EXPECT_EQ(w.Edit11->Text(), "22");
         EXPECT_EQ(w.Edit2->Text(), "a.jpg");
         EXPECT_EQ(w.Edit9->Text(), "00") << "a repeated section does not count";
     }},
    {"value of 2048 characters", "[Immagine iniziale]\nCartelladilavoro=" + kLong2048 + "\n",
     [](TForm1& w) { EXPECT_EQ(w.Edit1->Text(), std::string(2047, 'c')); }},
    {"Windows file: CRLF and Windows-1252",
     "[Immagine iniziale]\r\nCartelladilavoro=C:\\Foto\\Citt\xE8\r\n[Immagine finale]\r\n"
     "Testosuimm=Caff\xE8 \x80 1\r\n",
     [](TForm1& w) {
         // The file holds single bytes, 0xE8 for è and 0x80 for €, while the controls hold UTF-8,
         // as the literals here do. The CR before each line feed must not end up in the text.
         EXPECT_EQ(w.Edit1->Text(), "C:\\Foto\\Cittè");
         EXPECT_EQ(w.Edit4->Text(), "Caffè € 1");
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, SettingsLoadTable, ::testing::ValuesIn(kLoadCases));

TEST(SettingsSave, ControlsAreStoredAsTheyStand) {
    FormFixture f;
    TForm1& w = *f.form1;
    w.SpinEdit1->SetText("-7");
    // The centre fields are saved as numbers, so this text is stored as 0 and comes back as 0,
    // although a missing or unreadable Y would load as 50. Edit10 is saved as plain text, so abc
    // survives.
    w.SpinEdit2->SetText("no number");
    w.Edit10->SetText("abc");
    // Reading trims blanks at the ends of a value, so they would be lost if stored bare. The
    // restart below shows that a save keeps them.
    w.Edit4->SetText("  Webcam \"Lago\"  ");
    w.CheckBox1->SetChecked(false);
    w.Shape1->setGeometry(300, 100, 160, 105);
    w.BitBtn1->click();
    ASSERT_TRUE(f.errors().empty());
    const std::string text = readFile(f.cwd.file(kIni));
    EXPECT_NE(text.find("X=-7\nY=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("RiquadroL=160\nRiquadroA=105\nRiquadroTop=100\nRiquadroLeft=300\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Immagine finale]\nLarghezza=abc\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Orasuimm=0\n"), std::string::npos) << text;

    restart(f);
    TForm1& again = *f.form1;
    EXPECT_EQ(again.SpinEdit1->Text(), "-7");
    EXPECT_EQ(again.SpinEdit2->Text(), "0");
    EXPECT_EQ(again.Edit10->Text(), "abc");
    EXPECT_EQ(again.Edit4->Text(), "  Webcam \"Lago\"  ");
    EXPECT_FALSE(again.CheckBox1->Checked());
    EXPECT_EQ(again.Shape1->geometry(), QRect(300, 100, 160, 105));
}

TEST(SettingsSave, WindowsFileKeepsItsBytesAndItsOtherContent) {
    const std::string original = "; scritto a mano\r\n"
                                 "[Immagine iniziale]\r\n"
                                 "Cartelladilavoro=C:\\Foto\\Citt\xE8\r\n"
                                 "[Mio]\r\n"
                                 "Chiave=\xE8\r\n";
    FormFixture f(false);
    writeFile(f.cwd.file(kIni), original);
    f.create();
    f.form1->BitBtn1->click();
    ASSERT_TRUE(f.errors().empty());
    // Known keys rewritten in place (the same bytes), a new key at the end of its section,
    // new sections at the end, all in CRLF; the foreign section is left alone.
    std::string rest = kFirstSave.substr(kFirstSave.find("[Selezione]"));
    // Each line feed becomes CR LF, and the search goes on two characters further, past both. In
    // rest the first line feed is at 11, after [Selezione]; it turns into 11 and 12, and the next
    // search begins at 13. Going on from 12 would find the same line feed again, without end.
    for (std::size_t at = rest.find('\n'); at != std::string::npos; at = rest.find('\n', at + 2))
        rest.replace(at, 1, "\r\n");
    // Nome goes in before [Mio], since a new key belongs at the end of its section and not of the
    // file. The byte 0xE8 is the same in the rewritten folder value and in the untouched Chiave.
    EXPECT_EQ(readFile(f.cwd.file(kIni)), "; scritto a mano\r\n"
                                          "[Immagine iniziale]\r\n"
                                          "Cartelladilavoro=C:\\Foto\\Citt\xE8\r\n"
                                          "Nome=00\r\n"
                                          "[Mio]\r\n"
                                          "Chiave=\xE8\r\n" +
                                              rest);
}

TEST(SettingsSave, PathIsTakenAfreshAndADoubledSeparatorReachesTheFile) {
    FormFixture f(false);
    test::TempDir elsewhere;
    std::string dir = f.cwd.path() + "/";
    // The lambda captures dir by reference, so assigning to dir later changes the folder the
    // window is told on its next call.
    f.services.currentDir = [&dir] { return dir; };
    writeFile(f.cwd.file(kIni), "[Automatico]\nTempo=33\n");
    f.create();
    EXPECT_EQ(f.form1->Edit3->Text(), "33");
    // The folder changes between loading and saving. A path kept from start-up would send the save
    // back to the first folder.
    dir = elsewhere.path();
    f.form1->BitBtn1->click();
    ASSERT_TRUE(f.errors().empty());
    EXPECT_NE(readFile(elsewhere.file(kIni)).find("Tempo=33\n"), std::string::npos);
    EXPECT_EQ(readFile(f.cwd.file(kIni)), "[Automatico]\nTempo=33\n");
}

TEST(SettingsSave, ReadOnlyFileReportsTheFullPathAndStaysAsItWas) {
    FormFixture f;
    const std::string path = f.cwd.file(kIni);
    // Written after the window started, so Edit3 still shows 00. If the save got through, Tempo=5
    // would turn into 00 and the other keys would join it, which the comparison at the end would
    // notice.
    const std::string before = "[Automatico]\r\nTempo=5\r\n";
    writeFile(path, before);
    ::chmod(path.c_str(), 0444);
    f.form1->BitBtn1->click();
    EXPECT_EQ(f.errors(),
              std::vector<std::string>{"Unable to write to " + path + ". Permission denied."});
    EXPECT_EQ(readFile(path), before);
}

// A FIFO in the settings file's place: the window starts on the defaults at once and a save
// says why it cannot write there, the FIFO left as it is. An alarm ends the test program
// should either of them wait for a writer.
TEST(SettingsLoad, AFifoInPlaceOfTheFileHoldsNothingUp) {
    FormFixture f(false);
    const std::string path = f.cwd.file(kIni);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    ::alarm(30);
    f.create();
    EXPECT_EQ(f.form1->Edit3->Text(), "00");
    EXPECT_TRUE(f.errors().empty());
    f.form1->BitBtn1->click();
    ::alarm(0);
    EXPECT_EQ(f.errors(),
              std::vector<std::string>{"Unable to write to " + path + ". Not a regular file."});
    struct stat st {};
    // lstat looks at the entry itself, so this shows that the FIFO was not replaced by a regular
    // file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Testosuimm is the fifteenth of the seventeen keys in saving order. A save that wrote key by key
// would have stored fourteen before meeting the bad value, so an unchanged file shows that the
// values are checked first.
TEST(SettingsSave, AKeyThatCannotBeStoredStopsTheSaveBeforeAnythingIsWritten) {
    struct Case {
        const char* text;
        const char* why;
    };
    // A line break cannot stand in a one-line value; the message names the key.
    for (const Case& c :
         {Case{"due\nrighe", "holds a line break"}, Case{"a capo\r", "holds a line break"}}) {
        FormFixture f;
        const std::string path = f.cwd.file(kIni);
        const std::string before = "[Automatico]\r\nTempo=5\r\n";
        writeFile(path, before);
        f.form1->Edit4->SetText(c.text);
        ASSERT_EQ(f.form1->Edit4->Text(), c.text) << "the field keeps the text as given";
        f.form1->BitBtn1->click();
        EXPECT_EQ(f.errors(), std::vector<std::string>{"Unable to write to " + path +
                                                       ". The value of Testosuimm in "
                                                       "[Immagine finale] " +
                                                       c.why + "."});
        EXPECT_EQ(readFile(path), before) << "no key may be written";
    }
}

// ---- the close prompt ----------------------------------------------------------------------

TEST(SettingsClose, CancelClosesWithoutTouchingTheFile) {
    FormFixture f;
    f.dialogs.messageAnswers = {mrCancel};
    EXPECT_TRUE(f.form1->close());
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    const auto& box = f.dialogs.shown[0];
    EXPECT_EQ(box.kind, "message");
    EXPECT_EQ(box.text, "Salvare la configurazione ?");
    EXPECT_EQ(box.title, "Confirm");
    EXPECT_EQ(box.buttons, MsgDlgButtons::OkCancel);
    EXPECT_FALSE(std::filesystem::exists(f.cwd.file(kIni)));
    EXPECT_TRUE(f.errors().empty());
}

TEST(SettingsClose, OkSavesAsTheButtonDoesAndCloses) {
    FormFixture f;
    f.dialogs.messageAnswers = {mrOk};
    // What an update cycle puts in while the prompt is open is what gets saved.
    f.dialogs.whileOpen = [&f] { f.form1->Edit2->SetText("nuova.jpg"); };
    // The field changes while the prompt waits, so values collected before the question would save
    // the old 00.
    EXPECT_TRUE(f.form1->close());
    EXPECT_TRUE(f.errors().empty());
    // find stops at the first Nome=00, seven characters long, which belongs to [Immagine iniziale]
    // and is filled from Edit2. The Nome under [Immagine finale] stays 00.
    std::string expected = kFirstSave;
    expected.replace(expected.find("Nome=00"), 7, "Nome=nuova.jpg");
    EXPECT_EQ(readFile(f.cwd.file(kIni)), expected);
}

TEST(SettingsClose, FailedSaveKeepsTheWindowOpenAndTheNextCloseAsksAgain) {
    FormFixture f;
    // Shown first, so that isVisible() after the refused close says something: a window not yet
    // shown would be invisible either way.
    f.form1->show();
    const std::string path = f.cwd.file(kIni);
    writeFile(path, "[Automatico]\nTempo=5\n");
    ::chmod(path.c_str(), 0444);
    f.dialogs.messageAnswers = {mrOk, mrCancel};
    EXPECT_FALSE(f.form1->close()) << "the close is abandoned";
    EXPECT_TRUE(f.form1->isVisible());
    EXPECT_EQ(f.errors(),
              std::vector<std::string>{"Unable to write to " + path + ". Permission denied."});
    EXPECT_EQ(readFile(path), "[Automatico]\nTempo=5\n");

    // Still usable: once the file may be written again, the button saves.
    ::chmod(path.c_str(), 0644);
    f.form1->BitBtn1->click();
    // The list still holds the first error; a size of 1 means the second save added none.
    EXPECT_EQ(f.errors().size(), 1u);
    EXPECT_NE(readFile(path).find("Orasuimm=1\n"), std::string::npos);

    const std::size_t prompts = f.dialogs.shown.size();
    EXPECT_TRUE(f.form1->close()) << "Cancel ends the program without saving";
    ASSERT_EQ(f.dialogs.shown.size(), prompts + 1);
    EXPECT_EQ(f.dialogs.shown.back().text, "Salvare la configurazione ?");
}

} // namespace
} // namespace cd
