/*
 * Gives files of patient data mode 0600, or 0660 when their folder has the set-group-ID bit, and
 * writes whole files in that mode through QSaveFile.
 */
#include "privatefile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

bool MakePrivate(QFileDevice& file, const QString& path) {
    struct stat folder {};
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    // A folder that cannot be examined counts as unshared and gives 0600.
    const bool shared = ::stat(dir.constData(), &folder) == 0 && (folder.st_mode & S_ISGID);
    // On the open handle: a replaced file's old mode, which QSaveFile copies, must not stay.
    return ::fchmod(file.handle(), shared ? 0660 : 0600) == 0;
}

QString WritePrivateFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    // The mode is set before any byte is written, so the contents never sit under a wider mode.
    if (!MakePrivate(f, path))
        return QString::fromLocal8Bit(strerror(errno));
    if (f.write(bytes) != bytes.size() || !f.commit())
        return f.errorString();
    return QString();
}
