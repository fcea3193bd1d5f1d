#pragma once

#include <QString>

// A private ODBC configuration (ODBCSYSINI/ODBCINI) for the tests' data sources.
class OdbcSetup {
public:
    static void useFolder(const QString& folder);
    // Declares a data source on the SQLite ODBC driver over `databaseFile`. The driver
    // manager remembers what it has looked up, so a name is never declared twice.
    static void addSqliteDataSource(const QString& name, const QString& databaseFile);
    // A data source on the PostgreSQL driver; `keys` holds its lines ("Servername=…\n…").
    static void addPostgresDataSource(const QString& name, const QString& keys);
    static bool sqliteDriverAvailable();
};
