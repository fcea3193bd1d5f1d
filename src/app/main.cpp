/*
 * Answers the command line and then opens the main window and runs the event loop.
 */
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    {
        // --help and --version answer before the window system starts: no display needed.
        QCoreApplication terminal(argc, argv);
        if (const std::optional<int> code = answerCommandLine(QCoreApplication::arguments(), false))
            return *code;
    }
    QApplication app(argc, argv);
    // Only this strict pass ends on an unknown option, with code 2; the first pass answers just
    // help and version.
    if (const std::optional<int> code = answerCommandLine(QCoreApplication::arguments(), true))
        return *code;
    Program program = startProgram(programFolders(QCoreApplication::applicationDirPath()));
    if (!program.mainWindow)
        return 1;
    program.mainWindow->show();
    return app.exec();
}
