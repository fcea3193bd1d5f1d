#include "printform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "pageprinter.h"
#include "prompts.h"
#include "settingsstore.h"
#include "win1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

#include <unistd.h>

void FitTables(QTextDocument* doc);

namespace {

void centre(QWidget* w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - w->rect().center());
}

// How long a program handed a document has to fail: a missing library or a refused option
// ends it at once, while one that shows the document keeps running or hands it over to an
// office already open and ends well.
const int kViewerStartMs = 2000;

bool hidesTheWindow(const QString& option) {
    QString name = option;
    name.remove(0, name.startsWith(u"--") ? 2 : name.startsWith(u'-') ? 1 : name.size());
    return name == u"headless" || name == u"invisible" || name == u"minimized";
}

QString storedCommand(const char* name, const QString& fallback) {
    if (auto key = SettingsStore::programKey(false))
        if (auto v = SettingsStore::readString(*key, QString::fromLatin1(name));
            v && !v->trimmed().isEmpty())
            return *v;
    return fallback;
}

// What a report's cell takes beyond the padding counted with its words: its wider padding,
// borders and spacing.
const qreal kCellFrame = 12;

// The width of a cell's longest word, as its fonts draw it, with the cell's padding.
qreal widestWord(const QTextTableCell& cell) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\x{2028}\\x{2029}]+"));
    qreal widest = 0;
    for (QTextBlock b = cell.firstCursorPosition().block();
         b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QFontMetricsF metrics(fragment.charFormat().font());
            for (const QString& word : fragment.text().split(blanks, Qt::SkipEmptyParts))
                widest = std::max(widest, metrics.horizontalAdvance(word));
        }
    return widest + 12;
}

// The width of the longest word of a table column, among the cells of that column alone.
qreal widestWord(const QTextTable& table, int column) {
    qreal widest = 0;
    for (int r = 0; r < table.rows(); ++r)
        if (const QTextTableCell cell = table.cellAt(r, column); cell.columnSpan() == 1)
            widest = std::max(widest, widestWord(cell));
    return widest;
}

// The width of a cell's longest line, unbroken.
qreal widestLine(const QTextTableCell& cell) {
    qreal widest = 0;
    for (QTextBlock b = cell.firstCursorPosition().block();
         b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
        qreal line = 0;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QFontMetricsF metrics(it.fragment().charFormat().font());
            const QStringList pieces = it.fragment().text().split(QChar::LineSeparator);
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    widest = std::max(widest, std::exchange(line, 0.0));
                line += metrics.horizontalAdvance(pieces[i]);
            }
        }
        widest = std::max(widest, line);
    }
    return widest + 12;
}

struct CellWord {
    int column, span;
    qreal width;
};

// How wide `columns` must be side by side for no word of theirs to break; a cell spanning
// columns needs its word's width from those of its columns that are there.
qreal narrowest(const QList<CellWord>& cells, const QList<int>& columns) {
    QMap<int, qreal> own;
    for (const CellWord& c : cells)
        if (c.span == 1 && columns.contains(c.column))
            own[c.column] = std::max(own.value(c.column), c.width);
    qreal total = std::accumulate(own.cbegin(), own.cend(), 0.0);
    for (const CellWord& c : cells) {
        if (c.span == 1)
            continue;
        qreal have = 0;
        bool present = false;
        for (int col = c.column; col < c.column + c.span; ++col)
            if (columns.contains(col)) {
                present = true;
                have += own.value(col);
            }
        if (present)
            total += std::max(0.0, c.width - have);
    }
    return total;
}

// A cursor over the whole text of a cell.
QTextCursor cellContents(const QTextTableCell& cell) {
    QTextCursor c = cell.firstCursorPosition();
    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c;
}

