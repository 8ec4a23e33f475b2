#include "platform/widgets/ImageView.h"

#include "imaging/RasterOps.h"

#include <QMouseEvent>
#include <QPainter>

namespace cd {

namespace {

// The monitor's fit: at its own size when it fits, else shrunk keeping its proportions by
// dropping rows and columns, centred; the margins keep the window's background.
void paintFitted(QPainter& p, const Picture& picture, QSize area) {
    const PictureFit fit =
        fitPicture(picture.width(), picture.height(), area.width(), area.height());
    if (fit.width <= 0 || fit.height <= 0) return;
    p.drawImage(fit.left, fit.top, picture.render(fit.width, fit.height));
}

} // namespace

TImage::TImage(QWidget* parent, const Dispatcher& dispatch, Fit fit)
    : QWidget(parent), dispatch_(dispatch), fit_(fit) {
    // Where there is no picture (or the fitted picture leaves a margin) the window's own
    // background shows through.
    setAutoFillBackground(false);
}

void TImage::SetPicture(PicturePtr picture) {
    picture_ = std::move(picture);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (!picture_ || picture_->width() <= 0 || picture_->height() <= 0 || width() <= 0 ||
        height() <= 0)
        return;
    // Nobody sees a minimised window, and a photo's picture decodes when drawn: a platform that
    // paints it all the same gets nothing, and the picture is drawn when the window comes back.
    if (window()->isMinimized()) return;
    // Painting is not a handler: a picture that cannot be drawn (memory, a decoder that gave
    // up) shows as an empty view, and nothing may reach Qt.
    try {
        QPainter p(this);
        if (fit_ == Fit::Stretch) {
            p.drawImage(0, 0, picture_->render(width(), height()));
        } else {
            paintFitted(p, *picture_, size());
        }
    } catch (...) {
    }
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && OnClick) dispatch_(OnClick);
}

} // namespace cd
