/*
 * Checks the program's behaviour when several workstations share one database: helper workstation
 * processes are started with command-line modes, their printed summaries are parsed, and the
 * shared tables are then queried directly. Helpers race to add patients, contend for protocol
 * numbers, add or delete rows under an open window, or hold the database busy. Tests that need a
 * PostgreSQL server skip unless TestingPostgres() allows them. They cover a private cluster that
 * is stopped and resumed, servers that refuse or lack the schema, and a restricted role prepared
 * with the schema tool. Prompts are recorded by ScriptedPrompts and read back by kind.
 */
#include "connection.h"
#include "control.h"
#include "department.h"
#include "odbcsetup.h"
#include "qtprint.h"
#include "schema.h"
#include "treenode.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include <QThread>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// The counts a helper prints at its end. errors starts at -1, so a missing summary line can never
// pass a check for zero errors.
struct Outcome {
    int patients = 0, protocols = 0, errors = -1;
    QString output;
};

// Reads stdout then stderr into one text and takes the three counts from the summary line. "added
// 41 protocols 41 errors 0" gives patients 41, protocols 41 and errors 0. Without a match only
// output is set, and the -1 stays.
Outcome parse(QProcess& p) {
    Outcome o;
    o.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("added (\\d+) protocols (\\d+) errors (\\d+)"))
                       .match(o.output);
    if (m.hasMatch())
        o = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), o.output};
    return o;
}

// Queries the folder's database through its own connection string, outside any Department or
// program window.
QList<QVariantList> query(const ProgramFolder& folder, const QString& sql) {
    return rowsOf(folder.connectionString(), sql);
}

// Runs another workstation to its end and returns what it printed.
QString runWorkstation(const ProgramFolder& folder, const QStringList& args) {
    QProcess p;
    // Channels are merged, so a helper's error output is returned too. The wait allows two
    // minutes. Callers expect the output to begin with "done".
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KALVERO_TEST_WORKSTATION), QStringList{folder.path()} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return QString::fromUtf8(p.readAll());
}

// The same as the test's own window would store them.
void fillProtocol(TKalveroForm& f) {
    findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("57"));
    findControl<QPlainTextEdit>(f, "AdresMemo")->setPlainText(QStringLiteral("Адрес"));
    findControl<QLineEdit>(f, "IstorEdit")->setText(QStringLiteral("И-1"));
    findControl<QComboBox>(f, "OtdelenieComboBox")->setEditText(QStringLiteral("Терапия"));
    findControl<QPlainTextEdit>(f, "AnamnezMemo")->setPlainText(QStringLiteral("Анамнез"));
    findControl<QComboBox>(f, "AnesteziaComboBox")->setEditText(QStringLiteral("Местная"));
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Описание"));
    // Each procedure box is set to "НЕТ". findText returns -1 when that item is missing, which
    // clears the box.
    for (QComboBox* box : procedureBoxes(f))
        box->setCurrentIndex(box->findText(QStringLiteral("НЕТ")));
    findControl<QComboBox>(f, "ZakluchenieComboBox")->setEditText(QStringLiteral("Бронхит."));
    findControl<QPushButton>(f, "ZakluchenieAddButton")->click();
    findControl<QComboBox>(f, "VrachComboBox")->setEditText(QStringLiteral("Агеев"));
    findControl<QPushButton>(f, "VrachAddButton")->click();
}

// The first column of the first row, or an invalid QVariant when nothing is returned. An invalid
// QVariant never equals QVariant(0).
QVariant scalar(Department& d, const QString& select) {
    const auto r = rows(d, select);
    return r.isEmpty() ? QVariant() : r[0][0];
}

// Counts protocols whose patient row no longer exists; tests that delete patients expect zero.
const QString kOrphans = QStringLiteral(
    "SELECT count(*) FROM Protocol WHERE PatsientID NOT IN (SELECT PatsientID FROM Patsient)");

} // namespace

