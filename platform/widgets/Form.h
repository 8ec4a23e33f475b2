#pragma once

#include "platform/sys/ErrorReporter.h"

#include <QWidget>

#include <functional>
#include <string>

namespace cd {

// Qt gives the release of any button to the control that had the press. Here only the left
// button holds the mouse: the release of another button goes to the control under the pointer
// (and on to its parents when it takes none), as a press would. Call once the window exists.
void deliverReleasesUnderPointer(QWidget* window);

// Places the top-level `window` before its first showing: `where` gives the top-left corner of
// the outer frame for the outer size. The frame is known only once the window manager has
// framed the window, so it is placed by the client size first and again by the outer size as
// soon as that is known; without a window manager the frame is the client and the first
// placement stands. The windows and the message boxes alike.
void placeByOuterSize(QWidget& window, std::function<QPoint(QSize outer)> where);

// A top-level window of the program. Its client area is the widget itself.
class TForm : public QWidget {
    Q_OBJECT
public:
    enum class WindowState { Normal, Minimized };

    TForm(const Dispatcher& dispatch, QWidget* parent, Qt::WindowFlags flags);

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // Follows the real window: also right after the user restored or minimised it.
    WindowState State() const {
        return isMinimized() ? WindowState::Minimized : WindowState::Normal;
    }
    // Setting the state the window already has does nothing (no activation either).
    void SetWindowState(WindowState state);

    // Placed as `placeByOuterSize` places a window.
    void PlaceByOuterSize(std::function<QPoint(QSize outer)> where);

    // The close handler: an error that leaves it stops the closing.
    std::function<void()> OnClose;
    // Runs once the window has really closed (the close handler let it).
    std::function<void()> OnClosed;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Whether the window is minimised because our own code asked for it (not its button).
    bool minimizedByCode() const { return minimizedByCode_; }
    const Dispatcher& dispatch_;

private:
    bool minimizedByCode_ = false;
    bool releasesUnderPointer_ = false;
};

} // namespace cd
