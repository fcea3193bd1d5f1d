/*
 * Tests the listing of biopsy protocols still waiting for a result, the kalvero-db tool that
 * prints that list as CSV, and the reading of the diagnostic word list. The Awaiting fixture fills
 * a TestDatabase with protocols dated back from Clock::today(), so the expected day counts hold on
 * any run date. LoadPendingResults takes the data module, a study type (0 for every type), the day
 * to count from and an overdue threshold. seen() reduces its rows to the compared fields, and
 * PrintTo makes a failing comparison readable. The tool test checks the process output against
 * PendingResultsCsv on the same data, so both must use one threshold and study.
 */
#include "clock.h"
#include "kalverodatamodule.h"
#include "laboratoryresults.h"
#include "programfolder.h"
#include "qtprint.h"
#include "testdatabase.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A date as the test's own statements write it.
QString daysAgo(int days) {
    // The ISO date is wrapped in single quotes so it drops into an INSERT as a string literal;
    // daysAgo(20) gives the date twenty days before Clock::today(), and daysAgo(0) gives today.
    return u'\'' + Clock::today().addDays(-days).toString(Qt::ISODate) + u'\'';
}

// A department whose awaited results are known, dated back from today.
struct Awaiting : TestDatabase {
    Awaiting() {
        // Protocol 3 shows that a result needs both a date and non-blank text: its cytology row
        // has a date but only a space, and its histology row has text but no date, so both kinds
        // stay pending.
        const QString rows[] = {
            QStringLiteral("INSERT INTO Patsient VALUES (1,'Орлов О.О.','М','1',1,1),"
                           "(2,'Зайцева З.З.','Ж','2',1,1),(3,'Белова Б.Б.','Ж','3',1,1)"),
            // 1: histology asked, no result row; 2: histology with its result; 3: both kinds,
            // cytology dated without a text, histology with a text and no date; 4: no biopsy;
            // 5: of another study type; 6: "НЕТ" with a row left; 7: cytology of today.
            QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                           "Year, ProtocolDate, Tsitologia, Gistologia, OrganizatsiaID, "
                           "OtdelenieID) VALUES "
                           "(1,1,1,1,2024,%1,'НЕТ','ДА',1,1),(2,2,1,2,2024,%2,'НЕТ','ДА',1,1),"
                           "(3,3,1,3,2024,%3,'ДА','ДА',1,1),(4,1,1,4,2024,%2,'НЕТ','НЕТ',1,1),"
                           "(5,2,2,1,2024,%2,'ДА','НЕТ',1,1),(6,3,1,5,2024,%2,'НЕТ','НЕТ',1,1),"
                           "(7,2,1,6,2024,%4,'ДА','НЕТ',1,1)")
                .arg(daysAgo(20), daysAgo(40), daysAgo(10), daysAgo(0)),
            QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                           "ResultDate, ResultText, OrganizatsiaID, IssledovanieID) VALUES "
                           "(2,2,1,%1,'Бронхит',1,1),(3,3,0,%1,' ',1,1),"
                           "(6,6,0,%1,'',1,1)")
                .arg(daysAgo(1)),
            QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                           "ResultText, OrganizatsiaID, IssledovanieID) VALUES "
                           "(3,3,1,'Рак',1,1)"),
            QStringLiteral("INSERT INTO VrachType VALUES (1,'Агеев',1),(2,'Белов',1)"),
            QStringLiteral("INSERT INTO Vrach VALUES (1,3,2,1,1,2),(3,3,1,1,1,1),(5,1,2,1,1,1)"),
        };
        for (const QString& row : rows)
            sql(row);
    }
};

// Holds the PendingResult fields the tests compare, with a defaulted operator== so a whole list is
// checked in one EXPECT_EQ.
struct Seen {
    int protocol, kind, days;
    bool overdue;
    QStringList physicians;
    bool operator==(const Seen&) const = default;
};

// Keeps the order LoadPendingResults returned, which every expectation relies on.
std::vector<Seen> seen(const std::vector<PendingResult>& pending) {
    std::vector<Seen> out;
    for (const PendingResult& r : pending)
        out.push_back({r.protocolID, r.kind, r.daysWaited, r.overdue, r.physicians});
    return out;
}

// gtest finds this overload by argument lookup in the same namespace and prints a failing row as
// {protocol,kind,days,overdue,names joined by +}.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << '{' << s.protocol << ',' << s.kind << ',' << s.days << ',' << s.overdue << ','
        << s.physicians.join(u'+').toStdString() << '}';
}

} // namespace

