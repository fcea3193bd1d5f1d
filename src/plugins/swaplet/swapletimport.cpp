/*
 * Imports an exchange file of protocols into the database. MatchIdentifiers walks the tables in a
 * fixed order, finds each file row's stored counterpart by a normalised key of its match columns,
 * gives the other rows new identifiers, and keeps the old-to-new pairs in an ImportPlan as
 * rewrites per list column. Every later read goes through those rewrites, so a row's key already
 * carries the stored identifiers of the rows it names. WriteToDatabase inserts the unmatched rows,
 * updates the matched ones when asked, deletes stale physician and conclusion rows, and adds new
 * free texts to their lists. ImportProtocols runs matching and writing in one transaction, holding
 * named rows on PostgreSQL and matching again on SQLite when another connection committed.
 */
#include "swapletimport.h"

#include "dberror.h"
#include "protocolhistory.h"
#include "recordfile.h"
#include "statement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <charconv>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kvswaplet {

using recordstore::FieldKind;
using recordstore::TDataSetRecord;
using recordstore::TRecordList;

namespace {

// One matching pass: rows of `list` (table `table`) are matched to stored rows on the `match`
// columns. Each old-to-new pair of `id` is applied to every (list, column) in `rewrites`. With
// napravlenieType at -1 every row takes part; with 0 or 1, both the stored query and the file rows
// are restricted to that type.
struct MatchStep {
    const char* table;
    const char* list;
    const char* id;
    std::vector<const char*> match;
    std::vector<std::pair<const char*, const char*>> rewrites; // (list, column)
    int napravlenieType = -1; // 0 or 1 for the two Napravlenie steps
};

// The order is needed because a step reads its match columns already rewritten. Organizatsia
// precedes every table matched on OrganizatsiaID, Patsient precedes Protocol, and Protocol
// precedes Vrach, Napravlenie and Zakluchenie, which match on ProtocolID and, for referrals, take
// their new identifier from it.
const std::vector<MatchStep>& matchSteps() {
    static const std::vector<MatchStep> steps = {
        {"Organizatsia",
         "OrganizatsiaRecordList",
         "OrganizatsiaID",
         {"OrganName"},
         {{"OrganizatsiaRecordList", "OrganizatsiaID"},
          {"OtdelenieRecordList", "OrganizatsiaID"},
          {"PatsientRecordList", "OrganizatsiaID"},
          {"PatsientGroupRecordList", "OrganizatsiaID"},
          {"ProtocolRecordList", "OrganizatsiaID"},
          {"NapravlenieRecordList", "OrganizatsiaID"},
          {"VrachTypeRecordList", "OrganizatsiaID"},
          {"VrachRecordList", "OrganizatsiaID"},
          {"ZakluchenieRecordList", "OrganizatsiaID"}}},
        {"Otdelenie",
         "OtdelenieRecordList",
         "OtdelenieID",
         {"OtdelenieName", "OrganizatsiaID"},
         {{"OtdelenieRecordList", "OtdelenieID"}, {"ProtocolRecordList", "OtdelenieID"}}},
        {"Apparat",
         "ApparatRecordList",
         "ApparatID",
         {"ApparatName"},
         {{"ApparatRecordList", "ApparatID"}, {"ProtocolRecordList", "ApparatID"}}},
        {"VrachType",
         "VrachTypeRecordList",
         "VrachTypeID",
         {"FIO", "OrganizatsiaID"},
         {{"VrachTypeRecordList", "VrachTypeID"}, {"VrachRecordList", "VrachTypeID"}}},
        {"IssledovanieGroup",
         "IssledovanieGroupRecordList",
         "IssledovanieGroupID",
         {"IssledovanieGroupName"},
         {{"IssledovanieGroupRecordList", "IssledovanieGroupID"},
          {"IssledovanieTypeRecordList", "IssledovanieGroupID"}}},
        {"IssledovanieType",
         "IssledovanieTypeRecordList",
         "IssledovanieID",
         {"Issledovanie"},
         {{"IssledovanieTypeRecordList", "IssledovanieID"},
          {"ProtocolRecordList", "IssledovanieID"},
          {"NapravlenieRecordList", "IssledovanieID"},
          {"VrachRecordList", "IssledovanieID"},
          {"ZakluchenieRecordList", "IssledovanieID"}}},
        {"PatsientGroup",
         "PatsientGroupRecordList",
         "PatsientGroupID",
         {"PatsientGroupName", "OrganizatsiaID"},
         {{"PatsientGroupRecordList", "PatsientGroupID"},
          {"PatsientRecordList", "PatsientGroupID"}}},
        {"Patsient",
         "PatsientRecordList",
         "PatsientID",
         {"FIO", "Karta", "OrganizatsiaID"},
         {{"PatsientRecordList", "PatsientID"}, {"ProtocolRecordList", "PatsientID"}}},
        {"Protocol",
         "ProtocolRecordList",
         "ProtocolID",
         // The year too: a number is unique within a study type and a year only, and two
         // examinations of one patient a year apart are two protocols.
         {"IssledovanieID", "Nomer", "Year", "PatsientID", "OrganizatsiaID"},
         {{"ProtocolRecordList", "ProtocolID"},
          {"NapravlenieRecordList", "ProtocolID"},
          {"VrachRecordList", "ProtocolID"},
          {"ZakluchenieRecordList", "ProtocolID"}}},
        // Physicians, like conclusions, correspond position by position within their protocol:
        // the file's list is the protocol's list, whoever stands at each place.
        {"Vrach",
         "VrachRecordList",
         "VrachID",
         {"ProtocolID", "OrganizatsiaID", "IssledovanieID", "VrachOrder"},
         {{"VrachRecordList", "VrachID"}}},
        {"Napravlenie",
         "NapravlenieRecordList",
         "NapravlenieID",
         {"NapravlenieTypeID", "ProtocolID", "OrganizatsiaID", "IssledovanieID"},
         {{"NapravlenieRecordList", "NapravlenieID"}},
         0},
        {"Napravlenie",
         "NapravlenieRecordList",
         "NapravlenieID",
         {"NapravlenieTypeID", "ProtocolID", "OrganizatsiaID", "IssledovanieID"},
         {{"NapravlenieRecordList", "NapravlenieID"}},
         1},
        {"Zakluchenie",
         "ZakluchenieRecordList",
         "ZakluchenieID",
         {"ProtocolID", "OrganizatsiaID", "IssledovanieID", "ZakluchenieOrder"},
         {{"ZakluchenieRecordList", "ZakluchenieID"}}},
    };
    return steps;
}

QString latin(const char* s) {
    return QString::fromLatin1(s);
}

// A record's match key: its values joined by U+001F, a text with Latin letters in capitals and
// its trailing blanks and control characters gone (Cyrillic as it is), a number in decimal
// digits. Kept apart from QString: the table of keys would hash every QString again as it
// walks a bucket.
class MatchKey {
public:
    // Must be called before each new key; m_parts restarts so the first part gets no separator.
    void clear() {
        m_key.clear();
        m_parts = 0;
    }
    // Only trailing characters at or below U+0020 are cut, leading ones stay. Only a to z are
    // raised, so "abc " and "ABC" give one key, while Cyrillic letters of different case stay
    // distinct.
    void add(QStringView text) {
        separate();
        qsizetype end = text.size();
        while (end > 0 && text[end - 1].unicode() <= 0x20)
            --end;
        for (QChar c : text.first(end))
            m_key.push_back(c >= u'a' && c <= u'z' ? char16_t(c.unicode() - 32) : c.unicode());
    }
    // to_chars writes at most 20 characters for a 64-bit value (sign and 19 digits), inside the
    // 24-character buffer.
    void add(qint64 number) {
        separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        m_key.append(digits, end);
    }
    // A file integer is added as a number, so it gives the same digits as the database's integer
    // column. A double goes through QString::number's text.
    void add(const recordstore::FieldValue& v) {
        if (const auto* n = std::get_if<qint32>(&v))
            add(qint64(*n));
        else if (const auto* t = std::get_if<QString>(&v))
            add(QStringView(*t));
        else
            add(QStringView(QString::number(std::get<double>(v))));
    }
    // A database string column is added as text; any other column goes through toLongLong,
    // matching how the file's integers are added.
    void add(const QVariant& v) {
        if (v.typeId() == QMetaType::QString)
            add(QStringView(v.toString()));
        else
            add(v.toLongLong());
    }
    const std::u16string& key() const { return m_key; }

private:
    // The separator goes before every part but the first: adding "Ivanov" then 7 gives "IVANOV",
    // U+001F, "7".
    void separate() {
        if (m_parts++)
            m_key.push_back(u'\x1f');
    }
    std::u16string m_key;
    int m_parts = 0;
};

// A file lacking the named list fails the import with a DbError that names it.
const TRecordList& listOf(const recordstore::TRecordContainer& data, const char* name) {
    const TRecordList* l = const_cast<recordstore::TRecordContainer&>(data).list(latin(name));
    if (!l)
        throw DbError(QStringLiteral("Нет списка ") + latin(name));
    return *l;
}

// Failure of the statement becomes a DbError carrying the driver's text; the caller reads the
// result forward only.
QSqlQuery run(Database& db, const QString& sql) {
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.exec(sql))
        throw DbError(q.lastError().text());
    return q;
}

