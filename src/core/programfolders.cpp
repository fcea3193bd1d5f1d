#include "programfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString withSeparator(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

ProgramFolders programFolders(const QString& executableFolder) {
    const QDir bin(executableFolder);
    // An installed program is known by its library folder beside bin/; a build has none.
    const QFileInfo library(bin.filePath(QStringLiteral(KALVERO_LIBRARY_FROM_BIN)));
    if (!library.isDir()) {
        const QString folder = withSeparator(bin.absolutePath());
        return {folder, folder, false};
    }
    // The user's own, where the user may write; workstations share a department's data
    // through the server.
    return {withSeparator(library.canonicalFilePath()),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/kalvero/"),
            true};
}
