#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <initializer_list>

#include <gtest/gtest.h>

namespace cd::test {

// Presses and releases a key on a widget the way the window system would deliver it: through
// the application, so a key the widget ignores goes on to its parents up to the window.
// Space carries its text as a real keyboard's does (views search by it); the other keys used
// here carry none.
inline void pressKey(QWidget* target, Qt::Key key) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

inline void pressKeys(QWidget* target, std::initializer_list<Qt::Key> keys) {
    for (Qt::Key k : keys)
        pressKey(target, k);
}

// Runs `drive` on the modal box once its loop is running (the box the code under test is about
// to open), and closes the box afterwards if `drive` left it open.
inline void whenModalOpens(std::function<void(QWidget*)> drive) {
    QTimer::singleShot(0, [drive = std::move(drive)] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        drive(box);
        if (box->isVisible()) box->close();
    });
}

} // namespace cd::test
