/*
 * Tests the Swaplet plug-in's protocol export three ways: through the main window's action,
 * through the kalvero-db tool, and by calling ExportProtocols directly. referenceCollection
 * rebuilds the exchange container with one query per protocol and per reference row, so the
 * set-wise export can be compared with it byte for byte. countsOf reads an exchange file back and
 * reduces it to its non-empty lists. Exporting is a department with the plug-in loaded and a few
 * reference rows. Its exportTo scripts both the save dialog and the modal export window, so a test
 * only picks a tree node and then checks the written file.
 */
#include "dberror.h"
#include "department.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "treenode.h"

#include <QAction>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlRecord>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;
using namespace recordstore;

// Handed to Department as the only plug-in to load; the path is built from the build directory
// macro.
const QString kPlugin = QStringLiteral(KALVERO_BIN_DIR "/Swaplet.so");

// The exchange container as the statements of the exchange's description collect it, one
// protocol and one reference row at a time: the reference for the set-wise loader.
TRecordContainer referenceCollection(Database& db, const QString& filter, const QString& current) {
    // The same parse the exporter uses, so the reference walks exactly the patients and protocols
    // the loader would.
    const kvswaplet::ExportSelection s = kvswaplet::ParseExportSelection(filter, current);
    TRecordContainer data = MakeProtocolData();
    // Hands back the container's own list by reference, so each add() below appends to `data` and
    // not to a copy.
    auto list = [&](const char* name) -> TRecordList& {
        return *data.list(QString::fromLatin1(name));
    };
    // A failing statement fails the test with its SQL and the driver's error text, and then yields
    // no rows, so the collection goes on with what it has.
    auto rows = [&](const QString& sql) {
        QSqlQuery q(db.handle());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
        std::vector<QSqlRecord> out;
        while (q.next())
            out.push_back(q.record());
        return out;
    };
    auto text = [](const QSqlRecord& r, const char* column) {
        return r.value(QString::fromLatin1(column)).toString();
    };
    // The protocol statement runs before the patient loop; patients and their groups fill their
    // lists first, then each protocol brings its dependent and reference rows.
    const auto protocols = rows(s.protocolListStatement());
    for (const QSqlRecord& p : rows(s.patientListStatement())) {
        list("PatsientRecordList").add().LoadFromDataSet(p);
        const auto g = rows(QStringLiteral("SELECT * from PatsientGroup WHERE  PatsientGroupID=") +
                            text(p, "PatsientGroupID"));
        // A group is added only when the database holds it and the list lacks it: two patients of
        // group 1 give one PatsientGroup row.
        if (!g.empty() && !list("PatsientGroupRecordList")
                               .find(QStringLiteral("PatsientGroupID"),
                                     p.value(QStringLiteral("PatsientGroupID")).toInt()))
            list("PatsientGroupRecordList").add().LoadFromDataSet(g[0]);
    }
    // Results, physicians and conclusions belong to one protocol, so each is looked up by the
    // protocol's ProtocolID, OrganizatsiaID and IssledovanieID together.
    for (const QSqlRecord& p : protocols) {
        list("ProtocolRecordList").add().LoadFromDataSet(p);
        for (const char* t : {"Napravlenie", "Vrach", "Zakluchenie"})
            for (const QSqlRecord& r :
                 rows(QStringLiteral("SELECT * from ") + QString::fromLatin1(t) +
                      QStringLiteral(" WHERE ") + QStringLiteral(" ProtocolID=") +
                      text(p, "ProtocolID") + QStringLiteral(" and OrganizatsiaID=") +
                      text(p, "OrganizatsiaID") + QStringLiteral(" and IssledovanieID=") +
                      text(p, "IssledovanieID"))) {
                // The list name is the table name plus "RecordList", e.g. "Vrach" gives
                // "VrachRecordList".
                list((std::string(t) + "RecordList").c_str()).add().LoadFromDataSet(r);
                // Only physician rows pull in a further reference, their VrachType, which is
                // deduplicated in the same way as the patient groups.
                if (std::string(t) != "Vrach")
                    continue;
                const auto vt =
                    rows(QStringLiteral("SELECT * from VrachType WHERE  VrachTypeID=") +
                         text(r, "VrachTypeID") + QStringLiteral(" and OrganizatsiaID=") +
                         text(r, "OrganizatsiaID"));
                if (!vt.empty() && !list("VrachTypeRecordList")
                                        .find(QStringLiteral("VrachTypeID"),
                                              r.value(QStringLiteral("VrachTypeID")).toInt()))
                    list("VrachTypeRecordList").add().LoadFromDataSet(vt[0]);
            }
        // Reference tables named by a column of the protocol; the study type is the one table
        // whose key column (IssledovanieID) does not follow the table's name.
        for (const auto& [table, column] :
             {std::pair{"Apparat", "ApparatID"}, std::pair{"IssledovanieType", "IssledovanieID"},
              std::pair{"Organizatsia", "OrganizatsiaID"}, std::pair{"Otdelenie", "OtdelenieID"}}) {
            // A null reference adds no row; the second test below relies on this, since with
            // ApparatID set to NULL no Apparat list is written.
            if (p.value(QString::fromLatin1(column)).isNull())
                continue;
            for (const QSqlRecord& r : rows(QStringLiteral("SELECT * from ") +
                                            QString::fromLatin1(table) + QStringLiteral(" WHERE ") +
                                            QString::fromLatin1(column) + u'=' + text(p, column))) {
                TRecordList& l = list((std::string(table) + "RecordList").c_str());
                // Deduplication is by the protocol's value of the column, so a study type already
                // collected also skips its group lookup, because that group was added along with
                // it.
                if (l.find(QString::fromLatin1(column),
                           p.value(QString::fromLatin1(column)).toInt()))
                    continue;
                l.add().LoadFromDataSet(r);
                // Of these reference tables only the study type brings a further row, its
                // IssledovanieGroup.
                if (std::string(table) != "IssledovanieType")
                    continue;
                const auto g = rows(
                    QStringLiteral("SELECT * from IssledovanieGroup WHERE  IssledovanieGroupID=") +
                    text(r, "IssledovanieGroupID"));
                if (!g.empty() &&
                    !list("IssledovanieGroupRecordList")
                         .find(QStringLiteral("IssledovanieGroupID"),
                               g[0].value(QStringLiteral("IssledovanieGroupID")).toInt()))
                    list("IssledovanieGroupRecordList").add().LoadFromDataSet(g[0]);
            }
        }
    }
    return data;
}