// The key columns of each table's UPDATE.
std::vector<const char*> updateKeys(const QString& table) {
    static const std::map<QString, std::vector<const char*>> keys = {
        {QStringLiteral("Apparat"), {"ApparatID"}},
        {QStringLiteral("IssledovanieGroup"), {"IssledovanieGroupID"}},
        {QStringLiteral("IssledovanieType"), {"IssledovanieID"}},
        {QStringLiteral("Napravlenie"),
         {"NapravlenieID", "NapravlenieTypeID", "ProtocolID", "OrganizatsiaID", "IssledovanieID"}},
        {QStringLiteral("Organizatsia"), {"OrganizatsiaID"}},
        {QStringLiteral("Otdelenie"), {"OtdelenieID", "OrganizatsiaID"}},
        {QStringLiteral("Patsient"), {"PatsientID", "OrganizatsiaID"}},
        {QStringLiteral("PatsientGroup"), {"PatsientGroupID"}},
        {QStringLiteral("Protocol"),
         {"ProtocolID", "PatsientID", "OrganizatsiaID", "IssledovanieID"}},
        {QStringLiteral("Vrach"), {"VrachID", "ProtocolID", "OrganizatsiaID", "IssledovanieID"}},
        {QStringLiteral("VrachType"), {"VrachTypeID", "OrganizatsiaID"}},
        {QStringLiteral("Zakluchenie"),
         {"ZakluchenieID", "ProtocolID", "IssledovanieID", "OrganizatsiaID"}},
    };
    // A table missing from the map gets no key columns.
    const auto it = keys.find(table);
    return it == keys.end() ? std::vector<const char*>{} : it->second;
}