// How many leading columns head the rows (a physician and his study type): those with no count
// in any of their cells; the first at least, and never a table of words alone.
int headingColumns(const QTextTable& table) {
    static const QRegularExpression count(QStringLiteral("^\\s*\\d+\\s*$"));
    for (int c = 0; c < table.columns(); ++c)
        for (int r = 0; r < table.rows(); ++r)
            if (const QTextTableCell cell = table.cellAt(r, c);
                cell.column() == c && cell.columnSpan() == 1 &&
                count.match(cellContents(cell).selectedText()).hasMatch())
                return std::max(1, c);
    return 1;
}

// A new table at `at` of the columns `keep` of `table`, every cell with its format and text; a
// cell across columns spans those of them that are kept.
QTextTable* copyColumns(const QTextTable& table, const QList<int>& keep, QTextCursor& at) {
    QTextTable* part = at.insertTable(table.rows(), int(keep.size()), table.format());
    for (int r = 0; r < table.rows(); ++r)
        for (qsizetype i = 0; i < keep.size(); ++i) {
            const QTextTableCell cell = table.cellAt(r, keep[i]);
            if (cell.row() != r || (i > 0 && cell.column() <= keep[i - 1]))
                continue; // the part of a cell begun above or to the left
            QTextTableCell to = part->cellAt(r, int(i));
            QTextCharFormat format = cell.format(); // its spans are the part's own
            format.clearProperty(QTextFormat::TableCellColumnSpan);
            format.clearProperty(QTextFormat::TableCellRowSpan);
            to.setFormat(format);
            QTextCursor into = to.firstCursorPosition();
            into.setBlockFormat(cell.firstCursorPosition().blockFormat());
            into.insertFragment(cellContents(cell).selection());
            int across = 1;
            while (i + across < keep.size() && keep[i + across] < cell.column() + cell.columnSpan())
                ++across;
            if (across > 1 || cell.rowSpan() > 1)
                part->mergeCells(r, int(i), cell.rowSpan(), across);
        }
    at.setPosition(part->lastPosition() + 1);
    return part;
}

// A table that needs more than `room` is replaced by parts of its columns that fit, one below
// the other, each beginning with the row headings; they are returned, or none when it fits.
// (Columns are never removed from a copy: a table rebuilds its grid after every removal, and
// removing several at once across spanning cells crashes the layout.)
QList<QTextFrame*> splitWideTable(QTextTable* table, qreal room) {
    QList<CellWord> cells;
    for (int r = 0; r < table->rows(); ++r)
        for (int c = 0; c < table->columns(); ++c)
            if (const QTextTableCell cell = table->cellAt(r, c);
                cell.row() == r && cell.column() == c)
                cells.append({c, cell.columnSpan(), widestWord(cell) + kCellFrame});
    const int headings = headingColumns(*table);
    QList<int> heads(headings);
    std::iota(heads.begin(), heads.end(), 0);
    QList<QList<int>> parts;
    QList<int> part = heads;
    for (int c = headings; c < table->columns(); ++c) {
        if (part.size() > headings && narrowest(cells, part + QList<int>{c}) > room) {
            parts << part;
            part = heads;
        }
        part << c;
    }
    parts << part;
    if (parts.size() < 2)
        return {};

    QTextCursor at(table->document());
    at.setPosition(table->lastPosition() + 1);
    QList<QTextFrame*> copies;
    for (const QList<int>& columns : parts) {
        if (!copies.isEmpty()) { // a line apart
            at.insertBlock();
            at.insertBlock();
        }
        copies << copyColumns(*table, columns, at);
    }
    table->removeRows(0, table->rows()); // the table goes with its last row
    return copies;
}

QPageSize PaperSize() {
    const QString paper = SettingsStore::paper();
    return QPageSize(paper == u"A3"       ? QPageSize::A3
                     : paper == u"A5"     ? QPageSize::A5
                     : paper == u"Letter" ? QPageSize::Letter
                     : paper == u"Legal"  ? QPageSize::Legal
                                          : QPageSize::A4);
}

} // namespace

