/*
 * Tests the import of exchange files. ImportProtocols reports counts per table (inserted, matched,
 * updated, deleted). The tests cover matching by names and card numbers, the identifiers given to
 * new rows, all-or-nothing behaviour when the database fails, refusal of files the program could
 * not have written, the tree model, the window and tool paths, other workstations writing at the
 * same time, and a sweep that flips every byte of a file. Helpers build records (add), take
 * database snapshots as sorted text (query, lines, everything) and turn records into
 * identifier-free text (referredTable, identifierOf, matched, resolved), so that a file and a
 * database can be compared whatever identifiers each gave.
 */
#include "dberror.h"
#include "department.h"
#include "importtree.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlRecord>
#include <QTreeView>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;
using namespace recordstore;
using namespace Qt::StringLiterals;
using Value = std::variant<int, QString, QDateTime>;

// Appends a record with the fields given (the rest empty) to the list named.
void add(TRecordContainer& data, const char* list,
         std::initializer_list<std::pair<const char*, Value>> fields) {
    // The variant picks the setter; a QDateTime goes through ToDateTimeValue into the numeric form
    // that setDateTime takes.
    TDataSetRecord& r = data.list(QString::fromLatin1(list))->add();
    for (const auto& [name, v] : fields) {
        const QString field = QString::fromLatin1(name);
        if (const int* i = std::get_if<int>(&v))
            r.setInteger(field, *i);
        else if (const QString* t = std::get_if<QString>(&v))
            r.setText(field, *t);
        else
            r.setDateTime(field, ToDateTimeValue(std::get<QDateTime>(v)));
    }
}

// Values are made comparable across both backends: a date-time at midnight becomes "yyyy-MM-dd",
// any other gets its seconds, and a 64-bit integer (such as a server count) becomes an int. A
// failed statement fails the test and returns no rows.
QList<QVariantList> query(Database& db, const QString& sql) {
    QSqlQuery q(db.handle());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i) {
            QVariant v = q.value(i);
            if (v.typeId() == QMetaType::QDateTime)
                v = v.toDateTime().time() == QTime(0, 0)
                        ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd"))
                        : v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            else if (v.typeId() == QMetaType::LongLong)
                v = int(v.toLongLong());
            row << v;
        }
        out << row;
    }
    return out;
}

// The rows of a query, a line each, for messages a reader can follow.
QStringList lines(Database& db, const QString& sql) {
    // Cells are joined with '|', e.g. "101|IVANOV|1|2005-03-14".
    QStringList out;
    for (const QVariantList& row : query(db, sql)) {
        QStringList cells;
        for (const QVariant& v : row)
            cells << v.toString();
        out << cells.join(u'|');
    }
    return out;
}

// Every row of the twelve tables, for comparing a database with itself.
QStringList everything(Database& db) {
    // AnesteziaType is not among the tables, so rows added there do not change this snapshot.
    QStringList all;
    for (const char* t : {"Apparat", "IssledovanieGroup", "IssledovanieType", "Napravlenie",
                          "Organizatsia", "Otdelenie", "Patsient", "PatsientGroup", "Protocol",
                          "Vrach", "VrachType", "Zakluchenie"})
        all += lines(db, QStringLiteral("SELECT * FROM %1").arg(QString::fromLatin1(t)));
    all.sort(); // rows of one identifier (both kinds of result) come in no fixed order
    return all;
}

// A fresh program folder with its database opened; sql() runs a statement and drops the rows,
// failing the test on error.
struct Target {
    ProgramFolder folder;
    Database db;
    Target() {
        db.setConnectionString(folder.connectionString());
        db.open();
    }
    void sql(const QString& s) { query(db, s); }
};

// The root list filter of the main window, used for every export here.
const QString root = QStringLiteral(
    " SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient WHERE OrganizatsiaID=1 "
    "ORDER BY UCase(FIO)");

} // namespace