// Two workstations add patients and protocols side by side, started together and stopped after
// a few seconds whatever the machine's speed: what proves the race is that their rows
// interleave, not how many there are.
TEST(Workstations, TwoAtOnceLoseAndDuplicateNothing) {
    // The folder's database is shared by both helpers. The gate path is their start and stop
    // signal: each is given its letter, a count and the gate.
    ProgramFolder folder;
    const QString gate = folder.file(QStringLiteral("gate"));
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->setProcessChannelMode(QProcess::SeparateChannels);
    a.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
            {folder.path(), QStringLiteral("A"), QStringLiteral("1000"), gate});
    b.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
            {folder.path(), QStringLiteral("B"), QStringLiteral("1000"), gate});
    // Each helper prints a line once ready. Waiting for a readable line from both before writing
    // the .go file makes the race start only when both are waiting, up to a minute each.
    for (QProcess* p : {&a, &b})
        while (!p->canReadLine())
            ASSERT_TRUE(p->waitForReadyRead(60000)) << "a workstation did not start";
    // Six seconds after the .go file, the .stop file ends both helpers whatever they have reached.
    writeBytes(gate + QStringLiteral(".go"), {});
    QThread::sleep(6);
    writeBytes(gate + QStringLiteral(".stop"), {});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    const Outcome oa = parse(a), ob = parse(b);
    EXPECT_EQ(oa.errors, 0) << oa.output.toStdString();
    EXPECT_EQ(ob.errors, 0) << ob.output.toStdString();
    // Each helper stores one protocol per patient, so its two counts must agree.
    EXPECT_EQ(oa.protocols, oa.patients);
    EXPECT_EQ(ob.protocols, ob.patients);
    // Counts changes of the first character of FIO in id order; that character tells the two
    // helpers' patients apart. The first row only sets `last`, since a null QChar counts no
    // change. A A B A B B A gives 4 changes, so at least 4 means the ids were handed out in
    // alternation.
    int turns = 0;
    QChar last;
    for (const QVariantList& r :
         query(folder, QStringLiteral("SELECT FIO FROM Patsient ORDER BY PatsientID"))) {
        turns += !last.isNull() && r[0].toString()[0] != last;
        last = r[0].toString()[0];
    }
    EXPECT_GE(turns, 4) << "the two did not store side by side: " << oa.patients << " and "
                        << ob.patients;

    // Every patient and protocol once, each protocol with exactly its own conclusions and
    // physician.
    const int patients = oa.patients + ob.patients;
    // Equal counts mean no row was lost, no id was shared and no name was stored twice.
    EXPECT_EQ(
        query(folder,
              QStringLiteral(
                  "SELECT count(*), count(DISTINCT PatsientID), count(DISTINCT FIO) FROM Patsient"))
            [0],
        (QVariantList{patients, patients, patients}));
    // As many distinct patients as protocols, with one protocol per patient, means no protocol
    // went to another patient.
    EXPECT_EQ(query(folder,
                    QStringLiteral("SELECT count(*), count(DISTINCT PatsientID) FROM Protocol"))[0],
              (QVariantList{oa.protocols + ob.protocols, oa.protocols + ob.protocols}));
    // Conclusions are grouped by protocol. Each conclusion's text must contain its own patient's
    // FIO, which catches one stored under the other helper's protocol, and each protocol must have
    // exactly three.
    std::map<int, QStringList> conclusions;
    for (const QVariantList& r :
         query(folder, QStringLiteral("SELECT Zakluchenie.ProtocolID, Patsient.FIO, "
                                      "Zakluchenie.ZakluchenieText FROM Zakluchenie, "
                                      "Protocol, Patsient WHERE Zakluchenie.ProtocolID="
                                      "Protocol.ProtocolID AND Protocol.PatsientID="
                                      "Patsient.PatsientID"))) {
        EXPECT_TRUE(r[2].toString().contains(r[1].toString())) << r[2].toString().toStdString();
        conclusions[r[0].toInt()] << r[2].toString();
    }
    EXPECT_EQ(int(conclusions.size()), oa.protocols + ob.protocols);
    for (const auto& [protocol, texts] : conclusions)
        EXPECT_EQ(texts.size(), 3) << protocol;
    // Exactly one physician row per protocol, with no protocol left without one or given two.
    EXPECT_EQ(
        query(folder, QStringLiteral("SELECT count(*), count(DISTINCT ProtocolID) FROM Vrach"))[0],
        (QVariantList{oa.protocols + ob.protocols, oa.protocols + ob.protocols}));
    EXPECT_EQ(query(folder, QStringLiteral("SELECT count(*) FROM Apparat"))[0], QVariantList{2});
}