TPrintForm::TPrintForm(QWidget* parent) : QDialog(parent) {
    RemoveStaleTemporaryDocuments();
    setObjectName(QStringLiteral("PrintForm"));
    setWindowTitle(QStringLiteral("PrintForm"));
    WebBrowser = new QTextBrowser(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setOpenLinks(false);
    PrintButton = new QPushButton(QStringLiteral("Печать..."), this);
    PrintButton->setObjectName(QStringLiteral("PrintButton"));
    SavePdfButton = new QPushButton(QStringLiteral("Сохранить в PDF..."), this);
    SavePdfButton->setObjectName(QStringLiteral("SavePdfButton"));
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    connect(PrintButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { PrintButtonClick(); }); });
    connect(SavePdfButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { SavePdfButtonClick(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PrintButton);
    buttons->addWidget(SavePdfButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(buttons);
    layout->addWidget(WebBrowser, 1);
    resize(652, 492);
    centre(this);
}

TPrintForm::~TPrintForm() {
    RemoveTemporaryDocuments();
}

void TPrintForm::OpenDocument() {
    QFile f(DocumentPath);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    LoadPrintDocument(*WebBrowser, win1251::decode(bytes));
}

void LoadPrintDocument(QTextBrowser& browser, const QString& html) {
    // Once the window has been shown, its document is laid out again after every change, and
    // cutting a wide table makes thousands: the document is built and measured with no page to
    // lay out on, then laid out once.
    QTextDocument* doc = browser.document();
    const QSizeF page = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0));
    browser.setHtml(html);
    // A word or a number too wide for its cell stands out of it rather than break.
    QTextOption words = doc->defaultTextOption();
    words.setWrapMode(QTextOption::WordWrap);
    doc->setDefaultTextOption(words);
    FitTables(doc);
    doc->setPageSize(page);
}

// The browser widget lays nested tables out by their text alone, ignoring their widths and
// alignment; the layout wants them measured against the outer table.
void FitTables(QTextDocument* doc) {
    QList<QTextFrame*> frames = doc->rootFrame()->childFrames();
    qreal outerWidth = 0;
    while (!frames.isEmpty()) {
        QTextFrame* frame = frames.takeFirst();
        frames << frame->childFrames();
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorder(0);
        if (outerWidth <= 0) { // the outermost table sets the measure
            outerWidth =
                format.width().type() == QTextLength::FixedLength ? format.width().rawValue() : 640;
            table->setFormat(format);
            continue;
        }
        const qreal room = outerWidth - 2 * (format.cellPadding() + format.cellSpacing()) - 4;
        qreal width = room;
        if (format.width().type() == QTextLength::PercentageLength)
            width = room * format.width().rawValue() / 100;
        else if (format.width().type() == QTextLength::FixedLength)
            width = std::min(room, format.width().rawValue());
        format.setWidth(QTextLength(QTextLength::FixedLength, width));
        // Columns without widths of their own share the table's width by their text, as a
        // browser does: never narrower than their longest word, wider as their lines are.
        QList<QTextLength> columns = format.columnWidthConstraints();
        const bool byText = std::all_of(columns.cbegin(), columns.cend(), [](const QTextLength& l) {
            return l.type() == QTextLength::VariableLength;
        });
        if (byText) {
            if (const QList<QTextFrame*> parts = splitWideTable(table, room); !parts.isEmpty()) {
                frames << parts; // each fitted in its turn
                continue;
            }
            QList<qreal> least(table->columns(), 0.0), natural(table->columns(), 0.0);
            for (int c = 0; c < table->columns(); ++c) {
                least[c] = widestWord(*table, c) + kCellFrame;
                natural[c] = least[c];
                for (int r = 0; r < table->rows(); ++r)
                    if (const QTextTableCell cell = table->cellAt(r, c); cell.columnSpan() == 1)
                        natural[c] = std::max(natural[c], widestLine(cell));
            }
            const qreal leastSum = std::accumulate(least.cbegin(), least.cend(), 0.0);
            const qreal sum = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
            width = std::min(room, std::max(width, sum));
            // What is left beyond the words goes to the columns whose lines are longer.
            const qreal spare =
                sum > leastSum ? std::max(0.0, width - leastSum) / (sum - leastSum) : 0.0;
            QList<qreal> given(table->columns(), 0.0);
            for (int c = 0; c < table->columns(); ++c)
                given[c] = sum <= width ? natural[c] * width / sum
                                        : least[c] + (natural[c] - least[c]) * spare;
            // A cell across columns, a patient group's name, widens the last of them.
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c)
                    if (const QTextTableCell cell = table->cellAt(r, c);
                        cell.columnSpan() > 1 && cell.column() == c && cell.row() == r) {
                        const qreal have = std::accumulate(
                            given.cbegin() + c, given.cbegin() + c + cell.columnSpan(), 0.0);
                        given[c + cell.columnSpan() - 1] +=
                            std::max(0.0, widestWord(cell) + kCellFrame - have);
                    }
            width = std::max(width, std::accumulate(given.cbegin(), given.cend(), 0.0));
            format.setWidth(QTextLength(QTextLength::FixedLength, width));
            for (qreal g : given)
                columns.append(QTextLength(QTextLength::FixedLength, g));
            format.setColumnWidthConstraints(columns.mid(columns.size() - table->columns()));
        }
        // A width the layout gives a cell may be narrower than its longest word, which would
        // then break.
        for (int c = 0; !byText && c < columns.size() && c < table->columns(); ++c)
            if (columns[c].type() == QTextLength::FixedLength)
                columns[c] = QTextLength(QTextLength::FixedLength,
                                         std::max(columns[c].rawValue(), widestWord(*table, c)));
        if (!byText)
            format.setColumnWidthConstraints(columns);
        if (format.alignment() & Qt::AlignRight)
            format.setLeftMargin(room - width);
        table->setFormat(format);
    }
}

