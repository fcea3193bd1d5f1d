#pragma once

#include <QString>

// Where the program finds its parts. A build keeps everything in one program folder: the
// program, its tools, the plug-ins and the lists they read, and the databases beside them. An
// installed program keeps its plug-ins and lists under lib/kalvero of its prefix, which the
// user cannot write, and the databases and data link files in a data folder of the user's.
struct ProgramFolders {
    QString program; // the plug-ins and the lists shipped with the program
    QString data;    // the databases and the data link files
    bool installed = false;
};

// The folders of a program whose executable lies in `executableFolder`, links resolved (as
// QCoreApplication::applicationDirPath gives it). Each ends in a separator.
ProgramFolders programFolders(const QString& executableFolder);
