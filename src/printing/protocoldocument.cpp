/*
 * Builds the printed protocol as a single HTML or RTF text and writes it out as a temporary
 * document. RenderProtocolText picks a layout by the data's format: the HTML layout is a fixed
 * string, and the RTF one is put together from outer one-column rows and nested rows whose cell
 * boundaries are in twips. It renders the procedure rows, the doctors and the pictures in that
 * same format, builds a map from each @ placeholder to its value, and FillTemplate puts the values
 * in. The user's text is escaped for the chosen format before it goes into the map.
 * WriteProtocolDocument then stores the finished text.
 */
#include "protocoldocument.h"

#include "text.h"

#include <algorithm>

namespace {

// The HTML layout of the printed protocol: one line, elements separated by tabs.
const char* const kHtmlTemplate =
    "<HTML>\t<HEAD>\t<TITLE>@Title</TITLE>\t<META http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=windows-1251\">\t</HEAD>\t<BODY>\t"
    "<TABLE id=\"Table0\" width=\"640\" border=\"0\">\t"
    "<TR>\t<TD><P align=\"center\">@Organizatsia</P></TD>\t</TR>\t"
    "<TR>\t<TD>&nbsp;</TD>\t</TR>\t"
    "<TR>\t<TD><STRONG>@Otdelenie</STRONG></TD>\t</TR>\t"
    "<TR>\t<TD><TABLE id=\"TableN\" align=\"right\" width=\"100%\" height=\"25\" "
    "border=\"0\">\t<TR>\t"
    "<TD width=\"80%\" align=\"right\">Протокол №</TD>\t<TD><P "
    "align=\"left\"><U>@ProtocolNomer</U></P></TD>\t"
    "</TR>\t</TABLE></TD>\t</TR>\t"
    "<TR>\t<TD><P align=\"right\"><U>@ProtocolDate</U></P></TD>\t</TR>\t"
    "<TR>\t<TD><P align=\"center\"><STRONG>@Issledovanie</STRONG></P></TD>\t</TR>\t"
    "<TR>\t<TD>&nbsp;</TD>\t</TR>\t"
    "<TR>\t<TD>Ф.И.О. больного <U>@FIO</U></TD>\t</TR>\t"
    "<TR>\t<TD><TABLE id=\"Table1\" align=\"left\" width=\"100%\" border=\"0\">\t<TR>\t"
    "<TD width=\"59\">Возраст</TD>\t<TD width=\"156\"><U>@Vozrast</U>&nbsp; лет (год)</TD>\t"
    "<TD width=\"293\" align=\"right\">Пол</TD>\t<TD align=\"left\"><U>@Pol</U></TD>\t"
    "</TR>\t</TABLE></TD>\t</TR>\t"
    "<TR>\t<TD>Адрес: <U>@Adres</U></TD>\t</TR>\t"
    "<TR>\t<TD><TABLE id=\"Table2\" align=\"left\" width=\"100%\" border=\"0\">\t<TR>\t"
    "<TD width=\"97\">Амб. карта №</TD>\t<TD width=\"156\"><U>@Karta</U></TD>\t"
    "<TD width=\"251\" align=\"right\">История болезни №</TD>\t<TD><U>@Istor</U></TD>\t"
    "</TR>\t</TABLE></TD>\t</TR>\t"
    "<TR>\t<TD>Отделение <U>@FromOtdelenie</U></TD>\t</TR>\t"
    "<TR>\t<TD>Анамнез: <U>@Anamnez</U></TD>\t</TR>\t"
    "<TR>\t<TD>Модель аппарата <U>@Apparat</U></TD>\t</TR>\t"
    "<TR>\t<TD>Анестезия <U>@Anestezia</U></TD>\t</TR>\t"
    "<TR>\t<TD><TABLE id=\"Table3\" align=\"left\" width=\"100%\" border=\"0\">\t<TR>\t"
    "<TD width=\"97\">Биопсия</TD>\t<TD width=\"156\"><U>@Biopsia</U></TD>\t"
    "<TD width=\"97\" align=\"right\">Цитология</TD>\t<TD><U>@Tsitologia</U></TD>\t"
    "<TD width=\"97\" align=\"right\">Гистология</TD>\t<TD><U>@Gistologia</U></TD>\t"
    "</TR>\t</TABLE></TD>\t</TR>\t"
    "<TR>\t<TD>@GoalsOption</TD>\t</TR>\t"
    "<TR>\t<TD>@ProtocolText</TD>\t</TR>\t"
    "<TR>\t<TD>Заключение: <U>@Zakluchenie</U></TD>\t</TR>\t@Pictures"
    "<TR>\t<TD><TABLE id=\"Table4\" align=\"right\" height=\"25\" width=\"325\" "
    "border=\"0\">\t<TR>\t"
    "<TD width=\"37\" valign=\"top\">@PrefVrach</TD>\t<TD><P "
    "align=\"left\"><U>@Vrach</U></P></TD>\t"
    "</TR>\t</TABLE></TD>\t</TR>\t"
    "</TABLE>\t</BODY>\t</HTML>";

// RTF pieces: an outer one-column table, nested tables where the layout has them.
const char* const kRtfHead =
    "{\\rtf1\\ansi\\ansicpg1251\\uc1\\deff84\\deflang1049\\deflangfe1049\r\n"
    "{\\fonttbl{\\f0\\froman\\fcharset204\\fprq2 Times New Roman;}"
    "{\\f84\\froman\\fcharset204\\fprq2 Times New Roman;}}\r\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;"
    "\\red0\\green255\\blue0;\\red255\\green0\\blue255;\\red255\\green0\\blue0;"
    "\\red255\\green255\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue128;"
    "\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;"
    "\\red192\\green192\\blue192;}\r\n"
    "{\\stylesheet{\\ql\\f84\\fs24\\lang1049\\langfe1049 \\snext0 Normal;}"
    "{\\*\\cs10 \\additive Default Paragraph Font;}"
    "{\\*\\ts11\\tsrowd\\fs20 \\snext11 Normal Table;}"
    "{\\s15\\ql\\sb100\\sa100\\f84\\fs24\\lang1049 \\sbasedon0 \\snext15 Normal (Web);}"
    "{\\*\\cs16 \\additive\\b \\sbasedon10 Strong;}}\r\n"
    "{\\*\\generator Kalvero 1.1;}\r\n"
    "{\\info{\\title @Title}}\r\n"
    "\\paperw11906\\paperh16838\\margl1701\\margr850\\margt1134\\margb1134\\widowctrl\r\n";

// Ends one row of the outer table. Every outer cell is followed by it, so the outer table has one
// cell a row, with its single boundary at 9555 twips.
const char* const kRtfOuterRow =
    "\\trowd\\trgaph30\\trleft-45\\trftsWidth3\\trwWidth9600\\cellx9555\\row\r\n";

// The properties of a nested row: its left edge and cell boundaries (twips) and how its cells
// align vertically.
QString nestedRow(const QList<int>& cells, int left = 0, const char* vertical = "\\clvertalc") {
    // `left` becomes the row's \trleft, in twips; the cell gap and side paddings are 15 twips.
    QString row = QStringLiteral("{\\*\\nesttableprops\\trowd\\trgaph15\\trleft%1\\trpaddl15"
                                 "\\trpaddr15\\trpaddfl3\\trpaddfr3")
                      .arg(left);
    // Each boundary gets the vertical alignment before it, so {885, 3225} with the default gives
    // \clvertalc\cellx885\clvertalc\cellx3225.
    for (int c : cells)
        row += QString::fromLatin1(vertical) + QStringLiteral("\\cellx%1").arg(c);
    // The properties come after the row's cells, so a caller writes the \nestcell cells first and
    // this row last, as outerCellWithNested does.
    return row + QStringLiteral("\\nestrow}{\\nonesttables\\par}\r\n");
}

// A paragraph at nesting level 1 with the given alignment, in font 84 at size 24 (half-points, so
// 12 pt), closed as a whole outer row.
QString outerCell(const QString& content, const char* alignment = "\\ql") {
    return QStringLiteral("\\pard\\plain\\intbl\\itap1") + QString::fromLatin1(alignment) +
           QStringLiteral("\\f84\\fs24 ") + content + QStringLiteral("\\cell\r\n") +
           QString::fromLatin1(kRtfOuterRow);
}

// An outer cell that holds one nested row; `cells` are (content, alignment) pairs.
QString outerCellWithNested(const QList<std::pair<QString, const char*>>& cells,
                            const QList<int>& boundaries, int left = 0,
                            const char* vertical = "\\clvertalc") {
    // The number of `cells` has to match the number of `boundaries`, since each \nestcell takes
    // the next \cellx.
    QString s;
    // Nested cells sit at \itap2, one level below the outer cell that holds them.
    for (const auto& [content, align] : cells)
        s += QStringLiteral("\\pard\\plain\\intbl\\itap2") + QString::fromLatin1(align) +
             QStringLiteral("\\f84\\fs24 ") + content + QStringLiteral("\\nestcell\r\n");
    // The nested row's properties close the nested row once its cells are written.
    s += nestedRow(boundaries, left, vertical);
    // An empty level-1 paragraph then ends the outer cell, and kRtfOuterRow ends its row.
    return s + QStringLiteral("\\pard\\plain\\intbl\\itap1\\f84\\fs24\\cell\r\n") +
           QString::fromLatin1(kRtfOuterRow);
}

// Underlines a placeholder, the RTF counterpart of the HTML layout's <U>.
QString u(const char* placeholder) {
    return QStringLiteral("{\\ul ") + QString::fromLatin1(placeholder) + u'}';
}

// The rows come in the HTML layout's order. With `version`, an italic right-aligned row goes
// first; RenderProtocolText adds the same row to the HTML layout by replacement.
QString rtfTemplate(bool version) {
    QString s = QString::fromLatin1(kRtfHead);
    if (version)
        s += outerCell(QStringLiteral("{\\i @Version}"), "\\qr");
    s += outerCell(QStringLiteral("@Organizatsia"), "\\qc");
    s += outerCell(QString());
    s += outerCell(QStringLiteral("{\\cs16\\b @Otdelenie}"));
    // The label cell runs to 7600 and the number cell to 9500. 7600 is 80% of 9500, matching the
    // HTML label column's width="80%".
    s += outerCellWithNested(
        {{QStringLiteral("Протокол №"), "\\qr"}, {u("@ProtocolNomer"), "\\ql"}}, {7600, 9500});
    s += outerCell(u("@ProtocolDate"), "\\qr");
    s += outerCell(QStringLiteral("{\\cs16\\b @Issledovanie}"), "\\qc");
    s += outerCell(QString());
    s += outerCell(QStringLiteral("Ф.И.О. больного ") + u("@FIO"));
    s += outerCellWithNested({{QStringLiteral("Возраст"), "\\ql"},
                              {u("@Vozrast") + QStringLiteral("\\~ лет (год)"), "\\ql"},
                              {QStringLiteral("Пол"), "\\qr"},
                              {u("@Pol"), "\\ql"}},
                             {885, 3225, 7620, 9500});
    s += outerCell(QStringLiteral("Адрес: ") + u("@Adres"));
    s += outerCellWithNested({{QStringLiteral("Амб. карта №"), "\\ql"},
                              {u("@Karta"), "\\ql"},
                              {QStringLiteral("История болезни №"), "\\qr"},
                              {u("@Istor"), "\\ql"}},
                             {1455, 3795, 7560, 9500});
    s += outerCell(QStringLiteral("Отделение ") + u("@FromOtdelenie"));
    s += outerCell(QStringLiteral("Анамнез: ") + u("@Anamnez"));
    s += outerCell(QStringLiteral("Модель аппарата ") + u("@Apparat"));
    s += outerCell(QStringLiteral("Анестезия ") + u("@Anestezia"));
    s += outerCellWithNested({{QStringLiteral("Биопсия"), "\\ql"},
                              {u("@Biopsia"), "\\ql"},
                              {QStringLiteral("Цитология"), "\\qr"},
                              {u("@Tsitologia"), "\\ql"},
                              {QStringLiteral("Гистология"), "\\qr"},
                              {u("@Gistologia"), "\\ql"}},
                             {1455, 3795, 5250, 6600, 8055, 9500});
    // The procedure rows become a nested table of this cell.
    s += QStringLiteral("@GoalsOption\\pard\\plain\\intbl\\itap1\\f84\\fs24\\cell\r\n") +
         QString::fromLatin1(kRtfOuterRow);
    s += outerCell(QStringLiteral("@ProtocolText"));
    s += outerCell(QStringLiteral("Заключение: ") + u("@Zakluchenie"));
    // Replaced by whole outer rows of pictures from rtfPictures, or by nothing when there are no
    // pictures.
    s += QStringLiteral("@Pictures");
    // A narrow table at the right, as in the HTML layout: the caption stands beside the first
    // name, at its top.
    s += outerCellWithNested({{QStringLiteral("@PrefVrach"), "\\ql"}, {u("@Vrach"), "\\ql"}},
                             {5625, 9500}, 4625, "\\clvertalt");
    // A last paragraph outside every table, then the brace that closes the group opened at the
    // start of kRtfHead.
    return s + QStringLiteral("\\pard\\plain\\f84\\fs24\\par}");
}

// The pictures in rows of `perRow` cells, each centred over its caption; the last row's
// empty cells keep the columns of the others.
template <typename Cell, typename Row>
QString pictureRows(const std::vector<DocumentPicture>& pictures, int perRow, Cell cell, Row row) {
    // `perRow` must be positive; RenderProtocolText clamps it to 2 or 3 before calling.
    QString out;
    // Steps a row at a time. With 5 pictures and perRow 3, the rows hold pictures 0–2 and 3–4 plus
    // one empty cell.
    for (size_t first = 0; first < pictures.size(); first += size_t(perRow)) {
        QStringList cells;
        // Each row always gets exactly `perRow` cells, so every row has the same columns.
        for (size_t i = first; i < first + size_t(perRow); ++i)
            cells << (i < pictures.size() ? cell(pictures[i]) : QString());
        // The row lambda turns the cells into the format's own row markup.
        out += row(cells);
    }
    return out;
}

QString htmlPictures(const std::vector<DocumentPicture>& pictures, int perRow) {
    // Integer division: 2 a row gives 50% and 3 a row gives 33%.
    const QString width = QStringLiteral("%1%").arg(100 / perRow);
    // The JPEG is embedded as base64 and drawn at its shown size; a caption, when there is one,
    // goes below it, escaped.
    const auto cell = [](const DocumentPicture& p) {
        // Inside the document: the HTML is one file, whatever opens it.
        QString s = QStringLiteral("<IMG src=\"data:image/jpeg;base64,%1\" width=\"%2\" "
                                   "height=\"%3\">")
                        .arg(QString::fromLatin1(p.jpeg.toBase64()))
                        .arg(p.shown.width())
                        .arg(p.shown.height());
        if (!p.caption.isEmpty())
            s += QStringLiteral("<BR>") + EscapeHtml(p.caption);
        return s;
    };
    // A table a row: the print window moves a row that a page's end would cut to the next page.
    const auto row = [&](const QStringList& cells) {
        // Each row is a table of its own; the outer table keeps no columns for pictures.
        QString s =
            QStringLiteral("<TABLE class=\"Pictures\" width=\"100%\" border=\"0\">\t<TR>\t");
        for (const QString& c : cells)
            s += QStringLiteral("<TD align=\"center\" valign=\"top\" width=\"%1\">%2</TD>\t")
                     .arg(width, c);
        return s + QStringLiteral("</TR>\t</TABLE>");
    };
    // All the picture tables share one row of the outer table, taking @Pictures's place after the
    // conclusion row.
    return QStringLiteral("<TR>\t<TD>") + pictureRows(pictures, perRow, cell, row) +
           QStringLiteral("</TD>\t</TR>\t");
}

QString rtfPictures(const std::vector<DocumentPicture>& pictures, int perRow) {
    // One picture pixel is 15 twips in the 640-pixel layout, as the outer table's 9600.
    const auto cell = [](const DocumentPicture& p) {
        // picw/pich give the picture's pixel size and picwgoal/pichgoal its shown size in twips. A
        // picture shown 200 pixels wide is 3000 twips wide.
        QString s = QStringLiteral("{\\pict\\jpegblip\\picw%1\\pich%2\\picwgoal%3\\pichgoal%4\r\n")
                        .arg(p.pixels.width())
                        .arg(p.pixels.height())
                        .arg(p.shown.width() * 15)
                        .arg(p.shown.height() * 15);
        const QByteArray hex = p.jpeg.toHex();
        // The hex digits go in lines of 128 characters.
        for (qsizetype at = 0; at < hex.size(); at += 128)
            s += QString::fromLatin1(hex.mid(at, 128)) + QStringLiteral("\r\n");
        s += u'}';
        // The caption is a new paragraph in the same cell, under the picture.
        if (!p.caption.isEmpty())
            s += QStringLiteral("\\par ") + EscapeRtf(p.caption);
        return s;
    };
    const auto row = [&](const QStringList& cells) {
        QList<std::pair<QString, const char*>> contents;
        QList<int> boundaries;
        for (const QString& c : cells) {
            contents.append({c, "\\qc"});
            // Multiplying before dividing makes the last boundary exactly 9500. With 3 a row, the
            // boundaries are 3166, 6333 and 9500.
            boundaries << 9500 * int(boundaries.size() + 1) / perRow;
        }
        // Top alignment keeps pictures of different heights level at their tops.
        return outerCellWithNested(contents, boundaries, 0, "\\clvertalt");
    };
    return pictureRows(pictures, perRow, cell, row);
}

} // namespace

