#include "swapletdata.h"

#include "dberror.h"
#include "protocoldata.h"
#include "recordfile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace kvswaplet {

using recordstore::RecordClass;
using recordstore::TDataSetRecord;
using recordstore::TRecordList;

namespace {

// The whole number after the first `key` of `text`, up to the next blank.
std::optional<QString> valueAfter(const QString& text, const QString& key) {
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + key.size();
    const qsizetype blank = text.indexOf(u' ', from);
    return text.mid(from, blank < 0 ? -1 : blank - from);
}

int wholeNumber(const QString& text, const QString& what) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        throw DbError(QStringLiteral("Экспорт невозможен: %1 \"%2\" не является целым числом.")
                          .arg(what, text));
    return v;
}

// The rows of a statement, each loaded into a record of one class.
class Rows {
public:
    Rows(Database& db, const RecordClass& recordClass)
        : m_query(db.handle()), m_class(recordClass) {
        m_query.setForwardOnly(true);
    }
    void run(const QString& sql) {
        if (!m_query.exec(sql))
            throw DbError(m_query.lastError().text());
        m_map.emplace(m_class, m_query.record());
    }
    bool next() { return m_query.next(); }
    TDataSetRecord record() const {
        TDataSetRecord r(m_class);
        r.LoadFromQuery(m_query, *m_map);
        return r;
    }
    // A reference column that is NULL, or that the statement lacks, names no row.
    bool isNull(int field) const {
        const int column = m_map->columnOf(field);
        return column < 0 || m_query.value(column).isNull();
    }

private:
    QSqlQuery m_query;
    const RecordClass& m_class;
    std::optional<recordstore::TFieldMap> m_map;
};

// An integer field by its index, found once by name.
class IntegerField {
public:
    IntegerField(const RecordClass& recordClass, const char* name)
        : index(recordClass.indexOf(QLatin1StringView(name))) {}
    qint32 of(const TDataSetRecord& r) const { return std::get<qint32>(r.value(index)); }
    const int index;
};

// Identifiers in the order first met, each once.
class Ordered {
public:
    void add(int id) {
        if (m_seen.insert(id).second)
            m_ids.push_back(id);
    }
    const std::vector<int>& ids() const { return m_ids; }

private:
    std::unordered_set<int> m_seen;
    std::vector<int> m_ids;
};

const int kChunk = 500; // identifiers per IN list

// Runs "SELECT * FROM table WHERE column IN (...)" for `ids` in chunks and hands every row
// over, in the order the engine gives within each chunk. The rows of one identifier come in
// the same order whatever chunk it is in; chunks of neighbouring identifiers read
// neighbouring pages instead of the whole table again for every chunk.
void forRowsOf(Database& db, const RecordClass& recordClass, const char* table, const char* column,
               std::vector<int> ids, const std::function<void(TDataSetRecord&&)>& take) {
    std::sort(ids.begin(), ids.end());
    Rows rows(db, recordClass);
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        QStringList list;
        for (size_t i = from; i < std::min(ids.size(), from + kChunk); ++i)
            list << QString::number(ids[i]);
        rows.run(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)")
                     .arg(QLatin1StringView(table), QLatin1StringView(column), list.join(u',')));
        while (rows.next())
            take(rows.record());
    }
}

// The first row of each identifier, appended in the order the identifiers were first met;
// an identifier without a row gives no record.
void appendReferenceRows(Database& db, TRecordList& list, const char* table, const char* column,
                         const std::vector<int>& ids,
                         const std::function<void(const TDataSetRecord&)>& appended = {}) {
    const IntegerField key(list.recordClass(), column);
    std::unordered_map<int, TDataSetRecord> first;
    forRowsOf(db, list.recordClass(), table, column, ids,
              [&](TDataSetRecord&& row) { first.try_emplace(key.of(row), std::move(row)); });
    for (int id : ids) {
        const auto it = first.find(id);
        if (it == first.end() || list.find(QString::fromLatin1(column), id))
            continue;
        const TDataSetRecord& added = list.add(std::move(it->second));
        if (appended)
            appended(added);
    }
}

TRecordList& listOf(recordstore::TRecordContainer& data, const char* name) {
    TRecordList* l = data.list(QString::fromLatin1(name));
    if (!l)
        throw DbError(QStringLiteral("Нет списка ") + QString::fromLatin1(name));
    return *l;
}

} // namespace

ExportSelection ParseExportSelection(const QString& patsientFilter,
                                     const QString& currentProtocolID) {
    ExportSelection s;
    s.filter = patsientFilter;
    const auto org = valueAfter(patsientFilter, QStringLiteral("OrganizatsiaID="));
    if (!org)
        throw DbError(QStringLiteral("Экспорт невозможен: в списке пациентов не указана "
                                     "организация."));
    s.organisation = wholeNumber(*org, QStringLiteral("организация"));
    if (const auto study = valueAfter(patsientFilter, QStringLiteral("IssledovanieID=")))
        s.study = wholeNumber(*study, QStringLiteral("исследование"));
    if (!currentProtocolID.isEmpty())
        s.protocol = wholeNumber(currentProtocolID, QStringLiteral("протокол"));
    if (!patsientFilter.contains(QStringLiteral(" FROM ")))
        throw DbError(QStringLiteral("Экспорт невозможен: список пациентов не распознан."));
    return s;
}

