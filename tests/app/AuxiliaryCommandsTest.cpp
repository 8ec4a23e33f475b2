/*
 * Clicks the main form's About, Help and folder buttons and checks which box opens, which page is
 * handed to the shell and what the fields hold afterwards. Most tests run on a form whose dialogs
 * and shell are fakes: answers are queued before the click, and the recorded requests are read
 * after it. The tests near the end use Qt's own loop and dialogs instead, where the click returns
 * only once the box has closed. There, whatever drives or closes the box has to be arranged before
 * the click.
 */
#include "app/Form1.h"
#include "app/Form2.h"
#include "platform/sys/QtEventLoop.h"
#include "platform/widgets/FolderBrowser.h"
#include "platform/widgets/QtDialogs.h"
#include "support/CasePrinter.h"
#include "support/Fakes.h"
#include "support/FormFixture.h"
#include "support/KeyInput.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using test::FormFixture;
using test::pressKey;
using test::pressKeys;
using test::whenModalOpens;

const std::string kAboutHead = "  Corvane Dravel ver.1.3\n\n";

// Splits at each '\n' and keeps empty lines: "a\n\nb" gives "a", "", "b". A trailing break yields
// a last empty string and an empty text yields one empty string, so the result always has at least
// one element.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // On the last line end is npos; the count is then larger than what is left, and substr
        // stops at the end of the text. After a trailing break start equals the text's size, which
        // substr still accepts.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// --- About ---------------------------------------------------------------------------------

TEST(About, ShowsOneConfirmBoxWithTheVersionAndTheSettingsFile) {
    FormFixture f;
    f.form1->BitBtn2->click();
    // Fatal on a mismatch, because the next line indexes the first box.
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    const auto& box = f.dialogs.shown[0];
    EXPECT_EQ(box.kind, "message");
    EXPECT_EQ(box.type, MsgDlgType::Confirmation);
    EXPECT_EQ(box.buttons, MsgDlgButtons::Ok);
    // A search backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    ASSERT_EQ(box.text.rfind(kAboutHead, 0), 0u) << box.text;
    const std::vector<std::string> lines = linesOf(box.text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "  Corvane Dravel ver.1.3");
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(lines[2].empty());
    // The search starts behind the heading, which holds "1.3" itself; from position 0 this check
    // would pass whatever the rest of the box said.
    EXPECT_NE(box.text.find("1.3", kAboutHead.size()), std::string::npos);
    EXPECT_NE(box.text.find(f.cwd.path() + "/CorDravelconfig.INI"), std::string::npos) << box.text;
    EXPECT_TRUE(f.shell.opened.empty());
    EXPECT_TRUE(f.errors().empty());
}

TEST(About, WhateverTheBoxAnswersNothingElseHappens) {
    // A new fixture for each answer keeps the count of boxes at one and the fields unaffected by
    // the round before.
    for (int answer : {mrOk, mrCancel}) {
        FormFixture f;
        f.form1->Edit1->SetText("/photos");
        f.dialogs.messageAnswers = {answer};
        f.form1->BitBtn2->click();
        EXPECT_EQ(f.dialogs.shown.size(), 1u);
        EXPECT_EQ(f.form1->Edit1->Text(), "/photos");
        EXPECT_EQ(f.form1->Label4->Caption(), "Pronto");
        EXPECT_TRUE(f.errors().empty());
    }
}

TEST(About, AtTheFileSystemRootTheSettingsPathHasOneSlash) {
    FormFixture f;
    // Replaced after the form was built, which works because the click asks for the current
    // directory anew.
    f.services.currentDir = [] { return std::string("/"); };
    f.form1->BitBtn2->click();
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    // The colon and space belong to the search: "/CorDravelconfig.INI" alone would also be found
    // inside "//CorDravelconfig.INI", the very result to be ruled out.
    EXPECT_NE(f.dialogs.shown[0].text.find(": /CorDravelconfig.INI"), std::string::npos)
        << f.dialogs.shown[0].text;
}