TEST(Import, BackIntoTheDatabaseItCameFromMatchesEverything) {
    Target t;
    ASSERT_TRUE(t.folder.generate(40, 120, 3));
    const QString file = t.folder.file(QStringLiteral("all.swp"));
    kvswaplet::ExportProtocols(t.db, kvswaplet::ParseExportSelection(root, QString()), file);
    TRecordContainer data = MakeProtocolData();
    ReadRecordStoreFile(file, data);
    const auto before = everything(t.db);
    // The first pass imports without update, the second with it. Each list must be matched row for
    // row and nothing inserted, and with update every row counts as updated while the stored data
    // stays the same.
    for (bool update : {false, true}) {
        const auto counts = kvswaplet::ImportProtocols(t.db, data, update);
        for (const TRecordList& l : data.Lists) {
            // The list name less the ten characters of "RecordList", e.g. "PatsientRecordList"
            // gives "Patsient".
            const std::string table = l.name().chopped(10).toStdString();
            ASSERT_TRUE(counts.count(table)) << table;
            EXPECT_EQ(counts.at(table).inserted, 0) << table;
            EXPECT_EQ(counts.at(table).matched, l.count()) << table;
            EXPECT_EQ(counts.at(table).updated, update ? l.count() : 0) << table;
        }
        const QStringList after = everything(t.db);
        // Only the first row that differs is reported, then the sizes, so one shifted row does not
        // flood the log.
        for (qsizetype i = 0; i < std::min(after.size(), before.size()); ++i)
            if (after[i] != before[i]) {
                ADD_FAILURE() << "update " << update << ": " << before[i].toStdString()
                              << " became " << after[i].toStdString();
                break;
            }
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(Import, IntoAnotherDatabaseByTheMatchingRules) {
    Target t;
    // Stored patient 7, IVANOV with card K-7, is the one the file's patient 5 must match.
    t.sql(QStringLiteral("INSERT INTO Patsient VALUES (7, 'IVANOV', 'М', 'K-7', 1, 1), "
                         "(8, 'Орлов', 'М', 'К-8', 1, 1)"));
    t.sql(QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
        "ProtocolDate, Year, State, OrganizatsiaID, OtdelenieID) VALUES (4, 7, 1, 1, "
        "'2005-01-01', 2005, 0, 1, 1)"));
    // Referral 10 belongs to another protocol and is larger than any new protocol identifier, so a
    // new result cannot take its identifier from the largest referral.
    t.sql(
        QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                       "OrganizatsiaID, IssledovanieID) VALUES (10, 4, 0, 1, 1), (3, 4, 1, 1, 1)"));
    // The stored anaesthesia text that the file's "местная" must be matched to.
    t.sql(QStringLiteral("INSERT INTO AnesteziaType (Anestezia) VALUES ('Местная')"));

    TRecordContainer data = MakeProtocolData();
    add(data, "OrganizatsiaRecordList", {{"OrganizatsiaID", 1}, {"OrganName", QString()}});
    add(data, "OrganizatsiaRecordList",
        {{"OrganizatsiaID", 2}, {"OrganName", QStringLiteral("Филиал")}});
    {
        QSqlQuery q(t.db.handle());
        q.exec(QStringLiteral("SELECT OrganName FROM Organizatsia WHERE OrganizatsiaID=1"));
        q.next();
        // The file's organisation 1 gets the stored name with two trailing blanks, which matching
        // ignores; organisation 2, "Филиал", is new.
        data.list(u"OrganizatsiaRecordList")
            ->at(0)
            .setText(u"OrganName", q.value(0).toString() + QStringLiteral("  "));
    }
    // Imported 5 is the stored 7 (Latin case and blanks aside); imported 7 is new: the two
    // exchange identifiers. "орлов" differs in Cyrillic case from the stored "Орлов".
    add(data, "IssledovanieGroupRecordList",
        {{"IssledovanieGroupID", 1},
         {"IssledovanieGroupName", QStringLiteral("Диагностические исследования")}});
    add(data, "IssledovanieTypeRecordList",
        {{"IssledovanieID", 1},
         {"Issledovanie", QStringLiteral("Фибробронхоскопия")},
         {"IssledovanieGroupID", 1}});
    add(data, "PatsientGroupRecordList",
        {{"PatsientGroupID", 1},
         {"PatsientGroupName", QStringLiteral("Стационар")},
         {"OrganizatsiaID", 1}});
    add(data, "PatsientRecordList",
        {{"PatsientID", 5},
         {"FIO", QStringLiteral("ivanov ")},
         {"Karta", QStringLiteral("k-7")},
         {"PatsientGroupID", 1},
         {"OrganizatsiaID", 1}});
    add(data, "PatsientRecordList",
        {{"PatsientID", 7},
         {"FIO", QStringLiteral("О'Брайен")},
         {"Karta", QStringLiteral("1")},
         {"PatsientGroupID", 1},
         {"OrganizatsiaID", 1}});
    add(data, "PatsientRecordList",
        {{"PatsientID", 9},
         {"FIO", QStringLiteral("орлов")},
         {"Karta", QStringLiteral("К-8")},
         {"PatsientGroupID", 1},
         {"OrganizatsiaID", 1}});
    add(data, "PatsientRecordList",
        {{"PatsientID", 1},
         {"FIO", QStringLiteral("Филиалов")},
         {"Karta", QStringLiteral("Ф")},
         {"PatsientGroupID", 1},
         {"OrganizatsiaID", 2}});
    const QDateTime at(QDate(2005, 3, 14), QTime(14, 30));
    // Protocols 1 to 4 get numbers 101 to 104; the last belongs to patient 1 of organisation 2 and
    // has an empty anaesthesia text.
    for (const auto& [id, patient, org, anestezia] :
         {std::tuple{1, 5, 1, "местная"}, std::tuple{2, 7, 1, "Общая"},
          std::tuple{3, 7, 1, "Общая"}, std::tuple{4, 1, 2, ""}}) {
        add(data, "ProtocolRecordList",
            {{"ProtocolID", id},
             {"PatsientID", patient},
             {"OrganizatsiaID", org},
             {"IssledovanieID", 1},
             {"Nomer", 100 + id},
             {"Year", 2005},
             {"ProtocolDate", at},
             {"OtdelenieID", 1},
             {"Anestezia", QString::fromUtf8(anestezia)}});
    }
    // The department belongs to the new organisation, so it has to be stored under that
    // organisation's new identifier.
    add(data, "OtdelenieRecordList",
        {{"OtdelenieID", 1}, {"OtdelenieName", QStringLiteral("Новое")}, {"OrganizatsiaID", 2}});
    // InTime on the day zero of the date scale keeps only a time of arrival.
    add(data, "NapravlenieRecordList",
        {{"NapravlenieID", 1},
         {"NapravlenieTypeID", 0},
         {"ProtocolID", 2},
         {"OrganizatsiaID", 1},
         {"IssledovanieID", 1},
         {"InTime", QDateTime(QDate(1899, 12, 30), QTime(9, 15))}});
    add(data, "NapravlenieRecordList",
        {{"NapravlenieID", 2},
         {"NapravlenieTypeID", 1},
         {"ProtocolID", 2},
         {"OrganizatsiaID", 1},
         {"IssledovanieID", 1}});

    const auto counts = kvswaplet::ImportProtocols(t.db, data, false);
    // New patients: O'Brien, "орлов" (which differs from the stored name in Cyrillic case only)
    // and Филиалов; "ivanov " is the stored IVANOV.
    EXPECT_EQ(counts.at("Patsient").inserted, 3);
    EXPECT_EQ(counts.at("AnesteziaType").inserted, 2); // "Общая" and the empty text, once each
    // The new organisation's identifier is whatever the database gave, so the expectations below
    // are built from it.
    const int newOrg =
        query(t.db, QStringLiteral(
                        "SELECT OrganizatsiaID FROM Organizatsia WHERE OrganName='Филиал'"))[0][0]
            .toInt();
    EXPECT_GT(newOrg, 1);
    EXPECT_EQ(
        lines(t.db, QStringLiteral(
                        "SELECT Protocol.Nomer, Patsient.FIO, Protocol.OrganizatsiaID, "
                        "Protocol.ProtocolDate FROM Protocol, Patsient WHERE "
                        "Protocol.PatsientID=Patsient.PatsientID AND Nomer > 100 ORDER BY Nomer")),
        (QStringList{QStringLiteral("101|IVANOV|1|2005-03-14"),
                     QStringLiteral("102|О'Брайен|1|2005-03-14"),
                     QStringLiteral("103|О'Брайен|1|2005-03-14"),
                     QStringLiteral("104|Филиалов|%1|2005-03-14").arg(newOrg)}));
    // "орлов" was inserted as a patient of its own, next to the stored "Орлов".
    EXPECT_EQ(query(t.db, QStringLiteral("SELECT count(*) FROM Patsient WHERE FIO='орлов'"))[0][0]
                  .toInt(),
              1);
    EXPECT_EQ(query(t.db, QStringLiteral("SELECT count(*) FROM Otdelenie WHERE OrganizatsiaID=%1")
                              .arg(newOrg))[0][0]
                  .toInt(),
              1);
    // Results known by their protocol's identifier, as the program keeps them (the largest of
    // their type here is another protocol's); the time of arrival kept. On the server new
    // identifiers begin above a margin left to the workstations.
    const int second = 6 + (TestingPostgres() ? kvswaplet::kIdentifierMargin : 0);
    // The file's protocols 1 to 4 become 5 to 8 after stored protocol 4, so protocol 2 becomes 6,
    // and both of its results take 6 as their identifier.
    EXPECT_EQ(lines(t.db, QStringLiteral("SELECT NapravlenieID, NapravlenieTypeID, ProtocolID FROM "
                                         "Napravlenie WHERE ProtocolID <> 4 ORDER BY "
                                         "NapravlenieTypeID")),
              (QStringList{u"%1|0|%1"_s.arg(second), u"%1|1|%1"_s.arg(second)}));
    EXPECT_EQ(query(t.db, u"SELECT InTime FROM Napravlenie WHERE NapravlenieID=%1 AND "
                          "NapravlenieTypeID=0"_s.arg(second))[0][0]
                  .toString()
                  .right(8),
              QStringLiteral("09:15:00"));
    // "местная" was matched to the stored "Местная" and added no type of its own.
    EXPECT_EQ(query(t.db, QStringLiteral(
                              "SELECT count(*) FROM AnesteziaType WHERE Anestezia='местная'"))[0][0]
                  .toInt(),
              0);
}

