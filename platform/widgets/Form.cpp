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

// Places its window again by the outer size once the window manager has framed it, then
// goes. Nobody can have moved the window before, since a window is moved by its frame.
class PlaceWhenFramed : public QObject {
public:
    PlaceWhenFramed(QWidget& window, std::function<QPoint(QSize)> where)
        : QObject(&window), window_(window), where_(std::move(where)) {}

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (where_ && window_.isVisible() && window_.frameGeometry().size() != window_.size()) {
            const auto where = std::move(where_);
            where_ = nullptr;
            window_.move(where(window_.frameGeometry().size()));
            window_.removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    std::function<QPoint(QSize)> where_;
};

} // namespace

void placeByOuterSize(QWidget& window, std::function<QPoint(QSize outer)> where) {
    window.move(where(window.frameGeometry().size()));
    window.installEventFilter(new PlaceWhenFramed(window, std::move(where)));
}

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
    placeByOuterSize(*this, std::move(where));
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