// The lists of an exchange file: "ListName: n".
QStringList countsOf(const QString& path) {
    // Lists with no records are left out, and the rest appear in the container's own order as
    // "name count", e.g. "ProtocolRecordList 3".
    TRecordContainer data = MakeProtocolData();
    ReadRecordStoreFile(path, data);
    QStringList out;
    for (const TRecordList& l : data.Lists)
        if (l.count())
            out << QStringLiteral("%1 %2").arg(l.name()).arg(l.count());
    return out;
}

// Adds to the department two apparatus, one physician type, two physicians, two conclusions and
// one result for protocol 1.
struct Exporting : Department {
    explicit Exporting(std::initializer_list<Patient> patients,
                       std::initializer_list<ProtocolRow> protocols)
        : Department(patients, protocols, QByteArray(), {kPlugin}) {
        sql(QStringLiteral("INSERT INTO Apparat VALUES (1, 'BF-1T180'), (2, 'Другой')"));
        sql(QStringLiteral("INSERT INTO VrachType VALUES (1, 'Агеев', 1)"));
        sql(QStringLiteral("INSERT INTO Vrach VALUES (1, 1, 1, 1, 1, 1), (2, 2, 1, 1, 1, 1)"));
        // The conclusion text carries a double quote, a doubled SQL apostrophe, a backslash and an
        // emoji, so reading the file back checks that each survives the round trip.
        sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 1, 'Бронхит О''Брайена \"x\" \\ "
                           "😀', 1, 1, 1), (2, 2, 'Норма.', 1, 1, 1)"));
        sql(QStringLiteral(
            "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
            "ResultNomer, OrganizatsiaID, IssledovanieID) VALUES (1, 1, 0, 'Ц-1', 1, 1)"));
    }
    // Exports through the window; true when the window showed and its gauge reached the end.
    // The window lives in the plug-in: it is found by its objects' names.
    bool exportTo(const QString& path) {
        // The scripted save dialog answers with `path`; an empty list stands for a cancelled
        // dialog.
        prompts.fileNames = {path};
        bool full = false;
        // The gauge is read before OK is pressed. `full` stays false when no export window shows
        // or when its gauge is not at its maximum, and the failure test expects false when the
        // database breaks during collection.
        whenModal([&](QWidget* modal) {
            if (modal->objectName() == u"ProtocolExportForm") {
                EXPECT_EQ(modal->windowTitle(), QStringLiteral("Экспорт протоколов"));
                EXPECT_EQ(modal->parentWidget(), &f());
                auto* gauge = modal->findChild<QProgressBar*>(QStringLiteral("Gauge"));
                full = gauge->maximum() > 0 && gauge->value() == gauge->maximum();
                modal->findChild<QPushButton*>(QStringLiteral("OK"))->click();
            } else {
                // Any other modal, such as an error box, is closed so that the triggered action
                // can return.
                modal->close();
            }
        });
        // Every action with this text is triggered; `full` is read afterwards, once the modal
        // callback has run.
        for (QAction* a : f().ExternalActionList)
            if (a->text() == u"Экспорт протоколов")
                a->trigger();
        return full;
    }
};

