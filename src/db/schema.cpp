/*
 * Describes the tables of the three database files as data (columns, primary key, indexes) and
 * turns that data into CREATE statements for SQLite or PostgreSQL. New databases are made whole:
 * initFolder() builds each missing file under a scratch name and renames it when complete, and
 * initServer() creates every table on an empty server in one transaction. At start,
 * addLaterTables() and addLaterIndexes() bring an older database up to the current layout. They
 * create only what is missing and let a role or file that may not write go on. The history of
 * protocols is guarded by triggers, and on the server grantWorkstationRole() withholds its
 * rewriting from the workstation role.
 */
#include "schema.h"

#include "dberror.h"
#include "dialect.h"
#include "privatefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace {

using C = ColumnKind;

// Every change of a protocol, chained by hashes; only ever added to.
TableDef historyTable() {
    // Shared by mainTables() and addHistoryTable(), so a history made later has the same layout.
    // The key (ProtocolID, Version) allows one row per version of a protocol.
    return {"ProtocolHistory",
            {{"ProtocolID", C::Integer},
             {"Version", C::Integer},
             {"ChangedAt", C::Text},
             {"Workstation", C::Text},
             {"UserName", C::Text},
             {"DbRole", C::Text},
             {"ChangeKind", C::Text},
             {"Content", C::LongText},
             {"PreviousHash", C::Text},
             {"Hash", C::Text}},
            {"ProtocolID", "Version"},
            {}};
}

// The engine itself refuses to change or remove a row of the history, whoever asks; on the
// server the workstation role has no right to either besides.
QStringList historyGuards(Engine engine) {
    // The quotes belong to the text, which is placed as an SQL string literal into RAISE(ABORT, …)
    // and RAISE EXCEPTION.
    const QString refusal = QStringLiteral("'the history of protocols is only added to'");
    // SQLite has no TRUNCATE, so triggers on UPDATE and DELETE cover every way to change a row.
    if (engine == Engine::SQLite)
        return {QStringLiteral("CREATE TRIGGER ProtocolHistory_update BEFORE UPDATE ON "
                               "ProtocolHistory BEGIN SELECT RAISE(ABORT, %1); END")
                    .arg(refusal),
                QStringLiteral("CREATE TRIGGER ProtocolHistory_delete BEFORE DELETE ON "
                               "ProtocolHistory BEGIN SELECT RAISE(ABORT, %1); END")
                    .arg(refusal)};
    // In PostgreSQL a row trigger does not fire on TRUNCATE, hence the separate statement trigger;
    // both call one function that always raises. CREATE OR REPLACE lets the function be made
    // again, but the triggers are plain CREATE and fail if they already exist.
    if (engine == Engine::PostgreSQL)
        return {QStringLiteral("CREATE OR REPLACE FUNCTION protocol_history_kept() RETURNS trigger "
                               "LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION %1; END $$")
                    .arg(refusal),
                QStringLiteral("CREATE TRIGGER ProtocolHistory_kept BEFORE UPDATE OR DELETE ON "
                               "ProtocolHistory FOR EACH ROW EXECUTE FUNCTION "
                               "protocol_history_kept()"),
                QStringLiteral("CREATE TRIGGER ProtocolHistory_truncate BEFORE TRUNCATE ON "
                               "ProtocolHistory FOR EACH STATEMENT EXECUTE FUNCTION "
                               "protocol_history_kept()")};
    // Any other engine gets no triggers, so nothing in the database itself refuses a change of the
    // history.
    return {};
}

