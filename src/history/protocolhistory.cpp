/*
 * Keeps an append-only, hash-chained history of protocol states in the ProtocolHistory table and
 * checks it. ReadProtocolStates snapshots each protocol as compact JSON, together with its
 * apparatus name, physicians, conclusions and referral results. HistoryAppender is used in two
 * steps: before() records the state of protocols that have no history yet, and after the change
 * write() appends versions for the protocols it has collected. Each version's hash covers its
 * fields and the previous version's hash. ReadHistory returns one protocol's versions for display.
 * VerifyHistory walks every chain for gaps, altered rows and broken links, then compares each
 * intact last version with the protocol as it is now stored.
 */
#include "protocolhistory.h"

#include "clock.h"
#include "dberror.h"
#include "schema.h"
#include "statement.h"
#include "text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace {

// IN lists hold at most this many identifiers, so a large set is read in several queries.
constexpr int kChunk = 500;

// Maps each kind to its stored name and its caption; the three lookup functions below scan this
// table.
const struct {
    ChangeKind kind;
    const char* name;
    const char* caption;
} kKinds[] = {
    {ChangeKind::Baseline, "baseline", "Состояние до начала истории"},
    {ChangeKind::Add, "add", "Добавлен"},
    {ChangeKind::Store, "store", "Сохранён"},
    {ChangeKind::Print, "print", "Напечатан"},
    {ChangeKind::Delete, "delete", "Удалён"},
    {ChangeKind::Import, "import", "Загружен из файла обмена"},
};

// This order is the order versionOf reads by position and the order write() supplies values in, so
// all three must stay in step.
const QStringList& historyColumns() {
    static const QStringList columns = {
        QStringLiteral("ProtocolID"),  QStringLiteral("Version"),  QStringLiteral("ChangedAt"),
        QStringLiteral("Workstation"), QStringLiteral("UserName"), QStringLiteral("DbRole"),
        QStringLiteral("ChangeKind"),  QStringLiteral("Content"),  QStringLiteral("PreviousHash"),
        QStringLiteral("Hash")};
    return columns;
}

// QJsonObject keeps its keys sorted, so the same values always give the same compact text; the
// hashes and the content comparisons rely on this.
QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// On failure it closes the connection if it is broken and throws the driver's message as DbError.
QSqlQuery exec(Database& db, const QString& sql) {
    db.open();
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        const QString message = q.lastError().text();
        db.closeIfBroken();
        throw DbError(message);
    }
    return q;
}

// "1,2,3": identifiers are the program's own numbers, never outside text.
QString idList(const std::vector<int>& ids, size_t from) {
    // Takes up to kChunk ids starting at from; 1200 ids give lists of 500, 500 and 200 for from =
    // 0, 500 and 1000.
    QStringList list;
    for (size_t i = from; i < std::min(ids.size(), from + kChunk); ++i)
        list << QString::number(ids[i]);
    return list.join(u',');
}

// Looks a table up in the main database schema by name and throws if it is absent.
const TableDef& mainTable(const char* name) {
    for (const TableDef& t : mainDatabaseFile().tables)
        if (qstrcmp(t.name, name) == 0)
            return t;
    throw DbError(QStringLiteral("Нет таблицы ") + QString::fromLatin1(name));
}

// Lists every schema column, prefixed with alias, in schema order; rowObject reads the results
// back by that position.
QString columnList(const TableDef& table, const QString& alias) {
    QStringList out;
    for (const ColumnDef& c : table.columns)
        out << alias + u'.' + QString::fromLatin1(c.name);
    return out.join(u',');
}

// A stored value as the history keeps it: the same on every read, whatever type the engine
// hands over (a date as text on the embedded file, typed on the server).
QJsonValue storedValue(const QVariant& v, ColumnKind kind) {
    // A null value stays JSON null whatever the column kind.
    if (v.isNull())
        return QJsonValue::Null;
    switch (kind) {
    case ColumnKind::Integer:
    case ColumnKind::AutoId: {
        // Integer columns become JSON numbers; a value that does not convert keeps its text.
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        return ok ? QJsonValue(n) : QJsonValue(v.toString());
    }
    case ColumnKind::DateTime: {
        const QDateTime at = text::storedDateTime(v);
        if (!at.isValid())
            return v.toString();
        // A midnight time keeps only the date text, so a date column reads the same whether the
        // engine returns it as a date or as a datetime.
        return at.time() == QTime(0, 0) ? text::dateText(at.date()) : text::dateTimeText(at);
    }
    default:
        return v.toString();
    }
}

// Reads the table's columns in order, starting at result column first, into an object keyed by
// column name.
QJsonObject rowObject(const QSqlQuery& q, const TableDef& table, int first) {
    QJsonObject o;
    for (size_t i = 0; i < table.columns.size(); ++i)
        o.insert(QString::fromLatin1(table.columns[i].name),
                 storedValue(q.value(first + int(i)), table.columns[i].kind));
    return o;
}

