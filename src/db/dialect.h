#pragma once

#include "connection.h"

#include <QSqlDatabase>
#include <QString>

// The statements are kept as written for the original engine; this is the one place that
// adapts them to the engine actually connected.
QString adaptStatement(const QString& sql, Engine engine);

// Registers UCase, a Unicode-aware LIKE and the RUSSIAN collation on an open SQLite
// connection. Must run after every open.
void registerSqliteFunctions(const QSqlDatabase& db);
// The same on a connection of the engine's own interface.
void registerSqliteFunctions(struct sqlite3* handle);

// Counts the rows the connection changes into `counts` from now until the connection closes.
void countSqliteWrites(const QSqlDatabase& db, WriteCounts* counts);

// Orders texts as the Russian alphabet does: Ё with Е (told apart only when the texts are
// otherwise equal), everything else by code point.
int compareRussian(QStringView a, QStringView b);
// Orders names as the patient list does on the embedded database, UCase(name) COLLATE RUSSIAN:
// capitals and small letters together; names that differ only in case in a fixed order.
int compareRussianNames(QStringView a, QStringView b);

// Every character that the embedded database's LIKE takes for `c`: those of its case folding.
QString likeEquivalents(QChar c);

// The one way a text is written into SQL: between single quotes, every quote doubled.
QString quoteSqlText(const QString& value);

// The distinct values of `column` among the rows of `table` that `condition` (SQL, or empty)
// selects, NULL last when a row has it, as a column of that name. Each value is found as the
// least one after the one before: a probe of an index on the condition's columns and `column`
// per value, where a DISTINCT reads every row on an engine that cannot skip along an index.
QString distinctByIndexProbes(const QString& table, const QString& column,
                              const QString& condition);
