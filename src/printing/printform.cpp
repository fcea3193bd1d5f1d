#include "printform.h"

#include "errorbox.h"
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
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

void centre(QWidget* w) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - w->rect().center());
}

QString storedCommand(const char* name, const QString& fallback) {
    if (auto key = SettingsStore::programKey(false))
        if (auto v = SettingsStore::readString(*key, QString::fromLatin1(name));
            v && !v->trimmed().isEmpty())
            return *v;
    return fallback;
}

// The width of the longest word of a table column, as its cells' fonts draw it, with the
// cell's padding.
qreal widestWord(const QTextTable& table, int column) {
    qreal widest = 0;
    for (int r = 0; r < table.rows(); ++r) {
        const QTextTableCell cell = table.cellAt(r, column);
        for (QTextBlock b = cell.firstCursorPosition().block();
             b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QFontMetricsF metrics(fragment.charFormat().font());
                for (const QString& word : fragment.text().split(u' ', Qt::SkipEmptyParts))
                    widest = std::max(widest, metrics.horizontalAdvance(word));
            }
    }
    return widest + 12;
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
    WebBrowser->setHtml(win1251::decode(bytes));
    FitTables();
}

// The browser widget lays nested tables out by their text alone, ignoring their widths and
// alignment; the layout wants them measured against the outer table.
void TPrintForm::FitTables() {
    QTextDocument* doc = WebBrowser->document();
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
        // browser does: never narrower than their longest word line.
        QList<QTextLength> columns = format.columnWidthConstraints();
        const bool byText = std::all_of(columns.cbegin(), columns.cend(), [](const QTextLength& l) {
            return l.type() == QTextLength::VariableLength;
        });
        if (byText) {
            const QFontMetricsF metrics(doc->defaultFont());
            QList<qreal> natural(table->columns(), 0.0);
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    QTextCursor cursor = cell.firstCursorPosition();
                    cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
                    natural[c] =
                        std::max(natural[c], metrics.horizontalAdvance(cursor.selectedText()) + 12);
                }
            const qreal sum = std::accumulate(natural.cbegin(), natural.cend(), 0.0);
            width = std::min(room, std::max(width, sum));
            format.setWidth(QTextLength(QTextLength::FixedLength, width));
            for (int c = 0; c < table->columns(); ++c)
                columns.append(
                    QTextLength(QTextLength::FixedLength, sum > 0 ? natural[c] * width / sum : 0));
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
    printer.setPageOrientation(setup.orientation);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintDocument(*WebBrowser->document(), printer, setup, WebBrowser->documentTitle(),
                  DocumentPath);
}

void TPrintForm::PrintToPdf(const QString& pdfPath) {
    const PageSetup setup = LoadPageSetup(true);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageOrientation(setup.orientation);
    PrintDocument(*WebBrowser->document(), printer, setup, WebBrowser->documentTitle(),
                  DocumentPath);
    if (!QFileInfo::exists(pdfPath))
        throw std::runtime_error(
            QStringLiteral("Невозможно записать файл %1").arg(pdfPath).toStdString());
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
    buttons->addWidget(YesButton);
    buttons->addStretch();
    buttons->addWidget(NoButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ResultCommentLabel, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    setFixedSize(std::max(177, sizeHint().width()), std::max(61, sizeHint().height()));
    centre(this);
}

void OpenWithProgram(const QString& commandLine, const QString& path) {
    QStringList args = QProcess::splitCommand(commandLine);
    if (args.isEmpty())
        throw std::runtime_error("Не задана программа для открытия документа");
    const QString program = args.takeFirst();
    args << path;
    if (!QProcess::startDetached(program, args))
        throw std::runtime_error(
            QStringLiteral("Невозможно запустить программу \"%1\"").arg(program).toStdString());
}

QString WordProcessorCommand() {
    return storedCommand("WordProcessor", QStringLiteral("libreoffice --writer"));
}

QString SpreadsheetCommand() {
    return storedCommand("Spreadsheet",
                         QStringLiteral("libreoffice --calc --infilter=\"HTML (StarCalc)\""));
}