// Shared by the protocol rows of every test.
const QDate march(2026, 3, 5);

} // namespace

TEST(Export, WhatTheSelectionShowsWithEverythingItNeeds) {
    // Three protocols, all of the first patient; the second patient has none and belongs to group
    // 2, which the root export must still write.
    Exporting d({{1, "Орлов \"Олег\" \\ 😀", "М", 1}, {2, "Белов", "М", 2}},
                {{1, 1, 1, 1, march, 0, {{"ApparatID", 1}}},
                 {2, 1, 1, 2, march, 0, {{"ApparatID", 1}}},
                 {3, 1, 2, 1, march, 0, {{"ApparatID", 2}}}});
    TKalveroForm& f = d.f();
    f.show();
    const QString path = d.folder.file(QStringLiteral("out.swp"));
    // The tree lookup and the file both have to keep the quote, backslash and emoji of this name.
    TreeNode orlov = d.patientNode(QStringLiteral("Орлов \"Олег\" \\ 😀"));
    d.openPatient(orlov);

    // One protocol: it, its patient, results, physicians, conclusions and reference rows.
    d.click(orlov->child(0));
    // With the protocol node selected, each of the twelve lists holds exactly one record.
    ASSERT_TRUE(d.exportTo(path));
    EXPECT_EQ(
        countsOf(path),
        (QStringList{
            QStringLiteral("ApparatRecordList 1"), QStringLiteral("IssledovanieGroupRecordList 1"),
            QStringLiteral("IssledovanieTypeRecordList 1"),
            QStringLiteral("NapravlenieRecordList 1"), QStringLiteral("OrganizatsiaRecordList 1"),
            QStringLiteral("OtdelenieRecordList 1"), QStringLiteral("PatsientRecordList 1"),
            QStringLiteral("PatsientGroupRecordList 1"), QStringLiteral("ProtocolRecordList 1"),
            QStringLiteral("VrachRecordList 1"), QStringLiteral("VrachTypeRecordList 1"),
            QStringLiteral("ZakluchenieRecordList 1")}));
    {
        // Reading back shows that the SQL-doubled apostrophe was stored and written as a single
        // one.
        TRecordContainer data = MakeProtocolData();
        ReadRecordStoreFile(path, data);
        EXPECT_EQ(data.list(u"PatsientRecordList")->at(0).text(u"FIO"),
                  QStringLiteral("Орлов \"Олег\" \\ 😀"));
        EXPECT_EQ(data.list(u"ZakluchenieRecordList")->at(0).text(u"ZakluchenieText"),
                  QStringLiteral("Бронхит О'Брайена \"x\" \\ 😀"));
        EXPECT_EQ(data.list(u"PatsientRecordList")->at(0).integer(u"OrganizatsiaID"), 1);
    }

    // The patient: all his protocols (the list is not restricted to a study type); an existing
    // file is replaced without a question.
    d.click(orlov);
    // Exporting the patient node writes all three of his protocols, which span two study types.
    ASSERT_TRUE(d.exportTo(path));
    EXPECT_TRUE(countsOf(path).contains(QStringLiteral("ProtocolRecordList 3")));
    EXPECT_TRUE(countsOf(path).contains(QStringLiteral("IssledovanieTypeRecordList 2")));
    EXPECT_EQ(d.prompts.count(Kind::Question), 0);

    // The root: a patient without protocols is written with his group.
    d.click(rootNode(f));
    ASSERT_TRUE(d.exportTo(path));
    const QStringList all = countsOf(path);
    EXPECT_TRUE(all.contains(QStringLiteral("PatsientRecordList 2")))
        << all.join(u',').toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("PatsientGroupRecordList 2")));
    EXPECT_TRUE(all.contains(QStringLiteral("ProtocolRecordList 3")));
    EXPECT_TRUE(
        all.contains(QStringLiteral("ApparatRecordList 2"))); // three protocols, two apparatus

    // Cancelled: nothing written.
    QFile::remove(path);
    // The file was removed just before, so its absence proves that nothing was written, and no
    // error is shown for a cancelled dialog.
    d.prompts.fileNames = {};
    for (QAction* a : f.ExternalActionList)
        if (a->text() == u"Экспорт протоколов")
            a->trigger();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(d.prompts.texts(Kind::Error).isEmpty())
        << d.prompts.texts(Kind::Error).join(u' ').toStdString();
}

