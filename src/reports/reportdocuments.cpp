/*
 * Renders the workload, nosology and yield reports as HTML for a browser, as a single-table HTML
 * page for a spreadsheet to import, and as RTF. Each renderer leaves the placeholders
 * @ReportTitle1–3 and @OtdelenieHead in its page, and FinishReport fills them with the title and
 * with department and period texts escaped for the format. ReportDocument ties the steps together:
 * it works out the period and paper size, builds the requested report from the data module,
 * renders it, fills the placeholders and converts the result to bytes. RTF tables go through
 * rtfTable, which estimates column widths from the text and splits a table too wide for the page
 * into parts that repeat the heading columns.
 */
#include "reportdocuments.h"

#include "kalverodatamodule.h"

#include <cmath>
#include <numeric>

namespace {

// The opening of a bordered browser cell; each use is closed with </TD>.
const QString kCell = QStringLiteral("<TD style=\"width:2000.0pt;border:solid windowtext 1.0pt; "
                                     "mso-border-alt:solid windowtext .5pt;"
                                     "padding:0cm 5.4pt 0cm 5.4pt\">");
// The same style as an attribute on its own, for cells that also need a colspan.
const QString kCellStyle = QStringLiteral(
    "style=\"width:2000.0pt;border:solid windowtext 1.0pt; mso-border-alt:solid windowtext .5pt;"
    "padding:0cm 5.4pt 0cm 5.4pt\"");
const QString kTable = QStringLiteral(
    "<TABLE style=\"border-collapse:collapse;border:none;mso-border-alt:solid windowtext .5pt; "
    "mso-yfti-tbllook:191;mso-padding-alt:0cm 5.4pt 0cm 5.4pt; mso-border-insideh:.5pt solid "
    "windowtext;"
    "mso-border-insidev:.5pt solid windowtext\" cellSpacing=\"1\" cellPadding=\"1\" width=\"640\" "
    "border=\"1\">");
const QString kSection = QStringLiteral("Исследования,  выполненные более,  чем одним врачом:");

QString centred(const QString& text) {
    return QStringLiteral("<P align=\"center\">") + text + QStringLiteral("</P>");
}

// Each line is escaped before the lines are joined with <br>, so the line breaks become markup
// while markup characters inside the text show as text.
QString htmlCaption(const QStringList& lines) {
    QStringList escaped;
    for (const QString& l : lines)
        escaped << EscapeHtml(l);
    return escaped.join(QStringLiteral("<br>"));
}

// The page is an outer one-column table: three centred title rows and an empty row, then the body
// rows, then the foot. @ReportTitle2 also serves as the page's window title.
const QString kHtmlPageHead = QStringLiteral(
    "<HTML>\t<HEAD>\t<TITLE>@ReportTitle2</TITLE>\t<META http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=windows-1251\">\t</HEAD>\t<BODY>\t<TABLE>\t"
    "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle1</P></TD>\t</TR>\t"
    "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle2</P></TD>\t</TR>\t"
    "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle3</P></TD>\t</TR>\t"
    "<TR>\t<TD>&nbsp;</TD>\t</TR>\t");
// Closes the outer table after a signature row holding the department head's placeholder.
const QString kHtmlPageFoot =
    QStringLiteral("<TR>\t<TD><TABLE id=\"Table4\" align=\"right\" height=\"25\" "
                   "width=\"325\" border=\"0\">"
                   "\t<TR>\t<TD width=\"37\">Зав.отделением</TD>\t<TD><P "
                   "align=\"left\"><U>@OtdelenieHead"
                   "</U></P></TD>\t</TR>\t</TABLE></TD>\t</TR>\t</TABLE>\t</BODY>\t</HTML>");

QString htmlPage(const QString& body) {
    return kHtmlPageHead + body + kHtmlPageFoot;
}

// One report line: the caption, the total, then one cell for each ward count.
QString htmlLine(const ReportLine& line) {
    QString row = QStringLiteral("<TR>\t") + kCell + centred(htmlCaption(line.caption)) +
                  QStringLiteral("</TD>\t") + kCell + QString::number(line.total) +
                  QStringLiteral("</TD>\t");
    for (int v : line.wards)
        row += kCell + centred(QString::number(v)) + QStringLiteral("</TD>\t");
    return row + QStringLiteral("</TR>\t");
}

// The spreadsheet makes a sheet cell of every table cell, those of nested tables too, so its
// page is one table whose columns are the report's.
const QString kSheetCellStyle = QStringLiteral("style=\"border:.5pt solid windowtext\"");

// Widths in pixels: without them the sheet's columns come out one letter wide.
const int kSheetCaptionWidth = 220, kSheetCountWidth = 120;

// A cell across columns has no width: Calc then gives it the columns' own, where a width of its
// own made it one column that wide and moved the cells after it.
QString sheetCell(const QString& text, int span = 1, int width = kSheetCountWidth) {
    // A spanning cell carries colspan and no width; any other cell gets a width, which is the
    // count width unless the caller gives one.
    return (span > 1 ? QStringLiteral("<TD colspan=%1 ").arg(span)
                     : QStringLiteral("<TD width=\"%1\" ").arg(width)) +
           kSheetCellStyle + QStringLiteral(" align=\"center\">") + text + QStringLiteral("</TD>");
}

QString sheetCaption(const QString& text) {
    return sheetCell(text, 1, kSheetCaptionWidth);
}

QString sheetRow(const QString& cells) {
    return QStringLiteral("<TR>") + cells + QStringLiteral("</TR>\r\n");
}

// The spreadsheet counterpart of htmlLine: a wide caption cell, then the total and the ward
// counts.
QString sheetLine(const ReportLine& line) {
    QString cells =
        sheetCaption(htmlCaption(line.caption)) + sheetCell(QString::number(line.total));
    for (int v : line.wards)
        cells += sheetCell(QString::number(v));
    return sheetRow(cells);
}

// Titles and signature stand in the first column, where the sheet lets them run on.
QString sheetPage(int columns, const QString& rows) {
    const QString empty = QStringLiteral("<TR><TD colspan=%1></TD></TR>\r\n").arg(columns);
    QString page = QStringLiteral("<HTML><HEAD><TITLE>@ReportTitle2</TITLE><META "
                                  "http-equiv=\"Content-Type\" content=\"text/html; "
                                  "charset=windows-1251\"></HEAD><BODY>\r\n<TABLE>\r\n");
    for (const char* title : {"@ReportTitle1", "@ReportTitle2", "@ReportTitle3"})
        page += QStringLiteral("<TR><TD><B>") + QString::fromLatin1(title) +
                QStringLiteral("</B></TD></TR>\r\n");
    return page + empty + rows + empty +
           QStringLiteral("<TR><TD>Зав.отделением</TD><TD colspan=%1><U>@OtdelenieHead</U></TD>"
                          "</TR>\r\n</TABLE></BODY></HTML>")
               .arg(columns - 1);
}

// RTF tables. A cell holds lines of plain text and may span columns; every column is as wide
// as its longest word, so no word breaks, and a table wider than the page is cut into parts of
// its columns, each beginning with the columns that head the rows.
struct RtfCell {
    // Each element is one line, joined by RTF line breaks inside the cell.
    QStringList lines;
    // The number of table columns the cell covers; only cells with a span of 1 set column widths
    // in rtfTable.
    int span = 1;
};
struct RtfRow {
    QList<RtfCell> cells;
    bool heading = false; // drawn bold
};

// All four borders of every cell, 15 twips wide.
const QString kCellBorders = QStringLiteral("\\clbrdrt\\brdrw15\\brdrs\\clbrdrl\\brdrw15\\brdrs\\cl"
                                            "brdrb\\brdrw15\\brdrs\\clbrdrr\\brdrw15\\brdrs");
// The 108-twip cell gap defined here is the one cellTwips allows for on each side of a cell.
const QString kRowStart =
    QStringLiteral("\\trowd\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 "
                   "\r\n\\trbrdrl\\brdrs\\brdrw10 \r\n"
                   "\\trbrdrb\\brdrs\\brdrw10 \r\n\\trbrdrr\\brdrs\\brdrw10 \r\n");
const QString kRowEnd = QStringLiteral("\\row\r\n");

// What a text takes in the document's font, Times 10 pt, in twips: an estimate on the generous
// side of the widest letters, as the word processor's fonts are not at hand here.
int textTwips(const QString& text) {
    static const QString wide = QStringLiteral("ЖШЩЮЫМФжшщюымфWMwm");
    double em = 0;
    for (const QChar c : text)
        em += wide.contains(c)         ? (c.isUpper() ? 0.98 : 0.78)
              : c.isUpper()            ? 0.74
              : c.isDigit()            ? 0.52
              : c.isLetter()           ? 0.56
              : c == u'%' || c == u'—' ? 0.9
                                       : 0.36;
    return int(std::ceil(em * 200));
}

// A cell's longest word, or its longest line, with the cell's gaps and borders.
int cellTwips(const RtfCell& cell, bool lines = false) {
    int widest = 0;
    for (const QString& line : cell.lines)
        for (const QString& word : lines ? QStringList{line} : line.split(u' ', Qt::SkipEmptyParts))
            widest = std::max(widest, textTwips(word));
    return widest + 2 * 108 + 60;
}

// Lines are escaped one by one and joined with RTF line breaks, and the cell is closed.
QString rtfCellText(const RtfCell& cell) {
    QStringList escaped;
    for (const QString& l : cell.lines)
        escaped << EscapeRtf(l);
    return escaped.join(QStringLiteral("\\line ")) + QStringLiteral("\\cell ");
}

// The column count is the largest sum of spans over all rows. Every column starts at 600 twips,
// and single-span cells raise both its minimum width (own) and its width with whole lines
// (natural).
QString rtfTable(const QList<RtfRow>& rows, int headings, const RtfPage& page) {
    int columns = 0;
    for (const RtfRow& row : rows) {
        int n = 0;
        for (const RtfCell& c : row.cells)
            n += c.span;
        columns = std::max(columns, n);
    }
    QList<int> own(columns, 600), natural(columns, 600);
    for (const RtfRow& row : rows) {
        int at = 0;
        for (const RtfCell& c : row.cells) {
            if (c.span == 1) {
                own[at] = std::max(own[at], cellTwips(c));
                natural[at] = std::max(natural[at], cellTwips(c, true));
            }
            at += c.span;
        }
    }
    // The heading columns, the first `headings` of them, are repeated at the left of every part,
    // so their width is counted in each.
    int headWidth = 0;
    for (int c = 0; c < headings && c < columns; ++c)
        headWidth += own[c];
    QList<QList<int>> parts;
    // Columns are taken greedily while the part stays within the page's text width, and each part
    // takes at least one column even if that column alone overflows. With a text width of 10000,
    // headings of 3000 and six further columns of 2000, the first part takes three (9000; a fourth
    // would make 11000) and the second the other three.
    for (int c = headings; c < columns;) {
        QList<int> part;
        int width = headWidth;
        for (int h = 0; h < headings; ++h)
            part << h;
        do
            width += own[c], part << c++;
        while (c < columns && width + own[c] <= page.textWidth());
        parts << part;
    }
    if (parts.isEmpty())
        parts << QList<int>();

    QString out;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const QList<int>& part = parts[p];
        // A cell across columns widens the last of them that is in this part to its word.
        QList<int> width;
        for (int c : part)
            width << own[c];
        // Room the part leaves on the page lets the headings' lines run on.
        int spare = page.textWidth() - std::accumulate(width.cbegin(), width.cend(), 0);
        for (int k = 0; k < headings && k < part.size() && spare > 0; ++k) {
            const int more = std::min(spare, natural[part[k]] - width[k]);
            width[k] += std::max(0, more);
            spare -= std::max(0, more);
        }
        // A cell that lies wholly outside this part is left out of that row's entry.
        QList<QList<std::pair<int, int>>> shown; // per row: (cell, columns of the part it covers)
        for (const RtfRow& row : rows) {
            shown.append(QList<std::pair<int, int>>());
            int at = 0;
            for (qsizetype i = 0; i < row.cells.size(); ++i) {
                const RtfCell& cell = row.cells[i];
                // The part's positions that fall inside this cell's run of columns, counted from
                // `at`, where the cell starts.
                QList<int> covered;
                for (qsizetype k = 0; k < part.size(); ++k)
                    if (part[k] >= at && part[k] < at + cell.span)
                        covered << int(k);
                at += cell.span;
                if (covered.isEmpty())
                    continue;
                int have = 0;
                for (int k : covered)
                    have += width[k];
                // A cell that is wider than the columns it covers widens the last of them by the
                // difference: a cell needing 2000 over two 600-twip columns makes the second 1400.
                // Widths carry over to later rows, so all rows share one set of column edges.
                width[covered.last()] += std::max(0, cellTwips(cell) - have);
                shown.last().append({int(i), int(covered.size())});
            }
        }
        // An empty paragraph separates each part from the one before it.
        if (p > 0)
            out += QStringLiteral("\\pard\\par\r\n");
        for (qsizetype r = 0; r < rows.size(); ++r) {
            QString definition = kRowStart;
            // Cells are centred in 10 pt of font 0; heading rows turn bold on, and other rows turn
            // it off explicitly.
            QString cells = QStringLiteral("\\pard\\intbl\\qc\\f0\\fs20") +
                            (rows[r].heading ? QStringLiteral("\\b ") : QStringLiteral("\\b0 "));
            // \cellx takes the right edge of each cell, so boundary sums the widths of all the
            // columns covered so far.
            int k = 0, boundary = 0;
            for (const auto& [cell, covers] : shown[r]) {
                for (int j = 0; j < covers; ++j)
                    boundary += width[k++];
                definition += kCellBorders + QStringLiteral("\\cellx%1 \r\n").arg(boundary);
                cells += rtfCellText(rows[r].cells[cell]);
            }
            out += definition + cells + kRowEnd;
        }
    }
    // Without a paragraph after the last row, what follows joins the table.
    return out + QStringLiteral("\\pard\\par\r\n");
}