TEST(Import, AFailureMidwayLeavesTheDatabaseAsItWas) {
    Target source;
    ASSERT_TRUE(source.folder.generate(30, 90, 5));
    const QString file = source.folder.file(QStringLiteral("all.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    TRecordContainer data = MakeProtocolData();
    ReadRecordStoreFile(file, data);

    Target t;
    // Each backend gets a trigger that raises an error on every insert into Zakluchenie, so the
    // import fails after its earlier tables have been written.
    if (TestingPostgres()) {
        t.sql(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                             "'вставка запрещена'; END $$ LANGUAGE plpgsql"));
        t.sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Zakluchenie FOR EACH ROW "
                             "EXECUTE FUNCTION refuse()"));
    } else {
        t.sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Zakluchenie BEGIN SELECT "
                             "RAISE(ABORT, 'вставка запрещена'); END"));
    }
    const auto before = everything(t.db);
    // The failure surfaces as DbError, and the sorted snapshot must be exactly the one taken
    // before: nothing of the earlier tables stays.
    EXPECT_THROW(kvswaplet::ImportProtocols(t.db, data, false), DbError);
    EXPECT_TRUE(everything(t.db) == before);
    // PostgreSQL's DROP TRIGGER needs the table, while SQLite's takes only the name.
    t.sql(QStringLiteral("DROP TRIGGER refuse%1")
              .arg(TestingPostgres() ? QStringLiteral(" ON Zakluchenie") : QString()));

    // Then the same file goes in whole; exported again it holds the same records, apart from
    // the identifiers.
    kvswaplet::ImportProtocols(t.db, data, false);
    const QString again = t.folder.file(QStringLiteral("again.swp"));
    kvswaplet::ExportProtocols(t.db, kvswaplet::ParseExportSelection(root, QString()), again);
    TRecordContainer back = MakeProtocolData();
    ReadRecordStoreFile(again, back);
    // Texts are sorted per list, because new identifiers may change the order of the records.
    auto texts = [](TRecordContainer& c, const char* list, const char* field) {
        QStringList out;
        const TRecordList& l = *c.list(QString::fromLatin1(list));
        for (int i = 0; i < l.count(); ++i)
            out << l.at(i).text(QString::fromLatin1(field));
        out.sort();
        return out;
    };
    for (const auto& [list, field] :
         {std::pair{"PatsientRecordList", "FIO"}, std::pair{"ProtocolRecordList", "ProtocolText"},
          std::pair{"ZakluchenieRecordList", "ZakluchenieText"},
          std::pair{"VrachTypeRecordList", "FIO"}})
        EXPECT_EQ(texts(back, list, field), texts(data, list, field)) << list;
}

TEST(Import, TheTreeMakesItsNodesWhenOpened) {
    TRecordContainer data = MakeProtocolData();
    add(data, "OrganizatsiaRecordList",
        {{"OrganizatsiaID", 1}, {"OrganName", QStringLiteral("Больница")}});
    add(data, "IssledovanieTypeRecordList",
        {{"IssledovanieID", 1}, {"Issledovanie", QStringLiteral("Бронхоскопия")}});
    add(data, "IssledovanieTypeRecordList",
        {{"IssledovanieID", 2}, {"Issledovanie", QStringLiteral("ЭГДС")}});
    add(data, "PatsientRecordList",
        {{"PatsientID", 3},
         {"FIO", QStringLiteral("Орлов")},
         {"Karta", QStringLiteral("12")},
         {"OrganizatsiaID", 1}});
    add(data, "ProtocolRecordList",
        {{"ProtocolID", 1},
         {"PatsientID", 3},
         {"OrganizatsiaID", 1},
         {"IssledovanieID", 2},
         {"Nomer", 5},
         {"Year", 2024}});
    kvswaplet::ImportTreeModel model(data);
    // The tester checks the model's consistency on every call made through it and stops the test
    // at the first fault.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // One organisation node at the top, with one child per study type in the file.
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex org = model.index(0, 0);
    EXPECT_EQ(model.data(org).toString(), QStringLiteral("Больница"));
    ASSERT_EQ(model.rowCount(org), 2);
    // The patient under both study types; his protocol only under its own.
    const QModelIndex bronch = model.index(0, 0, org), egds = model.index(1, 0, org);
    // A patient row reads "FIO (Амб. карта № Karta)" and appears under every study type.
    EXPECT_EQ(model.data(model.index(0, 0, bronch)).toString(),
              QStringLiteral("Орлов (Амб. карта № 12)"));
    // His protocol is of study 2, so the patient under the first study type has no children.
    EXPECT_FALSE(model.hasChildren(model.index(0, 0, bronch)));
    // A protocol row reads "Nomer [Year]".
    EXPECT_EQ(model.data(model.index(0, 0, model.index(0, 0, egds))).toString(),
              QStringLiteral("5 [2024]"));
}

