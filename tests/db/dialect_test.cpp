/*
 * Checks the SQL adaptation layer and the Russian ordering it relies on. adaptStatement gets one
 * query text and must return rewrites per engine while leaving quoted literals alone: brackets,
 * LIKE and derived tables for PostgreSQL, a RUSSIAN collation after UCase calls for SQLite.
 * compareRussian is checked as a pure comparison. The last test puts patient names into a real
 * database made by ProgramFolder and TKalveroDataModule and checks that sorting and LIKE follow
 * the Russian alphabet without regard to case. It has to connect and then open before any
 * statement runs.
 */
#include "dialect.h"
#include "kalverodatamodule.h"
#include "programfolder.h"
#include "qtprint.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

TEST(Dialect, StatementsAdaptPerEngineAndLeaveLiteralsAlone) {
    // Brackets and UCase appear both in code and inside a quoted literal, so each expected result
    // shows the literal '[x] UCase(y)' untouched while the same tokens outside it change.
    // Lower-case ucase shows the match ignores case. The nested Trim(F) shows the collation goes
    // after the outer call's closing parenthesis.
    const QString sql = QStringLiteral("SELECT [Vrach].VrachID, '[x] UCase(y)' FROM [Vrach] "
                                       "ORDER BY UCase(Patsient.FIO), ucase(Trim(F))");
    EXPECT_EQ(
        adaptStatement(sql, Engine::SQLite),
        QStringLiteral("SELECT [Vrach].VrachID, '[x] UCase(y)' FROM [Vrach] ORDER BY "
                       "UCase(Patsient.FIO) COLLATE RUSSIAN, ucase(Trim(F)) COLLATE RUSSIAN"));
    EXPECT_EQ(adaptStatement(sql, Engine::PostgreSQL),
              QStringLiteral("SELECT Vrach.VrachID, '[x] UCase(y)' FROM Vrach ORDER BY "
                             "UCase(Patsient.FIO), ucase(Trim(F))"));
    // Any engine other than the two named gets the text back exactly as given.
    EXPECT_EQ(adaptStatement(sql, Engine::Other), sql);
    // The server: LIKE ignoring case, and a name for every derived table.
    EXPECT_EQ(adaptStatement(QStringLiteral("SELECT 1 FROM T WHERE FIO LIKE 'Б%' AND X='LIKE'"),
                             Engine::PostgreSQL),
              QStringLiteral("SELECT 1 FROM T WHERE FIO ILIKE 'Б%' AND X='LIKE'"));
    // Unnamed subqueries get numbered aliases. The inner one, whose closing parenthesis comes
    // first, becomes derived1 and the outer one derived2.
    EXPECT_EQ(adaptStatement(
                  QStringLiteral(
                      "SELECT count(*) as N FROM (SELECT a FROM (SELECT a FROM b) GROUP BY a)"),
                  Engine::PostgreSQL),
              QStringLiteral("SELECT count(*) as N FROM (SELECT a FROM (SELECT a FROM b) AS "
                             "derived1 GROUP BY a) AS derived2"));
    // A derived table already followed by a name, here VrachInfo, keeps that name and gains no AS
    // alias.
    EXPECT_EQ(
        adaptStatement(QStringLiteral("SELECT 1 FROM P, (SELECT x FROM V) VrachInfo WHERE a=1"),
                       Engine::PostgreSQL),
        QStringLiteral("SELECT 1 FROM P, (SELECT x FROM V) VrachInfo WHERE a=1"));
    // Every single quote is doubled and the whole is wrapped in one pair: the three quotes of
    // О'Нил'' become six inside the outer two.
    EXPECT_EQ(quoteSqlText(QStringLiteral("О'Нил''")), QStringLiteral("'О''Нил'''''"));
}

TEST(Dialect, RussianOrder) {
    // Ё is compared as Е: ЁЛКИН against ЕЛЬЦИН is decided at the third letter, К before Ь.
    EXPECT_LT(compareRussian(u"ЁЛКИН", u"ЕЛЬЦИН"), 0);
    EXPECT_LT(compareRussian(u"ЁЛКИН", u"ЖУКОВ"), 0);
    // ЁЖИКОВ against ЕЛЕНА is decided at the second letter, Ж before Л, so the leading Ё does not
    // push the word after all Е words.
    EXPECT_LT(compareRussian(u"ЁЖИКОВ", u"ЕЛЕНА"), 0);
    // Only when the words match with Ё read as Е does Е win the tie, in both directions of the
    // call.
    EXPECT_LT(compareRussian(u"ЕЖ", u"ЁЖ"), 0);
    EXPECT_GT(compareRussian(u"ЁЖ", u"ЕЖ"), 0);
    // A word that is a prefix of another sorts first.
    EXPECT_LT(compareRussian(u"ЯКОВЛЕВ", u"ЯКОВЛЕВА"), 0);
    EXPECT_EQ(compareRussian(u"ЁЖ", u"ЁЖ"), 0);
    EXPECT_LT(compareRussian(u"ABC", u"АБВ"), 0); // Latin before Cyrillic
}