RtfRow rtfRow(const QList<QStringList>& cells, bool heading = false) {
    RtfRow row{{}, heading};
    for (const QStringList& lines : cells)
        row.cells << RtfCell{lines};
    return row;
}

// One cell for the caption lines, one for the total, then one for each ward count.
RtfRow rtfLine(const ReportLine& line) {
    QList<QStringList> cells{line.caption, {QString::number(line.total)}};
    for (int v : line.wards)
        cells << QStringList{QString::number(v)};
    return rtfRow(cells);
}

// Opens a paragraph that is centred, bold and 10 pt in font 0.
const QString kRtfParagraph = QStringLiteral("\\viewkind4\\uc1\\pard\\qc\\b\\f0\\fs20\\par\r\n");

// Font 0 is a Times font with the Cyrillic charset. Landscape swaps the paper's width and height
// and adds \landscape; the same margin applies on all four sides.
QString rtfDocument(const QString& body, const RtfPage& page) {
    QString s = QStringLiteral(
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deflangfe1049\\deftab708\r\n"
        "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset204{\\*\\falt Times New Roman}Times New Roman "
        "CYR;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\froman\\fcharset2 Symbol;}}\r\n"
        "{\\stylesheet{ Normal;}{\\s1 heading 1;}}\r\n"
        "{\\*\\generator Kalvero 1.1;}\r\n{\\info{\\title @ReportTitle2}}\r\n");
    const int w = page.landscape ? page.height : page.width;
    const int h = page.landscape ? page.width : page.height;
    s += QStringLiteral("\\paperw%1\\paperh%2\\margl%3\\margr%3\\margt%3\\margb%3%4\r\n")
             .arg(w)
             .arg(h)
             .arg(page.margin)
             .arg(page.landscape ? QStringLiteral("\\landscape") : QString());
    for (const char* title : {"@ReportTitle1", "@ReportTitle2", "@ReportTitle3"})
        s += kRtfParagraph + QString::fromLatin1(title) + QStringLiteral("\\lang1033\\f0\\par\r\n");
    s += kRtfParagraph + QStringLiteral("\\par\r\n");
    s += body;
    s += kRtfParagraph + QStringLiteral("Зав.отделением\\lang1033\\f0\\par\r\n") + kRtfParagraph +
         QStringLiteral("@OtdelenieHead\\lang1033\\f0\\par\r\n}");
    return s;
}

