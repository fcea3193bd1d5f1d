/*
 * Tests how the embedded database is found and opened: the chain of connection attempts built from
 * the program folder, which attempt opens, and that files which are not the program's database, or
 * are missing, are left as they were. It also covers data sources and data link files through the
 * SQLite ODBC driver, the parsing of connection strings, the masking of passwords in errors and
 * text, reopening from a reported string, and planner statistics gathered when a connection
 * closes. The fixture skips every case on the server run.
 */
#include "connection.h"
#include "dberror.h"
#include "kalverodatamodule.h"
#include "odbcsetup.h"
#include "programfolder.h"
#include "qtprint.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// A data link file as the system's editor writes it: UTF-16LE with a byte-order mark.
void writeUdl(const QString& path, const QString& initString, bool utf16 = true) {
    // Two header lines, then the initialisation string, each ending in CR LF.
    const QString content = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB "
                                           "initstring\r\n") +
                            initString + QStringLiteral("\r\n");
    if (!utf16) {
        writeBytes(path, content.toUtf8());
        return;
    }
    // Writes the FF FE byte-order mark and then the string's UTF-16 code units; with utf16 false
    // the text is written as UTF-8 without a mark.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(content.utf16()), content.size() * 2);
    writeBytes(path, bytes);
}

// The driver manager remembers data sources for the life of the process, so each case
// that needs one names a data source of its own.
int chosenAttempt(const QString& folder, const QString& dataSource = QStringLiteral("Protocol2")) {
    Database db(QStringLiteral("Protocol"));
    const QStringList attempts = connectionAttempts(
        folder, QStringLiteral("Protocol2.mdb"), dataSource, QStringLiteral("ProtocolConnect.udl"));
    const auto chosen = chooseConnection(db, attempts);
    // Returns the 1-based position of the attempt that opened, or 0 when none did.
    return chosen ? int(attempts.indexOf(*chosen)) + 1 : 0;
}

// The chain of attempts is about the embedded file and the data sources of the machine; on
// the server run there is nothing of its own to test here.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestingPostgres())
            GTEST_SKIP() << "the embedded database's own tests";
    }
};

} // namespace

