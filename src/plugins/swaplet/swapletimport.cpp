#include "swapletimport.h"

#include "dberror.h"
#include "recordfile.h"
#include "statement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kvswaplet {

using recordstore::FieldKind;
using recordstore::TDataSetRecord;
using recordstore::TRecordList;

namespace {

struct MatchStep {
    const char* table;
    const char* list;
    const char* id;
    std::vector<const char*> match;
    std::vector<std::pair<const char*, const char*>> rewrites; // (list, column)
    int napravlenieType = -1; // 0 or 1 for the two Napravlenie steps
};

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

// Latin letters in capitals, trailing blanks and control characters gone; Cyrillic as it is.
QString normalised(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].unicode() <= 0x20)
        --end;
    text.truncate(end);
    for (QChar& c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return text;
}

QString keyOf(const std::vector<QString>& values) {
    return values.size() == 1 ? values[0]
                              : QStringList(values.begin(), values.end()).join(QChar(0x1f));
}

QString recordValueText(const TDataSetRecord& r, const char* field) {
    const int i = r.recordClass().indexOf(QLatin1StringView(field));
    const recordstore::FieldValue& v = r.value(i);
    if (const auto* n = std::get_if<qint32>(&v))
        return QString::number(*n);
    if (const auto* t = std::get_if<QString>(&v))
        return normalised(*t);
    return QString::number(std::get<double>(v));
}

TRecordList& listOf(recordstore::TRecordContainer& data, const char* name) {
    TRecordList* l = data.list(latin(name));
    if (!l)
        throw DbError(QStringLiteral("Нет списка ") + latin(name));
    return *l;
}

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
    const auto it = keys.find(table);
    return it == keys.end() ? std::vector<const char*>{} : it->second;
}

// Binds every field of `r` by its name: dates as dates, the time of arrival with its time.
void bindFields(Statement& s, const TDataSetRecord& r, const QStringList& names) {
    const recordstore::RecordClass& c = r.recordClass();
    for (const QString& name : names) {
        const int i = c.indexOf(name);
        const recordstore::FieldValue& v = r.value(i);
        switch (c.fields[size_t(i)].kind) {
        case FieldKind::Integer:
            s.bind(name, int(std::get<qint32>(v)));
            break;
        case FieldKind::Text:
            s.bind(name, std::get<QString>(v));
            break;
        case FieldKind::DateTime: {
            const QDateTime at = recordstore::FromDateTimeValue(std::get<double>(v));
            if (name.compare(u"InTime", Qt::CaseInsensitive) == 0)
                s.bind(name, at);
            else
                s.bind(name, at.date());
            break;
        }
        }
    }
}

// Deletes the rows of `table` with the identifiers given; returns how many.
int deleteRows(Database& db, const QString& table, const std::vector<int>& ids) {
    const QString id = table + QStringLiteral("ID");
    int deleted = 0;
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

bool isList(const MatchStep& step) {
    return step.list == std::string_view("VrachRecordList") ||
           step.list == std::string_view("ZakluchenieRecordList");
}

} // namespace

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