TEST(Import, ThroughTheWindowAndTheTool) {
    Target source;
    ASSERT_TRUE(source.folder.generate(20, 50, 9));
    const QString file = source.folder.file(QStringLiteral("all.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    const int protocols =
        query(source.db, QStringLiteral("SELECT count(*) FROM Protocol"))[0][0].toInt();
    const int patients =
        query(source.db, QStringLiteral("SELECT count(*) FROM Patsient"))[0][0].toInt();

    // An empty department with only the plug-in loaded, so every patient listed later came from
    // the import.
    Department d({}, {}, QByteArray(), {QStringLiteral(KALVERO_BIN_DIR "/Swaplet.so")});
    TKalveroForm& f = d.f();
    f.show();
    auto trigger = [&] {
        for (QAction* a : f.ExternalActionList)
            if (a->text() == u"Импорт протоколов")
                a->trigger();
    };
    // A file that is no exchange file says so and shows no window.
    writeBytes(d.folder.file(QStringLiteral("forged.swp")), QByteArray("TPF0\x05garbage", 12));
    // A file that is not a valid exchange file is refused before any window: one error that names
    // the file.
    d.prompts.fileNames = {d.folder.file(QStringLiteral("forged.swp"))};
    trigger();
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("forged.swp")));
    // Nor does a file that names a record it lacks; the tool below says the same.
    TRecordContainer dangling = MakeProtocolData();
    ReadRecordStoreFile(file, dangling);
    // The first protocol now names patient 99999, which the file lacks.
    dangling.list(u"ProtocolRecordList")->at(0).setInteger(u"PatsientID", 99999);
    const QString refused = d.folder.file(QStringLiteral("dangling.swp"));
    WriteRecordStoreFile(refused, dangling);
    d.prompts.fileNames = {refused};
    trigger();
    ASSERT_EQ(d.prompts.count(Kind::Error), 2);
    // Kept so that the tool's stderr can be compared with it word for word below.
    const QString windowSaid = d.prompts.texts(Kind::Error)[1];
    // The message starts with the file's path and then says why it was refused.
    EXPECT_TRUE(windowSaid.startsWith(QStringLiteral("Файл обмена %1 не принят: ").arg(refused)))
        << windowSaid.toStdString();

    d.prompts.fileNames = {file};
    bool shown = false;
    // The window must show a non-empty tree; a screenshot is saved to the test output folder as it
    // stands.
    whenModal([&](QWidget* w) {
        shown = w->objectName() == u"ProtocolImportForm";
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Импорт протоколов"));
        EXPECT_GT(w->findChild<QTreeView*>(QStringLiteral("TreeView"))->model()->rowCount(), 0);
        const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
        QDir().mkpath(shots);
        w->grab().save(shots + QStringLiteral("/import-window.png"));
        auto* said = w->findChild<QLabel*>(QStringLiteral("ResultLabel"));
        // The first import adds every patient and protocol of the source.
        w->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        EXPECT_TRUE(
            said->text().startsWith(QStringLiteral("Добавлено пациентов: %1, протоколов: %2.")
                                        .arg(patients)
                                        .arg(protocols)))
            << said->text().toStdString();
        // A second press matches every row just written, so nothing is added and the counts move
        // to "already recorded".
        w->findChild<QPushButton*>(QStringLiteral("Button1"))->click(); // matches what it wrote
        EXPECT_TRUE(said->text().contains(QStringLiteral("Добавлено пациентов: 0, протоколов: 0. "
                                                         "Уже были записаны: пациентов %1, "
                                                         "протоколов %2.")
                                              .arg(patients)
                                              .arg(protocols)))
            << said->text().toStdString();
        w->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    // Before the import the main tree is empty; after the window closes it lists every imported
    // patient.
    EXPECT_TRUE(d.patientNames().isEmpty());
    trigger();
    EXPECT_TRUE(shown);
    // The main window lists what came in as the import window closes.
    EXPECT_EQ(d.patientNames().size(), patients);
    // Still the two errors of the refused files; the real import added none.
    EXPECT_EQ(d.prompts.count(Kind::Error), 2)
        << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    Database db;
    db.setConnectionString(d.folder.connectionString());
    db.open();
    EXPECT_EQ(query(db, QStringLiteral("SELECT count(*) FROM Protocol"))[0][0].toInt(), protocols);

    // The tool: the same matching, counts as JSON.
    QProcess tool;
    // The tool targets the folder, or on the server the connection string, as the export tool
    // does.
    QStringList target =
        TestingPostgres() ? QStringList{QStringLiteral("--connection"), d.folder.connectionString()}
                          : QStringList{d.folder.path()};
    // With --update every protocol is matched and updated; the tool prints its counts as JSON, one
    // object per table.
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               QStringList{QStringLiteral("import"), file} + target +
                   QStringList{QStringLiteral("--update")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QJsonObject counts = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    EXPECT_EQ(counts[QStringLiteral("Protocol")].toObject()[QStringLiteral("updated")].toInt(),
              protocols);
    EXPECT_EQ(counts[QStringLiteral("Protocol")].toObject()[QStringLiteral("inserted")].toInt(), 0);
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               QStringList{QStringLiteral("import"), d.folder.file(QStringLiteral("forged.swp"))} +
                   target);
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    // The dangling file: exit code 1 and the same wording as the window, prefixed with the tool's
    // name and followed by a newline.
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               QStringList{QStringLiteral("import"), refused} + target);
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()),
              QStringLiteral("kalvero-db: ") + windowSaid + u'\n');
}

// A department goes on working while a whole file comes in: another workstation stores
// patients and protocols once the file is matched, and on the server while it is written too.
// Neither takes the other's identifiers, and every imported protocol is under its own patient.
TEST(Import, WorkstationsGoOnStoringWhileAFileComesIn) {
    Target source;
    ASSERT_TRUE(source.folder.generate(30, 90, 5));
    const QString file = source.folder.file(QStringLiteral("all.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    TRecordContainer data = MakeProtocolData();
    ReadRecordStoreFile(file, data);
    // Imported protocols by what they hold: patient name, number, year, text and first conclusion,
    // compared without identifiers.
    const QString imported = QStringLiteral(
        "SELECT s.FIO, p.Nomer, p.Year, p.ProtocolText, z.ZakluchenieText FROM Protocol p "
        "JOIN Patsient s ON s.PatsientID=p.PatsientID AND s.OrganizatsiaID=p.OrganizatsiaID "
        "LEFT JOIN Zakluchenie z ON z.ProtocolID=p.ProtocolID AND z.ZakluchenieOrder=1");
    const QStringList expected = lines(source.db, imported);

    Target t;
    QStringList said;
    bool duringWrite = false;
    // Runs the test workstation program on the folder with a tag and "2", waits for it, and
    // records its merged output under the tag.
    auto workstation = [&](const QString& tag) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(KALVERO_TEST_WORKSTATION), {t.folder.path(), tag, u"2"_s});
        EXPECT_TRUE(p.waitForFinished(60000));
        said << tag + u": "_s + QString::fromUtf8(p.readAll()).trimmed();
    };
    // The callback receives the progress maximum and position. Its first call comes after matching
    // and before writing (as the note on workstation A says), and the other workstation runs there
    // synchronously.
    const auto counts = kvswaplet::ImportProtocols(t.db, data, false, [&](int max, int position) {
        if (said.isEmpty())
            workstation(u"A"_s); // matched, not yet written
        else if (TestingPostgres() && !duringWrite && max > 100 && 2 * position > max) {
            duringWrite = true;
            workstation(u"B"_s);
        }
    });
    EXPECT_EQ(said.size(), TestingPostgres() ? 2 : 1);
    // Each workstation must report two protocols added without error, so the import never blocked
    // or broke its stores.
    for (const QString& line : said)
        EXPECT_TRUE(line.endsWith(u"added 2 protocols 2 errors 0"_s)) << line.toStdString();

    // Every protocol of the file is inserted, none lost to a workstation's concurrent rows.
    EXPECT_EQ(counts.at("Protocol").inserted, 90);
    QStringList stored = lines(t.db, imported);
    // Each expected row is struck off once; what remains belongs to the workstations.
    for (const QString& row : expected)
        EXPECT_TRUE(stored.removeOne(row)) << row.toStdString();
    EXPECT_EQ(stored.size(), 2 * said.size()); // the workstation's
    // The workstations' patients are named with their tag, "A-" or "B-", and each has its two
    // protocols.
    EXPECT_EQ(query(t.db,
                    u"SELECT count(*) FROM Protocol p JOIN Patsient s ON "
                    "s.PatsientID=p.PatsientID WHERE s.FIO LIKE 'A-%' OR s.FIO LIKE 'B-%'"_s)[0][0]
                  .toInt(),
              2 * said.size());
}

