// The copies an administrator makes with kalvero-db, on the engine the tests run on: taken
// while a workstation stores, brought back whole, the oldest removed, nothing written over.
#include "backup.h"
#include "clock.h"
#include "connection.h"
#include "programfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Result of one tool run: code stays -1 unless the process finished normally within the wait, so a
// timeout, crash or failed start never reads as a success or as exit 1.
struct ToolRun {
    int code = -1;
    QString out, err;
};

// Runs the kalvero-db binary from the build's bin directory and waits up to 120 seconds; standard
// output and error are read even when the wait fails, so a hung or crashed run still shows what it
// printed.
ToolRun kalveroDb(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), args);
    ToolRun r;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// How the tool names the databases of `folder`: the folder itself on the embedded engine, its
// server's database on the server.
QStringList source(const ProgramFolder& folder) {
    return TestingPostgres()
               ? QStringList{QStringLiteral("--connection"), folder.connectionString()}
               : QStringList{folder.path()};
}

// Connection string naming one SQLite file, used to read a restored embedded-engine copy directly.
QString fileConnection(const QString& file) {
    return connectionStringOf({ConnectionTarget::SQLiteFile, file});
}

// Where a copy has been brought back: a folder, or an empty database on the server.
struct Restored {
    QTemporaryDir dir;
    // Only the server run gets a fresh empty database, so each restore has a target that holds no
    // data.
    std::unique_ptr<EmptyServerDatabase> server =
        TestingPostgres() ? std::make_unique<EmptyServerDatabase>() : nullptr;
    QStringList target() const {
        return server ? QStringList{QStringLiteral("--connection"), server->connectionString()}
                      : QStringList{dir.path()};
    }
    QString connectionString() const {
        // On the embedded engine the restored main database is read from Protocol2.mdb inside the
        // folder.
        return server ? server->connectionString()
                      : fileConnection(dir.path() + QStringLiteral("/Protocol2.mdb"));
    }
};

// Tables compared row for row after a restore.
const QString kTables[] = {QStringLiteral("Patsient"),    QStringLiteral("Protocol"),
                           QStringLiteral("Zakluchenie"), QStringLiteral("Vrach"),
                           QStringLiteral("VrachType"),   QStringLiteral("Napravlenie")};

QString wholeTable(const QString& table) {
    // Ordering by the first two columns makes both sides list rows in the same order whatever
    // order each engine stores them in, so the list comparisons are exact.
    return QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table);
}

} // namespace

// A generated department goes to a copy and comes back row for row; a second copy with one
// kept leaves only itself.
TEST(Backup, TheGeneratedDepartmentComesBackRowForRow) {
    ProgramFolder folder;
    ASSERT_TRUE(folder.generate(300, 500, 11));
    QTemporaryDir copies;
    ToolRun made = kalveroDb(QStringList{QStringLiteral("backup")} + source(folder) +
                             QStringList{QStringLiteral("--to"), copies.path()});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // The copies folder held nothing before, so exactly one copy must be listed.
    const std::vector<BackupCopy> listed = listBackups(copies.path(), TestingPostgres());
    ASSERT_EQ(listed.size(), 1u);
    // The tool reports the path of the copy it made on standard output.
    EXPECT_TRUE(made.out.contains(listed[0].path)) << made.out.toStdString();
    // Expects mode 0600, owner read and write only; on the server the copy is checked as a single
    // path, on the embedded engine as a folder holding Protocol2.mdb.
    EXPECT_EQ(fileMode(TestingPostgres() ? listed[0].path
                                         : listed[0].path + QStringLiteral("/Protocol2.mdb")),
              0600);

    Restored restored;
    const ToolRun back =
        kalveroDb(QStringList{QStringLiteral("restore"), listed[0].path} + restored.target());
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    for (const QString& table : kTables) {
        const auto stored = rowsOf(folder.connectionString(), wholeTable(table));
        // These two must hold rows, or an empty table on both sides would pass the comparison
        // without testing anything; the other tables may be empty.
        if (table == u"Patsient" || table == u"Protocol") {
            EXPECT_FALSE(stored.isEmpty()) << table.toStdString();
        }
        EXPECT_EQ(rowsOf(restored.connectionString(), wholeTable(table)), stored)
            << table.toStdString();
    }
    if (!TestingPostgres()) {
        for (const char* file : {"Protocol2.mdb", "KalveroTemplates.mdb", "Pictavos.mdb"})
            EXPECT_EQ(fileMode(restored.dir.filePath(QString::fromLatin1(file))), 0600) << file;
    }

    // A second backup with --keep 1 must remove the first copy, so the listing's one entry is the
    // new path.
    made = kalveroDb(QStringList{QStringLiteral("backup")} + source(folder) +
                     QStringList{QStringLiteral("--to"), copies.path(), QStringLiteral("--keep"),
                                 QStringLiteral("1")});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const std::vector<BackupCopy> kept = listBackups(copies.path(), TestingPostgres());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].path, listed[0].path);
    // Hidden entries are listed too, so a leftover hidden staging file in the copies folder would
    // fail this check.
    EXPECT_EQ(QDir(copies.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(kept[0].path).fileName()});
}

