#include "swapletdata.h"

#include "dberror.h"
#include "protocoldata.h"
#include "recordfile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <map>
#include <set>

namespace kvswaplet {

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

// Rows of a statement, each as the engine gives it.
class Rows {
public:
    explicit Rows(Database& db) : m_query(db.handle()) { m_query.setForwardOnly(true); }
    void run(const QString& sql) {
        if (!m_query.exec(sql))
            throw DbError(m_query.lastError().text());
    }
    bool next() { return m_query.next(); }
    QSqlRecord row() const { return m_query.record(); }
    int integer(const QString& column) const { return m_query.value(column).toInt(); }
    bool isNull(const QString& column) const { return m_query.value(column).isNull(); }

private:
    QSqlQuery m_query;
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
    std::set<int> m_seen;
    std::vector<int> m_ids;
};

const int kChunk = 500; // identifiers per IN list

// Runs "SELECT * FROM table WHERE column IN (...)" for `ids` in chunks and hands every row
// over, in the order the engine gives within each chunk.
void forRowsOf(Database& db, const char* table, const char* column, const std::vector<int>& ids,
               const std::function<void(const QSqlRecord&)>& take) {
    Rows rows(db);
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        QStringList list;
        for (size_t i = from; i < std::min(ids.size(), from + kChunk); ++i)
            list << QString::number(ids[i]);
        rows.run(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)")
                     .arg(QLatin1StringView(table), QLatin1StringView(column), list.join(u',')));
        while (rows.next())
            take(rows.row());
    }
}

