/*
 * Checks the protocol printing layer from small helpers up to whole documents. Placeholder
 * filling, escaping, date and conclusion text and temporary files are tested on their own. Full
 * HTML and RTF protocols are then rendered from one fixed protocol, checked as ordered pieces of
 * text and compared byte for byte with stored files. The RTF is also opened in LibreOffice, as
 * text and as PDF word positions, and the picture tests follow images from scaling to their place
 * in both formats. fullProtocol and expectInOrder are shared by most tests, and TemporaryFiles
 * pins the Clock because file names carry the time.
 */
#include "clock.h"
#include "lotext.h"
#include "programfolder.h"
#include "protocoldocument.h"
#include "qtprint.h"
#include "testpictures.h"
#include "win1251.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One protocol that fills every printed field. The anamnesis holds braces, a backslash, "<", "&"
// and the placeholder-like "@Vrach", which must come out literally. The address has a CRLF that
// becomes a line break, the protocol text has Ω, which lies outside code page 1251, and the first
// physician has trailing blanks that the output drops. The stored reference documents depend on
// every value here.
TProtocolData fullProtocol(DocumentFormat format) {
    TProtocolData d;
    d.Organizatsia = QStringLiteral("Городская больница № 1");
    d.Otdelenie = QStringLiteral("Эндоскопическое отделение");
    d.ProtocolNomer = QStringLiteral("127");
    d.ProtocolDate = QDate(2004, 3, 5);
    d.Issledovanie = QStringLiteral("Фибробронхоскопия");
    d.FIO = QStringLiteral("Орлов Олег Петрович");
    d.Vozrast = QStringLiteral("57");
    d.Pol = QStringLiteral("М");
    d.Adres = QStringLiteral("г. Тверь\r\nул. Советская, 5");
    d.Karta = QStringLiteral("К-7788");
    d.Istor = QStringLiteral("И-4455");
    d.FromOtdelenie = QStringLiteral("Пульмонология");
    d.Anamnez = QStringLiteral("Кашель {3 мес.} \\ образование < 5 мм & @Vrach");
    d.Apparat = QStringLiteral("BF-1T180");
    d.Anestezia = QStringLiteral("Местная");
    d.Biopsia = QStringLiteral("ДА");
    d.Tsitologia = QStringLiteral("ДА");
    d.Gistologia = QStringLiteral("НЕТ");
    d.Lecheb = QStringLiteral("ДА");
    d.Sanats = QStringLiteral("НЕТ");
    d.Smiv = QStringLiteral("ДА");
    d.ProtocolText = QStringLiteral("Слизистая розовая. Ω-образная шпора.");
    d.Zakluchenies = {QStringLiteral("Бронхит"), QStringLiteral("Эмфизема.")};
    d.Vrachs = {QStringLiteral("Смирнов А.В.  "), QStringLiteral("Петрова Е.Е.")};
    d.Format = format;
    return d;
}

// With these flags the HTML protocol shows Лечебно-диагностическая, Санация and Смыв and not
// Интубация.
const ProcedureFlags kLechebSanatsSmiv{true, true, false, false, true};

// Every needle is found, each after the one before.
void expectInOrder(const QString& haystack, const QStringList& needles) {
    // Each search starts just after the end of the previous match, so the needles must appear in
    // the given order. A needle that is not found fails and leaves `from` where it was. With "a b
    // a" and needles {"b", "a"}, "b" is found at 2 and "a" is searched from 3, where it is found
    // at 4.
    qsizetype from = 0;
    for (const QString& n : needles) {
        const qsizetype at = haystack.indexOf(n, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << n.toStdString();
        if (at >= 0)
            from = at + n.size();
    }
}

} // namespace