// A private cluster is started for this test. The program loads its tree, and then the server is
// stopped. A read and an edit each fail with one error prompt, and the failed edit stores nothing.
// After a resume, and after later stop-resume cycles the program never saw, both an added patient
// and a single edit go through with no new error.
TEST(Workstations, AServerThatGoesAwayAndComesBack) {
    if (!TestingPostgres())
        GTEST_SKIP() << "a server of its own is started only where the server tests run";
    // A cluster of its own, so that stopping it disturbs no other test.
    QTemporaryDir dir(QStringLiteral("/tmp/kalvero-pg-XXXXXX")); // the server's user must reach it
    QDir(dir.path()).mkpath(QStringLiteral("pg"));
    // Owner rwx and others r-x on the directory. The server's account can then enter it without
    // being able to write.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    const QString server = dir.path() + QStringLiteral("/pg");
    // A port between 30000 and 39999 derived from the process id, so parallel runs pick different
    // ones: pid 123456 gives 33456.
    const QString port = QString::number(30000 + QCoreApplication::applicationPid() % 10000);
    const QString script = QStringLiteral(KALVERO_SOURCE_DIR "/scripts/pg-test-server.sh");
    // Runs the control script with the given arguments and returns its exit code, where 0 means
    // success. Each run is waited for up to a minute.
    auto control = [&](const QStringList& args) {
        QProcess p;
        p.start(script, args);
        p.waitForFinished(60000);
        return p.exitCode();
    };
    ASSERT_EQ(control({QStringLiteral("start"), server, port}), 0);
    // Stop's destructor stops the cluster however the test ends, including the early return a
    // failed ASSERT makes.
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stop{[&] { control({QStringLiteral("stop"), server}); }};

    const QString keys =
        QStringLiteral(
            "DRIVER={KalveroTestPostgreSQL};SERVER=127.0.0.1;PORT=%1;UID=admin;PWD=kalvero;"
            "DATABASE=kalvero_template")
            .arg(port);
    initServer(keys);
    // This folder gets no database file of its own. The data link written next takes the program
    // to the server: an [oledb] section with the ODBC keys as Extended Properties, each line
    // ending in CRLF.
    ProgramFolder folder(false);
    writeBytes(folder.file(QStringLiteral("ProtocolConnect.udl")),
               (QStringLiteral("[oledb]\r\nProvider=MSDASQL.1;Extended Properties=\"") + keys +
                QStringLiteral("\"\r\n"))
                   .toUtf8());
    // One patient is seeded through a separate connection, closed before the program starts, so
    // the program's first read finds it.
    Database seed;
    seed.setConnectionString(QStringLiteral("FILE NAME=") +
                             folder.file(QStringLiteral("ProtocolConnect.udl")));
    seed.open();
    QSqlQuery(seed.handle())
        .exec(QStringLiteral("INSERT INTO Patsient VALUES (1, 'Орлов', 'М', '1', 1, 1)"));
    seed.close();

    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    ASSERT_TRUE(program.mainWindow);
    TKalveroForm& f = *program.mainWindow;
    f.show();
    ASSERT_EQ(rootNode(f)->childCount(), 1);

    // The server goes down only after the program has loaded its tree.
    ASSERT_EQ(control({QStringLiteral("stop"), server}), 0);
    TreeNode patient = rootNode(f)->child(0);
    selectNode(f, patient);
    f.ProtocolTreeViewClick();
    patient->setExpanded(true); // reads the protocols: the server is gone
    // Expanding the patient reads his protocols, which fails with exactly one error.
    ASSERT_EQ(prompts.count(Kind::Error), 1);
    EXPECT_FALSE(prompts.texts(Kind::Error)[0].isEmpty());
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Новиков"));
    findControl<QPushButton>(f, "EditButton")
        ->click(); // nothing half-written: the store fails whole
    EXPECT_EQ(prompts.count(Kind::Error), 2);

    // Resumed on the same port. The next edit must reconnect without a new error, and the tree
    // must show the new name.
    ASSERT_EQ(control({QStringLiteral("resume"), server, port}), 0);
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Орлов Олег"));
    findControl<QPushButton>(f, "EditButton")->click();
    EXPECT_EQ(prompts.count(Kind::Error), 2) << prompts.texts(Kind::Error).last().toStdString();
    EXPECT_EQ(rootNode(f)->child(0)->text(0), QStringLiteral("Орлов Олег"));

    // Restarted while nobody was looking: the next write reaches it again at once.
    ASSERT_EQ(control({QStringLiteral("stop"), server}), 0);
    ASSERT_EQ(control({QStringLiteral("resume"), server, port}), 0);
    // Selecting the root opens the patient entry for adding a new one.
    selectNode(f, rootNode(f));
    f.ProtocolTreeViewClick();
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Новиков"));
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("2"));
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
    findControl<QPushButton>(f, "AddPatsientButton")->click();
    EXPECT_EQ(prompts.count(Kind::Error), 2) << prompts.texts(Kind::Error).last().toStdString();
    EXPECT_EQ(rootNode(f)->childCount(), 2);
    // And so does a single change.
    ASSERT_EQ(control({QStringLiteral("stop"), server}), 0);
    ASSERT_EQ(control({QStringLiteral("resume"), server, port}), 0);
    selectNode(f, rootNode(f)->child(0));
    f.ProtocolTreeViewClick();
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("3"));
    findControl<QPushButton>(f, "EditButton")->click();
    EXPECT_EQ(prompts.count(Kind::Error), 2) << prompts.texts(Kind::Error).last().toStdString();
}

