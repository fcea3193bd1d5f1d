/*
 * Tests the workload, nosology and yield reports, both as built data and as documents in the
 * browser, word-processor (RTF) and spreadsheet formats. Two fixtures, Counted and Yielding, fill
 * a TestDatabase with a small month whose counts were worked out by hand; other tests use a
 * generated folder. Rendered documents are converted by LibreOffice to CSV, text, HTML or PDF and
 * read back, so those tests first assert that the conversion produced something. Helpers in the
 * anonymous namespaces find rows and check that each line of counts sits in its own columns. Some
 * tests run the kalvero-db tool and compare its output byte for byte with ReportDocument.
 */
#include "dberror.h"
#include "kalverodatamodule.h"
#include "lotext.h"
#include "programfolder.h"
#include "qtprint.h"
#include "reportdocuments.h"
#include "reportmodel.h"
#include "testdatabase.h"
#include "win1251.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

// A department whose counts for March 2024 are known:
// groups 1 and 2 have patients with protocols, groups 3 and 4 have none.
struct Counted : TestDatabase {
    // Three patients and seven protocols. By the tests, Орлов and Зайцев are in group 1 and Белова
    // in group 2. Protocol 5 (April) and protocol 7 (29 February) fall outside March. Protocol 6,
    // on 31 March, falls inside it. Protocol 4 is for study 7. The doubled quote in 'О''Хара' is
    // SQL escaping for one apostrophe, so the ward's name reaches the reports as О'Хара.
    Counted() {
        // In the Vrach rows, protocols 1 and 4 each have two physicians. In the Zakluchenie rows,
        // protocol 1 gives Бронхит twice, protocol 2 gives Эмфизема then Трахеит, and protocol 6
        // gives Бронхит.
        const char* rows[] = {
            "INSERT INTO Patsient VALUES "
            "(1,'Орлов','М','1',1,1),(2,'Зайцев','М','2',1,1),(3,'Белова','Ж','3',2,1)",
            "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Otdelenie, "
            "ProtocolDate, Year, "
            "Tsitologia, Lecheb, Smiv, OrganizatsiaID, OtdelenieID, Nomer) VALUES "
            "(1,1,1,'Хирургия','2024-03-01',2024,'ДА','ДА','НЕТ',1,1,1),"
            "(2,2,1,'Терапия','2024-03-15',2024,'НЕТ','НЕТ','ДА',1,1,2),"
            "(3,3,2,'О''Хара','2024-03-20',2024,'ДА','НЕТ','НЕТ',1,1,1),"
            "(4,1,7,'Хирургия','2024-03-20',2024,'НЕТ','НЕТ','НЕТ',1,1,1),"
            "(5,1,1,'Хирургия','2024-04-01',2024,'ДА','НЕТ','НЕТ',1,1,3),"
            "(6,3,1,'О''Хара','2024-03-31',2024,'НЕТ','НЕТ','НЕТ',1,1,4),"
            "(7,3,1,'О''Хара','2024-02-29',2024,'НЕТ','НЕТ','НЕТ',1,1,5)",
            "INSERT INTO VrachType VALUES (1,'Агеев',1),(2,'Белов',1)",
            "INSERT INTO Vrach VALUES "
            "(1,1,1,1,1,1),(3,1,2,1,1,2),(5,2,1,1,1,1),(7,4,1,1,7,1),(9,4,2,1,7,2)",
            "INSERT INTO Zakluchenie VALUES "
            "(1,1,'Бронхит.',1,1,1),(3,1,'Эмфизема.',2,1,1),(5,1,'Бронхит.',3,1,1),"
            "(7,2,'Эмфизема.',1,1,1),(9,2,'Трахеит.',2,1,1),(11,6,'Бронхит.',1,1,1)",
            "INSERT INTO OtdelenieType VALUES ('Хирургия'),('Терапия'),('О''Хара')",
        };
        // The literals are UTF-8 source text, so they are decoded with fromUtf8 before they reach
        // the database.
        for (const char* row : rows)
            sql(QString::fromUtf8(row));
    }
};

// Per the Periods test, this covers 2024-03-01 to 2024-03-31. Only the period reaches the
// builders, so the Workload kind here does not limit which report uses it.
ReportPeriod march2024() {
    return MakeReportPeriod({ReportKind::Workload, false, 2024, 3, false});
}

// value(0) gives an empty string for an empty caption, so a line with no caption matches a search
// for QString(). The test with blank conclusion texts relies on that.
const ReportLine* line(const std::vector<ReportLine>& lines, const QString& first) {
    for (const ReportLine& l : lines)
        if (l.caption.value(0) == first)
            return &l;
    // Null when no line's first caption matches; callers are expected to assert before
    // dereferencing.
    return nullptr;
}

// The cells of a CSV file as LibreOffice writes it: commas, quotes doubled, line breaks inside
// quotes kept.
QList<QStringList> csvRows(const QString& text) {
    // Starts with one row that holds one empty cell, so the first character always has a cell to
    // join. Empty text therefore yields one row with one empty cell, and a trailing newline leaves
    // a last row of one empty cell.
    QList<QStringList> rows{{QString()}};
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is a literal one: the second quote is consumed by ++i.
            // For example, "a""b" gives a"b, and the closing quote then ends quoting.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                rows.last().last() += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                rows.last().last() += c;
        } else if (c == u'"') {
            // Only the quoting state changes; any text already in the cell stays.
            quoted = true;
        } else if (c == u',') {
            rows.last() << QString();
        } else if (c == u'\n') {
            // Only an unquoted newline starts a row. A newline inside quotes stays in the cell, so
            // a two-line caption such as Отделение\nИсследование stays one cell.
            rows << QStringList{QString()};
        } else if (c != u'\r') {
            // An unquoted carriage return is dropped, so a CRLF ends a row like a bare LF.
            rows.last().last() += c;
        }
    }
    return rows;
}

// The sheet LibreOffice Calc makes of a report for the spreadsheet, as rows of cells.
QList<QStringList> asCalcSheet(const QByteArray& document) {
    // The temporary folder and everything in it is removed when this function returns, so the CSV
    // is read before then.
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/report.html");
    writeBytes(path, document);
    // The import filter name makes LibreOffice open the HTML as a Calc sheet. The export's
    // separators and encoding must agree with csvRows and with the UTF-8 decoding below.
    const QString csv =
        ConvertWithLibreOffice(path, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                               folder.path(), QStringLiteral("HTML (StarCalc)"));
    // An empty path means the conversion failed. The resulting empty list lets callers fail with a
    // readable message.
    return csv.isEmpty() ? QList<QStringList>() : csvRows(QString::fromUtf8(readBytes(csv)));
}