// A replacement is never scanned again: "@A" replaced by "@A@A" turns "@A-@A" into "@A@A-@A@A" and
// does not grow for ever. FillTemplate fills each placeholder once. The value "@Vrach" of
// @Otdelenie stays literal, @OtdelenieHead is not broken up by the shorter key, and the unknown
// @Other and the bare "a@b" are left as they are.
TEST(Documents, PlaceholdersAreFilledOnce) {
    EXPECT_EQ(ReplaceAll(QStringLiteral("@A-@A"), QStringLiteral("@A"), QStringLiteral("@A@A")),
              QStringLiteral("@A@A-@A@A"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("x@A"), QStringLiteral("@A"), QString()),
              QStringLiteral("x"));
    const std::map<QString, QString> values = {
        {QStringLiteral("@Otdelenie"), QStringLiteral("@Vrach")},
        {QStringLiteral("@OtdelenieHead"), QStringLiteral("Глава")},
        {QStringLiteral("@Vrach"), QStringLiteral("Врач")}};
    EXPECT_EQ(FillTemplate(QStringLiteral("@Otdelenie/@OtdelenieHead/@Vrach/@Other/a@b"), values),
              QStringLiteral("@Vrach/Глава/Врач/@Other/a@b"));
}

TEST(Documents, ValuesAreEscapedForTheirFormat) {
    EXPECT_EQ(EscapeHtml(QStringLiteral("a<b & c>\r\nd\ne 😀 Ω ё")),
              QStringLiteral("a&lt;b &amp; c&gt;<br>d<br>e &#128512; &#937; ё"));
    EXPECT_EQ(EscapeRtf(QStringLiteral("{a}\\b\r\nc\td 😀 Ω ё")),
              QStringLiteral("\\{a\\}\\\\b\\line c\\tab d \\u-10179?\\u-8704? \\u937? ё"));
}

TEST(Documents, DatesConclusionsAndLines) {
    // Day with two digits in «», the month's name set off by three blanks on each side, then the
    // year and "г.".
    EXPECT_EQ(ProtocolDateText(QDate(2004, 3, 5)), QStringLiteral("«05»   марта   2004 г."));
    EXPECT_EQ(ProtocolDateText(QDate(2026, 12, 31)), QStringLiteral("«31»   декабря   2026 г."));
    // Trailing blanks and line breaks are trimmed, a dot is added unless the text ends with a dot
    // or comma, and every conclusion is followed by one blank. An empty conclusion still gives ".
    // ", and no conclusions give an empty string.
    EXPECT_EQ(JoinConclusions({QStringLiteral("Бронхит"), QStringLiteral("Эмфизема."),
                               QStringLiteral("Стеноз,  \r\n")}),
              QStringLiteral("Бронхит. Эмфизема. Стеноз, "));
    EXPECT_EQ(JoinConclusions({QStringLiteral("А"), QString()}), QStringLiteral("А. . "));
    EXPECT_EQ(JoinConclusions({}), QString());
    // Trailing blanks are trimmed from each line, and the lines are joined with the format's line
    // break.
    EXPECT_EQ(JoinLines(DocumentFormat::Html, {QStringLiteral("А "), QStringLiteral("Б")}),
              QStringLiteral("А<br>Б"));
    EXPECT_EQ(JoinLines(DocumentFormat::Rtf, {QStringLiteral("А "), QStringLiteral("Б")}),
              QStringLiteral("А\\line Б"));
}

TEST(Documents, TemporaryFiles) {
    // Temporary names carry the pinned time to the second.
    Clock::pin(QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9)));
    const QString folder = QDir::tempPath() + u'/';
    const QString stamp = folder + QStringLiteral("ProtocolTemp_2004_03_05_14_07_09");
    // The planned path carries no suffix; WriteTemporaryDocument adds "_" and a part of its own,
    // so two documents written in the same second get two files.
    EXPECT_EQ(TempDocumentPath(DocumentFormat::Rtf), stamp + QStringLiteral(".rtf"));
    // Two documents of the same second are two files, each the user's alone.
    bool ok = false;
    const QString first = WriteTemporaryDocument(DocumentFormat::Html, "first", &ok);
    EXPECT_TRUE(ok);
    const QString second = WriteTemporaryDocument(DocumentFormat::Html, "second", &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(first, second);
    for (const QString& path : {first, second}) {
        EXPECT_TRUE(path.startsWith(stamp + u'_')) << path.toStdString();
        EXPECT_TRUE(path.endsWith(QStringLiteral(".html"))) << path.toStdString();
        // Qt's user bits are masked off because they repeat the owner bits for the file's owner;
        // what is left must be owner read and write only.
        EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                  QFile::ReadOwner | QFile::WriteOwner)
            << path.toStdString();
    }
    EXPECT_EQ(readBytes(first), "first");
    EXPECT_EQ(readBytes(second), "second");
    RemoveTemporaryDocuments();
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));

    // A temporary folder that is gone: the name meant, never the root.
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/no/such/folder");
    EXPECT_EQ(WriteTemporaryDocument(DocumentFormat::Rtf, "x", &ok),
              QStringLiteral("/no/such/folder/ProtocolTemp_2004_03_05_14_07_09.rtf"));
    EXPECT_FALSE(ok);
    qputenv("TMPDIR", tmp);
    Clock::pin(QDateTime());

    // Documents an earlier run left (an older version wrote them readable by all) go; a fresh
    // one may be another copy's, handed over right now.
    const QString old = folder + QStringLiteral("ProtocolTemp.html");
    const QString fresh = WriteTemporaryDocument(DocumentFormat::Rtf, "fresh", &ok);
    writeBytes(old, "old");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                  QFileDevice::FileModificationTime));
    }
    RemoveStaleTemporaryDocuments();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
    RemoveTemporaryDocuments();
}