TEST_F(Connection, ProgramFolderEndsInOneSeparator) {
    // A separator is added only when one is missing, so a root or a drive root keeps its single
    // one.
    EXPECT_EQ(programFolder(QStringLiteral("/opt/kalvero")), QStringLiteral("/opt/kalvero/"));
    EXPECT_EQ(programFolder(QStringLiteral("/opt/kalvero/")), QStringLiteral("/opt/kalvero/"));
    EXPECT_EQ(programFolder(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(programFolder(QStringLiteral("C:\\")), QStringLiteral("C:\\"));
    const QStringList a =
        connectionAttempts(QStringLiteral("/"), QStringLiteral("Protocol2.mdb"),
                           QStringLiteral("Protocol2"), QStringLiteral("ProtocolConnect.udl"));
    // With folder / the file path reads /Protocol2.mdb, with no doubled separator; the second
    // attempt differs from the first only in the data source's name.
    ASSERT_EQ(a.size(), 4);
    EXPECT_EQ(a[0], QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;Extended "
                                   "Properties=\"DSN=База данных MS Access;DBQ=/Protocol2.mdb;"
                                   "DefaultDir=/;DriverId=25;FIL=MS Access;MaxBufferSize=2048;"
                                   "PageTimeout=5;UID=admin;\""));
    EXPECT_EQ(a[1], QString(a[0]).replace(QStringLiteral("База данных MS Access"),
                                          QStringLiteral("MS Access Database")));
    // The data source names its own user.
    EXPECT_EQ(a[2], QStringLiteral("DSN=Protocol2;DriverId=25;FIL=MS Access;MaxBufferSize=2048;"
                                   "PageTimeout=5;"));
    EXPECT_EQ(a[3], QStringLiteral("FILE NAME=/ProtocolConnect.udl"));
}

TEST_F(Connection, TheDatabaseFileIsTheFirstAttempt) {
    ProgramFolder folder;
    // A generated folder's database file opens on the first attempt.
    EXPECT_EQ(chosenAttempt(folder.path()), 1);
    // The connection that opened is left open, for the statements that follow.
    TKalveroDataModule dm;
    ASSERT_TRUE(dm.connect(folder.path()));
    EXPECT_TRUE(dm.ADOConnection.isOpen());
    EXPECT_EQ(dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID")), 0);
}

TEST_F(Connection, FilesThatAreNotOurDatabaseFailAndStayUntouched) {
    ProgramFolder reference;
    // Builds a valid SQLite file that holds only an unrelated Notes table.
    QSqlDatabase other =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    const QString otherFile = reference.file(QStringLiteral("other.sqlite"));
    other.setDatabaseName(otherFile);
    ASSERT_TRUE(other.open());
    QSqlQuery(other).exec(QStringLiteral("CREATE TABLE Notes (Body TEXT)"));
    other.close();
    // The handle is dropped before removeDatabase, since Qt warns when a connection is removed
    // while a QSqlDatabase still refers to it.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    const std::pair<const char*, QByteArray> cases[] = {
        {"text file", QByteArray("This is not a database.\r\n")},
        {"empty file", QByteArray()},
        {"database of another program", readBytes(otherFile)},
        {"truncated database", readBytes(reference.mainDatabase()).left(700)},
    };
    for (const auto& [what, bytes] : cases) {
        // Each case gets a folder without a database, then writes the case's bytes as its main
        // database file.
        ProgramFolder folder(false);
        writeBytes(folder.mainDatabase(), bytes);
        EXPECT_EQ(chosenAttempt(folder.path()), 0) << what;
        // Opening must not change a byte, not even of an empty or truncated file.
        EXPECT_EQ(readBytes(folder.mainDatabase()), bytes) << what;
    }
}

TEST_F(Connection, AMissingFileIsNeverCreated) {
    ProgramFolder folder(false);
    EXPECT_EQ(chosenAttempt(folder.path()), 0);
    // The failed attempts must not create the file, as opening a SQLite path normally does.
    EXPECT_FALSE(QFile::exists(folder.mainDatabase()));
    TKalveroDataModule dm;
    EXPECT_FALSE(dm.connect(folder.path()));
}

TEST_F(Connection, DataSourceAndDataLinkFileAttempts) {
    if (!OdbcSetup::sqliteDriverAvailable())
        GTEST_SKIP() << "SQLite ODBC driver not installed";
    ProgramFolder elsewhere; // a database reached only through ODBC
    ProgramFolder folder(false);

    // Without the file, a data source of the program's name is the third attempt.
    OdbcSetup::addSqliteDataSource(QStringLiteral("ProtocolA"), elsewhere.mainDatabase());
    // ProtocolA names the other folder's database, so the third attempt opens; ProtocolB names no
    // data source, and nothing opens.
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolA")), 3);
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolB")), 0);

    // A data link file that names another data source is the fourth; in both encodings.
    OdbcSetup::addSqliteDataSource(QStringLiteral("Department"), elsewhere.mainDatabase());
    const QString udl = folder.file(QStringLiteral("ProtocolConnect.udl"));
    writeUdl(udl, QStringLiteral(
                      "Provider=MSDASQL.1;Persist Security Info=False;Data Source=Department"));
    // The data link file names Department, first as Data Source in UTF-16, then inside Extended
    // Properties in UTF-8; both reach the fourth attempt.
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolB")), 4);
    writeUdl(udl, QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=Department\""),
             false);
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolB")), 4);
    // The third attempt comes before the fourth.
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolA")), 3);

    // Garbage, or a data source that does not exist, fails and is left as it was.
    const QByteArray garbage("\x00\x01garbage{}\\\"", 14);
    // The garbage holds NUL bytes, which is why it is built with an explicit length of 14; the
    // file must still hold exactly those bytes afterwards.
    writeBytes(udl, garbage);
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolB")), 0);
    EXPECT_EQ(readBytes(udl), garbage);
    writeUdl(udl, QStringLiteral("Provider=MSDASQL.1;Data Source=NoSuchSource"));
    EXPECT_EQ(chosenAttempt(folder.path(), QStringLiteral("ProtocolB")), 0);

    // With the file present, it wins over everything after it.
    ProgramFolder both;
    writeUdl(both.file(QStringLiteral("ProtocolConnect.udl")),
             QStringLiteral("Provider=MSDASQL.1;Data Source=Department"));
    // The folder's own database wins even though the data link file and ProtocolA would both open.
    EXPECT_EQ(chosenAttempt(both.path(), QStringLiteral("ProtocolA")), 1);
}

