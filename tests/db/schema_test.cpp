/*
 * Exercises database creation and upgrade, mostly by running the kalvero-db tool as a child
 * process through kalveroDb and checking its exit code, its output and the files it leaves.
 * tablesOf opens a resulting file directly with Qt's SQLite driver to list the user tables. The
 * tests cover init on a folder, with an existing file left alone, file modes and a run killed
 * midway. They also cover init on an ODBC source, the generate and upgrade commands, and the seed
 * rows and later tables the data module and addLaterTables need. Tests that need files make a
 * fresh ProgramFolder or TestDatabase of their own.
 */
#include "connection.h"
#include "kalverodatamodule.h"
#include "odbcsetup.h"
#include "programfolder.h"
#include "qtprint.h"
#include "schema.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Outcome of one tool run. exitCode is -1 when the process did not exit normally, so a crash can
// never look like a real exit code.
struct ToolRun {
    int exitCode;
    QString out, err;
};

// Starts the binary from the build's directory, waits up to 60 seconds, and only then reads both
// streams.
ToolRun kalveroDb(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Uses its own connection name "t" so it cannot disturb the default connection. The inner block
// destroys db before removeDatabase, because Qt keeps a connection and warns if a QSqlDatabase
// using it is still alive at removal.
QStringList tablesOf(const QString& file) {
    QStringList tables;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("t"));
        db.setDatabaseName(file);
        db.open();
        // Tables whose names begin with sqlite_ belong to the engine and are dropped, so counts
        // reflect only the schema.
        for (const QString& t : db.tables())
            if (!t.startsWith(QStringLiteral("sqlite_")))
                tables << t;
        tables.sort();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("t"));
    return tables;
}

} // namespace

TEST(Schema, InitCreatesWhatIsMissingAndNeverTouchesAFile) {
    ProgramFolder folder(false);
    // A file that is not a database sits under a name init would create, to show that init only
    // checks for existence and keeps the content byte for byte.
    const QByteArray mine("my own templates, not a database");
    writeBytes(folder.file(QStringLiteral("KalveroTemplates.mdb")), mine);

    const ToolRun run = kalveroDb({QStringLiteral("init"), folder.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Protocol2.mdb: created")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("KalveroTemplates.mdb: exists, left unchanged")));
    EXPECT_EQ(readBytes(folder.file(QStringLiteral("KalveroTemplates.mdb"))), mine);
    // Pictavos.mdb must hold exactly these two tables, and the main database 17.
    EXPECT_EQ(tablesOf(folder.file(QStringLiteral("Pictavos.mdb"))),
              (QStringList{QStringLiteral("Pictavo"), QStringLiteral("PictavoDocument")}));
    EXPECT_EQ(tablesOf(folder.mainDatabase()).size(), 17);

    // A second init on a complete folder must leave the main database unchanged; comparing raw
    // bytes catches any change at all.
    const QByteArray before = readBytes(folder.mainDatabase());
    EXPECT_EQ(kalveroDb({QStringLiteral("init"), folder.path()}).exitCode, 0);
    EXPECT_EQ(readBytes(folder.mainDatabase()), before);
}

// The databases init makes, and their journals, are their owner's alone; in a folder a group
// shares (set-group-ID), the group's too.
TEST(Schema, TheDatabasesAreTheOwnersAlone) {
    // Runs once in a plain folder and once in a set-group-ID folder, expecting 0600 and 0660
    // respectively.
    for (const bool shared : {false, true}) {
        ProgramFolder folder(false);
        if (shared) {
            // 02770 is the set-group-ID bit plus read, write and search for owner and group,
            // nothing for others.
            ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 02770), 0);
        }
        const int mode = shared ? 0660 : 0600;
        ASSERT_EQ(kalveroDb({QStringLiteral("init"), folder.path()}).exitCode, 0);
        for (const char* name : {"Protocol2.mdb", "KalveroTemplates.mdb", "Pictavos.mdb"})
            EXPECT_EQ(fileMode(folder.file(QString::fromLatin1(name))), mode) << name;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), u"j"_s);
            db.setDatabaseName(folder.mainDatabase());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // BEGIN IMMEDIATE takes the write lock, so the INSERT makes SQLite create the rollback
            // journal, whose mode is checked while the transaction is open. ROLLBACK then leaves
            // the database as it was.
            q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            q.exec(QStringLiteral("INSERT INTO Apparat VALUES (99, 'А')"));
            EXPECT_EQ(fileMode(folder.mainDatabase() + QStringLiteral("-journal")), mode);
            q.exec(QStringLiteral("ROLLBACK"));
            // The query is finished and the database closed inside the block so removeDatabase
            // below finds no live handle.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"j"_s);
    }
}

