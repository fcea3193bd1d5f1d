/*
 * Tests printing a protocol, or a report shown in the print window, from the main window, and
 * checks what comes out. Most tests build a Department from patients, protocols and an INI
 * settings text, open the first protocol and trigger PrintAction. Before the trigger they register
 * whenModal handlers that drive the print window and answer the TPrintResultForm question that
 * follows. The results checked are the protocol's State in the database, the prompts recorded by
 * ScriptedPrompts, and the PDF, HTML or RTF files written. The later tests generate a large
 * TestDatabase and check layout passes, repeated row headings and unbroken words in reports wider
 * than a page.
 */
#include "clock.h"
#include "control.h"
#include "department.h"
#include "lotext.h"
#include "printform.h"
#include "qtprint.h"
#include "reportdocuments.h"
#include "settingsform.h"
#include "testdatabase.h"
#include "treenode.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTextTable>

#include "win1251.h"

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Every fixture's protocol date, and the date the clock is pinned to in the temporary-folder test.
const QDate march5(2006, 3, 5);

// One patient with one protocol whose text holds characters that HTML and RTF must escape (<,
// braces, backslash, @) and whose address has a CRLF line break; `settings` is handed to the
// Department as INI text.
Department printable(const QByteArray& settings = QByteArray()) {
    return Department({{1, "Орлов Олег", "М", 1}},
                      {{1,
                        1,
                        1,
                        12,
                        march5,
                        0,
                        {{"ProtocolText", QStringLiteral("Образование < 5 мм {x} \\ @Vrach")},
                         {"Vozrast", 61},
                         {"Adres", QStringLiteral("г. Тверь\r\nкв. 7")},
                         {"Biopsia", QStringLiteral("ДА")},
                         {"Lecheb", QStringLiteral("ДА")}}}},
                      settings);
}

// Reads State of protocol 1 straight from the database connection, not from the form; -1 when no
// row comes back, so a missing row fails comparisons with both 0 and 1.
int stateOf(Department& d) {
    QSqlQuery q(d.program.dataModule->ADOConnection.handle());
    q.exec(QStringLiteral("SELECT State FROM Protocol WHERE ProtocolID=1"));
    return q.next() ? q.value(0).toInt() : -1;
}

// Expands the patient, then clicks its first child node so protocol 1 is loaded into the form
// before any print.
void openFirstProtocol(Department& d) {
    d.openPatient(d.patientNode(QStringLiteral("Орлов Олег")));
    d.click(d.patientNode(QStringLiteral("Орлов Олег"))->child(0));
}

// Prints the protocol on screen to `pdf` from the print window (`before` sees the window
// first) and answers "no" to whether it was printed.
void printToPdf(TKalveroForm& f, const QString& pdf,
                const std::function<void(TPrintForm*)>& before = {}) {
    // The handler runs inside the modal print window; the nested handler answers the confirmation
    // with No, so the protocol's State stays as it was.
    whenModal([&](QWidget* modal) {
        auto* print = qobject_cast<TPrintForm*>(modal);
        if (before)
            before(print);
        print->PrintToPdf(pdf);
        whenModal([](QWidget* confirmation) {
            qobject_cast<TPrintResultForm*>(confirmation)->NoButton->click();
        });
        print->close();
    });
    // The handlers above are already in place when the action opens the print window.
    findControl<QAction>(f, "PrintAction")->trigger();
}

} // namespace

// An edited, unsaved protocol must not print: one message comes up and State stays 0.
TEST(Print, PendingChangesAreRefused) {
    Department d = printable();
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    EXPECT_TRUE(findControl<QAction>(f, "PrintAction")->isEnabled());
    // Changing the number field leaves the form with unsaved changes.
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("99"));
    findControl<QAction>(f, "PrintAction")->trigger();
    EXPECT_EQ(
        d.prompts.texts(Kind::Message),
        QStringList{QStringLiteral("Нельзя печатать протокол, не сохранив последние изменения!")});
    // No print window and no confirmation were needed here; the refusal alone leaves State at 0.
    EXPECT_EQ(stateOf(d), 0);
}