// A field's value as the statements take it: dates as dates, the time of arrival with its time.
QVariant boundValue(const recordstore::RecordClass& c, int field,
                    const recordstore::FieldValue& v) {
    // The field kind of the record class, not the variant's held type, chooses the conversion, so
    // a field's value must hold the alternative its kind expects.
    switch (c.fields[size_t(field)].kind) {
    case FieldKind::Integer:
        return int(std::get<qint32>(v));
    case FieldKind::Text:
        // A null QString would reach the database as NULL; an empty text is a text.
        return std::get<QString>(v).isNull() ? QString(u""_qs) : std::get<QString>(v);
    // Dates are stored as doubles and converted by FromDateTimeValue. Only the field named InTime
    // keeps its time of day; every other date field is bound as a QDate.
    case FieldKind::DateTime: {
        const QDateTime at = recordstore::FromDateTimeValue(std::get<double>(v));
        if (std::strcmp(c.fields[size_t(field)].name, "InTime") == 0)
            return at;
        return at.date();
    }
    }
    return {};
}

// Binds every field of a record by its name.
void bindFields(Statement& s, const recordstore::RecordClass& c,
                const std::vector<recordstore::FieldValue>& values, const QStringList& names) {
    // Every name must be a field of `c`, since indexOf's result indexes `values` directly. The
    // bound type follows boundValue: int, QDate, QDateTime, and text for everything else.
    for (const QString& name : names) {
        const int i = c.indexOf(name);
        const QVariant v = boundValue(c, i, values[size_t(i)]);
        switch (v.typeId()) {
        case QMetaType::Int:
            s.bind(name, v.toInt());
            break;
        case QMetaType::QDate:
            s.bind(name, v.toDate());
            break;
        case QMetaType::QDateTime:
            s.bind(name, v.toDateTime());
            break;
        default:
            s.bind(name, v.toString());
        }
    }
}

// Deletes the rows of `table` with the identifiers given; returns how many.
int deleteRows(Database& db, const QString& table, const std::vector<int>& ids) {
    // The identifier column is the table name plus "ID", as it is for Vrach and Zakluchenie, the
    // tables this is called for.
    const QString id = table + QStringLiteral("ID");
    int deleted = 0;
    // At most 500 identifiers per statement: 1200 identifiers make three DELETEs of 500, 500 and
    // 200, whose affected-row counts are summed.
    for (size_t from = 0; from < ids.size(); from += 500) {
        QStringList chunk;
        for (size_t i = from; i < std::min(ids.size(), from + 500); ++i)
            chunk << QString::number(ids[i]);
        deleted +=
            run(db,
                QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)").arg(table, id, chunk.join(u',')))
                .numRowsAffected();
    }
    return deleted;
}

// The two steps whose rows form ordered lists within a protocol; their stored rows are also
// collected to find stale ones.
bool isList(const MatchStep& step) {
    return step.list == std::string_view("VrachRecordList") ||
           step.list == std::string_view("ZakluchenieRecordList");
}

} // namespace

