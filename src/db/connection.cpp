#include "connection.h"

#include "dberror.h"
#include "dialect.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

QString withoutPasswords(const QString& text) {
    static const QRegularExpression password(
        QStringLiteral(
            "\\b(PWD|Password)(\\s*=\\s*)(\"(?:[^\"]|\"\")*\"|\\{(?:[^}]|\\}\\})*\\}|[^;\"]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    return out.replace(password, QStringLiteral("\\1\\2***"));
}

using namespace Qt::StringLiterals;

namespace {

const QString kAccessDsnRu = QStringLiteral("База данных MS Access");
// How long a workstation waits for another's lock, and for one statement on the server.
const int kLockWaitMs = 5000;
const int kStatementMs = 10000;
const QString kAccessTail =
    QStringLiteral("DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;UID=admin;");

struct KeyValue {
    QString key;
    QString value;
};

// Splits "Key=Value;Key=\"quoted; value\";Key={braced; value}" into pairs; a quote inside
// quotes is doubled, a closing brace inside braces too. A fault is told by the keys around it,
// never by the text, which may be a piece of a password.
QList<KeyValue> splitPairs(const QString& s) {
    QList<KeyValue> out;
    qsizetype i = 0;
    auto fault = [&](const QString& what) {
        return DbError(QStringLiteral("Неверная строка соединения: %1 %2")
                           .arg(what, out.isEmpty()
                                          ? QStringLiteral("в начале строки")
                                          : QStringLiteral("после ключа ") + out.last().key));
    };
    while (i < s.size()) {
        while (i < s.size() && (s[i] == u';' || s[i].isSpace()))
            ++i;
        if (i >= s.size())
            break;
        const qsizetype eq = s.indexOf(u'=', i);
        const qsizetype semicolon = s.indexOf(u';', i);
        if (eq < 0 || (semicolon >= 0 && semicolon < eq))
            throw fault(QStringLiteral("текст без знака «=»"));
        KeyValue kv{s.mid(i, eq - i).trimmed(), QString()};
        i = eq + 1;
        if (i < s.size() && s[i] == u'{') {
            ++i;
            for (;;) {
                if (i >= s.size()) {
                    out.append(kv);
                    throw fault(QStringLiteral("нет закрывающей фигурной скобки"));
                }
                if (s[i] == u'}') {
                    if (i + 1 < s.size() && s[i + 1] == u'}') {
                        kv.value += u'}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                kv.value += s[i++];
            }
            while (i < s.size() && s[i].isSpace())
                ++i;
            if (i < s.size() && s[i] != u';') {
                out.append(kv);
                throw fault(QStringLiteral("текст после закрывающей скобки"));
            }
        } else if (i < s.size() && s[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= s.size()) {
                    out.append(kv);
                    throw fault(QStringLiteral("нет закрывающей кавычки"));
                }
                if (s[i] == u'"') {
                    if (i + 1 < s.size() && s[i + 1] == u'"') {
                        kv.value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                kv.value += s[i++];
            }
        } else {
            const qsizetype end = s.indexOf(u';', i);
            kv.value = s.mid(i, end < 0 ? -1 : end - i);
            i = end < 0 ? s.size() : end;
        }
        out.append(kv);
    }
    return out;
}

QString valueOf(const QList<KeyValue>& pairs, QStringView key) {
    for (const auto& kv : pairs)
        if (kv.key.compare(key, Qt::CaseInsensitive) == 0)
            return kv.value;
    return QString();
}

bool hasKey(const QList<KeyValue>& pairs, QStringView key) {
    for (const auto& kv : pairs)
        if (kv.key.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A value as an ODBC string holds it: in braces when it would otherwise end early or be read
// as braced.
QString odbcValue(const QString& v) {
    if (!v.contains(u';') && !v.startsWith(u'{') && v.trimmed() == v)
        return v;
    return u'{' + QString(v).replace(u"}"_s, u"}}"_s) + u'}';
}

QString quoted(const QString& v) {
    QString q = v;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// An ODBC string that names the Access data source stands for the database file itself,
// which this platform opens with the embedded engine.
ConnectionTarget targetOfOdbc(const QString& odbc) {
    const auto pairs = splitPairs(odbc);
    if (valueOf(pairs, u"DSN") == kAccessDsnRu) {
        const QString file = valueOf(pairs, u"DBQ");
        if (file.isEmpty())
            throw DbError(QStringLiteral("В строке соединения не указан файл базы данных"));
        return {ConnectionTarget::SQLiteFile, file};
    }
    return {ConnectionTarget::Odbc, odbc};
}

ConnectionTarget resolve(const QString& cs, int depth) {
    const auto pairs = splitPairs(cs);
    if (hasKey(pairs, u"FILE NAME")) {
        if (depth > 0)
            throw DbError(QStringLiteral("Файл связи с данными ссылается на другой файл связи"));
        return resolve(readDataLinkFile(valueOf(pairs, u"FILE NAME")), depth + 1);
    }
    const QString provider = valueOf(pairs, u"Provider");
    if (provider.compare(u"SQLite", Qt::CaseInsensitive) == 0) {
        const QString file = valueOf(pairs, u"Data Source");
        if (file.isEmpty())
            throw DbError(QStringLiteral("В строке соединения не указан файл базы данных"));
        return {ConnectionTarget::SQLiteFile, file};
    }
    if (provider.isEmpty()) {
        if (hasKey(pairs, u"DSN") || hasKey(pairs, u"DRIVER"))
            return targetOfOdbc(cs);
        throw DbError(QStringLiteral("Неверная строка соединения: в ней нет ни поставщика "
                                     "(Provider), ни источника данных (DSN, DRIVER)"));
    }
    if (!provider.startsWith(u"MSDASQL", Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Поставщик данных не поддерживается: ") + provider);
    QString odbc = valueOf(pairs, u"Extended Properties");
    if (odbc.isEmpty()) {
        const QString source = valueOf(pairs, u"Data Source");
        if (source.isEmpty())
            throw DbError(QStringLiteral("В строке соединения не указан источник данных"));
        odbc = QStringLiteral("DSN=") + source + u';';
        for (const char* key : {"UID", "User ID", "PWD", "Password"}) {
            const QString v = valueOf(pairs, QString::fromLatin1(key));
            if (!v.isEmpty()) {
                const bool user = key[0] == 'U';
                odbc +=
                    (user ? QStringLiteral("UID=") : QStringLiteral("PWD=")) + odbcValue(v) + u';';
            }
        }
    }
    return targetOfOdbc(odbc);
}

// Qt's ODBC driver puts "DSN=" before any name that mentions neither a driver nor a server,
// so a data source string goes to it as the source's name followed by the other keys.
QString qtOdbcDatabaseName(const QString& odbc) {
    if (odbc.contains(u"DRIVER=", Qt::CaseInsensitive) ||
        odbc.contains(u"SERVER=", Qt::CaseInsensitive))
        return odbc;
    const auto pairs = splitPairs(odbc);
    QString name = valueOf(pairs, u"DSN");
    for (const auto& kv : pairs) {
        if (kv.key.compare(u"DSN", Qt::CaseInsensitive) == 0)
            continue;
        name += u';' + kv.key + u'=' + odbcValue(kv.value);
    }
    return name;
}

// Qt keeps connection names for the whole process, and every plug-in library holds a copy of
// this code: the counter's address tells the copies apart, so no two libraries make one name.
QString uniqueConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("kalvero-%1-%2")
        .arg(quintptr(&counter), 0, 16)
        .arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

QString connectionValue(const QString& connectionString, const QString& key) {
    return valueOf(splitPairs(connectionString), key);
}

QString programFolder(const QString& folder) {
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder;
    return folder + u'/';
}

QStringList connectionAttempts(const QString& folder, const QString& fileName,
                               const QString& dataSourceName, const QString& udlFileName) {
    const QString f = programFolder(folder);
    const QString q = QStringLiteral("\"");
    const QString head =
        QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=") + q;
    const QString file = f + fileName + QStringLiteral(";") + QStringLiteral("DefaultDir=") + f +
                         QStringLiteral(";") + kAccessTail + q;
    return {
        head + QStringLiteral("DSN=") + kAccessDsnRu + QStringLiteral(";DBQ=") + file,
        head + QStringLiteral("DSN=MS Access Database;DBQ=") + file,
        // The data source's own user: "UID=admin" here would override a restricted role.
        QStringLiteral("DSN=") + dataSourceName + u';' +
            QString(kAccessTail).remove(QStringLiteral("UID=admin;")),
        QStringLiteral("FILE NAME=") + f + udlFileName,
    };
}

QString describeAttempts(const QString& folder, const QString& fileName,
                         const QString& dataSourceName, const QString& udlFileName) {
    const QString f = programFolder(folder);
    return QStringLiteral("файл «%1», источник данных «%2», файл связи с данными «%3»")
        .arg(f + fileName, dataSourceName, f + udlFileName);
}

QString readDataLinkFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Невозможно открыть файл связи с данными ") + path + u'\n' +
                      file.errorString());
    const QByteArray bytes = file.readAll();
    QString content;
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray body = bytes.mid(2);
        content = QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()),
                                     body.size() / 2);
    } else {
        content = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    }
    // The init string is the first line that is neither a section header nor a comment.
    for (const QString& raw : content.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'[') || line.startsWith(u';'))
            continue;
        return line;
    }
    throw DbError(QStringLiteral("Файл связи с данными не содержит строки соединения: ") + path);
}

ConnectionTarget resolveConnectionString(const QString& connectionString) {
    return resolve(connectionString, 0);
}

QString connectionStringOf(const ConnectionTarget& target) {
    if (target.kind == ConnectionTarget::SQLiteFile)
        return QStringLiteral("Provider=SQLite;Data Source=") + quoted(target.location);
    return QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=") +
           quoted(target.location);
}

Database::Database(QString markerTable)
    : m_connectionName(uniqueConnectionName()), m_markerTable(std::move(markerTable)) {}

Database::~Database() {
    close();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

void Database::setConnectionString(const QString& connectionString) {
    close();
    m_connectionString = connectionString;
}

QSqlDatabase Database::handle() const {
    return QSqlDatabase::database(m_connectionName, false);
}

bool Database::isOpen() const {
    return QSqlDatabase::contains(m_connectionName) && handle().isOpen();
}

void Database::close() {
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    // The planner needs statistics to prefer the date index to the organisation's: the
    // engine gathers them when a connection ends, for the tables it has seen grow.
    if (m_engine == Engine::SQLite && isOpen())
        QSqlQuery(handle()).exec(QStringLiteral("PRAGMA optimize"));
    handle().close();
}

void Database::open() {
    if (isOpen())
        return;
    const ConnectionTarget target = resolveConnectionString(m_connectionString);
    const QString driver = target.kind == ConnectionTarget::SQLiteFile ? QStringLiteral("QSQLITE")
                                                                       : QStringLiteral("QODBC");
    if (QSqlDatabase::contains(m_connectionName) && handle().driverName() != driver)
        QSqlDatabase::removeDatabase(m_connectionName);
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? handle()
                          : QSqlDatabase::addDatabase(driver, m_connectionName);
    if (!db.isValid())
        throw DbError(QStringLiteral("Драйвер базы данных не установлен: ") + driver);

    if (target.kind == ConnectionTarget::SQLiteFile) {
        // The embedded engine would create a missing file; a missing database is a failure.
        const QFileInfo info(target.location);
        if (!info.exists() || !info.isFile())
            throw DbError(QStringLiteral("Файл базы данных не найден: ") + target.location);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLockWaitMs));
    } else {
        // A server that does not answer must not hold the program for long.
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=5"));
    }
    db.setDatabaseName(target.kind == ConnectionTarget::SQLiteFile
                           ? target.location
                           : qtOdbcDatabaseName(target.location));
    if (!db.open()) {
        const QString message = withoutPasswords(db.lastError().text());
        throw DbError(message.trimmed().isEmpty() ? QStringLiteral("Невозможно открыть базу данных")
                                                  : message);
    }
    m_target = target;
    m_engine = target.kind == ConnectionTarget::SQLiteFile         ? Engine::SQLite
               : db.driver()->dbmsType() == QSqlDriver::PostgreSQL ? Engine::PostgreSQL
                                                                   : Engine::Other;
    try {
        if (m_engine == Engine::PostgreSQL) {
            // A workstation that stops while it holds a lock, or a statement that hangs, must
            // not freeze the others: every wait is bounded.
            // The program's statements are short: compiling one costs more than it saves (the
            // yield's year, 0.95 s without, 2.2 s with).
            // One statement: each is a round trip to the server.
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT set_config('lock_timeout', '%1', false), "
                                       "set_config('statement_timeout', '%2', false), "
                                       "set_config('jit', 'off', false)")
                            .arg(kLockWaitMs)
                            .arg(kStatementMs)))
                throw DbError(q.lastError().text());
        }
        if (m_engine == Engine::SQLite) {
            registerSqliteFunctions(db);
            m_writes = {};
            countSqliteWrites(db, &m_writes);
            if (!m_markerTable.isEmpty()) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' "
                                           "AND name='%1'")
                                .arg(m_markerTable)))
                    throw DbError(q.lastError().text());
                if (!q.next())
                    throw DbError(QStringLiteral("Файл ") + target.location +
                                  QStringLiteral(" не является базой данных программы"));
            }
        }
    } catch (...) {
        db.close();
        throw;
    }
    ++m_generation;
}