std::vector<TableDef> mainTables() {
    // Each entry is a name, columns, primary-key columns and indexes (each index a list of
    // columns). An empty primary key, as for AnesteziaType and OtdelenieType, gives a table
    // without a PRIMARY KEY clause. Indexes are named by position, so Protocol's four become
    // Protocol_i1 to Protocol_i4.
    return {
        {"Organizatsia",
         {{"OrganizatsiaID", C::Integer}, {"OrganName", C::Text}},
         {"OrganizatsiaID"},
         {}},
        {"Otdelenie",
         {{"OtdelenieID", C::Integer},
          {"OtdelenieName", C::Text},
          {"OtdelenieHead", C::Text},
          {"OrganizatsiaID", C::Integer}},
         {"OtdelenieID", "OrganizatsiaID"},
         {}},
        {"IssledovanieGroup",
         {{"IssledovanieGroupID", C::Integer}, {"IssledovanieGroupName", C::Text}},
         {"IssledovanieGroupID"},
         {}},
        {"IssledovanieType",
         {{"IssledovanieID", C::Integer},
          {"Issledovanie", C::Text},
          {"IssledovanieGroupID", C::Integer},
          {"Biopsia", C::Integer},
          {"Tsitologia", C::Integer},
          {"Gistologia", C::Integer},
          {"Lecheb", C::Integer},
          {"Sanats", C::Integer},
          {"Intybastia", C::Integer},
          {"PHMetr", C::Integer},
          {"Smiv", C::Integer},
          {"Visible", C::Integer},
          {"ReportOrder", C::Integer}},
         {"IssledovanieID"},
         {{"Issledovanie"}}},
        {"PatsientGroup",
         {{"PatsientGroupID", C::Integer},
          {"PatsientGroupName", C::Text},
          {"OrganizatsiaID", C::Integer}},
         {"PatsientGroupID", "OrganizatsiaID"},
         {}},
        {"Patsient",
         {{"PatsientID", C::Integer},
          {"FIO", C::Text},
          {"Pol", C::Text},
          {"Karta", C::Text},
          {"PatsientGroupID", C::Integer},
          {"OrganizatsiaID", C::Integer}},
         {"PatsientID", "OrganizatsiaID"},
         {{"OrganizatsiaID", "FIO"}}},
        {"Protocol",
         {{"ProtocolID", C::Integer}, {"PatsientID", C::Integer},
          {"Vozrast", C::Integer},    {"OrganizatsiaID", C::Integer},
          {"Nomer", C::Integer},      {"ProtocolDate", C::DateTime},
          {"Anestezia", C::Text},     {"ProtocolText", C::LongText},
          {"Diagnos", C::Text},       {"OtdelenieID", C::Integer},
          {"Adres", C::Text},         {"Istor", C::Text},
          {"ApparatID", C::Integer},  {"Otdelenie", C::Text},
          {"Anamnez", C::Text},       {"Biopsia", C::Text},
          {"Tsitologia", C::Text},    {"Gistologia", C::Text},
          {"Lecheb", C::Text},        {"Sanats", C::Text},
          {"Intybastia", C::Text},    {"PHMetr", C::Text},
          {"Smiv", C::Text},          {"IssledovanieID", C::Integer},
          {"Year", C::Integer},       {"State", C::Integer}},
         {"ProtocolID"},
         {{"PatsientID", "IssledovanieID"},
          {"OrganizatsiaID", "OtdelenieID", "IssledovanieID", "Year", "Nomer"},
          {"ProtocolDate"},
          {"Otdelenie"}}},
        {"Zakluchenie",
         {{"ZakluchenieID", C::Integer},
          {"ProtocolID", C::Integer},
          {"ZakluchenieText", C::Text},
          {"ZakluchenieOrder", C::Integer},
          {"IssledovanieID", C::Integer},
          {"OrganizatsiaID", C::Integer}},
         {"ZakluchenieID"},
         {{"ProtocolID"}, {"IssledovanieID", "OrganizatsiaID", "ZakluchenieText"}}},
        {"VrachType",
         {{"VrachTypeID", C::Integer}, {"FIO", C::Text}, {"OrganizatsiaID", C::Integer}},
         {"VrachTypeID"},
         {{"FIO", "OrganizatsiaID"}}},
        {"Vrach",
         {{"VrachID", C::Integer},
          {"ProtocolID", C::Integer},
          {"VrachTypeID", C::Integer},
          {"OrganizatsiaID", C::Integer},
          {"IssledovanieID", C::Integer},
          {"VrachOrder", C::Integer}},
         {"VrachID"},
         {{"ProtocolID"}}},
        {"Apparat",
         {{"ApparatID", C::Integer}, {"ApparatName", C::Text}},
         {"ApparatID"},
         {{"ApparatName"}}},
        {"AnesteziaType", {{"Anestezia", C::Text}}, {}, {{"Anestezia"}}},
        {"OtdelenieType", {{"Otdelenie", C::Text}}, {}, {{"Otdelenie"}}},
        {"Napravlenie",
         {{"NapravlenieID", C::Integer},
          {"ProtocolID", C::Integer},
          {"NapravlenieTypeID", C::Integer},
          {"ResultNomer", C::Text},
          {"InDate", C::DateTime},
          {"InTime", C::DateTime},
          {"ResultDate", C::DateTime},
          {"ResultText", C::LongText},
          {"ZakluchenieText", C::LongText},
          {"BiopsiaDiadnostich", C::Text},
          {"BiopsiaSrochnaya", C::Text},
          {"OperatsMaterial", C::Text},
          {"Kusochki1", C::Integer},
          {"Kusochki2", C::Integer},
          {"Methodika", C::Text},
          {"Kod", C::Text},
          {"FIOPatolAnatom", C::Text},
          {"FIOLaborant", C::Text},
          {"OrganizatsiaID", C::Integer},
          {"IssledovanieID", C::Integer}},
         {"NapravlenieID", "NapravlenieTypeID"},
         {{"ProtocolID"}}},
        // The hospital's identifiers of a protocol's examination: the order it was chosen from
        // on the worklist and the study its pictures belong to.
        {"ProtocolStudy",
         {{"ProtocolID", C::Integer},
          {"AccessionNumber", C::Text},
          {"StudyInstanceUID", C::Text},
          {"ReferringPhysician", C::Text},
          {"PatientBirthDate", C::DateTime}},
         {"ProtocolID"},
         {}},
        // What the image archive was given of a protocol: each picture and each version of its
        // document, with the identifiers it keeps, when it was last tried and how that ended.
        {"ProtocolArchive",
         {{"ProtocolID", C::Integer},
          {"Kind", C::Text},
          {"ContentKey", C::Text},
          {"SeriesInstanceUID", C::Text},
          {"SOPInstanceUID", C::Text},
          {"InstanceNumber", C::Integer},
          {"Sent", C::Integer},
          {"TriedAt", C::DateTime},
          {"Outcome", C::Text}},
         {"SOPInstanceUID"},
         {{"ProtocolID"}}},
        historyTable(),
    };
}