// Converting to code page 1251 and back must give the same text, which shows that escaping left
// nothing outside the code page. The ordered pieces follow the printed form from the escaped title
// to the physicians, and the anamnesis appears escaped but with "@Vrach" unfilled.
TEST(Documents, TheHtmlProtocol) {
    const QString html = RenderProtocolText(fullProtocol(DocumentFormat::Html), kLechebSanatsSmiv,
                                            QStringLiteral("Протокол <ФБС>"));
    const QByteArray bytes = DocumentBytes(html);
    const QString back = win1251::decode(bytes);
    EXPECT_EQ(back, html); // nothing outside the code page is left
    expectInOrder(back, {QStringLiteral("<TITLE>Протокол &lt;ФБС&gt;</TITLE>"),
                         QStringLiteral("charset=windows-1251"),
                         QStringLiteral("Городская больница № 1"),
                         QStringLiteral("<STRONG>Эндоскопическое отделение</STRONG>"),
                         QStringLiteral("127"),
                         QStringLiteral("«05»   марта   2004 г."),
                         QStringLiteral("Фибробронхоскопия"),
                         QStringLiteral("Орлов Олег Петрович"),
                         QStringLiteral("<U>57</U>"),
                         QStringLiteral("г. Тверь<br>ул. Советская, 5"),
                         QStringLiteral("К-7788"),
                         QStringLiteral("И-4455"),
                         QStringLiteral("Пульмонология"),
                         QStringLiteral("Кашель {3 мес.} \\ образование &lt; 5 мм &amp; @Vrach"),
                         QStringLiteral("BF-1T180"),
                         QStringLiteral("Местная"),
                         QStringLiteral("<TABLE id=\"Table4\" width=\"30%\" align=\"left\""),
                         QStringLiteral("Лечебно-диагностическая"),
                         QStringLiteral("Санация"),
                         QStringLiteral("Смыв"),
                         QStringLiteral("</TABLE>"),
                         QStringLiteral("Слизистая розовая. &#937;-образная шпора."),
                         QStringLiteral("<U>Бронхит. Эмфизема. </U>"),
                         QStringLiteral("Врачи"),
                         QStringLiteral("Смирнов А.В.<br>Петрова Е.Е.")});
    EXPECT_FALSE(back.contains(QStringLiteral("Интубация</TD>")));

    // One physician gives the singular caption. No flags give no procedure table beside the text
    // but an empty procedures row, and no "@GoalsOption" placeholder may be left in the output.
    TProtocolData one = fullProtocol(DocumentFormat::Html);
    one.Vrachs = {QStringLiteral("Смирнов А.В.")};
    const QString single = RenderProtocolText(one, ProcedureFlags{}, QString());
    EXPECT_TRUE(single.contains(QStringLiteral(">Врач</TD>")));
    EXPECT_FALSE(single.contains(QStringLiteral("Table4\" width=\"30%")));
    EXPECT_TRUE(
        single.contains(QStringLiteral("<TR>\t<TD></TD>\t</TR>"))); // the empty procedures row
    EXPECT_FALSE(single.contains(u'@' + QStringLiteral("GoalsOption")));
}

