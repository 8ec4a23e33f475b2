/*
 * Opens message and error boxes as real widgets and examines them from inside while the opening
 * call is still blocked. A callback is registered with whenModalOpens before the call; it looks at
 * the title, text and buttons and then closes the box, which lets messageDlg or errorBox return.
 * The value returned is compared with the one expected for that way of closing. The wrapping cases
 * call wrapMessage directly with texts worked out by hand, and the last test sends an over-long
 * path through the whole box.
 */
#include "platform/widgets/QtDialogs.h"
#include "support/CasePrinter.h"
#include "support/KeyInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace cd {
namespace {

using test::PrintTo;

using test::whenModalOpens;

void press(QWidget* w, Qt::Key key) {
    test::pressKey(w, key);
}

// Sorted by x because findChildren follows the object tree, not the layout. The positions mean
// something only once the box has been laid out, so call this from inside a whenModalOpens
// callback.
QList<QPushButton*> buttonsLeftToRight(QWidget* box) {
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

// One way to answer a box: act has to close the box it is given, and result is the code messageDlg
// should then return. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct Answer {
    const char* name;
    std::function<void(QWidget*)> act;
    int result;
};

class WarningWithCancel : public ::testing::TestWithParam<Answer> {};

TEST_P(WarningWithCancel, AnswersByButtonKeyOrCloseBox) {
    QtDialogs dialogs;
    // Checked after the call, since the expectations inside the callback prove nothing if no box
    // ever opened.
    bool seen = false;
    whenModalOpens([&](QWidget* box) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Warning"));
        EXPECT_TRUE(box->isModal());
        const auto* text = box->findChild<QLabel*>(QStringLiteral("text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(),
                  QStringLiteral("File non trovato! Controllare la cartella di lavoro."));
        const auto buttons = buttonsLeftToRight(box);
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        EXPECT_EQ(buttons[1]->text(), QStringLiteral("Cancel"));
        // Return presses the default button, which the Enter case below relies on.
        EXPECT_TRUE(buttons[0]->isDefault());
        // Comes last, because the answer closes the box that the lines above look into.
        GetParam().act(box);
    });
    EXPECT_EQ(dialogs.messageDlg("File non trovato! Controllare la cartella di lavoro.",
                                 MsgDlgType::Warning, MsgDlgButtons::OkCancel),
              GetParam().result);
    EXPECT_TRUE(seen);
}

// Escape and the close box both give mrCancel here because the box has a Cancel button; with OK
// alone they give mrOk, as the next test shows. The last two cases pick the buttons by position,
// in the order checked above.
INSTANTIATE_TEST_SUITE_P(
    Ways, WarningWithCancel,
    ::testing::Values(
        Answer{"Enter", [](QWidget* b) { press(b, Qt::Key_Return); }, mrOk},
        Answer{"Escape", [](QWidget* b) { press(b, Qt::Key_Escape); }, mrCancel},
        Answer{"CloseBox", [](QWidget* b) { b->close(); }, mrCancel},
        Answer{"OkButton", [](QWidget* b) { buttonsLeftToRight(b)[0]->click(); }, mrOk},
        Answer{"CancelButton", [](QWidget* b) { buttonsLeftToRight(b)[1]->click(); }, mrCancel}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConfirmWithOkOnly, EscapeAndTheCloseBoxGiveOk) {
    QtDialogs dialogs;
    // The unary plus turns each lambda into a plain function pointer. Two bare lambdas have two
    // different types, and the list could not be deduced from them.
    for (auto act :
         {+[](QWidget* b) { press(b, Qt::Key_Escape); }, +[](QWidget* b) { b->close(); }}) {
        whenModalOpens([&](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
            EXPECT_EQ(buttonsLeftToRight(box).size(), 1);
            act(box);
        });
        EXPECT_EQ(dialogs.messageDlg("?", MsgDlgType::Confirmation, MsgDlgButtons::Ok), mrOk);
    }
}

TEST(ErrorBox, HasTheTitleTheTextAndOneOk) {
    QtDialogs dialogs;
    bool seen = false;
    whenModalOpens([&](QWidget* box) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("CorvaneDravel"));
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("text"))->text(),
                  QStringLiteral("JPEG error #53."));
        const auto buttons = buttonsLeftToRight(box);
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        // The key closes the box before the call returns, so its visibility can be checked
        // straight away, still inside the callback.
        press(box, Qt::Key_Return);
        EXPECT_FALSE(box->isVisible());
    });
    dialogs.errorBox("CorvaneDravel", "JPEG error #53.");
    EXPECT_TRUE(seen);
}