// Tables of the main database that files and servers made earlier lack.
const std::vector<const char*> kLaterTables = {"ProtocolStudy", "ProtocolArchive"};
// Those of them that were given columns after they were first made: only theirs are looked at
// at start (each look is a round trip on the server).
const std::vector<std::string_view> kTablesWithLaterColumns = {"ProtocolStudy"};

// Engines other than PostgreSQL get the SQLite spellings. Text and LongText both map to TEXT.
// AutoId carries its own PRIMARY KEY, which is why the tables that use it list no primary-key
// columns.
QString sqlType(ColumnKind kind, Engine engine) {
    const bool pg = engine == Engine::PostgreSQL;
    switch (kind) {
    case C::Integer:
        return QStringLiteral("INTEGER");
    case C::Text:
    case C::LongText:
        return QStringLiteral("TEXT");
    case C::DateTime:
        return pg ? QStringLiteral("TIMESTAMP") : QStringLiteral("DATETIME");
    case C::Binary:
        return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    case C::AutoId:
        return pg ? QStringLiteral("SERIAL PRIMARY KEY")
                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    }
    // Reached only for a value outside the enumeration; the column is then written without a type.
    return QString();
}

// Joins with bare commas: {"ProtocolID", "Version"} gives "ProtocolID,Version", the form put
// inside PRIMARY KEY (…) and CREATE INDEX … (…).
QString names(const std::vector<const char*>& columns) {
    QStringList list;
    for (const char* c : columns)
        list << QString::fromLatin1(c);
    return list.join(u',');
}

// The rows a bronchoscopy department starts with.
QStringList referenceRows() {
    // The identifiers are fixed. The department and the patient groups refer to organization 1, so
    // these numbers must stay consistent with each other.
    QStringList rows = {
        QStringLiteral("INSERT INTO Organizatsia (OrganizatsiaID,OrganName) VALUES "
                       "(1,'Городская клиническая больница № 1')"),
        QStringLiteral(
            "INSERT INTO Otdelenie (OtdelenieID,OtdelenieName,OtdelenieHead,OrganizatsiaID) "
            "VALUES (1,'Эндоскопическое отделение','Смирнова Ольга Николаевна',1)"),
        QStringLiteral("INSERT INTO IssledovanieGroup (IssledovanieGroupID,IssledovanieGroupName) "
                       "VALUES (1,'Диагностические исследования')"),
        QStringLiteral("INSERT INTO IssledovanieGroup (IssledovanieGroupID,IssledovanieGroupName) "
                       "VALUES (2,'Лечебные исследования')"),
    };
    // One study per row of IssledovanieType. The fields after the name follow the order of the
    // columns in the INSERT below, with the field intubatsia going into the column Intybastia.
    struct Study {
        int id;
        const char* name;
        int group, biopsia, tsitologia, gistologia, lecheb, sanats, intubatsia, phmetr, smiv,
            visible, order;
    };
    const Study studies[] = {
        {1, "Фибробронхоскопия", 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1},
        {2, "Фиброэзофагогастродуоденоскопия", 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 2},
        {3, "Фиброколоноскопия", 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 3},
        {4, "Ригидная бронхоскопия", 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 4},
        {5, "Санационная бронхоскопия", 2, 0, 1, 0, 1, 1, 0, 0, 1, 1, 5},
        {6, "Интубация трахеи под контролем бронхоскопа", 2, 0, 0, 0, 0, 1, 1, 0, 0, 1, 6},
        {7, "Торакоскопия", 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 7},
    };
    // Each chained arg() fills the lowest-numbered marker left, so the thirteen calls fill %1 to
    // %13 in field order. Only the name is quoted; the flags go in as numbers.
    for (const Study& s : studies)
        rows << QStringLiteral("INSERT INTO IssledovanieType (IssledovanieID,Issledovanie,"
                               "IssledovanieGroupID,Biopsia,Tsitologia,Gistologia,Lecheb,Sanats,"
                               "Intybastia,PHMetr,Smiv,Visible,ReportOrder) VALUES "
                               "(%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13)")
                    .arg(s.id)
                    .arg(quoteSqlText(QString::fromUtf8(s.name)))
                    .arg(s.group)
                    .arg(s.biopsia)
                    .arg(s.tsitologia)
                    .arg(s.gistologia)
                    .arg(s.lecheb)
                    .arg(s.sanats)
                    .arg(s.intubatsia)
                    .arg(s.phmetr)
                    .arg(s.smiv)
                    .arg(s.visible)
                    .arg(s.order);
    const char* groups[] = {"Стационар", "Поликлиника", "Приемное отделение", "Платные услуги"};
    // The bound 4 is the size of groups. The groups get IDs 1 to 4 in array order, all in
    // organization 1.
    for (int i = 0; i < 4; ++i)
        rows << QStringLiteral("INSERT INTO PatsientGroup (PatsientGroupID,PatsientGroupName,"
                               "OrganizatsiaID) VALUES (%1,%2,1)")
                    .arg(i + 1)
                    .arg(quoteSqlText(QString::fromUtf8(groups[i])));
    return rows;
}

