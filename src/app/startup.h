#pragma once

#include "programfolders.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TKalveroDataModule;
class TKalveroForm;

// What start-up leaves running: the data module and the main window, or nothing when the
// database cannot be reached (the user has been told).
// Members are destroyed in reverse order: the window (and its statements) before the
// connection it runs them on.
struct Program {
    std::unique_ptr<TKalveroDataModule> dataModule;
    std::unique_ptr<TKalveroForm> mainWindow;
};

// Connects to the database of the data folder and creates the main window (not yet shown),
// with the plug-ins and lists of the program folder. Returns an empty Program when no
// connection opens or the window cannot start.
Program startProgram(const ProgramFolders& folders);
// The same for a folder that holds everything, as a build's program folder does.
Program startProgram(const QString& folder);

// Answers --help (which names the folders the program uses) and --version on the terminal;
// the exit code when the program must end there. `strict`: an option the program does not
// know is an error (the window system has taken its own options by then).
std::optional<int> answerCommandLine(const QStringList& arguments, bool strict);