// --- Long messages ---------------------------------------------------------------------------

struct WrapCase {
    const char* name;
    const char* text;
    const char* widest; // the widest line allowed: its own width is the limit
    const char* wrapped;
};

// Worked by hand: words go on while they fit, a break takes the place of one blank, and a word
// wider than the limit is cut where the line is full.
const WrapCase kWraps[] = {
    {"short stays", "JPEG error #53.", "JPEG error #53.", "JPEG error #53."},
    {"at the last blank that fits", "aaa bbb ccc", "aaa bbb", "aaa bbb\nccc"},
    {"one word per line", "aaa bbb ccc", "bbb", "aaa\nbbb\nccc"},
    {"a path cut where the line is full", "/x/yyyyyyyy", "/x/yyy", "/x/yyy\nyyyyy"},
    {"a path after a word", "Cannot /ab/cdefgh", "Cannot /a", "Cannot\n/ab/cdefg\nh"},
    {"lines of its own stay", "aaa\n\nbbb ccc", "bbb", "aaa\n\nbbb\nccc"},
    {"leading and doubled blanks stay", "  ver.1.3  x", "  ver.1.3  x", "  ver.1.3  x"},
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, BreaksAsWorkedOut) {
    const WrapCase& c = GetParam();
    const QFontMetrics metrics(QApplication::font());
    // The limit is measured in the same font as the text, so the cases do not depend on which font
    // is installed.
    const int limit = metrics.horizontalAdvance(QString::fromUtf8(c.widest));
    EXPECT_EQ(wrapMessage(QString::fromUtf8(c.text), metrics, limit).toStdString(), c.wrapped)
        << c.name;
}

// The tests are called case0, case1 and so on, since the names in the table hold blanks, which a
// test name may not; the readable name is printed on failure.
INSTANTIATE_TEST_SUITE_P(Cases, WrapTest, ::testing::ValuesIn(kWraps),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// The box for a 300-character final name: every line within two thirds of the screen's width,
// no character lost, and the whole box on the screen.
TEST(ErrorBox, ALongMessageWrapsAndTheBoxStaysOnTheScreen) {
    // 12 characters of folder and 288 of name make the 300. They hold no blank, so the path can be
    // wrapped only by cutting it.
    const std::string path = "/srv/webcam/" + std::string(288, 'n');
    const std::string message = "Cannot create file \"" + path + ".jpg\". Permission denied.";
    QtDialogs dialogs;
    bool seen = false;
    whenModalOpens([&](QWidget* box) {
        seen = true;
        const QRect screen = box->screen()->geometry();
        EXPECT_TRUE(screen.contains(box->frameGeometry()))
            << "box at " << box->x() << "," << box->y() << ", " << box->width() << " wide";
        auto* label = box->findChild<QLabel*>(QStringLiteral("text"));
        const QString shown = label->text();
        EXPECT_GT(shown.count(u'\n'), 0);
        // Each line is measured in the label's own font. The limit is whole-number arithmetic: on
        // a screen 1280 wide it is 853.
        for (const QString& line : shown.split(u'\n'))
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), screen.width() * 2 / 3);
        // A break either replaced a blank or was put inside a word. With the breaks taken out of
        // the shown text and the blanks out of both, the two are equal only if no other character
        // was lost or added.
        QString joined = shown;
        joined.remove(u'\n');
        QString original = QString::fromStdString(message);
        EXPECT_EQ(joined.remove(u' '), original.remove(u' '));
        press(box, Qt::Key_Return);
    });
    dialogs.errorBox("CorvaneDravel", message);
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace cd