// A workstation stores protocols while the copy is taken: the copy holds every protocol stored
// before it began and passes the engine's check; the workstation stores on without an error.
TEST(Backup, ACopyTakenWhileAWorkstationStoresIsWhole) {
    ProgramFolder folder;
    QTemporaryDir gate, copies;
    const QString gateFile = gate.filePath(QStringLiteral("gate"));
    QProcess writer;
    // Starts the test workstation; it must print a line beginning with ready before the test
    // writes the .go file that lets it start storing.
    writer.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
                 {folder.path(), QStringLiteral("Копиров"), QStringLiteral("400"), gateFile});
    ASSERT_TRUE(writer.waitForReadyRead(60000));
    ASSERT_TRUE(writer.readLine().startsWith("ready"));
    writeBytes(gateFile + QStringLiteral(".go"), "go");
    const QString count = QStringLiteral("SELECT count(*) FROM Protocol");
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms until at least 20 protocols are stored or 60 seconds pass; the assertion
    // on before catches the timeout.
    while (rowsOf(folder.connectionString(), count).value(0).value(0).toInt() < 20 &&
           waited.elapsed() < 60000)
        QThread::msleep(50);

    const auto before = rowsOf(folder.connectionString(), wholeTable(QStringLiteral("Protocol")));
    ASSERT_GE(before.size(), 20);
    const ToolRun made = kalveroDb(QStringList{QStringLiteral("backup")} + source(folder) +
                                   QStringList{QStringLiteral("--to"), copies.path()});
    // Protocols are only added, so the count right after the backup returns is an upper bound on
    // how many the copy can hold.
    const int afterCopy = rowsOf(folder.connectionString(), count).value(0).value(0).toInt();
    // The writer is stopped before any assertion that could return early, so a failed backup never
    // leaves it running.
    writeBytes(gateFile + QStringLiteral(".stop"), "stop");
    ASSERT_TRUE(writer.waitForFinished(120000));
    const QString report = QString::fromUtf8(writer.readAllStandardOutput());
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" errors 0"))) << report.toStdString();

    Restored restored;
    const std::vector<BackupCopy> listed = listBackups(copies.path(), TestingPostgres());
    ASSERT_EQ(listed.size(), 1u);
    const ToolRun back =
        kalveroDb(QStringList{QStringLiteral("restore"), listed[0].path} + restored.target());
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    if (!TestingPostgres()) {
        // SQLite's integrity_check returns the single row ok when the file passes.
        EXPECT_EQ(rowsOf(restored.connectionString(), QStringLiteral("PRAGMA integrity_check")),
                  QList<QVariantList>{{QStringLiteral("ok")}});
    }
    const auto copied = rowsOf(restored.connectionString(), wholeTable(QStringLiteral("Protocol")));
    EXPECT_GE(copied.size(), before.size());
    EXPECT_LE(copied.size(), afterCopy);
    // The rows stored before the backup must be a prefix of the copy; this holds as long as
    // protocols stored later sort after earlier ones under ORDER BY 1, 2.
    EXPECT_EQ(copied.mid(0, before.size()), before);
    // Each protocol copied came with its patient.
    EXPECT_EQ(rowsOf(restored.connectionString(),
                     QStringLiteral("SELECT count(*) FROM Protocol p WHERE NOT EXISTS (SELECT 1 "
                                    "FROM Patsient s WHERE s.PatsientID = p.PatsientID)")),
              QList<QVariantList>{{0}});
}