// The yield's columns, and its cells for a line: figures as the department writes them,
// a decimal comma, a dash where there is nothing to divide.
const QStringList kYieldHeads = {QStringLiteral("Врач"),
                                 QStringLiteral("Исследование"),
                                 QStringLiteral("Протоколов"),
                                 QStringLiteral("Биопсий"),
                                 QStringLiteral("Получено результатов"),
                                 QStringLiteral("Диагностических"),
                                 QStringLiteral("Результативность, %"),
                                 QStringLiteral("Медиана, дней")};

// Rounds to one decimal place, drops a zero decimal and writes a comma: 66.666 gives 66,7 and
// 50.04 gives 50. No value gives a dash.
QString decimal(std::optional<double> v) {
    if (!v)
        return QStringLiteral("—");
    const double rounded = std::round(*v * 10) / 10;
    return QString::number(rounded, 'f', rounded == std::floor(rounded) ? 0 : 1)
        .replace(u'.', u',');
}

// The cells in the order of kYieldHeads, with the percent and the median formatted by decimal.
QStringList yieldCells(const YieldLine& l, const QString& physician, const QString& study) {
    return {physician,
            study,
            QString::number(l.protocols),
            QString::number(l.biopsies),
            QString::number(l.received),
            QString::number(l.diagnostic),
            decimal(l.yieldPercent()),
            decimal(l.medianDays)};
}