// Each case writes a data link, starts the program, and must fail within 15 seconds with no main
// window. KALVERO_TEST_PG supplies the server's keys. The first case swaps its password for a
// wrong one, the second aims at port 1 where nothing listens, and the third reaches a database
// that lacks the program's tables.
TEST(Workstations, ServersThatCannotServe) {
    if (!TestingPostgres())
        GTEST_SKIP() << "needs the test server";
    const QString keys = qEnvironmentVariable("KALVERO_TEST_PG");
    struct Case {
        const char* what;
        QString odbc;
        bool connects;
    };
    const Case cases[] = {
        {"wrong password",
         QStringLiteral("DRIVER={KalveroTestPostgreSQL};") +
             QString(keys).replace(QStringLiteral("PWD=kalvero"), QStringLiteral("PWD=wrong")) +
             QStringLiteral(";DATABASE=kalvero_template"),
         false},
        {"server down",
         QStringLiteral("DRIVER={KalveroTestPostgreSQL};SERVER=127.0.0.1;PORT=1;UID=admin;PWD="
                        "kalvero;DATABASE=x"),
         false},
        {"database without our tables",
         QStringLiteral("DRIVER={KalveroTestPostgreSQL};") + keys +
             QStringLiteral(";DATABASE=postgres"),
         true},
    };
    for (const Case& c : cases) {
        ProgramFolder folder(false);
        writeBytes(folder.file(QStringLiteral("ProtocolConnect.udl")),
                   (QStringLiteral("[oledb]\r\nProvider=MSDASQL.1;Extended Properties=\"") +
                    c.odbc + QStringLiteral("\"\r\n"))
                       .toUtf8());
        ScriptedPrompts prompts;
        QElapsedTimer timer;
        timer.start();
        Program program = startProgram(folder.path());
        EXPECT_LT(timer.elapsed(), 15000) << c.what;
        EXPECT_FALSE(program.mainWindow) << c.what;
        if (c.connects) // connected, then the first statement names what is missing
            EXPECT_EQ(prompts.count(Kind::Error), 1) << c.what;
        else // the server's refusal, with the advice that fits it and no password
            EXPECT_TRUE(
                prompts.count(Kind::Message) == 1 &&
                prompts.texts(Kind::Message)[0].startsWith(
                    QStringLiteral("Невозможно соединиться с сервером базы данных")) &&
                !prompts.texts(Kind::Message)[0].contains(QStringLiteral("kalvero-db init")) &&
                !prompts.texts(Kind::Message)[0].contains(QStringLiteral("wrong")))
                << c.what << ": " << prompts.texts(Kind::Message).join(u'|').toStdString();
    }
}

