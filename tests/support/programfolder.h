#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary program folder; with `initialised`, its databases are created as the
// administration tool creates them.
class ProgramFolder {
public:
    explicit ProgramFolder(bool initialised = true);
    QString path() const; // ends with a separator
    QString file(const QString& name) const { return path() + name; }
    QString mainDatabase() const { return file(QStringLiteral("Protocol2.mdb")); }

private:
    QTemporaryDir m_dir;
};

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
