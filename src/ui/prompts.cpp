/*
 * Dialogs go through one Prompts object. Prompts::instance returns the object given to install
 * when there is one, and otherwise a QtPrompts made on the first call. QtPrompts shows the
 * standard Qt message boxes and file dialogs, and its boxes are titled with the application's
 * name. A test can install its own Prompts and later pass nullptr to return to the real dialogs.
 */
#include "prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
// This file does not own the installed object, so the caller keeps it alive until it installs
// another one or nullptr.
Prompts* installed = nullptr;

QString title() {
    return QApplication::applicationName();
}
} // namespace

Prompts& Prompts::instance() {
    // The real dialogs are built on the first call even when a test's prompts are installed, and
    // instance() falls back to them again as soon as nullptr is installed.
    static QtPrompts real;
    return installed ? *installed : real;
}

void Prompts::install(Prompts* prompts) {
    installed = prompts;
}

void QtPrompts::message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, parent);
    box.exec();
}

void QtPrompts::warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, title(), text);
}

void QtPrompts::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, title(), text);
}

bool QtPrompts::question(QWidget* parent, const QString& text) {
    // No is the default button, so pressing Enter in the box answers No and the call returns
    // false.
    return QMessageBox::question(parent, title(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtPrompts::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString QtPrompts::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

void QtPrompts::beep() {
    QApplication::beep();
}