// ".Protocol2.mdb.4711.creating": the file a run of process 4711 is making.
QString scratchName(const QString& fileName, qint64 pid) {
    // The leading dot hides the file from ordinary listings. removeAbandonedScratch() matches
    // exactly this form, so the two must change together.
    return u'.' + fileName + u'.' + QString::number(pid) + QStringLiteral(".creating");
}

// Removes what runs killed while making `fileName` left behind: the files of processes that
// no longer exist.
void removeAbandonedScratch(const QString& dir, const QString& fileName) {
    // Matches the scratch name of any process and its SQLite journal. For fileName Protocol2.mdb,
    // ".Protocol2.mdb.4711.creating-journal" matches with 4711 captured.
    const QRegularExpression pattern(QStringLiteral("^%1(\\d+)\\.creating(-journal)?$")
                                         .arg(QRegularExpression::escape(u'.' + fileName + u'.')));
    // Hidden must be asked for because every scratch name starts with a dot.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = pattern.match(name);
        // kill with signal 0 sends nothing and only tests whether the process exists. Only ESRCH
        // (no such process) removes the file, so a live process of another user (EPERM) keeps its
        // files. The current process exists, so its own files stay here and initFolder() removes
        // them itself.
        if (m.hasMatch() && kill(pid_t(m.captured(1).toLongLong()), 0) != 0 && errno == ESRCH)
            QFile::remove(dir + name);
    }
}

// A failed statement becomes a DbError with the driver's text, which the callers' catch blocks use
// to roll back.
void exec(QSqlQuery& q, const QString& sql) {
    if (!q.exec(sql))
        throw DbError(q.lastError().text());
}

// Indexes of the main database that files and servers made earlier lack.
struct LaterIndex {
    QString name;
    QString sql;
};

// IF NOT EXISTS makes each statement harmless to repeat, which both createTables() and
// addLaterIndexes() rely on. On PostgreSQL the key index is built on ucase(FIO), the function
// createTables() makes for the main file. A query uses that index only when it sorts by the same
// expression.
std::vector<LaterIndex> laterIndexes(Engine engine) {
    auto index = [](const char* name, const char* on) {
        const QString n = QString::fromLatin1(name);
        return LaterIndex{
            n,
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2").arg(n, QString::fromLatin1(on))};
    };
    // Protocol_i4 is the name createStatements() already gives the fourth index of Protocol in
    // mainTables(), on the same column, so on a new database this entry changes nothing. A further
    // index in mainTables() would be named Protocol_i5 and clash with the next entry.
    std::vector<LaterIndex> out{
        // The reports' list of wards.
        index("Protocol_i4", "Protocol (Otdelenie)"),
        // The awaited results: each kind's biopsies of a study, not every protocol of it.
        index("Protocol_i5", "Protocol (IssledovanieID, Tsitologia)"),
        index("Protocol_i6", "Protocol (IssledovanieID, Gistologia)")};
    // The tree reads the register in ranges of its sort key: the server's own upper case,
    // which any client of the server writes as well.
    if (engine == Engine::PostgreSQL)
        out.push_back(index("Patsient_key", "Patsient (OrganizatsiaID, ucase(FIO))"));
    return out;
}

// Creates the tables (and rows) of `files` on an open connection, in one transaction.
void createTables(QSqlDatabase& db, const std::vector<const DatabaseFileDef*>& files,
                  Engine engine) {
    // One transaction covers every file and table given, so a failure leaves none of them behind.
    // SQLite and PostgreSQL both undo CREATE statements on rollback.
    if (!db.transaction())
        throw DbError(db.lastError().text());
    try {
        QSqlQuery q(db);
        for (const DatabaseFileDef* file : files) {
            // ucase is made before the tables and later indexes of the main file, because the
            // PostgreSQL index Patsient_key is built on it.
            if (engine == Engine::PostgreSQL && file->withReferenceRows)
                exec(q, QStringLiteral("CREATE OR REPLACE FUNCTION ucase(text) RETURNS text "
                                       "AS 'SELECT upper($1)' LANGUAGE SQL IMMUTABLE"));
            for (const TableDef& t : file->tables)
                for (const QString& sql : createStatements(t, engine))
                    exec(q, sql);
            // Later indexes and history guards go only with the main file, and after its tables,
            // since both name tables of it. By then laterIndexes' Protocol_i4 already exists.
            if (file->withReferenceRows) {
                for (const LaterIndex& index : laterIndexes(engine))
                    exec(q, index.sql);
                for (const QString& sql : historyGuards(engine))
                    exec(q, sql);
            }
            // Reference rows go in last, once the triggers and indexes are in place.
            if (file->withReferenceRows)
                for (const QString& sql : referenceRows())
                    exec(q, sql);
        }
        if (!db.commit())
            throw DbError(db.lastError().text());
    } catch (...) {
        // Every failure, not only DbError, undoes the transaction before it goes on to the caller.
        db.rollback();
        throw;
    }
}

} // namespace

