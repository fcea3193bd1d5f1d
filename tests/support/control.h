#pragma once

#include "protocolrecord.h"

#include <QComboBox>
#include <QWidget>

#include <vector>

// A control of a window, found by its name as a user finds it by its place on screen.
template <typename W> W* findControl(const QWidget& window, const char* name) {
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("The window has no control %s", name);
    return w;
}

// The protocol panel's eight procedure boxes ("Биопсия" ... "Бронх. смыв"), in the stored order.
inline std::vector<QComboBox*> procedureBoxes(const QWidget& window) {
    std::vector<QComboBox*> boxes;
    for (const char* column : kProcedureColumns)
        boxes.push_back(
            findControl<QComboBox>(window, (QByteArray(column) + "ComboBox").constData()));
    return boxes;
}
