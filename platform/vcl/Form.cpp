/*
 * Maps the window's caption, state and closing onto Qt, where closeEvent asks OnClose first and
 * tells OnClosed afterwards.
 */
#include "platform/vcl/Form.h"

#include "platform/vcl/Controls.h"

#include <QCloseEvent>

namespace cd {

TForm::TForm(const Dispatcher& dispatch, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), dispatch_(dispatch) {}

std::string TForm::Caption() const { return toStd(windowTitle()); }

void TForm::SetCaption(const std::string& caption) { setWindowTitle(toQt(caption)); }

void TForm::SetWindowState(WindowState state) {
    if (state == State())
        return;
    if (state == WindowState::Minimized) {
        showMinimized();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void TForm::closeEvent(QCloseEvent* event) {
    // A false result from the dispatcher keeps the window open and skips OnClosed; without an
    // OnClose handler the close goes ahead.
    if (OnClose && !dispatch_(OnClose)) {
        event->ignore();
        return;
    }
    event->accept();
    if (OnClosed)
        OnClosed();
}

} // namespace cd