// Each cross-list reference a match step rewrites, as (list, column, target list, target
// identifier). The step's own list is left out, so Organizatsia's nine rewrites yield eight
// references. Built once, on the first call.
const std::vector<FileReference>& FileReferences() {
    static const std::vector<FileReference> references = [] {
        std::vector<FileReference> out;
        for (const MatchStep& step : matchSteps())
            for (const auto& [list, column] : step.rewrites)
                if (std::string_view(list) != step.list)
                    out.push_back({list, column, step.list, step.id});
        return out;
    }();
    return references;
}

// One ListPlan per file list, in the file's order, so a list's position in the file is its index
// in m_lists. Rows start as not stored and fields with no rewrites; `type` is the
// NapravlenieTypeID field in the referral list and -1 elsewhere.
ImportPlan::ImportPlan(const recordstore::TRecordContainer& file) : m_file(file) {
    for (const TRecordList& list : file.Lists) {
        ListPlan& p = m_lists.emplace_back();
        p.exists.assign(size_t(list.count()), false);
        p.fields.resize(list.recordClass().fields.size());
        p.type = list.name() == u"NapravlenieRecordList"
                     ? list.recordClass().indexOf(QLatin1StringView("NapravlenieTypeID"))
                     : -1;
    }
}

// Matches by address, so `list` must be a reference into this plan's own file; an equal list held
// elsewhere is refused with a DbError.
int ImportPlan::listIndex(const TRecordList& list) const {
    for (size_t i = 0; i < m_file.Lists.size(); ++i)
        if (&m_file.Lists[i] == &list)
            return int(i);
    throw DbError(QStringLiteral("Нет списка ") + list.name());
}

bool ImportPlan::exists(const TRecordList& list, int record) const {
    return m_lists[size_t(listIndex(list))].exists[size_t(record)];
}

// Rewrites are tried in the order the steps added them. One restricted to a referral type is
// skipped for rows of the other type, read from the row's unrewritten NapravlenieTypeID. The first
// rewrite holding the value decides; a value none holds comes back unchanged. Example: pairs
// (3,121),(7,5) turn 7 into 5 and leave 4 as 4.
qint32 ImportPlan::rewritten(const ListPlan& p, const TDataSetRecord& r, int field,
                             qint32 value) const {
    for (const Rewrite& rw : p.fields[size_t(field)]) {
        if (rw.napravlenieType >= 0 && std::get<qint32>(r.value(p.type)) != rw.napravlenieType)
            continue;
        // Binary search works because MatchIdentifiers sorts each Rewrite's pairs by their old
        // value.
        const auto it =
            std::lower_bound(rw.pairs.begin(), rw.pairs.end(), value,
                             [](const std::pair<int, int>& e, int v) { return e.first < v; });
        if (it != rw.pairs.end() && it->first == value)
            return it->second;
    }
    return value;
}

// `field` must be an integer field, since its value is read as qint32.
qint32 ImportPlan::integer(const TRecordList& list, int record, int field) const {
    const TDataSetRecord& r = list.at(record);
    return rewritten(m_lists[size_t(listIndex(list))], r, field, std::get<qint32>(r.value(field)));
}

// Only integer fields can carry rewrites; texts and dates come as the file holds them.
recordstore::FieldValue ImportPlan::value(const TRecordList& list, int record, int field) const {
    if (list.recordClass().fields[size_t(field)].kind == FieldKind::Integer)
        return integer(list, record, field);
    return list.at(record).value(field);
}

// Fields with rewrites are all identifier columns named by the steps, so reading them as qint32
// holds.
std::vector<recordstore::FieldValue> ImportPlan::values(const TRecordList& list, int record) const {
    const ListPlan& p = m_lists[size_t(listIndex(list))];
    const TDataSetRecord& r = list.at(record);
    std::vector<recordstore::FieldValue> out = r.values();
    for (size_t f = 0; f < out.size(); ++f)
        if (!p.fields[f].empty())
            out[f] = rewritten(p, r, int(f), std::get<qint32>(out[f]));
    return out;
}