TEST(Dialect, PatientNamesSortAndMatchAsTheUserExpects) {
    ProgramFolder folder;
    TKalveroDataModule dm;
    // connect must succeed before the connection is opened and statements are bound.
    ASSERT_TRUE(dm.connect(folder.path()));
    dm.ADOConnection.open();
    const QStringList names = {
        QStringLiteral("жуков"),   QStringLiteral("Ёлкин"),   QStringLiteral("Ельцин"),
        QStringLiteral("абрамов"), QStringLiteral("Яковлев"), QStringLiteral("Борисов"),
        QStringLiteral("ёжиков"),  QStringLiteral("Алёшина"), QStringLiteral("алешин"),
        QStringLiteral("Алешина"), QStringLiteral("Алёшин")};
    // Ids are given from 1 in list order, so ёжиков gets 7, the row the last check reads.
    int id = 0;
    for (const QString& n : names)
        dm.ADOQueryPatsientInsert.bind(QStringLiteral("PatsientID"), ++id)
            .bind(QStringLiteral("FIO"), n)
            .bind(QStringLiteral("Pol"), QStringLiteral("М"))
            .bind(QStringLiteral("Karta"), QStringLiteral("1"))
            .bind(QStringLiteral("PatsientGroupID"), 1)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();

    // Reuses ADOQueryPatsientList with a replaced text, reads FIO until next is false, and closes
    // so the next call can set a new text on the same statement.
    auto run = [&](const QString& sql) {
        Statement& s = dm.ADOQueryPatsientList;
        s.setText({sql});
        s.open();
        QStringList out;
        while (s.next())
            out << s.text(QStringLiteral("FIO"));
        s.close();
        return out;
    };
    // Case is ignored and е/ё rank together, so алешин, Алёшин, Алешина and Алёшина interleave,
    // with Е before Ё only as a tie-break. ёжиков, Ёлкин and Ельцин fall between Б and Ж.
    EXPECT_EQ(run(QStringLiteral("SELECT FIO FROM Patsient ORDER BY UCase(FIO)")),
              (QStringList{
                  QStringLiteral("абрамов"), QStringLiteral("алешин"), QStringLiteral("Алёшин"),
                  QStringLiteral("Алешина"), QStringLiteral("Алёшина"), QStringLiteral("Борисов"),
                  QStringLiteral("ёжиков"), QStringLiteral("Ёлкин"), QStringLiteral("Ельцин"),
                  QStringLiteral("жуков"), QStringLiteral("Яковлев")}));
    // LIKE ignores case in every alphabet, as names are typed in any case.
    EXPECT_EQ(
        run(QStringLiteral("SELECT FIO FROM Patsient WHERE FIO LIKE 'Ж%' ORDER BY UCase(FIO)")),
        (QStringList{QStringLiteral("жуков")}));
    // The underscore stands for exactly one letter, here the leading Ё.
    EXPECT_EQ(run(QStringLiteral("SELECT FIO FROM Patsient WHERE FIO LIKE '_лкин' ORDER BY FIO")),
              (QStringList{QStringLiteral("Ёлкин")}));
    // The upper-case pattern ОВ matches the lower-case endings of абрамов, ёжиков and жуков as
    // well as Борисов.
    EXPECT_EQ(
        run(QStringLiteral("SELECT FIO FROM Patsient WHERE FIO LIKE '%ОВ' ORDER BY UCase(FIO)")),
        (QStringList{QStringLiteral("абрамов"), QStringLiteral("Борисов"), QStringLiteral("ёжиков"),
                     QStringLiteral("жуков")}));
    // UCase upper-cases Cyrillic too, ё included; id 7 is ёжиков by the insertion order above.
    EXPECT_EQ(run(QStringLiteral("SELECT UCase(FIO) AS FIO FROM Patsient WHERE PatsientID=7")),
              (QStringList{QStringLiteral("ЁЖИКОВ")}));
}
