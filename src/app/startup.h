#pragma once

#include <QString>

#include <memory>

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

// Connects to the database of `folder` and creates the main window (not yet shown).
// Returns an empty Program when no connection opens or the window cannot start.
Program startProgram(const QString& folder);
