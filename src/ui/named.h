#pragma once

#include <QPushButton>
#include <QString>

// Controls carry the names tests, plug-ins and the property bridge find them by.
template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

inline QPushButton* button(const char* name, const QString& caption, QWidget* parent) {
    return named(new QPushButton(caption, parent), name);
}