// Built once on first call and kept for the run. The last field, true, marks the file to which
// createTables() gives ucase, later indexes, history guards and reference rows.
const DatabaseFileDef& mainDatabaseFile() {
    static const DatabaseFileDef def{QStringLiteral("Protocol2.mdb"), mainTables(), true};
    return def;
}

// Its only table has an AutoId key, so its primary-key list is empty; its one index becomes
// KalveroTemplate_i1.
const DatabaseFileDef& templatesDatabaseFile() {
    static const DatabaseFileDef def{
        QStringLiteral("KalveroTemplates.mdb"),
        {{"KalveroTemplate",
          {{"KalveroTemplateID", C::AutoId},
           {"KalveroTemplateComment", C::Text},
           {"KalveroTemplate", C::LongText},
           {"OrganizatsiaID", C::Integer},
           {"IssledovanieID", C::Integer},
           {"KalveroTemplateType", C::Integer}},
          {},
          {{"IssledovanieID", "KalveroTemplateType", "OrganizatsiaID"}}}},
        false};
    return def;
}

// Pictavo is keyed by AutoId. PictavoDocument has ImageID as its primary key and no index, so it
// holds at most one row per picture.
const DatabaseFileDef& imagesDatabaseFile() {
    static const DatabaseFileDef def{QStringLiteral("Pictavos.mdb"),
                                     {{"Pictavo",
                                       {{"ImageID", C::AutoId},
                                        {"ProtocolID", C::Integer},
                                        {"PatsientID", C::Integer},
                                        {"OrganizatsiaID", C::Integer},
                                        {"Image", C::Binary},
                                        {"Comment", C::Text}},
                                       {},
                                       {{"ProtocolID", "PatsientID", "OrganizatsiaID"}}},
                                      // Which pictures print with the protocol, their captions
                                      // and order; the pictures' rows stay as attached.
                                      {"PictavoDocument",
                                       {{"ImageID", C::Integer},
                                        {"InProtocol", C::Integer},
                                        {"Caption", C::Text},
                                        {"PrintOrder", C::Integer}},
                                       {"ImageID"},
                                       {}}},
                                     false};
    return def;
}

// initFolder() makes the files and initServer() reports them in this order: main, templates,
// images. The pointers refer to the statics above and stay valid for the run.
const std::vector<const DatabaseFileDef*>& databaseFiles() {
    static const std::vector<const DatabaseFileDef*> files = {
        &mainDatabaseFile(), &templatesDatabaseFile(), &imagesDatabaseFile()};
    return files;
}

