#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <initializer_list>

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

} // namespace cd::test