// A patient deleted on another workstation once a file that brings him a protocol is matched:
// on the embedded file the import sees the deletion and adds him again; on the server, where
// the protocol is written meanwhile, the deletion waits for the import and is refused. Never a
// protocol without its patient.
TEST(Import, APatientIsNotDeletedFromUnderAnImportedProtocol) {
    Target source;
    source.sql(u"INSERT INTO Patsient VALUES (1,'Орлов','М','К-1',1,1)"_s);
    source.sql(u"INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, Year, "
               "ProtocolDate, OrganizatsiaID, OtdelenieID, State) VALUES "
               "(1,1,1,7,2026,'2026-02-05',1,1,0)"_s);
    const QString file = source.folder.file(QStringLiteral("one.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    TRecordContainer data = MakeProtocolData();
    ReadRecordStoreFile(file, data);

    Target t;
    // Same name and card as the file's patient, so the file's protocol is matched to this stored
    // patient 5.
    t.sql(u"INSERT INTO Patsient VALUES (5,'Орлов','М','К-1',1,1)"_s);
    QString said;
    kvswaplet::ImportProtocols(t.db, data, false, [&](int, int) {
        // Only on the first progress call, when matching is done, does the other workstation try
        // to delete the matched patient.
        if (said.isEmpty()) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
                    {t.folder.path(), u"--delete-patient"_s, u"Орлов"_s});
            EXPECT_TRUE(p.waitForFinished(60000));
            said = QString::fromUtf8(p.readAll());
        }
    });
    // On SQLite the deletion goes through ("done") and the import adds the patient back; on the
    // server it is refused.
    EXPECT_EQ(said.startsWith(u"done"_s), !TestingPostgres()) << said.toStdString();
    // Either way there is exactly one protocol and it sits under a patient of its own
    // organisation.
    EXPECT_EQ(lines(t.db, u"SELECT s.FIO, p.Nomer FROM Protocol p JOIN Patsient s ON "
                          "s.PatsientID=p.PatsientID AND s.OrganizatsiaID=p.OrganizatsiaID"_s),
              QStringList{u"Орлов|7"_s});
    EXPECT_EQ(lines(t.db, u"SELECT FIO FROM Patsient"_s), QStringList{u"Орлов"_s});
}

// Imported referral rows follow the program's own rule, their identifier their protocol's, so
// the imported protocol's results are edited and stored like any other.
TEST(Import, AnImportedProtocolsResultsAreStoredLikeAnyOther) {
    Target source;
    source.sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Белов Б.Б.','М','К-7',1,1)"));
    source.sql(QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, Year, ProtocolDate, "
        "Vozrast, Adres, Istor, Otdelenie, Anamnez, Anestezia, ProtocolText, Biopsia, "
        "Tsitologia, Gistologia, Lecheb, Sanats, Intybastia, PHMetr, Smiv, OrganizatsiaID, "
        "OtdelenieID) VALUES (1,1,1,7,2026,'2026-02-05',50,'Тверь','И-7','Терапия','Кашель',"
        "'Местная','Описание','ДА','ДА','ДА','НЕТ','НЕТ','НЕТ','НЕТ','НЕТ',1,1)"));
    source.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1,1,'Бронхит.',1,1,1)"));
    source.sql(QStringLiteral("INSERT INTO VrachType VALUES (1,'Агеев',1)"));
    source.sql(QStringLiteral("INSERT INTO Vrach VALUES (1,1,1,1,1,1)"));
    // Two results of one protocol, one of each type, both with identifier 1 because the identifier
    // follows the protocol.
    source.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, "
                              "NapravlenieTypeID, ResultNomer, OrganizatsiaID, IssledovanieID) "
                              "VALUES (1,1,0,'Ц-7',1,1),(1,1,1,'Г-7',1,1)"));
    const QString file = source.folder.file(QStringLiteral("one.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);

    // Here three protocols, the first alone with a result: the largest referral identifier is
    // not the largest protocol's.
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0},
                                          {2, 1, 1, 2, QDate(2026, 1, 6), 0},
                                          {3, 1, 1, 3, QDate(2026, 1, 7), 0}});
    // The only referral here belongs to protocol 1, so the largest referral identifier (1) is
    // below the new protocol's.
    d.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                         "ResultNomer, OrganizatsiaID, IssledovanieID) VALUES (1,1,0,'Ц-1',1,1)"));
    {
        Database db;
        db.setConnectionString(d.folder.connectionString());
        db.open();
        TRecordContainer data = MakeProtocolData();
        ReadRecordStoreFile(file, data);
        // Imported through a separate connection before the window opens, so the window reads the
        // imported rows as stored data.
        kvswaplet::ImportProtocols(db, data, false);
    }
    TKalveroForm& f = d.f();
    f.show();
    f.setProperty("RegisterChanged", 1);
    TreeNode patient = d.patientNode(QStringLiteral("Белов Б.Б."));
    ASSERT_TRUE(patient);
    d.openPatient(patient);
    d.click(patient->child(0));
    // Edit fields 0 and 1 are the two result types; each shows its imported number.
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QStringLiteral("Ц-7"));
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit1")->text(), QStringLiteral("Г-7"));
    findControl<QLineEdit>(f, "ResultNomerEdit0")->setText(QStringLiteral("Ц-8"));
    findControl<QLineEdit>(f, "ResultNomerEdit1")->setText(QStringLiteral("Г-8"));
    // Saving must find the imported results by the protocol's identifier and update them, without
    // error.
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.count(Kind::Error), 0)
        << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    EXPECT_TRUE(f.State().saved());
    // Stored protocols 1 to 3 make the imported one 4, or 4 above the margin on the server.
    const int id = 4 + (TestingPostgres() ? kvswaplet::kIdentifierMargin : 0);
    EXPECT_EQ(
        rows(d, u"SELECT NapravlenieID, NapravlenieTypeID, ResultNomer FROM "
                "Napravlenie WHERE ProtocolID=%1 ORDER BY NapravlenieTypeID"_s.arg(id)),
        (QList<QVariantList>{{id, 0, QStringLiteral("Ц-8")}, {id, 1, QStringLiteral("Г-8")}}));
}