// Two workstations and a patient delete. A helper adds a protocol for Belov while the delete
// question is open, and the delete is refused. A second program still shows Orlov after the first
// window deletes him, and its protocol for him is refused. In both cases no protocol is left
// without a patient.
TEST(Workstations, APatientIsNeverDeletedFromUnderHisProtocol) {
    Department d({{1, "Орлов", "М", 1}, {2, "Белов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();

    // Another workstation adds a protocol for him while the question is open.
    d.click(d.patientNode(QStringLiteral("Белов")));
    d.prompts.answers = {true};
    QString other;
    // whileAsking runs while the delete question is shown. The helper's protocol lands after the
    // user was asked and before the delete runs.
    d.prompts.whileAsking = [&](const QString&) {
        other = runWorkstation(d.folder, {QStringLiteral("--add-protocol"), QStringLiteral("Белов"),
                                          QStringLiteral("1")});
    };
    QTest::mouseClick(findControl<QPushButton>(f, "DeletePatsientButton"), Qt::LeftButton);
    // The helper prints "done" on success, otherwise its output is shown.
    ASSERT_TRUE(other.startsWith(QStringLiteral("done"))) << other.toStdString();
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Пациент Белов не может быть удален, \n для него "
                                         "имеются протоколы!")});
    // No orphans: Belov keeps his patient row, his one protocol, and its node in the tree.
    EXPECT_EQ(scalar(d, kOrphans), QVariant(0));
    EXPECT_EQ(rows(d, QStringLiteral("SELECT FIO FROM Patsient, Protocol WHERE "
                                     "Patsient.PatsientID=Protocol.PatsientID")),
              (QList<QVariantList>{{QStringLiteral("Белов")}}));
    EXPECT_EQ(d.patientNode(QStringLiteral("Белов"))->childCount(), 1);

    // The other way round: a workstation that still shows a deleted patient stores nothing for
    // him.
    Program second = startProgram(d.folder.path());
    TKalveroForm& g = *second.mainWindow;
    TreeNode orlov = nullptr;
    for (int i = 0; i < rootNode(g)->childCount(); ++i)
        if (rootNode(g)->child(i)->text(0) == u"Орлов")
            orlov = rootNode(g)->child(i);
    ASSERT_TRUE(orlov);
    selectNode(g, orlov);
    g.ProtocolTreeViewClick();
    // g opens and fills a protocol for Orlov before the first window deletes him.
    g.NewProtocolButtonClick();
    fillProtocol(g);
    d.prompts.answers = {true};
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "DeletePatsientButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(), QStringLiteral("Пациент Орлов удален!"));
    // Both programs report through d.prompts. Clearing it leaves only the save's messages for the
    // next check.
    d.prompts.shown.clear();
    findControl<QPushButton>(g, "AddProtocolButton")->click();
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Пациент удалён на другом рабочем месте: протокол не "
                                         "записан.")});
    EXPECT_FALSE(g.State().saved());
    EXPECT_EQ(scalar(d, kOrphans), QVariant(0));
    // Only Belov's protocol remains; nothing was written for Orlov.
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Protocol")), QVariant(1));
}

// Two helpers each try count numbers and report how many they stored, how many were refused as
// taken, and errors. The two stored counts must sum to count, and so must the two refused counts.
// If A stores 53 and is refused 47, B must store 47 and be refused 53. The table then holds count
// protocols with count distinct numbers.
TEST(Workstations, ContestedNumbersAreNeverShared) {
    ProgramFolder folder;
    const int count = 100;
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->setProcessChannelMode(QProcess::MergedChannels);
    a.start(
        QStringLiteral(KALVERO_TEST_WORKSTATION),
        {folder.path(), QStringLiteral("--numbers"), QStringLiteral("A"), QString::number(count)});
    b.start(
        QStringLiteral(KALVERO_TEST_WORKSTATION),
        {folder.path(), QStringLiteral("--numbers"), QStringLiteral("B"), QString::number(count)});
    // Each helper is given up to four minutes.
    ASSERT_TRUE(a.waitForFinished(240000));
    ASSERT_TRUE(b.waitForFinished(240000));
    const QRegularExpression counts(QStringLiteral("stored (\\d+) refused (\\d+) errors (\\d+)"));
    const QString oa = QString::fromUtf8(a.readAll()), ob = QString::fromUtf8(b.readAll());
    const auto ma = counts.match(oa), mb = counts.match(ob);
    ASSERT_TRUE(ma.hasMatch()) << oa.toStdString();
    ASSERT_TRUE(mb.hasMatch()) << ob.toStdString();
    EXPECT_EQ(ma.captured(3).toInt(), 0) << oa.toStdString();
    EXPECT_EQ(mb.captured(3).toInt(), 0) << ob.toStdString();
    // Each number stored once, by one of them; the other was told it is taken.
    EXPECT_EQ(ma.captured(1).toInt() + mb.captured(1).toInt(), count);
    EXPECT_EQ(ma.captured(2).toInt() + mb.captured(2).toInt(), count);
    EXPECT_EQ(query(folder, QStringLiteral("SELECT count(*), count(DISTINCT Nomer) FROM "
                                           "Protocol"))[0],
              (QVariantList{count, count}));
}