// Every row of the yield's table, texts not yet escaped: the heads, the lines, the total.
QList<QStringList> yieldRows(const YieldReport& r) {
    QList<QStringList> rows{kYieldHeads};
    for (const YieldLine& l : r.lines)
        rows << yieldCells(
            l, l.physician.isEmpty() ? QStringLiteral("Врач не указан") : l.physician, l.studyName);
    rows << yieldCells(r.total, QStringLiteral("Всего"), QString());
    return rows;
}

} // namespace

// Empty when the words came from the file; each renderer adds a note only when it is not empty.
QString DiagnosticWordsNote(const DiagnosticWords& words) {
    return words.fromFile ? QString()
                          : QStringLiteral("Файл %1 не найден: диагностические находки взяты из "
                                           "списка по умолчанию.")
                                .arg(QString::fromLatin1(kDiagnosticWordsFile));
}

// Every cell is escaped here, since yieldRows leaves the texts raw.
QString RenderYieldHtml(const YieldReport& r, const QString& note) {
    QString t = QStringLiteral("\t") + kTable + QStringLiteral("\t");
    for (const QStringList& row : yieldRows(r)) {
        t += QStringLiteral("<TR>\t");
        for (const QString& cell : row)
            t += kCell + centred(EscapeHtml(cell)) + QStringLiteral("</TD>\t");
        t += QStringLiteral("</TR>\t");
    }
    t += QStringLiteral("</TABLE>");
    QString body = QStringLiteral("<TR>\t<TD>") + t + QStringLiteral("</TD>\t</TR>\t");
    if (!note.isEmpty())
        body += QStringLiteral("<TR>\t<TD>") + EscapeHtml(note) + QStringLiteral("</TD>\t</TR>\t");
    return htmlPage(body);
}