TEST(Documents, TheRtfProtocolOpensInAWordProcessor) {
    const QString rtf = RenderProtocolText(fullProtocol(DocumentFormat::Rtf), kLechebSanatsSmiv,
                                           QStringLiteral("Протокол"));
    // The header declares code page 1251, the code page DocumentBytes converts to.
    EXPECT_TRUE(rtf.startsWith(QStringLiteral("{\\rtf1\\ansi\\ansicpg1251")));
    EXPECT_TRUE(rtf.contains(
        QStringLiteral("\\paperw11906\\paperh16838\\margl1701\\margr850\\margt1134\\margb1134")));
    // The anamnesis braces are escaped as one "\{" and one "\}", so a balanced count still means
    // every group opened is closed.
    EXPECT_EQ(rtf.count(u'{'), rtf.count(u'}')); // escaped ones come in pairs here too
    const QString path = QDir::tempPath() + QStringLiteral("/protocol-test.rtf");
    ASSERT_TRUE(WriteDocument(path, DocumentBytes(rtf)));
    // LibreOffice's text of the written file must contain the values in printed order, and the
    // anamnesis must come back exactly as typed.
    const QString text = ConvertToText(path);
    ASSERT_FALSE(text.isEmpty()) << "LibreOffice could not read the document";
    expectInOrder(text, {QStringLiteral("Городская больница № 1"),
                         QStringLiteral("Протокол №"),
                         QStringLiteral("127"),
                         QStringLiteral("марта"),
                         QStringLiteral("Орлов Олег Петрович"),
                         QStringLiteral("Возраст"),
                         QStringLiteral("57"),
                         QStringLiteral("г. Тверь"),
                         QStringLiteral("ул. Советская, 5"),
                         QStringLiteral("История болезни №"),
                         QStringLiteral("И-4455"),
                         QStringLiteral("Кашель {3 мес.} \\ образование < 5 мм & @Vrach"),
                         QStringLiteral("Биопсия"),
                         QStringLiteral("Лечебно-диагностическая"),
                         QStringLiteral("Санация"),
                         QStringLiteral("Смыв"),
                         QStringLiteral("Ω-образная шпора"),
                         QStringLiteral("Бронхит. Эмфизема."),
                         QStringLiteral("Врачи"),
                         QStringLiteral("Смирнов А.В."),
                         QStringLiteral("Петрова Е.Е.")});
}

