/*
 * Runs SQL statements with named parameters against a Database, reads their rows by column name,
 * and sends buffered rows as multi-row INSERTs. Statement parses its placeholders from the text,
 * requires every one bound before a run, and keeps its prepared query across runs until the
 * database's generation changes. Use is bind, then open and next with the readers, or execute
 * alone. Any engine failure asks the database to close itself if broken and is thrown as DbError.
 * BatchInsert collects rows with add and sends them all on flush.
 */
#include "statement.h"

#include "connection.h"
#include "dberror.h"
#include "dialect.h"

#include "text.h"

#include <QSqlError>
#include <QSqlRecord>

namespace {

// The engine's own text wins over the driver's; a fixed message is used only when both are blank.
QString engineMessage(const QSqlError& e) {
    const QString db = e.databaseText().trimmed();
    const QString driver = e.driverText().trimmed();
    if (!db.isEmpty())
        return db;
    return driver.isEmpty() ? QStringLiteral("Ошибка базы данных") : driver;
}

// Dates stay dates until the engine is known: the embedded file keeps them as text, a
// server gets them typed.
QVariant engineValue(const QVariant& v, Engine engine) {
    // On SQLite an invalid date is stored as an empty text rather than NULL.
    if (engine == Engine::SQLite && v.typeId() == QMetaType::QDate)
        return v.toDate().isValid() ? text::dateText(v.toDate()) : QString();
    if (engine == Engine::SQLite && v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().isValid() ? text::dateTimeText(v.toDateTime()) : QString();
    return v;
}

bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

// Text inside single quotes is skipped, and an unclosed quote ends the scan. A colon counts only
// after a non-identifier character other than another colon, so "c::text = :id AND d = ':x' AND e
// = :id" yields ["id", "id"]; repeats are kept.
QStringList placeholdersOf(const QString& sql) {
    QStringList out;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == u'\'') {
            const qsizetype end = sql.indexOf(u'\'', i + 1);
            if (end < 0)
                break;
            i = end;
        } else if (c == u':' && i + 1 < sql.size() &&
                   (sql[i + 1].isLetter() || sql[i + 1] == u'_') &&
                   (i == 0 || !isIdentChar(sql[i - 1])) && (i == 0 || sql[i - 1] != u':')) {
            qsizetype end = i + 1;
            while (end < sql.size() && isIdentChar(sql[end]))
                ++end;
            out.append(sql.mid(i + 1, end - i - 1));
            // The loop's increment then lands on the first character after the name.
            i = end - 1;
        }
    }
    return out;
}

// An empty declared list skips the check; otherwise it must equal the parsed one in order and
// count, repeats included.
Statement::Statement(Database& db, const StatementDef& def) : m_db(db), m_name(def.name) {
    setText(def.lines);
    if (!def.params.isEmpty() && def.params != m_params)
        throw DbError(
            QStringLiteral("Параметры запроса %1 не совпадают с его текстом").arg(m_name));
}

// Bindings are dropped and the generation marker is reset, so the next run must bind again and
// prepares anew.
void Statement::setText(const QStringList& lines) {
    close();
    m_text = lines.join(QStringLiteral("\r\n"));
    m_params = placeholdersOf(m_text);
    m_bound.clear();
    m_preparedGeneration = -1;
}

// A name absent from the text is refused; binding it again replaces the value.
Statement& Statement::bindVariant(const QString& param, const QVariant& value) {
    if (!m_params.contains(param))
        throw DbError(QStringLiteral("Запрос %1 не содержит параметра %2").arg(m_name, param));
    m_bound[param] = value;
    return *this;
}

Statement& Statement::bind(const QString& param, int value) {
    return bindVariant(param, value);
}

Statement& Statement::bind(const QString& param, const QString& text) {
    // A null QString would reach the database as NULL; an empty text is a text.
    return bindVariant(param, text.isNull() ? QString(u""_qs) : text);
}

Statement& Statement::bind(const QString& param, const QDate& date) {
    return bindVariant(param, date);
}

Statement& Statement::bind(const QString& param, const QDateTime& dateTime) {
    return bindVariant(param, dateTime);
}

Statement& Statement::bind(const QString& param, const QByteArray& binary) {
    return bindVariant(param, binary);
}