TEST(Export, AFailedCollectionWritesNothingAndANullReferenceIsNoRow) {
    Exporting d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, march, 0}, {2, 1, 1, 2, march, 0}});
    TKalveroForm& f = d.f();
    f.show();
    // Every protocol loses its apparatus, so the root export must write no Apparat list at all.
    d.sql(QStringLiteral("UPDATE Protocol SET ApparatID = NULL"));
    const QString path = d.folder.file(QStringLiteral("out.swp"));
    d.click(rootNode(f));
    ASSERT_TRUE(d.exportTo(path));
    EXPECT_FALSE(countsOf(path).join(u',').contains(QStringLiteral("Apparat")));

    // The database fails in the middle: the error, and the earlier file stays as it was.
    const QByteArray before = readBytes(path);
    d.sql(QStringLiteral("ALTER TABLE Zakluchenie RENAME TO ZakluchenieGone"));
    EXPECT_FALSE(d.exportTo(path));
    d.sql(QStringLiteral("ALTER TABLE ZakluchenieGone RENAME TO Zakluchenie"));
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("Zakluchenie"),
                                                         Qt::CaseInsensitive));
    EXPECT_EQ(readBytes(path), before);

    // A folder that cannot be written says so.
    d.exportTo(QStringLiteral("/no/such/folder/out.swp"));
    // The return value is ignored here; an unwritable target has to add a second error.
    EXPECT_EQ(d.prompts.count(Kind::Error), 2);
}

TEST(Export, TheSelectionsValuesAreWholeNumbers) {
    // Each pair of filter and current protocol must be refused: a second statement appended, a
    // text comparison, a protocol value that is not a whole number, and a non-numeric study value.
    const char* bad[][2] = {
        {"SELECT * FROM Patsient WHERE OrganizatsiaID=1;DELETE FROM Protocol ORDER BY FIO", ""},
        {"SELECT * FROM Patsient WHERE FIO LIKE 'А%'", ""},
        {" SELECT * FROM Patsient WHERE OrganizatsiaID=1 ORDER BY FIO", "7 OR 1=1"},
        {" SELECT * FROM Patsient WHERE OrganizatsiaID=1 AND IssledovanieID=x ORDER BY FIO", ""},
    };
    for (const auto& [filter, protocol] : bad)
        EXPECT_THROW(
            kvswaplet::ParseExportSelection(QString::fromUtf8(filter), QString::fromUtf8(protocol)),
            DbError)
            << filter;
}

// On a generated department the set-wise collection writes the very bytes that the
// statements one protocol at a time do, for the root, a restricted list and one patient.
TEST(Export, TheSetWiseFileEqualsTheOneProtocolAtATimeFile) {
    // A generated department, large enough that the set-wise queries and the per-row queries have
    // real work to agree on.
    ProgramFolder folder;
    ASSERT_TRUE(folder.generate(600, 3000, 7));
    Database db;
    db.setConnectionString(folder.connectionString());
    db.open();
    // Three filter shapes: the whole root list, the list restricted to study 2 through a join and
    // GROUP BY, and the root wrapped in a subquery that keeps only patient 17.
    const QString root =
        QStringLiteral(" SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient WHERE "
                       "OrganizatsiaID=1 ORDER BY UCase(FIO)");
    const QString restricted = QStringLiteral(
        " SELECT Patsient.PatsientID, Patsient.FIO, Patsient.Pol, Patsient.Karta, "
        "Patsient.PatsientGroupID FROM Patsient, Protocol WHERE Patsient.OrganizatsiaID=1 AND "
        "Protocol.OrganizatsiaID=1 AND Protocol.PatsientID=Patsient.PatsientID AND "
        "Protocol.IssledovanieID=2 GROUP BY Patsient.PatsientID, Patsient.FIO, Patsient.Pol, "
        "Patsient.Karta, Patsient.PatsientGroupID ORDER BY UCase(Patsient.FIO)");
    const QString one =
        QStringLiteral("SELECT * FROM (") + root + QStringLiteral(" ) P WHERE P.PatsientID=17");
    for (const QString& filter : {root, restricted, one}) {
        const QString path = folder.file(QStringLiteral("setwise.swp"));
        kvswaplet::ExportProtocols(db, kvswaplet::ParseExportSelection(filter, QString()), path);
        const QByteArray reference = WriteRecordStore(referenceCollection(db, filter, QString()));
        // A size floor, so that two empty files cannot pass as equal.
        EXPECT_GT(reference.size(), 1000) << filter.toStdString();
        EXPECT_TRUE(readBytes(path) == reference) << filter.toStdString();
    }
}