// `margin` raises the first new identifier of each step above the stored maximum.
ImportPlan MatchIdentifiers(Database& db, const recordstore::TRecordContainer& data, int margin) {
    ImportPlan plan(data);
    // The protocols already stored, by their identifier here: their organisation and study.
    std::unordered_map<int, std::pair<int, int>> storedProtocols;
    for (const MatchStep& step : matchSteps()) {
        const TRecordList& list = listOf(data, step.list);
        const recordstore::RecordClass& cls = list.recordClass();
        ImportPlan::ListPlan& own = plan.m_lists[size_t(plan.listIndex(list))];
        // The two referral steps read only stored rows of their own type, so both the maximum and
        // the stored keys are per type.
        const QString where =
            step.napravlenieType >= 0
                ? QStringLiteral(" WHERE NapravlenieTypeID=%1").arg(step.napravlenieType)
                : QString();
        int m = 0;
        {
            // Max over an empty table is NULL, which toInt() reads as 0. Example: a stored maximum
            // of 120 with margin 0 gives new identifiers 121, 122 and so on in file order.
            QSqlQuery q = run(db, QStringLiteral("SELECT Max(%1) AS MaxID FROM %2%3")
                                      .arg(latin(step.id), latin(step.table), where));
            if (q.next())
                m = q.value(0).toInt();
            m += margin;
        }
        // The first stored row of each key, as a scan from the first row would find it.
        std::unordered_map<std::u16string, int> stored;
        MatchKey key;
        // A list's rows of the protocols stored: (identifier, protocol, organisation, study).
        std::vector<std::array<int, 4>> listRows;
        {
            QStringList columns{latin(step.id)};
            for (const char* c : step.match)
                columns << latin(c);
            // Column 0 is the identifier, then the match columns in step order. listRows relies on
            // this: for Vrach and Zakluchenie, columns 1 to 3 are ProtocolID, OrganizatsiaID and
            // IssledovanieID.
            QSqlQuery q = run(db, QStringLiteral("SELECT %1 FROM %2%3")
                                      .arg(columns.join(u','), latin(step.table), where));
            while (q.next()) {
                key.clear();
                for (size_t k = 0; k < step.match.size(); ++k)
                    key.add(q.value(int(k) + 1));
                // When several stored rows share a key, the first read keeps it.
                stored.try_emplace(key.key(), q.value(0).toInt());
                if (isList(step)) // matched on (ProtocolID, OrganizatsiaID, IssledovanieID, …)
                    listRows.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                                        q.value(3).toInt()});
            }
        }
        std::vector<int> matchFields;
        for (const char* c : step.match)
            matchFields.push_back(cls.indexOf(QLatin1StringView(c)));
        const int idField = cls.indexOf(QLatin1StringView(step.id));
        const int typeField = cls.indexOf(QLatin1StringView("NapravlenieTypeID"));
        const int protocolField = cls.indexOf(QLatin1StringView("ProtocolID"));
        const int organisationField = cls.indexOf(QLatin1StringView("OrganizatsiaID"));
        const int studyField = cls.indexOf(QLatin1StringView("IssledovanieID"));
        const bool protocols = std::string_view(step.table) == "Protocol";
        std::unordered_map<int, int> replacements; // the first replacement of each old value
        std::unordered_set<int> matched;
        for (int i = 0; i < list.count(); ++i) {
            // Rows of the other referral type are left to the other step, which sets their exists
            // flag.
            if (step.napravlenieType >= 0 &&
                plan.integer(list, i, typeField) != step.napravlenieType)
                continue;
            key.clear();
            // The key uses rewritten values: a file row naming organisation 3, matched to stored
            // organisation 40, keys on 40.
            for (size_t k = 0; k < step.match.size(); ++k)
                key.add(plan.value(list, i, matchFields[k]));
            // The step's own rewrite is added only after this loop, and the first referral step's
            // rewrite skips type 1 rows, so ownID is the identifier as the file has it.
            const int ownID = plan.integer(list, i, idField);
            const auto found = stored.find(key.key());
            const bool exists = found != stored.end();
            // A matched row whose stored identifier differs gets a pair, and an equal one needs
            // none. If the file repeats an old identifier, only its first mapping is kept.
            if (exists) {
                if (found->second != ownID)
                    replacements.try_emplace(ownID, found->second);
                matched.insert(found->second);
            } else {
                // A referral row is known by its protocol's identifier, as the program keeps
                // it; the protocol's has been rewritten already.
                replacements.try_emplace(
                    ownID, step.napravlenieType >= 0 ? plan.integer(list, i, protocolField) : ++m);
            }
            own.exists[size_t(i)] = exists;
            // Keyed by the stored protocol identifier, with the file's rewritten organisation and
            // study, which the stale check below compares.
            if (exists && protocols)
                storedProtocols.try_emplace(found->second, plan.integer(list, i, organisationField),
                                            plan.integer(list, i, studyField));
        }
        // A stored physician or conclusion row is stale when its protocol matched a file protocol
        // of the same organisation and study, and no file row matched it. Example: stored
        // conclusions at orders 1, 2 and 3 against a file with orders 1 and 2 leave the third
        // stale.
        for (const auto& [id, protocol, organisation, study] : listRows) {
            const auto p = storedProtocols.find(protocol);
            if (p != storedProtocols.end() && p->second == std::pair{organisation, study} &&
                !matched.count(id))
                plan.stale[step.table].push_back(id);
        }
        // One sorted Rewrite per step goes to every column the step names, its own identifier
        // column included, so later steps and the writer see stored or new identifiers.
        ImportPlan::Rewrite rewrite;
        rewrite.napravlenieType = step.napravlenieType;
        rewrite.pairs.assign(replacements.begin(), replacements.end());
        std::sort(rewrite.pairs.begin(), rewrite.pairs.end());
        for (const auto& [listName, column] : step.rewrites) {
            const TRecordList& target = listOf(data, listName);
            plan.m_lists[size_t(plan.listIndex(target))]
                .fields[size_t(target.recordClass().indexOf(QLatin1StringView(column)))]
                .push_back(rewrite);
        }
    }
    return plan;
}

