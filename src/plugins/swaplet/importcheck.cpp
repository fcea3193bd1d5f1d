/*
 * Checks a loaded exchange file before anything is written and throws DbError at the first rule it
 * breaks. The checks run in a fixed order: values in every list, then unique identifiers of each
 * referenced list, unique places of physicians and conclusions, at most one result of each kind
 * per protocol, then references that must land inside the file, then organisation and study type
 * agreeing between patients, protocols and their rows. The reference check is the only one that
 * gathers several misses before it throws. All lists are found by name through listOf, which
 * throws when one is absent.
 */
#include "swapletimport.h"

#include "dberror.h"

#include <QDate>

#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kvswaplet {

using recordstore::FieldKind;
using recordstore::TDataSetRecord;
using recordstore::TRecordList;

namespace {

QString latin(const char* s) {
    return QString::fromLatin1(s);
}

QString twice(const TRecordList& list, int id) {
    return QStringLiteral("в списке %1 две записи с идентификатором %2.").arg(list.name()).arg(id);
}

// Records are counted from 1 in the message, so the record at index 0 is reported as record 1.
QString where(const TRecordList& list, int i, const char* field) {
    return QStringLiteral("запись %1 списка %2, поле %3").arg(i + 1).arg(list.name(), latin(field));
}

// The name is matched without regard to case. Every caller therefore either gets a list or stops
// the whole check.
const TRecordList& listOf(const recordstore::TRecordContainer& data, const char* name) {
    for (const TRecordList& l : data.Lists)
        if (l.name().compare(latin(name), Qt::CaseInsensitive) == 0)
            return l;
    throw DbError(QStringLiteral("нет списка ") + latin(name));
}

// The date pickers of the protocol and of its results hold these days and no others.
const QDate kFirstDay(1752, 9, 14), kLastDay(9999, 12, 31);

// A name the program asks for before it stores its row.
const std::map<std::string, const char*> kNames = {
    {"OrganizatsiaRecordList", "OrganName"},
    {"OtdelenieRecordList", "OtdelenieName"},
    {"IssledovanieGroupRecordList", "IssledovanieGroupName"},
    {"IssledovanieTypeRecordList", "Issledovanie"},
    {"PatsientGroupRecordList", "PatsientGroupName"},
    {"PatsientRecordList", "FIO"},
    {"VrachTypeRecordList", "FIO"},
    {"ApparatRecordList", "ApparatName"},
};

// Texts, dates and names as the program itself could have stored them.
void checkValues(const TRecordList& list) {
    // Field f of the class matches entry f of each record's values(). A text or date field whose
    // value holds another variant type makes std::get throw std::bad_variant_access.
    const recordstore::RecordClass& c = list.recordClass();
    // This is looked up once per list; a list absent from kNames skips the blank-name check.
    const auto named = kNames.find(list.name().toStdString());
    const bool protocols = list.name() == u"ProtocolRecordList";
    for (int i = 0; i < list.count(); ++i) {
        const std::vector<recordstore::FieldValue> values = list.at(i).values();
        for (size_t f = 0; f < c.fields.size(); ++f) {
            const char* field = c.fields[f].name;
            const recordstore::FieldValue& v = values[f];
            if (c.fields[f].kind == FieldKind::Text) {
                const QString& text = std::get<QString>(v);
                // The server ends a text at a NUL and the embedded file keeps it.
                if (text.contains(QChar(0)))
                    throw DbError(where(list, i, field) +
                                  QStringLiteral(": текст содержит нулевой символ."));
                // Only the one field kNames gives for this list must be non-blank after trimming,
                // so a name made only of spaces fails just as an empty one does.
                if (named != kNames.end() && std::strcmp(named->second, field) == 0 &&
                    text.trimmed().isEmpty())
                    throw DbError(where(list, i, field) + QStringLiteral(": пустое название."));
            } else if (c.fields[f].kind == FieldKind::DateTime) {
                // Zero is no date (a time alone for the time of arrival).
                const double days = std::get<double>(v);
                const QDate day = recordstore::FromDateTimeValue(days).date();
                // A nonzero value fails when it gives no valid date or a day outside
                // kFirstDay..kLastDay, for example one converting to a day in 1700.
                if (days != 0 && (!day.isValid() || day < kFirstDay || day > kLastDay))
                    throw DbError(where(list, i, field) +
                                  QStringLiteral(": дата вне пределов %1–%2.")
                                      .arg(kFirstDay.toString(u"dd.MM.yyyy"),
                                           kLastDay.toString(u"dd.MM.yyyy")));
            }
        }
        // The checks below concern protocol records only.
        if (!protocols)
            continue;
        const TDataSetRecord& r = list.at(i);
        if (r.integer(u"Nomer") < 1)
            throw DbError(where(list, i, "Nomer") + QStringLiteral(": номер протокола %1, а "
                                                                   "протоколы нумеруются с 1.")
                                                        .arg(r.integer(u"Nomer")));
        const QDateTime date = recordstore::FromDateTimeValue(r.dateTime(u"ProtocolDate"));
        if (r.dateTime(u"ProtocolDate") == 0)
            throw DbError(where(list, i, "ProtocolDate") + QStringLiteral(": нет даты."));
        // Year must be the year of ProtocolDate: Year 2023 with a date in 2024 fails.
        if (r.integer(u"Year") != date.date().year())
            throw DbError(where(list, i, "Year") + QStringLiteral(": год %1, а протокол от %2.")
                                                       .arg(r.integer(u"Year"))
                                                       .arg(date.date().toString(u"dd.MM.yyyy")));
    }
}

// The identifiers of a list, each once; two records under one identifier could not be told
// apart by the references that name them.
std::unordered_set<int> identifiers(const TRecordList& list, const char* id) {
    // insert reports false for an identifier already seen. For identifiers 5, 7, 5 the third
    // record throws and names 5.
    std::unordered_set<int> seen;
    for (int i = 0; i < list.count(); ++i)
        if (!seen.insert(list.at(i).integer(latin(id))).second)
            throw DbError(twice(list, list.at(i).integer(latin(id))));
    return seen;
}

} // namespace

