#include "swapletdata.h"

#include "dberror.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "scratchfile.h"

#include <QFileInfo>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <climits>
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

// The rows of a statement, each loaded into a record of one class. On the server the driver
// keeps every row of a statement until its end: a whole list is read through a cursor, a few
// thousand rows at a time, inside the transaction the export holds there.
class Rows {
public:
    Rows(Database& db, const RecordClass& recordClass)
        : m_db(db), m_query(db.handle()), m_class(recordClass) {
        m_query.setForwardOnly(true);
    }
    ~Rows() {
        if (m_cursor)
            QSqlQuery(m_db.handle()).exec(QStringLiteral("CLOSE kalvero_export"));
    }
    void run(const QString& sql) {
        exec(sql);
        m_map.emplace(m_class, m_query.record());
    }
    void runInPieces(const QString& sql) {
        if (m_db.engine() != Engine::PostgreSQL)
            return run(sql);
        // Planned for every row, as the statement alone is: rows that sort alike keep the
        // order they have everywhere else.
        exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1"));
        exec(QStringLiteral("DECLARE kalvero_export NO SCROLL CURSOR FOR ") + sql);
        m_cursor = true;
        fetch();
        m_map.emplace(m_class, m_query.record());
    }
    bool next() {
        if (m_query.next())
            return true;
        if (!m_cursor || m_ended)
            return false;
        fetch();
        m_ended = !m_query.next(); // an empty piece is the end
        return !m_ended;
    }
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
    void exec(const QString& sql) {
        if (!m_query.exec(sql))
            throw DbError(m_query.lastError().text());
    }
    void fetch() { exec(QStringLiteral("FETCH FORWARD 5000 FROM kalvero_export")); }
    Database& m_db;
    QSqlQuery m_query;
    const RecordClass& m_class;
    std::optional<recordstore::TFieldMap> m_map;
    bool m_cursor = false, m_ended = false;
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

TProtocolDataLoader::TProtocolDataLoader(Database& db, QString path)
    : m_db(db), m_path(std::move(path)) {}

TProtocolDataLoader::~TProtocolDataLoader() = default;

namespace {

// A protocol of the list: its rows in other tables belong to it when organisation and study
// type agree as well.
struct Listed {
    int id, organisation, study;
    int first; // its first place in the list
};

// The listed protocols by identifier, each once with its first place.
class ListedProtocols {
public:
    void add(const Listed& p) { m_byId.push_back(p); }
    void seal() {
        std::stable_sort(m_byId.begin(), m_byId.end(),
                         [](const Listed& a, const Listed& b) { return a.id < b.id; });
        m_byId.erase(std::unique(m_byId.begin(), m_byId.end(),
                                 [](const Listed& a, const Listed& b) { return a.id == b.id; }),
                     m_byId.end());
    }
    const Listed* find(int id) const {
        const auto it = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                                         [](const Listed& p, int v) { return p.id < v; });
        return it != m_byId.end() && it->id == id ? &*it : nullptr;
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        out.reserve(m_byId.size());
        for (const Listed& p : m_byId)
            out.push_back(p.id);
        return out;
    }

private:
    std::vector<Listed> m_byId;
};

// The bytes of a list's records, kept aside until the file reaches the list.
class HeldList {
public:
    explicit HeldList(const QString& folder) : m_bytes(folder) {}
    void add(const TDataSetRecord& r) {
        m_record.resize(0);
        recordstore::AppendRecordBytes(m_record, r);
        m_bytes.append(m_record);
        ++m_count;
    }
    void writeTo(recordstore::RecordStoreWriter& file) {
        const qint64 kPiece = 1 << 20;
        for (qint64 at = 0; at < m_bytes.size(); at += kPiece) {
            m_bytes.read(at, std::min(kPiece, m_bytes.size() - at), m_record);
            file.addBytes(m_record, 0);
        }
        file.addBytes({}, m_count);
    }

private:
    ScratchFile m_bytes;
    QByteArray m_record;
    int m_count = 0;
};

} // namespace