std::map<std::string, TableCounts> WriteToDatabase(Database& db, const ImportPlan& plan,
                                                   bool updateExisting,
                                                   const std::function<void(int, int)>& progress) {
    const recordstore::TRecordContainer& data = plan.file();
    const StaleRows& stale = plan.stale;
    auto report = [&](int max, int position) {
        if (progress)
            progress(max, position);
    };
    std::map<std::string, TableCounts> counts;
    report(100, 0);
    // storedProtocols gets the identifiers of the file protocols that matched stored ones, as
    // rewritten.
    const TRecordList& protocols = listOf(data, "ProtocolRecordList");
    const int protocolID = protocols.recordClass().indexOf(QLatin1StringView("ProtocolID"));
    std::unordered_set<int> storedProtocols;
    for (int i = 0; i < protocols.count(); ++i)
        if (plan.exists(protocols, i))
            storedProtocols.insert(plan.integer(protocols, i, protocolID));
    // Each protocol the file changed gets its history row in this transaction; one stored
    // without a history first gets the state it had.
    HistoryAppender history(db, ChangeKind::Import);
    history.skipUnchanged();
    history.before(std::vector<int>(storedProtocols.begin(), storedProtocols.end()));
    // The maximum counts every row of every list plus two passes over the protocols for the free
    // texts. Example: 10 protocols and 300 rows in all lists give 320.
    int max = 2 * protocols.count(), base = 0;
    for (const TRecordList& l : data.Lists)
        max += l.count();
    // Each table gets one batched insert and one UPDATE statement, written in this fixed order.
    for (const char* name : {"Apparat", "IssledovanieGroup", "IssledovanieType", "Napravlenie",
                             "Organizatsia", "Otdelenie", "PatsientGroup", "Patsient", "Protocol",
                             "VrachType", "Vrach", "Zakluchenie"}) {
        const TRecordList& list = listOf(data, (std::string(name) + "RecordList").c_str());
        const QString table = latin(name);
        const int listProtocol = list.recordClass().indexOf(QLatin1StringView("ProtocolID"));
        // The UPDATE sets every non-key field and finds the row by the key columns of updateKeys.
        QStringList fields, keys, others;
        for (const recordstore::FieldDef& f : list.recordClass().fields)
            fields << latin(f.name);
        for (const char* k : updateKeys(table))
            keys << latin(k);
        for (const QString& f : fields)
            if (!keys.contains(f))
                others << f;
        QStringList sets, conditions;
        for (const QString& f : others)
            sets << f + QStringLiteral("=:") + f;
        for (const QString& k : keys)
            conditions << k + QStringLiteral("=:") + k;
        BatchInsert inserts(db, table, fields);
        // These hold the file positions of the rows buffered since the last flush, so a refused
        // batch names its range 1-based: rows 0 to 49 read as 1–50.
        int firstWaiting = 0, lastWaiting = 0;
        // The engine's words stay in the message: a conflict is told by them, and retried.
        auto refused = [&](int first, int last, const DbError& e) {
            return DbError(
                first == last
                    ? QStringLiteral("запись %1 списка %2 не принята базой данных (%3)")
                          .arg(first + 1)
                          .arg(list.name(), e.message())
                    : QStringLiteral("одна из записей %1–%2 списка %3 не принята базой данных (%4)")
                          .arg(first + 1)
                          .arg(last + 1)
                          .arg(list.name(), e.message()));
        };
        auto flush = [&] {
            try {
                inserts.flush();
            } catch (const DbError& e) {
                throw refused(firstWaiting, lastWaiting, e);
            }
        };
        Statement update(db, {table + QStringLiteral("Update"),
                              {QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                   .arg(table, sets.join(QStringLiteral(", ")),
                                        conditions.join(QStringLiteral(" AND ")))},
                              {}});
        TableCounts& c = counts[name];
        const bool isList = table == u"Vrach" || table == u"Zakluchenie";
        // Stale physicians and conclusions are deleted before the file's rows go in; without
        // updateExisting the stored lists stay whole.
        if (isList && updateExisting)
            if (const auto gone = stale.find(name); gone != stale.end())
                c.deleted = deleteRows(db, table, gone->second);
        for (int i = 0; i < list.count(); ++i) {
            const bool exists = plan.exists(list, i);
            // A stored protocol keeps its own list unless told to take the file's.
            if (isList && !updateExisting && !exists &&
                storedProtocols.count(plan.integer(list, i, listProtocol)))
                continue;
            if (!exists) {
                const std::vector<recordstore::FieldValue> values = plan.values(list, i);
                std::vector<QVariant> row;
                row.reserve(values.size());
                for (size_t f = 0; f < values.size(); ++f)
                    row.push_back(boundValue(list.recordClass(), int(f), values[f]));
                // An empty buffer means this row starts a new batch.
                if (!inserts.waiting())
                    firstWaiting = i;
                lastWaiting = i;
                inserts.add(std::move(row));
                if (inserts.full())
                    flush();
                ++c.inserted;
            } else {
                ++c.matched;
                if (updateExisting) {
                    // Keys are bound as well as the other fields, since the WHERE clause names
                    // them; their rewritten values are the stored identifiers.
                    bindFields(update, list.recordClass(), plan.values(list, i), others + keys);
                    try {
                        update.execute();
                    } catch (const DbError& e) {
                        throw refused(i, i, e);
                    }
                    ++c.updated;
                }
            }
            // Progress every 256 rows: positions 1, 257, 513 within the list, offset by the rows
            // of the tables already written.
            if (i % 256 == 0)
                report(max, base + i + 1);
        }
        // Sends the rows still buffered after the list's last row.
        flush();
        base += list.count();
    }
    // The free texts of the protocols join their lists, once each, whatever their case.
    for (const auto& [table, column] :
         {std::pair{"AnesteziaType", "Anestezia"}, std::pair{"OtdelenieType", "Otdelenie"}}) {
        // Stored values are compared in lower case, so a stored "Общая" makes a protocol's "ОБЩАЯ"
        // known.
        std::vector<QString> known;
        QSqlQuery q = run(db, QStringLiteral("SELECT %1 FROM %2").arg(latin(column), latin(table)));
        while (q.next())
            known.push_back(q.value(0).toString().toLower());
        Statement insert(
            db,
            {latin(table) + QStringLiteral("Insert"),
             {QStringLiteral("INSERT INTO %1 (%2) VALUES (:%2)").arg(latin(table), latin(column))},
             {}});
        TableCounts& c = counts[table];
        for (int i = 0; i < protocols.count(); ++i) {
            // The text is read straight from the file; texts are never rewritten.
            const QString value = protocols.at(i).text(latin(column));
            if (std::find(known.begin(), known.end(), value.toLower()) != known.end())
                continue;
            insert.bind(latin(column), value).execute();
            // The new value joins the known ones, so a repeat later in the file is not inserted
            // twice.
            known.push_back(value.toLower());
            ++c.inserted;
        }
        base += protocols.count();
    }
    // Every file protocol, new or stored, is handed to the history by its rewritten identifier.
    for (int i = 0; i < protocols.count(); ++i)
        history.changed(plan.integer(protocols, i, protocolID));
    history.write();
    report(100, 100);
    return counts;
}

