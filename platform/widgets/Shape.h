#pragma once

#include "platform/sys/ErrorReporter.h"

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

    // Button released over the shape (or the left button anywhere after a left press on it);
    // x and y are in the shape's own coordinates.
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const Dispatcher& dispatch_;
    Qt::MouseButtons pressed_;
};

} // namespace cd
