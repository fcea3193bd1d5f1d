#pragma once

#include <QString>

#include <stdexcept>

// A database or system failure, carrying the engine's own message for the error box.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// What another workstation changed under a transaction that had read it: Transaction::run
// begins the work again.
class DbConflict : public DbError {
public:
    using DbError::DbError;
};
