#include "programfolder.h"

#include "schema.h"

#include <QFile>

ProgramFolder::ProgramFolder(bool initialised) {
    if (initialised)
        initFolder(path());
}

QString ProgramFolder::path() const {
    return m_dir.path() + u'/';
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}