// A helper deletes the protocol open in the form, which holds unsaved edits. Saving must store
// nothing, show the message, keep the text and drop the tree node. Adding it then stores it as a
// new protocol.
TEST(Workstations, SavingAProtocolDeletedElsewhereStoresNothingAndKeepsTheText) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate::currentDate(), 0}});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    d.click(patient->child(0));
    fillProtocol(f);
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Правка, которую нельзя потерять"));

    const QString other = runWorkstation(d.folder, {QStringLiteral("--delete-protocol"),
                                                    QStringLiteral("Орлов"), QStringLiteral("1")});
    ASSERT_TRUE(other.startsWith(QStringLiteral("done"))) << other.toStdString();
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Протокол удалён на другом рабочем месте: изменения не "
                                         "записаны. Они остаются на экране, их можно добавить как "
                                         "новый протокол.")});
    // The protocol's table, its conclusions and its physician are all empty: the helper removed
    // them, and the refused save wrote nothing back.
    for (const char* table : {"Protocol", "Zakluchenie", "Vrach"})
        EXPECT_EQ(
            scalar(d, QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table))),
            QVariant(0))
            << table;
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Правка, которую нельзя потерять"));
    // With the save button hidden, adding a new protocol is what remains for the kept text.
    EXPECT_TRUE(findControl<QPushButton>(f, "SaveProtocolButton")->isHidden());
    EXPECT_EQ(patient->childCount(), 0);

    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolText FROM Protocol")),
              (QList<QVariantList>{{QStringLiteral("Правка, которую нельзя потерять")}}));
}

// A helper runs with --hold 60000 and prints "holding" once it holds the database busy. Adding a
// patient meanwhile must give up within nine seconds with the busy message. Reading goes on
// without error, and once the helper is killed the same add succeeds.
TEST(Workstations, AStoppedWorkstationDelaysTheOthersOnlyBriefly) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    f.show();
    QProcess stuck;
    stuck.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
                {d.folder.path(), QStringLiteral("--hold"), QStringLiteral("60000")});
    ASSERT_TRUE(stuck.waitForReadyRead(30000));
    ASSERT_TRUE(stuck.readAll().startsWith("holding"));
    // However long the others would wait, the stuck one goes after a while.
    const pid_t pid = pid_t(stuck.processId());
    ASSERT_GT(pid, 0);
    std::atomic<bool> over = false;
    // Polls `over` every 100 ms up to 200 times, then kills the helper. The kill comes at once
    // when `over` is set, or after twenty seconds at most, well before the hold's sixty.
    std::thread guard([pid, &over] {
        for (int i = 0; i < 200 && !over; ++i)
            QThread::msleep(100);
        ::kill(pid, SIGKILL);
    });

    auto addPatient = [&f](const QString& fio) {
        selectNode(f, rootNode(f));
        f.ProtocolTreeViewClick();
        findControl<QLineEdit>(f, "PatsientEdit")->setText(fio);
        findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
        findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("1"));
        findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
        QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    };
    QElapsedTimer timer;
    timer.start();
    addPatient(QStringLiteral("Орлов"));
    // The whole add is timed; it must end far short of the hold.
    const qint64 waited = timer.elapsed();
    EXPECT_LT(waited, 9000);
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_EQ(d.prompts.texts(Kind::Error)[0], Transaction::busyMessage());

    // Reading goes on meanwhile, and once the stuck workstation is gone writing does too.
    d.click(rootNode(f));
    EXPECT_EQ(d.prompts.count(Kind::Error), 1);
    // Setting `over` makes the guard kill the helper now. Waiting for its end releases the hold
    // before the second add.
    over = true;
    guard.join();
    stuck.waitForFinished(10000);
    // The same name succeeds this time. The failed add stored nothing, so the register ends with
    // exactly one Orlov.
    addPatient(QStringLiteral("Орлов"));
    EXPECT_EQ(d.prompts.count(Kind::Error), 1) << d.prompts.texts(Kind::Error).last().toStdString();
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Орлов")});
}

// The server set up as the README says: an owner creates the schema, the workstations use a
// role that may only read and write rows, named by their data source.
namespace {
// Names carry the process id, so parallel runs never share a database or role. The port comes from
// KALVERO_TEST_PG_PORT. The constructor creates the owner and workstation roles and an owner-owned
// database as the superuser; the destructor drops them.
struct RestrictedServer {
    const QString port = qEnvironmentVariable("KALVERO_TEST_PG_PORT");
    const QString id = QString::number(QCoreApplication::applicationPid());
    const QString database = QStringLiteral("kv_roles_") + id;
    const QString owner = QStringLiteral("kv_owner_") + id, user = QStringLiteral("kv_user_") + id;
    const QString superuser = QStringLiteral("UID=admin;PWD=kalvero");

