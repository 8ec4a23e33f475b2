#include "platform/widgets/Form.h"

#include "platform/widgets/Controls.h"

#include <QCloseEvent>
#include <QEvent>

namespace cd {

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

void TForm::closeEvent(QCloseEvent* event) {
    if (OnClose && !dispatch_(OnClose)) {
        event->ignore();
        return;
    }
    event->accept();
    if (OnClosed) OnClosed();
}

} // namespace cd