// Full flow: the print window shows the protocol, prints it to PDF, and Yes in the confirmation
// sets State to 1.
TEST(Print, TheHtmlProtocolIsShownPrintedAndMarked) {
    Department d = printable();
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    const QString pdf = QDir::tempPath() + QStringLiteral("/protocol.pdf");
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    bool confirmed = false;
    whenModal([&](QWidget* modal) {
        auto* print = qobject_cast<TPrintForm*>(modal);
        ASSERT_TRUE(print);
        EXPECT_EQ(print->windowTitle(), QStringLiteral("Просмотр/Печать"));
        const QString shown = print->WebBrowser->toPlainText();
        // The text must read exactly as stored, so <, braces and backslash went through HTML
        // escaping unchanged.
        EXPECT_TRUE(shown.contains(QStringLiteral("Образование < 5 мм {x} \\ @Vrach")));
        // The stored CRLF shows as one line break, not two.
        EXPECT_TRUE(shown.contains(QStringLiteral("г. Тверь\nкв. 7")));
        // A fixed size keeps the screenshot comparable from run to run.
        print->resize(700, 800);
        print->grab().save(shots + QStringLiteral("/print-window.png"));
        print->PrintToPdf(pdf);
        whenModal([&](QWidget* confirmation) {
            auto* result = qobject_cast<TPrintResultForm*>(confirmation);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->windowTitle(), QStringLiteral("Подтверждение"));
            EXPECT_EQ(result->ResultCommentLabel->text(), QStringLiteral("Протокол отпечатан?"));
            confirmed = true;
            result->YesButton->click();
        });
        print->CloseButton->click();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(stateOf(d), 1);
    EXPECT_TRUE(QFile::exists(findControl<TPrintForm>(f, "PrintForm")->DocumentPath));
    EXPECT_TRUE(findControl<TPrintForm>(f, "PrintForm")
                    ->DocumentPath.contains(QStringLiteral("/ProtocolTemp_2")));
    const QByteArray pdfBytes = readBytes(pdf);
    // A PDF file starts with the bytes "%PDF".
    EXPECT_TRUE(pdfBytes.startsWith("%PDF"));
    // The first print stored the page setup it used.
    EXPECT_TRUE(QFile::exists(SettingsStore::pageSetupFile()));
}

// Two protocols for one patient; only the one printed may be marked, whatever is selected when the
// answer comes.
TEST(Print, AfterAReportTheProtocolPrintIsModalAndMarksThePrintedProtocol) {
    Department d({{1, "Орлов Олег", "М", 1}},
                 {{1, 1, 1, 12, march5, 0, {{"ProtocolText", QStringLiteral("Первый")}}},
                  {2, 1, 1, 13, march5, 0, {{"ProtocolText", QStringLiteral("Второй")}}}});
    TKalveroForm& f = d.f();
    f.show();
    // A report shown beside the main window leaves the print window open, not modal.
    const QString report = QDir::tempPath() + QStringLiteral("/kalvero-report-test.html");
    writeBytes(report, "<html><body>Отчет</body></html>");
    // Showing a report brings up the print window beside the main window, so the print below
    // starts with the window already visible.
    f.ShowReport(report, 0);
    ASSERT_TRUE(findControl<TPrintForm>(f, "PrintForm")->isVisible());
    openFirstProtocol(d);

    // If the window never becomes modal, the handler below never runs; the timer closes the window
    // after 8 s so the test can end.
    QTimer::singleShot(8000, findControl<TPrintForm>(f, "PrintForm"), [&f] {
        findControl<TPrintForm>(f, "PrintForm")->close();
    }); // old fault: no modal
    bool confirmed = false;
    whenModal([&](QWidget* modal) {
        EXPECT_EQ(modal, findControl<TPrintForm>(f, "PrintForm"));
        EXPECT_TRUE(findControl<TPrintForm>(f, "PrintForm")
                        ->WebBrowser->toPlainText()
                        .contains(QStringLiteral("Первый")));
        // Whatever is selected by the time the user answers, the printed protocol is marked.
        TreeNode second = d.patientNode(QStringLiteral("Орлов Олег"))->child(1);
        // Selecting and loading protocol 2 while the print window is still open changes the form's
        // current protocol before the question is answered.
        selectNode(f, second);
        f.ProtocolTreeViewClick();
        whenModal([&](QWidget* confirmation) {
            auto* result = qobject_cast<TPrintResultForm*>(confirmation);
            ASSERT_TRUE(result);
            confirmed = true;
            result->YesButton->click();
        });
        findControl<TPrintForm>(f, "PrintForm")->CloseButton->click();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    EXPECT_TRUE(confirmed);
    // Protocol 1, the one printed, has State 1; protocol 2, current at the time of the answer,
    // keeps 0.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolID, State FROM Protocol ORDER BY ProtocolID")),
              (QList<QVariantList>{{1, 1}, {2, 0}}));
    QFile::remove(report);
}

// A page setup stored before the form starts decides the page's shape, and answering No leaves
// State 0.
TEST(Print, LandscapeAndNo) {
    Department d = printable();
    // The page setup's folder may not exist yet; QSettings needs it to write the file.
    QDir().mkpath(QFileInfo(SettingsStore::pageSetupFile()).path());
    {
        QSettings page(SettingsStore::pageSetupFile(), QSettings::IniFormat);
        page.setValue(QStringLiteral("orientation"), QStringLiteral("2"));
        page.setValue(QStringLiteral("margin_left"), QStringLiteral("0.5"));
    }
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    const QString pdf = QDir::tempPath() + QStringLiteral("/landscape.pdf");
    printToPdf(f, pdf);
    EXPECT_EQ(stateOf(d), 0);
    const QByteArray bytes = readBytes(pdf);
    // Captures the width and height of the first MediaBox; a landscape page is wider than it is
    // high.
    const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    // Latin-1 maps each byte to one character, so the binary parts of the PDF cannot break the
    // match.
    const auto m = box.match(QString::fromLatin1(bytes));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_GT(m.captured(1).toDouble(), m.captured(2).toDouble());
}

// With ProtocolFormat=1 the protocol is written as RTF and handed to the word processor; a program
// that cannot start gives one error that names it, asks no question and marks nothing.
TEST(Print, RtfGoesToTheWordProcessor) {
    Department d =
        printable("[General]\nProtocolFormat=1\nWordProcessor=/no/such/program --writer\n");
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    findControl<QAction>(f, "PrintAction")
        ->trigger(); // no confirmation may come up: ScriptedPrompts fails a question
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("/no/such/program")));
    EXPECT_TRUE(
        findControl<TPrintForm>(f, "PrintForm")->DocumentPath.endsWith(QStringLiteral(".rtf")));
    EXPECT_EQ(stateOf(d), 0);

    // A program that starts: the confirmation comes at once.
    {
        // `true` starts and exits with success, so this time the question is asked.
        QSettings key(SettingsStore::programFile(), QSettings::IniFormat);
        key.setValue(QStringLiteral("WordProcessor"), QStringLiteral("true"));
    }
    bool asked = false;
    whenModal([&](QWidget* modal) {
        asked = qobject_cast<TPrintResultForm*>(modal) != nullptr;
        // In front of the word processor that shows the protocol.
        EXPECT_TRUE(modal->windowFlags() & Qt::WindowStaysOnTopHint);
        qobject_cast<TPrintResultForm*>(modal)->YesButton->click();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(stateOf(d), 1);
    // The RTF file is read as Windows-1251 bytes and decoded before it is searched.
    const QString rtf =
        win1251::decode(readBytes(findControl<TPrintForm>(f, "PrintForm")->DocumentPath));
    // In RTF, braces and backslash get a backslash in front; < and @ are written as they are.
    EXPECT_TRUE(rtf.contains(QStringLiteral("Образование < 5 мм \\{x\\} \\\\ @Vrach")));
}

// A word processor that cannot show the protocol: the user is told why, and nobody is asked
// whether it was printed. One that is told to hide its window is not.
TEST(Print, AWordProcessorThatCannotShowTheProtocolSaysSoAndMarksNothing) {
    // `said` is the start of the expected error, and `mentions` is text that must also appear in
    // it, such as the program's own output.
    const struct {
        const char* command;
        QString said; // empty: shown
        const char* mentions = "";
    } cases[] = {
        {"/no/such/program --writer",
         QStringLiteral("Документ не показан: не удалось запустить программу «/no/such/program».")},
        {"false --writer",
         QStringLiteral("Документ не показан: программа «false» завершилась с ошибкой (код 1).")},
        // What the program said comes with it.
        {"ls /no/such/document",
         QStringLiteral("Документ не показан: программа «ls» завершилась с ошибкой (код 2).\n"),
         "/no/such/document"},
        {"cat --headless -invisible --minimized", QString()},
    };
    // Each case gets a fresh Department, so no prompts or state carry over from one command to the
    // next.
    for (const auto& c : cases) {
        Department d =
            printable(QByteArray("[General]\nProtocolFormat=1\nWordProcessor=") + c.command + '\n');
        TKalveroForm& f = d.f();
        f.show();
        openFirstProtocol(d);
        // Watches for the question while this case runs, and closes it from the event loop.
        bool asked = false;
        // A polling timer, unlike whenModal, needs no window to appear, so the same loop serves
        // the cases that expect no question.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&asked] {
            if (auto* question =
                    qobject_cast<TPrintResultForm*>(QApplication::activeModalWidget())) {
                asked = true;
                // Closing, rather than answering Yes, leaves State 0, which is checked for every
                // case.
                QTimer::singleShot(0, question, &QWidget::close);
            }
        });
        watch.start(10);
        findControl<QAction>(f, "PrintAction")->trigger();
        // A question comes up exactly when no error is expected.
        EXPECT_EQ(asked, c.said.isEmpty()) << c.command;
        EXPECT_EQ(stateOf(d), 0) << c.command;
        if (c.said.isEmpty()) {
            EXPECT_TRUE(d.prompts.texts(Kind::Error).isEmpty()) << c.command;
            continue;
        }
        ASSERT_EQ(d.prompts.count(Kind::Error), 1) << c.command;
        const QString shown = d.prompts.texts(Kind::Error)[0];
        // startsWith, because for the `ls` case the program's output follows the newline.
        EXPECT_TRUE(shown.startsWith(c.said)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String(c.mentions))) << shown.toStdString();
    }
}

