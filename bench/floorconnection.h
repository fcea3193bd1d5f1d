#pragma once

#include "connection.h"
#include "floors.h"

#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

// The floors' own connection to the database the program uses: the file, or the server it
// reached, with the password libpq takes from PGPASSWORD.
inline kf_db openFloorDb(Database& program) {
    kf_db db{};
    int failed = 0;
    if (program.engine() == Engine::SQLite) {
        failed = kf_open_sqlite(&db, program.handle().databaseName().toUtf8());
    } else {
        QSqlQuery q(program.handle());
        if (!q.exec(QStringLiteral("SELECT host(inet_server_addr()), inet_server_port(), "
                                   "current_database(), current_user")) ||
            !q.next())
            throw std::runtime_error(q.lastError().text().toStdString());
        failed = kf_open_pg(&db, QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
                                     .arg(q.value(0).toString(), q.value(1).toString(),
                                          q.value(2).toString(), q.value(3).toString())
                                     .toUtf8());
    }
    if (failed)
        throw std::runtime_error(kf_error(&db));
    return db;
}