// For Zakluchenie this gives CREATE TABLE Zakluchenie (ZakluchenieID INTEGER, …, PRIMARY KEY
// (ZakluchenieID)), then CREATE INDEX Zakluchenie_i1 ON Zakluchenie (ProtocolID) and
// Zakluchenie_i2. There is no IF NOT EXISTS, so callers check for, or rewrite around, tables that
// may already be there.
QStringList createStatements(const TableDef& table, Engine engine) {
    const QString name = QString::fromLatin1(table.name);
    QStringList columns;
    for (const ColumnDef& c : table.columns)
        columns << QString::fromLatin1(c.name) + u' ' + sqlType(c.kind, engine);
    if (!table.primaryKey.empty())
        columns << QStringLiteral("PRIMARY KEY (") + names(table.primaryKey) + u')';
    QStringList out = {QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (") +
                       columns.join(QStringLiteral(", ")) + u')'};
    // Numbering from 1 by position means reordering a table's indexes renames them in databases
    // made afterwards, while databases already made keep the old names.
    int n = 0;
    for (const auto& index : table.indexes)
        out << QStringLiteral("CREATE INDEX %1_i%2 ON %1 (%3)")
                   .arg(name)
                   .arg(++n)
                   .arg(names(index));
    return out;
}

// Each file of databaseFiles() is made at most once. Leftovers of killed runs are removed, an
// existing file is left as it is, and a missing one is built aside and renamed into place. Returns
// one line per file.
QStringList initFolder(const QString& folder) {
    QStringList report;
    const QString dir = programFolder(folder);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(dir))
        throw DbError(QStringLiteral("Cannot create the folder ") + dir);
    for (const DatabaseFileDef* file : databaseFiles()) {
        const QString path = dir + file->fileName;
        // Runs before the exists check, so leftovers are removed even when the database file is
        // present.
        removeAbandonedScratch(dir, file->fileName);
        if (QFileInfo::exists(path)) {
            report << path + QStringLiteral(": exists, left unchanged");
            continue;
        }
        // Made under a name of this run's own and renamed when complete: a run killed midway
        // leaves no file of the database's name, which the next run would take as existing.
        const QString scratch =
            dir + scratchName(file->fileName, QCoreApplication::applicationPid());
        QFile::remove(scratch); // a file of a process that had this number before
        QFile::remove(scratch + QStringLiteral("-journal"));
        {
            // Made here, private, so that the engine and its journal take that mode.
            QFile empty(scratch);
            // NewOnly fails if a file of that name appeared after the removal above. The error
            // text is read before remove(), which can change it.
            if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                !MakePrivate(empty, path)) {
                const QString why = empty.errorString();
                empty.remove();
                throw DbError(QStringLiteral("Cannot create %1: %2").arg(path, why));
            }
        }
        // One connection name serves every file. The connection is removed at the end of each
        // pass, before the next pass adds it again.
        const QString connection = QStringLiteral("kalvero-init");
        {
            // The inner scope ends db before removeDatabase() below. Qt requires that no
            // QSqlDatabase of that connection be alive when it is removed, which is also why the
            // catch block empties db first.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(scratch);
            try {
                if (!db.open())
                    throw DbError(db.lastError().text());
                // Registered right after open, before createTables() runs its first statement on
                // the connection.
                registerSqliteFunctions(db);
                createTables(db, {file}, Engine::SQLite);
                db.close();
            } catch (...) {
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connection);
                QFile::remove(scratch);
                throw;
            }
        }
        QSqlDatabase::removeDatabase(connection);
        // Never over a file that appeared meanwhile.
        QFile made(scratch);
        // QFile::rename() refuses to replace an existing file, so a database that another run
        // finished meanwhile is kept.
        if (!made.rename(path)) {
            const QString why = made.errorString();
            QFile::remove(scratch);
            // If the target now exists, another run made it: it is reported as existing and this
            // run's copy is dropped. Otherwise the rename failed for a reason of its own, and that
            // is an error.
            if (!QFileInfo::exists(path))
                throw DbError(QStringLiteral("Cannot create %1: %2").arg(path, why));
            report << path + QStringLiteral(": exists, left unchanged");
            continue;
        }
        report << path + QStringLiteral(": created");
    }
    return report;
}

// Refuses before any change if any table of any file already exists on the server, comparing names
// without case. Otherwise it creates every file's tables in one transaction.
QStringList initServer(const QString& connectionString) {
    Database server;
    server.setConnectionString(connectionString);
    server.open();
    QSqlDatabase db = server.handle();
    const QStringList existing = db.tables();
    for (const DatabaseFileDef* file : databaseFiles())
        for (const TableDef& t : file->tables)
            for (const QString& e : existing)
                if (e.compare(QString::fromLatin1(t.name), Qt::CaseInsensitive) == 0)
                    throw DbError(QStringLiteral("The table %1 already exists; nothing was changed")
                                      .arg(QString::fromLatin1(t.name)));
    createTables(db, databaseFiles(), server.engine());
    QStringList report;
    for (const DatabaseFileDef* file : databaseFiles())
        report << QStringLiteral("Tables of %1 created").arg(file->fileName);
    return report;
}

// Creates only tables that are absent by name, case ignored; a table that is present is not
// checked for columns. Returns the names created, and runs no transaction when there are none.
QStringList createMissingTables(Database& db, const DatabaseFileDef& file) {
    if (!db.isOpen())
        db.open();
    QSqlDatabase handle = db.handle();
    const QStringList existing = handle.tables();
    std::vector<const TableDef*> missing;
    for (const TableDef& t : file.tables)
        if (!existing.contains(QString::fromLatin1(t.name), Qt::CaseInsensitive))
            missing.push_back(&t);
    if (missing.empty())
        return {};
    if (!handle.transaction())
        throw DbError(handle.lastError().text());
    QStringList created;
    try {
        QSqlQuery q(handle);
        for (const TableDef* t : missing) {
            for (const QString& sql : createStatements(*t, db.engine()))
                exec(q, sql);
            created << QString::fromLatin1(t->name);
        }
        if (!handle.commit())
            throw DbError(handle.lastError().text());
    } catch (...) {
        handle.rollback();
        throw;
    }
    return created;
}

