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

// Orders texts as the Russian alphabet does: Ё right after Е, ё right after е, everything
// else by code point. Exposed for the tests and the SQLite collation.
int compareRussian(QStringView a, QStringView b);

// The one way a text is written into SQL: between single quotes, every quote doubled.
QString quoteSqlText(const QString& value);
