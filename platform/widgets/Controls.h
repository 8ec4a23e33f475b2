#pragma once

#include "platform/sys/ErrorReporter.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

// The controls of our windows, over Qt widgets, with the behaviour the handlers rely on:
// texts are UTF-8 std::strings; a text written from code runs the change handler inside the
// write, exactly once, and only when the text differs (an error in it goes back to the writer);
// a change by the user runs it through the dispatcher. Positions are set by the window code in
// client pixels; there are no layouts.
namespace cd {

std::string toStd(const QString& s);
QString toQt(const std::string& s);

// Sets geometry in the parent's client pixels.
void place(QWidget* w, int left, int top, int width, int height);

class TLabel : public QLabel {
    Q_OBJECT
public:
    // autoSize: the label sizes itself to its text (an empty one is 3 pixels wide).
    TLabel(QWidget* parent, const std::string& caption, bool autoSize = true);
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

private:
    void fit();
    std::string caption_;
    bool autoSize_;
};

// A single-line field keeps only the first line of text pasted or dropped into it: `input` is
// the field's text after the insertion and `pos` the cursor right after what came in. Returns
// whether anything was cut. Text written from code stands as written.
bool keepFirstPastedLine(QString& input, int& pos);

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(QWidget* parent, const Dispatcher& dispatch);
    std::string Text() const { return toStd(text()); }
    void SetText(const std::string& text);
    std::function<void()> OnChange;

private:
    const Dispatcher& dispatch_;
    bool writing_ = false;
    QString last_;
};

// A spin box holding integer text with no range: its value is the integer of its text, or 0.
// Arrows and Up/Down step by 1; typing is limited to digits, signs and the decimal separator.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TSpinEdit(QWidget* parent, const Dispatcher& dispatch);
    std::string Text() const { return toStd(lineEdit()->text()); }
    void SetText(const std::string& text);
    int Value() const;
    void SetValue(int value);
    std::function<void()> OnChange;

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString& input, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void userChanged();
    const Dispatcher& dispatch_;
    QString last_;
    bool writing_ = false;
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(QWidget* parent, const std::string& caption);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
};

// Push buttons; glyph kinds draw a small stock picture left of the caption.
class TButton : public QPushButton {
    Q_OBJECT
public:
    enum class Glyph { None, Help, Retry, Cancel };
    TButton(QWidget* parent, const Dispatcher& dispatch, const std::string& caption,
            Glyph glyph = Glyph::None);
    std::function<void()> OnClick;

private:
    const Dispatcher& dispatch_;
};

// A raised panel with a centred caption that acts as a button: a left press and release
// inside it is a click.
class TPanel : public QFrame {
    Q_OBJECT
public:
    TPanel(QWidget* parent, const Dispatcher& dispatch, const std::string& caption);
    std::function<void()> OnClick;
    std::string Caption() const { return toStd(label_->text()); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const Dispatcher& dispatch_;
    QLabel* label_;
    bool pressed_ = false;
};

class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    TGroupBox(QWidget* parent, const std::string& caption);
};

// An empty status bar along the bottom edge; the window keeps it there across its width.
class TStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent);
};

// Background and font helpers for the windows' looks.
void setBackground(QWidget* w, const QColor& color);
void setTextColor(QWidget* w, const QColor& color);

} // namespace cd