QString Database::reportedConnectionString() const {
    if (!isOpen())
        return QString();
    return connectionStringOf(m_target);
}

std::optional<QString> chooseConnection(Database& db, const QStringList& attempts) {
    const std::optional<QString> chosen = openFirstConnection(db, attempts);
    db.close();
    return chosen;
}

std::optional<QString> openFirstConnection(Database& db, const QStringList& attempts) {
    for (const QString& attempt : attempts) {
        try {
            db.setConnectionString(attempt);
            db.open();
            return attempt;
        } catch (const std::exception&) {
            db.close();
        }
    }
    return std::nullopt;
}

namespace {

void execOrThrow(QSqlDatabase db, const char* sql) {
    QSqlQuery q(db);
    if (!q.exec(QString::fromLatin1(sql)))
        throw DbError(q.lastError().text());
}

// Another workstation got there first: the same work, begun again, can succeed.
bool isConflict(const DbError& e) {
    const QString m = e.message();
    for (const char* sign :
         {"UNIQUE constraint failed", "duplicate key", "could not serialize", "deadlock detected"})
        if (m.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    return false;
}

// The wait for another workstation's write turn ran out.
bool isLockWait(const DbError& e) {
    const QString m = e.message();
    for (const char* sign : {"database is locked", "lock timeout"})
        if (m.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

QString Database::changeMark(const std::vector<std::string>& tables) {
    if (!isOpen() || m_inTransaction)
        return {};
    QString sql;
    if (m_engine == Engine::SQLite) // data_version counts the other connections' commits
        sql = QStringLiteral("SELECT data_version, total_changes() FROM pragma_data_version");
    else if (m_engine == Engine::PostgreSQL) // differs once a writing transaction began or ended
        sql = QStringLiteral("SELECT CAST(pg_current_snapshot() AS text), 0");
    else
        return {};
    QSqlQuery q(handle());
    q.setForwardOnly(true);
    if (!q.exec(sql) || !q.next())
        return {};
    QString mark = QStringLiteral("%1:%2").arg(m_generation).arg(q.value(0).toString());
    if (m_engine != Engine::SQLite)
        return mark;
    // This connection's own writes count only for the tables asked about; a change the
    // engine did not report row by row counts for all of them.
    qint64 own = 0;
    for (const std::string& t : tables)
        if (const auto it = m_writes.byTable.find(t); it != m_writes.byTable.end())
            own += it->second;
    return mark + QStringLiteral(":%1:%2").arg(own).arg(q.value(1).toLongLong() - m_writes.total);
}

void Database::closeIfBroken() {
    if (!isOpen() || m_engine == Engine::SQLite || m_inTransaction)
        return;
    QSqlQuery q(handle());
    if (!q.exec(QStringLiteral("SELECT 1")))
        close();
}

Transaction::Transaction(Database& db, WriteTurn turn) : m_db(db) {
    m_db.open();
    if (m_db.engine() == Engine::SQLite) {
        try {
            execOrThrow(m_db.handle(), "BEGIN IMMEDIATE");
        } catch (const DbError& e) {
            throw isLockWait(e) ? DbError(busyMessage()) : e;
        }
    } else {
        if (!m_db.handle().transaction())
            throw DbError(m_db.handle().lastError().text());
        m_db.m_inTransaction = true; // from here a failure rolls back
        m_open = true;
        // Writers take turns, as on the embedded file: identifiers are read as Max + 1.
        if (m_db.engine() == Engine::PostgreSQL && turn == WriteTurn::Take) {
            try {
                execOrThrow(m_db.handle(), "SELECT pg_advisory_xact_lock(1030)");
            } catch (const DbError& e) {
                rollback();
                throw isLockWait(e) ? DbError(busyMessage()) : e;
            }
        }
    }
    m_db.m_inTransaction = true;
    m_open = true;
}

QString Transaction::busyMessage() {
    return QStringLiteral("База данных занята другим рабочим местом: изменения не записаны. "
                          "Повторите попытку через несколько секунд.");
}

void Transaction::queue(Database& db, int key, const QString& whenBusy) {
    if (db.engine() != Engine::PostgreSQL)
        return;
    QSqlQuery q(db.handle());
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(key))) {
        const DbError e(q.lastError().text());
        throw isLockWait(e) ? DbError(whenBusy) : e;
    }
}

Transaction::~Transaction() {
    rollback();
}

void Transaction::rollback() {
    if (!m_open)
        return;
    m_open = false;
    m_db.m_inTransaction = false;
    if (!m_db.isOpen())
        return;
    const bool rolledBack = m_db.engine() == Engine::SQLite
                                ? QSqlQuery(m_db.handle()).exec(QStringLiteral("ROLLBACK"))
                                : m_db.handle().rollback();
    if (!rolledBack)
        m_db.close(); // a connection that cannot even roll back is gone; closing drops the work
}

void Transaction::commit() {
    m_open = false;
    m_db.m_inTransaction = false;
    try {
        if (m_db.engine() == Engine::SQLite)
            execOrThrow(m_db.handle(), "COMMIT");
        else if (!m_db.handle().commit())
            throw DbError(m_db.handle().lastError().text());
    } catch (...) {
        m_open = true; // the destructor rolls back
        m_db.m_inTransaction = true;
        throw;
    }
}

void Transaction::run(Database& db, const std::function<void()>& body, int attempts,
                      WriteTurn turn) {
    bool reopened = false;
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction t(db, turn);
            body();
            t.commit();
            return;
        } catch (const DbError& e) {
            // A server that dropped the connection (restarted, say) is reached once more.
            db.closeIfBroken();
            if (!db.isOpen() && !reopened) {
                reopened = true;
                continue;
            }
            if (attempt >= attempts || !(isConflict(e) || dynamic_cast<const DbConflict*>(&e)))
                throw;
        }
        QThread::msleep(10 * attempt); // let the other workstation finish
    }
}
