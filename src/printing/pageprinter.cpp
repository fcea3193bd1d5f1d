/*
 * Prints a rich-text document on a QPrinter page by page, with a header band above and a footer
 * band below, using margins, codes and orientation from the page-setup settings. LoadPageSetup
 * reads those settings, and creates them with defaults when asked and absent. ExpandPageCodes
 * turns a band's code into its left, centre and right texts. PrintDocument lays out a clone of the
 * document at the printer's resolution and moves tables of pictures that a page end would cut. It
 * then paints each page's slice of that layout between the two bands.
 */
#include "pageprinter.h"

#include "clock.h"
#include "settingsstore.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <memory>

namespace {

// The value is read as text and a comma is accepted as the decimal point, so "0,5" gives 0.5. A
// non-number, a negative value or anything of 10 or more gives the fallback.
double inches(const QSettings& key, const QString& name, double fallback) {
    bool ok = false;
    const double v = key.value(name).toString().replace(u',', u'.').toDouble(&ok);
    return ok && v >= 0 && v < 10 ? v : fallback;
}

bool holdsPicture(const QTextBlock& block) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat())
            return true;
    return false;
}

// A table of pictures that the end of a page would cut (a picture from its caption, or half a
// picture) starts the next page; one taller than a page is left as it is. The documents give
// each row of pictures a table of its own.
void keepPictureRowsWhole(QTextDocument& doc, qreal pageHeight) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    // A breadth-first walk over every frame: each frame taken from the front appends its own
    // children at the back.
    QList<QTextFrame*> frames = doc.rootFrame()->childFrames();
    while (!frames.isEmpty()) {
        QTextFrame* frame = frames.takeFirst();
        frames << frame->childFrames();
        auto* table = qobject_cast<QTextTable*>(frame);
        const QList<QTextFrame*> inner = frame->childFrames();
        // Only innermost tables are considered. A table that contains another table is skipped,
        // although its children are still walked.
        if (!table || std::any_of(inner.cbegin(), inner.cend(),
                                  [](QTextFrame* f) { return qobject_cast<QTextTable*>(f); }))
            continue; // the outer tables: their rows are not ours to move
        QRectF rect;
        bool pictures = false;
        // The table's extent is the union of the rectangles of the blocks within its positions.
        for (QTextBlock b = doc.findBlock(table->firstPosition());
             b.isValid() && b.position() <= table->lastPosition(); b = b.next()) {
            rect |= layout->blockBoundingRect(b);
            pictures = pictures || holdsPicture(b);
        }
        // The pages are slices of pageHeight. With a height of 1000, a table from 950 to 1100
        // falls on pages 0 and 1 and is moved. Using bottom - 1 lets a table ending exactly at
        // 1000 count as fitting on page 0.
        if (!pictures || rect.height() > pageHeight ||
            int(rect.top() / pageHeight) == int((rect.bottom() - 1) / pageHeight))
            continue;
        QTextTableFormat format = table->format();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        table->setFormat(format);
    }
}

} // namespace

PageSetup LoadPageSetup(bool writeDefaults) {
    PageSetup setup;
    auto key = SettingsStore::pageSetupKey();
    // With no settings and writeDefaults, an INI file is written with this PageSetup's header and
    // footer and 0.75-inch margins, then opened again.
    if (!key && writeDefaults) {
        const QString file = SettingsStore::pageSetupFile();
        // The folder is created first so that QSettings can write the file.
        QDir().mkpath(QFileInfo(file).path());
        QSettings fresh(file, QSettings::IniFormat);
        fresh.setValue(QStringLiteral("orientation"), QStringLiteral("1"));
        fresh.setValue(QStringLiteral("header"), setup.header);
        fresh.setValue(QStringLiteral("footer"), setup.footer);
        for (const char* m : {"margin_left", "margin_right", "margin_top", "margin_bottom"})
            fresh.setValue(QString::fromLatin1(m), QStringLiteral("0.75"));
        fresh.sync();
        key = SettingsStore::pageSetupKey();
    }
    // Without settings, the PageSetup defaults are returned as they are.
    if (!key)
        return setup;
    if (SettingsStore::landscape())
        setup.orientation = QPageLayout::Landscape;
    if (key->contains(QStringLiteral("header")))
        setup.header = SettingsStore::pageCode(key->value(QStringLiteral("header")).toString());
    if (key->contains(QStringLiteral("footer")))
        setup.footer = SettingsStore::pageCode(key->value(QStringLiteral("footer")).toString());
    setup.marginsInches = QMarginsF(inches(*key, QStringLiteral("margin_left"), 0.75),
                                    inches(*key, QStringLiteral("margin_top"), 0.75),
                                    inches(*key, QStringLiteral("margin_right"), 0.75),
                                    inches(*key, QStringLiteral("margin_bottom"), 0.75));
    return setup;
}

