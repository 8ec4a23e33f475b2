/*
 * Builds the main window on the test fixture and checks its layout, tab order, clock, photo
 * search, minimising and pasting. Tests act on the form as a user would, by clicks, key events and
 * field texts, then read the controls, the recorded errors or the saved settings file. Time stands
 * still until a test advances the fixture's loop, so the clock needs no real waiting. Photos get
 * explicit modification times, because the search picks the newest.
 */
#include "selection/Scan.h"
#include "support/CasePrinter.h"
#include "support/FormFixture.h"
#include "support/KeyInput.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPoint>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace cd {
namespace {

using test::PrintTo;

using test::FormFixture;

struct ControlRow {
    // The widget's object name, by which the test finds it and which a failure reports.
    const char* name;
    int left, top, width, height; // width -1: sizes itself to its text
    const char* caption;          // nullptr: not checked
    bool enabled;
};

// Every control of the main window, positions in the client area of its parent.
const ControlRow kControls[] = {
    {"Label1", 8, 80, -1, 13, "Immagine più recente :", true},
    {"Image1", 190, 64, 689, 449, nullptr, false},
    {"Label2", 8, 32, -1, 13, "Cartella di lavoro :", true},
    {"Label3", 480, 0, 193, 20, "", true},
    {"Label4", 144, 0, 281, 20, "Pronto", true},
    {"Label5", 8, 0, 137, 20, "Stato :", true},
    {"Label6", 424, 0, 57, 20, "", true},
    {"Label9", 152, 80, 3, 13, "", true},
    {"Label10", 152, 104, 3, 13, "", true},
    {"Label15", 161, 92, -1, 13, "X", true},
    {"Label19", 192, 34, -1, 13, "Testo sull'immagine :", true},
    {"GroupBox5", 8, 168, 177, 129, "Immagine finale ", true},
    {"GroupBox1", 8, 392, 177, 121, "Automatico/Manuale ", true},
    {"Button1", 8, 128, 89, 33, "Cerca", true},
    {"Edit1", 8, 48, 153, 21, nullptr, true},
    {"Edit2", 8, 96, 137, 21, nullptr, true},
    {"Button2", 168, 48, 17, 25, "...", true},
    {"Button3", 104, 128, 81, 33, "Carica", true},
    {"Edit3", 112, 476, 33, 21, nullptr, true},
    {"StatusBar1", 0, 521, 888, 17, nullptr, true},
    {"Panel1", 16, 416, 73, 35, "Start", true},
    {"Panel2", 16, 464, 73, 35, "Stop", true},
    {"GroupBox3", 8, 304, 78, 81, "Centro ", true},
    {"GroupBox6", 90, 304, 96, 81, "Dimensione ", true},
    {"Edit8", 16, 224, 137, 21, nullptr, true},
    {"Button4", 160, 224, 17, 25, "...", true},
    {"BitBtn3", 664, 0, 57, 25, "&Help", true},
    {"BitBtn1", 784, 0, 97, 25, "Salva impostazioni", true},
    {"BitBtn2", 723, 0, 58, 25, "About", true},
    {"BitBtn5", 784, 32, 97, 25, "Monitor", true},
    {"Edit4", 296, 32, 249, 21, nullptr, true},
    {"CheckBox1", 552, 34, 97, 17, "Orario", true},
    {"Label11", 16, 16, -1, 13, "X:", true},
    {"Label12", 88, 16, -1, 13, "Y:", true},
    {"Label16", 8, 80, -1, 13, "Nome immagine finale:", true},
    {"Label17", 8, 40, -1, 13, "Cartella immagine finale:", true},
    {"Edit9", 8, 96, 89, 21, nullptr, true},
    {"Edit10", 32, 16, 33, 21, nullptr, true},
    {"Edit11", 104, 16, 33, 21, nullptr, true},
    {"CheckBox2", 100, 98, 73, 17, "Salva seq.", true},
    {"Label18", 88, 64, -1, 13, "Tempo in sec.", true},
    {"BitBtn4", 88, 24, 81, 33, "Aggiorna", true},
    {"Label7", 8, 16, -1, 13, "X:", true},
    {"Label8", 8, 48, -1, 13, "Y:", true},
    {"SpinEdit1", 21, 16, 49, 22, nullptr, true},
    {"SpinEdit2", 21, 48, 49, 22, nullptr, true},
    {"Label13", 8, 24, -1, 13, "Larghezza:", true},
    {"Label14", 16, 48, -1, 13, "Altezza:", true},
    {"Edit6", 64, 24, 30, 21, nullptr, true},
    {"Edit7", 64, 48, 30, 21, nullptr, false},
};

// Each kind of widget keeps its text under another accessor, so the casts are tried in turn. A
// widget of no listed kind gives an empty string, which fails a row that expects a caption.
QString captionOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* p = qobject_cast<TPanel*>(w)) return toQt(p->Caption());
    return {};
}