// Uses the account name of the effective user, or the USER variable when the account lookup gives
// none.
QString operatingSystemUser() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The role the server knows the connection by; none on the embedded file. Asked once per
// connection opened.
QString databaseRole(Database& db) {
    if (db.engine() != Engine::PostgreSQL)
        return {};
    // Cached per connection name; a different generation means the connection was reopened, so the
    // role is asked again.
    static std::map<QString, std::pair<int, QString>> known;
    const QString connection = db.handle().connectionName();
    const auto it = known.find(connection);
    if (it != known.end() && it->second.first == db.generation())
        return it->second.second;
    QSqlQuery q = exec(db, QStringLiteral("SELECT current_user"));
    const QString role = q.next() ? q.value(0).toString() : QString();
    known[connection] = {db.generation(), role};
    return role;
}

// Reads by position in historyColumns order.
HistoryVersion versionOf(const QSqlQuery& q) {
    HistoryVersion v;
    v.protocolID = q.value(0).toInt();
    v.version = q.value(1).toInt();
    v.changedAt = q.value(2).toString();
    v.workstation = q.value(3).toString();
    v.user = q.value(4).toString();
    v.role = q.value(5).toString();
    v.kind = q.value(6).toString();
    v.content = q.value(7).toString();
    v.previousHash = q.value(8).toString();
    v.hash = q.value(9).toString();
    return v;
}

} // namespace

// Gives an empty text for a kind the table does not list.
QString changeKindName(ChangeKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return {};
}

// Gives nullopt for a name the table does not list; VerifyHistory treats that as an altered
// version.
std::optional<ChangeKind> changeKindFromName(const QString& name) {
    for (const auto& k : kKinds)
        if (name == QLatin1StringView(k.name))
            return k.kind;
    return std::nullopt;
}

QString changeKindCaption(ChangeKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return QString::fromUtf8(k.caption);
    return {};
}

// The hash key is left out when hash is empty; expectedHash relies on this to build the form that
// gets hashed.
QJsonObject HistoryVersion::json() const {
    QJsonObject o{{QStringLiteral("protocolID"), protocolID},
                  {QStringLiteral("version"), version},
                  {QStringLiteral("changedAt"), changedAt},
                  {QStringLiteral("workstation"), workstation},
                  {QStringLiteral("user"), user},
                  {QStringLiteral("role"), role},
                  {QStringLiteral("kind"), kind},
                  {QStringLiteral("content"), content},
                  {QStringLiteral("previousHash"), previousHash}};
    if (!hash.isEmpty())
        o.insert(QStringLiteral("hash"), hash);
    return o;
}