TEST(Export, TheToolWritesWhatTheWindowWrites) {
    Exporting d({{1, "Орлов", "М", 1}, {2, "Белов", "М", 2}},
                {{1, 1, 1, 1, march, 0, {{"ApparatID", 1}}},
                 {2, 1, 2, 1, march, 1},
                 {3, 2, 1, 5, march, 0}});
    TKalveroForm& f = d.f();
    f.show();
    // Runs kalvero-db export against the folder, or on the server against its connection string.
    // It waits up to 60 seconds and returns stdout and stderr together, with the exit code passed
    // back through `code`.
    auto tool = [&](const QStringList& args, int* code) {
        QProcess p;
        QStringList target = TestingPostgres() ? QStringList{QStringLiteral("--connection"),
                                                             d.folder.connectionString()}
                                               : QStringList{d.folder.path()};
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                QStringList{QStringLiteral("export")} + target + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    const QString window = d.folder.file(QStringLiteral("window.swp"));
    const QString byTool = d.folder.file(QStringLiteral("tool.swp"));
    int code = 0;

    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    ASSERT_TRUE(d.exportTo(window));
    // --protocol 1 is the tool's counterpart of selecting the first protocol node, so the two
    // files must match byte for byte.
    tool({QStringLiteral("--out"), byTool, QStringLiteral("--protocol"), QStringLiteral("1")},
         &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readBytes(byTool), readBytes(window));

    d.click(rootNode(f));
    ASSERT_TRUE(d.exportTo(window));
    // With no selection option the tool exports the root list and prints the same "name count"
    // lines as countsOf.
    const QString printed = tool({QStringLiteral("--out"), byTool}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(printed.contains(QStringLiteral("ProtocolRecordList 3"))) << printed.toStdString();
    EXPECT_EQ(readBytes(byTool), readBytes(window));

    // The list restricted to a study type, and a patient in it.
    tool({QStringLiteral("--out"), byTool, QStringLiteral("--study"), QStringLiteral("2")}, &code);
    // --study 2 restricts the list to the single protocol of that study type.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countsOf(byTool).filter(QStringLiteral("Protocol")),
              QStringList{QStringLiteral("ProtocolRecordList 1")});
    tool({QStringLiteral("--out"), byTool, QStringLiteral("--patient"), QStringLiteral("2")},
         &code);
    EXPECT_TRUE(countsOf(byTool).contains(QStringLiteral("PatsientRecordList 1")));

    // A protocol the database lacks gives exit code 1 and a message that names it.
    const QString refused =
        tool({QStringLiteral("--out"), byTool, QStringLiteral("--protocol"), QStringLiteral("99")},
             &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(refused.contains(QStringLiteral("99"))) << refused.toStdString();
}

TEST(Export, TheAboutBoxClosingCollectsAgain) {
    Exporting d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, march, 0}});
    TKalveroForm& f = d.f();
    f.show();
    d.click(rootNode(f));
    const QString path = d.folder.file(QStringLiteral("about.swp"));
    d.prompts.fileNames = {path};
    bool aboutShown = false;
    // The collection made when the window opened is stale once a protocol is inserted here; the
    // file holding two protocols proves the export collected again after the about box closed.
    whenModal([&](QWidget* window) {
        ASSERT_EQ(window->objectName(), QStringLiteral("ProtocolExportForm"));
        // A protocol added meanwhile is in the file: the collection ran again after the box.
        d.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                             "ProtocolDate, Year, State, OrganizatsiaID, OtdelenieID) VALUES "
                             "(2, 1, 1, 2, '2026-03-06', 2026, 0, 1, 1)"));
        // Nested: the about box opens while the export window is still modal, so it needs its own
        // handler to be closed.
        whenModal([&](QWidget* box) {
            aboutShown = box->windowTitle() == u"О программе";
            box->close();
        });
        // The about box is handled before OK is pressed, so the collection that follows it is the
        // one that gets written.
        window->findChild<QAction*>(QStringLiteral("AboutAction"))->trigger();
        window->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    for (QAction* a : f.ExternalActionList)
        if (a->text() == u"Экспорт протоколов")
            a->trigger();
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(countsOf(path).contains(QStringLiteral("ProtocolRecordList 2")));
}
