#include "platform/widgets/Shape.h"

#include "platform/widgets/Style.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace cd {

namespace {
constexpr int kPenWidth = 2;
}

TShape::TShape(QWidget* parent, const Dispatcher& dispatch) : QWidget(parent), dispatch_(dispatch) {
    // The shape mixes its colours into what the widgets beneath it painted into the shared
    // backing store, so it must never clear its own area first.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setCursor(Qt::CrossCursor);
}

void TShape::sync() const {
    if (geometry() == applied_) return;
    bounds_ = applied_ = geometry();
}

void TShape::apply(QRect bounds) {
    sync();
    bounds_ = bounds;
    setGeometry(bounds.x(), bounds.y(), std::max(0, bounds.width()), std::max(0, bounds.height()));
    applied_ = geometry();
}

int TShape::Left() const {
    sync();
    return bounds_.x();
}
int TShape::Top() const {
    sync();
    return bounds_.y();
}
int TShape::Width() const {
    sync();
    return bounds_.width();
}
int TShape::Height() const {
    sync();
    return bounds_.height();
}
void TShape::SetLeft(int left) {
    apply({left, Top(), Width(), Height()});
}
void TShape::SetTop(int top) {
    apply({Left(), top, Width(), Height()});
}
void TShape::SetWidth(int width) {
    apply({Left(), Top(), width, Height()});
}
void TShape::SetHeight(int height) {
    apply({Left(), Top(), Width(), height});
}

void TShape::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // "destination OR NOT source": NOT white is black, so the brush leaves the interior as it
    // is; NOT aqua is pure red, so the pen forces red to 255 and keeps green and blue.
    p.setCompositionMode(QPainter::RasterOp_NotSourceOrDestination);
    p.fillRect(QRect(0, 0, w, h), colors::clWindow);
    // The pen lies inside the bounds, covering the outer two pixels of each edge. Filled as
    // four bands rather than stroked, so that no rasteriser rule can move the outline by a
    // pixel; the corners are covered twice, which this mix leaves unchanged.
    const int pw = std::min(kPenWidth, w);
    const int ph = std::min(kPenWidth, h);
    p.fillRect(QRect(0, 0, w, ph), colors::clAqua);
    p.fillRect(QRect(0, h - ph, w, ph), colors::clAqua);
    p.fillRect(QRect(0, 0, pw, h), colors::clAqua);
    p.fillRect(QRect(w - pw, 0, pw, h), colors::clAqua);
}

void TShape::mousePressEvent(QMouseEvent* event) {
    pressed_ |= event->button();
    event->accept();
}

void TShape::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    const QPoint at = event->position().toPoint();
    // Qt hands us the release of every button pressed on us, wherever it happens; only the
    // left button holds the mouse, so a release of another button outside our bounds is none
    // of ours.
    const bool heldLeft = button == Qt::LeftButton && pressed_.testFlag(Qt::LeftButton);
    const bool fire = rect().contains(at) || heldLeft;
    pressed_ &= ~Qt::MouseButtons(button);
    event->accept();
    if (!fire || !OnMouseUp) return;
    const Qt::KeyboardModifiers shift = event->modifiers();
    dispatch_([&] { OnMouseUp(button, shift, at.x(), at.y()); });
}

} // namespace cd