// A temporary folder where no file can be made gives a message naming the file, and the flow still
// goes on to the question.
TEST(Print, AnUnwritableTemporaryFolderIsReportedAndTheFlowGoesOn) {
    Department d = printable();
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    // The old TMPDIR is kept so it can be put back after the trigger.
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/proc"); // there, not even root can make a file
    whenModal([](QWidget* modal) {
        whenModal([](QWidget* confirmation) {
            qobject_cast<TPrintResultForm*>(confirmation)->NoButton->click();
        });
        modal->close();
    });
    // A pinned time of 14:07:09 on march5 makes the file name's suffix 2006_03_05_14_07_09, which
    // the expected message holds.
    Clock::pin(QDateTime(march5, QTime(14, 7, 9)));
    findControl<QAction>(f, "PrintAction")->trigger();
    // The clock and TMPDIR are reset right after the trigger, so the checks below and later tests
    // see the real values.
    Clock::pin(QDateTime());
    qputenv("TMPDIR", tmp);
    EXPECT_EQ(
        d.prompts.texts(Kind::Message),
        QStringList{QStringLiteral(
            "He возможно создать временный файл: /proc/ProtocolTemp_2006_03_05_14_07_09.html")});
}

// A word processor that still shows the first protocol never lets go of its file here; the
// second protocol must reach the user as a document of its own.
TEST(Print, TheWordProcessorShowsTheProtocolJustPrinted) {
    // Needs a running LibreOffice; the assertion ends the test when it cannot start one.
    LibreOfficeViewer writer;
    ASSERT_TRUE(writer.started()) << "LibreOffice did not start";
    Department d({{1, "Орлов Олег", "М", 1}},
                 {{1, 1, 1, 12, march5, 0, {{"ProtocolText", QStringLiteral("Первый протокол")}}},
                  {2, 1, 1, 13, march5, 0, {{"ProtocolText", QStringLiteral("Второй протокол")}}}},
                 "[General]\nProtocolFormat=1\nWordProcessor=" + writer.OpenCommand().toUtf8() +
                     "\n");
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    QString first;
    whenModal([&](QWidget* modal) {
        // Reads what the viewer shows for the file just written, with a longer limit for the first
        // document than for the second.
        first = writer.WaitShown(findControl<TPrintForm>(f, "PrintForm")->DocumentPath, 90);
        qobject_cast<TPrintResultForm*>(modal)->NoButton->click();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    ASSERT_TRUE(first.contains(QStringLiteral("Первый протокол"))) << first.toStdString();
    // Kept so the second print can be compared with it and its file checked afterwards.
    const QString firstPath = findControl<TPrintForm>(f, "PrintForm")->DocumentPath;

    d.click(d.patientNode(QStringLiteral("Орлов Олег"))->child(1));
    QString second;
    whenModal([&](QWidget* modal) {
        second = writer.WaitShown(findControl<TPrintForm>(f, "PrintForm")->DocumentPath, 30);
        // LibreOffice shows the same file again when it is handed the same name.
        if (second.isEmpty() && findControl<TPrintForm>(f, "PrintForm")->DocumentPath == firstPath)
            second = writer.Shown().value(firstPath);
        qobject_cast<TPrintResultForm*>(modal)->YesButton->click();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    EXPECT_TRUE(second.contains(QStringLiteral("Второй протокол"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("Первый протокол"))) << second.toStdString();
    // The first document must still hold the first protocol, so the second print did not overwrite
    // it.
    EXPECT_TRUE(writer.Shown().value(firstPath).contains(QStringLiteral("Первый протокол")));
    // Patient data: the user's alone, in files of the program's own making.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Both the first and the second document are checked.
    for (const QString& path : {firstPath, findControl<TPrintForm>(f, "PrintForm")->DocumentPath}) {
        EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ReadOwner) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).permissions() & others) << path.toStdString();
    }
}

// The header code &w is the document's title, the stored title for a protocol.
TEST(Print, ThePageHeaderCarriesTheDocumentsTitle) {
    // The Title setting feeds the header code &w.
    Department d = printable("[General]\nTitle=Протокол эндоскопии\n");
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    const QString pdf = QDir::tempPath() + QStringLiteral("/titled.pdf");
    printToPdf(f, pdf);
    const QString text = PdfText(pdf);
    // The first line of the PDF's text is the page header.
    const QString header = text.section(u'\n', 0, 0);
    EXPECT_TRUE(header.contains(QStringLiteral("Протокол эндоскопии"))) << header.toStdString();
    EXPECT_FALSE(header.contains(QStringLiteral("Просмотр/Печать"))) << header.toStdString();
    // In Russian, on A4, and never the path of the temporary document.
    EXPECT_TRUE(header.contains(QStringLiteral("Стр. 1 из 1"))) << header.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("ProtocolTemp"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QDir::tempPath())) << text.toStdString();
    // pdfinfo prints the page size, with "(A4)" for an A4 page; 30 s is the limit for it to
    // finish.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QStringLiteral("(A4)")));

    // Settings stored by an earlier version, with its English defaults, print the same.
    QSettings(SettingsStore::pageSetupFile(), QSettings::IniFormat)
        .setValue(QStringLiteral("header"), QStringLiteral("&w&bPage &p of &P"));
    QSettings(SettingsStore::pageSetupFile(), QSettings::IniFormat)
        .setValue(QStringLiteral("footer"), QStringLiteral("&u&b&d"));
    printToPdf(f, pdf);
    // The header and footer stored in the old form must give the same text as the defaults.
    EXPECT_EQ(PdfText(pdf), text);
}

// The page setup stores portrait; the user turns the page in the print dialog.
TEST(Print, TheOrientationChosenInThePrintDialogIsPrinted) {
    Department d = printable();
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    const QString pdf = QDir::tempPath() + QStringLiteral("/turned.pdf");
    bool turned = false;
    whenModal([&](QWidget* modal) {
        auto* print = qobject_cast<TPrintForm*>(modal);
        // Three levels: the print window, then the print dialog opened by PrintButton, then the
        // dialog behind its "properties" button.
        whenModal([&](QWidget* dialog) {
            // The page's orientation is under "Properties", a dialog of its own.
            whenModal([&](QWidget* properties) {
                // If no radio button named "landscape" exists, `turned` stays false and the
                // assertion below reports it.
                if (auto* landscape =
                        properties->findChild<QRadioButton*>(QStringLiteral("landscape"))) {
                    landscape->click();
                    turned = true;
                }
                qobject_cast<QDialog*>(properties)->accept();
            });
            // "properties" and "filename" are object names of Qt's own print dialog; a missing
            // control is skipped rather than dereferenced.
            if (auto* button = dialog->findChild<QPushButton*>(QStringLiteral("properties")))
                button->click();
            if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
                file->setText(pdf);
            qobject_cast<QDialog*>(dialog)->accept();
        });
        print->PrintButton->click();
        whenModal([](QWidget* confirmation) {
            qobject_cast<TPrintResultForm*>(confirmation)->NoButton->click();
        });
        print->close();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
    // Without a turn the MediaBox check below would say nothing.
    ASSERT_TRUE(turned) << "the print dialog offers no orientation";
    const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    const auto m = box.match(QString::fromLatin1(readBytes(pdf)));
    ASSERT_TRUE(m.hasMatch());
    // A wider than high MediaBox shows that the dialog's choice won over the stored portrait.
    EXPECT_GT(m.captured(1).toDouble(), m.captured(2).toDouble());
}

// The print window lives the whole session, and a day's reports and printed protocols all pass
// through it. Its document is laid out once for what it shows, never once for every column cut
// from a wide table: the tenth report of a session takes the work of the first.
TEST(Print, EveryDocumentOfASessionIsLaidOutOnce) {
    TestDatabase department;
    ASSERT_TRUE(department.folder.generate(300, 600, 7));
    TKalveroDataModule& dm = department.dm;
    Department d = printable();
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    auto* print = findControl<TPrintForm>(f, "PrintForm");
    const int year = 2025;
    // Ten requests mixing report kinds, repeats and period settings, so the window handles
    // different documents one after another.
    const ReportRequest requests[] = {{ReportKind::Workload, true, year, 1, false},
                                      {ReportKind::Nosology, true, year, 1, false},
                                      {ReportKind::Workload, true, year, 1, false},
                                      {ReportKind::Yield, true, year, 1, false},
                                      {ReportKind::Workload, false, year, 3, false},
                                      {ReportKind::Nosology, false, year, 5, true},
                                      {ReportKind::Workload, true, year, 1, false},
                                      {ReportKind::Nosology, true, year, 1, true},
                                      {ReportKind::Yield, false, year, 6, false},
                                      {ReportKind::Workload, true, year, 1, false}};
    QList<int> passes;
    int i = 0;
    for (const ReportRequest& r : requests) {
        // True on the third pass only, so one protocol is printed between the second and third
        // reports; the file indices still run 1 to 10.
        if (i++ == 2) { // a protocol printed between two reports
            whenModal([](QWidget* modal) {
                whenModal([](QWidget* confirmation) {
                    qobject_cast<TPrintResultForm*>(confirmation)->NoButton->click();
                });
                modal->close();
            });
            findControl<QAction>(f, "PrintAction")->trigger();
        }
        const QString path = QDir::tempPath() + QStringLiteral("/session-report-%1.html").arg(i);
        writeBytes(path, ReportDocument(dm, r, ReportFormat::Browser));
        // The spy is created right before ShowReport, so it counts only the layout updates of this
        // report.
        QSignalSpy layouts(print->WebBrowser->document()->documentLayout(),
                           &QAbstractTextDocumentLayout::update);
        f.ShowReport(path, 0);
        // Delivers the queued layout work before the updates are counted.
        QApplication::processEvents();
        passes << int(layouts.count());
    }
    for (int n : passes)
        EXPECT_LE(n, 3) << QDebug::toString(passes).toStdString();
    print->close();
}

// A report cut into parts that fit the page repeats in each part every column that heads its
// rows: the physician and his study type in the yield, the caption in the others.
TEST(Print, EveryPartOfAWideReportRepeatsItsRowHeadings) {
    TestDatabase department;
    ASSERT_TRUE(department.folder.generate(300, 600, 7));
    TKalveroDataModule& dm = department.dm;
    const struct {
        ReportKind kind;
        // The Workload caption holds a line separator between its two words.
        int row; // the row whose first cells are the headings
        QStringList headings;
    } cases[] = {
        {ReportKind::Yield, 0, {QStringLiteral("Врач"), QStringLiteral("Исследование")}},
        {ReportKind::Workload, 1, {QStringLiteral("Отделение\u2028Исследование")}},
        {ReportKind::Nosology, 0, {QStringLiteral("Подразделение")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const QString report = QDir::tempPath() + QStringLiteral("/parts.html");
        writeBytes(report, ReportDocument(dm, {c.kind, true, 2025, 1, false}, ReportFormat::Browser,
                                          department.folder.path()));
        // A standalone print window: setting DocumentPath and calling OpenDocument is enough to
        // load the report.
        TPrintForm print;
        print.DocumentPath = report;
        print.OpenDocument();
        QList<QStringList> parts;
        // Walks every frame breadth-first: each frame taken from the front adds its children to
        // the back.
        QList<QTextFrame*> frames = print.WebBrowser->document()->rootFrame()->childFrames();
        while (!frames.isEmpty()) {
            QTextFrame* frame = frames.takeFirst();
            frames << frame->childFrames();
            auto* table = qobject_cast<QTextTable*>(frame);
            // Only tables nested below a top-level frame count as parts; top-level tables and
            // tables too short for the heading row are skipped.
            if (!table || table->parentFrame() == print.WebBrowser->document()->rootFrame() ||
                table->rows() <= c.row)
                continue;
            QStringList first;
            // Reads one cell more than there are headings, bounded by the table's columns, so a
            // repeated extra heading would be seen.
            for (int col = 0; col < std::min(int(c.headings.size()) + 1, table->columns()); ++col) {
                // Selecting from the cell's first to its last cursor position yields the cell's
                // whole text.
                QTextCursor cell = table->cellAt(c.row, col).firstCursorPosition();
                cell.setPosition(table->cellAt(c.row, col).lastCursorPosition().position(),
                                 QTextCursor::KeepAnchor);
                first << cell.selectedText().trimmed();
            }
            // The signature table is also nested, so it is left out by its first cell.
            if (first[0] != QStringLiteral("Зав.отделением")) // the signature
                parts << first;
        }
        // Nosology is expected to split into at least 4 parts, the others into at least 2.
        ASSERT_GE(parts.size(), c.kind == ReportKind::Nosology ? 4 : 2);
        for (const QStringList& first : parts) {
            EXPECT_EQ(first.mid(0, c.headings.size()), c.headings);
            // and no more: the next column is a count's
            EXPECT_FALSE(c.headings.contains(first.value(c.headings.size())));
        }
    }
}

// Cells the layout gives a width are never narrower than their words: not "Врач" over "и".
TEST(Print, NoWordIsBrokenOnThePrintedPage) {
    // Two physicians and a department head are added by SQL so the protocol and the report both
    // carry names that could break.
    Department d({{1, "Орлов Олег", "М", 1}},
                 {{1, 1, 1, 12, march5, 0, {{"ProtocolText", QStringLiteral("Первый")}}}});
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1,'Смирнов А.В.',1),(2,'Петрова Е.Е.',1)"));
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1,1,1,1,1,1),(2,1,2,1,1,2)"));
    d.sql(QStringLiteral("UPDATE Otdelenie SET OtdelenieHead='Кузнецов И.И.'"));
    TKalveroForm& f = d.f();
    f.show();
    openFirstProtocol(d);
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    const QString protocol = QDir::tempPath() + QStringLiteral("/physicians.pdf");
    // The screenshot is taken at a fixed size in the print window, before the PDF is written.
    printToPdf(f, protocol, [&](TPrintForm* print) {
        print->resize(700, 800);
        print->grab().save(shots + QStringLiteral("/print-window-physicians.png"));
    });
    const QString protocolText = PdfText(protocol);
    // \s+ lets the label and the name be apart by any spacing or line break in the PDF text.
    EXPECT_TRUE(protocolText.contains(QRegularExpression(QStringLiteral("Врачи\\s+Смирнов А.В."))))
        << protocolText.toStdString();

    // The reports' signature.
    const QString report = QDir::tempPath() + QStringLiteral("/report.html");
    writeBytes(report,
               ReportDocument(*d.program.dataModule, {ReportKind::Workload, true, 2006, 1, false},
                              ReportFormat::Browser));
    // The report is printed through the print window itself, with no PrintAction and so no
    // question.
    f.ShowReport(report, 0);
    findControl<TPrintForm>(f, "PrintForm")->resize(700, 800);
    findControl<TPrintForm>(f, "PrintForm")
        ->grab()
        .save(shots + QStringLiteral("/print-window-report.png"));
    const QString reportPdf = QDir::tempPath() + QStringLiteral("/report.pdf");
    findControl<TPrintForm>(f, "PrintForm")->PrintToPdf(reportPdf);
    findControl<TPrintForm>(f, "PrintForm")->close();
    const QString reportText = PdfText(reportPdf);
    EXPECT_TRUE(
        reportText.contains(QRegularExpression(QStringLiteral("Зав.отделением\\s+Кузнецов И.И."))))
        << reportText.toStdString();
}

// A year of a whole department: four patient groups with their wards, far more columns than a
// page holds. On screen and on paper no word or number breaks, every count stands in its row,
// and the page needs no scrolling sideways.
TEST(Print, AReportWiderThanThePageStaysReadable) {
    // A large department, so the report has many more columns than a page holds.
    TestDatabase folder;
    ASSERT_TRUE(folder.folder.generate(2000, 6000, 7));
    TKalveroDataModule& dm = folder.dm;
    const ReportRequest request{ReportKind::Workload, true, 2025, 1, false};
    const WorkloadReport r = BuildWorkloadReport(dm, MakeReportPeriod(request));
    // At least 20 wards make sure the table is wider than the page.
    ASSERT_GE(r.wardCount(), 20);
    const QString report = QDir::tempPath() + QStringLiteral("/department-report.html");
    writeBytes(report, ReportDocument(dm, request, ReportFormat::Browser));

    // With no stored page setup the print uses its defaults.
    QFile::remove(SettingsStore::pageSetupFile()); // the browser's defaults: portrait
    TPrintForm print;
    print.DocumentPath = report;
    print.OpenDocument();
    print.resize(700, 800);
    print.show();
    QApplication::processEvents();
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    print.grab().save(shots + QStringLiteral("/print-window-department.png"));
    const QString pdf = shots + QStringLiteral("/department-report.pdf");
    print.PrintToPdf(pdf);

    // On screen: every line ends where a word ends.
    QTextDocument* doc = print.WebBrowser->document();
    // The layout is done lazily; asking for the last block's rectangle lays out the whole
    // document, so every block has its lines.
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    QStringList broken;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        // Every line but the last of a block must end with a space or a line separator; any other
        // last character means a word was cut.
        for (int i = 0; i + 1 < b.layout()->lineCount(); ++i) {
            const QTextLine line = b.layout()->lineAt(i);
            const QChar last = text.at(line.textStart() + line.textLength() - 1);
            if (!last.isSpace() && last != QChar::LineSeparator && !broken.contains(text))
                broken << text;
        }
    }
    EXPECT_EQ(broken, QStringList()) << "broken on screen";
    // A scroll bar maximum of 0 means nothing has to be scrolled sideways.
    EXPECT_EQ(print.WebBrowser->horizontalScrollBar()->maximum(), 0);

    // On paper: every word is one of the report's, whole ...
    const QList<PdfWord> words = PdfWords(pdf);
    ASSERT_FALSE(words.isEmpty());
    // Every word of the document, split on whitespace, plus the two words of the page header.
    const QStringList vocabulary =
        doc->toPlainText().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts) +
        QStringList{QStringLiteral("Стр."), QStringLiteral("из")}; // the page's header
    const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    broken.clear();
    // Only Cyrillic words are checked; a piece of a cut word is not in the vocabulary, and each is
    // listed once.
    for (const PdfWord& w : words)
        if (w.text.contains(cyrillic) && !vocabulary.contains(w.text) && !broken.contains(w.text))
            broken << w.text;
    EXPECT_EQ(broken, QStringList()) << "broken on paper";

    // ... and each line of counts, read across the parts, has every count of its row in order.
    QList<PdfWord> byLine = words;
    // Orders words by page, then by top; the stable sort keeps the PDF's order for equal keys.
    std::stable_sort(byLine.begin(), byLine.end(), [](const PdfWord& a, const PdfWord& b) {
        return std::pair(a.page, a.box.top()) < std::pair(b.page, b.box.top());
    });
    QList<QList<PdfWord>> rowsOfWords;
    for (const PdfWord& w : byLine) {
        // A new row starts on a new page or when a top lies more than 2 points below the row's
        // first word: tops 100 and 101.5 share a row, 103 starts another.
        if (rowsOfWords.isEmpty() || w.page != rowsOfWords.last()[0].page ||
            w.box.top() - rowsOfWords.last()[0].box.top() > 2)
            rowsOfWords.append(QList<PdfWord>());
        rowsOfWords.last() << w;
    }
    QList<QStringList> lines;
    for (QList<PdfWord>& row : rowsOfWords) {
        // Within a row, words read from left to right.
        std::stable_sort(row.begin(), row.end(), [](const PdfWord& a, const PdfWord& b) {
            return a.box.left() < b.box.left();
        });
        lines.append(QStringList());
        for (const PdfWord& w : row)
            lines.last() << w.text;
    }
    // The report's lines in printed order: studies, then procedures, then lines with several
    // doctors.
    std::vector<ReportLine> expected = r.studies;
    expected.insert(expected.end(), r.procedures.cbegin(), r.procedures.cend());
    expected.insert(expected.end(), r.multiDoctor.cbegin(), r.multiDoctor.cend());
    QStringList firstWords;
    for (const ReportLine& l : expected)
        firstWords << l.caption[0].section(u' ', 0, 0);
    const QRegularExpression number(QStringLiteral("^\\d+$"));
    std::vector<QStringList> read(expected.size());
    size_t row = 0;
    for (const QStringList& line : lines) {
        // A caption's further lines hold no counts; nor does what of a line cut by the page's
        // end is left outside the page.
        if (line.isEmpty() || !firstWords.contains(line[0]) || line.filter(number).isEmpty())
            continue;
        // Each part repeats every row, so matching lines cycle through the expected rows: with 10
        // rows, the 13th matching line (row 12) is row 2.
        const size_t at = row++ % expected.size();
        EXPECT_EQ(line[0], firstWords[qsizetype(at)]) << line.join(u' ').toStdString();
        // Counts from every part are appended, so read[at] holds the row's counts across the page
        // in order.
        read[at] << line.filter(number);
    }
    // Each part must contribute every row, so the matching lines make whole cycles.
    EXPECT_EQ(row % expected.size(), 0u) << row;
    for (size_t i = 0; i < expected.size(); ++i) {
        // A row's counts as the report holds them: the total first, then each ward in order.
        QStringList counts{QString::number(expected[i].total)};
        for (int v : expected[i].wards)
            counts << QString::number(v);
        EXPECT_EQ(read[i], counts) << expected[i].caption.join(u' ').toStdString();
    }
}