// Only the first column gets the wide caption width; a note spans the whole row.
QString RenderYieldSheet(const YieldReport& r, const QString& note) {
    const int columns = int(kYieldHeads.size());
    QString rows;
    for (const QStringList& row : yieldRows(r)) {
        QString cells;
        for (qsizetype c = 0; c < row.size(); ++c)
            cells += c == 0 ? sheetCaption(EscapeHtml(row[c])) : sheetCell(EscapeHtml(row[c]));
        rows += sheetRow(cells);
    }
    if (!note.isEmpty())
        rows += sheetRow(QStringLiteral("<TD colspan=%1>").arg(columns) + EscapeHtml(note) +
                         QStringLiteral("</TD>"));
    return sheetPage(columns, rows);
}

// Only the first row, the heads, is bold (rows is empty only when it is added). Two heading
// columns, physician and study, repeat in each part of a split table, and the note follows as a
// plain paragraph.
QString RenderYieldRtf(const YieldReport& r, const QString& note, const RtfPage& page) {
    QList<RtfRow> rows;
    for (const QStringList& row : yieldRows(r)) {
        QList<QStringList> cells;
        for (const QString& cell : row)
            cells << QStringList{cell};
        rows << rtfRow(cells, rows.isEmpty());
    }
    QString body = rtfTable(rows, 2, page);
    if (!note.isEmpty())
        body += EscapeRtf(note) + QStringLiteral("\\par\r\n");
    return rtfDocument(body, page);
}