// --- Help ----------------------------------------------------------------------------------

// Where "Help" may find its page: the current directory, the copy installed under the prefix
// above the executable's folder, and the source tree of a build that was never installed.
struct HelpCase {
    const char* name;
    // Which of the three places get a page before the click.
    bool here, installed, source;
    const char* opened; // "here", "installed" or "source"
};

class Help : public ::testing::TestWithParam<HelpCase> {};

// Lays out the three places as the case says, clicks once and expects exactly one page to reach
// the shell, with no box, no error and the status unchanged.
TEST_P(Help, OpensTheFirstPageThereIsInTheCurrentDirInstalledSourceOrder) {
    const HelpCase& c = GetParam();
    FormFixture f;
    test::TempDir prefix, source;
    const std::string installedPage = prefix.path() + "/share/doc/corvane-dravel/help.htm";
    std::filesystem::create_directories(prefix.path() + "/bin");
    std::filesystem::create_directories(prefix.path() + "/share/doc/corvane-dravel");
    // The installed page is looked for from here: the folder above "bin", then
    // "share/doc/corvane-dravel". Both paths are set before the click, as the lookup happens
    // during it.
    f.services.exeDir = prefix.path() + "/bin";
    f.services.sourceDir = source.path();
    if (c.here) test::writeFile(f.cwd.file("help.htm"), "<html></html>");
    if (c.installed) test::writeFile(installedPage, "<html></html>");
    if (c.source) test::writeFile(source.file("help.htm"), "<html></html>");
    // Neither a page beside the executable nor a folder named like the page is one.
    test::writeFile(prefix.path() + "/bin/help.htm", "<html></html>");
    // A lookup that asked only whether the path exists would take this folder, and the SourceOnly
    // case would then open the wrong place.
    if (!c.installed) std::filesystem::create_directory(installedPage);

    f.form1->BitBtn3->click();
    // The words are compared as std::string, since == on two const char* would compare addresses.
    const std::string expected = std::string(c.opened) == "here"        ? f.cwd.file("help.htm")
                                 : std::string(c.opened) == "installed" ? installedPage
                                                                        : source.file("help.htm");
    EXPECT_EQ(f.shell.opened, std::vector<std::string>{expected});
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(f.form1->Label4->Caption(), "Pronto");
}

// Taking places away shows the order: all three give "here", without the current directory's page
// "installed" wins, and with neither of them "source" is left.
INSTANTIATE_TEST_SUITE_P(
    Places, Help,
    ::testing::Values(HelpCase{"AllThree", true, true, true, "here"},
                      HelpCase{"CurrentDirAndSource", true, false, true, "here"},
                      HelpCase{"InstalledAndSource", false, true, true, "installed"},
                      HelpCase{"InstalledOnly", false, true, false, "installed"},
                      HelpCase{"SourceOnly", false, false, true, "source"},
                      // With no page anywhere the current directory's is asked for, as ever, and
                      // the desktop says it is missing.
                      HelpCase{"None", false, false, false, "here"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HelpCurrentDir, FollowsTheCurrentDirectoryAtTheMomentOfTheClick) {
    FormFixture f;
    std::string cwd = "/srv/webcam";
    // Captured by reference, so the assignment between the two clicks changes what the form is
    // told. The second click also covers the root, where the path must be "/help.htm" and not
    // "//help.htm".
    f.services.currentDir = [&cwd] { return cwd; };
    f.form1->BitBtn3->click();
    cwd = "/";
    f.form1->BitBtn3->click();
    EXPECT_EQ(f.shell.opened, (std::vector<std::string>{"/srv/webcam/help.htm", "/help.htm"}));
}

// --- Folder pickers ------------------------------------------------------------------------

struct PickerCase {
    const char* name;
    bool finalFolder; // Button4 -> Edit8, otherwise Button2 -> Edit1
    // nullopt stands for a cancelled picker.
    std::optional<std::string> answer;
};

class Picker : public ::testing::TestWithParam<PickerCase> {};

// Both fields start with different texts, so a folder written to the wrong one shows up as well as
// one not written at all.
TEST_P(Picker, OkFillsTheFieldAndCancelLeavesIt) {
    const PickerCase& c = GetParam();
    FormFixture f;
    TEdit* field = c.finalFolder ? f.form1->Edit8 : f.form1->Edit1;
    TEdit* other = c.finalFolder ? f.form1->Edit1 : f.form1->Edit8;
    field->SetText("/before");
    other->SetText("/other");
    f.dialogs.folderAnswers = {c.answer};
    (c.finalFolder ? f.form1->Button4 : f.form1->Button2)->click();

    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].kind, "folder");
    EXPECT_EQ(f.dialogs.shown[0].text, "Seleziona la directory");
    // A cancel has no value, so the text set before the click is expected back.
    EXPECT_EQ(field->Text(), c.answer.value_or("/before"));
    EXPECT_EQ(other->Text(), "/other");
    EXPECT_TRUE(f.errors().empty());
}

