#pragma once

#include "laboratoryresults.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>

#include <functional>
#include <vector>

class TKalveroDataModule;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

// The awaited results as rows: one per biopsy whose result has not come.
class TPendingResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Nomer, Date, Patient, Physicians, Kind, Days, ColumnCount };
    explicit TPendingResultsModel(QObject* parent = nullptr);

    void setRows(std::vector<PendingResult> rows);
    // Marks again the rows that waited longer than `days`.
    void setThreshold(int days);
    const std::vector<PendingResult>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<PendingResult> m_rows;
    // Asked of the style once: every marked row shows it, and each paint asks for it.
    QIcon m_warning;
};

// "Ожидаемые результаты": the biopsies of the study type whose results have not come, oldest
// first, those past the threshold marked. It stays open beside the main window; a double
// click hands the protocol over to it.
class TPendingResultsForm : public QDialog {
    Q_OBJECT
public:
    TPendingResultsForm(TKalveroDataModule& dataModule, QWidget* parent = nullptr);

    // Reads the list of `study` and shows the window. Throws DbError.
    void Open(int study, const QString& studyName);
    // Reads the list again. Throws DbError.
    void Reload();
    // The threshold in days as stored in the settings, 14 when none is.
    static int StoredThreshold();

    // Opens a protocol of the list in the main window.
    std::function<void(const PendingResult&)> openProtocol;

    TPendingResultsModel* Model = nullptr;
    QTableView* PendingGrid = nullptr;
    QSpinBox* DaysSpinEdit = nullptr;
    QLabel* StudyLabel = nullptr;
    QLabel* CountLabel = nullptr;
    QPushButton* RefreshButton = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    void PendingGridDblClick(const QModelIndex& index);
    void DaysSpinEditChange(int days);
    void ShowCount();
    void SizeColumnToTexts(int column);

    TKalveroDataModule& m_dm;
    int m_study = 0;
};
