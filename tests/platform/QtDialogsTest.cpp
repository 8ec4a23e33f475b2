#include "platform/widgets/QtDialogs.h"
#include "support/KeyInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace cd {
namespace {

using test::whenModalOpens;

void press(QWidget* w, Qt::Key key) {
    test::pressKey(w, key);
}

QList<QPushButton*> buttonsLeftToRight(QWidget* box) {
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

struct Answer {
    const char* name;
    std::function<void(QWidget*)> act;
    int result;
};

class WarningWithCancel : public ::testing::TestWithParam<Answer> {};

TEST_P(WarningWithCancel, AnswersByButtonKeyOrCloseBox) {
    QtDialogs dialogs;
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
        EXPECT_TRUE(buttons[0]->isDefault());
        GetParam().act(box);
    });
    EXPECT_EQ(dialogs.messageDlg("File non trovato! Controllare la cartella di lavoro.",
                                 MsgDlgType::Warning, MsgDlgButtons::OkCancel),
              GetParam().result);
    EXPECT_TRUE(seen);
}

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
        press(box, Qt::Key_Return);
        EXPECT_FALSE(box->isVisible());
    });
    dialogs.errorBox("CorvaneDravel", "JPEG error #53.");
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace cd