// Each button goes through the same three outcomes: an ordinary folder, the root, and a cancel.
INSTANTIATE_TEST_SUITE_P(Fields, Picker,
                         ::testing::Values(PickerCase{"WorkingFolderOk", false,
                                                      "/home/utente/foto"},
                                           PickerCase{"WorkingFolderRoot", false, "/"},
                                           PickerCase{"WorkingFolderCancel", false, std::nullopt},
                                           PickerCase{"FinalFolderOk", true, "/var/www/webcam"},
                                           PickerCase{"FinalFolderRoot", true, "/"},
                                           PickerCase{"FinalFolderCancel", true, std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PickerLoop, TheFieldChangesOnlyOnceThePickerHasAnswered) {
    FormFixture f;
    f.form1->Edit1->SetText("/before");
    std::string seenWhileOpen;
    // Runs while the fake picker is open, before its answer is returned. If it never ran,
    // seenWhileOpen would stay empty and the first check below would fail.
    f.dialogs.whileOpen = [&] { seenWhileOpen = f.form1->Edit1->Text(); };
    f.dialogs.folderAnswers = {std::string("/after")};
    f.form1->Button2->click();
    EXPECT_EQ(seenWhileOpen, "/before");
    EXPECT_EQ(f.form1->Edit1->Text(), "/after");
}

// --- The real boxes, on Qt's own loop ------------------------------------------------------

// Both windows on the real loop, the real dialogs and the wall clock; nothing is started.
struct RealForm {
    // The values for services are given by position, so their order has to follow that of its
    // members. The lambdas capture this, so the object must stay where it was built.
    RealForm()
        : reporter(loop, [this](const std::string& text) { errors.push_back(text); }),
          dispatch(reporter), services{loop,
                                       clock,
                                       dialogs,
                                       shell,
                                       pointer,
                                       dispatch,
                                       [this] { return cwd.path(); },
                                       exeDir.path()} {
        form1 = std::make_unique<TForm1>(services);
        form2 = std::make_unique<TForm2>(services, *form1);
        // The two windows need each other: form2 takes form1 when it is built, so form1 can be
        // told of form2 only afterwards.
        form1->SetMonitor(form2.get());
    }
    // form2 was built on form1 and goes first; both go while the services, loop and dialogs they
    // were given still exist.
    ~RealForm() {
        form2.reset();
        form1.reset();
    }

    // Members are initialised in the order declared here, whatever the constructor's list says.
    // What reporter, dispatch and services are given therefore has to stand above them.
    test::TempDir cwd;
    test::TempDir exeDir;
    QtEventLoop loop;
    SystemClock clock;
    QtDialogs dialogs;
    test::FakeShell shell;
    test::FakePointer pointer;
    std::vector<std::string> errors;
    ErrorReporter reporter;
    Dispatcher dispatch;
    Services services;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

// Runs `drive` on the modal box once the box's own loop is running; should the box still be
// open afterwards, it is closed, so that no test can hang on it.

struct AboutClose {
    const char* name;
    // A plain function pointer; the lambdas in the cases convert to it because they capture
    // nothing.
    void (*close)(QWidget* box);
};

class AboutBox : public ::testing::TestWithParam<AboutClose> {};

TEST_P(AboutBox, HasOneOkAndClosesByEnterEscapeOrCloseBox) {
    RealForm r;
    // The checks on the box live in the callback, so without this flag the test would pass if no
    // box ever opened.
    bool seen = false;
    whenModalOpens([&](QWidget* box) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
        const auto* text = box->findChild<QLabel*>(QStringLiteral("text"));
        // A failed ASSERT leaves only the lambda; the test body goes on after the click.
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().startsWith(QString::fromStdString(kAboutHead)));
        const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        GetParam().close(box);
        EXPECT_FALSE(box->isVisible());
    });
    r.form1->BitBtn2->click();
    EXPECT_TRUE(seen);
    // The click has returned by now, so no modal box may be left behind.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(r.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutBox,
    ::testing::Values(AboutClose{"Enter", [](QWidget* b) { pressKey(b, Qt::Key_Return); }},
                      AboutClose{"Escape", [](QWidget* b) { pressKey(b, Qt::Key_Escape); }},
                      AboutClose{"CloseBox", [](QWidget* b) { b->close(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// The picker's loop is a nested loop of the program's: a timer keeps ticking while it is open.
// The ticks themselves pick the root folder and confirm, so the dialog closes only if they come.
TEST(RealPicker, TimersKeepTickingWhileTheBrowserIsOpen) {
    RealForm r;
    r.form1->Edit1->SetText("/before");
    int ticks = 0;
    int ticksWhileOpen = 0;
    TTimer ticker(r.loop, r.dispatch, 10, false);
    ticker.OnTimer = [&] {
        ++ticks;
        // Null when no modal widget is up or it is another kind of box, so ticks before the picker
        // opens or after it closes are not counted.
        auto* browser = qobject_cast<FolderBrowserDialog*>(QApplication::activeModalWidget());
        if (!browser) return;
        ++ticksWhileOpen;
        // Equality, not "at least", sends the keys once, even if more ticks arrive. At 10 ms a
        // tick that is after some 50 ms; Space picks the root and Return confirms it.
        if (ticksWhileOpen == 5) pressKeys(browser->tree(), {Qt::Key_Space, Qt::Key_Return});
    };
    ticker.SetEnabled(true);
    // Should the ticks never come, this ends the browser (as a cancel) instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* box = QApplication::activeModalWidget()) box->close();
    });
    // Ten seconds is far beyond what five ticks need. A browser ended this way leaves "/before" in
    // the field, so the test fails instead of passing by the back door.
    guard.start(10000);

    r.form1->Button2->click();
    EXPECT_GE(ticksWhileOpen, 5);
    EXPECT_EQ(r.form1->Edit1->Text(), "/");
    EXPECT_TRUE(r.errors.empty());
}

TEST(RealPicker, CancelLeavesTheFinalFolderAsItWas) {
    RealForm r;
    r.form1->Edit8->SetText("/var/www");
    whenModalOpens([](QWidget* box) {
        auto* browser = qobject_cast<FolderBrowserDialog*>(box);
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->tree()->selectedItems().isEmpty());
        // Down moves in the tree before Escape, so the cancel follows a move and not just an
        // untouched picker.
        pressKeys(browser->tree(), {Qt::Key_Down, Qt::Key_Escape});
    });
    r.form1->Button4->click();
    EXPECT_EQ(r.form1->Edit8->Text(), "/var/www");
}

} // namespace
} // namespace cd