// The heading rows appear only when there are patient groups: a row of group names, each spanning
// as many columns as it has wards, then a row of ward names. The section row spans all columns.
QString RenderWorkloadHtml(const WorkloadReport& r) {
    const int columns = 2 + r.wardCount();
    QString t = QStringLiteral("\t") + kTable + QStringLiteral("\t");
    if (!r.groups.empty()) {
        t += QStringLiteral("<TR>\t") + kCell + QStringLiteral("</TD>\t") + kCell +
             centred(QStringLiteral("Группы<br>пациентов")) + QStringLiteral("</TD>\t");
        for (const TPatsientGroup& g : r.groups)
            t += QStringLiteral("<TD colspan=%1 ").arg(g.Wards.size()) + kCellStyle + u'>' +
                 centred(EscapeHtml(g.GroupName)) + QStringLiteral("</TD>\t");
        t += QStringLiteral("</TR>\t<TR>\t") + kCell +
             centred(QStringLiteral("Отделение<br>Исследование")) + QStringLiteral("</TD>\t") +
             kCell + centred(QStringLiteral("Всего")) + QStringLiteral("</TD>\t");
        for (const TPatsientGroup& g : r.groups)
            for (const QString& w : g.Wards)
                t += kCell + centred(EscapeHtml(w)) + QStringLiteral("</TD>\t");
        t += QStringLiteral("</TR>\t");
    }
    for (const ReportLine& l : r.studies)
        t += htmlLine(l);
    for (const ReportLine& l : r.procedures)
        t += htmlLine(l);
    t += QStringLiteral("<TR>\t<TD colspan=%1 ").arg(columns) + kCellStyle +
         QStringLiteral("><P align=\"center\"><STRONG>") + kSection +
         QStringLiteral("</P></TD>\t</TR>\t");
    for (const ReportLine& l : r.multiDoctor)
        t += htmlLine(l);
    t += QStringLiteral("</TABLE>");
    return htmlPage(QStringLiteral("<TR>\t<TD>") + t + QStringLiteral("</TD>\t</TR>\t"));
}

// The estimate counts two heading rows plus one row per conclusion, each with 2 + wards cells, and
// allows 40 characters per cell beyond kCell for its text and markup. It only sizes the
// reservation; the string still grows past it if needed.
QString RenderNosologyHtml(const NosologyReport& r) {
    // Every piece appended once, where it goes, to a string reserved for the whole: a month's
    // tables hold thousands of cells, and a table built apart was copied three times more.
    qsizetype cells = 0;
    for (const NosologyStudy& s : r.studies)
        cells += (2 + r.wards.size()) * (2 + qsizetype(s.conclusions.size()));
    QString body = kHtmlPageHead; // the page made in place: a copy of it costs a report's cells
    body.reserve(kHtmlPageHead.size() + cells * (kCell.size() + 40) + kHtmlPageFoot.size());
    // Appends the text exactly as given, so callers escape anything that is not already markup.
    auto cell = [&body](QStringView text) {
        body += kCell;
        body += u"<P align=\"center\">";
        body += text;
        body += u"</P></TD>\t";
    };
    for (const NosologyStudy& s : r.studies) {
        body += u"<TR>\t<TD><P align=\"center\">";
        body += EscapeHtml(s.name);
        body += u"</P></TD>\t</TR>\t<TR>\t<TD>&nbsp;\t\t";
        body += kTable;
        body += u"\t<TR>\t";
        cell(u"Подразделение");
        cell(u"&nbsp;");
        for (const QString& w : r.wards)
            cell(EscapeHtml(w));
        body += u"</TR>\t<TR>\t";
        cell(u"Наименование");
        cell(u"ВСЕГО");
        for (int v : s.wardTotals)
            cell(QString::number(v));
        body += u"</TR>\t";
        for (const ReportLine& l : s.conclusions) {
            body += u"<TR>\t";
            cell(htmlCaption(l.caption));
            cell(QString::number(l.total));
            for (int v : l.wards)
                cell(QString::number(v));
            body += u"</TR>\t";
        }
        body += u"</TABLE></TD>\t</TR>\t<TR>\t<TD>&nbsp;</TD>\t</TR>\t";
    }
    body += kHtmlPageFoot;
    return body;
}

