#include "connection.h"
#include "department.h"
#include "qtprint.h"
#include "schema.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include <map>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

struct Outcome {
    int patients = 0, protocols = 0, errors = -1;
    QString output;
};

Outcome parse(QProcess& p) {
    Outcome o;
    o.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("added (\\d+) protocols (\\d+) errors (\\d+)"))
                       .match(o.output);
    if (m.hasMatch())
        o = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), o.output};
    return o;
}

QList<QVariantList> query(const ProgramFolder& folder, const QString& sql) {
    Database db;
    db.setConnectionString(folder.connectionString());
    db.open();
    QSqlQuery q(db.handle());
    EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        out << row;
    }
    return out;
}

} // namespace

TEST(Workstations, TwoAtOnceLoseAndDuplicateNothing) {
    ProgramFolder folder;
    const int count = 150;
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->setProcessChannelMode(QProcess::SeparateChannels);
    a.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
            {folder.path(), QStringLiteral("A"), QString::number(count)});
    b.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
            {folder.path(), QStringLiteral("B"), QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(240000));
    ASSERT_TRUE(b.waitForFinished(240000));
    const Outcome oa = parse(a), ob = parse(b);
    EXPECT_EQ(oa.errors, 0) << oa.output.toStdString();
    EXPECT_EQ(ob.errors, 0) << ob.output.toStdString();
    EXPECT_EQ(oa.patients, count);
    EXPECT_EQ(ob.patients, count);
    EXPECT_EQ(oa.protocols, count);
    EXPECT_EQ(ob.protocols, count);

    // Every patient and protocol once, each protocol with exactly its own conclusions and
    // physician.
    EXPECT_EQ(
        query(folder,
              QStringLiteral(
                  "SELECT count(*), count(DISTINCT PatsientID), count(DISTINCT FIO) FROM Patsient"))
            [0],
        (QVariantList{2 * count, 2 * count, 2 * count}));
    EXPECT_EQ(query(folder,
                    QStringLiteral("SELECT count(*), count(DISTINCT PatsientID) FROM Protocol"))[0],
              (QVariantList{oa.protocols + ob.protocols, oa.protocols + ob.protocols}));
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
    EXPECT_EQ(
        query(folder, QStringLiteral("SELECT count(*), count(DISTINCT ProtocolID) FROM Vrach"))[0],
        (QVariantList{oa.protocols + ob.protocols, oa.protocols + ob.protocols}));
    EXPECT_EQ(query(folder, QStringLiteral("SELECT count(*) FROM Apparat"))[0], QVariantList{2});
}

TEST(Workstations, AServerThatGoesAwayAndComesBack) {
    if (!TestingPostgres())
        GTEST_SKIP() << "a server of its own is started only where the server tests run";
    // A cluster of its own, so that stopping it disturbs no other test.
    QTemporaryDir dir(QStringLiteral("/tmp/kalvero-pg-XXXXXX")); // the server's user must reach it
    QDir(dir.path()).mkpath(QStringLiteral("pg"));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    const QString server = dir.path() + QStringLiteral("/pg");
    const QString port = QString::number(30000 + QCoreApplication::applicationPid() % 10000);
    const QString script = QStringLiteral(KALVERO_SOURCE_DIR "/scripts/pg-test-server.sh");
    auto control = [&](const QStringList& args) {
        QProcess p;
        p.start(script, args);
        p.waitForFinished(60000);
        return p.exitCode();
    };
    ASSERT_EQ(control({QStringLiteral("start"), server, port}), 0);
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
    ProgramFolder folder(false);
    writeBytes(folder.file(QStringLiteral("ProtocolConnect.udl")),
               (QStringLiteral("[oledb]\r\nProvider=MSDASQL.1;Extended Properties=\"") + keys +
                QStringLiteral("\"\r\n"))
                   .toUtf8());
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
    ASSERT_EQ(f.RootNode()->childCount(), 1);

    ASSERT_EQ(control({QStringLiteral("stop"), server}), 0);
    QTreeWidgetItem* patient = f.RootNode()->child(0);
    f.SelectNode(patient);
    f.ProtocolTreeViewClick();
    patient->setExpanded(true); // reads the protocols: the server is gone
    ASSERT_EQ(prompts.count(Kind::Error), 1);
    EXPECT_FALSE(prompts.texts(Kind::Error)[0].isEmpty());
    f.PatsientEdit->setText(QStringLiteral("Новиков"));
    f.EditButton->click(); // nothing half-written: the store fails whole
    EXPECT_EQ(prompts.count(Kind::Error), 2);

    ASSERT_EQ(control({QStringLiteral("resume"), server, port}), 0);
    f.PatsientEdit->setText(QStringLiteral("Орлов Олег"));
    f.EditButton->click();
    EXPECT_EQ(prompts.count(Kind::Error), 2) << prompts.texts(Kind::Error).last().toStdString();
    EXPECT_EQ(f.RootNode()->child(0)->text(0), QStringLiteral("Орлов Олег"));
}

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
        else
            EXPECT_EQ(
                prompts.texts(Kind::Message),
                QStringList{QStringLiteral("Невозможно установить соединение с базой данных!")})
                << c.what;
    }
}