// The first row of each identifier, appended in the order the identifiers were first met;
// an identifier without a row gives no record.
void appendReferenceRows(Database& db, TRecordList& list, const char* table, const char* column,
                         const std::vector<int>& ids,
                         const std::function<void(const QSqlRecord&)>& appended = {}) {
    std::map<int, QSqlRecord> first;
    forRowsOf(db, table, column, ids, [&](const QSqlRecord& row) {
        first.try_emplace(row.value(QString::fromLatin1(column)).toInt(), row);
    });
    for (int id : ids) {
        const auto it = first.find(id);
        if (it == first.end() || list.find(QString::fromLatin1(column), id))
            continue;
        list.add().LoadFromDataSet(it->second);
        if (appended)
            appended(it->second);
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

    // The two lists, read whole first: their sizes are the gauge's measure.
    std::vector<QSqlRecord> patients, protocols;
    {
        Rows rows(m_db);
        rows.run(selection.protocolListStatement());
        while (rows.next())
            protocols.push_back(rows.row());
        rows.run(selection.patientListStatement());
        while (rows.next())
            patients.push_back(rows.row());
    }
    const int n = int(patients.size()), r = int(protocols.size());
    report(n + r, 0);

    TRecordList& patientList = listOf(m_data, "PatsientRecordList");
    Ordered groups;
    for (const QSqlRecord& row : patients) {
        patientList.add().LoadFromDataSet(row);
        groups.add(row.value(QStringLiteral("PatsientGroupID")).toInt());
    }
    appendReferenceRows(m_db, listOf(m_data, "PatsientGroupRecordList"), "PatsientGroup",
                        "PatsientGroupID", groups.ids());
    report(n + r, n);

    TRecordList& protocolList = listOf(m_data, "ProtocolRecordList");
    std::vector<int> protocolIDs;
    Ordered apparats, studies, organisations, departments;
    // A reference column that is NULL names no row.
    auto reference = [](Ordered& ids, const QSqlRecord& row, const char* column) {
        const QVariant v = row.value(QString::fromLatin1(column));
        if (!v.isNull())
            ids.add(v.toInt());
    };
    for (const QSqlRecord& row : protocols) {
        protocolList.add().LoadFromDataSet(row);
        protocolIDs.push_back(row.value(QStringLiteral("ProtocolID")).toInt());
        reference(apparats, row, "ApparatID");
        reference(studies, row, "IssledovanieID");
        reference(organisations, row, "OrganizatsiaID");
        reference(departments, row, "OtdelenieID");
    }

    // Rows of a protocol belong to it when organisation and study type agree as well.
    std::map<int, std::pair<int, int>> keyOf;
    for (const QSqlRecord& row : protocols)
        keyOf.try_emplace(row.value(QStringLiteral("ProtocolID")).toInt(),
                          row.value(QStringLiteral("OrganizatsiaID")).toInt(),
                          row.value(QStringLiteral("IssledovanieID")).toInt());
    Ordered distinctProtocols;
    for (int id : protocolIDs)
        distinctProtocols.add(id);
    std::map<std::string, std::map<int, std::vector<QSqlRecord>>> byProtocol;
    for (const char* table : {"Napravlenie", "Vrach", "Zakluchenie"}) {
        auto& rowsOf = byProtocol[table];
        forRowsOf(m_db, table, "ProtocolID", distinctProtocols.ids(), [&](const QSqlRecord& row) {
            const int id = row.value(QStringLiteral("ProtocolID")).toInt();
            const auto key = keyOf.find(id);
            if (key != keyOf.end() &&
                row.value(QStringLiteral("OrganizatsiaID")).toInt() == key->second.first &&
                row.value(QStringLiteral("IssledovanieID")).toInt() == key->second.second)
                rowsOf[id].push_back(row);
        });
    }

    TRecordList& napravlenies = listOf(m_data, "NapravlenieRecordList");
    TRecordList& vrachs = listOf(m_data, "VrachRecordList");
    TRecordList& zakluchenies = listOf(m_data, "ZakluchenieRecordList");
    std::vector<std::pair<int, int>> physicianTypes; // (VrachTypeID, OrganizatsiaID) in order
    std::set<int> physicianTypeSeen;
    for (size_t j = 0; j < protocolIDs.size(); ++j) {
        const int id = protocolIDs[j];
        for (const QSqlRecord& row : byProtocol["Napravlenie"][id])
            napravlenies.add().LoadFromDataSet(row);
        for (const QSqlRecord& row : byProtocol["Vrach"][id]) {
            vrachs.add().LoadFromDataSet(row);
            const int type = row.value(QStringLiteral("VrachTypeID")).toInt();
            if (physicianTypeSeen.insert(type).second)
                physicianTypes.emplace_back(type,
                                            row.value(QStringLiteral("OrganizatsiaID")).toInt());
        }
        for (const QSqlRecord& row : byProtocol["Zakluchenie"][id])
            zakluchenies.add().LoadFromDataSet(row);
        if (j % 256 == 0)
            report(n + r, n + int(j));
    }

    // A physician type is the row of his own organisation.
    {
        std::vector<int> typeIDs;
        for (const auto& [type, org] : physicianTypes)
            typeIDs.push_back(type);
        std::map<std::pair<int, int>, QSqlRecord> first;
        forRowsOf(m_db, "VrachType", "VrachTypeID", typeIDs, [&](const QSqlRecord& row) {
            first.try_emplace({row.value(QStringLiteral("VrachTypeID")).toInt(),
                               row.value(QStringLiteral("OrganizatsiaID")).toInt()},
                              row);
        });
        TRecordList& types = listOf(m_data, "VrachTypeRecordList");
        for (const auto& key : physicianTypes)
            if (const auto it = first.find(key); it != first.end())
                types.add().LoadFromDataSet(it->second);
    }

    appendReferenceRows(m_db, listOf(m_data, "ApparatRecordList"), "Apparat", "ApparatID",
                        apparats.ids());
    Ordered studyGroups;
    appendReferenceRows(m_db, listOf(m_data, "IssledovanieTypeRecordList"), "IssledovanieType",
                        "IssledovanieID", studies.ids(), [&](const QSqlRecord& row) {
                            studyGroups.add(
                                row.value(QStringLiteral("IssledovanieGroupID")).toInt());
                        });
    appendReferenceRows(m_db, listOf(m_data, "IssledovanieGroupRecordList"), "IssledovanieGroup",
                        "IssledovanieGroupID", studyGroups.ids());
    appendReferenceRows(m_db, listOf(m_data, "OrganizatsiaRecordList"), "Organizatsia",
                        "OrganizatsiaID", organisations.ids());
    appendReferenceRows(m_db, listOf(m_data, "OtdelenieRecordList"), "Otdelenie", "OtdelenieID",
                        departments.ids());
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
