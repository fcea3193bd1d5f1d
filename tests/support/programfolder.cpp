/*
 * Gives each test a program folder of its own. When the variable read by serverKeys is set, the
 * test also gets a PostgreSQL database copied from a template database and dropped with the
 * folder. Server statements run on a connection to the postgres maintenance database, and database
 * names join the process id with a counter, so parallel processes and fixtures never clash. In
 * server mode the SQLite main database is removed and a UDL file pointing at the server database
 * replaces it; connectionString then names that file. The rest are helpers to run SQL, read rows,
 * generate data and handle file bytes and modes.
 */
#include "programfolder.h"

#include "connection.h"
#include "dberror.h"
#include "schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString serverKeys() {
    return qEnvironmentVariable("KALVERO_TEST_PG");
}

QString serverString(const QString& database) {
    return QStringLiteral("DRIVER={KalveroTestPostgreSQL};") + serverKeys() +
           QStringLiteral(";DATABASE=") + database;
}

// Throws DbError on failure, so callers either let it end the test or catch it, as
// dropServerDatabase does.
void onServer(const QString& statement) {
    Database db;
    db.setConnectionString(serverString(QStringLiteral("postgres")));
    db.open();
    QSqlQuery q(db.handle());
    if (!q.exec(statement))
        throw DbError(q.lastError().text());
}

// A database name of this process's own.
QString newServerDatabaseName() {
    static QAtomicInt counter;
    return QStringLiteral("kv_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(counter.fetchAndAddRelaxed(1));
}

// WITH (FORCE) ends sessions still connected at teardown. A failure is recorded, not thrown,
// because this runs from destructors.
void dropServerDatabase(const QString& name) {
    try {
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "cannot drop " << name.toStdString() << ": " << e.what();
    }
}

} // namespace

bool TestingPostgres() {
    return !serverKeys().isEmpty();
}

// With initialised false nothing is written and no server database is made.
ProgramFolder::ProgramFolder(bool initialised) {
    if (!initialised)
        return;
    initFolder(path());
    if (!TestingPostgres())
        return;
    m_serverDatabase = newServerDatabaseName();
    // If this throws, the constructor fails and no destructor runs, so no drop is attempted for a
    // database that was never made.
    onServer(QStringLiteral("CREATE DATABASE %1 TEMPLATE kalvero_template").arg(m_serverDatabase));
    QFile::remove(mainDatabase());
    // Wraps the ODBC connection string as the Extended Properties of an OLE DB init string, with
    // CRLF line ends.
    const QString udl =
        QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                       "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"") +
        serverString(m_serverDatabase) + QStringLiteral("\"\r\n");
    writeBytes(file(QStringLiteral("ProtocolConnect.udl")), udl.toUtf8());
}

ProgramFolder::~ProgramFolder() {
    if (!m_serverDatabase.isEmpty())
        dropServerDatabase(m_serverDatabase);
}

EmptyServerDatabase::EmptyServerDatabase() : m_name(newServerDatabaseName()) {
    onServer(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' "
                            "LOCALE_PROVIDER icu ICU_LOCALE 'ru-RU' LOCALE 'C.UTF-8'")
                 .arg(m_name));
}

EmptyServerDatabase::~EmptyServerDatabase() {
    dropServerDatabase(m_name);
}

QList<QVariantList> rowsOf(QSqlQuery& executed) {
    QList<QVariantList> out;
    while (executed.next()) {
        QVariantList row;
        for (int i = 0; i < executed.record().count(); ++i) {
            const QVariant v = executed.value(i);
            // LongLong values become int; values of every other type pass through unchanged.
            row << (v.typeId() == QMetaType::LongLong ? QVariant(int(v.toLongLong())) : v);
        }
        out << row;
    }
    return out;
}

// Opens its own connection each time; a failing select records a non-fatal failure and gives no
// rows.
QList<QVariantList> rowsOf(const QString& connectionString, const QString& select) {
    Database db;
    db.setConnectionString(connectionString);
    db.open();
    QSqlQuery q(db.handle());
    EXPECT_TRUE(q.exec(select)) << q.lastError().text().toStdString();
    return rowsOf(q);
}

QString EmptyServerDatabase::connectionString() const {
    return serverString(m_name);
}

QString ProgramFolder::path() const {
    return m_dir.path() + u'/';
}

QString ProgramFolder::connectionString() const {
    // Without a server database this is the SQLite file's connection string; otherwise FILE NAME=
    // points at the UDL the constructor wrote.
    return m_serverDatabase.isEmpty()
               ? connectionStringOf({ConnectionTarget::SQLiteFile, mainDatabase()})
               : QStringLiteral("FILE NAME=") + file(QStringLiteral("ProtocolConnect.udl"));
}

void ProgramFolder::sql(const QString& statement) const {
    Database db;
    db.setConnectionString(connectionString());
    db.open();
    QSqlQuery q(db.handle());
    if (!q.exec(statement))
        throw DbError(q.lastError().text());
}

// Runs the database tool from the build's bin folder against this folder's connection with
// --replace, waiting up to 2 minutes. Success needs a finished run with exit code 0, and the
// tool's error output goes into the failure message.
bool ProgramFolder::generate(int patients, int protocols, int seed) const {
    QProcess tool;
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               {QStringLiteral("generate"), QStringLiteral("--connection"), connectionString(),
                QStringLiteral("--patients"), QString::number(patients),
                QStringLiteral("--protocols"), QString::number(protocols), QStringLiteral("--seed"),
                QString::number(seed), QStringLiteral("--replace")});
    const bool done = tool.waitForFinished(120000) && tool.exitCode() == 0;
    EXPECT_TRUE(done) << tool.readAllStandardError().toStdString();
    return done;
}

int fileMode(const QString& path) {
    struct stat st {};
    // Keeps only the permission bits, including setuid, setgid and sticky; e.g. 0100644 gives
    // 0644. Returns -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Returns empty both for an unreadable file and for an empty one.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Does nothing when the file cannot be opened; an existing file is truncated before writing.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}
