/*
 * Prepares the application and starts the program. It sets the name, version, Russian locale, Qt's
 * Russian translation, resources and window icon. Then it opens the database connection, adds
 * later tables and indexes, and builds the main window with its daily backup. startProgram tells
 * the user why on any failure and returns a Program with an empty mainWindow, which main turns
 * into exit code 1. answerCommandLine handles --help and --version and reports bad options only
 * when strict.
 */
#include "startup.h"

#include "schema.h"

#include "backupforms.h"
#include "connection.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

// Qt's own texts (the buttons of every standard dialog, the file and print dialogs, the
// terminal's help) in Russian; once for each application object.
void installQtTranslation() {
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("qtbase_ru");
    // A translator found by its object name means this application object already has one; the
    // terminal-only object in main is another object and gets its own.
    if (app->findChild<QTranslator*>(name))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void setUpApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Kalvero"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KALVERO_VERSION));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    installQtTranslation();
}

void print(FILE* stream, const QString& text) {
    // Written as UTF-8 and flushed at once, since the process may return right after.
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

} // namespace

Program startProgram(const QString& folder) {
    // The same folder serves both as the data folder and as the program folder.
    const QString f = programFolder(folder);
    return startProgram(ProgramFolders{f, f, false});
}

Program startProgram(const ProgramFolders& folders) {
    // The pictures live in a static library: registered only when asked for.
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(icons);
    setUpApplication();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/kalvero.png")));
    Program program;
    program.dataModule = std::make_unique<TKalveroDataModule>();
    if (!program.dataModule->connect(folders.data)) {
        // A server that refuses is not a missing database: a new database in the folder would
        // then be used instead of the server.
        const auto server = TKalveroDataModule::serverFailure(folders.data);
        Prompts::instance().message(
            nullptr,
            server ? QStringLiteral("Невозможно соединиться с сервером базы данных, который назван "
                                    "в файле связи с данными «%1»:\n%2\n"
                                    "Проверьте в этом файле сервер, пользователя и пароль, и "
                                    "доступен ли сервер. Новую базу данных в папке программы "
                                    "создавать не нужно: программа работала бы с ней, а не с "
                                    "сервером.")
                         .arg(server->first, server->second)
                   : QStringLiteral("Невозможно установить соединение с базой данных!\n"
                                    "Искали базу данных: %1.\n"
                                    "Новую базу данных в этой папке создает команда:\n"
                                    "kalvero-db init \"%2\"")
                         .arg(TKalveroDataModule::describeAttempts(folders.data), folders.data));
        // With neither a data module nor a window, the caller ends with code 1.
        program.dataModule.reset();
        return program;
    }
    try {
        // Both run before the main window is built; an exception from either is shown below and
        // ends the start.
        addLaterTables(program.dataModule->ADOConnection);
        addLaterIndexes(program.dataModule->ADOConnection);
        // Said once here; each refused write of a protocol says it again.
        if (const QString& why = program.dataModule->ADOConnection.protocolWriteRefusal();
            !why.isEmpty())
            Prompts::instance().warning(nullptr, why);
        program.mainWindow = std::make_unique<TKalveroForm>(*program.dataModule, folders.program);
        AttachDailyBackup(*program.mainWindow, program.dataModule->ADOConnection.target(),
                          folders.data);
    } catch (const std::exception& e) {
        showError(nullptr, e);
        // The window goes before the data module, which it holds by reference.
        program.mainWindow.reset();
        program.dataModule.reset();
    }
    return program;
}

std::optional<int> answerCommandLine(const QStringList& arguments, bool strict) {
    setUpApplication();
    // The folders appear in the help text so the user sees where data and modules are looked for.
    const ProgramFolders folders = programFolders(QCoreApplication::applicationDirPath());
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kalvero: регистр пациентов и протоколы бронхоскопии отделения.\n\n"
                       "Базы данных и файлы связи с данными: %1\n"
                       "Модули и списки программы: %2")
            .arg(folders.data, folders.program));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // A parse error is not acted on yet: help and version are still answered when an unknown
    // option stands beside them.
    const bool parsed = parser.parse(arguments);
    // In Qt 6, addHelpOption also registers --help-all, which isSet(help) does not cover.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QCoreApplication::applicationName() + u' ' +
                          QCoreApplication::applicationVersion() + u'\n');
        return 0;
    }
    // When not strict (the first pass in main), a bad option falls through so that it is reported
    // only once, by the second pass.
    if (!parsed && strict) {
        print(stderr, QStringLiteral("kalvero: %1\n").arg(parser.errorText()));
        return 2;
    }
    // No answer: main goes on starting.
    return std::nullopt;
}
