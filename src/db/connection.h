#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class Engine { SQLite, PostgreSQL, Other };

// What a connection string leads to on this platform.
struct ConnectionTarget {
    enum Kind { SQLiteFile, Odbc };
    Kind kind = SQLiteFile;
    QString location; // the database file, or the ODBC connection string
};

// The folder of the program, always ending in exactly one separator.
QString programFolder(const QString& folder);

// The four connection strings, in the order they are tried: the database file through the
// Access data source (Russian name, then English name), the data source of its own, and the
// data link file.
QStringList connectionAttempts(const QString& folder, const QString& fileName,
                               const QString& dataSourceName, const QString& udlFileName);
// What those attempts look for, for a person: the file, the data source, the data link file.
QString describeAttempts(const QString& folder, const QString& fileName,
                         const QString& dataSourceName, const QString& udlFileName);

// Throws DbError when the string names nothing this platform can open (or a data link file
// that cannot be read).
ConnectionTarget resolveConnectionString(const QString& connectionString);

// The text that names `target` and that resolveConnectionString reads back.
QString connectionStringOf(const ConnectionTarget& target);

// The value of `key` in a "Key=Value;…" string (keys in any case), empty when absent. Throws
// DbError when the string cannot be read.
QString connectionValue(const QString& connectionString, const QString& key);

// `text` with the value of every password key ("PWD", "Password") replaced by "***".
QString withoutPasswords(const QString& text);

// Reads the init string of a data link file (UTF-16LE with byte-order mark, or UTF-8).
QString readDataLinkFile(const QString& path);

// One connection of the program. A database file is opened in place and never created.
// The rows a connection changed, per table, as the engine reported each one.
struct WriteCounts {
    std::map<std::string, qint64> byTable;
    qint64 total = 0;
};

class Database {
public:
    // `markerTable`: a database file without this table is not ours and is refused.
    explicit Database(QString markerTable = QString());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void setConnectionString(const QString& connectionString); // closes first
    QString connectionString() const { return m_connectionString; }

    void open(); // throws DbError
    void close();
    bool isOpen() const;

    // The connection string of the open connection, as handed to the plug-ins.
    QString reportedConnectionString() const;
    // What the connection reaches: a file, or a server through ODBC.
    const ConnectionTarget& target() const { return m_target; }

    Engine engine() const { return m_engine; }
    QSqlDatabase handle() const;
    // Changes with every open, so that prepared statements know to prepare again.
    int generation() const { return m_generation; }

    // Equal marks mean that none of `tables` was written in between, through this
    // connection or any other (where the engine cannot tell tables apart, any write counts).
    // Empty when the engine cannot tell at all.
    QString changeMark(const std::vector<std::string>& tables);

    // After a failed statement: a connection the server has dropped is closed, so that the
    // next statement opens it again.
    void closeIfBroken();
    bool inTransaction() const { return m_inTransaction; }

    // Why protocols may not be written here, found once at start (the history of protocols
    // missing and not this connection's to create); empty when they may.
    const QString& protocolWriteRefusal() const { return m_protocolWriteRefusal; }
    void setProtocolWriteRefusal(const QString& why) { m_protocolWriteRefusal = why; }

private:
    QString m_connectionName;
    QString m_markerTable;
    QString m_connectionString;
    ConnectionTarget m_target;
    Engine m_engine = Engine::Other;
    int m_generation = 0;
    bool m_inTransaction = false;
    QString m_protocolWriteRefusal;
    WriteCounts m_writes;
    friend class Transaction;
};

// Probes `attempts` in order and returns the first that opens, leaving the connection closed,
// or open: a server's connection costs several round trips, which a caller about to use it
// need not pay twice.
std::optional<QString> chooseConnection(Database& db, const QStringList& attempts);
std::optional<QString> openFirstConnection(Database& db, const QStringList& attempts);

// One user operation's writes: stored whole or not at all. Rolls back when it goes out of
// scope without commit(). It takes the database's write turn at once (the embedded file's
// lock, the server's advisory lock), so that a second workstation waits instead of failing.
// On the server a long writer that keeps its own identifiers apart may go without the turn;
// the embedded file has one writer at a time whatever it is asked.
enum class WriteTurn { Take, Skip };
class Transaction {
public:
    explicit Transaction(Database& db, WriteTurn turn = WriteTurn::Take); // throws DbError
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit(); // throws DbError
    // What a write says when another workstation kept the write turn past the bounded wait.
    static QString busyMessage();
    // Inside a transaction on the server: waits, as long as for the write turn, until the other
    // transactions that asked for `key` end; throws DbError(`whenBusy`) when the wait runs out.
    static void queue(Database& db, int key, const QString& whenBusy);

    // Runs `body` in a transaction; when it collides with another workstation's writes (a
    // key taken meanwhile, a locked file) it is run again, up to `attempts` times.
    static void run(Database& db, const std::function<void()>& body, int attempts = 5,
                    WriteTurn turn = WriteTurn::Take);

private:
    void rollback();
    Database& m_db;
    bool m_open = false;
};