    // Connects to the database with the keys and runs each statement in order. A failed statement
    // is recorded with its text and the server's error, and the rest still run.
    void on(const QString& db, const QString& keys, const QStringList& statements) {
        Database c;
        c.setConnectionString(QStringLiteral("DRIVER={KalveroTestPostgreSQL};SERVER=127.0.0.1;"
                                             "PORT=%1;DATABASE=%2;%3")
                                  .arg(port, db, keys));
        c.open();
        for (const QString& s : statements) {
            QSqlQuery q(c.handle());
            EXPECT_TRUE(q.exec(s)) << s.toStdString() << q.lastError().text().toStdString();
        }
    }
    void asOwner(const QStringList& statements) {
        on(database, QStringLiteral("UID=%1;PWD=owner-pw").arg(owner), statements);
    }
    // The database is created from template0 with UTF8 and a Russian ICU locale, owned by the
    // owner role so it can create the schema.
    RestrictedServer() {
        on(QStringLiteral("postgres"), superuser,
           {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'owner-pw'").arg(owner),
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'user-pw'").arg(user),
            QStringLiteral("CREATE DATABASE %1 OWNER %2 TEMPLATE template0 ENCODING 'UTF8' "
                           "LOCALE_PROVIDER icu ICU_LOCALE 'ru-RU' LOCALE 'C.UTF-8'")
                .arg(database, owner)});
    }
    // The database goes first, forced even with open sessions, since a role cannot be dropped
    // while it owns a database.
    ~RestrictedServer() {
        on(QStringLiteral("postgres"), superuser,
           {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database),
            QStringLiteral("DROP ROLE IF EXISTS %1").arg(user),
            QStringLiteral("DROP ROLE IF EXISTS %1").arg(owner)});
    }
    // The schema tool as the owner ("init" or "upgrade"), giving the workstation role its
    // rights; what it printed when it failed.
    QString tool(const QString& command) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                {command, QStringLiteral("--odbc"),
                 QStringLiteral("DRIVER={KalveroTestPostgreSQL};SERVER=127.0.0.1;PORT=%1;"
                                "DATABASE=%2;UID=%3;PWD=owner-pw")
                     .arg(port, database, owner),
                 QStringLiteral("--workstation-role"), user});
        EXPECT_TRUE(p.waitForFinished(60000));
        // An empty string on success. On failure the output is returned with '!' appended, so even
        // a silent failure is non-empty and fails a comparison with an empty QString.
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll()) + u'!';
    }
    // A first patient, as the user adds him on the empty register.
    static void addPatient(TKalveroForm& f) {
        findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Орлов"));
        findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
        findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("1"));
        findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
        findControl<QPushButton>(f, "AddPatsientButton")->click();
    }
    // The workstations' data source, as the restricted role.
    void dataSource() {
        // Registers the ODBC data source Protocol2 with the restricted role's login. The test
        // folders have no data link, so the program reaches the server only through this.
        OdbcSetup::addPostgresDataSource(
            QStringLiteral("Protocol2"),
            QStringLiteral(
                "Servername=127.0.0.1\nPort=%1\nDatabase=%2\nUsername=%3\nPassword=user-pw\n")
                .arg(port, database, user));
    }
};
} // namespace

// The owner runs init, which grants the workstation role its rights. A program started only
// through the data source adds a patient with no prompt. Its connection runs as the restricted
// role, which can neither create nor drop tables, and on ProtocolHistory it holds only SELECT and
// INSERT.
TEST(Workstations, ARestrictedRoleThroughTheDataSource) {
    if (!TestingPostgres())
        GTEST_SKIP() << "needs the test server";
    RestrictedServer server;
    const QString& user = server.user;
    ASSERT_EQ(server.tool(QStringLiteral("init")), QString());
    server.dataSource();
    ProgramFolder folder(false); // no file, no data link: the data source is the way in
    ScriptedPrompts prompts;
    {
        Program program = startProgram(folder.path());
        ASSERT_TRUE(program.mainWindow) << prompts.texts(Kind::Message).join(u' ').toStdString();
        TKalveroForm& f = *program.mainWindow;
        f.show();
        server.addPatient(f);
        EXPECT_TRUE(prompts.shown.empty()) << prompts.texts(Kind::Error).join(u' ').toStdString();
        ASSERT_EQ(rootNode(f)->childCount(), 1);

        QSqlQuery q(program.dataModule->ADOConnection.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT current_user")) && q.next());
        EXPECT_EQ(q.value(0).toString(), user);
        EXPECT_FALSE(q.exec(QStringLiteral("CREATE TABLE Intruder (x integer)")));
        EXPECT_FALSE(q.exec(QStringLiteral("DROP TABLE Protocol")));
        // The history is read and added to; the role has no right to rewrite it.
        for (const char* right : {"SELECT", "INSERT", "UPDATE", "DELETE", "TRUNCATE"}) {
            // The table name is given in lower case because the schema's unquoted names are folded
            // to lower case.
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT has_table_privilege('protocolhistory', '%1')")
                                   .arg(QLatin1StringView(right))) &&
                        q.next());
            EXPECT_EQ(q.value(0).toBool(),
                      std::string_view(right) == "SELECT" || std::string_view(right) == "INSERT")
                << right;
        }
        // Beyond the privilege check, a delete or an update of the history actually fails.
        EXPECT_FALSE(q.exec(QStringLiteral("DELETE FROM ProtocolHistory")));
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE ProtocolHistory SET Hash = ''")));
    }
}