// Mirrors RenderWorkloadHtml row for row, apart from skipping groups that have no wards.
QString RenderWorkloadSheet(const WorkloadReport& r) {
    const int columns = 2 + r.wardCount();
    QString rows;
    if (!r.groups.empty()) {
        QString groups = sheetCaption(QString()) + sheetCell(QStringLiteral("Группы<br>пациентов"));
        QString wards = sheetCaption(QStringLiteral("Отделение<br>Исследование")) +
                        sheetCell(QStringLiteral("Всего"));
        for (const TPatsientGroup& g : r.groups) {
            if (g.Wards.isEmpty()) // a group without columns has no cell to head
                continue;
            groups += sheetCell(EscapeHtml(g.GroupName), int(g.Wards.size()));
            for (const QString& w : g.Wards)
                wards += sheetCell(EscapeHtml(w));
        }
        rows += sheetRow(groups) + sheetRow(wards);
    }
    for (const ReportLine& l : r.studies)
        rows += sheetLine(l);
    for (const ReportLine& l : r.procedures)
        rows += sheetLine(l);
    // The section heading spans every column and is bold.
    rows += sheetRow(QStringLiteral("<TD colspan=%1 ").arg(columns) + kSheetCellStyle +
                     QStringLiteral("><B>") + kSection + QStringLiteral("</B></TD>"));
    for (const ReportLine& l : r.multiDoctor)
        rows += sheetLine(l);
    return sheetPage(columns, rows);
}

// For each study: a title row across all columns, the ward row, the totals row, its conclusions
// and an empty separator row.
QString RenderNosologySheet(const NosologyReport& r) {
    const int columns = 2 + int(r.wards.size());
    QString rows;
    for (const NosologyStudy& s : r.studies) {
        rows += sheetRow(QStringLiteral("<TD colspan=%1><B>").arg(columns) + EscapeHtml(s.name) +
                         QStringLiteral("</B></TD>"));
        QString wards = sheetCaption(QStringLiteral("Подразделение")) + sheetCell(QString());
        QString totals =
            sheetCaption(QStringLiteral("Наименование")) + sheetCell(QStringLiteral("ВСЕГО"));
        for (const QString& w : r.wards)
            wards += sheetCell(EscapeHtml(w));
        for (int v : s.wardTotals)
            totals += sheetCell(QString::number(v));
        rows += sheetRow(wards) + sheetRow(totals);
        for (const ReportLine& l : s.conclusions)
            rows += sheetLine(l);
        rows += sheetRow(QStringLiteral("<TD colspan=%1></TD>").arg(columns));
    }
    return sheetPage(columns, rows);
}

// The group row starts with an empty cell, so the group heading sits over the total column. The
// table has a single heading column, the caption, which repeats in each part.
QString RenderWorkloadRtf(const WorkloadReport& r, const RtfPage& page) {
    QList<RtfRow> rows;
    if (!r.groups.empty()) {
        RtfRow groups = rtfRow({{}, {QStringLiteral("Группы"), QStringLiteral("пациентов")}}, true);
        QList<QStringList> wards{{QStringLiteral("Отделение"), QStringLiteral("Исследование")},
                                 {QStringLiteral("Всего")}};
        for (const TPatsientGroup& g : r.groups) {
            if (g.Wards.isEmpty()) // a group without columns has no cell to head
                continue;
            groups.cells << RtfCell{{g.GroupName}, int(g.Wards.size())};
            for (const QString& w : g.Wards)
                wards << QStringList{w};
        }
        rows << groups << rtfRow(wards, true);
    }
    for (const ReportLine& l : r.studies)
        rows << rtfLine(l);
    for (const ReportLine& l : r.procedures)
        rows << rtfLine(l);
    // Spanning every column, this cell sets no column width itself; rtfTable widens the last
    // column it covers in each part if its longest word needs more room.
    rows << RtfRow{{RtfCell{{kSection}, 2 + r.wardCount()}}, true};
    for (const ReportLine& l : r.multiDoctor)
        rows << rtfLine(l);
    return rtfDocument(rtfTable(rows, 1, page), page);
}

