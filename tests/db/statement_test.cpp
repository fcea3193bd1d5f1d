/*
 * Tests the Statement wrapper the data module exposes for each named query. Every catalogued
 * statement must run on a fresh database with placeholder values, and parameters must be bound by
 * their exact names. Texts, NULLs and dates must round-trip, engine errors must surface as
 * DbError, and placeholder parsing must skip literals. Connected is a TestDatabase, and each test
 * builds its own.
 */
#include "dberror.h"
#include "dialect.h"
#include "kalverodatamodule.h"
#include "programfolder.h"
#include "qtprint.h"
#include "testdatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

using Connected = TestDatabase;

// Picks a value type from the parameter's name alone: names ending in ID or listed here get an
// integer, isDateParam names get a date, and every other name gets the text ДА.
bool isIntegerParam(const QString& p) {
    static const QStringList ints = {QStringLiteral("Nomer"),
                                     QStringLiteral("Year"),
                                     QStringLiteral("Vozrast"),
                                     QStringLiteral("State"),
                                     QStringLiteral("Kusochki1"),
                                     QStringLiteral("Kusochki2"),
                                     QStringLiteral("ZakluchenieOrder"),
                                     QStringLiteral("VrachOrder")};
    return p.endsWith(QStringLiteral("ID")) || ints.contains(p);
}

bool isDateParam(const QString& p) {
    return p.endsWith(QStringLiteral("Date")) || p == u"InTime";
}

} // namespace

TEST(Statements, EveryNamedStatementRunsOnANewDatabase) {
    Connected c;
    const auto statements = c.dm.namedStatements();
    // The module must expose exactly as many named statements as the catalogue lists.
    EXPECT_EQ(statements.size(), statementCatalogue().size());
    for (Statement* s : statements) {
        SCOPED_TRACE(s->name().toStdString());
        // A text with line breaks fails unless it contains at least one CRLF, so a text that has
        // only bare LF breaks is rejected.
        EXPECT_FALSE(s->text().contains(u'\n') && !s->text().contains(QStringLiteral("\r\n")));
        for (const QString& p : s->params()) {
            if (isIntegerParam(p))
                s->bind(p, 1);
            else if (isDateParam(p))
                s->bind(p, QDate(2004, 3, 15));
            else
                s->bind(p, QStringLiteral("ДА"));
        }
        // SELECT texts are opened and read to the end; everything else is executed. ASSERT stops
        // at the first statement that throws, and SCOPED_TRACE names it.
        if (s->text().startsWith(QStringLiteral("SELECT"), Qt::CaseInsensitive)) {
            ASSERT_NO_THROW(s->open());
            while (s->next()) {
            }
            s->close();
        } else {
            ASSERT_NO_THROW(s->execute());
        }
    }
}

TEST(Statements, ParametersMustBeBoundByTheirExactNames) {
    Connected c;
    Statement& s = c.dm.ADOQueryProtocolCount;
    // Binding checks the name at once, case-sensitively and against the text; a parameter left
    // unbound is caught only at open.
    EXPECT_THROW(s.bind(QStringLiteral("patsientid"), 1), DbError); // case matters
    EXPECT_THROW(s.bind(QStringLiteral("ProtocolID"), 1), DbError); // not in the text
    s.bind(QStringLiteral("PatsientID"), 1);
    EXPECT_THROW(s.open(), DbError); // OrganizatsiaID unbound
    s.bind(QStringLiteral("OrganizatsiaID"), 1);
    // On a fresh database the ProtocolCount column of the single result row is 0.
    EXPECT_EQ(s.scalar(QStringLiteral("ProtocolCount")), 0);
}

TEST(Statements, TextsTravelUnchanged) {
    Connected c;
    // An apostrophe, double quotes, a backslash, braces, an empty string, a character outside the
    // Basic Multilingual Plane (a surrogate pair in QString) and CRLF.
    const QStringList names = {
        QStringLiteral("О'Коннор \"Джон\" \\n {x}"),
        QStringLiteral(""),
        QStringLiteral("Ёлкин 😀 ∑"),
        QStringLiteral("Строка\r\nвторая"),
    };
    int id = 0;
    for (const QString& name : names) {
        c.dm.ADOQueryPatsientInsert.bind(QStringLiteral("PatsientID"), ++id)
            .bind(QStringLiteral("FIO"), name)
            .bind(QStringLiteral("Pol"), QStringLiteral("М"))
            .bind(QStringLiteral("Karta"), QString())
            .bind(QStringLiteral("PatsientGroupID"), 1)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
    }
    QSqlQuery q(c.dm.ADOConnection.handle());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT FIO, Karta FROM Patsient ORDER BY PatsientID")));
    for (const QString& name : names) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), name);
        // Even Karta, bound from a default QString, comes back non-NULL.
        EXPECT_FALSE(q.value(1).isNull()); // an empty text is stored as text, not NULL
    }
    // The highest of the ids 1 to 4 given above.
    EXPECT_EQ(c.dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID")), 4);
}