TEST_F(Connection, TheReportedStringOpensAgain) {
    ProgramFolder folder;
    Database db(QStringLiteral("Protocol"));
    db.setConnectionString(connectionAttempts(folder.path(), QStringLiteral("Protocol2.mdb"),
                                              QStringLiteral("Protocol2"),
                                              QStringLiteral("ProtocolConnect.udl"))[0]);
    // Nothing is reported before open; after it, the reported string must open again and report
    // itself unchanged.
    EXPECT_TRUE(db.reportedConnectionString().isEmpty()); // not open
    db.open();
    const QString reported = db.reportedConnectionString();
    Database again(QStringLiteral("Protocol"));
    again.setConnectionString(reported);
    ASSERT_NO_THROW(again.open());
    EXPECT_EQ(again.reportedConnectionString(), reported);

    if (OdbcSetup::sqliteDriverAvailable()) {
        OdbcSetup::addSqliteDataSource(QStringLiteral("Reported"), folder.mainDatabase());
        Database odbc;
        // A data source string is reported in a form that reopens the same database, shown by
        // reading Organizatsia through it.
        odbc.setConnectionString(QStringLiteral("DSN=Reported;UID=admin;"));
        odbc.open();
        Database odbcAgain;
        odbcAgain.setConnectionString(odbc.reportedConnectionString());
        ASSERT_NO_THROW(odbcAgain.open());
        QSqlQuery q(odbcAgain.handle());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT OrganName FROM Organizatsia")));
        EXPECT_TRUE(q.next());
    }
}

TEST_F(Connection, ConnectionStringsThatNameNothing) {
    // An empty string, garbage, the Jet provider, an unclosed quote and a missing data link file
    // must each throw DbError.
    const char* bad[] = {
        "",
        "garbage",
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb",
        "Provider=MSDASQL.1;Extended Properties=\"DSN=x",
        "FILE NAME=/no/such/file.udl",
    };
    for (const char* s : bad)
        EXPECT_THROW(resolveConnectionString(QString::fromUtf8(s)), DbError) << s;
    // A path holding a semicolon and quotes survives the round trip through connectionStringOf and
    // resolveConnectionString.
    const ConnectionTarget quoted = resolveConnectionString(
        connectionStringOf({ConnectionTarget::SQLiteFile, QStringLiteral("/a;b/\"c\".mdb")}));
    EXPECT_EQ(quoted.kind, ConnectionTarget::SQLiteFile);
    EXPECT_EQ(quoted.location, QStringLiteral("/a;b/\"c\".mdb"));
}

