#pragma once

#include <QWidget>

// A control of a window, found by its name as a user finds it by its place on screen.
template <typename W> W* findControl(const QWidget& window, const char* name) {
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("The window has no control %s", name);
    return w;
}