// The row at or after `from` whose first cell is `first`; -1 when there is none.
qsizetype findRow(const QList<QStringList>& rows, const QString& first, qsizetype from) {
    // Passing the previous match plus one moves the search forward, so a caption that occurs twice
    // is matched in order.
    for (qsizetype i = from; i < rows.size(); ++i)
        if (rows[i].value(0) == first)
            return i;
    return -1;
}

// A line of counts sits in its columns: caption, total, then a count per ward, nothing beyond.
void expectLine(const QStringList& row, const QStringList& cells) {
    // A row shorter than `cells` yields a shorter list here, so the comparison fails. Sheets
    // padded to the widest row may carry extra columns, so only their emptiness is checked, not
    // their number.
    EXPECT_EQ(row.mid(0, cells.size()), cells);
    for (const QString& beyond : row.mid(cells.size()))
        EXPECT_TRUE(beyond.isEmpty()) << row.join(u'|').toStdString();
}

// The caption's parts are joined with a newline because a caption of several parts, such as
// БИОПСИЯ over ЦИТОЛОГИЯ, is one cell with a line break. Then come the total and one count per
// ward column, in column order.
QStringList lineCells(const ReportLine& l) {
    QStringList cells{l.caption.join(u'\n'), QString::number(l.total)};
    for (int v : l.wards)
        cells << QString::number(v);
    return cells;
}

// Every patient group's name stands over the first of its wards and every line of counts in its
// columns; the row of the last line read, or -1.
qsizetype expectWorkloadSheet(const QList<QStringList>& sheet, const WorkloadReport& w) {
    // The ward row is found by its first cell, and the group row must lie directly above it, so a
    // header found at row 0 is a failure.
    const qsizetype header = findRow(sheet, QStringLiteral("Отделение\nИсследование"), 0);
    EXPECT_GT(header, 0);
    if (header <= 0)
        return -1;
    // Over the caption column the group row is empty; over the total column it holds the group
    // heading.
    QStringList groups{QString(), QStringLiteral("Группы\nпациентов")};
    QStringList wards{QStringLiteral("Отделение\nИсследование"), QStringLiteral("Всего")};
    for (const TPatsientGroup& g : w.groups) {
        // A group whose ward list is empty contributes no column. A group without protocols still
        // has one empty ward (see WorkloadCounts), so it is not skipped.
        if (g.Wards.isEmpty())
            continue;
        groups << g.GroupName;
        // A spanning cell's text lands only in its first column of the CSV. A group of three wards
        // is therefore expected as its name followed by two empty cells.
        for (qsizetype i = 1; i < g.Wards.size(); ++i)
            groups << QString(); // the group's cell spans its wards
        wards << g.Wards;
    }
    expectLine(sheet[header - 1], groups);
    expectLine(sheet[header], wards);
    qsizetype at = header;
    // The sections are read in document order. Each search starts after the previous match, so a
    // study name that is also a multi-doctor caption matches the later row.
    for (const auto* lines : {&w.studies, &w.procedures, &w.multiDoctor})
        for (const ReportLine& l : *lines) {
            at = findRow(sheet, l.caption.join(u'\n'), at + 1);
            EXPECT_GT(at, 0) << l.caption.join(u' ').toStdString();
            if (at <= 0)
                return -1;
            expectLine(sheet[at], lineCells(l));
        }
    // The last row read is returned so that callers can search for what follows the table, such as
    // the signature.
    return at;
}
} // namespace

// Monthly requests run from the first to the last day, which gives 29 days in February 2024 and 28
// in February 2023. With the second field set, the month (7) is ignored and the whole year is
// covered.
TEST(Reports, Periods) {
    const struct {
        ReportRequest request;
        QDate start, end;
        const char* text;
    } cases[] = {
        {{ReportKind::Workload, false, 2023, 12, false},
         {2023, 12, 1},
         {2023, 12, 31},
         "За декабрь 2023 г."},
        {{ReportKind::Workload, false, 2024, 2, false},
         {2024, 2, 1},
         {2024, 2, 29},
         "За февраль 2024 г."},
        {{ReportKind::Workload, false, 2023, 2, false},
         {2023, 2, 1},
         {2023, 2, 28},
         "За февраль 2023 г."},
        {{ReportKind::Nosology, true, 2024, 7, false}, {2024, 1, 1}, {2024, 12, 31}, "За 2024 г."},
    };
    // The period's text is compared as decoded UTF-8 because the expected strings are narrow
    // literals.
    for (const auto& c : cases) {
        const ReportPeriod p = MakeReportPeriod(c.request);
        EXPECT_EQ(p.start, c.start);
        EXPECT_EQ(p.end, c.end);
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
    }
}

TEST(Reports, WorkloadCounts) {
    Counted c;
    const WorkloadReport r = BuildWorkloadReport(c.dm, march2024());
    // Four groups come back, although only groups 1 and 2 have patients.
    ASSERT_EQ(r.groups.size(), 4u);
    // Терапия precedes Хирургия: ward columns are in Russian alphabetical order, not in insertion
    // order.
    EXPECT_EQ(r.groups[0].Wards,
              (QStringList{QStringLiteral("Терапия"), QStringLiteral("Хирургия")}));
    EXPECT_EQ(r.groups[1].Wards, QStringList{QStringLiteral("О'Хара")});
    // A group with no protocols keeps one column under an empty ward name. That gives 2 + 1 + 1 +
    // 1 = 5 ward columns.
    EXPECT_EQ(r.groups[2].Wards, QStringList{QString()}); // no protocols: one empty ward
    EXPECT_EQ(r.wardCount(), 5);

    // Columns: g1 Терапия, g1 Хирургия, g2 О'Хара, g3 -, g4 -.
    ASSERT_EQ(r.studies.size(), 6u); // study 7 is not shown
    EXPECT_EQ(r.studies[0].caption, QStringList{QStringLiteral("Фибробронхоскопия")});
    // Study 1 in March means protocols 1 (Хирургия), 2 (Терапия) and 6 (О'Хара). In column order
    // Терапия, Хирургия, О'Хара that gives 1, 1, 1.
    EXPECT_EQ(r.studies[0].total, 3); // the last day of March counts, April and February do not
    EXPECT_EQ(r.studies[0].wards, (QList<int>{1, 1, 1, 0, 0}));
    // Study 2 occurs only in protocol 3, whose ward is О'Хара, the third column.
    EXPECT_EQ(r.studies[1].total, 1);
    EXPECT_EQ(r.studies[1].wards, (QList<int>{0, 0, 1, 0, 0}));

    ASSERT_EQ(r.procedures.size(), 7u);
    // The line is found by its first caption part because its position among the procedure lines
    // is not what is being checked.
    const ReportLine* cyt = line(r.procedures, QStringLiteral("БИОПСИЯ"));
    ASSERT_TRUE(cyt);
    EXPECT_EQ(cyt->caption, (QStringList{QStringLiteral("БИОПСИЯ"), QStringLiteral("ЦИТОЛОГИЯ")}));
    // It counts March protocols with Tsitologia 'ДА': protocol 1 (study 1, Хирургия) and protocol
    // 3 (study 2, О'Хара). Protocol 5 has 'ДА' too but is dated in April.
    EXPECT_EQ(cyt->total, 2); // whatever the study type
    EXPECT_EQ(cyt->wards, (QList<int>{0, 1, 1, 0, 0}));
    EXPECT_EQ(r.procedures[5].caption, QStringList{QStringLiteral("РН-МЕТРИЯ")});
    // Only protocol 2 has Smiv 'ДА', so this last procedure line counts 1.
    EXPECT_EQ(r.procedures[6].total, 1); // lavage

    // Multi-doctor rows: every diagnostic study, shown or not.
    QStringList multi;
    // Only the first caption part is collected, so the study name alone is compared.
    for (const ReportLine& l : r.multiDoctor)
        multi << l.caption[0];
    // Protocol 4 has two physicians and is for study 7. Its line ends the list, although study 7
    // has no row among the studies.
    EXPECT_EQ(multi.last(), QStringLiteral("Торакоскопия"));
    EXPECT_EQ(r.multiDoctor[0].total, 1);
    // Protocol 1, the other protocol with two physicians, is in Хирургия, the second column.
    EXPECT_EQ(r.multiDoctor[0].wards, (QList<int>{0, 1, 0, 0, 0}));
    EXPECT_EQ(r.multiDoctor.back().total, 1);
}