// Concatenates the conclusions into one sentence run, each right-trimmed and followed by a
// separator.
QString JoinConclusions(const QStringList& conclusions) {
    QString out;
    for (const QString& c : conclusions) {
        out += text::trimRight(c);
        // The test is on the text gathered so far, so only conclusions that come before any text
        // add nothing.
        if (out.isEmpty())
            continue;
        const QChar last = out.back();
        // A conclusion ending in a period or comma gets a space, any other gets ". ". So "Гастрит"
        // and "Язва." give "Гастрит. Язва. ", with the trailing separator kept.
        out += (last == u'.' || last == u',') ? QStringLiteral(" ") : QStringLiteral(". ");
    }
    return out;
}

// One procedure line: a label cell and an underlined value cell. The value must already be escaped
// for `format`.
QString ProcedureRow(DocumentFormat format, const QString& label, const QString& value) {
    if (format == DocumentFormat::Html)
        return QStringLiteral("\t\t<TR>\t\t<TD>") + label +
               QStringLiteral("</TD>\t\t<TD><P align=\"left\"><U>") + value +
               QStringLiteral("</U></P></TD>\t\t</TR>");
    // Plain boundaries: with preferred widths in percent Writer sets the values mid-page. The
    // first column holds the longest label on one line.
    return QStringLiteral("\\pard\\plain\\intbl\\itap2\\ql\\f0\\fs24 ") + label +
           QStringLiteral("\\nestcell\\pard\\plain\\s15\\intbl\\itap2\\ql\\f84\\fs24{\\ul ") +
           value +
           QStringLiteral(
               "}\\nestcell\r\n{\\*\\nesttableprops\\trowd\\irow0\\irowband0\\lastrow"
               "\\trgaph15\\trleft0\\trpaddl15\\trpaddr15\\trpaddfl3\\trpaddfr3\\clvertalc"
               "\\cellx2880\\clvertalc\\cellx4115\\nestrow}{\\nonesttables\\par}\r\n");
}