// A copy is never brought back over data: the folder or database keeps what it held.
TEST(Backup, ARestoreRefusesToWriteOverData) {
    ProgramFolder folder;
    // One patient is stored before the backup and renamed after it, so a restore that went through
    // would bring back the old name.
    folder.sql(QStringLiteral("INSERT INTO Patsient VALUES (1, 'Прежний Пётр', 'М', 'К-1', 1, 1)"));
    QTemporaryDir copies;
    ASSERT_EQ(kalveroDb(QStringList{QStringLiteral("backup")} + source(folder) +
                        QStringList{QStringLiteral("--to"), copies.path()})
                  .code,
              0);
    folder.sql(QStringLiteral("UPDATE Patsient SET FIO = 'Нынешний Пётр'"));
    const QByteArray file = readBytes(folder.file(QStringLiteral("KalveroTemplates.mdb")));
    // Restores onto the source itself, which already holds data.
    const ToolRun refused =
        kalveroDb(QStringList{QStringLiteral("restore"),
                              listBackups(copies.path(), TestingPostgres()).at(0).path} +
                  source(folder));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("не записывает поверх данных")))
        << refused.err.toStdString();
    EXPECT_EQ(rowsOf(folder.connectionString(), QStringLiteral("SELECT FIO FROM Patsient")),
              QList<QVariantList>{{QStringLiteral("Нынешний Пётр")}});
    // A second database file of the folder is compared byte for byte, so even a partial overwrite
    // would show.
    EXPECT_EQ(readBytes(folder.file(QStringLiteral("KalveroTemplates.mdb"))), file);
    // No hidden file matching the .*restoring pattern may be left in the folder after the refusal.
    EXPECT_EQ(
        QDir(folder.path()).entryList({QStringLiteral(".*restoring")}, QDir::Files | QDir::Hidden),
        QStringList());
}

// A folder where nothing can be made fails with the reason, and leaves nothing behind.
TEST(Backup, AFolderThatTakesNoCopyFailsCleanly) {
    ProgramFolder folder;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a file"));
    writeBytes(file, "not a folder");
    // Each case gives a target the tool cannot use and the text its error must contain.
    const struct {
        QString to;
        const char* why;
    } cases[] = {
        // Nobody, not even the superuser, makes a folder there.
        {QStringLiteral("/proc/kalvero-copies"), "Невозможно создать папку резервных копий"},
        {QStringLiteral("/proc"), "Невозможно создать"},
        {file + QStringLiteral("/copies"), "Невозможно создать папку резервных копий"},
    };
    for (const auto& c : cases) {
        const ToolRun failed = kalveroDb(QStringList{QStringLiteral("backup")} + source(folder) +
                                         QStringList{QStringLiteral("--to"), c.to});
        EXPECT_EQ(failed.code, 1) << c.to.toStdString();
        EXPECT_TRUE(failed.err.contains(QString::fromUtf8(c.why))) << failed.err.toStdString();
    }
    // Only the file written above may remain: no case creates anything in the temporary directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("a file")});
}

// The oldest copies beyond the number kept go; other files in the folder stay.
TEST(Backup, TheNewestCopiesAreKept) {
    ProgramFolder folder;
    QTemporaryDir copies;
    writeBytes(copies.filePath(QStringLiteral("notes.txt")), "the department's own");
    std::vector<QString> made;
    // Calls backupFolder directly with keep 2 and a fixed timestamp per copy, one day apart, so
    // which copies are oldest does not depend on the clock.
    for (int day = 1; day <= 4; ++day)
        made.push_back(backupFolder(folder.path(), copies.path(), 2,
                                    QDateTime(QDate(2026, 3, day), QTime(8, 30)))
                           .path);
    // Two within one second are told apart.
    made.push_back(
        backupFolder(folder.path(), copies.path(), 2, QDateTime(QDate(2026, 3, 4), QTime(8, 30)))
            .path);
    const std::vector<BackupCopy> kept = listBackups(copies.path(), false);
    // Of five copies made with keep 2, only the fourth and fifth remain, in that order.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].path, made[3]);
    EXPECT_EQ(kept[1].path, made[4]);
    // The fifth copy repeats the fourth's timestamp, so its name gets a -2 suffix, yet taken still
    // parses back to that timestamp.
    EXPECT_EQ(QFileInfo(made[4]).fileName(), QStringLiteral("kalvero-2026-03-04-083000-2"));
    EXPECT_EQ(kept[1].taken, QDateTime(QDate(2026, 3, 4), QTime(8, 30)));
    EXPECT_TRUE(QFile::exists(copies.filePath(QStringLiteral("notes.txt"))));
    // Three entries: the two kept copies and notes.txt, which the pruning leaves alone.
    EXPECT_EQ(QDir(copies.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              3);
}