void CheckImportFile(const recordstore::TRecordContainer& data) {
    for (const TRecordList& list : data.Lists)
        checkValues(list);

    // Holds one identifier set per referenced list, built the first time a reference names that
    // list. Building it also rejects duplicate identifiers in that list.
    std::map<std::string, std::unordered_set<int>> ids;
    for (const FileReference& r : FileReferences())
        if (!ids.count(r.target))
            ids[r.target] = identifiers(listOf(data, r.target), r.targetID);
    // A physician or conclusion is known by its place in its protocol's list.
    for (const auto& [name, id, order] :
         {std::tuple{"VrachRecordList", "VrachID", "VrachOrder"},
          std::tuple{"ZakluchenieRecordList", "ZakluchenieID", "ZakluchenieOrder"}}) {
        const TRecordList& list = listOf(data, name);
        // Only the duplicate check is wanted here; the returned set is dropped.
        identifiers(list, id);
        // Each (ProtocolID, order) pair must be new. Two physicians of protocol 4 both at
        // VrachOrder 2 fail at the second one.
        std::set<std::pair<int, int>> places;
        for (int i = 0; i < list.count(); ++i)
            if (!places.emplace(list.at(i).integer(u"ProtocolID"), list.at(i).integer(latin(order)))
                     .second)
                throw DbError(where(list, i, order) +
                              QStringLiteral(": у протокола %1 два места %2 в списке.")
                                  .arg(list.at(i).integer(u"ProtocolID"))
                                  .arg(list.at(i).integer(latin(order))));
    }

    // One result of each kind per protocol, known by the protocol's identifier.
    {
        const TRecordList& results = listOf(data, "NapravlenieRecordList");
        std::set<std::pair<int, int>> seen, own;
        for (int i = 0; i < results.count(); ++i) {
            const TDataSetRecord& r = results.at(i);
            const int type = r.integer(u"NapravlenieTypeID");
            // Only kinds 0 and 1 pass. Any other value stops the check before the pairs below are
            // recorded.
            if (type != 0 && type != 1)
                throw DbError(where(results, i, "NapravlenieTypeID") +
                              QStringLiteral(": результат неизвестного вида %1; программа пишет "
                                             "только цитологию (0) и гистологию (1).")
                                  .arg(type));
            // A result's identifier needs to be unique only together with its kind, so a cytology
            // and a histology result may share one NapravlenieID.
            if (!own.emplace(r.integer(u"NapravlenieID"), type).second)
                throw DbError(twice(results, r.integer(u"NapravlenieID")));
            if (!seen.emplace(r.integer(u"ProtocolID"), type).second)
                throw DbError(where(results, i, "ProtocolID") +
                              QStringLiteral(": у протокола %1 второй результат %2.")
                                  .arg(r.integer(u"ProtocolID"))
                                  .arg(type == 0 ? QStringLiteral("цитологии")
                                                 : QStringLiteral("гистологии")));
        }
    }

    // Every identifier a record uses names a record of the file: a reference that leaves it
    // would land on whatever row of this database has that identifier.
    QStringList missing;
    // This counts the misses beyond the first ten, which get no text of their own.
    int more = 0;
    for (const FileReference& ref : FileReferences()) {
        const TRecordList& list = listOf(data, ref.list);
        // The set was built by the identifier loop above; at() throws std::out_of_range for a
        // target it has no entry for.
        const std::unordered_set<int>& known = ids.at(ref.target);
        for (int i = 0; i < list.count(); ++i) {
            // Zero counts as a miss like any other number, unless the column is ApparatID.
            const int id = list.at(i).integer(latin(ref.column));
            // A protocol without apparatus keeps none, as the program stores it.
            if (known.count(id) || (id == 0 && std::strcmp(ref.column, "ApparatID") == 0))
                continue;
            // Only ten misses are spelled out. With 13 the message lists ten and ends with the
            // count 3.
            if (missing.size() < 10)
                missing << QStringLiteral("%1 = %2, а в списке %3 такой записи нет")
                               .arg(where(list, i, ref.column))
                               .arg(id)
                               .arg(latin(ref.target));
            else
                ++more;
        }
    }
    if (!missing.isEmpty())
        throw DbError(QStringLiteral("файл ссылается на записи, которых в нём нет: ") +
                      missing.join(QStringLiteral("; ")) +
                      (more ? QStringLiteral("; и ещё %1.").arg(more) : QStringLiteral(".")));

    // The rows of a protocol are its organisation's and of its study type, as a protocol is
    // its patient's organisation's: the window would never show them otherwise.
    struct Owner {
        int organisation, study;
    };
    // patients maps PatsientID to its organisation, with study left 0 and never read. protocols
    // maps ProtocolID to both the organisation and the study type that its rows must repeat.
    std::unordered_map<int, Owner> patients, protocols;
    const TRecordList& patientList = listOf(data, "PatsientRecordList");
    for (int i = 0; i < patientList.count(); ++i)
        patients[patientList.at(i).integer(u"PatsientID")] = {
            patientList.at(i).integer(u"OrganizatsiaID"), 0};
    const TRecordList& protocolList = listOf(data, "ProtocolRecordList");
    for (int i = 0; i < protocolList.count(); ++i) {
        const TDataSetRecord& p = protocolList.at(i);
        const Owner own{p.integer(u"OrganizatsiaID"), p.integer(u"IssledovanieID")};
        // The protocol's organisation is compared with that of the patient it names.
        if (patients.at(p.integer(u"PatsientID")).organisation != own.organisation)
            throw DbError(where(protocolList, i, "OrganizatsiaID") +
                          QStringLiteral(": протокол другой организации, чем его пациент %1.")
                              .arg(p.integer(u"PatsientID")));
        protocols[p.integer(u"ProtocolID")] = own;
    }
    // Every result, physician and conclusion must carry the same OrganizatsiaID and IssledovanieID
    // as the protocol its ProtocolID names.
    for (const char* name : {"NapravlenieRecordList", "VrachRecordList", "ZakluchenieRecordList"}) {
        const TRecordList& list = listOf(data, name);
        for (int i = 0; i < list.count(); ++i) {
            const TDataSetRecord& r = list.at(i);
            const Owner& own = protocols.at(r.integer(u"ProtocolID"));
            for (const auto& [field, value] : {std::pair{"OrganizatsiaID", own.organisation},
                                               std::pair{"IssledovanieID", own.study}})
                if (r.integer(latin(field)) != value)
                    throw DbError(where(list, i, field) +
                                  QStringLiteral(": %1, а у протокола %2 — %3.")
                                      .arg(r.integer(latin(field)))
                                      .arg(r.integer(u"ProtocolID"))
                                      .arg(value));
        }
    }
}

} // namespace kvswaplet
