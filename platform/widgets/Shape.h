#pragma once

#include "platform/sys/ErrorReporter.h"

#include <QRect>
#include <QWidget>

#include <functional>

namespace cd {

// The selection rectangle: a 2-pixel outline drawn "screen OR NOT pen" with an aqua pen, which
// forces the red channel of what lies beneath to 255 and leaves green and blue; the interior,
// the same mix with a white brush, leaves the pixels beneath unchanged. It lies above the
// preview and receives every press and release inside its bounds, any button; a left press
// holds the mouse until release.
class TShape : public QWidget {
    Q_OBJECT
public:
    TShape(QWidget* parent, const Dispatcher& dispatch);

    // The bounds are signed, as a hand-edited settings file or a negative cut-out width may
    // make them: kept as given, they come back exactly and the geometry's numbers hold. A
    // rectangle of negative width or height covers nothing and shows nothing. A change of the
    // widget's geometry from elsewhere counts as new bounds.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    QRect Bounds() const { return {Left(), Top(), Width(), Height()}; }
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    // Button released over the shape (or the left button anywhere after a left press on it);
    // x and y are in the shape's own coordinates.
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync() const;
    void apply(QRect bounds);

    const Dispatcher& dispatch_;
    Qt::MouseButtons pressed_;
    mutable QRect bounds_;  // signed: width and height may be negative
    mutable QRect applied_; // the widget geometry that stands for them
};

} // namespace cd