// Protocol 7 asks only cytology and protocol 1 only histology, so kind 0 and kind 1 follow those
// asks. Protocol 2 has its result, 4 and 6 asked for neither, and 5 is study type 2, which leaves
// 1, 3 twice and 7, ordered by days waited 20, 10, 10, 0. Within protocol 3, kind 0 comes before
// kind 1. Only the 20-day wait is past the default threshold.
TEST(PendingResults, ListsTheBiopsiesWithoutAResultOldestFirst) {
    Awaiting a;
    const std::vector<PendingResult> pending =
        LoadPendingResults(a.dm, 1, Clock::today(), kDefaultPendingDays);
    EXPECT_EQ(seen(pending),
              (std::vector<Seen>{
                  {1, 1, 20, true, {QStringLiteral("Белов")}},
                  {3, 0, 10, false, {QStringLiteral("Агеев"), QStringLiteral("Белов")}},
                  {3, 1, 10, false, {QStringLiteral("Агеев"), QStringLiteral("Белов")}},
                  {7, 0, 0, false, {}},
              }));
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0].patient, QStringLiteral("Орлов О.О."));
    EXPECT_EQ(pending[0].patientID, 1);
    EXPECT_EQ(pending[0].nomer, 1);
    // The patient name, ids and date come from the Patsient and Protocol rows. In the loop after
    // this check, counting from fifteen days ago puts protocols 3 and 7 in the future.
    EXPECT_EQ(pending[0].protocolDate, Clock::today().addDays(-20));
    // A protocol dated after the day asked about has waited no days, never fewer.
    for (const PendingResult& r :
         LoadPendingResults(a.dm, 1, Clock::today().addDays(-15), kDefaultPendingDays))
        EXPECT_GE(r.daysWaited, 0) << r.protocolID;
}

// Overdue means strictly more days than the threshold. With 9, both the 20-day and the 10-day
// waits are marked, giving 1, 3, 3. With 10, the 10-day waits are not marked. With 20, nothing is.
TEST(PendingResults, TheThresholdMarksTheOldOnes) {
    Awaiting a;
    for (const auto& [threshold, overdue] :
         {std::pair{9, std::vector<int>{1, 3, 3}}, std::pair{10, std::vector<int>{1}},
          std::pair{20, std::vector<int>{}}}) {
        std::vector<int> marked;
        for (const PendingResult& r : LoadPendingResults(a.dm, 1, Clock::today(), threshold))
            if (r.overdue)
                marked.push_back(r.protocolID);
        EXPECT_EQ(marked, overdue) << threshold;
    }
}

// Study type 0 takes every type, which adds protocol 5; at forty days it sorts first, giving 5, 1,
// 3, 3, 7. Asking for type 2 returns protocol 5 alone.
TEST(PendingResults, EveryStudyTypeOrOne) {
    Awaiting a;
    std::vector<int> all;
    for (const PendingResult& r : LoadPendingResults(a.dm, 0, Clock::today(), 14))
        all.push_back(r.protocolID);
    EXPECT_EQ(all, (std::vector<int>{5, 1, 3, 3, 7}));
    ASSERT_EQ(LoadPendingResults(a.dm, 2, Clock::today(), 14).size(), 1u);
    EXPECT_EQ(LoadPendingResults(a.dm, 2, Clock::today(), 14)[0].protocolID, 5);
}