// A password in braces, as ODBC writes one that holds a semicolon, is read whole; a string that
// cannot be read says where, never repeating a piece of a password.
TEST_F(Connection, ErrorsNeverRepeatAPassword) {
    // Each string must fail to parse, and its error must carry the fixed prefix and neither piece
    // of the password.
    const char* bad[] = {
        "UID=kalvero;PWD=Секрет-1",
        "garbage;Password=\"Секрет-1;\"\"x\"",
        "UID=kalvero;PWD=Секрет;Хвост",
        "DSN=Protocol2;PWD={Секрет;Хвост",
        "DSN=Protocol2;PWD={Секрет}Хвост;UID=a",
        "UID=kalvero;PWD={Секрет;Хвост}",
    };
    for (const char* s : bad) {
        try {
            resolveConnectionString(QString::fromUtf8(s));
            ADD_FAILURE() << s;
        } catch (const DbError& e) {
            EXPECT_FALSE(e.message().contains(QStringLiteral("Секрет")) ||
                         e.message().contains(QStringLiteral("Хвост")))
                << e.what();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Неверная строка соединения: ")))
                << e.what();
        }
    }
    // Masking keeps keys and spacing and replaces a quoted value, or a braced one with }} standing
    // for a literal brace, by three stars.
    EXPECT_EQ(withoutPasswords(QStringLiteral("DSN=a;PWD=x;UID=b; Password = \"y;z\"")),
              QStringLiteral("DSN=a;PWD=***;UID=b; Password = ***"));
    EXPECT_EQ(withoutPasswords(QStringLiteral("DSN=a;PWD={x;}}y};UID=b")),
              QStringLiteral("DSN=a;PWD=***;UID=b"));

    // A braced password is passed on unchanged inside the DSN string.
    const QString braced = QStringLiteral("DSN=Protocol2;UID=u;PWD={hosp;Ta}}il}");
    EXPECT_EQ(resolveConnectionString(braced).location, braced);
    // Through a data link, the password goes on to the data source whole.
    EXPECT_EQ(resolveConnectionString(QStringLiteral("Provider=MSDASQL.1;Data Source=Protocol2;"
                                                     "User ID=u;Password={hosp;Ta}}il}"))
                  .location,
              QStringLiteral("DSN=Protocol2;UID=u;PWD={hosp;Ta}}il};"));
}

// Without statistics the planner takes the organisation's index, the same for every row,
// and a date range reads the whole history.
TEST_F(Connection, TheEngineLearnsTheDataWhenAConnectionEnds) {
    ProgramFolder folder;
    const QString file =
        connectionAttempts(folder.path(), QStringLiteral("Protocol2.mdb"),
                           QStringLiteral("Protocol2"), QStringLiteral("ProtocolConnect.udl"))[0];
    // The same date-range query is planned both on the connection that filled the tables and on a
    // new one.
    const QString dateRange = QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT Patsient.PatsientID FROM Patsient, Protocol WHERE "
        "Patsient.OrganizatsiaID=1 AND Protocol.OrganizatsiaID=1 AND "
        "Protocol.PatsientID=Patsient.PatsientID AND Protocol.ProtocolDate >= '2026-03-01' AND "
        "Protocol.ProtocolDate <= '2026-03-31' GROUP BY Patsient.PatsientID");
    auto plan = [&](Database& db) {
        QSqlQuery q(db.handle());
        EXPECT_TRUE(q.exec(dateRange));
        QString text;
        while (q.next())
            text += q.value(3).toString() + u'\n';
        return text;
    };
    {
        Database db;
        db.setConnectionString(file);
        db.open();
        Transaction t(db);
        QSqlQuery q(db.handle());
        // 700 patients and 2000 protocols, with patient IDs cycling 1 to 700 and dates one day
        // apart, so a one-month range selects few protocols.
        for (int i = 1; i <= 700; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, "
                                              "OrganizatsiaID) VALUES (%1, 'П%1', 1)")
                                   .arg(i)));
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, "
                                              "OrganizatsiaID, OtdelenieID, IssledovanieID, "
                                              "Nomer, Year, ProtocolDate) VALUES (%1, %2, 1, 1, "
                                              "1, %1, 2026, '%3')")
                                   .arg(i + 1)
                                   .arg(i % 700 + 1)
                                   .arg(QDate(2020, 1, 1).addDays(i).toString(Qt::ISODate))));
        t.commit();
        // Before this connection ends, the plan does not use Protocol_i3.
        EXPECT_FALSE(plan(db).contains(QStringLiteral("Protocol_i3")));
    }
    // The first connection closed at the end of the block above; a new one must now plan with
    // Protocol_i3.
    Database again;
    again.setConnectionString(file);
    again.open();
    EXPECT_TRUE(plan(again).contains(QStringLiteral("Protocol_i3"))) << plan(again).toStdString();
}
