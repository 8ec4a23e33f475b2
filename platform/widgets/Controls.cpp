/*
 * Builds the controls on Qt widgets and routes their changes and clicks to the handlers. In the
 * two text fields a user edit is compared with last_ and goes through the dispatcher, while a
 * write from code updates last_ and calls OnChange directly. Their validators accept any text but
 * cut pasted line breaks, unless writing_ marks the text as coming from code. Buttons and panels
 * look up OnClick at the moment of the click, so it can be set after construction.
 */
#include "platform/widgets/Controls.h"

#include "platform/sys/IntText.h"
#include "platform/widgets/Style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace cd {

std::string toStd(const QString& s) {
    return s.toStdString();
}
QString toQt(const std::string& s) {
    return QString::fromStdString(s);
}

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(left, top, width, height);
}

// Sets both roles because plain widgets paint their background from Window and text fields from
// Base. Auto-fill is needed as well, since a plain child widget otherwise lets its parent show
// through.
void setBackground(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::Base, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Labels draw with WindowText, entry fields with Text and buttons with ButtonText, so one call
// serves these kinds of widget.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

// --- TLabel ---------------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent, const std::string& caption, bool autoSize)
    : QLabel(parent), autoSize_(autoSize) {
    // Stops Qt from guessing at rich text, so a caption containing tags is shown literally.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetCaption(caption);
}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    setText(toQt(caption));
    fit();
}

void TLabel::fit() {
    if (!autoSize_) return;
    // Only the width follows the text: a caption 40 pixels wide gives a label of 41, and the
    // height stays as placed.
    const int w = caption_.empty() ? 3 : fontMetrics().horizontalAdvance(text()) + 1;
    resize(w, height());
}

// --- TEdit ----------------------------------------------------------------------------------

namespace {
// Text fields are white on any window background unless told otherwise.
void fieldLook(QWidget* w) {
    QPalette p = w->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, colors::clWindow);
        p.setColor(group, QPalette::Text, colors::clWindowText);
    }
    // A disabled field keeps the greyed look of the window around it.
    p.setColor(QPalette::Disabled, QPalette::Base, colors::clBtnFace);
    w->setPalette(p);
}
} // namespace

bool keepFirstPastedLine(QString& input, int& pos) {
    // The cursor stands right after what was put in; a line break before it came in with it.
    const QStringView before = QStringView(input).left(pos);
    qsizetype cut = -1;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before[i] == u'\n' || before[i] == u'\r') {
            cut = i;
            break;
        }
    }
    if (cut < 0) return false;
    // Drops everything from the first break up to the cursor and keeps what stood after it. If
    // "ab\ncd" is pasted between x and y, the input is "xab\ncdy" with pos 6; cut is 3, so the
    // result is "xaby" with the cursor at 3.
    input = input.left(cut) + input.mid(pos);
    pos = static_cast<int>(cut);
    return true;
}

namespace {
// Typing, pasting and dropping all pass here; code writes do not.
class SingleLine : public QValidator {
public:
    // Holds a reference to the field's flag, not a copy, so that validate sees it change around a
    // write from code.
    SingleLine(QObject* parent, const bool& writing) : QValidator(parent), writing_(writing) {}
    State validate(QString& input, int& pos) const override {
        if (!writing_) keepFirstPastedLine(input, pos);
        return Acceptable;
    }

private:
    const bool& writing_;
};
} // namespace

TEdit::TEdit(QWidget* parent, const Dispatcher& dispatch) : QLineEdit(parent), dispatch_(dispatch) {
    fieldLook(this);
    setValidator(new SingleLine(this, writing_));
    // Qt emits textEdited for edits by the user but not for setText, so writes from code do not
    // come through here.
    connect(this, &QLineEdit::textEdited, this, [this] {
        // An edit that leaves the text as it was (a paste of nothing) changes nothing.
        if (text() == last_) return;
        last_ = text();
        if (OnChange) dispatch_(OnChange);
    });
}

void TEdit::SetText(const std::string& text) {
    const QString q = toQt(text);
    if (q == this->text()) return;
    {
        // Silences Qt's own signals during the write, while writing_ makes the validator leave
        // line breaks alone. Both end with this block, before OnChange runs.
        const QSignalBlocker block(this);
        writing_ = true;
        setText(q);
        writing_ = false;
    }
    // Updated before OnChange, so a handler that writes the field again works from the current
    // text.
    last_ = q;
    if (OnChange) OnChange();
}

// --- TSpinEdit ------------------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent, const Dispatcher& dispatch)
    : QAbstractSpinBox(parent), dispatch_(dispatch) {
    fieldLook(this);
    setAccelerated(false);
    setKeyboardTracking(true);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Any text may stand in the field (pasted text too); only typed keys are filtered.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { userChanged(); });
}

void TSpinEdit::SetText(const std::string& text) {
    const QString q = toQt(text);
    if (q == lineEdit()->text()) return;
    {
        const QSignalBlocker block(lineEdit());
        writing_ = true;
        lineEdit()->setText(q);
        writing_ = false;
    }
    last_ = q;
    if (OnChange) OnChange();
}

int TSpinEdit::Value() const {
    // Text that yields no integer counts as 0, so one step up from it writes 1.
    return tryStrToInt(Text()).value_or(0);
}

