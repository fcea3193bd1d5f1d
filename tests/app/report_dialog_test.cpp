/*
 * GoogleTest cases for the report settings dialog opened from the form's ReportAction: which
 * choices enable OK, the dialog variant chosen by the settings, and what each output path
 * produces. The dialog is modal, so each case registers its actions with whenModal before
 * triggering the action. Files handed to viewers are found in the temporary folder by their
 * ProtocolTemp_ prefix and compared byte for byte with ReportDocument built from the same data.
 * Failure cases check the error prompt text and that the override cursor is restored.
 */
#include "clock.h"
#include "control.h"
#include "department.h"
#include "printform.h"
#include "qtprint.h"
#include "reportdocuments.h"
#include "reportsettingsform.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// The documents handed to viewers in this test's temporary folder.
QStringList handedDocuments(const QString& suffix) {
    // Only files whose names match ProtocolTemp_* with the given suffix are counted, so the number
    // of documents written can be compared before and after a run.
    QStringList paths;
    for (const QFileInfo& i :
         QDir(QDir::tempPath()).entryInfoList({QStringLiteral("ProtocolTemp_*") + suffix}))
        paths << i.filePath();
    return paths;
}

void inReportDialog(TKalveroForm& f, std::function<void(TReportSettingsForm&)> act) {
    // The callback is registered before trigger, because trigger opens the modal dialog and does
    // not return while it is open.
    whenModal([act](QWidget* modal) { act(*qobject_cast<TReportSettingsForm*>(modal)); });
    findControl<QAction>(f, "ReportAction")->trigger();
}

} // namespace

TEST(ReportDialog, ChoicesEnableOkAndShowTheDiagnosisFilter) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    TReportSettingsForm& r = *findControl<TReportSettingsForm>(f, "ReportSettingsForm");
    EXPECT_EQ(r.windowTitle(), QStringLiteral("Настройки отчета"));
    EXPECT_EQ(r.YearSpinEdit->value(), Clock::today().year());
    EXPECT_EQ(r.MonthComboBox->currentIndex(), Clock::today().month() - 1);
    // OK stays disabled until both a report and a period have been chosen.
    EXPECT_FALSE(r.OKBtn->isEnabled());
    r.ReportButtons->button(1)->click();
    EXPECT_FALSE(r.OKBtn->isEnabled());
    EXPECT_TRUE(r.MainZaklGroupBox->isVisibleTo(&r));
    const int tall = r.sizeHint().height();
    // Report button 1 shows the diagnosis group, and the dialog's size hint is taken with that
    // group visible so it can be compared later.
    r.PeriodButtons->button(0)->click();
    EXPECT_TRUE(r.OKBtn->isEnabled());
    r.ReportButtons->button(0)->click();
    // Report 0 hides the diagnosis group, and the dialog's size hint shrinks to match.
    EXPECT_FALSE(r.MainZaklGroupBox->isVisibleTo(&r));
    EXPECT_LT(r.sizeHint().height(), tall);
    EXPECT_TRUE(r.OKBtn->isEnabled()); // never disabled again
}

TEST(ReportDialog, TheWordProcessorReportIsTheToolsReport) {
    Department d({{1, "Орлов", "М", 1}},
                 {{1, 1, 1, 1, QDate(2024, 3, 5), 0, {{"Otdelenie", QStringLiteral("Хирургия")}}}},
                 QByteArray("[General]\nReportFormat=2\nWordProcessor=true\n"));
    TKalveroForm& f = d.f();
    inReportDialog(f, [](TReportSettingsForm& r) {
        // The WordProcessor setting brings up the word-processor variant of the dialog, which has
        // its own object name.
        EXPECT_EQ(r.objectName(), QStringLiteral("ReportWordSettingsForm"));
        r.ReportButtons->button(0)->click();
        r.PeriodButtons->button(0)->click();
        r.YearSpinEdit->setValue(2024);
        // The month index counts from zero, so index 2 is month 3 in the expected document below.
        r.MonthComboBox->setCurrentIndex(2);
        r.OKBtn->click();
    });
    EXPECT_TRUE(d.prompts.shown.empty());
    // The busy cursor is removed again once the report is done.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(handedDocuments(QStringLiteral(".rtf")).size(), 1);
    const QByteArray written = readBytes(handedDocuments(QStringLiteral(".rtf"))[0]);
    // Byte-for-byte equality with the document built directly for the same year and month.
    EXPECT_EQ(written,
              ReportDocument(*d.program.dataModule, {ReportKind::Workload, false, 2024, 3, false},
                             ReportFormat::Rtf));
}

TEST(ReportDialog, TheBrowserReportStaysBesideTheMainWindow) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    f.show();
    inReportDialog(f, [](TReportSettingsForm& r) {
        r.ReportButtons->button(1)->click();
        r.PeriodButtons->button(1)->click();
        r.OKBtn->click();
    });
    // The viewer is visible but not modal, so it stays open beside the main window after the
    // dialog closes.
    EXPECT_TRUE(findControl<TPrintForm>(f, "PrintForm")->isVisible());
    EXPECT_FALSE(findControl<TPrintForm>(f, "PrintForm")->isModal());
    EXPECT_EQ(findControl<TPrintForm>(f, "PrintForm")->windowTitle(),
              QStringLiteral("Просмотр/Печать"));
    EXPECT_TRUE(findControl<TPrintForm>(f, "PrintForm")
                    ->WebBrowser->toPlainText()
                    .contains(QStringLiteral("Распределение больных")));
    // Closed here so the open viewer does not remain once the test is done.
    findControl<TPrintForm>(f, "PrintForm")->close();
}

TEST(ReportDialog, FailuresAreShownAndTheCursorComesBack) {
    // The spreadsheet path does not exist, so handing over the document fails.
    Department d({}, {}, QByteArray("[General]\nReportFormat=1\nSpreadsheet=/no/such/calc\n"));
    TKalveroForm& f = d.f();
    inReportDialog(f, [](TReportSettingsForm& r) {
        r.ReportButtons->button(0)->click();
        r.PeriodButtons->button(1)->click();
        r.OKBtn->click();
    });
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    // The error prompt quotes the program path that could not be started.
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("/no/such/calc")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // What the spreadsheet was to be handed: its own layout, as the administration tool writes it.
    ASSERT_EQ(handedDocuments(QStringLiteral(".html")).size(), 1);
    // The document is written before the launch fails, for the current year and month taken from
    // Clock::today.
    EXPECT_EQ(readBytes(handedDocuments(QStringLiteral(".html"))[0]),
              ReportDocument(*d.program.dataModule,
                             {ReportKind::Workload, true, Clock::today().year(),
                              Clock::today().month(), false},
                             ReportFormat::Sheet));

    // With the doctors' table gone, building the report fails before any file is written.
    d.sql(QStringLiteral("DROP TABLE Vrach"));
    const QStringList before = handedDocuments(QStringLiteral(".html"));
    // Only OK is clicked, so the report runs with the choices the dialog still holds from the
    // first run.
    inReportDialog(f, [](TReportSettingsForm& r) { r.OKBtn->click(); });
    ASSERT_EQ(d.prompts.count(Kind::Error), 2);
    EXPECT_TRUE(
        d.prompts.texts(Kind::Error)[1].contains(QStringLiteral("Vrach"), Qt::CaseInsensitive));
    // No new document appears, since the list of files is the same as before.
    EXPECT_EQ(handedDocuments(QStringLiteral(".html")), before);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