// A file this program could not have written is refused with the list, record and field
// named, and nothing changes: records that cannot be told apart, references that leave the
// file, texts, names, dates and numbers the program would not have stored.
TEST(Import, AFileTheProgramCouldNotHaveWrittenIsRefused) {
    Target source;
    ASSERT_TRUE(source.folder.generate(10, 30, 5));
    const QString file = source.folder.file(QStringLiteral("all.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    // The first record of a list, by reference, so a change lands in the container.
    auto first = [](TRecordContainer& d, const char* list) -> TDataSetRecord& {
        return d.list(QString::fromLatin1(list))->at(0);
    };
    // A record of a list takes the place of an earlier one of its protocol.
    auto samePlace = [](TRecordContainer& d, const char* list, const char* order) {
        // Finds the first two records that share a ProtocolID and gives the second the first one's
        // order value; a file with no such pair fails the test.
        TRecordList& l = *d.list(QString::fromLatin1(list));
        for (int i = 0; i < l.count(); ++i)
            for (int j = i + 1; j < l.count(); ++j)
                if (l.at(i).integer(u"ProtocolID") == l.at(j).integer(u"ProtocolID")) {
                    l.at(j).setInteger(QString::fromLatin1(order),
                                       l.at(i).integer(QString::fromLatin1(order)));
                    return;
                }
        ADD_FAILURE() << list << ": no protocol with two records";
    };
    // A reference of the first record of a list to an identifier the file does not hold.
    auto pointOutside = [&](const char* list, const char* field) {
        // Returns a change that points the first record's field at 99999, which no list in this
        // file holds.
        return [=, &first](TRecordContainer& d) {
            first(d, list).setInteger(QString::fromLatin1(field), 99999);
        };
    };
    // A date as the file stores it, at the start of that day.
    auto date = [](int y, int m, int d) { return ToDateTimeValue(QDate(y, m, d).startOfDay()); };
    const struct {
        const char* said;
        std::function<void(TRecordContainer&)> change;
    } cases[] = {
        {"в списке PatsientRecordList две записи с идентификатором",
         [&](TRecordContainer& d) {
             // Records are numbered from 1 in messages: at(1) is reported as "запись 2".
             d.list(u"PatsientRecordList")
                 ->at(1)
                 .setInteger(u"PatsientID", first(d, "PatsientRecordList").integer(u"PatsientID"));
         }},
        {"в списке VrachTypeRecordList две записи с идентификатором",
         [&](TRecordContainer& d) {
             d.list(u"VrachTypeRecordList")
                 ->at(1)
                 .setInteger(u"VrachTypeID",
                             first(d, "VrachTypeRecordList").integer(u"VrachTypeID"));
         }},
        {"неизвестного вида 7",
         [&](TRecordContainer& d) {
             // Only the known result types are accepted; 7 is refused by name.
             first(d, "NapravlenieRecordList").setInteger(u"NapravlenieTypeID", 7);
         }},
        {"запись 2 списка PatsientRecordList, поле FIO: текст содержит нулевой символ",
         [&](TRecordContainer& d) {
             d.list(u"PatsientRecordList")
                 ->at(1)
                 .setText(u"FIO", QStringLiteral("Иванов") + QChar(0) + QStringLiteral("Пётр"));
         }},
        // References that leave the file.
        {"запись 1 списка ProtocolRecordList, поле PatsientID = 99999, а в списке "
         "PatsientRecordList такой записи нет",
         pointOutside("ProtocolRecordList", "PatsientID")},
        {"поле ProtocolID = 99999, а в списке ProtocolRecordList такой записи нет",
         pointOutside("ZakluchenieRecordList", "ProtocolID")},
        {"поле VrachTypeID = 99999, а в списке VrachTypeRecordList",
         pointOutside("VrachRecordList", "VrachTypeID")},
        {"поле ApparatID = 99999, а в списке ApparatRecordList",
         pointOutside("ProtocolRecordList", "ApparatID")},
        {"поле PatsientGroupID = 99999, а в списке PatsientGroupRecordList",
         pointOutside("PatsientRecordList", "PatsientGroupID")},
        {"; и ещё ", [&](TRecordContainer& d) { d.list(u"OrganizatsiaRecordList")->clear(); }},
        {", а у протокола",
         [&](TRecordContainer& d) {
             TDataSetRecord& z = first(d, "ZakluchenieRecordList");
             // The conclusion's study is set to differ from its protocol's.
             z.setInteger(u"IssledovanieID", z.integer(u"IssledovanieID") == 1 ? 2 : 1);
         }},
        // Records the program would not have stored.
        {"запись 1 списка PatsientRecordList, поле FIO: пустое название",
         [&](TRecordContainer& d) { first(d, "PatsientRecordList").setText(u"FIO", u"  "_s); }},
        {"поле ProtocolDate: дата вне пределов 14.09.1752–31.12.9999",
         [&](TRecordContainer& d) {
             // Not a number is refused like a date outside the range.
             first(d, "ProtocolRecordList").setDateTime(u"ProtocolDate", std::nan(""));
         }},
        {"поле ProtocolDate: дата вне пределов",
         [&](TRecordContainer& d) {
             first(d, "ProtocolRecordList").setDateTime(u"ProtocolDate", date(1700, 1, 1));
         }},
        {"поле ResultDate: дата вне пределов",
         [&](TRecordContainer& d) {
             first(d, "NapravlenieRecordList").setDateTime(u"ResultDate", date(9999, 12, 31) + 1);
         }},
        {"поле Nomer: номер протокола 0",
         [&](TRecordContainer& d) { first(d, "ProtocolRecordList").setInteger(u"Nomer", 0); }},
        {"поле Year: год 0, а протокол от",
         [&](TRecordContainer& d) { first(d, "ProtocolRecordList").setInteger(u"Year", 0); }},
        {"второй результат",
         [&](TRecordContainer& d) {
             TRecordList& l = *d.list(u"NapravlenieRecordList");
             // A copy of the first result under another identifier gives its protocol a second
             // result of the same type.
             l.add(TDataSetRecord(l.at(0))).setInteger(u"NapravlenieID", 99999);
         }},
        {"два места", [&](TRecordContainer& d) { samePlace(d, "VrachRecordList", "VrachOrder"); }},
        {"два места",
         [&](TRecordContainer& d) { samePlace(d, "ZakluchenieRecordList", "ZakluchenieOrder"); }},
    };
    Target t;
    const auto before = everything(t.db);
    // Each case starts from a fresh reading of the file, so one change does not carry into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TRecordContainer data = MakeProtocolData();
        ReadRecordStoreFile(file, data);
        c.change(data);
        try {
            // Imported with update on; every case must still throw before writing anything.
            kvswaplet::ImportProtocols(t.db, data, true);
            ADD_FAILURE() << "imported";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Файл обмена не принят: ")))
                << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.said))) << e.what();
        }
        // Checked after every case, so a refusal that writes part of a file is caught at that
        // case.
        EXPECT_TRUE(everything(t.db) == before);
    }
}

// What the program itself stores goes in whole: no apparatus, a time of arrival alone, the
// extremes of a free number; and a patient exported without protocols brings his organisation.
TEST(Import, EdgeValuesTheProgramStoresGoIn) {
    Target source;
    source.sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Белов Б.Б.','М','К-7',1,1), "
                              "(2,'Без протоколов','Ж','К-8',2,1)"));
    // ApparatID 0 is a protocol without an apparatus and must stay 0, not be refused as a
    // reference.
    source.sql(QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, Year, ProtocolDate, "
        "ApparatID, OrganizatsiaID, OtdelenieID) VALUES (1,1,1,7,2026,'2026-02-05',0,1,1)"));
    // The smallest and largest 32-bit values in the free numeric fields, and a result with only a
    // time of arrival.
    source.sql(QStringLiteral(
        "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, InTime, "
        "Kusochki1, Kusochki2, OrganizatsiaID, IssledovanieID) VALUES "
        "(1,1,1,'1899-12-30 09:15:00',-2147483648,2147483647,1,1)"));
    const QString file = source.folder.file(QStringLiteral("edge.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), file);
    Target t;
    // The target lacks the organisation, so only the file can bring it, and the patient without
    // protocols has to bring it too.
    t.sql(QStringLiteral("DELETE FROM Organizatsia"));
    TRecordContainer data = MakeProtocolData();
    kvswaplet::ReadExchangeFile(file, data);
    kvswaplet::ImportProtocols(t.db, data, false);
    // Both patients, including the one without protocols, are joined to the organisation the file
    // brought.
    EXPECT_EQ(lines(t.db, QStringLiteral("SELECT FIO, OrganName FROM Patsient, Organizatsia WHERE "
                                         "Patsient.OrganizatsiaID=Organizatsia.OrganizatsiaID "
                                         "ORDER BY FIO")),
              (QStringList{QStringLiteral("Без протоколов|Городская клиническая больница № 1"),
                           QStringLiteral("Белов Б.Б.|Городская клиническая больница № 1")}));
    EXPECT_EQ(lines(t.db, QStringLiteral("SELECT ApparatID FROM Protocol")), QStringList{u"0"_s});
    const QList<QVariantList> result =
        query(t.db, QStringLiteral("SELECT Kusochki1, Kusochki2, InTime FROM Napravlenie"));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0][0].toInt(), std::numeric_limits<int>::min());
    EXPECT_EQ(result[0][1].toInt(), std::numeric_limits<int>::max());
    EXPECT_TRUE(result[0][2].toString().endsWith(u"09:15:00"))
        << result[0][2].toString().toStdString();
}