namespace {

// The name of `table` as the database lists it: the server gives its names in lower case.
QString presentName(const QStringList& present, const QString& table) {
    for (const QString& name : present)
        if (name.compare(table, Qt::CaseInsensitive) == 0)
            return name;
    return {};
}

bool hasField(const QSqlRecord& record, const QString& column) {
    for (int i = 0; i < record.count(); ++i)
        if (record.fieldName(i).compare(column, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// False when the table is absent. Table and column names are compared without case.
bool tableHasColumn(Database& db, const QString& table, const QString& column) {
    const QString name = presentName(db.handle().tables(), table);
    return !name.isEmpty() && hasField(db.handle().record(name), column);
}

// Brings the later tables of the main database up to date, and returns false if any table could
// not be updated. A present table is left unread unless it is listed as having gained columns. So
// a present ProtocolArchive is skipped outright, while a ProtocolStudy lacking PatientBirthDate
// gets ALTER TABLE ProtocolStudy ADD COLUMN PatientBirthDate DATETIME on SQLite.
bool addLaterTables(Database& db) {
    if (!db.isOpen())
        db.open();
    const QStringList present = db.handle().tables();
    bool all = true;
    for (const TableDef& t : mainDatabaseFile().tables) {
        const QString name = QString::fromLatin1(t.name);
        if (std::find(kLaterTables.begin(), kLaterTables.end(), std::string_view(t.name)) ==
            kLaterTables.end())
            continue;
        const QString listed = presentName(present, name);
        // Reads the table's columns only when called, so a table not in kTablesWithLaterColumns
        // costs no round trip.
        const auto lacksColumns = [&] {
            const QSqlRecord record = db.handle().record(listed);
            return std::any_of(t.columns.begin(), t.columns.end(), [&](const ColumnDef& c) {
                return !hasField(record, QString::fromLatin1(c.name));
            });
        };
        const bool grew = std::find(kTablesWithLaterColumns.begin(), kTablesWithLaterColumns.end(),
                                    std::string_view(t.name)) != kTablesWithLaterColumns.end();
        if (!listed.isEmpty() && (!grew || !lacksColumns()))
            continue; // as it should be: no write turn taken at start
        try {
            // In the write turn, and only if still missing: two workstations may start at once.
            Transaction::run(db, [&] {
                QSqlQuery q(db.handle());
                if (listed.isEmpty()) {
                    // IF NOT EXISTS lets a table that another workstation made meanwhile stand.
                    for (QString sql : createStatements(t, db.engine()))
                        exec(q, sql.replace(QStringLiteral("CREATE TABLE "),
                                            QStringLiteral("CREATE TABLE IF NOT EXISTS ")));
                    return;
                }
                // A later table made before some of its columns were.
                const QSqlRecord record = db.handle().record(listed);
                for (const ColumnDef& c : t.columns)
                    if (!hasField(record, QString::fromLatin1(c.name)))
                        exec(q, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                    .arg(name, QString::fromLatin1(c.name),
                                         sqlType(c.kind, db.engine())));
            });
        } catch (const DbError&) {
            all = false; // a role without the right, or a file opened read-only, goes on
        }
    }
    return all;
}

// Fills in what an older database lacks besides tables: first the later indexes, then the history
// table. One catalogue query gives both index and table names. On an engine with no such query,
// present stays empty, every later index is tried and the history check is skipped.
void addLaterIndexes(Database& db) {
    if (!db.isOpen())
        db.open();
    // Only the missing ones: even when the index is there, the server's CREATE INDEX first
    // waits for every workstation's write on the table, and makes their next writes wait.
    QStringList present;
    QSqlQuery q(db.handle());
    const QString catalogue =
        db.engine() == Engine::SQLite
            ? QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('index','table')")
        : db.engine() == Engine::PostgreSQL
            ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname=current_schema() "
                             "UNION ALL SELECT tablename FROM pg_tables WHERE "
                             "schemaname=current_schema()")
            : QString();
    // A failed catalogue query also leaves present empty. Every later index is then tried, each
    // harmless if it already exists.
    if (!catalogue.isEmpty() && q.exec(catalogue))
        while (q.next())
            present << q.value(0).toString();
    for (const LaterIndex& index : laterIndexes(db.engine()))
        if (!present.contains(index.name, Qt::CaseInsensitive))
            q.exec(index.sql); // a role without the right, or a file opened read-only, goes on
    // ProtocolHistory is found among the table names that the catalogue query also returns. If it
    // is missing and addHistoryTable() cannot make it, the message is handed to
    // setProtocolWriteRefusal().
    if (!catalogue.isEmpty() && !present.contains(u"ProtocolHistory", Qt::CaseInsensitive) &&
        !addHistoryTable(db))
        db.setProtocolWriteRefusal(historyMissingMessage(db));
}

// Builds the text for the person at the workstation. On a file, it says the file is read-only and
// how an administrator upgrades it. On PostgreSQL, it names the role the program works under and
// the command the owner runs for that role.
QString historyMissingMessage(Database& db) {
    if (db.engine() != Engine::PostgreSQL)
        return QStringLiteral(
            "В базе данных нет таблицы истории изменений протоколов, а создать её программа не "
            "может: файл базы данных открыт только для чтения. Протоколы можно просматривать, но "
            "изменения в них не будут записаны.\nАдминистратору нужно один раз выполнить "
            "команду kalvero-db upgrade с папкой программы от имени пользователя, которому "
            "разрешена запись в эту папку.");
    QSqlQuery q(db.handle());
    const QString role = q.exec(QStringLiteral("SELECT current_user")) && q.next()
                             ? q.value(0).toString()
                             : QStringLiteral("РОЛЬ");
    // %1 appears twice, in the sentence and in the command, and both take the same role text.
    return QStringLiteral(
               "В базе данных на сервере нет таблицы истории изменений протоколов, а у "
               "пользователя «%1», под которым работает программа, нет права её создать. "
               "Протоколы можно просматривать, но изменения в них не будут записаны.\n"
               "Администратору нужно один раз выполнить от имени владельца базы данных "
               "команду:\nkalvero-db upgrade --odbc \"СТРОКА СОЕДИНЕНИЯ ВЛАДЕЛЬЦА\" "
               "--workstation-role %1")
        .arg(role);
}

// Creates ProtocolHistory and its guards in one transaction. A DbError rolls back and returns
// false, so a role without the right works on; any other exception goes on to the caller without a
// rollback here.
bool addHistoryTable(Database& db) {
    if (!db.isOpen())
        db.open();
    QSqlDatabase handle = db.handle();
    if (!handle.transaction())
        throw DbError(handle.lastError().text());
    try {
        QSqlQuery q(handle);
        for (const QString& sql : createStatements(historyTable(), db.engine()))
            exec(q, sql);
        for (const QString& sql : historyGuards(db.engine()))
            exec(q, sql);
        if (!handle.commit())
            throw DbError(handle.lastError().text());
    } catch (const DbError&) {
        handle.rollback(); // a role without the right works on; its writes say what is missing
        return false;
    }
    return true;
}

// Doubles every double quote and encloses the name: a"b becomes "a""b", so a quote inside a role
// or database name stays part of the name.
QString quoteSqlName(const QString& name) {
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Works only on PostgreSQL, in one transaction. It closes the current database to PUBLIC, lets the
// role connect and use every table and sequence of the public schema, then withdraws rewriting of
// ProtocolHistory.
QStringList grantWorkstationRole(const QString& connectionString, const QString& role) {
    Database server;
    server.setConnectionString(connectionString);
    server.open();
    if (server.engine() != Engine::PostgreSQL)
        throw DbError(QStringLiteral("Rights are given on a PostgreSQL server only"));
    QSqlQuery q(server.handle());
    exec(q, QStringLiteral("SELECT current_database()"));
    const QString database = q.next() ? q.value(0).toString() : QString();
    const QString who = quoteSqlName(role);
    // The REVOKE on ProtocolHistory comes after the grant on all tables, which includes it; in the
    // other order the grant would give the rights back. ON ALL TABLES covers only tables that
    // exist now, so the tables must be made first. The unquoted ProtocolHistory folds to lower
    // case, as the unquoted CREATE TABLE did.
    const QStringList statements = {
        QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(quoteSqlName(database)),
        QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(quoteSqlName(database), who),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(who),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1")
            .arg(who),
        QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO %1").arg(who),
        // The history is read and added to, never rewritten.
        QStringLiteral("REVOKE UPDATE, DELETE, TRUNCATE ON ProtocolHistory FROM %1").arg(who)};
    QSqlDatabase handle = server.handle();
    if (!handle.transaction())
        throw DbError(handle.lastError().text());
    try {
        // q was made on the same connection, so these statements fall inside the transaction begun
        // on handle.
        for (const QString& sql : statements)
            exec(q, sql);
        if (!handle.commit())
            throw DbError(handle.lastError().text());
    } catch (...) {
        handle.rollback();
        throw;
    }
    return {QStringLiteral("Rights of %1 given: rows of every table, the history of protocols "
                           "only read and added to")
                .arg(role)};
}