TEST(Reports, NosologyCounts) {
    Counted c;
    const NosologyReport all = BuildNosologyReport(c.dm, march2024(), false);
    // Nosology ward columns are the wards of the month's protocols in Russian order; the
    // apostrophe sorts О'Хара first.
    EXPECT_EQ(all.wards, (QStringList{QStringLiteral("О'Хара"), QStringLiteral("Терапия"),
                                      QStringLiteral("Хирургия")}));
    ASSERT_FALSE(all.studies.empty());
    const NosologyStudy& fbs = all.studies[0];
    EXPECT_EQ(fbs.name, QStringLiteral("Фибробронхоскопия"));
    // Protocols 6, 2 and 1, one per ward column.
    EXPECT_EQ(fbs.wardTotals, (QList<int>{1, 1, 1}));
    const ReportLine* bronchitis = line(fbs.conclusions, QStringLiteral("Бронхит."));
    ASSERT_TRUE(bronchitis);
    // Protocol 1 (Хирургия) and protocol 6 (О'Хара) give Бронхит, so columns 1 and 3 count.
    // Protocol 1's second Бронхит does not count again.
    EXPECT_EQ(bronchitis->total, 2); // given twice in one protocol: counted once
    EXPECT_EQ(bronchitis->wards, (QList<int>{1, 0, 1}));
    // Эмфизема is counted once from protocol 1 and once from protocol 2.
    EXPECT_EQ(line(fbs.conclusions, QStringLiteral("Эмфизема."))->total, 2);
    EXPECT_TRUE(line(fbs.conclusions, QStringLiteral("Трахеит.")));

    // With the main-diagnosis flag only first-ranked conclusions count. Эмфизема is first only in
    // protocol 2, and Трахеит is never first, so its line disappears.
    const NosologyReport main = BuildNosologyReport(c.dm, march2024(), true);
    EXPECT_EQ(line(main.studies[0].conclusions, QStringLiteral("Эмфизема."))->total, 1);
    EXPECT_FALSE(line(main.studies[0].conclusions, QStringLiteral("Трахеит.")));
}

TEST(Reports, RtfRowsAndHeaderBoundaries) {
    WorkloadReport r;
    r.groups = {{1, QStringLiteral("А"), {QStringLiteral("a"), QStringLiteral("b")}},
                {2, QStringLiteral("Б"), {QStringLiteral("c")}},
                {3,
                 QStringLiteral("В{}\\"),
                 {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}}};
    r.studies = {{{QStringLiteral("X")}, 1, {1, 0, 0, 0, 0, 0}}};
    const QString rtf = RenderWorkloadRtf(r);
    // Splitting on \trowd leaves the document preamble at index 0. Then come the group row, the
    // ward row, the first study line and the section row.
    const QStringList rows = rtf.split(QStringLiteral("\\trowd"));
    ASSERT_GE(rows.size(), 4);
    auto boundaries = [](const QString& row) {
        QList<int> out;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("\\\\cellx(\\d+)")).globalMatch(row);
        while (it.hasNext())
            out << it.next().captured(1).toInt();
        return out;
    };
    // Each group's cell ends where its last ward does; the section row is as wide as the table.
    const QList<int> wards = boundaries(rows[2]);
    ASSERT_EQ(wards.size(), 8);
    // Each group's cell ends at its last ward: А after wards a and b (index 3), Б after c (4), В
    // after f (7). The caption and total cells keep their own boundaries.
    EXPECT_EQ(boundaries(rows[1]), (QList<int>{wards[0], wards[1], wards[3], wards[4], wards[7]}));
    // The group name's braces and backslash must come out as the RTF escapes \{, \} and \\,
    // followed by the \cell that closes the cell.
    EXPECT_TRUE(rows[1].contains(QStringLiteral("В\\{\\}\\\\\\cell ")));
    // The section heading is one cell ending where the last ward column does.
    EXPECT_EQ(boundaries(rows[4]), QList<int>{wards.last()}); // the section row
    EXPECT_TRUE(
        rows[4].contains(QStringLiteral("Исследования,  выполненные более,  чем одним врачом:")));
    // Counts are not bold, headings are; the page is A4.
    EXPECT_TRUE(rows[3].contains(QStringLiteral("\\b0 ")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("\\b ")));
    // These are A4 dimensions in twips.
    EXPECT_TRUE(rtf.contains(QStringLiteral("\\paperw11906\\paperh16838")));

    // Forty wards make parts no wider than the page's text, each beginning with the captions.
    r.groups = {{1, QStringLiteral("Стационар"), {}}};
    r.studies[0].wards.clear();
    for (int i = 0; i < 40; ++i) {
        r.groups[0].Wards << QStringLiteral("Гастроэнтерология %1").arg(i);
        r.studies[0].wards << i;
    }
    QList<int> parts;
    // Portrait and landscape A4 are both rendered. No row may end past the page's text width, and
    // every part that repeats the caption heading is counted.
    for (const bool landscape : {false, true}) {
        const RtfPage page = MakeRtfPage(QStringLiteral("A4"), landscape);
        const QStringList wide = RenderWorkloadRtf(r, page).split(QStringLiteral("\\trowd"));
        parts << 0;
        // Index 0 is the preamble, which has no cell boundaries.
        for (const QString& row : wide.mid(1)) {
            EXPECT_LE(boundaries(row).last(), page.textWidth()) << landscape;
            parts.last() += row.contains(QStringLiteral("Отделение\\line Исследование"));
        }
    }
    EXPECT_GT(parts[1], 1);
    // A landscape page fits more columns per part, so fewer parts are needed, but still more than
    // one.
    EXPECT_LT(parts[1], parts[0]); // a turned page takes more columns
}