TEST(MainWindow, EveryControlStandsAtItsPlaceWithItsCaptionAndState) {
    FormFixture f;
    TForm1& form = *f.form1;
    EXPECT_EQ(form.Caption(), "Corvane Dravel v1.3");
    EXPECT_EQ(form.size(), QSize(888, 538));
    for (const auto& row : kControls) {
        SCOPED_TRACE(row.name);
        // Searches the whole tree, so controls inside group boxes are found without naming their
        // parent.
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr);
        // Relative to the parent: Edit9 at 8,96 in GroupBox5 at 8,168 stands at 16,264 in the
        // window.
        EXPECT_EQ(w->pos(), QPoint(row.left, row.top));
        EXPECT_EQ(w->height(), row.height);
        if (row.width >= 0) {
            EXPECT_EQ(w->width(), row.width);
        } else {
            // The width of a text depends on the font, so there is only a lower bound: wider than
            // the 3 pixels of the empty labels.
            EXPECT_GT(w->width(), 3);
        }
        if (row.caption) {
            // The captions hold accented letters, so they are read as UTF-8.
            EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
        }
        EXPECT_EQ(w->isEnabled(), row.enabled);
    }
    // The first-run defaults come from the settings load; the rectangle lies above the preview.
    EXPECT_FALSE(form.CheckBox2->Checked());
    const auto children = form.children();
    // Qt draws siblings in the order of children(), later ones on top, so the greater index is the
    // one above.
    EXPECT_GT(children.indexOf(form.Shape1), children.indexOf(form.Image1));
}

// The layout test finds controls at any depth, so it does not tell who their parent is; this one
// does.
TEST(MainWindow, GroupBoxesHoldTheirControls) {
    FormFixture f;
    TForm1& form = *f.form1;
    EXPECT_EQ(form.Edit9->parentWidget(), form.GroupBox5);
    EXPECT_EQ(form.CheckBox2->parentWidget(), form.GroupBox5);
    EXPECT_EQ(form.BitBtn4->parentWidget(), form.GroupBox1);
    EXPECT_EQ(form.SpinEdit2->parentWidget(), form.GroupBox3);
    EXPECT_EQ(form.Edit7->parentWidget(), form.GroupBox6);
    // Panel1 lies within the area of GroupBox1 but belongs to the window, so its position counts
    // from the window's corner.
    EXPECT_EQ(form.Panel1->parentWidget(), &form);
}

