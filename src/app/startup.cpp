#include "startup.h"

#include "connection.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "prompts.h"

#include <QApplication>
#include <QLocale>

Program startProgram(const QString& folder) {
    QApplication::setApplicationName(QStringLiteral("Kalvero"));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    Program program;
    program.dataModule = std::make_unique<TKalveroDataModule>();
    if (!program.dataModule->connect(folder)) {
        Prompts::instance().message(
            nullptr, QStringLiteral("Невозможно установить соединение с базой данных!"));
        program.dataModule.reset();
        return program;
    }
    try {
        program.mainWindow =
            std::make_unique<TKalveroForm>(*program.dataModule, programFolder(folder));
    } catch (const std::exception& e) {
        showError(nullptr, e);
        program.mainWindow.reset();
        program.dataModule.reset();
    }
    return program;
}