TEST(Reports, DocumentsOfBothFormats) {
    Counted c;
    // The head's name contains angle brackets, so the HTML must escape them while the RTF text
    // keeps them as typed.
    c.dm.ADOQueryOtdelenieUdate
        .bind(QStringLiteral("OtdelenieHead"), QStringLiteral("Кузнецов <И.И.>"))
        .bind(QStringLiteral("OtdelenieID"), 1)
        .execute();
    const ReportRequest nosology{ReportKind::Nosology, false, 2024, 3, false};
    // The browser document comes as windows-1251 bytes, so it is decoded before searching.
    const QString html = win1251::decode(ReportDocument(c.dm, nosology, ReportFormat::Browser));
    EXPECT_TRUE(html.contains(QStringLiteral("<P align=\"center\">Эндоскопическое отделение</P>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<TITLE>Распределение больных по нозологическим формам</TITLE>")));
    EXPECT_TRUE(html.contains(QStringLiteral("За март 2024 г.")));
    EXPECT_TRUE(html.contains(QStringLiteral("<U>Кузнецов &lt;И.И.&gt;</U>")));
    EXPECT_TRUE(html.contains(QStringLiteral("О'Хара")));

    const ReportRequest workload{ReportKind::Workload, false, 2024, 3, false};
    const QString wHtml = win1251::decode(ReportDocument(c.dm, workload, ReportFormat::Browser));
    EXPECT_TRUE(
        wHtml.contains(QStringLiteral("<STRONG><P align=\"center\"></P>"))); // no first title
    EXPECT_TRUE(wHtml.contains(QStringLiteral("Группы<br>пациентов")));
    // colspan=2 is group 1's two wards. colspan=7 matches caption, total and five ward columns.
    EXPECT_TRUE(wHtml.contains(QStringLiteral("<TD colspan=2 style=")));
    EXPECT_TRUE(wHtml.contains(QStringLiteral("<TD colspan=7 style=")));

    // For both kinds the RTF is converted to text by LibreOffice, and the expected phrases must
    // appear in the listed order.
    for (const auto& [request, needles] :
         {std::pair{
              workload,
              QStringList{QStringLiteral("Нагрузка отделения эндоскопии"),
                          QStringLiteral("За март 2024 г."), QStringLiteral("Фибробронхоскопия"),
                          QStringLiteral("ЦИТОЛОГИЯ"), QStringLiteral("чем одним врачом"),
                          QStringLiteral("Зав.отделением"), QStringLiteral("Кузнецов <И.И.>")}},
          std::pair{nosology,
                    QStringList{QStringLiteral("Эндоскопическое отделение"),
                                QStringLiteral("Распределение больных по нозологическим формам"),
                                QStringLiteral("Подразделение"), QStringLiteral("О'Хара"),
                                QStringLiteral("Бронхит."), QStringLiteral("Кузнецов <И.И.>")}}}) {
        // Both iterations write the same temporary path, and the second one overwrites the first.
        const QString path = QDir::tempPath() + QStringLiteral("/report.rtf");
        ASSERT_TRUE(WriteDocument(path, ReportDocument(c.dm, request, ReportFormat::Rtf)));
        const QString text = ConvertToText(path);
        ASSERT_FALSE(text.isEmpty()) << "LibreOffice could not read the report";
        qsizetype from = 0;
        for (const QString& n : needles) {
            const qsizetype at = text.indexOf(n, from);
            EXPECT_GE(at, 0) << n.toStdString();
            // A missing phrase leaves the search position where it was, so the phrases after it
            // are still checked in order.
            from = at < 0 ? from : at;
        }
    }
}

TEST(Reports, TheSpreadsheetReadsEveryCountInItsColumn) {
    Counted c;
    // A head name without markup, so the sheet can be compared cell for cell.
    c.dm.ADOQueryOtdelenieUdate.bind(QStringLiteral("OtdelenieHead"), QStringLiteral("Кузнецов"))
        .bind(QStringLiteral("OtdelenieID"), 1)
        .execute();
    const ReportRequest workload{ReportKind::Workload, false, 2024, 3, false};
    const QList<QStringList> sheet =
        asCalcSheet(ReportDocument(c.dm, workload, ReportFormat::Sheet));
    ASSERT_FALSE(sheet.isEmpty()) << "LibreOffice Calc could not read the report";
    EXPECT_GE(findRow(sheet, QStringLiteral("Нагрузка отделения эндоскопии"), 0), 0);
    const qsizetype last = expectWorkloadSheet(sheet, BuildWorkloadReport(c.dm, march2024()));
    // The signature is searched after the table's last line so that no earlier cell can match.
    const qsizetype head = findRow(sheet, QStringLiteral("Зав.отделением"), last);
    ASSERT_GT(head, 0);
    // The head's name sits in the cell right after the label.
    EXPECT_EQ(sheet[head].value(1), QStringLiteral("Кузнецов"));

    const ReportRequest nosology{ReportKind::Nosology, false, 2024, 3, false};
    const QList<QStringList> nSheet =
        asCalcSheet(ReportDocument(c.dm, nosology, ReportFormat::Sheet));
    const NosologyReport n = BuildNosologyReport(c.dm, march2024(), false);
    ASSERT_GE(n.studies.size(), 2u);
    qsizetype at = 0;
    // Each study in the sheet is its name row, then a ward header row with an empty total column,
    // a totals row, and one row per conclusion, in order.
    for (const NosologyStudy& study : n.studies) {
        at = findRow(nSheet, study.name, at);
        ASSERT_GE(at, 0) << study.name.toStdString();
        ASSERT_LT(at + 2, nSheet.size());
        expectLine(nSheet[at + 1],
                   QStringList{QStringLiteral("Подразделение"), QString()} + n.wards);
        QStringList totals{QStringLiteral("Наименование"), QStringLiteral("ВСЕГО")};
        for (int v : study.wardTotals)
            totals << QString::number(v);
        expectLine(nSheet[at + 2], totals);
        // `at` now points to the totals row. Each conclusion then takes the next row, and the next
        // study's search begins from the last one.
        at += 2;
        for (const ReportLine& l : study.conclusions) {
            ASSERT_LT(at + 1, nSheet.size());
            expectLine(nSheet[++at], lineCells(l));
        }
    }
}