// A read failure and a failed check both become a DbError naming the path; a RecordStoreError's
// text is taken as UTF-8.
void ReadExchangeFile(const QString& path, recordstore::TRecordContainer& data) {
    try {
        recordstore::ReadRecordStoreFile(path, data);
    } catch (const recordstore::RecordStoreError& e) {
        throw DbError(QStringLiteral("Файл обмена %1 не прочитан: %2")
                          .arg(path, QString::fromUtf8(e.what())));
    }
    try {
        CheckImportFile(data);
    } catch (const DbError& e) {
        throw DbError(QStringLiteral("Файл обмена %1 не принят: %2").arg(path, e.message()));
    }
}

namespace {

// Keeps the stored rows that the rows about to be written name from being deleted until the
// import ends. One deleted since it was matched sends the import back to matching.
void holdNamedRows(Database& db, const ImportPlan& plan, bool updateExisting) {
    // A set per (target list, identifier column) drops duplicates and sorts the identifiers to
    // lock.
    std::map<std::pair<std::string, std::string>, std::set<int>> held; // by list and column
    for (const FileReference& ref : FileReferences()) {
        const TRecordList& target = listOf(plan.file(), ref.target);
        const int targetID = target.recordClass().indexOf(QLatin1StringView(ref.targetID));
        std::unordered_set<int> stored;
        // Only target rows that matched stored rows count; new rows are written in this same
        // transaction.
        for (int i = 0; i < target.count(); ++i)
            if (plan.exists(target, i))
                stored.insert(plan.integer(target, i, targetID));
        const TRecordList& from = listOf(plan.file(), ref.list);
        const int column = from.recordClass().indexOf(QLatin1StringView(ref.column));
        for (int i = 0; i < from.count(); ++i) {
            const int named = plan.integer(from, i, column);
            // A referring row is written when it is new, or always when updating, so only those
            // rows' references are held.
            if ((!plan.exists(from, i) || updateExisting) && stored.count(named))
                held[{ref.target, ref.targetID}].insert(named);
        }
    }
    for (const auto& [named, ids] : held) {
        // chopped(10) drops "RecordList" from the list name to give the table, as
        // "PatsientRecordList" gives "Patsient".
        const QString table = latin(named.first.c_str()).chopped(10),
                      id = latin(named.second.c_str());
        const std::vector<int> all(ids.begin(), ids.end());
        for (size_t from = 0; from < all.size(); from += 500) {
            QStringList chunk;
            for (size_t i = from; i < std::min(all.size(), from + 500); ++i)
                chunk << QString::number(all[i]);
            // FOR KEY SHARE keeps other transactions from deleting the found rows or changing
            // their keys until this one ends; chunks of 500 as in deleteRows.
            QSqlQuery q = run(db, QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN (%3) FOR KEY SHARE")
                                      .arg(id, table, chunk.join(u',')));
            std::set<int> found;
            while (q.next())
                found.insert(q.value(0).toInt());
            // An identifier missing from the result was deleted after matching, and DbConflict
            // ends this attempt.
            for (size_t i = from; i < std::min(all.size(), from + 500); ++i)
                if (!found.count(all[i]))
                    throw DbConflict(QStringLiteral("запись %1 таблицы %2, на которую ссылается "
                                                    "файл, удалена на другом рабочем месте")
                                         .arg(all[i])
                                         .arg(table));
        }
    }
}

// Counts the other connections' commits to the embedded file; -1 where the engine cannot.
qint64 otherCommits(Database& db) {
    if (db.engine() != Engine::SQLite)
        return -1;
    QSqlQuery q = run(db, QStringLiteral("PRAGMA data_version"));
    return q.next() ? q.value(0).toLongLong() : -1;
}

} // namespace

