/*
 * Keeps a private ODBC configuration in one folder for the tests. The driver list is written to
 * odbcinst.ini once, and each added data source is kept in memory while odbc.ini is rewritten
 * whole. The environment variables point the driver manager at that folder, so useFolder must run
 * before any source is added or looked up; the state is process-wide.
 */
#include "odbcsetup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace {
QString folderPath;
QMap<QString, QString> sources;

const QString kDriver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");

// The driver manager caches its ini files by modification time in whole seconds, so each
// rewrite gets a time of its own.
void writeFile(const QString& path, const QString& content) {
    // Each write stamps the file one second further into the future than the last: the first gets
    // now + 1 s, the second now + 2 s. Two rewrites in the same second therefore still differ.
    static qint64 generation = 0;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(content.toUtf8());
    f.setFileTime(QDateTime::currentDateTime().addSecs(++generation),
                  QFileDevice::FileModificationTime);
}

// Each source's keys, one "Key=Value" a line.
void writeSources() {
    QString ini;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        ini += QStringLiteral("[%1]\n%2\n").arg(it.key(), it.value());
    writeFile(folderPath + QStringLiteral("/odbc.ini"), ini);
}
} // namespace

void OdbcSetup::useFolder(const QString& folder) {
    folderPath = folder;
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/odbcinst.ini"),
              QStringLiteral("[KalveroTestSQLite]\nDriver=%1\n\n[KalveroTestPostgreSQL]\n"
                             "Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n")
                  .arg(kDriver));
    writeSources();
    qputenv("ODBCSYSINI", folder.toUtf8());
    qputenv("ODBCINI", (folder + QStringLiteral("/odbc.ini")).toUtf8());
}

void OdbcSetup::addSqliteDataSource(const QString& name, const QString& databaseFile) {
    // A repeated name replaces its entry, and the whole file is rewritten.
    sources[name] = QStringLiteral("Driver=KalveroTestSQLite\nDatabase=%1\n").arg(databaseFile);
    writeSources();
}

void OdbcSetup::addPostgresDataSource(const QString& name, const QString& keys) {
    sources[name] = QStringLiteral("Driver=KalveroTestPostgreSQL\n") + keys;
    writeSources();
}

bool OdbcSetup::sqliteDriverAvailable() {
    return QFileInfo::exists(kDriver);
}