// A year of a whole department: groups of many wards, whose wide spanning cells Calc once laid
// over the neighbouring columns.
TEST(Reports, TheSpreadsheetHeadsEveryGroupOverItsOwnWards) {
    TestDatabase folder;
    // A generated folder is used because a real year gives groups that span many wards.
    ASSERT_TRUE(folder.folder.generate(600, 1500, 7));
    TKalveroDataModule& dm = folder.dm;
    const ReportRequest year{ReportKind::Workload, true, 2025, 1, false};
    const WorkloadReport w = BuildWorkloadReport(dm, MakeReportPeriod(year));
    // At least twenty ward columns are required so that the wide spanning cells are actually
    // exercised.
    ASSERT_GE(w.wardCount(), 20);
    const QList<QStringList> sheet = asCalcSheet(ReportDocument(dm, year, ReportFormat::Sheet));
    ASSERT_FALSE(sheet.isEmpty()) << "LibreOffice Calc could not read the report";
    // A positive result means every group, ward and line was found in its expected columns.
    EXPECT_GT(expectWorkloadSheet(sheet, w), 0);
}

// A whole department's reports as the word processor prints them: on A4, every ward's name and
// every word whole and on the page, the row headings at the head of every part.
TEST(Reports, TheWordProcessorPrintsEveryColumnOfAWideReport) {
    TestDatabase department;
    ASSERT_TRUE(department.folder.generate(600, 1500, 7));
    TKalveroDataModule& dm = department.dm;
    QTemporaryDir folder;
    // Page images are written to the test output folder, and the folder is created if missing.
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    for (const ReportRequest& request :
         {ReportRequest{ReportKind::Workload, true, 2025, 1, false},
          ReportRequest{ReportKind::Nosology, true, 2025, 1, false}}) {
        const bool workload = request.kind == ReportKind::Workload;
        SCOPED_TRACE(workload ? "workload" : "nosology");
        const QString rtf = folder.path() + (workload ? QStringLiteral("/workload.rtf")
                                                      : QStringLiteral("/nosology.rtf"));
        writeBytes(rtf, ReportDocument(dm, request, ReportFormat::Rtf));
        const QString pdf = ConvertWithLibreOffice(rtf, QStringLiteral("pdf"), folder.path());
        ASSERT_FALSE(pdf.isEmpty()) << "LibreOffice could not read the report";
        // The first page is rasterized at 50 dpi as a PNG for inspection; the exit code is not
        // checked.
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"),
                           QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                           QStringLiteral("1"), pdf,
                           shots + (workload ? QStringLiteral("/writer-workload")
                                             : QStringLiteral("/writer-nosology"))});
        QStringList wards;
        if (workload) {
            const WorkloadReport w = BuildWorkloadReport(dm, MakeReportPeriod(request));
            for (const TPatsientGroup& g : w.groups)
                wards << g.Wards;
        } else {
            wards = BuildNosologyReport(dm, MakeReportPeriod(request), false).wards;
        }
        // At least fifteen ward columns, so the table must be split into several parts.
        ASSERT_GE(wards.size(), 15);
        const QString text = PdfText(pdf);
        const QList<PdfWord> words = PdfWords(pdf);
        QStringList printed;
        for (const PdfWord& w : words)
            printed << w.text;
        // Every word of every ward name must appear whole among the PDF's words, so no name is cut
        // at a page or cell edge.
        for (const QString& ward : wards)
            for (const QString& word : ward.split(u' ', Qt::SkipEmptyParts))
                EXPECT_TRUE(printed.contains(word)) << ward.toStdString();
        // Every part heads its rows: the heading stands once a part, and there are several.
        const QString heading =
            workload ? QStringLiteral("Исследование") : QStringLiteral("Наименование");
        // The row heading repeats at the head of each part. Workload needs more than one
        // occurrence and nosology more than two.
        EXPECT_GT(text.count(heading), workload ? 1 : 2);
        // Whole words, all inside an A4 page.
        QStringList vocabulary = ConvertToText(rtf).split(
            QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iterating over a copy allows appending while looping. For a hyphenated word such as
        // желудочно-кишечный, the pieces желудочно- and кишечный are added, so a word broken after
        // its hyphen still counts as whole.
        for (const QString& word : QStringList(vocabulary)) // a line may end after a hyphen
            for (qsizetype at = word.indexOf(u'-'); at > 0; at = word.indexOf(u'-', at + 1))
                vocabulary << word.left(at + 1) << word.mid(at + 1);
        const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
        QStringList broken;
        for (const PdfWord& w : words) {
            // A4 is about 595.3 points wide, so every word must end inside the page.
            EXPECT_LE(w.box.right(), 595.5) << w.text.toStdString();
            // Only Cyrillic words are checked, and each unknown one is listed once, so a failure
            // prints every broken word.
            if (w.text.contains(cyrillic) && !vocabulary.contains(w.text) &&
                !broken.contains(w.text))
                broken << w.text;
        }
        EXPECT_EQ(broken, QStringList());
    }
}

// Word processors read a paragraph after a table's last row as part of the table unless it
// starts anew; each study's name must stand above its own table.
TEST(Reports, TheNosologyStudiesStandAboveTheirTablesInTheWordProcessor) {
    Counted c;
    QTemporaryDir folder;
    const QString rtf = folder.path() + QStringLiteral("/nosology.rtf");
    // The request is March 2024 nosology with all conclusions.
    writeBytes(rtf, ReportDocument(c.dm, {ReportKind::Nosology, false, 2024, 3, false},
                                   ReportFormat::Rtf));
    const QString html =
        ConvertWithLibreOffice(rtf, QStringLiteral("html:HTML (StarWriter):UTF8"), folder.path());
    ASSERT_FALSE(html.isEmpty()) << "LibreOffice could not read the report";
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(readBytes(html)));
    // The page as it reads from the top: paragraphs by their text, tables by their first cell.
    QStringList page;
    // Only the root frame's top-level items are walked, so text inside a table's cells is not
    // listed as paragraphs of its own.
    for (auto it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
            QTextCursor cell = table->cellAt(0, 0).firstCursorPosition();
            // The first cell's text is selected from its first position to its last.
            cell.setPosition(table->cellAt(0, 0).lastPosition(), QTextCursor::KeepAnchor);
            page << QStringLiteral("table: ") + cell.selectedText().trimmed();
        } else if (!it.currentBlock().text().trimmed().isEmpty()) {
            page << it.currentBlock().text().trimmed();
        }
    }
    const NosologyReport n = BuildNosologyReport(c.dm, march2024(), false);
    ASSERT_GE(n.studies.size(), 2u);
    for (const NosologyStudy& study : n.studies) {
        // The study's name must be a paragraph of its own. If the name had been merged into the
        // previous table, it would not be found here.
        const qsizetype at = page.indexOf(study.name);
        ASSERT_GE(at, 0) << study.name.toStdString() << " is not a paragraph of its own: "
                         << page.join(QStringLiteral(" / ")).toStdString();
        // The next item must be the study's own table, whose first cell is Подразделение.
        EXPECT_EQ(page.value(at + 1), QStringLiteral("table: Подразделение"))
            << page.join(QStringLiteral(" / ")).toStdString();
    }
}