// Every placeholder is checked before the database is opened, so a missing binding never reaches
// the engine.
void Statement::run() {
    close();
    for (const QString& p : m_params)
        if (m_bound.find(p) == m_bound.end())
            throw DbError(QStringLiteral("Не задан параметр %1 запроса %2").arg(p, m_name));
    m_db.open();
    // On the server a statement without parameters is sent as it is, one round trip: prepared,
    // the driver parses, describes and executes it in three.
    if (m_params.isEmpty() && m_db.engine() != Engine::SQLite) {
        // m_query is no longer a prepared query, so a later prepared run must not reuse it.
        m_preparedGeneration = -1;
        m_query = QSqlQuery(m_db.handle());
        m_query.setForwardOnly(true);
        if (!m_query.exec(adaptStatement(m_text, m_db.engine()))) {
            const QString message = engineMessage(m_query.lastError());
            m_query.finish();
            m_db.closeIfBroken();
            throw DbError(message);
        }
        readColumns();
        return;
    }
    // The prepared query is reused only while Database::generation equals the value it was
    // prepared under.
    if (m_preparedGeneration != m_db.generation()) {
        m_query = QSqlQuery(m_db.handle());
        m_query.setForwardOnly(true);
        if (!m_query.prepare(adaptStatement(m_text, m_db.engine()))) {
            const QString message = engineMessage(m_query.lastError());
            m_preparedGeneration = -1;
            m_db.closeIfBroken();
            throw DbError(message);
        }
        m_preparedGeneration = m_db.generation();
    }
    for (const QString& p : m_params)
        m_query.bindValue(u':' + p, engineValue(m_bound[p], m_db.engine()));
    // The message is taken before finish, then the query is released before the throw.
    if (!m_query.exec()) {
        const QString message = engineMessage(m_query.lastError());
        m_query.finish();
        m_db.closeIfBroken();
        throw DbError(message);
    }
    readColumns();
}

// Read once: a list of thousands of rows asks per value, and the record copies a field per name
// it compares.
void Statement::readColumns() {
    const QSqlRecord columns = m_query.record();
    m_columns.clear();
    for (int i = 0; i < columns.count(); ++i)
        m_columns << columns.fieldName(i);
}

// The result set stays open for next until close or another run.
void Statement::open() {
    run();
    m_open = true;
}

void Statement::execute() {
    run();
    m_query.finish();
}

void Statement::close() {
    if (m_open)
        m_query.finish();
    m_open = false;
}

// False when the statement was never opened, or only executed.
bool Statement::next() {
    return m_open && m_query.next();
}

// The first name that matches ignoring case wins; an unknown name throws rather than giving -1.
int Statement::columnIndex(const QString& column) const {
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0) // some engines lower it
            return int(i);
    throw DbError(QStringLiteral("Запрос %1 не возвращает поля %2").arg(m_name, column));
}

QVariant Statement::value(const QString& column) const {
    return m_query.value(columnIndex(column));
}

bool Statement::isNull(const QString& column) const {
    return value(column).isNull();
}

// NULL and unparsable values give 0. A text such as " 12.7 " fails toInt, parses as 12.7 and is
// truncated to 12.
int Statement::integer(const QString& column) const {
    const QVariant v = value(column);
    if (v.isNull())
        return 0;
    bool ok = false;
    const int n = v.toInt(&ok);
    if (ok)
        return n;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? int(d) : 0;
}

QString Statement::text(const QString& column) const {
    const QVariant v = value(column);
    return v.isNull() ? QString() : v.toString();
}

QDateTime Statement::dateTime(const QString& column) const {
    return text::storedDateTime(value(column));
}

QDate Statement::date(const QString& column) const {
    return text::storedDate(value(column));
}

QByteArray Statement::binary(const QString& column) const {
    return value(column).toByteArray();
}

// Gives the first row's value, or 0 when there is no row, and always closes.
int Statement::scalar(const QString& column) {
    open();
    const int n = next() ? integer(column) : 0;
    close();
    return n;
}

BatchInsert::BatchInsert(Database& db, const QString& table, const QStringList& columns,
                         int rowsPerStatement)
    : m_db(db), m_table(table), m_columns(columns), m_perStatement(rowsPerStatement) {}

void BatchInsert::add(std::vector<QVariant> row) {
    m_rows.push_back(std::move(row));
}

// With columns a,b and 3 rows the text is "INSERT INTO t (a,b) VALUES (?,?),(?,?),(?,?)". Only a
// batch of exactly m_perStatement rows uses the kept m_full query; any other count prepares a
// one-off tail query.
void BatchInsert::flush() {
    if (m_rows.empty())
        return;
    const int count = int(m_rows.size());
    auto statement = [&](int rows) {
        const QString one =
            u'(' + QStringList(QList<QString>(m_columns.size(), QStringLiteral("?"))).join(u',') +
            u')';
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(m_table, m_columns.join(u','), QStringList(QList<QString>(rows, one)).join(u','));
    };
    // The rows are dropped before the throw, so a failed batch is not sent again by the next
    // flush.
    auto fail = [&](const QSqlQuery& q) {
        const QString message = engineMessage(q.lastError());
        m_rows.clear();
        m_db.closeIfBroken();
        throw DbError(message);
    };
    m_db.open();
    QSqlQuery tail(m_db.handle());
    QSqlQuery* q = &tail;
    if (count == m_perStatement) {
        if (m_preparedGeneration != m_db.generation()) {
            m_full = QSqlQuery(m_db.handle());
            if (!m_full.prepare(statement(count)))
                fail(m_full);
            m_preparedGeneration = m_db.generation();
        }
        q = &m_full;
    } else if (!tail.prepare(statement(count))) {
        fail(tail);
    }
    // Values are bound by position in row order, so each row must hold one value per column, in
    // column order.
    int at = 0;
    for (const std::vector<QVariant>& row : m_rows)
        for (const QVariant& v : row)
            q->bindValue(at++, engineValue(v, m_db.engine()));
    if (!q->exec())
        fail(*q);
    q->finish();
    m_rows.clear();
}