StaleRows MatchIdentifiers(Database& db, recordstore::TRecordContainer& data, int margin) {
    StaleRows stale;
    // The protocols already stored, by their identifier here: their organisation and study.
    std::unordered_map<int, std::pair<int, int>> storedProtocols;
    for (const MatchStep& step : matchSteps()) {
        TRecordList& list = listOf(data, step.list);
        const QString where =
            step.napravlenieType >= 0
                ? QStringLiteral(" WHERE NapravlenieTypeID=%1").arg(step.napravlenieType)
                : QString();
        int m = 0;
        {
            QSqlQuery q = run(db, QStringLiteral("SELECT Max(%1) AS MaxID FROM %2%3")
                                      .arg(latin(step.id), latin(step.table), where));
            if (q.next())
                m = q.value(0).toInt();
            m += margin;
        }
        // The first stored row of each key, as a scan from the first row would find it.
        std::unordered_map<QString, int> stored;
        // A list's rows of the protocols stored: (identifier, protocol, organisation, study).
        std::vector<std::array<int, 4>> listRows;
        {
            QStringList columns{latin(step.id)};
            for (const char* c : step.match)
                columns << latin(c);
            QSqlQuery q = run(db, QStringLiteral("SELECT %1 FROM %2%3")
                                      .arg(columns.join(u','), latin(step.table), where));
            std::vector<QString> values(step.match.size());
            while (q.next()) {
                for (size_t k = 0; k < step.match.size(); ++k) {
                    const QVariant v = q.value(int(k) + 1);
                    values[k] = v.typeId() == QMetaType::QString ? normalised(v.toString())
                                                                 : QString::number(v.toLongLong());
                }
                stored.try_emplace(keyOf(values), q.value(0).toInt());
                if (isList(step)) // matched on (ProtocolID, OrganizatsiaID, IssledovanieID, …)
                    listRows.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                                        q.value(3).toInt()});
            }
        }
        std::unordered_map<int, int> replacements; // the first replacement of each old value
        std::unordered_set<int> matched;
        std::vector<QString> values(step.match.size());
        for (int i = 0; i < list.count(); ++i) {
            TDataSetRecord& r = list.at(i);
            if (step.napravlenieType >= 0 &&
                r.integer(u"NapravlenieTypeID") != step.napravlenieType)
                continue;
            for (size_t k = 0; k < step.match.size(); ++k)
                values[k] = recordValueText(r, step.match[k]);
            const int own = r.integer(latin(step.id));
            const auto found = stored.find(keyOf(values));
            if (found != stored.end()) {
                if (found->second != own)
                    replacements.try_emplace(own, found->second);
                matched.insert(found->second);
                r.Exists = true;
            } else {
                // A referral row is known by its protocol's identifier, as the program keeps
                // it; the protocol's has been rewritten already.
                replacements.try_emplace(own, step.napravlenieType >= 0 ? r.integer(u"ProtocolID")
                                                                        : ++m);
                r.Exists = false;
            }
            if (r.Exists && std::string_view(step.table) == "Protocol")
                storedProtocols.try_emplace(found->second, r.integer(u"OrganizatsiaID"),
                                            r.integer(u"IssledovanieID"));
        }
        for (const auto& [id, protocol, organisation, study] : listRows) {
            const auto p = storedProtocols.find(protocol);
            if (p != storedProtocols.end() && p->second == std::pair{organisation, study} &&
                !matched.count(id))
                stale[step.table].push_back(id);
        }
        for (const auto& [listName, column] : step.rewrites) {
            TRecordList& target = listOf(data, listName);
            for (int i = 0; i < target.count(); ++i) {
                TDataSetRecord& r = target.at(i);
                if (step.napravlenieType >= 0 &&
                    r.integer(u"NapravlenieTypeID") != step.napravlenieType)
                    continue;
                const auto it = replacements.find(r.integer(latin(column)));
                if (it != replacements.end())
                    r.setInteger(latin(column), it->second);
            }
        }
    }
    return stale;
}
std::map<std::string, TableCounts> WriteToDatabase(Database& db,
                                                   recordstore::TRecordContainer& data,
                                                   bool updateExisting, const StaleRows& stale,
                                                   const std::function<void(int, int)>& progress) {
    auto report = [&](int max, int position) {
        if (progress)
            progress(max, position);
    };
    std::map<std::string, TableCounts> counts;
    report(100, 0);
    TRecordList& protocols = listOf(data, "ProtocolRecordList");
    std::unordered_set<int> storedProtocols;
    for (int i = 0; i < protocols.count(); ++i)
        if (protocols.at(i).Exists)
            storedProtocols.insert(protocols.at(i).integer(u"ProtocolID"));
    int max = 2 * protocols.count(), base = 0;
    for (const TRecordList& l : data.Lists)
        max += l.count();
    for (const char* name : {"Apparat", "IssledovanieGroup", "IssledovanieType", "Napravlenie",
                             "Organizatsia", "Otdelenie", "PatsientGroup", "Patsient", "Protocol",
                             "VrachType", "Vrach", "Zakluchenie"}) {
        TRecordList& list = listOf(data, (std::string(name) + "RecordList").c_str());
        const QString table = latin(name);
        QStringList fields, keys, others;
        for (const recordstore::FieldDef& f : list.recordClass().fields)
            fields << latin(f.name);
        for (const char* k : updateKeys(table))
            keys << latin(k);
        for (const QString& f : fields)
            if (!keys.contains(f))
                others << f;
        QStringList marks, sets, conditions;
        for (const QString& f : fields)
            marks << u':' + f;
        for (const QString& f : others)
            sets << f + QStringLiteral("=:") + f;
        for (const QString& k : keys)
            conditions << k + QStringLiteral("=:") + k;
        Statement insert(db, {table + QStringLiteral("Insert"),
                              {QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(table, fields.join(u','), marks.join(u','))},
                              {}});
        Statement update(db, {table + QStringLiteral("Update"),
                              {QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                   .arg(table, sets.join(QStringLiteral(", ")),
                                        conditions.join(QStringLiteral(" AND ")))},
                              {}});
        TableCounts& c = counts[name];
        const bool isList = table == u"Vrach" || table == u"Zakluchenie";
        if (isList && updateExisting)
            if (const auto gone = stale.find(name); gone != stale.end())
                c.deleted = deleteRows(db, table, gone->second);
        for (int i = 0; i < list.count(); ++i) {
            const TDataSetRecord& r = list.at(i);
            // A stored protocol keeps its own list unless told to take the file's.
            if (isList && !updateExisting && !r.Exists &&
                storedProtocols.count(r.integer(u"ProtocolID")))
                continue;
            // The engine's words stay in the message: a conflict is told by them, and retried.
            auto write = [&](Statement& s) {
                try {
                    s.execute();
                } catch (const DbError& e) {
                    throw DbError(QStringLiteral("запись %1 списка %2 не принята базой данных (%3)")
                                      .arg(i + 1)
                                      .arg(list.name(), e.message()));
                }
            };
            if (!r.Exists) {
                bindFields(insert, r, fields);
                write(insert);
                ++c.inserted;
            } else {
                ++c.matched;
                if (updateExisting) {
                    bindFields(update, r, others + keys);
                    write(update);
                    ++c.updated;
                }
            }
            if (i % 256 == 0)
                report(max, base + i + 1);
        }
        base += list.count();
    }
    // The free texts of the protocols join their lists, once each, whatever their case.
    for (const auto& [table, column] :
         {std::pair{"AnesteziaType", "Anestezia"}, std::pair{"OtdelenieType", "Otdelenie"}}) {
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
            const QString value = protocols.at(i).text(latin(column));
            if (std::find(known.begin(), known.end(), value.toLower()) != known.end())
                continue;
            insert.bind(latin(column), value).execute();
            known.push_back(value.toLower());
            ++c.inserted;
        }
        base += protocols.count();
    }
    report(100, 100);
    return counts;
}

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
void holdNamedRows(Database& db, recordstore::TRecordContainer& data, bool updateExisting) {
    std::map<std::pair<std::string, std::string>, std::set<int>> held; // by list and column
    for (const FileReference& ref : FileReferences()) {
        const TRecordList& target = listOf(data, ref.target);
        std::unordered_set<int> stored;
        for (int i = 0; i < target.count(); ++i)
            if (target.at(i).Exists)
                stored.insert(target.at(i).integer(latin(ref.targetID)));
        const TRecordList& from = listOf(data, ref.list);
        for (int i = 0; i < from.count(); ++i) {
            const TDataSetRecord& r = from.at(i);
            if ((!r.Exists || updateExisting) && stored.count(r.integer(latin(ref.column))))
                held[{ref.target, ref.targetID}].insert(r.integer(latin(ref.column)));
        }
    }
    for (const auto& [named, ids] : held) {
        const QString table = latin(named.first.c_str()).chopped(10),
                      id = latin(named.second.c_str());
        const std::vector<int> all(ids.begin(), ids.end());
        for (size_t from = 0; from < all.size(); from += 500) {
            QStringList chunk;
            for (size_t i = from; i < std::min(all.size(), from + 500); ++i)
                chunk << QString::number(all[i]);
            QSqlQuery q = run(db, QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN (%3) FOR KEY SHARE")
                                      .arg(id, table, chunk.join(u',')));
            std::set<int> found;
            while (q.next())
                found.insert(q.value(0).toInt());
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
    const QString named = fileName.isEmpty() ? QString() : u' ' + fileName;
    try {
        CheckImportFile(file);
    } catch (const DbError& e) {
        throw DbError(QStringLiteral("Файл обмена%1 не принят: %2").arg(named, e.message()));
    }
    std::map<std::string, TableCounts> counts;
    // All or nothing, and each attempt starts from the file.
    recordstore::TRecordContainer work = file;
    StaleRows stale;
    auto match = [&](int margin) {
        work = file;
        stale = MatchIdentifiers(db, work, margin);
    };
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
                    match(kIdentifierMargin);
                    holdNamedRows(db, work, updateExisting);
                    matched();
                    counts = WriteToDatabase(db, work, updateExisting, stale, progress);
                },
                5, WriteTurn::Skip);
        } else {
            // The embedded file has one writer at a time: the file is matched before the turn
            // is taken, and again inside it only when another workstation wrote meanwhile.
            const qint64 seen = otherCommits(db);
            match(0);
            matched();
            bool fresh = seen >= 0;
            Transaction::run(db, [&] {
                if (!fresh || otherCommits(db) != seen)
                    match(0);
                fresh = false;
                counts = WriteToDatabase(db, work, updateExisting, stale, progress);
            });
        }
    } catch (const DbError& e) {
        throw DbError(QStringLiteral("Файл обмена%1 не записан, база данных осталась как была: %2")
                          .arg(named, e.message()));
    }
    return counts;
}

} // namespace kvswaplet