TEST(Reports, ACountThatFailsIsAnError) {
    Counted c;
    // Dropping a table that the workload counts query makes the count fail. The builder must then
    // throw DbError instead of returning partial counts.
    QSqlQuery(c.dm.ADOConnection.handle()).exec(QStringLiteral("DROP TABLE Vrach"));
    EXPECT_THROW(BuildWorkloadReport(c.dm, march2024()), DbError);
}

TEST(Reports, TheToolWritesTheSameReport) {
    Counted c;
    const QString out = QDir::tempPath() + QStringLiteral("/cli.report");
    // Both formats write to the same path, and each run overwrites it before it is read.
    for (const auto& [name, format] :
         {std::pair{"rtf", ReportFormat::Rtf}, std::pair{"sheet", ReportFormat::Sheet}}) {
        QProcess p;
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                {QStringLiteral("report"), QStringLiteral("--folder"), c.folder.path(),
                 QStringLiteral("--kind"), QStringLiteral("nosology"), QStringLiteral("--year"),
                 QStringLiteral("2024"), QStringLiteral("--month"), QStringLiteral("3"),
                 QStringLiteral("--main-diagnosis"), QStringLiteral("--format"),
                 QString::fromLatin1(name), QStringLiteral("--out"), out});
        // A run that has not finished within sixty seconds fails the test.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // --main-diagnosis corresponds to the request's last field being true, and the tool's
        // bytes must equal ReportDocument's.
        EXPECT_EQ(readBytes(out),
                  ReportDocument(c.dm, {ReportKind::Nosology, false, 2024, 3, true}, format))
            << name;
    }

    // No folder or kind at all, an unknown kind, and a month of 13 with the html format. Each must
    // be refused with exit code 2 and a usage text on standard error.
    for (const QStringList& bad :
         {QStringList{QStringLiteral("report")},
          QStringList{QStringLiteral("report"), QStringLiteral("--folder"), c.folder.path(),
                      QStringLiteral("--kind"), QStringLiteral("weekly"), QStringLiteral("--year"),
                      QStringLiteral("2024"), QStringLiteral("--format"), QStringLiteral("rtf"),
                      QStringLiteral("--out"), out},
          QStringList{QStringLiteral("report"), QStringLiteral("--folder"), c.folder.path(),
                      QStringLiteral("--kind"), QStringLiteral("workload"),
                      QStringLiteral("--year"), QStringLiteral("2024"), QStringLiteral("--month"),
                      QStringLiteral("13"), QStringLiteral("--format"), QStringLiteral("html"),
                      QStringLiteral("--out"), out}}) {
        QProcess bad_run;
        bad_run.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), bad);
        ASSERT_TRUE(bad_run.waitForFinished(60000));
        EXPECT_EQ(bad_run.exitCode(), 2);
        EXPECT_TRUE(bad_run.readAllStandardError().contains("Usage:"));
    }
}

TEST(Reports, TheFastCountsAreTheCellCounts) {
    ProgramFolder folder;
    // A generated folder, then reshaped below so that the data holds every awkward case at once.
    ASSERT_TRUE(folder.generate(400, 1500, 11));
    // A ward and a conclusion with an apostrophe, protocols without a ward or with an empty
    // one, conclusions without a text or with an empty one.
    folder.sql(QStringLiteral("UPDATE Protocol SET Otdelenie='О''Хара' WHERE ProtocolID % 7 = 0"));
    // Later updates win where the moduli meet: protocol 91 is a multiple of both 7 and 13, so it
    // ends with a NULL ward.
    folder.sql(QStringLiteral("UPDATE Protocol SET Otdelenie=NULL WHERE ProtocolID % 13 = 0"));
    folder.sql(QStringLiteral("UPDATE Protocol SET Otdelenie='' WHERE ProtocolID % 17 = 0"));
    folder.sql(QStringLiteral(
        "UPDATE Zakluchenie SET ZakluchenieText='Д''Артаньян.' WHERE ZakluchenieID % 11 = 1"));
    folder.sql(
        QStringLiteral("UPDATE Zakluchenie SET ZakluchenieText=NULL WHERE ZakluchenieID % 19 = 2"));
    folder.sql(
        QStringLiteral("UPDATE Zakluchenie SET ZakluchenieText='' WHERE ZakluchenieID % 23 = 3"));
    folder.sql(QStringLiteral("INSERT INTO OtdelenieType VALUES ('О''Хара')"));
    // A group 0, whose columns count without a group condition but in the multi-doctor rows;
    // patients without a group; protocols whose patient is not in the register; a ward only
    // an earlier year knows.
    folder.sql(QStringLiteral("INSERT INTO PatsientGroup VALUES (0,'Без группы',1)"));
    folder.sql(QStringLiteral("UPDATE Patsient SET PatsientGroupID=0 WHERE PatsientID % 5 = 0"));
    folder.sql(QStringLiteral("UPDATE Patsient SET PatsientGroupID=NULL WHERE PatsientID % 9 = 0"));
    // Shifting patient numbers by 1000 leaves those protocols pointing at patients missing from
    // the register.
    folder.sql(QStringLiteral("UPDATE Protocol SET PatsientID=PatsientID+1000 WHERE "
                              "ProtocolID % 29 = 0"));
    // Only protocols before 2020 get the ward Архив, so no protocol in the periods below carries
    // it.
    folder.sql(QStringLiteral("UPDATE Protocol SET Otdelenie='Архив' WHERE ProtocolID % 31 = 0 "
                              "AND ProtocolDate < '2020-01-01'"));
    TKalveroDataModule dm;
    ASSERT_TRUE(dm.connect(folder.path()));
    dm.ADOConnection.open();
    for (const auto& request : {ReportRequest{ReportKind::Workload, true, 2025, 1, false},
                                ReportRequest{ReportKind::Workload, false, 2024, 2, false}}) {
        const ReportPeriod period = MakeReportPeriod(request);
        const WorkloadReport fast = BuildWorkloadReport(dm, period);
        const WorkloadReport cells = BuildWorkloadReportByCells(dm, period);
        // The two ways of counting must render identical HTML for a whole year and for a leap-year
        // February.
        EXPECT_EQ(RenderWorkloadHtml(fast), RenderWorkloadHtml(cells)) << period.text.toStdString();
        int total = 0;
        for (const ReportLine& l : fast.studies)
            total += l.total;
        // A nonzero total keeps two empty reports from passing as equal.
        EXPECT_GT(total, 0);
        QStringList wards;
        QList<int> groups;
        for (const TPatsientGroup& g : fast.groups) {
            wards << g.Wards;
            groups << g.GroupID;
        }
        // Архив must be a ward column in both periods, although only earlier protocols carry it.
        EXPECT_TRUE(wards.contains(QStringLiteral("Архив")));
        // Group 0 must still get its columns.
        EXPECT_TRUE(groups.contains(0));
    }
    // The nosology builders must agree with and without the main-diagnosis flag.
    for (bool mainOnly : {false, true}) {
        const ReportPeriod period =
            MakeReportPeriod({ReportKind::Nosology, true, 2025, 1, mainOnly});
        const NosologyReport fast = BuildNosologyReport(dm, period, mainOnly);
        EXPECT_EQ(RenderNosologyHtml(fast),
                  RenderNosologyHtml(BuildNosologyReportByCells(dm, period, mainOnly)));
        EXPECT_FALSE(fast.studies.empty());
        EXPECT_FALSE(fast.studies[0].conclusions.empty());
        // A line with an empty caption must exist; the conclusions with no text or an empty text
        // make it.
        EXPECT_TRUE(line(fast.studies[0].conclusions, QString()));
    }
}

