#pragma once

#include "connection.h"

#include <QString>
#include <QStringList>

#include <vector>

enum class ColumnKind { Integer, Text, LongText, DateTime, Binary, AutoId };

struct ColumnDef {
    const char* name;
    ColumnKind kind;
};

struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;
    std::vector<const char*> primaryKey;
    std::vector<std::vector<const char*>> indexes;
};

// A database file of the program folder and the tables it holds.
struct DatabaseFileDef {
    QString fileName;
    std::vector<TableDef> tables;
    bool withReferenceRows; // the rows a department starts with
};

const DatabaseFileDef& mainDatabaseFile();      // "Protocol2.mdb"
const DatabaseFileDef& templatesDatabaseFile(); // "KalveroTemplates.mdb"
const DatabaseFileDef& imagesDatabaseFile();    // "Pictavos.mdb"
const std::vector<const DatabaseFileDef*>& databaseFiles();

// CREATE TABLE and CREATE INDEX statements of a table for an engine.
QStringList createStatements(const TableDef& table, Engine engine);

// Creates the missing database files of `folder`; an existing file is never touched.
// Returns one line per file saying what was done. Throws DbError.
QStringList initFolder(const QString& folder);

// Creates every table of the three databases on the server reached by `connectionString`;
// refuses when one of them is already there. Throws DbError.
QStringList initServer(const QString& connectionString);

// Creates the tables of `file` that the database lacks, with their indexes, in one
// transaction; returns their names (none when all are there). Throws DbError.
QStringList createMissingTables(Database& db, const DatabaseFileDef& file);

// Creates in the main database the tables made since it was, and the columns added since to
// those tables; false when one could not be (a role without the right, a file opened
// read-only): what is kept in it cannot be stored.
bool addLaterTables(Database& db);

// Whether the database's `table` has `column` (names in any case, as the engines give them).
bool tableHasColumn(Database& db, const QString& table, const QString& column);

// Adds to the main database the indexes its engine can use that it was made without. A database
// that refuses (read-only, or a role without the right) works on without them, only slower.
// The history of protocols is among them: its table with the engine's guards, created when the
// database was made before it; when the connection may not, protocol writes are refused with
// historyMissingMessage (Database::protocolWriteRefusal).
void addLaterIndexes(Database& db);
// Creates the history of protocols on a database made before it; false when the connection
// may not create it (or it is there).
bool addHistoryTable(Database& db);
// What the user is told when the history is missing and the connection may not create it:
// what is wrong and the command the administrator runs.
QString historyMissingMessage(Database& db);

// `name` as an SQL identifier, whatever it holds.
QString quoteSqlName(const QString& name);
// Gives the workstation role `role` the rows of every table and the history of protocols to
// read and add to only, on the server reached by `connectionString` as its owner. Throws
// DbError.
QStringList grantWorkstationRole(const QString& connectionString, const QString& role);
