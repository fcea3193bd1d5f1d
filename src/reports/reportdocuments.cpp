#include "reportdocuments.h"

#include "kalverodatamodule.h"

#include <cmath>

namespace {

const QString kCell = QStringLiteral("<TD style=\"width:2000.0pt;border:solid windowtext 1.0pt; "
                                     "mso-border-alt:solid windowtext .5pt;"
                                     "padding:0cm 5.4pt 0cm 5.4pt\">");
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

QString htmlCaption(const QStringList& lines) {
    QStringList escaped;
    for (const QString& l : lines)
        escaped << EscapeHtml(l);
    return escaped.join(QStringLiteral("<br>"));
}

QString htmlPage(const QString& body) {
    return QStringLiteral(
               "<HTML>\t<HEAD>\t<TITLE>@ReportTitle2</TITLE>\t<META http-equiv=\"Content-Type\" "
               "content=\"text/html; charset=windows-1251\">\t</HEAD>\t<BODY>\t<TABLE>\t"
               "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle1</P></TD>\t</TR>\t"
               "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle2</P></TD>\t</TR>\t"
               "<TR>\t<TD><STRONG><P align=\"center\">@ReportTitle3</P></TD>\t</TR>\t"
               "<TR>\t<TD>&nbsp;</TD>\t</TR>\t") +
           body +
           QStringLiteral("<TR>\t<TD><TABLE id=\"Table4\" align=\"right\" height=\"25\" "
                          "width=\"325\" border=\"0\">"
                          "\t<TR>\t<TD width=\"37\">Зав.отделением</TD>\t<TD><P "
                          "align=\"left\"><U>@OtdelenieHead"
                          "</U></P></TD>\t</TR>\t</TABLE></TD>\t</TR>\t</TABLE>\t</BODY>\t</HTML>");
}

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

// RTF: a table row of n cells, each `width` twips wide.
const QString kCellBorders = QStringLiteral("\\clbrdrt\\brdrw15\\brdrs\\clbrdrl\\brdrw15\\brdrs\\cl"
                                            "brdrb\\brdrw15\\brdrs\\clbrdrr\\brdrw15\\brdrs");

QString rowStart() {
    return QStringLiteral("\\trowd\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 "
                          "\r\n\\trbrdrl\\brdrs\\brdrw10 \r\n"
                          "\\trbrdrb\\brdrs\\brdrw10 \r\n\\trbrdrr\\brdrs\\brdrw10 \r\n") +
           kCellBorders + QStringLiteral("\\f0 \r\n");
}

QString rowWithBoundaries(const QList<int>& boundaries) {
    QString s = rowStart();
    for (int b : boundaries)
        s += QStringLiteral("\\cellx%1").arg(b) + kCellBorders + QStringLiteral(" \r\n");
    return s;
}

QString WideRowDefinition(int n, int width) {
    QList<int> b;
    for (int i = 1; i <= n; ++i)
        b << width * i;
    return rowWithBoundaries(b);
}

QString RowDefinition(int n) {
    return WideRowDefinition(n, 1300);
}

QString rtfCell(const QString& text) {
    return text + QStringLiteral("\\cell ");
}
const QString kRowEnd = QStringLiteral("\\row\r\n");

QString rtfCaption(const QStringList& lines) {
    QStringList escaped;
    for (const QString& l : lines)
        escaped << EscapeRtf(l);
    return escaped.join(QStringLiteral("\\line "));
}

QString rtfLine(const ReportLine& line, int columns) {
    QString row = RowDefinition(columns) + rtfCell(rtfCaption(line.caption)) +
                  rtfCell(QString::number(line.total));
    for (int v : line.wards)
        row += rtfCell(QString::number(v));
    return row + kRowEnd;
}

const QString kRtfParagraph = QStringLiteral("\\viewkind4\\uc1\\pard\\qc\\b\\f0\\fs20\\par\r\n");

QString rtfDocument(const QString& body) {
    QString s = QStringLiteral(
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deflangfe1049\\deftab708\r\n"
        "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset204{\\*\\falt Times New Roman}Times New Roman "
        "CYR;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\froman\\fcharset2 Symbol;}}\r\n"
        "{\\stylesheet{ Normal;}{\\s1 heading 1;}}\r\n"
        "{\\*\\generator Kalvero 1.1;}\r\n{\\info{\\title @ReportTitle2}}\r\n");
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

QString decimal(std::optional<double> v) {
    if (!v)
        return QStringLiteral("—");
    const double rounded = std::round(*v * 10) / 10;
    return QString::number(rounded, 'f', rounded == std::floor(rounded) ? 0 : 1)
        .replace(u'.', u',');
}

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

QString DiagnosticWordsNote(const DiagnosticWords& words) {
    return words.fromFile ? QString()
                          : QStringLiteral("Файл %1 не найден: диагностические находки взяты из "
                                           "списка по умолчанию.")
                                .arg(QString::fromLatin1(kDiagnosticWordsFile));
}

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

QString RenderYieldRtf(const YieldReport& r, const QString& note) {
    const int columns = int(kYieldHeads.size());
    QString body;
    for (const QStringList& row : yieldRows(r)) {
        body += RowDefinition(columns);
        for (const QString& cell : row)
            body += rtfCell(EscapeRtf(cell));
        body += kRowEnd;
    }
    // Without a new paragraph after the last row, what follows joins the table.
    body += kRtfParagraph;
    if (!note.isEmpty())
        body += EscapeRtf(note) + QStringLiteral("\\lang1033\\f0\\par\r\n");
    return rtfDocument(body);
}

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

QString RenderNosologyHtml(const NosologyReport& r) {
    QString body;
    for (const NosologyStudy& s : r.studies) {
        QString t = QStringLiteral("\t\t") + kTable + QStringLiteral("\t<TR>\t") + kCell +
                    centred(QStringLiteral("Подразделение")) + QStringLiteral("</TD>\t") + kCell +
                    centred(QStringLiteral("&nbsp;")) + QStringLiteral("</TD>\t");
        for (const QString& w : r.wards)
            t += kCell + centred(EscapeHtml(w)) + QStringLiteral("</TD>\t");
        t += QStringLiteral("</TR>\t<TR>\t") + kCell + centred(QStringLiteral("Наименование")) +
             QStringLiteral("</TD>\t") + kCell + centred(QStringLiteral("ВСЕГО")) +
             QStringLiteral("</TD>\t");
        for (int v : s.wardTotals)
            t += kCell + centred(QString::number(v)) + QStringLiteral("</TD>\t");
        t += QStringLiteral("</TR>\t");
        for (const ReportLine& l : s.conclusions) {
            t += QStringLiteral("<TR>\t") + kCell + centred(htmlCaption(l.caption)) +
                 QStringLiteral("</TD>\t") + kCell + centred(QString::number(l.total)) +
                 QStringLiteral("</TD>\t");
            for (int v : l.wards)
                t += kCell + centred(QString::number(v)) + QStringLiteral("</TD>\t");
            t += QStringLiteral("</TR>\t");
        }
        t += QStringLiteral("</TABLE>");
        body += QStringLiteral("<TR>\t<TD>") + centred(EscapeHtml(s.name)) +
                QStringLiteral("</TD>\t</TR>\t") + QStringLiteral("<TR>\t<TD>&nbsp;") + t +
                QStringLiteral("</TD>\t</TR>\t<TR>\t<TD>&nbsp;</TD>\t</TR>\t");
    }
    return htmlPage(body);
}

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
    rows += sheetRow(QStringLiteral("<TD colspan=%1 ").arg(columns) + kSheetCellStyle +
                     QStringLiteral("><B>") + kSection + QStringLiteral("</B></TD>"));
    for (const ReportLine& l : r.multiDoctor)
        rows += sheetLine(l);
    return sheetPage(columns, rows);
}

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

QString RenderWorkloadRtf(const WorkloadReport& r) {
    const int columns = 2 + r.wardCount();
    QString rows;
    if (!r.groups.empty()) {
        QList<int> boundaries{1300, 2600};
        int wards = 0;
        for (const TPatsientGroup& g : r.groups) {
            wards += int(g.Wards.size());
            boundaries << 2600 + 1300 * wards;
        }
        rows += rowWithBoundaries(boundaries) + rtfCell(QStringLiteral(" ")) +
                rtfCell(QStringLiteral("Группы\\line пациентов"));
        for (const TPatsientGroup& g : r.groups)
            rows += rtfCell(EscapeRtf(g.GroupName));
        rows += kRowEnd + RowDefinition(columns) +
                rtfCell(QStringLiteral("Отделение\\line Исследование")) +
                rtfCell(QStringLiteral("Всего"));
        for (const TPatsientGroup& g : r.groups)
            for (const QString& w : g.Wards)
                rows += rtfCell(EscapeRtf(w));
        rows += kRowEnd;
    }
    for (const ReportLine& l : r.studies)
        rows += rtfLine(l, columns);
    for (const ReportLine& l : r.procedures)
        rows += rtfLine(l, columns);
    rows += WideRowDefinition(1, 1300 * columns) + rtfCell(kSection) + kRowEnd;
    for (const ReportLine& l : r.multiDoctor)
        rows += rtfLine(l, columns);
    return rtfDocument(rows);
}

QString RenderNosologyRtf(const NosologyReport& r) {
    const int columns = int(r.wards.size()) + 2;
    QString body;
    for (const NosologyStudy& s : r.studies) {
        body += EscapeRtf(s.name) +
                QStringLiteral(
                    "\\lang1033\\f0\\par\r\n\\viewkind4\\uc1\\pard\\qc\\b\\f0\\fs20\\par\r\n");
        body += RowDefinition(columns) + rtfCell(QStringLiteral("Подразделение")) +
                rtfCell(QStringLiteral(" "));
        for (const QString& w : r.wards)
            body += rtfCell(EscapeRtf(w));
        body += kRowEnd + RowDefinition(columns) + rtfCell(QStringLiteral("Наименование")) +
                rtfCell(QStringLiteral("ВСЕГО"));
        for (int v : s.wardTotals)
            body += rtfCell(QString::number(v));
        body += kRowEnd;
        for (const ReportLine& l : s.conclusions)
            body += rtfLine(l, columns);
        // Without a new paragraph after the last row, what follows joins the table.
        body += kRtfParagraph;
    }
    return rtfDocument(body);
}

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

QByteArray ReportDocument(TKalveroDataModule& dm, const ReportRequest& request, ReportFormat format,
                          const QString& programFolder) {
    const ReportPeriod period = MakeReportPeriod(request);
    QString page;
    if (request.kind == ReportKind::Workload) {
        const WorkloadReport r = BuildWorkloadReport(dm, period);
        page = format == ReportFormat::Browser ? RenderWorkloadHtml(r)
               : format == ReportFormat::Sheet ? RenderWorkloadSheet(r)
                                               : RenderWorkloadRtf(r);
    } else if (request.kind == ReportKind::Nosology) {
        const NosologyReport r = BuildNosologyReport(dm, period, request.mainDiagnosisOnly);
        page = format == ReportFormat::Browser ? RenderNosologyHtml(r)
               : format == ReportFormat::Sheet ? RenderNosologySheet(r)
                                               : RenderNosologyRtf(r);
    } else {
        const DiagnosticWords words = LoadDiagnosticWords(programFolder);
        const YieldReport r = BuildYieldReport(dm, period.start, period.end, words.words);
        const QString note = DiagnosticWordsNote(words);
        page = format == ReportFormat::Browser ? RenderYieldHtml(r, note)
               : format == ReportFormat::Sheet ? RenderYieldSheet(r, note)
                                               : RenderYieldRtf(r, note);
    }
    const DocumentFormat document =
        format == ReportFormat::Rtf ? DocumentFormat::Rtf : DocumentFormat::Html;
    return DocumentBytes(FinishReport(page, document, request.kind, period, ReadDepartment(dm)));
}