QString ExportSelection::protocolListStatement() const {
    const QString studyCondition =
        study ? QStringLiteral(" and pr.IssledovanieID=") + QString::number(*study) : QString();
    if (protocol)
        return QStringLiteral("SELECT pr.* from Protocol pr where pr.ProtocolID=") +
               QString::number(*protocol) + QStringLiteral(" and pr.OrganizatsiaID=") +
               QString::number(organisation) + studyCondition;
    return QStringLiteral("SELECT pr.* from Protocol as pr, ( ") + filter +
           QStringLiteral(" ) as pt where ") + QStringLiteral(" pr.PatsientID=pt.PatsientID ") +
           QStringLiteral(" and pr.OrganizatsiaID=") + QString::number(organisation) +
           studyCondition + QStringLiteral(" ORDER BY pt.FIO");
}

QString ExportSelection::patientListStatement() const {
    const qsizetype p = filter.indexOf(QStringLiteral(" FROM "));
    return filter.left(p + 1) + QStringLiteral(", ") + QString::number(organisation) +
           QStringLiteral(" as OrganizatsiaID ") + filter.mid(p);
}

TProtocolDataLoader::TProtocolDataLoader(Database& db, recordstore::TRecordContainer& data)
    : m_db(db), m_data(data) {}

void TProtocolDataLoader::LoadFromDatabase(const ExportSelection& selection) {
    for (TRecordList& l : m_data.Lists)
        l.clear();
    m_db.open();
    auto report = [this](int max, int position) {
        if (OnProgress)
            OnProgress(max, position);
    };

    // The two lists first: their sizes are the gauge's measure.
    TRecordList& protocolList = listOf(m_data, "ProtocolRecordList");
    const RecordClass& protocolClass = protocolList.recordClass();
    const IntegerField protocolID(protocolClass, "ProtocolID"),
        protocolOrganisation(protocolClass, "OrganizatsiaID"),
        protocolStudy(protocolClass, "IssledovanieID"), apparat(protocolClass, "ApparatID"),
        department(protocolClass, "OtdelenieID");
    Ordered apparats, studies, organisations, departments;
    {
        Rows rows(m_db, protocolClass);
        rows.run(selection.protocolListStatement());
        while (rows.next()) {
            const TDataSetRecord& row = protocolList.add(rows.record());
            for (auto [ids, field] : {std::pair{&apparats, &apparat},
                                      {&studies, &protocolStudy},
                                      {&organisations, &protocolOrganisation},
                                      {&departments, &department}})
                if (!rows.isNull(field->index))
                    ids->add(field->of(row));
        }
    }
    TRecordList& patientList = listOf(m_data, "PatsientRecordList");
    Ordered groups;
    {
        const IntegerField group(patientList.recordClass(), "PatsientGroupID");
        Rows rows(m_db, patientList.recordClass());
        rows.run(selection.patientListStatement());
        while (rows.next())
            groups.add(group.of(patientList.add(rows.record())));
    }
    const int n = patientList.count(), r = protocolList.count();
    report(n + r, 0);
    // Every organisation a record names goes in with it: a patient without protocols, a
    // group, a department.
    if (n)
        organisations.add(selection.organisation);
    TRecordList& groupList = listOf(m_data, "PatsientGroupRecordList");
    const IntegerField groupOrganisation(groupList.recordClass(), "OrganizatsiaID");
    appendReferenceRows(
        m_db, groupList, "PatsientGroup", "PatsientGroupID", groups.ids(),
        [&](const TDataSetRecord& row) { organisations.add(groupOrganisation.of(row)); });
    report(n + r, n);

    // Rows of a protocol belong to it when organisation and study type agree as well. A
    // protocol the list names twice gets its rows twice: copies, then the rows themselves.
    struct Protocol {
        int organisation, study, lastUse;
    };
    std::unordered_map<int, Protocol> protocolOf;
    Ordered distinctProtocols;
    for (int j = 0; j < r; ++j) {
        const TDataSetRecord& row = protocolList.at(j);
        const int id = protocolID.of(row);
        protocolOf.try_emplace(id, protocolOrganisation.of(row), protocolStudy.of(row), j)
            .first->second.lastUse = j;
        distinctProtocols.add(id);
    }
    // The rows of one table, chained per protocol in the order the engine gave them.
    struct ChildRows {
        std::vector<TDataSetRecord> rows;
        std::vector<int> next;
        std::unordered_map<int, std::pair<int, int>> firstLast;
    };
    const std::pair<const char*, const char*> childTables[] = {
        {"Napravlenie", "NapravlenieRecordList"},
        {"Vrach", "VrachRecordList"},
        {"Zakluchenie", "ZakluchenieRecordList"}};
    std::array<ChildRows, 3> children;
    for (size_t t = 0; t < children.size(); ++t) {
        ChildRows& c = children[t];
        const RecordClass& cls = listOf(m_data, childTables[t].second).recordClass();
        const IntegerField id(cls, "ProtocolID"), organisation(cls, "OrganizatsiaID"),
            study(cls, "IssledovanieID");
        forRowsOf(m_db, cls, childTables[t].first, "ProtocolID", distinctProtocols.ids(),
                  [&](TDataSetRecord&& row) {
                      const auto p = protocolOf.find(id.of(row));
                      if (p == protocolOf.end() || organisation.of(row) != p->second.organisation ||
                          study.of(row) != p->second.study)
                          return;
                      const int at = int(c.rows.size());
                      c.rows.push_back(std::move(row));
                      c.next.push_back(-1);
                      const auto [chain, added] = c.firstLast.try_emplace(p->first, at, at);
                      if (!added) {
                          c.next[size_t(chain->second.second)] = at;
                          chain->second.second = at;
                      }
                  });
    }

    TRecordList& vrachs = listOf(m_data, "VrachRecordList");
    const IntegerField vrachType(vrachs.recordClass(), "VrachTypeID"),
        vrachOrganisation(vrachs.recordClass(), "OrganizatsiaID");
    std::vector<std::pair<int, int>> physicianTypes; // (VrachTypeID, OrganizatsiaID) in order
    std::unordered_set<int> physicianTypeSeen;
    for (int j = 0; j < r; ++j) {
        const Protocol& p = protocolOf.at(protocolID.of(protocolList.at(j)));
        const int id = protocolID.of(protocolList.at(j));
        for (size_t t = 0; t < children.size(); ++t) {
            ChildRows& c = children[t];
            TRecordList& list = listOf(m_data, childTables[t].second);
            const auto chain = c.firstLast.find(id);
            for (int i = chain == c.firstLast.end() ? -1 : chain->second.first; i >= 0;
                 i = c.next[size_t(i)]) {
                TDataSetRecord& row = c.rows[size_t(i)];
                const TDataSetRecord& added =
                    list.add(p.lastUse == j ? std::move(row) : TDataSetRecord(row));
                if (&list == &vrachs && physicianTypeSeen.insert(vrachType.of(added)).second)
                    physicianTypes.emplace_back(vrachType.of(added), vrachOrganisation.of(added));
            }
        }
        if (j % 256 == 0)
            report(n + r, n + j);
    }

    // A physician type is the row of his own organisation.
    {
        TRecordList& types = listOf(m_data, "VrachTypeRecordList");
        const IntegerField type(types.recordClass(), "VrachTypeID"),
            organisation(types.recordClass(), "OrganizatsiaID");
        std::vector<int> typeIDs;
        for (const auto& [id, org] : physicianTypes)
            typeIDs.push_back(id);
        std::map<std::pair<int, int>, TDataSetRecord> first;
        forRowsOf(m_db, types.recordClass(), "VrachType", "VrachTypeID", typeIDs,
                  [&](TDataSetRecord&& row) {
                      first.try_emplace({type.of(row), organisation.of(row)}, std::move(row));
                  });
        for (const auto& key : physicianTypes)
            if (const auto it = first.find(key); it != first.end())
                types.add(std::move(it->second));
    }

    appendReferenceRows(m_db, listOf(m_data, "ApparatRecordList"), "Apparat", "ApparatID",
                        apparats.ids());
    Ordered studyGroups;
    TRecordList& studyTypes = listOf(m_data, "IssledovanieTypeRecordList");
    const IntegerField studyGroup(studyTypes.recordClass(), "IssledovanieGroupID");
    appendReferenceRows(m_db, studyTypes, "IssledovanieType", "IssledovanieID", studies.ids(),
                        [&](const TDataSetRecord& row) { studyGroups.add(studyGroup.of(row)); });
    appendReferenceRows(m_db, listOf(m_data, "IssledovanieGroupRecordList"), "IssledovanieGroup",
                        "IssledovanieGroupID", studyGroups.ids());
    TRecordList& departmentList = listOf(m_data, "OtdelenieRecordList");
    const IntegerField departmentOrganisation(departmentList.recordClass(), "OrganizatsiaID");
    appendReferenceRows(
        m_db, departmentList, "Otdelenie", "OtdelenieID", departments.ids(),
        [&](const TDataSetRecord& row) { organisations.add(departmentOrganisation.of(row)); });
    appendReferenceRows(m_db, listOf(m_data, "OrganizatsiaRecordList"), "Organizatsia",
                        "OrganizatsiaID", organisations.ids());
    report(n + r, n + r);
}

QStringList ListCounts(recordstore::TRecordContainer& data) {
    QStringList out;
    for (const TRecordList& l : data.Lists)
        out << QStringLiteral("%1 %2").arg(l.name()).arg(l.count());
    return out;
}

QStringList ExportProtocols(Database& db, const ExportSelection& selection, const QString& path,
                            const std::function<void(int, int)>& progress) {
    recordstore::TRecordContainer data = recordstore::MakeProtocolData();
    TProtocolDataLoader loader(db, data);
    loader.OnProgress = progress;
    loader.LoadFromDatabase(selection);
    recordstore::WriteRecordStoreFile(path, data);
    return ListCounts(data);
}

} // namespace kvswaplet