// SHA-256, as hex, of the compact JSON of every field except hash. Because previousHash is
// included, each hash depends on the whole chain before it.
QString HistoryVersion::expectedHash() const {
    HistoryVersion unhashed = *this;
    unhashed.hash.clear();
    return QString::fromLatin1(
        QCryptographicHash::hash(compact(unhashed.json()).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

// Reads chunk by chunk and gathers the side tables per protocol in their stored order. An id with
// no Protocol row is absent from the result, which callers read as a deleted protocol.
std::map<int, QString> ReadProtocolStates(Database& db, const std::vector<int>& ids) {
    const TableDef& protocol = mainTable("Protocol");
    const TableDef& referral = mainTable("Napravlenie");
    std::map<int, QJsonObject> states;
    std::map<int, QJsonArray> physicians, conclusions, results;
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        const QString in = idList(ids, from);
        QSqlQuery p = exec(db, QStringLiteral("SELECT %1, a.ApparatName FROM Protocol p LEFT JOIN "
                                              "Apparat a ON a.ApparatID = p.ApparatID WHERE "
                                              "p.ProtocolID IN (%2)")
                                   .arg(columnList(protocol, QStringLiteral("p")), in));
        // The apparatus name is the result column just after all the Protocol columns.
        const int apparat = int(protocol.columns.size());
        while (p.next()) {
            const QJsonObject row = rowObject(p, protocol, 0);
            states[row.value(QStringLiteral("ProtocolID")).toInt()] = {
                {QStringLiteral("protocol"), row},
                {QStringLiteral("apparat"), storedValue(p.value(apparat), ColumnKind::Text)}};
        }
        // Ordered by VrachOrder and then VrachID, so repeated reads give the same list order and
        // the same JSON.
        QSqlQuery v =
            exec(db, QStringLiteral("SELECT v.ProtocolID, t.FIO FROM Vrach v LEFT JOIN VrachType t "
                                    "ON t.VrachTypeID = v.VrachTypeID WHERE v.ProtocolID IN (%1) "
                                    "ORDER BY v.ProtocolID, v.VrachOrder, v.VrachID")
                         .arg(in));
        while (v.next())
            physicians[v.value(0).toInt()].append(storedValue(v.value(1), ColumnKind::Text));
        QSqlQuery z = exec(db, QStringLiteral("SELECT ProtocolID, ZakluchenieText FROM Zakluchenie "
                                              "WHERE ProtocolID IN (%1) ORDER BY ProtocolID, "
                                              "ZakluchenieOrder, ZakluchenieID")
                                   .arg(in));
        while (z.next())
            conclusions[z.value(0).toInt()].append(storedValue(z.value(1), ColumnKind::Text));
        QSqlQuery n = exec(db, QStringLiteral("SELECT %1 FROM Napravlenie n WHERE n.ProtocolID IN "
                                              "(%2) ORDER BY n.ProtocolID, n.NapravlenieTypeID, "
                                              "n.NapravlenieID")
                                   .arg(columnList(referral, QStringLiteral("n")), in));
        while (n.next()) {
            const QJsonObject row = rowObject(n, referral, 0);
            results[row.value(QStringLiteral("ProtocolID")).toInt()].append(row);
        }
    }
    std::map<int, QString> out;
    // Using operator[] gives protocols with no physicians, conclusions or results empty arrays, so
    // every state has the same keys.
    for (auto& [id, state] : states) {
        state.insert(QStringLiteral("physicians"), physicians[id]);
        state.insert(QStringLiteral("conclusions"), conclusions[id]);
        state.insert(QStringLiteral("results"), results[id]);
        out.emplace(id, compact(state));
    }
    return out;
}

// m_kind is the kind of every version write() appends, apart from baselines.
HistoryAppender::HistoryAppender(Database& db, ChangeKind kind) : m_db(db), m_kind(kind) {
    // Without its history a protocol is not written at all.
    if (!db.protocolWriteRefusal().isEmpty())
        throw DbError(db.protocolWriteRefusal());
}

// Loads the newest version number, hash and content of each id. Ids with no history get a default
// entry, so no id is queried twice.
void HistoryAppender::readLast(const std::vector<int>& ids) {
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        QSqlQuery q = exec(m_db, QStringLiteral("SELECT h.ProtocolID, h.Version, h.Hash, h.Content "
                                                "FROM ProtocolHistory h WHERE h.ProtocolID IN (%1) "
                                                "AND h.Version = (SELECT MAX(m.Version) FROM "
                                                "ProtocolHistory m WHERE m.ProtocolID = "
                                                "h.ProtocolID)")
                                     .arg(idList(ids, from)));
        while (q.next())
            m_last[q.value(0).toInt()] = {q.value(1).toInt(), q.value(2).toString(),
                                          q.value(3).toString()};
    }
    for (int id : ids)
        m_last.try_emplace(id);
}

// Must run before the change. For protocols without any history it snapshots their current state
// as baselines, so the first tracked change also records what the protocol was before it. Ids
// already known are skipped.
void HistoryAppender::before(const std::vector<int>& protocolIDs) {
    std::vector<int> unknown;
    for (int id : protocolIDs)
        if (!m_last.count(id))
            unknown.push_back(id);
    readLast(unknown);
    std::vector<int> without;
    for (int id : unknown)
        if (m_last[id].version == 0)
            without.push_back(id);
    for (auto& [id, state] : ReadProtocolStates(m_db, without))
        m_baselines.emplace(id, std::move(state));
}

void HistoryAppender::write() {
    const std::vector<int> ids(m_changed.begin(), m_changed.end());
    std::vector<int> unknown;
    for (int id : ids)
        if (!m_last.count(id))
            unknown.push_back(id);
    readLast(unknown);
    // These are the states after the change; ids missing from the result have been deleted.
    const std::map<int, QString> states = ReadProtocolStates(m_db, ids);
    // All versions written by one call share this one time and identity.
    const QString at = Clock::now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const QString workstation = QSysInfo::machineHostName(), user = operatingSystemUser();
    const QString role = databaseRole(m_db);
    BatchInsert rows(m_db, QStringLiteral("ProtocolHistory"), historyColumns());
    // Builds version last.version + 1 chained to last.hash, hashes it and queues the row. It then
    // updates last, so a following append in the same write chains onto it; a baseline becomes
    // version 1 and the change version 2.
    auto append = [&](Last& last, int id, ChangeKind kind, const QString& content) {
        HistoryVersion v{id,   last.version + 1,     at,      workstation, user,
                         role, changeKindName(kind), content, last.hash,   {}};
        v.hash = v.expectedHash();
        rows.add({v.protocolID, v.version, v.changedAt, v.workstation, v.user, v.role, v.kind,
                  v.content, v.previousHash, v.hash});
        if (rows.full())
            rows.flush();
        last = {v.version, v.hash, v.content};
    };
    for (int id : ids) {
        Last& last = m_last[id];
        const auto state = states.find(id);
        // A protocol missing from the tables is recorded as the text null, which is a deletion.
        const QString content = state == states.end() ? QStringLiteral("null") : state->second;
        const auto baseline = m_baselines.find(id);
        const bool withBaseline = last.version == 0 && baseline != m_baselines.end();
        // With skip-unchanged set, content equal to the last version, or to the baseline when
        // there is no history, adds nothing. With neither, the comparison is against an empty
        // text, so a version is always written.
        if (m_skipUnchanged && (last.version   ? last.content
                                : withBaseline ? baseline->second
                                               : QString()) == content)
            continue;
        if (withBaseline)
            append(last, id, ChangeKind::Baseline, baseline->second);
        append(last, id, m_kind, content);
    }
    // Writes the rows still queued after the last full batch.
    rows.flush();
}

// The protocol id is bound as a parameter; versions are returned in ascending order.
std::vector<HistoryVersion> ReadHistory(Database& db, int protocolID) {
    db.open();
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM ProtocolHistory WHERE ProtocolID = ? ORDER BY "
                                  "Version")
                       .arg(historyColumns().join(u','))))
        throw DbError(q.lastError().text());
    q.addBindValue(protocolID);
    if (!q.exec())
        throw DbError(q.lastError().text());
    std::vector<HistoryVersion> out;
    while (q.next())
        out.push_back(versionOf(q));
    return out;
}