QStringList ExpandPageCodes(const QString& code, const QString& title, const QString& address,
                            int page, int pages) {
    // Text collects into the last part, and each "&b" starts a new part.
    QStringList parts{QString()};
    const QLocale locale;
    const QDateTime now = Clock::now();
    for (qsizetype i = 0; i < code.size(); ++i) {
        // A trailing lone '&' is copied literally.
        if (code[i] != u'&' || i + 1 >= code.size()) {
            parts.last() += code[i];
            continue;
        }
        const QChar c = code[++i];
        switch (c.unicode()) {
        case u'w':
            parts.last() += title;
            break;
        case u'u':
            parts.last() += address;
            break;
        case u'd':
            parts.last() += locale.toString(now.date(), QLocale::ShortFormat);
            break;
        case u'D':
            parts.last() += locale.toString(now.date(), QLocale::LongFormat);
            break;
        case u't':
            parts.last() += locale.toString(now.time(), QLocale::ShortFormat);
            break;
        case u'T':
            parts.last() += now.time().toString(QStringLiteral("HH:mm"));
            break;
        case u'p':
            parts.last() += QString::number(page);
            break;
        case u'P':
            parts.last() += QString::number(pages);
            break;
        case u'b':
            parts << QString();
            break;
        case u'&':
            parts.last() += u'&';
            break;
        // An unknown code is kept as written, so "&x" stays "&x".
        default:
            parts.last() += u'&';
            parts.last() += c;
            break;
        }
    }
    // One part is left; two are left and right; three are left, centre and right.
    if (parts.size() == 1)
        return {parts[0], QString(), QString()};
    if (parts.size() == 2)
        return {parts[0], QString(), parts[1]};
    // Parts after the third join the right one: "A&bB&bC&bD" gives "A", "B" and "CD".
    return {parts[0], parts[1], parts.mid(2).join(QString())};
}

void PrintDocument(const QTextDocument& source, QPrinter& printer, const PageSetup& setup,
                   const QString& title, const QString& address) {
    // The margins are stored in inches and set in millimetres, so 0.75 inch becomes 19.05 mm.
    printer.setPageMargins(
        QMarginsF(setup.marginsInches.left() * 25.4, setup.marginsInches.top() * 25.4,
                  setup.marginsInches.right() * 25.4, setup.marginsInches.bottom() * 25.4),
        QPageLayout::Millimeter);
    QPainter painter(&printer);
    // If the painter cannot start on the printer, nothing is printed.
    if (!painter.isActive())
        return;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QFont small(QStringLiteral("Times New Roman"), 9);
    const QFontMetricsF metrics(small, &printer);
    // Each band is one and a half lines of the 9-point font. The header band sits at the top of
    // the page and the footer band at the bottom.
    const qreal band = metrics.height() * 1.5;

    // A clone is laid out, so the printer's metrics and the page breaks added below leave the
    // caller's document unchanged.
    std::unique_ptr<QTextDocument> doc(source.clone());
    doc->documentLayout()->setPaintDevice(&printer);
    const QRectF body(0, 0, page.width(), page.height() - 2 * band);
    // The document's page height is the page less both bands, so its pages match the slices
    // painted below.
    doc->setPageSize(body.size());
    keepPictureRowsWhole(*doc, body.height());
    // Pages are counted after the picture breaks, since those breaks can add pages, and "&P" shows
    // this count.
    const int pages = doc->pageCount();

    auto drawBand = [&](const QString& code, qreal y, int number) {
        const QStringList parts = ExpandPageCodes(code, title, address, number, pages);
        painter.setFont(small);
        const QRectF r(0, y, page.width(), band);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, parts[0]);
        painter.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, parts[1]);
        painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, parts[2]);
    };
    for (int p = 1; p <= pages; ++p) {
        if (p > 1)
            printer.newPage();
        drawBand(setup.header, 0, p);
        painter.save();
        // The layout is shifted so that page p's slice, starting at (p-1) times the body height,
        // lands just below the header. With a body of 900 and a band of 40, page 2 shifts by -860
        // and its 900–1800 slice is drawn at 40–940.
        painter.translate(0, band - (p - 1) * body.height());
        const QRectF visible(0, (p - 1) * body.height(), body.width(), body.height());
        // The clip keeps lines of neighbouring slices out of the bands.
        painter.setClipRect(visible);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = visible;
        doc->documentLayout()->draw(&painter, context);
        painter.restore();
        drawBand(setup.footer, page.height() - band, p);
    }
}