void TPrintForm::PrintButtonClick() {
    const PageSetup setup = LoadPageSetup(true);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(PaperSize());
    printer.setPageOrientation(setup.orientation);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintDocument(*WebBrowser->document(), printer, setup, WebBrowser->documentTitle(), QString());
}

void TPrintForm::PrintToPdf(const QString& pdfPath) {
    ::PrintToPdf(*WebBrowser, pdfPath);
}

void PrintToPdf(const QTextBrowser& browser, const QString& pdfPath) {
    const PageSetup setup = LoadPageSetup(true);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageSize(PaperSize());
    printer.setPageOrientation(setup.orientation);
    PrintDocument(*browser.document(), printer, setup, browser.documentTitle(), QString());
    if (!QFileInfo::exists(pdfPath))
        throw std::runtime_error(
            QStringLiteral("Невозможно записать файл %1").arg(pdfPath).toStdString());
}

ProcedureFlags StudyProcedureFlags(TKalveroDataModule& dm, int study) {
    ProcedureFlags flags;
    Statement& q = dm.ADOQueryIssledovanie;
    q.bind(QStringLiteral("IssledovanieID"), study).open();
    if (q.next()) {
        flags.Lecheb = q.integer(QStringLiteral("Lecheb")) != 0;
        flags.Sanats = q.integer(QStringLiteral("Sanats")) != 0;
        flags.Intybastia = q.integer(QStringLiteral("Intybastia")) != 0;
        flags.PHMetr = q.integer(QStringLiteral("PHMetr")) != 0;
        flags.Smiv = q.integer(QStringLiteral("Smiv")) != 0;
    }
    q.close();
    return flags;
}

