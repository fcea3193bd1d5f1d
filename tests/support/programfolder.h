#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

class QSqlQuery;

// The engine the tests run on: the embedded file, or the shared server when the test script
// has started one (KALVERO_TEST_PG holds its ODBC connection keys).
bool TestingPostgres();

// A temporary program folder; with `initialised`, its databases are created as the
// administration tool creates them. On the server the main database is a fresh database of
// its own, reached through the folder's "ProtocolConnect.udl".
class ProgramFolder {
public:
    explicit ProgramFolder(bool initialised = true);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    QString path() const; // ends with a separator
    QString file(const QString& name) const { return path() + name; }
    QString mainDatabase() const { return file(QStringLiteral("Protocol2.mdb")); }
    // A connection string our layer opens, naming this folder's main database.
    QString connectionString() const;
    // Runs a statement of the test's own on the main database through a connection of its own.
    void sql(const QString& statement) const;
    // Fills the main database as `kalvero-db generate` does; false with a failure reported.
    bool generate(int patients, int protocols, int seed) const;

private:
    QTemporaryDir m_dir;
    QString m_serverDatabase; // on the server
};

// An empty database of its own on the test server, in the department's encoding and collation;
// dropped at the end.
class EmptyServerDatabase {
public:
    EmptyServerDatabase();
    ~EmptyServerDatabase();
    EmptyServerDatabase(const EmptyServerDatabase&) = delete;
    EmptyServerDatabase& operator=(const EmptyServerDatabase&) = delete;
    QString connectionString() const; // an ODBC connection string our layer opens

private:
    QString m_name;
};

// The rows an executed query returns, whole numbers as int on both engines.
QList<QVariantList> rowsOf(QSqlQuery& executed);
// The rows of a query of the test's own on the database a connection string names, through a
// connection of its own.
QList<QVariantList> rowsOf(const QString& connectionString, const QString& select);

// The permission bits of a file (0600 …), or -1 when there is none.
int fileMode(const QString& path);
QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
