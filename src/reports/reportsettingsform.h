#pragma once

#include "reportmodel.h"

#include <QDialog>

#include <functional>

class TKalveroDataModule;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

// "Настройки отчета": which report, for which period. The same window serves the HTML
// formats (browser, spreadsheet) and, as its twin, the RTF format.
class TReportSettingsForm : public QDialog {
    Q_OBJECT
public:
    // `format`: 0 browser, 1 spreadsheet, 2 word processor.
    TReportSettingsForm(TKalveroDataModule& dataModule, int format, QWidget* parent = nullptr);

    int OtdelenieID = 1;
    int OrganizatsiaID = 1;
    int OutputFormat = 0;
    QString ProgramFolder; // where the yield's list of diagnostic findings lies

    // Shows the written document: (path, output format). Throws when it cannot.
    std::function<void(const QString&, int)> handOver;

    ReportRequest Request() const;
    void OKBtnClick();

    QGroupBox* ReportRadioGroup = nullptr;
    QButtonGroup* ReportButtons = nullptr;
    QGroupBox* PeriodRadioGroup = nullptr;
    QButtonGroup* PeriodButtons = nullptr;
    QGroupBox* MainZaklGroupBox = nullptr;
    QCheckBox* MainZaklCheckBox = nullptr;
    QSpinBox* YearSpinEdit = nullptr;
    QComboBox* MonthComboBox = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void RadioGroupClick();
    TKalveroDataModule& m_dm;
};