QByteArray DocumentPdf(const QString& html) {
    QTextBrowser browser;
    browser.setOpenLinks(false);
    LoadPrintDocument(browser, html);
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error(QStringLiteral("Невозможно создать временную папку: %1")
                                     .arg(dir.errorString())
                                     .toStdString());
    const QString path = dir.filePath(QStringLiteral("protocol.pdf"));
    PrintToPdf(browser, path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Невозможно прочитать файл %1").arg(path).toStdString());
    return f.readAll();
}

void TPrintForm::SavePdfButtonClick() {
    const QString path = Prompts::instance().saveFileName(
        this, QStringLiteral("Сохранить в PDF"), QDir::homePath(), QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty())
        PrintToPdf(path);
}

TPrintResultForm::TPrintResultForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PrintResultForm"));
    setWindowTitle(QStringLiteral("Подтверждение"));
    ResultCommentLabel = new QLabel(QStringLiteral("Протокол отпечатан?"), this);
    ResultCommentLabel->setObjectName(QStringLiteral("ResultCommentLabel"));
    QFont f = ResultCommentLabel->font();
    f.setPixelSize(13);
    ResultCommentLabel->setFont(f);
    YesButton = new QPushButton(QStringLiteral("Да"), this);
    YesButton->setObjectName(QStringLiteral("YesButton"));
    NoButton = new QPushButton(QStringLiteral("Нет"), this);
    NoButton->setObjectName(QStringLiteral("NoButton"));
    connect(YesButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(NoButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(YesButton);
    buttons->addSpacing(YesButton->fontMetrics().height());
    buttons->addWidget(NoButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ResultCommentLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(ResultCommentLabel->fontMetrics().height() / 2);
    layout->addLayout(buttons);
    // Wide enough for the title beside the title bar's icon and buttons, which window
    // managers draw in a bold font.
    QFont title = font();
    title.setBold(true);
    const int titleWidth = QFontMetrics(title).horizontalAdvance(windowTitle()) + 4 * 32;
    setFixedSize(std::max(titleWidth, sizeHint().width()), sizeHint().height());
    centre(this);
}

void OpenWithProgram(const QString& commandLine, const QString& path) {
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        throw std::runtime_error("Не задана программа для открытия документа");
    const QString program = args.takeFirst();
    // The document is for the user's eyes: an office told to stay out of sight shows nothing
    // and keeps the document locked.
    args.removeIf([](const QString& a) { return hidesTheWindow(a); });
    args << path;

    QTemporaryFile output; // what a failing program says about why
    if (!output.open())
        throw std::runtime_error(output.errorString().toStdString());
    auto* viewer = new QProcess;
    viewer->setProgram(program);
    viewer->setArguments(args);
    viewer->setStandardInputFile(QProcess::nullDevice());
    viewer->setProcessChannelMode(QProcess::MergedChannels);
    viewer->setStandardOutputFile(output.fileName());
    // A session of its own: the viewer outlives this program and the terminal it ran from.
    viewer->setChildProcessModifier([] { ::setsid(); });
    viewer->start();
    if (!viewer->waitForStarted()) {
        delete viewer;
        throw std::runtime_error(
            QStringLiteral("Документ не показан: не удалось запустить программу «%1».\n"
                           "Установите LibreOffice или укажите программу для документов "
                           "(WordProcessor, Spreadsheet) в файле настроек %2.")
                .arg(program, SettingsStore::programFile())
                .toStdString());
    }
    if (!viewer->waitForFinished(kViewerStartMs)) {
        // Still running, so it shows the document. It must go on after this program ends: the
        // process object goes only once the viewer has, never while it runs.
        QObject::connect(viewer, &QProcess::finished, viewer, &QObject::deleteLater);
        return;
    }
    // Ended at once: either it handed the document to an office already open, or it failed.
    const std::unique_ptr<QProcess> ended(viewer);
    if (ended->exitStatus() == QProcess::NormalExit && ended->exitCode() == 0)
        return;
    const QString said = QString::fromLocal8Bit(output.readAll()).trimmed().right(500);
    throw std::runtime_error(
        QStringLiteral("Документ не показан: программа «%1» завершилась с ошибкой (код %2).%3")
            .arg(program,
                 QString::number(ended->exitStatus() == QProcess::NormalExit ? ended->exitCode()
                                                                             : -1),
                 said.isEmpty() ? QString() : u'\n' + said)
            .toStdString());
}

QString WordProcessorCommand() {
    return storedCommand("WordProcessor", QStringLiteral("libreoffice --writer"));
}

QString SpreadsheetCommand() {
    return storedCommand("Spreadsheet",
                         QStringLiteral("libreoffice --calc --infilter=\"HTML (StarCalc)\""));
}