// A protocol edited at its source and exported again: with --update the stored protocol's
// physicians and conclusions become exactly the file's, in its order, none twice; without it
// the stored protocol keeps its own.
TEST(Import, AnEditedProtocolBringsItsListsWhole) {
    Target source;
    source.sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Белов Б.Б.','М','К-7',1,1)"));
    source.sql(QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, Year, ProtocolDate, "
        "ApparatID, OrganizatsiaID, OtdelenieID) VALUES (1,1,1,7,2026,'2026-02-05',0,1,1)"));
    source.sql(QStringLiteral("INSERT INTO VrachType VALUES (1,'Агеев',1), (2,'Борисов',1), "
                              "(3,'Власов',1)"));
    // Physicians 1 and 2 in order 1 and 2, and two conclusions, for the first file.
    source.sql(QStringLiteral("INSERT INTO Vrach VALUES (1,1,1,1,1,1), (2,1,2,1,1,2)"));
    source.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1,1,'Бронхит.',1,1,1), "
                              "(2,1,'Эмфизема.',2,1,1)"));
    const QString first = source.folder.file(QStringLiteral("first.swp")),
                  edited = source.folder.file(QStringLiteral("edited.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), first);
    // The first physician and conclusion taken off, a third physician added after the second:
    // stored again as the program stores a protocol's lists.
    source.sql(QStringLiteral("DELETE FROM Vrach"));
    source.sql(QStringLiteral("DELETE FROM Zakluchenie"));
    // After the edit the physicians are types 2 and 3 and the one conclusion is "Эмфизема." in
    // first place, each under new identifiers.
    source.sql(QStringLiteral("INSERT INTO Vrach VALUES (3,1,2,1,1,1), (4,1,3,1,1,2)"));
    source.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (3,1,'Эмфизема.',1,1,1)"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), edited);

    Target t;
    // ReadExchangeFile reads the file and ImportProtocols returns its counts.
    auto importFile = [&](const QString& path, bool update) {
        TRecordContainer data = MakeProtocolData();
        kvswaplet::ReadExchangeFile(path, data);
        return kvswaplet::ImportProtocols(t.db, data, update);
    };
    auto lists = [&] {
        return lines(t.db, QStringLiteral("SELECT VrachType.FIO FROM Vrach, VrachType WHERE "
                                          "Vrach.VrachTypeID=VrachType.VrachTypeID ORDER BY "
                                          "VrachOrder")) +
               lines(t.db, QStringLiteral("SELECT ZakluchenieText FROM Zakluchenie ORDER BY "
                                          "ZakluchenieOrder"));
    };
    importFile(first, false);
    const QStringList before = lists();
    EXPECT_EQ(before, (QStringList{u"Агеев"_s, u"Борисов"_s, u"Бронхит."_s, u"Эмфизема."_s}));
    // Without --update the matched protocol keeps its stored lists.
    importFile(edited, false);
    EXPECT_EQ(lists(), before);
    // With update the lists are replaced by the file's, in the file's order; "Бронхит." goes,
    // counted as one deletion.
    const auto counts = importFile(edited, true);
    EXPECT_EQ(lists(), (QStringList{u"Борисов"_s, u"Власов"_s, u"Эмфизема."_s}));
    EXPECT_EQ(counts.at("Zakluchenie").deleted, 1);
    // A second update changes nothing, so no row is duplicated.
    importFile(edited, true); // again: nothing more to change
    EXPECT_EQ(lists(), (QStringList{u"Борисов"_s, u"Власов"_s, u"Эмфизема."_s}));
}

namespace {

// The list each reference of a record names; the field is that list's identifier.
QString referredTable(const QString& table, const QString& field) {
    // Maps a reference field to the list it names; ProtocolID in a result names the protocol.
    static const std::map<QString, QString> targets = {
        {u"OrganizatsiaID"_s, u"Organizatsia"_s},
        {u"PatsientGroupID"_s, u"PatsientGroup"_s},
        {u"IssledovanieGroupID"_s, u"IssledovanieGroup"_s},
        {u"PatsientID"_s, u"Patsient"_s},
        {u"OtdelenieID"_s, u"Otdelenie"_s},
        {u"ApparatID"_s, u"Apparat"_s},
        {u"IssledovanieID"_s, u"IssledovanieType"_s},
        {u"ProtocolID"_s, u"Protocol"_s},
        {u"VrachTypeID"_s, u"VrachType"_s}};
    const auto it = targets.find(field);
    // A field that is not a reference, or that is the table's own identifier, gives an empty
    // result: ("Protocol", "PatsientID") gives "Patsient", ("Patsient", "PatsientID") gives
    // nothing.
    return it == targets.end() || it->second == table ? QString() : it->second;
}

QString identifierOf(const QString& table) {
    // The study type's identifier does not follow its table's name.
    return table == u"IssledovanieType" ? u"IssledovanieID"_s : table + u"ID"_s;
}

// As matching compares names: Latin case and trailing blanks aside.
QString matched(QString name) {
    // Strips trailing characters up to 0x20 and upper-cases ASCII letters only: "ivanov " becomes
    // "IVANOV", while "орлов" stays as it is.
    while (!name.isEmpty() && name.back().unicode() <= 0x20)
        name.chop(1);
    for (QChar& c : name)
        if (c.unicode() < 0x80)
            c = c.toUpper();
    return name;
}

// The patients, protocols and their lists as text, each identifier replaced by what it names
// (a patient or protocol whole, a list's row by its name), so that a file and a database can
// be compared whatever identifiers each gave; sorted.
QStringList resolved(TRecordContainer& data) {
    // Lists whose rows are compared by a name alone; the others are written out whole.
    static const std::map<QString, QString> names = {{u"Organizatsia"_s, u"OrganName"_s},
                                                     {u"Otdelenie"_s, u"OtdelenieName"_s},
                                                     {u"Apparat"_s, u"ApparatName"_s},
                                                     {u"IssledovanieType"_s, u"Issledovanie"_s},
                                                     {u"PatsientGroup"_s, u"PatsientGroupName"_s},
                                                     {u"VrachType"_s, u"FIO"_s}};
    // Declared before `named`, because the two call each other: a protocol's patient is written
    // whole, and the patient's group by its name.
    std::function<QString(const QString&, const TDataSetRecord&)> text;
    auto named = [&](const QString& table, const QString& field, int id) {
        // The referred record is found in the same container by the reference's value; a value the
        // container lacks is written as "-".
        const TDataSetRecord* r = data.list(table + u"RecordList"_s)->find(field, id);
        if (!r)
            return u"-"_s;
        const auto name = names.find(table);
        return name == names.end() ? text(table, *r) : matched(r->text(name->second));
    };
    text = [&](const QString& table, const TDataSetRecord& r) {
        QStringList parts;
        const RecordClass& c = r.recordClass();
        for (size_t f = 0; f < c.fields.size(); ++f) {
            const QString field = QString::fromLatin1(c.fields[f].name);
            // The row's own identifier is left out, so the same row reads the same under any
            // identifier.
            if (field == identifierOf(table))
                continue;
            const QString target = referredTable(table, field);
            const FieldValue v = r.value(int(f));
            // A reference field is read as a 32-bit integer and replaced by the text of what it
            // names.
            if (!target.isEmpty())
                parts << field + u"=("_s + named(target, field, std::get<qint32>(v)) + u')';
            else if (const auto* n = std::get_if<qint32>(&v))
                parts << field + u'=' + QString::number(*n);
            else if (const auto* t = std::get_if<QString>(&v))
                parts << field + u'=' + matched(*t);
            else // as the database keeps them: a day, and the time of arrival to the second
                parts << field + u'=' +
                             FromDateTimeValue(std::get<double>(v))
                                 .toString(field == u"InTime" ? u"yyyy-MM-dd hh:mm:ss"_s
                                                              : u"yyyy-MM-dd"_s);
        }
        // e.g. "Zakluchenie{ProtocolID=(Protocol{...}),ZakluchenieText=БРОНХИТ.,...}", with Latin
        // letters upper-cased by matched().
        return table + u'{' + parts.join(u',') + u'}';
    };
    QStringList out;
    // Only these five lists are rows of their own; the reference lists appear through them.
    for (const char* table : {"Patsient", "Protocol", "Zakluchenie", "Vrach", "Napravlenie"}) {
        const TRecordList& list = *data.list(QString::fromLatin1(table) + u"RecordList"_s);
        for (int i = 0; i < list.count(); ++i)
            out << text(QString::fromLatin1(table), list.at(i));
    }
    out.sort();
    return out;
}

} // namespace

// Every single-byte change of a small real export is either refused, with nothing written, or
// imported with every row under the patient, protocol and list the file itself gives it: a
// changed letter cannot be told, a reference that leaves the file can.
TEST(Import, EverySingleByteChangeIsRefusedOrImportedWhereTheFileSaysIt) {
    Target source;
    source.sql(QStringLiteral("INSERT INTO Apparat VALUES (1,'BF-1T180')"));
    source.sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Белов Б.Б.','М','К-7',1,1), "
                              "(2,'Седова','Ж','К-8',2,1)"));
    // Two protocols: the first without an apparatus (ApparatID 0), the second with apparatus 1.
    for (int p = 1; p <= 2; ++p)
        source.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, "
                                  "Nomer, Year, ProtocolDate, ApparatID, OrganizatsiaID, "
                                  "OtdelenieID, ProtocolText, Vozrast) VALUES (%1,%1,1,%1,2026,"
                                  "'2026-02-0%1',%2,1,1,'Слизистая розовая.',5%1)")
                       .arg(p)
                       .arg(p - 1));
    source.sql(QStringLiteral("INSERT INTO VrachType VALUES (1,'Агеев',1), (2,'Борисов',1)"));
    source.sql(QStringLiteral("INSERT INTO Vrach VALUES (1,1,1,1,1,1), (2,1,2,1,1,2), "
                              "(3,2,2,1,1,1)"));
    source.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1,1,'Бронхит.',1,1,1), "
                              "(2,1,'Эмфизема.',2,1,1), (3,2,'Норма.',1,1,1)"));
    source.sql(
        QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, "
                       "NapravlenieTypeID, ResultNomer, InDate, InTime, Kusochki1, "
                       "OrganizatsiaID, IssledovanieID) VALUES (1,1,0,'Ц-7','2026-02-02',"
                       "'1899-12-30 09:15:00',3,1,1), (1,1,1,'Г-7','2026-02-03',NULL,2,1,1)"));
    const QString path = source.folder.file(QStringLiteral("small.swp"));
    kvswaplet::ExportProtocols(source.db, kvswaplet::ParseExportSelection(root, QString()), path);
    // The exported bytes are the base that every case below changes.
    const QByteArray file = readBytes(path);

    // The file goes into a department of its own, whose rows have the file's identifiers and
    // more: a reference that left the file would land on one of them.
    Target t;
    // A generated department, whose existing identifiers overlap the file's, so a reference that
    // left the file would land on a stored row.
    ASSERT_TRUE(t.folder.generate(5, 12, 7));
    // Reads every table of the target into a container through the same record classes, so the
    // database can be resolved like a file.
    auto stored = [&] {
        TRecordContainer c = MakeProtocolData();
        for (TRecordList& list : c.Lists) {
            QSqlQuery q(t.db.handle());
            q.setForwardOnly(true);
            // The table name is the list name less "RecordList".
            EXPECT_TRUE(q.exec(u"SELECT * FROM "_s + list.name().chopped(10)));
            const TFieldMap map(list.recordClass(), q.record());
            while (q.next())
                list.add().LoadFromQuery(q, map);
        }
        return c;
    };
    TRecordContainer department = stored();
    // The department's own rows, and a snapshot to check refused cases against.
    const QStringList resident = resolved(department), before = everything(t.db);
    // What the import added, taken away again: every row above the department's identifiers.
    std::vector<std::pair<QString, int>> largest;
    // Imported rows get identifiers above the department's, so deleting everything above each
    // maximum restores it; results are keyed by ProtocolID because their identifier follows their
    // protocol.
    for (const TRecordList& list : department.Lists) {
        const QString table = list.name().chopped(10);
        const QString id = table == u"Napravlenie" ? u"ProtocolID"_s : identifierOf(table);
        largest.emplace_back(u"DELETE FROM %1 WHERE %2 > "_s.arg(table, id),
                             query(t.db, u"SELECT Max(%1) FROM %2"_s.arg(id, table))[0][0].toInt());
    }
    int refused = 0, imported = 0;
    // One case per byte: the bit flipped is the byte's position modulo 8, so byte 10 is XORed with
    // 4.
    for (qsizetype at = 0; at < file.size(); ++at) {
        QByteArray changed = file;
        changed[at] = char(changed[at] ^ (1 << (at % 8)));
        TRecordContainer data = MakeProtocolData();
        try {
            // A read error or an import refusal both count as refused, and both must leave the
            // database untouched.
            ReadRecordStore(changed, data);
            kvswaplet::ImportProtocols(t.db, data, false);
        } catch (const std::exception&) {
            ++refused;
            ASSERT_TRUE(everything(t.db) == before) << "byte " << at;
            continue;
        }
        ++imported;
        TRecordContainer back = stored();
        // What should be stored is the department's rows plus the file's, as the file itself
        // resolves them.
        QStringList want = resident + resolved(data), got = resolved(back);
        // A list row of the file that matched the department's is one row.
        want.removeDuplicates();
        got.removeDuplicates();
        want.sort();
        // Compared as sets in both directions, so a row missing and a row added are both reported.
        QStringList missing, extra;
        for (const QString& row : want)
            if (!got.contains(row))
                missing << row;
        for (const QString& row : got)
            if (!want.contains(row))
                extra << row;
        ASSERT_TRUE(missing.isEmpty() && extra.isEmpty())
            << "byte " << at << "\nthe file's, not stored:\n"
            << missing.join(u'\n').toStdString() << "\nstored, not the file's:\n"
            << extra.join(u'\n').toStdString();
        // The deletions put the department back for the next byte.
        for (const auto& [sql, id] : largest)
            t.sql(sql + QString::number(id));
    }
    // Both kinds happen: most bytes are letters, and every identifier is a reference.
    EXPECT_GT(refused, file.size() / 10);
    // At least a tenth of the bytes must fall into each outcome.
    EXPECT_GT(imported, file.size() / 10);
}