// Ward columns come in one Russian order on every engine: small letters among capitals, Ё with
// Е, whatever order the server's own collation would give.
TEST(Reports, WardsInRussianOrder) {
    ProgramFolder folder;
    folder.sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Орлов','М','1',1,1)"));
    // Inserted in mixed order: a Latin name, a lowercase name, and Ё and Е names.
    const char* wards[] = {"Хирургия", "акушерство", "Желудочное", "ENT", "Ёлочное", "Егорьевское"};
    int id = 0;
    for (const char* w : wards) {
        ++id;
        // Each ward gets its own protocol for the one patient, and its id doubles as the
        // protocol's number.
        folder.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, "
                                  "Otdelenie, ProtocolDate, Year, OrganizatsiaID, OtdelenieID, "
                                  "Nomer) VALUES (%1,1,1,'%2','2024-03-01',2024,1,1,%1)")
                       .arg(id)
                       .arg(QString::fromUtf8(w)));
        folder.sql(
            QStringLiteral("INSERT INTO OtdelenieType VALUES ('%1')").arg(QString::fromUtf8(w)));
    }
    // Latin before Cyrillic, case ignored, and Ё right after Е: Егорьевское before Ёлочное, both
    // before Желудочное.
    const QStringList inOrder = {QStringLiteral("ENT"),         QStringLiteral("акушерство"),
                                 QStringLiteral("Егорьевское"), QStringLiteral("Ёлочное"),
                                 QStringLiteral("Желудочное"),  QStringLiteral("Хирургия")};
    TKalveroDataModule dm;
    ASSERT_TRUE(dm.connect(folder.path()));
    dm.ADOConnection.open();
    const ReportPeriod period = march2024();
    // The workload columns come from the first group, which holds the one patient.
    const std::pair<const char*, QStringList> built[] = {
        {"workload", BuildWorkloadReport(dm, period).groups[0].Wards},
        {"workload by cells", BuildWorkloadReportByCells(dm, period).groups[0].Wards},
        {"nosology", BuildNosologyReport(dm, period, false).wards},
        {"nosology by cells", BuildNosologyReportByCells(dm, period, false).wards},
    };
    // All four builders must give this same order.
    for (const auto& [what, columns] : built)
        EXPECT_EQ(columns, inOrder) << what;
}