// Each study becomes its own table, preceded by its centred bold name and an empty paragraph.
QString RenderNosologyRtf(const NosologyReport& r, const RtfPage& page) {
    QString body;
    for (const NosologyStudy& s : r.studies) {
        body += QStringLiteral("\\pard\\qc\\b\\f0\\fs20 ") + EscapeRtf(s.name) +
                QStringLiteral("\\par\r\n\\par\r\n");
        QList<QStringList> wards{{QStringLiteral("Подразделение")}, {}};
        QList<QStringList> totals{{QStringLiteral("Наименование")}, {QStringLiteral("ВСЕГО")}};
        for (const QString& w : r.wards)
            wards << QStringList{w};
        for (int v : s.wardTotals)
            totals << QStringList{QString::number(v)};
        QList<RtfRow> rows{rtfRow(wards, true), rtfRow(totals, true)};
        for (const ReportLine& l : s.conclusions)
            rows << rtfLine(l);
        body += rtfTable(rows, 1, page);
    }
    return rtfDocument(body, page);
}

// Sizes are in twips, portrait: A4's 11906 × 16838 is 210 × 297 mm. Names are matched ignoring
// case, and an unknown name leaves the width and height that RtfPage starts with.
RtfPage MakeRtfPage(const QString& paper, bool landscape) {
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"A4", 11906, 16838},
                 {"A3", 16838, 23811},
                 {"A5", 8391, 11906},
                 {"Letter", 12240, 15840},
                 {"Legal", 12240, 20160}};
    RtfPage page;
    for (const auto& s : sizes)
        if (paper.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0)
            page.width = s.width, page.height = s.height;
    page.landscape = landscape;
    return page;
}

// The department and period values are escaped for the output format, HTML or RTF; the titles are
// fixed texts. A workload report leaves the first title line empty.
QString FinishReport(const QString& page, DocumentFormat format, ReportKind kind,
                     const ReportPeriod& period, const DepartmentData& department) {
    const auto esc = [format](const QString& v) {
        return format == DocumentFormat::Html ? EscapeHtml(v) : EscapeRtf(v);
    };
    const bool workload = kind == ReportKind::Workload;
    const QString title = kind == ReportKind::Workload
                              ? QStringLiteral("Нагрузка отделения эндоскопии")
                          : kind == ReportKind::Nosology
                              ? QStringLiteral("Распределение больных по нозологическим формам")
                              : QStringLiteral("Диагностическая результативность биопсий");
    return FillTemplate(
        page, {{QStringLiteral("@ReportTitle1"), workload ? QString() : esc(department.name)},
               {QStringLiteral("@ReportTitle2"), title},
               {QStringLiteral("@ReportTitle3"), esc(period.text)},
               {QStringLiteral("@OtdelenieHead"), esc(department.head)},
               {QStringLiteral("@Otdelenie"), esc(department.name)},
               {QStringLiteral("@Period"), esc(period.text)}});
}

// The spreadsheet page is HTML, so only RTF output is finished as RTF. The yield report reads its
// diagnostic words from the program folder and notes when it used the default list instead.
QByteArray ReportDocument(TKalveroDataModule& dm, const ReportRequest& request, ReportFormat format,
                          const QString& programFolder) {
    const ReportPeriod period = MakeReportPeriod(request);
    const RtfPage rtfPage = MakeRtfPage(request.paper, request.landscape);
    QString page;
    if (request.kind == ReportKind::Workload) {
        const WorkloadReport r = BuildWorkloadReport(dm, period);
        page = format == ReportFormat::Browser ? RenderWorkloadHtml(r)
               : format == ReportFormat::Sheet ? RenderWorkloadSheet(r)
                                               : RenderWorkloadRtf(r, rtfPage);
    } else if (request.kind == ReportKind::Nosology) {
        const NosologyReport r = BuildNosologyReport(dm, period, request.mainDiagnosisOnly);
        page = format == ReportFormat::Browser ? RenderNosologyHtml(r)
               : format == ReportFormat::Sheet ? RenderNosologySheet(r)
                                               : RenderNosologyRtf(r, rtfPage);
    } else {
        const DiagnosticWords words = LoadDiagnosticWords(programFolder);
        const YieldReport r = BuildYieldReport(dm, period.start, period.end, words.words);
        const QString note = DiagnosticWordsNote(words);
        page = format == ReportFormat::Browser ? RenderYieldHtml(r, note)
               : format == ReportFormat::Sheet ? RenderYieldSheet(r, note)
                                               : RenderYieldRtf(r, note, rtfPage);
    }
    const DocumentFormat document =
        format == ReportFormat::Rtf ? DocumentFormat::Rtf : DocumentFormat::Html;
    return DocumentBytes(FinishReport(page, document, request.kind, period, ReadDepartment(dm)));
}