// The tool killed while it writes the first database (by a file-size limit of nothing, whose
// signal ends it at its first write): a second init creates every database whole.
TEST(Schema, InitKilledMidwayLeavesNoDatabaseBehind) {
    ProgramFolder folder(false);
    QProcess killed;
    // Runs in the child before the tool starts. Core dumps are disabled so the crash leaves no
    // core file. The soft file-size limit drops to 0 while the hard limit stays, so the first
    // write past zero bytes raises SIGXFSZ, whose default action ends the process, hence
    // CrashExit.
    killed.setChildProcessModifier([] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        rlimit files{};
        getrlimit(RLIMIT_FSIZE, &files);
        files.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &files);
    });
    killed.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                 {QStringLiteral("init"), folder.path()});
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
    // After the kill the main database must not exist under its final name.
    EXPECT_FALSE(QFile::exists(folder.mainDatabase()));

    const ToolRun again = kalveroDb({QStringLiteral("init"), folder.path()});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("Protocol2.mdb: created")));
    // The rerun must report the main database as created and build all 17 tables.
    EXPECT_EQ(tablesOf(folder.mainDatabase()).size(), 17);
    // What the killed run left is gone too: its process is.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("KalveroTemplates.mdb"), QStringLiteral("Pictavos.mdb"),
                           QStringLiteral("Protocol2.mdb")}));
}

// The seed rows the program reads at start: organisation 1, its department 1 with a head, at least
// two diagnostic studies, study 1 marked as a biopsy, and a patient group for organisation 1.
TEST(Schema, ANewDatabaseHoldsWhatTheProgramNeedsAtStart) {
    ProgramFolder folder;
    TKalveroDataModule dm;
    ASSERT_TRUE(dm.connect(folder.path()));
    dm.ADOConnection.open();
    Statement& org = dm.ADOQueryOrganizatsia;
    // bind returns the statement, so binding and open chain.
    org.bind(QStringLiteral("OrganizatsiaID"), 1).open();
    ASSERT_TRUE(org.next());
    EXPECT_FALSE(org.text(QStringLiteral("OrganName")).isEmpty());
    org.close();
    Statement& dep = dm.ADOQueryOtdelenie;
    dep.bind(QStringLiteral("OtdelenieID"), 1).bind(QStringLiteral("OrganizatsiaID"), 1).open();
    ASSERT_TRUE(dep.next());
    EXPECT_FALSE(dep.text(QStringLiteral("OtdelenieHead")).isEmpty());
    dep.close();

    Statement& diag = dm.ADOQueryIssledovaniesDiag;
    diag.open();
    int diagnostic = 0;
    while (diag.next())
        ++diagnostic;
    diag.close();
    EXPECT_GE(diagnostic, 2);

    Statement& study = dm.ADOQueryIssledovanie;
    study.bind(QStringLiteral("IssledovanieID"), 1).open();
    ASSERT_TRUE(study.next());
    EXPECT_NE(study.integer(QStringLiteral("Biopsia")), 0);

    Statement& groups = dm.ADOQueryPatsientGroups;
    groups.bind(QStringLiteral("OrganizatsiaID"), 1).open();
    EXPECT_TRUE(groups.next());
}