TEST(MainWindow, TheKeyboardOrderFollowsTheTabColumn) {
    FormFixture f;
    TForm1& form = *f.form1;
    // The Start and Stop panels keep their place in the column but are no tab stops: Tab goes
    // from "Aggiorna" straight on to the centre.
    const QList<QWidget*> expected = {
        form.Button1,   form.Edit1,     form.Edit2,     form.Button2,   form.Button3, form.Edit3,
        form.BitBtn4,   form.SpinEdit1, form.SpinEdit2, form.Edit9,     form.Edit10,  form.Edit11,
        form.CheckBox2, form.Edit6,     form.Edit8,     form.Button4,   form.BitBtn3, form.BitBtn1,
        form.BitBtn2,   form.BitBtn5,   form.Edit4,     form.CheckBox1, form.Button1};
    form.show();
    // The walk starts on the first entry. The list ends with Button1 again, so the last Tab also
    // proves that the order closes into a ring. Edit7 is missing from it because it is disabled.
    form.Button1->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 1; i < expected.size(); ++i) {
        ASSERT_NE(form.focusWidget(), nullptr);
        // Sent to whichever widget has the focus now, not to the expected one. After one wrong
        // stop the later ones are shifted too, so the first failure is the one to read.
        test::pressKey(form.focusWidget(), Qt::Key_Tab);
        // The loop below climbs only from a widget that is its parent's focus proxy. A wrong stop
        // thus cannot climb on to a group box or the window and hide there.
        QWidget* now = form.focusWidget();
        // A spin box's own line edit stands for the spin box.
        while (now && now != expected[i] && now->parentWidget() &&
               now->parentWidget()->focusProxy() == now)
            now = now->parentWidget();
        EXPECT_EQ(now, expected[i])
            << "Tab " << i << " went to " << (now ? now->objectName().toStdString() : "nothing");
    }
    // A click on a panel does not take the focus either.
    form.Edit4->setFocus(Qt::OtherFocusReason);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The point is about the middle of the 73 by 35 panel. The last buttons argument is the
        // state after the event: left held on the press, none on the release.
        QMouseEvent e(type, QPointF(36, 17), form.Panel2->mapToGlobal(QPointF(36, 17)),
                      Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(form.Panel2, &e);
    }
    EXPECT_EQ(form.focusWidget(), form.Edit4);
}

TEST(MainWindow, OnlyTheStatusBarFollowsTheBorder) {
    FormFixture f;
    TForm1& form = *f.form1;
    form.show();
    form.resize(1000, 700);
    // The bar keeps its height of 17 and sticks to the bottom: 700 - 17 = 683, across the full new
    // width.
    EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 683, 1000, 17));
    // Still the numbers of the layout table, although the window has grown.
    EXPECT_EQ(form.Image1->geometry(), QRect(190, 64, 689, 449));
    EXPECT_EQ(form.Panel2->geometry(), QRect(16, 464, 73, 35));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(MainWindow, TheClockShowsTheLongTimeEverySecond) {
    FormFixture f;
    EXPECT_EQ(f.form1->Label3->Caption(), "");
    // One millisecond short of the first tick; the next advance completes the 1000.
    f.loop.advance(999);
    EXPECT_EQ(f.form1->Label3->Caption(), "");
    f.loop.advance(1);
    const std::string first = f.form1->Label3->Caption();
    // The expected text is computed from the same loop the form runs on, so the time of the
    // machine plays no part.
    EXPECT_EQ(first, "-  Ora: " + longTime(f.loop));
    f.loop.advance(1000);
    // Makes sure the shown time really moved; the comparison below alone would also hold if both
    // sides stood still.
    EXPECT_NE(f.form1->Label3->Caption(), first);
    EXPECT_EQ(f.form1->Label3->Caption(), "-  Ora: " + longTime(f.loop));
    EXPECT_EQ(f.form1->StatusBar1->children().size(), 0);
}

TEST(MainWindow, CercaWritesTheNewestPhotoAndNothingElse) {
    FormFixture f;
    TForm1& form = *f.form1;
    test::writeFile(f.cwd.file("older.jpg"), "x");
    // Set by hand, 100 seconds apart: two files written one after the other could otherwise share
    // a time and leave the choice open.
    test::setMtime(f.cwd.file("older.jpg"), 1700000000);
    test::writeFile(f.cwd.file("newer.jpg"), "x");
    test::setMtime(f.cwd.file("newer.jpg"), 1700000100);
    form.Edit1->SetText(f.cwd.path());
    form.Label4->SetCaption("Pronto");
    form.Button1->click();
    EXPECT_EQ(form.Edit2->Text(), "newer.jpg");
    EXPECT_EQ(form.Label4->Caption(), "Pronto");
    // Only the name is looked up; the preview stays disabled because no picture is loaded.
    EXPECT_FALSE(form.Image1->isEnabled());
    EXPECT_TRUE(f.errors().empty());

    // Nothing to choose: the field keeps its text.
    form.Edit1->SetText(f.cwd.file("nowhere"));
    // The folder does not exist, so the search has nothing to offer, and the name found before
    // must survive.
    form.Button1->click();
    EXPECT_EQ(form.Edit2->Text(), "newer.jpg");
}

