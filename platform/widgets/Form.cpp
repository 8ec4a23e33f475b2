#include "platform/widgets/Form.h"

#include "platform/widgets/Controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

namespace cd {

namespace {

// Eats the next release that reaches the widget it watches, then goes.
class EatRelease : public QObject {
public:
    explicit EatRelease(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::MouseButtonRelease;
    }
};

// Watches the mouse of one window before Qt hands it to a control.
class ReleaseUnderPointer : public QObject {
public:
    ReleaseUnderPointer(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!window_ || watched != window_->windowHandle()) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->buttons() == press->button()) pressed_ = under(press->position());
            return false;
        }
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* release = static_cast<QMouseEvent*>(event);
        // The left button, and any other while it is down, stays with the control pressed.
        if (release->button() == Qt::LeftButton || (release->buttons() & Qt::LeftButton))
            return false;
        const QPointer<QWidget> target = under(release->position());
        const QPointer<QWidget> pressed = pressed_;
        if (!pressed || target == pressed) return false;
        // Qt's own delivery still runs, so that it forgets the press, but the control pressed
        // does not see the release; then the control under the pointer gets it.
        auto* eat = new EatRelease(pressed);
        pressed->installEventFilter(eat);
        watched->event(event);
        delete eat;
        if (target) {
            QMouseEvent moved(
                QEvent::MouseButtonRelease, target->mapFromGlobal(release->globalPosition()),
                release->scenePosition(), release->globalPosition(), release->button(),
                release->buttons(), release->modifiers(), release->pointingDevice());
            QApplication::sendEvent(target, &moved);
        }
        return true;
    }

private:
    QWidget* under(QPointF at) const {
        QWidget* w = window_->childAt(at.toPoint());
        return w ? w : window_.data();
    }
    QPointer<QWidget> window_;
    QPointer<QWidget> pressed_;
};

} // namespace

void deliverReleasesUnderPointer(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (!handle) return;
    handle->installEventFilter(new ReleaseUnderPointer(window, handle));
}

TForm::TForm(const Dispatcher& dispatch, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), dispatch_(dispatch) {}

std::string TForm::Caption() const {
    return toStd(windowTitle());
}

void TForm::SetCaption(const std::string& caption) {
    setWindowTitle(toQt(caption));
}

void TForm::SetWindowState(WindowState state) {
    if (state == State()) return;
    if (state == WindowState::Minimized) {
        minimizedByCode_ = true;
        showMinimized();
    } else {
        minimizedByCode_ = false;
        showNormal();
        raise();
        activateWindow();
    }
}

void TForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        minimizedByCode_ = false; // restored, by code or by hand
}

void TForm::PlaceByOuterSize(std::function<QPoint(QSize outer)> where) {
    move(where(frameGeometry().size()));
    placement_ = std::move(where);
}

bool TForm::event(QEvent* event) {
    const bool result = QWidget::event(event);
    if (placement_ && isVisible() && frameGeometry().size() != size()) {
        // Framed now: placed again by the outer size. Nobody can have moved it before, since
        // a window is moved by its frame.
        auto where = std::move(placement_);
        placement_ = nullptr;
        move(where(frameGeometry().size()));
    }
    return result;
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!releasesUnderPointer_) {
        deliverReleasesUnderPointer(this);
        releasesUnderPointer_ = true;
    }
}

void TForm::closeEvent(QCloseEvent* event) {
    if (OnClose && !dispatch_(OnClose)) {
        event->ignore();
        return;
    }
    event->accept();
    if (OnClosed) OnClosed();
}

} // namespace cd
