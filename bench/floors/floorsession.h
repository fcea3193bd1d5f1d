// The floors' own connection to the database a program's connection reaches: the same file,
// or on the server the libpq connection string in KALVERO_FLOOR_PG (bench/server.sh sets it).
#pragma once

#include "connection.h"
#include "floors.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

class FloorConnection {
public:
    explicit FloorConnection(const Database& db) {
        const bool file = db.target().kind == ConnectionTarget::SQLiteFile;
        const QByteArray path = db.target().location.toUtf8();
        const QByteArray pg = qgetenv("KALVERO_FLOOR_PG");
        if (!file && pg.isEmpty())
            throw std::runtime_error("on the server the floors need KALVERO_FLOOR_PG, a libpq "
                                     "connection string of the same database");
        if (floor_open(&m_db, file ? path.constData() : nullptr, pg.constData()))
            throw std::runtime_error(std::string("the floor's connection: ") + floor_error());
    }
    ~FloorConnection() { floor_close(&m_db); }
    FloorConnection(const FloorConnection&) = delete;
    FloorConnection& operator=(const FloorConnection&) = delete;
    floor_db* get() { return &m_db; }

private:
    floor_db m_db{};
};

// The digest of lines the program's side builds, to compare with a floor's.
class Digest {
public:
    Digest() { floor_digest_init(&m_d); }
    void line(const QString& text) {
        const QByteArray bytes = text.toUtf8();
        floor_digest_add(&m_d, bytes.constData(), bytes.size());
        floor_digest_add(&m_d, "\n", 1);
        ++m_d.lines;
    }
    const floor_digest& get() const { return m_d; }

private:
    floor_digest m_d;
};

inline bool operator==(const floor_digest& a, const floor_digest& b) {
    return a.hash == b.hash && a.lines == b.lines;
}
