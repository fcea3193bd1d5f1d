/*
 * Builds the modal dialog where the user picks a report form and a period, then produces that
 * report, writes it to a temporary file and passes the file on. The constructor fills two radio
 * groups through radios(), so a button's id is its position in the list. RadioGroupClick shows the
 * diagnosis filter only for the nosology form and enables OK once both groups have a choice. On
 * OK, Request() turns the widgets and the stored paper settings into a ReportRequest,
 * ReportDocument renders it, and the path goes to handOver before the dialog is accepted.
 */
#include "reportsettingsform.h"

#include "settingsstore.h"

#include "errorbox.h"
#include "reportdocuments.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "clock.h"

#include <stdexcept>

namespace {

// Each button's id is its index in items, so checkedId() gives the item's position, or -1 while
// nothing is checked; the group and layout are parented to the box.
QButtonGroup* radios(QGroupBox* box, const QStringList& items) {
    auto* group = new QButtonGroup(box);
    auto* layout = new QVBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], box);
        group->addButton(b, i);
        layout->addWidget(b);
    }
    return group;
}

} // namespace

TReportSettingsForm::TReportSettingsForm(TKalveroDataModule& dataModule, int format,
                                         QWidget* parent)
    : QDialog(parent), OutputFormat(format), m_dm(dataModule) {
    // The word-processor format (2) gets its own object name, so the RTF twin is told apart from
    // the browser and spreadsheet window.
    setObjectName(format == 2 ? QStringLiteral("ReportWordSettingsForm")
                              : QStringLiteral("ReportSettingsForm"));
    setWindowTitle(QStringLiteral("Настройки отчета"));
    setModal(true);

    ReportRadioGroup = new QGroupBox(QStringLiteral("Выберите форму отчета"), this);
    ReportRadioGroup->setObjectName(QStringLiteral("ReportRadioGroup"));
    ReportButtons =
        radios(ReportRadioGroup, {QStringLiteral("Нагрузка"), QStringLiteral("Нозология"),
                                  QStringLiteral("Результативность биопсий")});
    PeriodRadioGroup = new QGroupBox(QStringLiteral("Выберите периодичность отчета"), this);
    PeriodRadioGroup->setObjectName(QStringLiteral("PeriodRadioGroup"));
    PeriodButtons =
        radios(PeriodRadioGroup, {QStringLiteral("Месячный"), QStringLiteral("Годовой")});
    MainZaklGroupBox = new QGroupBox(QStringLiteral("Фильтрация диагнозов"), this);
    MainZaklGroupBox->setObjectName(QStringLiteral("MainZaklGroupBox"));
    MainZaklCheckBox = new QCheckBox(QStringLiteral("Только основной диагноз"), MainZaklGroupBox);
    MainZaklCheckBox->setObjectName(QStringLiteral("MainZaklCheckBox"));
    (new QVBoxLayout(MainZaklGroupBox))->addWidget(MainZaklCheckBox);
    // Stays hidden until RadioGroupClick sees the nosology form chosen.
    MainZaklGroupBox->hide();

    YearSpinEdit = new QSpinBox(this);
    YearSpinEdit->setObjectName(QStringLiteral("YearSpinEdit"));
    YearSpinEdit->setRange(1900, 9999);
    YearSpinEdit->setValue(Clock::today().year());
    MonthComboBox = new QComboBox(this);
    MonthComboBox->setObjectName(QStringLiteral("MonthComboBox"));
    for (int m = 1; m <= 12; ++m)
        MonthComboBox->addItem(MonthName(m));
    // The combo index is zero-based while months run 1..12, so March is index 2; Request() adds
    // the 1 back.
    MonthComboBox->setCurrentIndex(Clock::today().month() - 1);
    auto* period = new QFormLayout;
    period->addRow(QStringLiteral("Отчетный год"), YearSpinEdit);
    period->addRow(QStringLiteral("Отчетный месяц"), MonthComboBox);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    // No radio button starts checked, so OK stays off until RadioGroupClick finds a choice in both
    // groups.
    OKBtn->setEnabled(false);
    CancelBtn = new QPushButton(QStringLiteral("Отменить"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(OKBtn, &QPushButton::clicked, this, &TReportSettingsForm::OKBtnClick);
    connect(ReportButtons, &QButtonGroup::idClicked, this, &TReportSettingsForm::RadioGroupClick);
    connect(PeriodButtons, &QButtonGroup::idClicked, this, &TReportSettingsForm::RadioGroupClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ReportRadioGroup);
    layout->addWidget(PeriodRadioGroup);
    layout->addWidget(MainZaklGroupBox);
    layout->addLayout(period);
    layout->addLayout(buttons);
    // At least 223 pixels wide, wider if the contents need it.
    setFixedWidth(std::max(223, sizeHint().width()));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TReportSettingsForm::RadioGroupClick() {
    // Id 1 is "Нозология", the only form that filters diagnoses.
    MainZaklGroupBox->setVisible(ReportButtons->checkedId() == 1);
    adjustSize();
    // Once enabled, OK stays enabled, since a checked radio in the group can't be unchecked by a
    // click.
    if (ReportButtons->checkedId() >= 0 && PeriodButtons->checkedId() >= 0)
        OKBtn->setEnabled(true);
}

ReportRequest TReportSettingsForm::Request() const {
    ReportRequest r;
    // Id 0 and the unchecked -1 both fall through to Workload.
    r.kind = ReportButtons->checkedId() == 1   ? ReportKind::Nosology
             : ReportButtons->checkedId() == 2 ? ReportKind::Yield
                                               : ReportKind::Workload;
    r.yearly = PeriodButtons->checkedId() == 1;
    r.year = YearSpinEdit->value();
    r.month = MonthComboBox->currentIndex() + 1;
    // Paper and orientation come from the stored settings, not from this dialog.
    r.paper = SettingsStore::paper();
    r.landscape = SettingsStore::landscape();
    // isVisibleTo ignores a tick left over from an earlier nosology choice once another form is
    // selected.
    r.mainDiagnosisOnly = MainZaklGroupBox->isVisibleTo(this) && MainZaklCheckBox->isChecked();
    return r;
}

void TReportSettingsForm::OKBtnClick() {
    // The cursor is set before the guarded call, and RestoreCursor's destructor resets it whether
    // the lambda returns or throws.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    guarded(parentWidget(), [this] {
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        const DocumentFormat format =
            OutputFormat == 2 ? DocumentFormat::Rtf : DocumentFormat::Html;
        const QByteArray document =
            ReportDocument(m_dm, Request(), ReportFormat(OutputFormat), ProgramFolder);
        bool ok = false;
        // The path is still used in the error message when writing fails.
        const QString path = WriteTemporaryDocument(format, document, &ok);
        if (!ok)
            throw std::runtime_error(
                QStringLiteral("He возможно создать временный файл: %1").arg(path).toStdString());
        // With no handOver set, the file is written but nothing shows it.
        if (handOver)
            handOver(path, OutputFormat);
    });
    accept();
}