// Where Writer puts the physicians' caption and the procedure values: the caption beside the
// first name, the further names below the first, every value in one column just after the
// longest label.
TEST(Documents, TheRtfProtocolsRowsStandWhereTheLayoutPutsThemInAWordProcessor) {
    // Intubation and pH-metry are given values and every procedure flag is set, so all five
    // procedure rows are printed. The PDF is copied to the test output folder so the layout can be
    // looked at after a run.
    TProtocolData d = fullProtocol(DocumentFormat::Rtf);
    d.Intybastia = QStringLiteral("НЕТ");
    d.PHMetr = QStringLiteral("ДА");
    QTemporaryDir folder;
    const QString rtf = folder.path() + QStringLiteral("/protocol.rtf");
    ASSERT_TRUE(WriteDocument(
        rtf, DocumentBytes(RenderProtocolText(d, {true, true, true, true, true}, QString()))));
    const QString pdf = ConvertWithLibreOffice(rtf, QStringLiteral("pdf"), folder.path());
    ASSERT_FALSE(pdf.isEmpty()) << "LibreOffice could not read the document";
    QFile::remove(QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/rtf-protocol.pdf"));
    QFile::copy(pdf, QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/rtf-protocol.pdf"));
    const QList<PdfWord> words = PdfWords(pdf);
    const QString page = PdfText(pdf);
    // The box of the first word on the page with exactly this text. A missing word records a
    // failure with the whole page text and returns an empty rectangle.
    auto word = [&](const QString& text) {
        for (const PdfWord& w : words)
            if (w.text == text)
                return w.box;
        ADD_FAILURE() << text.toStdString() << " is not a word of the page\n" << page.toStdString();
        return QRectF();
    };
    // The word after `left` on its line.
    auto next = [&](const QRectF& left) {
        // Of the words whose tops lie within 2 units of `left`'s top and that start right of its
        // right edge, the one starting furthest left. It returns an empty PdfWord when there is
        // none.
        PdfWord nearest;
        for (const PdfWord& w : words)
            if (qAbs(w.box.top() - left.top()) < 2 && w.box.left() > left.right() &&
                (nearest.text.isEmpty() || w.box.left() < nearest.box.left()))
                nearest = w;
        return nearest;
    };

    const QRectF caption = word(QStringLiteral("Врачи"));
    const QRectF first = word(QStringLiteral("Смирнов"));
    // The first surname follows the caption on the same line, and the second starts under the
    // first within half a unit.
    EXPECT_EQ(next(caption).text, QStringLiteral("Смирнов")) << page.toStdString();
    EXPECT_LT(first.left() - caption.right(), 36) << page.toStdString();
    EXPECT_NEAR(word(QStringLiteral("Петрова")).left(), first.left(), 0.5) << page.toStdString();

    const std::pair<const char*, QString> procedures[] = {{"Лечебно-диагностическая", d.Lecheb},
                                                          {"Санация", d.Sanats},
                                                          {"Интубация", d.Intybastia},
                                                          {"Ph-метрия", d.PHMetr},
                                                          {"Смыв", d.Smiv}};
    // Лечебно-диагностическая is taken as the longest label; every value must start right of it
    // and close after it.
    const QRectF longest = word(QString::fromUtf8(procedures[0].first));
    for (const auto& [label, value] : procedures) {
        const PdfWord shown = next(word(QString::fromUtf8(label)));
        EXPECT_EQ(shown.text, value) << label << '\n' << page.toStdString();
        EXPECT_GT(shown.box.left(), longest.right()) << label;
        EXPECT_LT(shown.box.left() - longest.right(), 36) << label << '\n' << page.toStdString();
    }
}

// A protocol without pictures is written byte for byte as before pictures could be printed
// (the files were written by the version before them).
TEST(Documents, AProtocolWithoutPicturesIsWrittenAsBefore) {
    // Both formats are rendered from the same protocol and flags as the stored files and must
    // match them byte for byte.
    for (const auto& [format, file] : {std::pair{DocumentFormat::Html, "protocol.html"},
                                       std::pair{DocumentFormat::Rtf, "protocol.rtf"}}) {
        const QByteArray written = DocumentBytes(RenderProtocolText(
            fullProtocol(format), kLechebSanatsSmiv, QStringLiteral("Протокол <ФБС>")));
        EXPECT_EQ(written, readBytes(QStringLiteral(KALVERO_SOURCE_DIR "/tests/printing/data/") +
                                     QString::fromLatin1(file)))
            << file;
    }
}

// Each picture fills its cell without distortion, with no more pixels than the printer shows
// (200 an inch) nor than it has; what cannot be decoded is left out and named.
TEST(Documents, PicturesAreScaledForTheirCells) {
    // Each case gives a picture's size, the pictures in a row and the height setting in
    // millimetres, with the pixel size and the shown size expected. The last case keeps its own
    // 320×240 pixels although the cell is shown 300×225, so a picture is never enlarged.
    const struct {
        QSize size;
        int perRow, heightMm;
        QSize pixels, shown;
    } cases[] = {
        {{4000, 3000}, 2, 60, {625, 468}, {300, 224}}, // as wide as half the row
        {{1920, 1080}, 3, 60, {408, 229}, {196, 110}}, // a third of the row
        {{900, 1200}, 2, 60, {354, 473}, {169, 227}},  // as high as the setting
        {{900, 1200}, 2, 100, {591, 788}, {283, 378}}, // higher with it
        {{320, 240}, 2, 60, {320, 240}, {300, 225}},   // never more pixels than it has
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1×%2 %3 in a row, %4 mm")
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.perRow)
                         .arg(c.heightMm)
                         .toStdString());
        QStringList leftOut;
        // The caption " Шпора " comes back trimmed, and decoding the JPEG gives exactly the
        // expected pixel size.
        const std::vector<DocumentPicture> out =
            PrepareDocumentPictures({{MakeJpeg(TestPattern(c.size.width(), c.size.height())),
                                      c.size, QStringLiteral(" Шпора ")}},
                                    {c.perRow, c.heightMm, true}, &leftOut);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(leftOut.isEmpty());
        EXPECT_EQ(out[0].pixels, c.pixels);
        EXPECT_EQ(out[0].shown, c.shown);
        EXPECT_EQ(out[0].caption, QStringLiteral("Шпора"));
        QImage back;
        ASSERT_TRUE(back.loadFromData(out[0].jpeg, "JPEG"));
        EXPECT_EQ(back.size(), c.pixels);
    }

    // A camera's picture of several megabytes becomes some tens of kilobytes.
    const QByteArray camera = MakeJpeg(TestPattern(4000, 3000), JpegKind::Rgb, 95);
    QStringList leftOut;
    const std::vector<DocumentPicture> six = PrepareDocumentPictures(
        std::vector<ProtocolPicture>(6, {camera, {}, QString()}), {2, 60, false}, &leftOut);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_LT(six[0].jpeg.size(), 150 * 1024) << six[0].jpeg.size();
    TProtocolData d = fullProtocol(DocumentFormat::Rtf);
    d.Pictures = six;
    EXPECT_LT(RenderProtocolText(d, {}, QString()).size(), 2 * 1024 * 1024);

    // A PNG with transparency prints on white; what is no picture is named with its place.
    QImage clear(40, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const std::vector<DocumentPicture> mixed =
        PrepareDocumentPictures({{MakePng(clear), {}, QStringLiteral("прозрачный")},
                                 {QByteArray("не снимок"), {}, QStringLiteral("Заметки")}},
                                {2, 60, false}, &leftOut);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_TRUE(mixed[0].caption.isEmpty()); // captions are not printed
    QImage white;
    ASSERT_TRUE(white.loadFromData(mixed[0].jpeg, "JPEG"));
    EXPECT_GT(qGray(white.pixel(20, 15)), 245);
    EXPECT_EQ(leftOut,
              QStringList{QStringLiteral("снимок 2 «Заметки»: такой вид файла не поддерживается")});
}

// After the conclusions, before the physicians: rows of the setting's count, every picture
// inside the document with its caption.
TEST(Documents, PicturesGoInRowsAfterTheConclusions) {
    // Four pictures, three to a row, placed between the conclusions and the procedures table.
    std::vector<DocumentPicture> pictures;
    for (const char* caption : {"Первый", "Второй <B>", "Третий", "Четвёртый"})
        pictures.push_back(
            {MakeJpeg(TestPattern(40, 30)), {40, 30}, {150, 112}, QString::fromUtf8(caption)});
    TProtocolData html = fullProtocol(DocumentFormat::Html);
    html.Pictures = pictures;
    html.PicturesPerRow = 3;
    const QString h = RenderProtocolText(html, {}, QString());
    const QString block =
        h.section(QStringLiteral("Бронхит. Эмфизема."), 1).section(QStringLiteral("Table4"), 0, 0);
    // Two picture tables, one for each row. The second row is padded to three cells, which makes
    // six cells in all.
    EXPECT_EQ(block.count(QStringLiteral("<TABLE class=\"Pictures\"")), 2); // a table a row
    EXPECT_EQ(block.count(QStringLiteral("<TD ")), 6); // the last row's empty cells
    // Every picture gets its shown size, 150×112, as width and height.
    EXPECT_EQ(block.count(QStringLiteral("width=\"150\" height=\"112\"")), 4);
    expectInOrder(h,
                  {QStringLiteral("Бронхит. Эмфизема."), QStringLiteral("Pictures"),
                   QStringLiteral("Первый"), QStringLiteral("Второй &lt;B&gt;"),
                   QStringLiteral("Третий"), QStringLiteral("Четвёртый"), QStringLiteral("Врачи")});
    // The captions are escaped, and the whole page still survives the code page round trip.
    EXPECT_EQ(win1251::decode(DocumentBytes(h)), h);

    TProtocolData rtf = fullProtocol(DocumentFormat::Rtf);
    rtf.Pictures = pictures;
    const QString r = RenderProtocolText(rtf, {}, QString());
    // Each RTF picture records its 40×30 pixels and goal sizes of 15 times its shown size,
    // 2250×1680.
    EXPECT_EQ(
        r.count(QStringLiteral("{\\pict\\jpegblip\\picw40\\pich30\\picwgoal2250\\pichgoal1680")),
        4);
    EXPECT_EQ(r.count(u'{'), r.count(u'}'));
    expectInOrder(r,
                  {QStringLiteral("Бронхит. Эмфизема."), QStringLiteral("\\pict"),
                   QStringLiteral("Первый"), QStringLiteral("Четвёртый"), QStringLiteral("Врачи")});
}