// Runs the built kalvero-db binary on the fixture's folder with threshold 9 and study 1, the same
// arguments as the library call it is compared with.
TEST(PendingResults, TheToolPrintsTheWindowsList) {
    Awaiting a;
    QProcess p;
    p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
            {QStringLiteral("pending"), a.folder.path(), QStringLiteral("--days"),
             QStringLiteral("9"), QStringLiteral("--study"), QStringLiteral("1")});
    // Sixty seconds bounds the wait, so a hung tool fails the test instead of stalling it.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString csv = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(csv, PendingResultsCsv(LoadPendingResults(a.dm, 1, Clock::today(), 9)));
    // Rows end in CRLF. The five lines are the four pending rows of study 1 plus one line before
    // them, so lines[2] is the cytology row of protocol 3.
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    // The physician names are joined by a semicolon and a space, and the ten days waited are
    // followed by 1 because ten exceeds the threshold 9.
    EXPECT_EQ(lines[2], QStringLiteral("3,3,2024,%1,3,Белова Б.Б.,1,Цитология,Агеев; Белов,10,1")
                            .arg(Clock::today().addDays(-10).toString(Qt::ISODate)));

    // Each of these argument lists must fail with exit code 2 and the usage text: no folder, a day
    // count that is no number, a --connection option and an unknown --weeks option.
    for (const QStringList& bad :
         {QStringList{QStringLiteral("pending")},
          QStringList{QStringLiteral("pending"), a.folder.path(), QStringLiteral("--days"),
                      QStringLiteral("много")},
          QStringList{QStringLiteral("pending"), a.folder.path(), QStringLiteral("--connection"),
                      QStringLiteral("DSN=Protocol2")},
          QStringList{QStringLiteral("pending"), a.folder.path(), QStringLiteral("--weeks"),
                      QStringLiteral("2")}}) {
        QProcess run;
        run.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), bad);
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitCode(), 2) << bad.join(u' ').toStdString();
        EXPECT_TRUE(run.readAllStandardError().contains("kalvero-db pending"));
    }
    // An empty folder passes argument parsing but holds nothing to connect to, so the tool exits
    // with 1 and the connection error instead of 2.
    QTemporaryDir empty;
    QProcess none;
    none.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               {QStringLiteral("pending"), empty.path()});
    ASSERT_TRUE(none.waitForFinished(60000));
    EXPECT_EQ(none.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(none.readAllStandardError())
                    .contains(QStringLiteral("Невозможно установить соединение")));
}

// Parsing drops everything from '#' on, trims each line, skips blank ones and lowercases the rest.
// Matching ignores case and needs the stem at the start of a word. The first stem appears inside
// the first word of the third case, which still does not match. A parenthesis before the word, as
// in the fifth case, still lets it begin a word, and an empty text matches nothing.
TEST(DiagnosticWords, AStemBeginsAWord) {
    const QStringList words = ParseDiagnosticWords(
        QStringLiteral("# comment\n  рак \n\nтуберкул # the disease\nГранулем\n"));
    EXPECT_EQ(words, (QStringList{QStringLiteral("рак"), QStringLiteral("туберкул"),
                                  QStringLiteral("гранулем")}));
    const struct {
        const char* text;
        bool diagnostic;
    } cases[] = {
        {"Плоскоклеточный рак", true},       {"РАКОВЫЕ клетки", true},
        {"Характер воспаления", false},      {"Туберкулёзная гранулёма", true},
        {"(рак) под вопросом", true},        {"", false},
        {"Признаков туберкулеза нет", true}, // the list finds words; it reads no negation
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDiagnostic(QString::fromUtf8(c.text), words), c.diagnostic) << c.text;
}

// A missing file gives the default list with fromFile false.
TEST(DiagnosticWords, TheFileBesideTheProgramOrTheDefault) {
    QTemporaryDir folder;
    const DiagnosticWords missing = LoadDiagnosticWords(folder.path());
    EXPECT_FALSE(missing.fromFile);
    EXPECT_EQ(missing.words, DefaultDiagnosticWords());
    EXPECT_TRUE(missing.words.contains(QStringLiteral("карцином")));
    EXPECT_TRUE(missing.words.contains(QStringLiteral("гранулем")));
    // The copy the build puts beside the program is the default list.
    EXPECT_EQ(LoadDiagnosticWords(QStringLiteral(KALVERO_BIN_DIR)).words, DefaultDiagnosticWords());

    const QString path = folder.filePath(QString::fromLatin1(kDiagnosticWordsFile));
    // The UTF-8 byte-order mark is stripped and each word is lowercased.
    writeBytes(path, QByteArray("\xEF\xBB\xBF") + QStringLiteral("Опухоль\nсаркоидоз\n").toUtf8());
    EXPECT_EQ(LoadDiagnosticWords(folder.path()).words,
              (QStringList{QStringLiteral("опухоль"), QStringLiteral("саркоидоз")}));
    // Bytes that are not valid UTF-8 are still read as a list, and the CRLF ending is trimmed, so
    // the result is one lowercased word with fromFile true.
    writeBytes(path, QByteArray("\xd0\xe0\xea\r\n")); // "Рак" in Windows-1251
    const DiagnosticWords old = LoadDiagnosticWords(folder.path());
    EXPECT_TRUE(old.fromFile);
    EXPECT_EQ(old.words, QStringList{QStringLiteral("рак")});
}