void TSpinEdit::SetValue(int value) {
    SetText(intToStr(value));
}

void TSpinEdit::userChanged() {
    if (lineEdit()->text() == last_) return;
    last_ = lineEdit()->text();
    if (OnChange) dispatch_(OnChange);
}

void TSpinEdit::stepBy(int steps) {
    // Adds in 64 bits and then narrows, so the value wraps round at the ends: 2147483647 plus 1
    // becomes -2147483648.
    const long long next = static_cast<long long>(Value()) + steps;
    const auto wrapped = static_cast<int>(static_cast<unsigned>(next));
    // SetValue calls OnChange directly, so the whole write goes through the dispatcher, as a step
    // is a change by the user.
    dispatch_([this, wrapped] { SetValue(wrapped); });
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
    if (!writing_) keepFirstPastedLine(input, pos);
    return QValidator::Acceptable;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString t = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Leaves Enter to the parent widget, so that a dialog, for example, can press its default
        // button.
        event->ignore();
        return;
    }
    // Only printable characters are filtered. Arrows, Backspace and Ctrl shortcuts such as paste
    // go on to the base class.
    if (!t.isEmpty() && t.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        const QChar c = t.at(0);
        const QChar decimal = locale().decimalPoint().at(0);
        if (!(c.isDigit() || c == u'+' || c == u'-' || c == decimal)) {
            // Accepted without being passed on, so the refused character neither enters the field
            // nor reaches the parent.
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

// --- TCheckBox ------------------------------------------------------------------------------

TCheckBox::TCheckBox(QWidget* parent, const std::string& caption)
    : QCheckBox(toQt(caption), parent) {}

// --- TButton --------------------------------------------------------------------------------

namespace {

QPixmap glyphPixmap(TButton::Glyph glyph) {
    QPixmap pm(18, 18);
    // A new pixmap has undefined contents, so it must be cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
    case TButton::Glyph::Help: {
        QFont f = sansFont(16, true);
        p.setFont(f);
        p.setPen(QColor(0x00, 0x80, 0x80));
        p.drawText(QRect(0, 0, 18, 18), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case TButton::Glyph::Retry: {
        QPen pen(QColor(0x00, 0x80, 0x00), 2.5);
        p.setPen(pen);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // starts at 60 degrees and spans 280, leaving an 80-degree gap at the right, with the
        // arrow head at its upper end.
        p.drawArc(QRectF(3, 3, 12, 12), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(12, 1);
        head.lineTo(16, 5);
        head.lineTo(11, 7);
        head.closeSubpath();
        p.fillPath(head, QColor(0x00, 0x80, 0x00));
        break;
    }
    case TButton::Glyph::Cancel: {
        QPen pen(QColor(0xE0, 0x00, 0x00), 3, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(4, 4, 14, 14);
        p.drawLine(14, 4, 4, 14);
        break;
    }
    case TButton::Glyph::None:
        break;
    }
    return pm;
}

} // namespace

TButton::TButton(QWidget* parent, const Dispatcher& dispatch, const std::string& caption,
                 Glyph glyph)
    : QPushButton(toQt(caption), parent), dispatch_(dispatch) {
    // In a dialog, Qt would otherwise make a push button the default one as soon as it has the
    // focus.
    setAutoDefault(false);
    if (glyph != Glyph::None) {
        setIcon(QIcon(glyphPixmap(glyph)));
        setIconSize(QSize(18, 18));
    }
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) dispatch_(OnClick);
    });
}

// --- TPanel ---------------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent, const Dispatcher& dispatch, const std::string& caption)
    : QFrame(parent), dispatch_(dispatch), label_(new QLabel(toQt(caption), this)) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // A panel is no tab stop: it shows no focus and takes no key, only clicks.
    setFocusPolicy(Qt::NoFocus);
    label_->setAlignment(Qt::AlignCenter);
    // Presses on the caption go to the panel underneath, which tracks the click itself.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The label covers the whole panel, so its centred text stays in the middle at any size.
    label_->setGeometry(rect());
}

void TPanel::mousePressEvent(QMouseEvent* event) {
    // A press of another button clears the flag, so a left release after it is no click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // Reset before OnClick runs, so a handler that opens a nested event loop finds the press
    // already finished.
    pressed_ = false;
    event->accept();
    if (click && OnClick) dispatch_(OnClick);
}

// --- TGroupBox, TStatusBar ------------------------------------------------------------------

TGroupBox::TGroupBox(QWidget* parent, const std::string& caption)
    : QGroupBox(toQt(caption), parent) {
    // A framed box with its caption set into the top line, the children placed from the box's
    // own top-left corner.
    // A style sheet stops the window font from reaching the children, so it names it again.
    setStyleSheet(
        QStringLiteral(
            "QGroupBox, QGroupBox QWidget { font-family: \"%1\"; font-size: 11px; }"
            "QGroupBox { border: 1px solid #808080; border-radius: 0px; margin-top: 6px; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 8px; top: 0px; padding: 0px 1px; }")
            .arg(QString::fromLatin1(kSansFamily)));
}

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {
    // StyledPanel leaves the look of the frame to the current Qt style.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

} // namespace cd