// Right-trims every line and joins the lines with the format's line break, inside one paragraph.
QString JoinLines(DocumentFormat format, const QStringList& lines) {
    QStringList trimmed;
    for (const QString& l : lines)
        trimmed << text::trimRight(l);
    return trimmed.join(format == DocumentFormat::Html ? QStringLiteral("<br>")
                                                       : QStringLiteral("\\line "));
}

// `d.Format` decides both the layout and the escaping of every value.
QString RenderProtocolText(const TProtocolData& d, const ProcedureFlags& flags,
                           const QString& title) {
    const DocumentFormat f = d.Format;
    const auto esc = [f](const QString& v) {
        return f == DocumentFormat::Html ? EscapeHtml(v) : EscapeRtf(v);
    };

    QString rows;
    // The fixed order of procedure rows in the document; only those whose flag is set produce a
    // row.
    const std::tuple<bool, const char*, const QString*> procedures[] = {
        {flags.Lecheb, "Лечебно-диагностическая", &d.Lecheb},
        {flags.Sanats, "Санация", &d.Sanats},
        {flags.Intybastia, "Интубация", &d.Intybastia},
        {flags.PHMetr, "Ph-метрия", &d.PHMetr},
        {flags.Smiv, "Смыв", &d.Smiv},
    };
    for (const auto& [on, label, value] : procedures)
        if (on)
            rows += ProcedureRow(f, QString::fromUtf8(label), esc(*value));
    // Stays empty when no procedure is flagged, so @GoalsOption then leaves its cell blank.
    QString goals;
    if (!rows.isEmpty())
        goals = f == DocumentFormat::Html
                    ? QStringLiteral(
                          "<TABLE id=\"Table4\" width=\"30%\" align=\"left\" border=\"0\">") +
                          rows + QStringLiteral("</TABLE>")
                    : QStringLiteral("\r\n") + rows + QStringLiteral("\r\n");

    // Each doctor's name is trimmed and escaped here; JoinLines then puts line breaks between
    // them, which must not be escaped.
    QStringList vrachs;
    for (const QString& v : d.Vrachs)
        vrachs << esc(text::trimRight(v));
    // @GoalsOption, @PrefVrach, @Vrach and @Pictures hold markup, so they skip `esc`; every other
    // value is escaped.
    const std::map<QString, QString> values = {
        {QStringLiteral("@Title"), esc(title)},
        {QStringLiteral("@Version"), esc(d.Version)},
        {QStringLiteral("@Organizatsia"), esc(d.Organizatsia)},
        {QStringLiteral("@Otdelenie"), esc(d.Otdelenie)},
        {QStringLiteral("@ProtocolNomer"), esc(d.ProtocolNomer)},
        {QStringLiteral("@ProtocolDate"), esc(ProtocolDateText(d.ProtocolDate))},
        {QStringLiteral("@Issledovanie"), esc(d.Issledovanie)},
        {QStringLiteral("@FIO"), esc(d.FIO)},
        {QStringLiteral("@Vozrast"), esc(d.Vozrast)},
        {QStringLiteral("@Pol"), esc(d.Pol)},
        {QStringLiteral("@Adres"), esc(d.Adres)},
        {QStringLiteral("@Karta"), esc(d.Karta)},
        {QStringLiteral("@Istor"), esc(d.Istor)},
        {QStringLiteral("@FromOtdelenie"), esc(d.FromOtdelenie)},
        {QStringLiteral("@Anamnez"), esc(d.Anamnez)},
        {QStringLiteral("@Apparat"), esc(d.Apparat)},
        {QStringLiteral("@Anestezia"), esc(d.Anestezia)},
        {QStringLiteral("@Biopsia"), esc(d.Biopsia)},
        {QStringLiteral("@Tsitologia"), esc(d.Tsitologia)},
        {QStringLiteral("@Gistologia"), esc(d.Gistologia)},
        {QStringLiteral("@GoalsOption"), goals},
        {QStringLiteral("@ProtocolText"), esc(d.ProtocolText)},
        {QStringLiteral("@Zakluchenie"), esc(JoinConclusions(d.Zakluchenies))},
        {QStringLiteral("@PrefVrach"),
         d.Vrachs.size() > 1 ? QStringLiteral("Врачи") : QStringLiteral("Врач")},
        {QStringLiteral("@Vrach"), JoinLines(f, vrachs)},
        {QStringLiteral("@Pictures"),
         d.Pictures.empty()          ? QString()
         : f == DocumentFormat::Html ? htmlPictures(d.Pictures, std::clamp(d.PicturesPerRow, 2, 3))
                                     : rtfPictures(d.Pictures, std::clamp(d.PicturesPerRow, 2, 3))},
    };
    const bool version = !d.Version.isEmpty();
    QString layout =
        f == DocumentFormat::Html ? QString::fromUtf8(kHtmlTemplate) : rtfTemplate(version);
    // The version row is added by text replacement, so `table` must match the template's opening
    // Table0 tag character for character, or no row appears.
    if (version && f == DocumentFormat::Html) {
        const QString table = QStringLiteral("<TABLE id=\"Table0\" width=\"640\" border=\"0\">\t");
        layout.replace(table, table + QStringLiteral("<TR>\t<TD><P align=\"right\"><EM>@Version"
                                                     "</EM></P></TD>\t</TR>\t"));
    }
    // Substitutes every placeholder of the chosen layout from `values`.
    return FillTemplate(layout, values);
}

// Returns the path WriteTemporaryDocument gives even when writing failed; `failed` must not be
// null, since it is always written.
QString WriteProtocolDocument(const QString& text, DocumentFormat format, bool* failed) {
    bool ok = false;
    const QString path = WriteTemporaryDocument(format, DocumentBytes(text), &ok);
    *failed = !ok;
    return path;
}
