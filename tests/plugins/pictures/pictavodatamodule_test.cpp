#include "dberror.h"
#include "odbcsetup.h"
#include "pictavodatamodule.h"
#include "testpictures.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace pictavo;

namespace {

// A program folder whose pictures database is connected, on the engine under test.
struct Pictures {
    ProgramFolder folder;
    TPictavoDataModule dm;
    Pictures() {
        PutPicturesOnEngine(folder);
        dm.ConnectImages(folder.path());
        dm.ADOImageConnection.open();
    }
    void on(int protocol, int patient, int org) {
        dm.CurrentProtocolID = QString::number(protocol);
        dm.PatsientFilter =
            QStringLiteral(" SELECT * FROM (SELECT P.* FROM Patsient P WHERE OrganizatsiaID=%1 "
                           "ORDER BY FIO ) P WHERE P.PatsientID=%2")
                .arg(org)
                .arg(patient);
    }
    QStringList comments() {
        QStringList ids, items;
        dm.ListImages(ids, items);
        return items;
    }
    void sql(const QString& statement) {
        QSqlQuery q(dm.ADOImageConnection.handle());
        ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
};

} // namespace

TEST(PictavoDataModule, IdentifiersComeOutOfTheHostsTexts) {
    struct Case {
        const char* protocol;
        const char* filter;
        bool taken;
        const char* org;
        const char* patient;
    };
    const Case cases[] = {
        {"7",
         " SELECT * FROM ( SELECT * FROM Patsient WHERE OrganizatsiaID=1 ORDER BY FIO ) P "
         "WHERE P.PatsientID=12",
         true, "1", "12"},
        {"7", "x OrganizatsiaID=25 AND y OrganizatsiaID=3 P.PatsientID=4", true, "25", "4"},
        {"", "OrganizatsiaID=1 P.PatsientID=4", false, "", ""},
        {"7", " SELECT * FROM Patsient WHERE OrganizatsiaID=1 ORDER BY FIO", false, "1", ""},
        {"7", "OrganizatsiaID=1 P.PatsientID=4 OR 1=1", false, "1", "4 OR 1=1"},
        {"7;DROP", "OrganizatsiaID=1 P.PatsientID=4", false, "1", "4"},
        {"7", "OrganizatsiaID=1' P.PatsientID=4", false, "1'", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        TPictavoDataModule dm;
        dm.CurrentProtocolID = QString::fromUtf8(c.protocol);
        dm.PatsientFilter = QString::fromUtf8(c.filter);
        EXPECT_EQ(dm.TakeIdentifiers(), c.taken);
        if (*c.protocol) {
            EXPECT_EQ(dm.OrgID, QString::fromUtf8(c.org));
            EXPECT_EQ(dm.PatsientID, QString::fromUtf8(c.patient));
        }
    }
}

TEST(PictavoDataModule, ProposedFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Снимок", "Снимок.jpg"},
        {"scan.jpeg", "scan.jpeg"},
        {"КАРИНА.JPG", "КАРИНА.JPG"},
        {"bronchus.JpEg", "bronchus.JpEg"},
        {"photo.png", "photo.png.jpg"},
        {"", ".jpg"},
        {"../../etc/passwd", ".._.._etc_passwd.jpg"},
        {"a\\b\nc", "a_b_c.jpg"},
    };
    for (const auto& [comment, proposed] : cases)
        EXPECT_EQ(ProposedFileName(QString::fromUtf8(comment)), QString::fromUtf8(proposed))
            << comment;
}

TEST(PictavoDataModule, TheFirstOfTheFourConnectionsThatOpens) {
    struct Case {
        const char* name;
        std::function<void(ProgramFolder&)> prepare;
        int attempt; // 0: none opens
    };
    const std::vector<Case> cases = {
        {"the file", [](ProgramFolder&) {}, 1},
        {"the data source",
         [](ProgramFolder& f) {
             QFile::rename(f.file(QStringLiteral("Pictavos.mdb")), f.file(QStringLiteral("p.db")));
             OdbcSetup::addSqliteDataSource(QStringLiteral("Pictavo"),
                                            f.file(QStringLiteral("p.db")));
         },
         3},
        {"the data link file",
         [](ProgramFolder& f) {
             QFile::rename(f.file(QStringLiteral("Pictavos.mdb")), f.file(QStringLiteral("q.db")));
             writeBytes(f.file(QStringLiteral("PictavoConnect.udl")),
                        "Provider=SQLite;Data Source=\"" + f.file(QStringLiteral("q.db")).toUtf8() +
                            '"');
         },
         4},
        {"a file that is not ours",
         [](ProgramFolder& f) {
             QFile::remove(f.file(QStringLiteral("Pictavos.mdb")));
             QFile::copy(f.mainDatabase(), f.file(QStringLiteral("Pictavos.mdb")));
         },
         0},
        {"nothing", [](ProgramFolder& f) { QFile::remove(f.file(QStringLiteral("Pictavos.mdb"))); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.attempt == 3 && !OdbcSetup::sqliteDriverAvailable())
            continue;
        ProgramFolder folder;
        if (TestingPostgres() && c.name == std::string("a file that is not ours"))
            continue; // the main database is on the server there
        c.prepare(folder);
        TPictavoDataModule dm;
        if (c.attempt == 0) {
            try {
                dm.ConnectImages(folder.path());
                ADD_FAILURE() << "connected";
            } catch (const PictavoError& e) {
                const QStringList lines = QString::fromUtf8(e.what()).split(u'\n');
                ASSERT_EQ(lines.size(), 2);
                EXPECT_EQ(lines[0],
                          QStringLiteral("Невозможно установить соединение с базой данных!"));
                EXPECT_TRUE(lines[1].contains(folder.file(QStringLiteral("Pictavos.mdb"))));
                EXPECT_TRUE(lines[1].contains(QStringLiteral("«Pictavo»")));
                EXPECT_TRUE(lines[1].contains(folder.file(QStringLiteral("PictavoConnect.udl"))));
            }
            continue;
        }
        dm.ConnectImages(folder.path());
        EXPECT_EQ(dm.ADOImageConnection.connectionString(),
                  TPictavoDataModule::ConnectionAttempts(folder.path())[c.attempt - 1]);
        EXPECT_FALSE(dm.ADOImageConnection.isOpen()); // opened for each use of the window
    }
}

TEST(PictavoDataModule, PicturesOfOneProtocolOnlyInTheOrderAttached) {
    Pictures p;
    const struct {
        int protocol, patient, org;
        const char* comment;
    } rows[] = {
        {5, 2, 1, "первый"},         {6, 2, 1, "другой протокол"},
        {5, 3, 1, "другой пациент"}, {5, 2, 2, "другая организация"},
        {5, 2, 1, "второй"},
    };
    for (const auto& r : rows) {
        p.on(r.protocol, r.patient, r.org);
        p.dm.InsertImage(QByteArray("\xFF\xD8", 2) + r.comment, QString::fromUtf8(r.comment));
    }
    // A row the server put first keeps its place in the list: the order is the attaching.
    p.on(5, 2, 1);
    QStringList ids, items;
    p.dm.ListImages(ids, items);
    EXPECT_EQ(items, (QStringList{QStringLiteral("первый"), QStringLiteral("второй")}));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_LT(ids[0].toInt(), ids[1].toInt()); // assigned by the database
    EXPECT_EQ(p.dm.LoadImage(ids[1]), QByteArray("\xFF\xD8", 2) + "второй");

    p.dm.DeleteImage(ids[0]);
    EXPECT_EQ(p.comments(), QStringList{QStringLiteral("второй")});
    EXPECT_EQ(p.dm.LoadImage(ids[0]), QByteArray());

    // A null comment is an empty item; without a protocol nothing is listed.
    p.sql(QStringLiteral("UPDATE Pictavo SET Comment = NULL WHERE ImageID = %1").arg(ids[1]));
    EXPECT_EQ(p.comments(), QStringList{QString()});
    p.dm.CurrentProtocolID.clear();
    EXPECT_TRUE(p.comments().isEmpty());
    EXPECT_THROW(p.dm.InsertImage("x", QStringLiteral("x")), PictavoError);
}

// What goes on the printed protocol: stored beside the pictures, the list in the order given,
// the chosen ones read for the document in that order; a deleted picture takes its mark along.
// A database of an earlier version gets the table.
TEST(PictavoDataModule, PicturesOnTheProtocolInTheOrderGiven) {
    Pictures p;
    p.sql(QStringLiteral("DROP TABLE PictavoDocument"));
    p.dm.AddLaterTables();
    p.on(5, 2, 1);
    for (const char* name : {"первый", "второй", "третий"})
        p.dm.InsertImage(QByteArray("\xFF\xD8", 2) + name, QString::fromUtf8(name));
    p.on(6, 2, 1);
    p.dm.InsertImage("other", QStringLiteral("другой протокол"));
    p.on(5, 2, 1);
    QStringList ids, items;
    QList<DocumentMark> marks;
    p.dm.ListImages(ids, items, &marks);
    EXPECT_EQ(marks, QList<DocumentMark>(3));
    // The third first, the first off the protocol.
    const QStringList order = {ids[2], ids[0], ids[1]};
    p.dm.StoreDocumentMarks(order, {{true, QStringLiteral("Шпора")},
                                    {false, QStringLiteral("не печатать")},
                                    {true, QString()}});
    p.dm.ListImages(ids, items, &marks);
    EXPECT_EQ(items, (QStringList{QStringLiteral("третий"), QStringLiteral("первый"),
                                  QStringLiteral("второй")}));
    EXPECT_EQ(marks, (QList<DocumentMark>{{true, QStringLiteral("Шпора")},
                                          {false, QStringLiteral("не печатать")},
                                          {true, QString()}}));
    const auto printed = [&] {
        QStringList out;
        for (const StoredPicture& s : p.dm.DocumentPictures(5, 2, 1))
            out << QString::fromUtf8(s.bytes.mid(2)) + u'/' + s.caption;
        return out;
    };
    EXPECT_EQ(printed(), (QStringList{QStringLiteral("третий/Шпора"), QStringLiteral("второй/")}));
    EXPECT_FALSE(p.dm.ADOImageConnection.isOpen());      // read, then closed
    EXPECT_TRUE(p.dm.DocumentPictures(5, 3, 1).empty()); // another patient's protocol
    p.dm.ADOImageConnection.open();
    p.dm.DeleteImage(ids[0]);
    EXPECT_EQ(printed(), QStringList{QStringLiteral("второй/")});
    p.dm.ADOImageConnection.open();
    QSqlQuery left(p.dm.ADOImageConnection.handle());
    ASSERT_TRUE(left.exec(QStringLiteral("SELECT count(*) FROM PictavoDocument")) && left.next());
    EXPECT_EQ(left.value(0).toInt(), 2);
}

TEST(PictavoDataModule, TenMegabytesRoundTripByteForByte) {
    Pictures p;
    p.on(1, 1, 1);
    QByteArray big(10 * 1024 * 1024, '\0');
    QRandomGenerator random(20);
    random.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    big[0] = char(0xFF), big[1] = char(0xD8), big[2] = '\0', big[3] = '\\';
    p.dm.InsertImage(big, QStringLiteral("большой"));
    QStringList ids, items;
    p.dm.ListImages(ids, items);
    ASSERT_EQ(ids.size(), 1);
    const QByteArray back = p.dm.LoadImage(ids[0]);
    EXPECT_EQ(back.size(), big.size());
    EXPECT_TRUE(back == big);
}

TEST(PictavoDataModule, ADatabaseErrorIsThrownAndTheListKeepsWhatItHad) {
    Pictures p;
    p.on(1, 1, 1);
    p.dm.InsertImage("a", QStringLiteral("a"));
    p.sql(QStringLiteral("ALTER TABLE Pictavo RENAME TO PictavoAway"));
    QStringList ids = {QStringLiteral("1")}, items = {QStringLiteral("a")};
    EXPECT_THROW(p.dm.ListImages(ids, items), DbError);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_THROW(p.dm.InsertImage("b", QStringLiteral("b")), DbError);
    EXPECT_THROW(p.dm.DeleteImage(QStringLiteral("1")), DbError);
    p.sql(QStringLiteral("ALTER TABLE PictavoAway RENAME TO Pictavo"));
    p.dm.InsertImage("b", QStringLiteral("b"));
    EXPECT_EQ(p.comments(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(PicturesTool, CreatesThePicturesTableAloneOnAServerOnce) {
    if (!OdbcSetup::sqliteDriverAvailable())
        GTEST_SKIP() << "SQLite ODBC driver not installed";
    ProgramFolder folder(false);
    const QString file = folder.file(QStringLiteral("pictures-server.db"));
    writeBytes(file, QByteArray());
    OdbcSetup::addSqliteDataSource(QStringLiteral("KalveroPicturesServer"), file);
    const auto tool = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    };
    const QStringList init = {QStringLiteral("pictures"), QStringLiteral("init"),
                              QStringLiteral("--odbc"),
                              QStringLiteral("DSN=KalveroPicturesServer")};
    EXPECT_EQ(tool(init).first, 0);
    const auto again = tool(init);
    EXPECT_EQ(again.first, 1);
    EXPECT_TRUE(again.second.contains(QStringLiteral("already exist")));
    {
        // A database an older version made: only what it lacks is added.
        Database older;
        older.setConnectionString(QStringLiteral("DSN=KalveroPicturesServer"));
        older.open();
        QSqlQuery(older.handle()).exec(QStringLiteral("DROP TABLE PictavoDocument"));
    }
    QProcess added;
    added.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), init);
    ASSERT_TRUE(added.waitForFinished(60000));
    EXPECT_EQ(added.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(added.readAllStandardOutput()),
              QStringLiteral("Table PictavoDocument created\n"));
    EXPECT_EQ(tool({QStringLiteral("pictures"), QStringLiteral("init")}).first, 2);

    // The plug-in reaches it as its data source would, and the database numbers the pictures.
    TPictavoDataModule dm;
    dm.ADOImageConnection.setConnectionString(QStringLiteral("DSN=KalveroPicturesServer"));
    dm.ADOImageConnection.open();
    const QStringList tables = dm.ADOImageConnection.handle().tables();
    EXPECT_TRUE(tables.contains(QStringLiteral("Pictavo")));
    EXPECT_TRUE(tables.contains(QStringLiteral("PictavoDocument")));
    EXPECT_FALSE(tables.contains(QStringLiteral("Patsient"))); // the tables alone
    dm.CurrentProtocolID = QStringLiteral("3");
    dm.PatsientFilter = QStringLiteral("OrganizatsiaID=1 AND P.PatsientID=2");
    dm.InsertImage("one", QStringLiteral("один"));
    dm.InsertImage("two", QStringLiteral("два"));
    QStringList ids, items;
    dm.ListImages(ids, items);
    EXPECT_EQ(items, (QStringList{QStringLiteral("один"), QStringLiteral("два")}));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(dm.LoadImage(ids[1]), QByteArray("two"));
}