// "Cerca" follows the folder field and what happens in the folder between clicks, whatever the
// cycle asked of the folder before: each click gives what a listing of the field's folder
// gives at that moment.
TEST(MainWindow, CercaFollowsTheFolderFieldAndTheFolder) {
    FormFixture f;
    TForm1& form = *f.form1;
    test::TempDir a;
    test::TempDir b;
    // Times are given as small offsets from one base, so a larger t means a newer photo.
    const auto photo = [](const std::string& path, long long t) {
        test::writeFile(path, "x");
        test::setMtime(path, 1700000000 + t);
    };
    photo(a.file("a1.jpg"), 10);
    photo(b.file("b1.jpg"), 20);
    // The steps build on each other and must run in this order: each finds the folders as the ones
    // before left them.
    const struct {
        const char* what;
        std::function<void()> change;
        const test::TempDir& folder;
        const char* shown;
    } steps[] = {
        {"the first folder", [] {}, a, "a1.jpg"},
        {"a newer photo there", [&] { photo(a.file("a2.jpg"), 30); }, a, "a2.jpg"},
        {"another folder", [] {}, b, "b1.jpg"},
        {"a photo in the folder left", [&] { photo(a.file("a3.jpg"), 40); }, b, "b1.jpg"},
        {"back to the first", [] {}, a, "a3.jpg"},
        {"its newest deleted", [&] { unlink(a.file("a3.jpg").c_str()); }, a, "a2.jpg"},
        {"its newest made read-only", [&] { chmod(a.file("a2.jpg").c_str(), 0444); }, a, "a1.jpg"},
    };
    // Traced for folder a: a1 (10) is alone, a2 (30) beats it, a3 (40) arrives while b is shown
    // and wins on the return. Deleting a3 gives a2 back, and making a2 read-only passes the choice
    // to a1.
    for (const auto& step : steps) {
        // The folder changes before the click, and the field is set again each time even if its
        // text is the same. An answer remembered for that folder would therefore show as a stale
        // name.
        step.change();
        form.Edit1->SetText(step.folder.path());
        form.Button1->click();
        EXPECT_EQ(form.Edit2->Text(), step.shown) << step.what;
        // A fresh listing serves as a second opinion. It is dereferenced unchecked, so every step
        // has to leave at least one photo that can be chosen.
        EXPECT_EQ(form.Edit2->Text(), scanNewest(step.folder.path()).chosen->name) << step.what;
    }
    EXPECT_TRUE(f.errors().empty());
}

namespace cd {
namespace {

// Tells two ways of minimising apart: through the program's "Monitor" button the monitor stays on
// screen, while through the window's own button it goes and returns with the main window.
TEST(MainWindow, MinimisingItByItsButtonTakesTheMonitorAlongAndBringsItBack) {
    test::FormFixture f;
    f.form1->show();
    f.form1->BitBtn5Click(); // "Monitor": the main window alone is minimised
    EXPECT_TRUE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Minimized);
    f.form1->SetWindowState(TForm::WindowState::Normal);
    EXPECT_TRUE(f.form2->isVisible());

    // The user's minimise button: the whole program goes, and comes back together.
    f.form1->setWindowState(Qt::WindowMinimized);
    // The state was changed by Qt's setWindowState, with a small s, and not by the form's
    // SetWindowState; this is the way on which the monitor follows.
    EXPECT_FALSE(f.form2->isVisible());
    f.form1->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(f.form2->isVisible());

    // A hidden monitor stays hidden across that.
    f.form2->BitBtn1Click();
    // The monitor was hidden before the minimise, so the restore has to go by whether it was
    // visible then; showing it regardless would fail the last check.
    f.form1->setWindowState(Qt::WindowMinimized);
    f.form1->setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(f.form2->isVisible());
}

} // namespace
} // namespace cd

// --- Pasting into a single-line field ---------------------------------------------------------

struct PasteCase {
    // For the reader only: it holds spaces and commas, which a test name may not, so the cases are
    // named by their index.
    const char* name;
    const char* before;
    int selStart, selLength; // the selection the paste replaces (length 0: the cursor)
    const char* clipboard;
    const char* after;
    // Where the cursor stands afterwards: the start of the selection plus what came in. Over a
    // selection that is 1 + 2 = 3.
    int cursor;
};

