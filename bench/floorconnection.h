// The floors' own connection to the database a program's connection reaches: the same file, or
// on the server the host, port, database and user it reached, with the password libpq takes
// from PGPASSWORD (bench/server.sh and the exchange scripts set it).
#pragma once

#include "connection.h"
#include "floors.h"

#include <QByteArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <stdexcept>
#include <string>

class FloorConnection {
public:
    explicit FloorConnection(const Database& program) {
        int failed = 0;
        if (program.engine() == Engine::SQLite) {
            failed = kf_open_sqlite(&m_db, program.handle().databaseName().toUtf8());
        } else {
            QSqlQuery q(program.handle());
            if (!q.exec(QStringLiteral("SELECT host(inet_server_addr()), inet_server_port(), "
                                       "current_database(), current_user")) ||
                !q.next())
                throw std::runtime_error(q.lastError().text().toStdString());
            failed = kf_open_pg(&m_db, QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
                                           .arg(q.value(0).toString(), q.value(1).toString(),
                                                q.value(2).toString(), q.value(3).toString())
                                           .toUtf8());
        }
        if (failed) {
            const std::string message = std::string("the floor's connection: ") + kf_error(&m_db);
            kf_close(&m_db);
            throw std::runtime_error(message);
        }
    }
    ~FloorConnection() { kf_close(&m_db); }
    FloorConnection(const FloorConnection&) = delete;
    FloorConnection& operator=(const FloorConnection&) = delete;
    kf_db* get() { return &m_db; }

private:
    kf_db m_db{};
};

// The digest of lines the program's side builds, to compare with a floor's.
class Digest {
public:
    Digest() { kf_digest_init(&m_d); }
    void line(const QString& text) {
        const QByteArray bytes = text.toUtf8();
        kf_digest_add(&m_d, bytes.constData(), bytes.size());
        kf_digest_add(&m_d, "\n", 1);
        ++m_d.lines;
    }
    const kf_digest& get() const { return m_d; }

private:
    kf_digest m_d;
};

inline bool operator==(const kf_digest& a, const kf_digest& b) {
    return a.hash == b.hash && a.lines == b.lines;
}