std::vector<HistoryProblem> VerifyHistory(Database& db) {
    std::vector<HistoryProblem> problems;
    auto problem = [&](int id, const QString& what) { problems.push_back({id, what}); };
    std::map<int, QString> lastContent;
    {
        QSqlQuery q = exec(db, QStringLiteral("SELECT %1 FROM ProtocolHistory ORDER BY ProtocolID, "
                                              "Version")
                                   .arg(historyColumns().join(u',')));
        HistoryVersion previous;
        bool broken = false;
        while (q.next()) {
            const HistoryVersion v = versionOf(q);
            // A new protocol resets the checker to a default version carrying only the id. The
            // first stored version must then be one past that version and chain to that version's
            // hash.
            const bool first = v.protocolID != previous.protocolID || lastContent.empty();
            if (first) {
                broken = false;
                previous = HistoryVersion{};
                previous.protocolID = v.protocolID;
            }
            // One finding per protocol: everything after a break follows from it.
            if (!broken) {
                // A gap is reported in either the single or the range form: after version 2,
                // version 4 gives "версия 3 удалена", and version 6 gives "версии 3–5 удалены".
                if (v.version != previous.version + 1) {
                    problem(v.protocolID,
                            previous.version + 1 == v.version - 1
                                ? QStringLiteral("версия %1 удалена").arg(previous.version + 1)
                                : QStringLiteral("версии %1–%2 удалены")
                                      .arg(previous.version + 1)
                                      .arg(v.version - 1));
                    broken = true;
                } else if (v.hash != v.expectedHash() || !changeKindFromName(v.kind)) {
                    problem(v.protocolID, QStringLiteral("версия %1 изменена").arg(v.version));
                    broken = true;
                } else if (v.previousHash != previous.hash) {
                    problem(v.protocolID,
                            QStringLiteral("версия %1 не следует за версией %2: цепочка разорвана")
                                .arg(v.version)
                                .arg(previous.version));
                    broken = true;
                }
            }
            // A broken chain stores a null text, which keeps that protocol out of the comparison
            // with the current tables below.
            lastContent[v.protocolID] = broken ? QString() : v.content;
            previous = v;
        }
    }
    std::vector<int> ids;
    for (const auto& [id, content] : lastContent)
        if (!content.isNull())
            ids.push_back(id);
    const std::map<int, QString> states = ReadProtocolStates(db, ids);
    for (int id : ids) {
        const auto state = states.find(id);
        const QString& last = lastContent[id];
        // There are three mismatches: the protocol is missing but its last version is not a
        // deletion, it is present but its last version is a deletion, or its state differs from
        // the last version.
        if (state == states.end()) {
            if (last != u"null")
                problem(id, QStringLiteral("протокол удалён в обход истории"));
        } else if (last == u"null") {
            problem(id, QStringLiteral("удалённый протокол снова записан в обход истории"));
        } else if (state->second != last) {
            problem(id, QStringLiteral("протокол изменён в обход истории: он не совпадает с "
                                       "последней версией"));
        }
    }
    // The sort is stable, so for each protocol the chain finding stays ahead of its table
    // comparison finding.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const HistoryProblem& a, const HistoryProblem& b) {
                         return a.protocolID < b.protocolID;
                     });
    return problems;
}