void TProtocolDataLoader::LoadFromDatabase(const ExportSelection& selection) {
    m_file.reset();
    m_counts.clear();
    m_db.open();
    auto report = [this](int max, int position) {
        if (OnProgress)
            OnProgress(max, position);
    };
    // On the server the lists are read through cursors, which live in a transaction; the
    // collection reads one state of the database besides. Nothing is written in it.
    const bool server = m_db.engine() == Engine::PostgreSQL;
    std::optional<Transaction> snapshot;
    if (server)
        snapshot.emplace(m_db, WriteTurn::Skip);
    // The small lists are held whole; the large ones go through the disk.
    recordstore::TRecordContainer data = recordstore::MakeProtocolData();
    const QString folder = QFileInfo(m_path).absolutePath();
    auto file = std::make_unique<recordstore::RecordStoreWriter>(m_path, data.ClassName, data.Name);

    // The protocols of the list, in its order, with the references they make.
    TRecordList& protocolList = listOf(data, "ProtocolRecordList");
    const RecordClass& protocolClass = protocolList.recordClass();
    const IntegerField protocolID(protocolClass, "ProtocolID"),
        protocolOrganisation(protocolClass, "OrganizatsiaID"),
        protocolStudy(protocolClass, "IssledovanieID"), apparat(protocolClass, "ApparatID"),
        department(protocolClass, "OtdelenieID");
    Ordered apparats, studies, organisations, departments;
    HeldList protocolRows(folder);
    std::vector<int> order;
    ListedProtocols listed;
    {
        Rows rows(m_db, protocolClass);
        rows.runInPieces(selection.protocolListStatement());
        while (rows.next()) {
            const TDataSetRecord row = rows.record();
            for (auto [ids, field] : {std::pair{&apparats, &apparat},
                                      {&studies, &protocolStudy},
                                      {&organisations, &protocolOrganisation},
                                      {&departments, &department}})
                if (!rows.isNull(field->index))
                    ids->add(field->of(row));
            listed.add({protocolID.of(row), protocolOrganisation.of(row), protocolStudy.of(row),
                        int(order.size())});
            order.push_back(protocolID.of(row));
            protocolRows.add(row);
        }
    }
    listed.seal();
    TRecordList& patientList = listOf(data, "PatsientRecordList");
    HeldList patientRows(folder);
    Ordered groups;
    int n = 0;
    {
        const IntegerField group(patientList.recordClass(), "PatsientGroupID");
        Rows rows(m_db, patientList.recordClass());
        rows.runInPieces(selection.patientListStatement());
        for (; rows.next(); ++n) {
            const TDataSetRecord row = rows.record();
            groups.add(group.of(row));
            patientRows.add(row);
        }
    }
    const int r = int(order.size());
    report(n + r, 0);
    // Every organisation a record names goes in with it: a patient without protocols, a
    // group, a department.
    if (n)
        organisations.add(selection.organisation);
    TRecordList& groupList = listOf(data, "PatsientGroupRecordList");
    const IntegerField groupOrganisation(groupList.recordClass(), "OrganizatsiaID");
    appendReferenceRows(
        m_db, groupList, "PatsientGroup", "PatsientGroupID", groups.ids(),
        [&](const TDataSetRecord& row) { organisations.add(groupOrganisation.of(row)); });
    appendReferenceRows(m_db, listOf(data, "ApparatRecordList"), "Apparat", "ApparatID",
                        apparats.ids());
    Ordered studyGroups;
    TRecordList& studyTypes = listOf(data, "IssledovanieTypeRecordList");
    const IntegerField studyGroup(studyTypes.recordClass(), "IssledovanieGroupID");
    appendReferenceRows(m_db, studyTypes, "IssledovanieType", "IssledovanieID", studies.ids(),
                        [&](const TDataSetRecord& row) { studyGroups.add(studyGroup.of(row)); });
    appendReferenceRows(m_db, listOf(data, "IssledovanieGroupRecordList"), "IssledovanieGroup",
                        "IssledovanieGroupID", studyGroups.ids());
    TRecordList& departmentList = listOf(data, "OtdelenieRecordList");
    const IntegerField departmentOrganisation(departmentList.recordClass(), "OrganizatsiaID");
    appendReferenceRows(
        m_db, departmentList, "Otdelenie", "OtdelenieID", departments.ids(),
        [&](const TDataSetRecord& row) { organisations.add(departmentOrganisation.of(row)); });
    appendReferenceRows(m_db, listOf(data, "OrganizatsiaRecordList"), "Organizatsia",
                        "OrganizatsiaID", organisations.ids());
    report(n + r, n);

    // The rows of a protocol's results, physicians or conclusions: read in the order of the
    // identifiers (neighbouring pages), held aside per protocol, written in the list's order.
    // A protocol the list names twice gets its rows twice.
    TRecordList& vrachs = listOf(data, "VrachRecordList");
    const IntegerField vrachType(vrachs.recordClass(), "VrachTypeID"),
        vrachOrganisation(vrachs.recordClass(), "OrganizatsiaID");
    // A physician type goes in where it is first met in the file: (place, row of the place).
    std::map<int, std::tuple<int, int, int>> physicianTypes; // type: place, row, organisation
    const std::vector<int> ids = listed.ids();
    int phase = 0;
    auto writeChildren = [&](const char* table, TRecordList& list) {
        const RecordClass& cls = list.recordClass();
        const IntegerField id(cls, "ProtocolID"), organisation(cls, "OrganizatsiaID"),
            study(cls, "IssledovanieID");
        struct Block {
            int protocol, rows;
            qint64 offset;
        };
        std::vector<Block> blocks;
        ScratchFile bytes(folder);
        QByteArray record;
        Rows rows(m_db, cls);
        for (size_t from = 0; from < ids.size(); from += kChunk) {
            QStringList chunk;
            for (size_t i = from; i < std::min(ids.size(), from + kChunk); ++i)
                chunk << QString::number(ids[i]);
            // Within a protocol, the rows in the order they were stored.
            rows.run(QStringLiteral("SELECT * FROM %1 WHERE ProtocolID IN (%2) ORDER BY "
                                    "ProtocolID, %3")
                         .arg(QLatin1StringView(table), chunk.join(u','),
                              server ? QStringLiteral("ctid") : QStringLiteral("rowid")));
            while (rows.next()) {
                const TDataSetRecord row = rows.record();
                const Listed* p = listed.find(id.of(row));
                if (!p || organisation.of(row) != p->organisation || study.of(row) != p->study)
                    continue;
                if (blocks.empty() || blocks.back().protocol != p->id)
                    blocks.push_back({p->id, 0, bytes.size()});
                if (&list == &vrachs) {
                    const std::tuple met(p->first, blocks.back().rows, vrachOrganisation.of(row));
                    const auto [it, added] = physicianTypes.try_emplace(vrachType.of(row), met);
                    if (!added && std::pair(p->first, blocks.back().rows) <
                                      std::pair(std::get<0>(it->second), std::get<1>(it->second)))
                        it->second = met;
                }
                ++blocks.back().rows;
                record.resize(0);
                recordstore::AppendRecordBytes(record, row);
                bytes.append(record);
            }
        }
        file->beginList(list.name());
        for (int j = 0; j < r; ++j) {
            const auto b = std::lower_bound(blocks.begin(), blocks.end(), order[size_t(j)],
                                            [](const Block& x, int v) { return x.protocol < v; });
            if (b != blocks.end() && b->protocol == order[size_t(j)]) {
                const qint64 end = b + 1 == blocks.end() ? bytes.size() : (b + 1)->offset;
                bytes.read(b->offset, end - b->offset, record);
                file->addBytes(record, b->rows);
            }
            if (j % 256 == 0)
                report(n + r, n + (phase * r + j) / 3);
        }
        m_counts << QStringLiteral("%1 %2").arg(list.name()).arg(file->endList());
        ++phase;
    };
    auto writeHeld = [&](TRecordList& list) {
        file->beginList(list.name());
        for (int i = 0; i < list.count(); ++i)
            file->add(list.at(i));
        m_counts << QStringLiteral("%1 %2").arg(list.name()).arg(file->endList());
    };
    for (TRecordList& list : data.Lists) {
        if (&list == &protocolList || &list == &patientList) {
            file->beginList(list.name());
            (&list == &protocolList ? protocolRows : patientRows).writeTo(*file);
            m_counts << QStringLiteral("%1 %2").arg(list.name()).arg(file->endList());
        } else if (list.name() == u"NapravlenieRecordList") {
            writeChildren("Napravlenie", list);
        } else if (&list == &vrachs) {
            writeChildren("Vrach", list);
        } else if (list.name() == u"ZakluchenieRecordList") {
            writeChildren("Zakluchenie", list);
        } else if (list.name() == u"VrachTypeRecordList") {
            // A physician type is the row of his own organisation.
            const IntegerField type(list.recordClass(), "VrachTypeID"),
                organisation(list.recordClass(), "OrganizatsiaID");
            std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> firstMet;
            std::vector<int> typeIDs;
            for (const auto& [typeID, where] : physicianTypes) {
                const auto& [place, at, org] = where;
                firstMet.push_back({{place, at}, {typeID, org}});
                typeIDs.push_back(typeID);
            }
            std::sort(firstMet.begin(), firstMet.end());
            std::map<std::pair<int, int>, TDataSetRecord> first;
            forRowsOf(m_db, list.recordClass(), "VrachType", "VrachTypeID", typeIDs,
                      [&](TDataSetRecord&& row) {
                          first.try_emplace({type.of(row), organisation.of(row)}, std::move(row));
                      });
            for (const auto& [at, key] : firstMet)
                if (const auto it = first.find(key); it != first.end())
                    list.add(std::move(it->second));
            writeHeld(list);
        } else {
            writeHeld(list);
        }
    }
    report(n + r, n + r);
    m_file = std::move(file);
}

QStringList TProtocolDataLoader::Commit() {
    if (!m_file)
        throw DbError(QStringLiteral("Файл обмена не собран"));
    m_file->commit();
    m_file.reset();
    return m_counts;
}

QStringList ExportProtocols(Database& db, const ExportSelection& selection, const QString& path,
                            const std::function<void(int, int)>& progress) {
    TProtocolDataLoader loader(db, path);
    loader.OnProgress = progress;
    loader.LoadFromDatabase(selection);
    return loader.Commit();
}

} // namespace kvswaplet