std::map<std::string, TableCounts>
ImportProtocols(Database& db, const recordstore::TRecordContainer& file, bool updateExisting,
                const std::function<void(int, int)>& progress, const QString& fileName) {
    // The file name gets a leading space so the messages read correctly with or without it.
    const QString named = fileName.isEmpty() ? QString() : u' ' + fileName;
    try {
        CheckImportFile(file);
    } catch (const DbError& e) {
        throw DbError(QStringLiteral("Файл обмена%1 не принят: %2").arg(named, e.message()));
    }
    std::map<std::string, TableCounts> counts;
    // All or nothing; each attempt matches the file as it was read.
    std::optional<ImportPlan> plan;
    // Each call replaces the plan, so a repeated attempt never reuses identifiers matched against
    // an older state.
    auto match = [&](int margin) { plan.emplace(MatchIdentifiers(db, file, margin)); };
    // Reports (0,0) to the progress callback once matching is done, before writing starts.
    auto matched = [&] {
        if (progress)
            progress(0, 0);
    };
    try {
        db.open();
        if (db.engine() == Engine::PostgreSQL) {
            // Without the write turn, so that the workstations go on storing: the new rows take
            // identifiers above a margin that the workstations' own do not reach meanwhile, and
            // the stored rows they name are held. Imports take turns among themselves.
            Transaction::run(
                db,
                [&] {
                    Transaction::queue(db, kImportKey,
                                       QStringLiteral("на другом рабочем месте идёт загрузка "
                                                      "файла обмена; повторите, когда она "
                                                      "закончится"));
                    // Matching, holding and writing run within the same transaction body, so the
                    // held rows belong to the plan being written.
                    match(kIdentifierMargin);
                    holdNamedRows(db, *plan, updateExisting);
                    matched();
                    counts = WriteToDatabase(db, *plan, updateExisting, progress);
                },
                5, WriteTurn::Skip);
        } else {
            // The embedded file has one writer at a time: the file is matched before the turn
            // is taken, and again inside it only when another workstation wrote meanwhile.
            const qint64 seen = otherCommits(db);
            match(0);
            matched();
            // With no reading (-1), fresh starts false and the file is matched again inside the
            // transaction.
            bool fresh = seen >= 0;
            Transaction::run(db, [&] {
                if (!fresh || otherCommits(db) != seen)
                    match(0);
                // Should the body run a second time, it matches again instead of keeping a plan
                // from the failed attempt.
                fresh = false;
                counts = WriteToDatabase(db, *plan, updateExisting, progress);
            });
        }
    } catch (const DbError& e) {
        // Any DbError from matching, holding or writing is wrapped with the file name.
        throw DbError(QStringLiteral("Файл обмена%1 не записан, база данных осталась как была: %2")
                          .arg(named, e.message()));
    }
    return counts;
}

} // namespace kvswaplet