// A database of an earlier version whose history the workstation role may not add: the start
// says what the administrator does, a protocol is then refused with the same words and stays on
// the screen, and after the upgrade it is stored.
TEST(Workstations, AServerWithoutTheHistoryTheRoleCannotAddSaysWhatToDo) {
    if (!TestingPostgres())
        GTEST_SKIP() << "needs the test server";
    RestrictedServer server;
    ASSERT_EQ(server.tool(QStringLiteral("init")), QString());
    // The owner removes the history table and its function, as in a database of an earlier
    // version.
    server.asOwner({QStringLiteral("DROP TABLE ProtocolHistory"),
                    QStringLiteral("DROP FUNCTION protocol_history_kept()")});
    server.dataSource();
    // The expected text, with the restricted role's name in both places.
    const QString said =
        QStringLiteral("В базе данных на сервере нет таблицы истории изменений протоколов, а у "
                       "пользователя «%1», под которым работает программа, нет права её создать. "
                       "Протоколы можно просматривать, но изменения в них не будут записаны.\n"
                       "Администратору нужно один раз выполнить от имени владельца базы данных "
                       "команду:\nkalvero-db upgrade --odbc \"СТРОКА СОЕДИНЕНИЯ ВЛАДЕЛЬЦА\" "
                       "--workstation-role %1")
            .arg(server.user);
    ProgramFolder folder(false);
    ScriptedPrompts prompts;
    // Prompts are cleared just before the click, so the checks after it see only what the add
    // showed.
    auto addProtocol = [&prompts](TKalveroForm& f) {
        selectNode(f, rootNode(f)->child(0));
        f.ProtocolTreeViewClick();
        f.NewProtocolButtonClick();
        fillProtocol(f);
        findControl<QPlainTextEdit>(f, "ProtocolMemo")
            ->setPlainText(QStringLiteral("Описание, которое нельзя потерять"));
        prompts.shown.clear();
        findControl<QPushButton>(f, "AddProtocolButton")->click();
    };
    {
        Program program = startProgram(folder.path());
        ASSERT_TRUE(program.mainWindow);
        // Starting shows exactly this warning and nothing else, yet the program opens.
        EXPECT_EQ(prompts.texts(Kind::Warning), QStringList{said});
        EXPECT_EQ(prompts.shown.size(), 1u);
        TKalveroForm& f = *program.mainWindow;
        f.show();
        server.addPatient(f);
        ASSERT_EQ(rootNode(f)->childCount(), 1);

        addProtocol(f);
        // The add is refused with the same words, shown as an error. The protocol table stays
        // empty, checked through the program's own connection.
        EXPECT_EQ(prompts.texts(Kind::Error), QStringList{said});
        EXPECT_FALSE(f.State().saved());
        EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
                  QStringLiteral("Описание, которое нельзя потерять"));
        QSqlQuery q(program.dataModule->ADOConnection.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM Protocol")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    // The first program has ended with its block. The owner's upgrade restores the history and its
    // rights, after which a fresh start shows nothing and the protocol is stored.
    ASSERT_EQ(server.tool(QStringLiteral("upgrade")), QString());
    prompts.shown.clear();
    Program program = startProgram(folder.path());
    ASSERT_TRUE(program.mainWindow);
    // The streamed text is built only on failure, when at least one prompt exists to print.
    EXPECT_TRUE(prompts.shown.empty()) << prompts.shown[0].text.toStdString();
    addProtocol(*program.mainWindow);
    EXPECT_TRUE(prompts.shown.empty()) << prompts.shown[0].text.toStdString();
    EXPECT_TRUE(program.mainWindow->State().saved());
}
