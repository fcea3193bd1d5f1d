#pragma once

#include <QStringList>
#include <QTextStream>

// A command of kalvero-db that lives beside the code it serves (a plug-in's headless commands
// are added to the tool by the plug-in's folder): it registers itself at start-up.
struct ToolCommand {
    const char* name;  // the first word on the command line
    const char* usage; // its lines of the help text, indented as the others
    // Returns the process's exit code: 0 done, 1 failed, 2 wrong arguments.
    int (*run)(const QStringList& args, QTextStream& out, QTextStream& err);
};

// Adds `command` to the tool; returns true so that a static can hold the result.
bool RegisterToolCommand(const ToolCommand& command);
