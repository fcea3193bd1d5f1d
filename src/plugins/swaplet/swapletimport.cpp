#include "swapletimport.h"

#include "dberror.h"
#include "statement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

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
        {"Vrach",
         "VrachRecordList",
         "VrachID",
         // The place in the list too, as for the conclusions: one physician listed twice in a
         // protocol is two rows, not one written twice.
         {"VrachTypeID", "ProtocolID", "OrganizatsiaID", "IssledovanieID", "VrachOrder"},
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
        // Conclusions correspond position by position within their protocol.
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
        {QStringLiteral("Vrach"),
         {"VrachID", "ProtocolID", "VrachTypeID", "OrganizatsiaID", "IssledovanieID"}},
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

} // namespace

void MatchIdentifiers(Database& db, recordstore::TRecordContainer& data) {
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
        }
        // The first stored row of each key, as a scan from the first row would find it.
        std::unordered_map<QString, int> stored;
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
            }
        }
        std::unordered_map<int, int> replacements; // the first replacement of each old value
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
                r.Exists = true;
            } else {
                // A referral row is known by its protocol's identifier, as the program keeps
                // it; the protocol's has been rewritten already.
                replacements.try_emplace(own, step.napravlenieType >= 0 ? r.integer(u"ProtocolID")
                                                                        : ++m);
                r.Exists = false;
            }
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
}

std::map<std::string, TableCounts> WriteToDatabase(Database& db,
                                                   recordstore::TRecordContainer& data,
                                                   bool updateExisting,
                                                   const std::function<void(int, int)>& progress) {
    auto report = [&](int max, int position) {
        if (progress)
            progress(max, position);
    };
    std::map<std::string, TableCounts> counts;
    report(100, 0);
    TRecordList& protocols = listOf(data, "ProtocolRecordList");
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
        for (int i = 0; i < list.count(); ++i) {
            const TDataSetRecord& r = list.at(i);
            if (!r.Exists) {
                bindFields(insert, r, fields);
                insert.execute();
                ++c.inserted;
            } else {
                ++c.matched;
                if (updateExisting) {
                    bindFields(update, r, others + keys);
                    update.execute();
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

void CheckImportFile(recordstore::TRecordContainer& data) {
    // The server ends a text at a NUL and the embedded file keeps it: one rule for both.
    for (const TRecordList& list : data.Lists) {
        const recordstore::RecordClass& c = list.recordClass();
        for (int i = 0; i < list.count(); ++i)
            for (size_t f = 0; f < c.fields.size(); ++f)
                if (const recordstore::FieldValue v = list.at(i).value(int(f));
                    std::holds_alternative<QString>(v) && std::get<QString>(v).contains(QChar(0)))
                    throw DbError(QStringLiteral("Файл не принят: запись %1 списка %2, поле %3: "
                                                 "текст содержит нулевой символ.")
                                      .arg(i + 1)
                                      .arg(list.name(), latin(c.fields[f].name)));
    }
    for (const MatchStep& step : matchSteps()) {
        const TRecordList& list = listOf(data, step.list);
        std::unordered_set<int> seen;
        for (int i = 0; i < list.count(); ++i) {
            const TDataSetRecord& r = list.at(i);
            const int id = r.integer(latin(step.id));
            if (step.napravlenieType >= 0) {
                const int type = r.integer(u"NapravlenieTypeID");
                if (type != 0 && type != 1)
                    throw DbError(QStringLiteral("Файл не принят: результат %1 (протокол %2) "
                                                 "неизвестного вида %3; программа пишет только "
                                                 "цитологию (0) и гистологию (1).")
                                      .arg(id)
                                      .arg(r.integer(u"ProtocolID"))
                                      .arg(type));
                if (type != step.napravlenieType)
                    continue;
            }
            // References name a record by its identifier alone: two of one list could not be
            // told apart.
            if (!seen.insert(id).second)
                throw DbError(
                    QStringLiteral("Файл не принят: в списке %1 две записи с идентификатором %2.")
                        .arg(latin(step.table))
                        .arg(id));
        }
    }
}

std::map<std::string, TableCounts> ImportProtocols(Database& db,
                                                   const recordstore::TRecordContainer& file,
                                                   bool updateExisting,
                                                   const std::function<void(int, int)>& progress) {
    std::map<std::string, TableCounts> counts;
    // Matched and written in one write turn: another workstation cannot take an identifier in
    // between, and a failure leaves the database as it was. Each attempt starts from the file.
    Transaction::run(db, [&] {
        recordstore::TRecordContainer work = file;
        CheckImportFile(work);
        MatchIdentifiers(db, work);
        counts = WriteToDatabase(db, work, updateExisting, progress);
    });
    return counts;
}

} // namespace kvswaplet
