#pragma once

#include <QDate>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <vector>

class Database;

// The text of a named statement: its lines (joined with CR LF) and its parameters in order.
struct StatementDef {
    QString name;
    QStringList lines;
    QStringList params;
};

// Parameter names of a statement text in order of appearance, literals skipped.
QStringList placeholdersOf(const QString& sql);

// A named statement on a connection. It is prepared once per open connection; every
// parameter must be bound by its exact name before it runs, because some drivers turn an
// unbound or misspelt parameter into NULL without a word.
class Statement {
public:
    Statement(Database& db, const StatementDef& def);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const QString& name() const { return m_name; }
    QString text() const { return m_text; }
    const QStringList& params() const { return m_params; }

    // For the statements whose text is built before each use; the parameters follow it.
    void setText(const QStringList& lines);

    Statement& bind(const QString& param, int value);
    Statement& bind(const QString& param, const QString& text);
    Statement& bind(const QString& param, const QDate& date); // as "yyyy-mm-dd" text on SQLite
    Statement& bind(const QString& param, const QDateTime& dateTime); // "yyyy-mm-dd hh:mm:ss"
    Statement& bind(const QString& param, const QByteArray& binary);
    Statement& bind(const QString& param, const char* text) = delete;

    void open();    // a statement that returns rows; positioned before the first row
    void execute(); // a statement that returns none
    void close();
    bool isOpen() const { return m_open; }

    bool next(); // to the next row; false after the last

    bool isNull(const QString& column) const;
    int integer(const QString& column) const;  // NULL as 0
    QString text(const QString& column) const; // NULL as empty
    QDate date(const QString& column) const;   // NULL as an invalid date
    QDateTime dateTime(const QString& column) const;
    QByteArray binary(const QString& column) const;
    QVariant value(const QString& column) const;
    QVariant value(int column) const { return m_query.value(column); }

    // Opens, reads the first row's column as an integer (0 without rows or for NULL), closes.
    int scalar(const QString& column);

private:
    Statement& bindVariant(const QString& param, const QVariant& value);
    void run();
    void readColumns();
    int columnIndex(const QString& column) const;

    Database& m_db;
    QString m_name;
    QString m_text;
    QStringList m_params;
    std::map<QString, QVariant> m_bound;
    QSqlQuery m_query;
    QStringList m_columns; // the names of the columns of the open result
    int m_preparedGeneration = -1;
    bool m_open = false;
};

// Rows written to one table many at a statement: a batch costs one round trip to the server
// instead of one per row. A row's values come in the order of the columns, each as
// Statement::bind takes it (a date as a QDate, a time as a QDateTime).
class BatchInsert {
public:
    BatchInsert(Database& db, const QString& table, const QStringList& columns,
                int rowsPerStatement = 64);
    void add(std::vector<QVariant> row);
    bool full() const { return int(m_rows.size()) >= m_perStatement; }
    int waiting() const { return int(m_rows.size()); }
    // Writes the rows added since; throws DbError with the engine's words, the rows dropped.
    void flush();

private:
    Database& m_db;
    QString m_table;
    QStringList m_columns;
    int m_perStatement;
    std::vector<std::vector<QVariant>> m_rows;
    QSqlQuery m_full; // prepared for a whole batch
    int m_preparedGeneration = -1;
};
