#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QString>

// Controls carry the names tests, plug-ins and the property bridge find them by.
template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Enter presses a focused button in the main window too, as it does in a dialog.
inline QPushButton* button(const char* name, const QString& caption, QWidget* parent) {
    auto* b = named(new QPushButton(caption, parent), name);
    b->setAutoDefault(true);
    return b;
}

// Tab moves on to the next field rather than typing a tab into the text.
inline QPlainTextEdit* memo(const char* name, QWidget* parent) {
    auto* m = named(new QPlainTextEdit(parent), name);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setTabChangesFocus(true);
    return m;
}

// Up to five characters of `pattern`.
inline QLineEdit* digitsEdit(const char* name, QWidget* parent, const QString& pattern) {
    auto* e = named(new QLineEdit(parent), name);
    e->setMaxLength(5);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    return e;
}

// Refills a box's list, keeping the text in its edit part.
inline void refill(QComboBox* box, const QStringList& items) {
    const QString shown = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(shown);
}