// Exit code 0 is for help, 2 with a Usage text on stderr is for malformed command lines, and 1 is
// for failures at run time.
TEST(Schema, ToolUsageAndErrors) {
    const ToolRun help = kalveroDb({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("kalvero-db init FOLDER")));
    EXPECT_EQ(kalveroDb({QStringLiteral("init"), QStringLiteral("--help")}).exitCode, 0);
    // Four malformed invocations: nothing at all, an unknown command, init without a folder, and
    // --odbc without a connection string.
    for (const QStringList& bad : {QStringList{}, QStringList{QStringLiteral("frobnicate")},
                                   QStringList{QStringLiteral("init")},
                                   QStringList{QStringLiteral("init"), QStringLiteral("--odbc")}}) {
        const ToolRun r = kalveroDb(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage:")));
    }
    // A data source name that does not exist fails with 1, and the message starts with the tool's
    // name.
    const ToolRun noServer = kalveroDb(
        {QStringLiteral("init"), QStringLiteral("--odbc"), QStringLiteral("DSN=NoSuchSource")});
    EXPECT_EQ(noServer.exitCode, 1);
    EXPECT_TRUE(noServer.err.startsWith(QStringLiteral("kalvero-db: ")));
    // A path under /proc, where no folder can be made, also fails with 1.
    const ToolRun notAFolder = kalveroDb({QStringLiteral("init"), QStringLiteral("/proc/kalvero")});
    EXPECT_EQ(notAFolder.exitCode, 1);
}

// Generation replaces a register only when told: a database that holds patients, and any on a
// server, is refused untouched without --replace.
TEST(Schema, GenerateReplacesARegisterOnlyWhenTold) {
    ProgramFolder folder;
    // Builds the arguments for 10 patients and 20 protocols on the folder's connection string,
    // adding --replace when asked.
    auto generate = [&](bool replace) {
        QStringList args{QStringLiteral("generate"), QStringLiteral("--connection"),
                         folder.connectionString(),  QStringLiteral("--patients"),
                         QStringLiteral("10"),       QStringLiteral("--protocols"),
                         QStringLiteral("20")};
        if (replace)
            args << QStringLiteral("--replace");
        return kalveroDb(args);
    };
    // Opens a fresh Database on each call so the count reflects what another process committed; -1
    // means the query gave no row.
    auto patients = [&] {
        Database db;
        db.setConnectionString(folder.connectionString());
        db.open();
        QSqlQuery q(db.handle());
        q.exec(QStringLiteral("SELECT count(*) FROM Patsient"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    // On a server, generation without --replace is refused even on an empty database, with a
    // Russian message naming the server, and no patients appear. On a file, it runs and makes
    // exactly 10.
    if (TestingPostgres()) { // even an empty one
        const ToolRun refused = generate(false);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("на сервере")))
            << refused.err.toStdString();
        EXPECT_EQ(patients(), 0);
    } else {
        EXPECT_EQ(generate(false).exitCode, 0);
        EXPECT_EQ(patients(), 10);
    }
    // A hand-inserted patient makes the register non-empty, so plain generate must refuse, name
    // --replace in its error and leave the count at held.
    folder.sql(QStringLiteral("INSERT INTO Patsient VALUES (9999, 'Орлов', 'М', 'К-1', 1, 1)"));
    const int held = patients();
    const ToolRun refused = generate(false);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--replace"))) << refused.err.toStdString();
    EXPECT_EQ(patients(), held);
    // With --replace the count returns to exactly 10, so the earlier rows, 9999 included, are
    // replaced rather than added to.
    EXPECT_EQ(generate(true).exitCode, 0);
    EXPECT_EQ(patients(), 10);
    EXPECT_TRUE(kalveroDb({QStringLiteral("--help")}).out.contains(QStringLiteral("--replace")));
}

TEST(Schema, InitOnAServerRefusesASecondTime) {
    // Skipped when the SQLite ODBC driver is missing, since the data source below needs it.
    if (!OdbcSetup::sqliteDriverAvailable())
        GTEST_SKIP() << "SQLite ODBC driver not installed";
    ProgramFolder folder(false);
    const QString file = folder.file(QStringLiteral("server.db"));
    // An empty file becomes the SQLite database behind the KalveroServer data source; init through
    // ODBC leaves 20 tables in it.
    writeBytes(file, QByteArray());
    OdbcSetup::addSqliteDataSource(QStringLiteral("KalveroServer"), file);
    const QStringList args = {QStringLiteral("init"), QStringLiteral("--odbc"),
                              QStringLiteral("DSN=KalveroServer")};
    const ToolRun first = kalveroDb(args);
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(tablesOf(file).size(), 20);
    const QByteArray before = readBytes(file);
    // A second init on the same source fails with 1, says the schema already exists, and leaves
    // the file byte for byte as it was.
    const ToolRun second = kalveroDb(args);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("already exists")));
    EXPECT_EQ(readBytes(file), before);
}