TEST(Statements, ReadingNullsAndDates) {
    Connected c;
    QSqlQuery q(c.dm.ADOConnection.handle());
    // The row is written directly, bypassing Statement, with the date as ISO text and InTime as
    // date plus time text.
    ASSERT_TRUE(q.exec(QStringLiteral(
        "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, OrganizatsiaID, "
        "IssledovanieID, InDate, InTime) VALUES (5, 5, 0, 1, 1, '2004-03-15', "
        "'2004-03-15 10:20:30')")));
    Statement& s = c.dm.ADOQueryNapravlenie;
    s.bind(QStringLiteral("ProtocolID"), 5)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("IssledovanieID"), 1)
        .bind(QStringLiteral("NapravlenieTypeID"), 0)
        .open();
    ASSERT_TRUE(s.next());
    // A NULL integer reads as 0, a NULL text as an empty QString and a NULL date as invalid.
    EXPECT_EQ(s.integer(QStringLiteral("kusochki1")), 0); // NULL, and the name ignores case
    EXPECT_EQ(s.text(QStringLiteral("ResultNomer")), QString());
    EXPECT_FALSE(s.date(QStringLiteral("ResultDate")).isValid());
    EXPECT_EQ(s.date(QStringLiteral("InDate")), QDate(2004, 3, 15));
    EXPECT_EQ(s.dateTime(QStringLiteral("InTime")),
              QDateTime(QDate(2004, 3, 15), QTime(10, 20, 30)));
    // An unknown column throws instead of returning an empty value; the second next shows only one
    // row matched.
    EXPECT_THROW(s.text(QStringLiteral("NoSuchColumn")), DbError);
    EXPECT_FALSE(s.next());
}

TEST(Statements, DistinctValuesByIndexProbesEndWithNull) {
    Connected c;
    // Study 1 has Трахеит. twice, Бронхит. and a NULL; study 2 has Отказ.; study 3 has nothing.
    c.sql(QStringLiteral(
        "INSERT INTO Zakluchenie (ZakluchenieID, ProtocolID, ZakluchenieText, ZakluchenieOrder, "
        "IssledovanieID, OrganizatsiaID) VALUES (1, 1, 'Трахеит.', 1, 1, 1), (2, 2, 'Бронхит.', 1, "
        "1, 1), (3, 3, 'Трахеит.', 1, 1, 1), (4, 4, NULL, 1, 1, 1), (5, 5, 'Отказ.', 1, 2, 1)"));
    auto texts = [&c](int study) {
        Statement& s = c.dm.ADOQueryZakluchenies;
        s.bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .open();
        QStringList out;
        while (s.next())
            out << (s.isNull(QStringLiteral("ZakluchenieText"))
                        ? QStringLiteral("NULL")
                        : s.text(QStringLiteral("ZakluchenieText")));
        s.close();
        return out;
    };
    // Values come back distinct and sorted with NULL last: the duplicate Трахеит. appears once,
    // after Бронхит. (Б before Т).
    EXPECT_EQ(texts(1), (QStringList{QStringLiteral("Бронхит."), QStringLiteral("Трахеит."),
                                     QStringLiteral("NULL")}));
    EXPECT_EQ(texts(2), QStringList{QStringLiteral("Отказ.")});
    EXPECT_EQ(texts(3), QStringList{});
    // Without a condition: every row of the table.
    EXPECT_EQ(c.rows(distinctByIndexProbes(QStringLiteral("Zakluchenie"),
                                           QStringLiteral("ZakluchenieText"), QString()))
                  .size(),
              4);
}

TEST(Statements, EngineErrorsCarryTheEngineText) {
    Connected c;
    // Dropping the table makes opening fail in the engine; the DbError message must carry the
    // table's name in some case.
    QSqlQuery(c.dm.ADOConnection.handle()).exec(QStringLiteral("DROP TABLE Apparat"));
    try {
        c.dm.ADOQueryApparats.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("apparat"), Qt::CaseInsensitive))
            << e.what();
    }
    // The statement can run again once the cause is gone.
    QSqlQuery(c.dm.ADOConnection.handle())
        .exec(QStringLiteral("CREATE TABLE Apparat (ApparatID INTEGER, ApparatName TEXT)"));
    // The retry comes after the connection is closed, and MAX over the empty recreated table reads
    // as 0.
    c.dm.ADOConnection.close();
    EXPECT_EQ(c.dm.ADOQueryMaxApparatID.scalar(QStringLiteral("MaxApparatID")), 0);
}

TEST(Statements, PlaceholdersSkipLiterals) {
    // The quoted ':no' and '10:30' are skipped, the :: cast yields no name, a name may hold digits
    // and an underscore, and names come in order of appearance.
    EXPECT_EQ(placeholdersOf(QStringLiteral("SELECT ':no' FROM T WHERE A=:A AND B=:B_2 AND "
                                            "C='10:30' AND D::text=:D")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B_2"), QStringLiteral("D")}));
}