namespace {

// A department whose diagnostic yield for March 2024 was counted by hand:
//   Агеев, study 1: protocols 1, 2, 3; biopsies 4; results 3 (4, 10 and 6 days);
//       diagnostic 2 (protocol 1's cytology and histology) -> 50 %, median 6 days.
//   Агеев, study 2: protocol 6, its result dated before it: counted, its days not -> 100 %.
//   Белов, study 1: protocols 4, 5, 9 (first physician by order); biopsies 2; result 1
//       (3 days), diagnostic -> 50 %, median 3.
//   no physician, study 1: protocol 7, a blank result text -> 0 received, 0 %.
//   Protocol 8 is April's. Total: 8 protocols, 8 biopsies, 5 results, 4 diagnostic, 50 %,
//   median of 3, 4, 6, 10 days = 5.
struct Yielding : TestDatabase {
    // The second insert omits ResultDate, so protocol 3's referral has no result yet, only the
    // text Ожидается. The referrals of protocols 8 and 9 show that an April result and a result
    // before its protocol date are both in the data.
    Yielding() {
        const char* rows[] = {
            "INSERT INTO Patsient VALUES (1,'Орлов','М','1',1,1)",
            "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, ProtocolDate, Year, "
            "Tsitologia, Gistologia, OrganizatsiaID, OtdelenieID, Nomer) VALUES "
            "(1,1,1,'2024-03-01',2024,'ДА','ДА',1,1,1),(2,1,1,'2024-03-10',2024,'НЕТ','ДА',1,1,2),"
            "(3,1,1,'2024-03-20',2024,'ДА','НЕТ',1,1,3),(4,1,1,'2024-03-25',2024,'НЕТ','ДА',1,1,4),"
            "(5,1,1,'2024-03-12',2024,'НЕТ','НЕТ',1,1,5),(6,1,2,'2024-03-15',2024,'ДА','НЕТ',1,1,1)"
            ","
            "(7,1,1,'2024-03-18',2024,'НЕТ','ДА',1,1,6),(8,1,1,'2024-04-02',2024,'ДА','НЕТ',1,1,7),"
            "(9,1,1,'2024-03-28',2024,'НЕТ','ДА',1,1,8)",
            "INSERT INTO VrachType VALUES (1,'Агеев',1),(2,'Белов',1)",
            "INSERT INTO Vrach VALUES (1,1,1,1,1,1),(3,1,2,1,1,2),(5,2,1,1,1,1),(7,3,1,1,1,1),"
            "(9,4,2,1,1,1),(11,5,2,1,1,1),(13,6,1,1,2,1),(15,8,1,1,1,1),(17,9,2,1,1,2),"
            "(19,9,1,1,1,3)",
            "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, ResultDate, "
            "ResultText, ZakluchenieText, OrganizatsiaID, IssledovanieID) VALUES "
            "(1,1,0,'2024-03-05','Клетки аденокарциномы',' ',1,1),"
            "(1,1,1,'2024-03-11','Фрагменты слизистой','Плоскоклеточный рак',1,1),"
            "(2,2,1,'2024-03-16','Хронический бронхит, характер воспаления','Бронхит',1,1),"
            "(6,6,0,'2024-03-10','Туберкулёзная гранулёма',' ',1,2),"
            "(7,7,1,'2024-03-20',' ',' ',1,1),"
            "(9,9,1,'2024-03-31','Саркоидоз',' ',1,1),"
            "(9,9,0,'2024-03-29','Рак',' ',1,1),"
            "(8,8,0,'2024-04-05','Рак',' ',1,1)",
            "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, ResultText, "
            "OrganizatsiaID, IssledovanieID) VALUES (3,3,0,'Ожидается',1,1)",
        };
        for (const char* row : rows)
            sql(QString::fromUtf8(row));
    }
};

// Turns UTF-8 literals into QStrings, so expected rows can be written as plain string lists.
QStringList utf8(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// The same March 2024 as march2024(), but of the Yield kind.
const ReportRequest kYieldMarch2024{ReportKind::Yield, false, 2024, 3, false};

QStringList yieldCells(const YieldLine& l) {
    // Absent figures print as "-", and present ones with one decimal: a median of 6 days prints as
    // 6.0.
    auto dec = [](std::optional<double> v) {
        return v ? QString::number(*v, 'f', 1) : QStringLiteral("-");
    };
    // The expected rows fit yieldPercent as diagnostic over biopsies: 2 of 4 gives 50.0, and 4 of
    // 8 in the total gives 50.0.
    return {l.physician,
            QString::number(l.study),
            QString::number(l.protocols),
            QString::number(l.biopsies),
            QString::number(l.received),
            QString::number(l.diagnostic),
            dec(l.yieldPercent()),
            dec(l.medianDays)};
}

} // namespace

TEST(Reports, YieldCountedByHand) {
    Yielding y;
    const ReportPeriod march = march2024();
    // The default diagnostic word list is used here; the next test replaces it with a file.
    const YieldReport r = BuildYieldReport(y.dm, march.start, march.end, DefaultDiagnosticWords());
    QList<QStringList> lines;
    for (const YieldLine& l : r.lines)
        lines << yieldCells(l);
    EXPECT_EQ(lines, (QList<QStringList>{
                         utf8({"Агеев", "1", "3", "4", "3", "2", "50.0", "6.0"}),
                         utf8({"Агеев", "2", "1", "1", "1", "1", "100.0", "-"}),
                         utf8({"Белов", "1", "3", "2", "1", "1", "50.0", "3.0"}),
                         utf8({"", "1", "1", "1", "0", "0", "0.0", "-"}),
                     }));
    EXPECT_EQ(r.lines[0].studyName, QStringLiteral("Фибробронхоскопия"));
    // The total row has no physician and study 0.
    EXPECT_EQ(yieldCells(r.total), utf8({"", "0", "8", "8", "5", "4", "50.0", "5.0"}));
}

TEST(Reports, YieldDocumentsAndTheMissingListSaidOnce) {
    Yielding y;
    // The program folder is passed, and it has no DiagnosticWords.txt yet.
    const QByteArray html =
        ReportDocument(y.dm, kYieldMarch2024, ReportFormat::Browser, y.folder.path());
    QTextDocument doc;
    doc.setHtml(win1251::decode(html));
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Диагностическая результативность биопсий")));
    EXPECT_TRUE(text.contains(QStringLiteral("За март 2024 г.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Врач не указан")));
    // The missing list must be reported exactly once in the whole document.
    EXPECT_EQ(text.count(QStringLiteral("DiagnosticWords.txt не найден")), 1) << text.toStdString();

    // The spreadsheet reads every figure in its column.
    const QList<QStringList> sheet =
        asCalcSheet(ReportDocument(y.dm, kYieldMarch2024, ReportFormat::Sheet, y.folder.path()));
    ASSERT_FALSE(sheet.isEmpty()) << "LibreOffice could not read the sheet";
    const qsizetype heads = findRow(sheet, QStringLiteral("Врач"), 0);
    ASSERT_GE(heads, 0);
    ASSERT_GT(sheet.size(), heads + 5);
    // In the sheet, the study appears by name and the figures without decimals. Agеев's first
    // study line is the row right after the headings.
    expectLine(sheet[heads + 1],
               utf8({"Агеев", "Фибробронхоскопия", "3", "4", "3", "2", "50", "6"}));
    // The fourth line is the protocol without a physician. Its missing median is shown as a dash.
    expectLine(sheet[heads + 4],
               utf8({"Врач не указан", "Фибробронхоскопия", "1", "1", "0", "0", "0", "—"}));
    // The total row follows the last line directly.
    expectLine(sheet[heads + 5], utf8({"Всего", "", "8", "8", "5", "4", "50", "5"}));

    // The word processor reads the same table; a list file beside the program is used, and
    // then nothing is said of it.
    writeBytes(y.folder.file(QStringLiteral("DiagnosticWords.txt")),
               QStringLiteral("саркоидоз\n").toUtf8());
    const QByteArray rtf =
        ReportDocument(y.dm, kYieldMarch2024, ReportFormat::Rtf, y.folder.path());
    QTemporaryDir out;
    writeBytes(out.filePath(QStringLiteral("yield.rtf")), rtf);
    const QString read = ConvertToText(out.filePath(QStringLiteral("yield.rtf")));
    ASSERT_FALSE(read.isEmpty()) << "LibreOffice could not read the document";
    EXPECT_TRUE(read.contains(QStringLiteral("Результативность, %")));
    // With the file present, nothing is said about a missing list.
    EXPECT_FALSE(read.contains(QStringLiteral("не найден")));
    EXPECT_TRUE(read.contains(QStringLiteral("Белов")));
    // Only Белов's sarcoidosis is diagnostic by that list: a yield of 1 in 8 biopsies.
    EXPECT_TRUE(read.contains(QStringLiteral("12,5"))) << read.toStdString();
}

TEST(Reports, TheToolWritesTheSameYield) {
    Yielding y;
    const QString out = QDir::tempPath() + QStringLiteral("/cli-yield.report");
    // Html, sheet and RTF must each match ReportDocument byte for byte.
    for (const auto& [name, format] :
         {std::pair{"html", ReportFormat::Browser}, std::pair{"sheet", ReportFormat::Sheet},
          std::pair{"rtf", ReportFormat::Rtf}}) {
        QProcess p;
        // No --main-diagnosis flag, matching kYieldMarch2024's last field. The same folder is
        // passed to both sides, so the diagnostic list is looked up in the same place.
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                {QStringLiteral("report"), QStringLiteral("--folder"), y.folder.path(),
                 QStringLiteral("--kind"), QStringLiteral("yield"), QStringLiteral("--year"),
                 QStringLiteral("2024"), QStringLiteral("--month"), QStringLiteral("3"),
                 QStringLiteral("--format"), QString::fromLatin1(name), QStringLiteral("--out"),
                 out});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(readBytes(out), ReportDocument(y.dm, kYieldMarch2024, format, y.folder.path()))
            << name;
    }
}