// Only the first line of what is pasted comes in, where the cursor or selection stood; the
// rest of the field stays.
const PasteCase kPastes[] = {
    {"at the end, LF", "cam", 3, 0, "era\nlago", "camera", 6},
    {"at the start, CRLF", "cam", 0, 0, "web\r\nx", "webcam", 3},
    {"in the middle, CR", "ab", 1, 0, "X\rY\rZ", "aXb", 2},
    {"over a selection", "abcdef", 1, 3, "12\n34", "a12ef", 3},
    {"a leading break pastes nothing", "abc", 1, 0, "\nxyz", "abc", 1},
    {"a leading break over a selection removes it", "abcdef", 1, 3, "\r\nxyz", "aef", 1},
    {"without a break, all of it", "a", 1, 0, "b c", "ab c", 4},
};

class PasteTest : public ::testing::TestWithParam<PasteCase> {};

// Puts the field into the state of the case, sends Ctrl+V and checks the text, the cursor and how
// often the change handler ran.
TEST_P(PasteTest, AFieldKeepsTheFirstLine) {
    const PasteCase& c = GetParam();
    FormFixture f;
    TForm1& form = *f.form1;
    int changes = 0;
    std::string seen;
    // Set before the handler is attached, so that this change is not counted.
    form.Edit9->SetText(c.before);
    form.Edit9->OnChange = [&] {
        ++changes;
        seen = form.Edit9->Text();
    };
    form.Edit9->setSelection(c.selStart, c.selLength);
    // With nothing selected, the insertion point has to be placed explicitly.
    if (c.selLength == 0) form.Edit9->setCursorPosition(c.selStart);
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    // A real key event takes the paste through the field's own key handling, as a user's would;
    // calling a paste method could bypass it.
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(form.Edit9, &paste);
    EXPECT_EQ(form.Edit9->Text(), c.after);
    EXPECT_EQ(form.Edit9->cursorPosition(), c.cursor);
    // The change handler sees the field once, as it stands after the paste.
    const bool changed = std::string(c.before) != c.after;
    // Pasting over a selection both removes and inserts, yet the handler may run only once. Where
    // the text ends as it began, as with a leading break at a bare cursor, it must not run at all.
    EXPECT_EQ(changes, changed ? 1 : 0);
    if (changed) {
        // Catches a handler called too early, for example with the selection already removed and
        // the new text not yet in.
        EXPECT_EQ(seen, c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasteTest, ::testing::ValuesIn(kPastes),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// What the user pasted is saved as the field shows it; a centre field keeps the first line too.
TEST(MainWindow, APastedBreakNeverReachesTheSettingsFile) {
    FormFixture f;
    TForm1& form = *f.form1;
    const auto pasteInto = [](QWidget* field, const char* text) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(field, &paste);
    };
    form.Edit9->SetText("");
    pasteInto(form.Edit9, "cam\r\n");
    form.SpinEdit1->SetText("");
    // The key goes to the line edit inside the spin box, the widget that takes the typing.
    pasteInto(form.SpinEdit1->findChild<QLineEdit*>(), "12\n34");
    EXPECT_EQ(form.SpinEdit1->Text(), "12");
    form.BitBtn1->click();
    // Fatal, because the file is worth reading only if saving reported no error.
    ASSERT_TRUE(f.errors().empty());
    const std::string text = test::readFile(f.cwd.file("CorDravelconfig.INI"));
    // The break is part of the search, so a longer number such as 123 would not pass for 12.
    EXPECT_NE(text.find("X=12\n"), std::string::npos) << text;
    // Three neighbouring lines are searched for as one piece. Had the pasted "\r\n" been kept,
    // something would stand between "cam" and the next key.
    EXPECT_NE(text.find("Cartella=00\nNome=cam\nTestosuimm="), std::string::npos) << text;
    // Code writes stand as written.
    form.Edit4->SetText("a\nb");
    // Cutting at the break belongs to pasting alone; a text set by the program keeps its second
    // line.
    EXPECT_EQ(form.Edit4->Text(), "a\nb");
}

} // namespace
} // namespace cd