TEST(Schema, AnOlderDatabaseGetsTheLaterTablesAtStart) {
    TestDatabase db;
    // The identifiers of the worklist as they were first kept, without the details added since.
    db.sql(QStringLiteral("DROP TABLE ProtocolStudy"));
    db.sql(QStringLiteral("CREATE TABLE ProtocolStudy (ProtocolID INTEGER, AccessionNumber TEXT, "
                          "StudyInstanceUID TEXT, PRIMARY KEY (ProtocolID))"));
    db.sql(QStringLiteral("INSERT INTO ProtocolStudy VALUES (2, 'ACC2', '1.2.4')"));
    db.sql(QStringLiteral("DROP TABLE ProtocolArchive"));
    EXPECT_FALSE(tableHasColumn(db.dm.ADOConnection, QStringLiteral("ProtocolStudy"),
                                QStringLiteral("ReferringPhysician")));
    // addLaterTables adds the missing column and table. A second call still returns true with
    // nothing to do, so repeating it at each start is harmless.
    EXPECT_TRUE(addLaterTables(db.dm.ADOConnection));
    EXPECT_TRUE(tableHasColumn(db.dm.ADOConnection, QStringLiteral("ProtocolStudy"),
                               QStringLiteral("ReferringPhysician")));
    EXPECT_TRUE(addLaterTables(db.dm.ADOConnection)); // nothing left to do
    // A row inserted with only the old columns (1) and the row kept from before (2) both read
    // ReferringPhysician as NULL.
    db.sql(QStringLiteral("INSERT INTO ProtocolStudy (ProtocolID, AccessionNumber, "
                          "StudyInstanceUID) VALUES (1, 'ACC1', '1.2.3')"));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT ProtocolID, AccessionNumber FROM ProtocolStudy "
                                     "WHERE ReferringPhysician IS NULL ORDER BY ProtocolID")),
              (QList<QVariantList>{{1, QStringLiteral("ACC1")}, {2, QStringLiteral("ACC2")}}));
    // The recreated ProtocolArchive accepts a row, and exactly one is counted.
    db.sql(QStringLiteral("INSERT INTO ProtocolArchive (ProtocolID, Kind, SOPInstanceUID, Sent) "
                          "VALUES (1, 'picture', '1.2.3.1', 0)"));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT COUNT(*) FROM ProtocolArchive")),
              (QList<QVariantList>{{1}}));
}

// A database made before the history of protocols gets its table, with the engine's guard.
TEST(Schema, UpgradeGivesAnOlderDatabaseTheHistory) {
    ProgramFolder folder;
    {
        Database older;
        older.setConnectionString(folder.connectionString());
        older.open();
        QSqlQuery q(older.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ProtocolHistory")));
    }
    const ToolRun run = kalveroDb({QStringLiteral("upgrade"), folder.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    Database upgraded;
    upgraded.setConnectionString(folder.connectionString());
    upgraded.open();
    QSqlQuery q(upgraded.handle());
    // The upgraded table accepts a new version row but refuses DELETE, the guard the engine keeps
    // on history.
    EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO ProtocolHistory (ProtocolID, Version) VALUES "
                                      "(1, 1)")));
    EXPECT_FALSE(q.exec(QStringLiteral("DELETE FROM ProtocolHistory")));
}
