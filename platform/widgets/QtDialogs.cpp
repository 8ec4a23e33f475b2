/*
 * Shows the program's modal message boxes and passes folder prompts on to the folder browser. A
 * message box lives on the stack of the call that shows it: the constructor lays it out around
 * text already broken into lines, run() sizes and places it, and exec() blocks until a button,
 * Escape or the close box ends it through done(). The code given to done() is what run() returns.
 */
#include "platform/widgets/QtDialogs.h"

#include "platform/widgets/Controls.h"
#include "platform/widgets/FolderBrowser.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/Style.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace cd {

QString wrapMessage(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    const auto fits = [&](const QString& line) {
        return metrics.horizontalAdvance(line) <= maxWidth;
    };
    QStringList out;
    // Empty parts are kept by both splits, so blank lines and runs of blanks inside a line
    // survive.
    for (const QString& paragraph : text.split(u'\n')) {
        QString line;
        bool lineStarted = false; // a line may begin with blanks: the words between are empty
        // Words go on the line while they fit; a word longer than a whole line (a path) is
        // broken where the line is full.
        for (QString word : paragraph.split(u' ')) {
            const QString joined = lineStarted ? line + u' ' + word : word;
            if (fits(joined)) {
                line = joined;
                lineStarted = true;
                continue;
            }
            if (lineStarted) {
                out << line;
                line.clear();
            }
            while (!fits(word)) {
                // Starts at one so that the word gets shorter on each pass even when a single
                // character is wider than maxWidth. With room for 4 equal characters, "cdefghij"
                // gives "cdef" here and leaves "ghij". maxWidth must not be negative, as even an
                // empty word has width 0.
                qsizetype n = 1;
                while (n < word.size() && fits(word.left(n + 1)))
                    ++n;
                out << word.left(n);
                word = word.mid(n);
            }
            line = word;
        }
        out << line;
    }
    return out.join(u'\n');
}

namespace {

// Escape picks the cancel result (or OK when it is the only button); the close box too.
class MessageBox final : public QDialog {
public:
    MessageBox(const QString& title, QStyle::StandardPixmap icon, const QString& text,
               bool withCancel)
        : withCancel_(withCancel) {
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        // Set before the text is wrapped: the metrics below are taken from font(), and must be
        // those the label draws with.
        setFont(sansFont(11));
        auto* iconLabel = new QLabel;
        iconLabel->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
        iconLabel->setAlignment(Qt::AlignTop);
        // A long message wraps at about two thirds of the screen's width, as the system's boxes
        // do, so that the box always fits on the screen.
        const QScreen* screen = QGuiApplication::primaryScreen();
        // On a screen 1920 wide the text gets at most 1280 pixels; 800 serves when no screen is
        // known.
        const int maxWidth = screen ? screen->geometry().width() * 2 / 3 : 800;
        auto* textLabel = new QLabel(wrapMessage(text, QFontMetrics(font()), maxWidth));
        // Keeps a message that contains markup characters, such as "<", from being read as rich
        // text.
        textLabel->setTextFormat(Qt::PlainText);
        textLabel->setObjectName(QStringLiteral("text"));
        auto* top = new QHBoxLayout;
        top->addWidget(iconLabel);
        top->addSpacing(8);
        top->addWidget(textLabel, 1);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* ok = new QPushButton(QStringLiteral("OK"));
        ok->setObjectName(QStringLiteral("OK"));
        ok->setDefault(true);
        row->addWidget(ok);
        connect(ok, &QPushButton::clicked, this, [this] { done(mrOk); });
        if (withCancel) {
            auto* cancel = new QPushButton(QStringLiteral("Cancel"));
            cancel->setObjectName(QStringLiteral("Cancel"));
            row->addWidget(cancel);
            connect(cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
        }
        row->addStretch();
        // The labels and buttons were made without a parent; adding their rows to the dialog's own
        // layout makes them its children, so they are deleted with it.
        auto* outer = new QVBoxLayout(this);
        outer->addLayout(top);
        outer->addSpacing(10);
        outer->addLayout(row);
        ok->setFocus();
    }

    int run() {
        // Must come before the placing, which first works from the client size.
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // The function is called again during exec(), once the frame is known, so it holds its
            // own copy of the screen's rectangle.
            placeByOuterSize(*this, [area = screen->geometry()](QSize outer) {
                // On a 1920 x 1080 screen at the origin, an outer size of 400 x 200 gives (959,
                // 539) - (199, 99) = (760, 440).
                QPoint at = area.center() - QRect(QPoint(), outer).center();
                // Kept on the screen, its top-left corner first where it cannot fit whole.
                at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
                // bottom() is the last row inside the rectangle, hence the + 1. The max is applied
                // last, so a box taller than the screen starts at its top edge.
                at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
                return at;
            });
        }
        return exec();
    }

protected:
    // QDialog sends both Escape and the close box here; its own version would end with
    // QDialog::Rejected instead of one of our codes.
    void reject() override { done(withCancel_ ? mrCancel : mrOk); }

private:
    bool withCancel_;
};

} // namespace

int QtDialogs::messageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) {
    const bool warning = type == MsgDlgType::Warning;
    MessageBox box(warning ? QStringLiteral("Warning") : QStringLiteral("Confirm"),
                   warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion,
                   toQt(text), buttons == MsgDlgButtons::OkCancel);
    const int result = box.run();
    // Any result other than mrOk counts as cancel. A box with only OK gives mrOk however the user
    // closes it.
    return result == mrOk ? mrOk : mrCancel;
}

void QtDialogs::errorBox(const std::string& title, const std::string& text) {
    MessageBox box(toQt(title), QStyle::SP_MessageBoxCritical, toQt(text), false);
    // The result is dropped, since OK is the only answer this box offers.
    box.run();
}

std::optional<std::string> QtDialogs::browseFolder(const std::string& prompt) {
    return browseForFolder(prompt, nullptr);
}

QPoint QtPointer::globalPos() const {
    return QCursor::pos();
}

} // namespace cd
