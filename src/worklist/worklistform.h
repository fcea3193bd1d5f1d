#pragma once

#include "dicomsettings.h"
#include "worklist.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

class TKalveroDataModule;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

// The day's scheduled procedures as rows.
class TWorklistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Time,
        Patient,
        PatientID,
        BirthDate,
        Sex,
        Procedure,
        Referring,
        Accession,
        ColumnCount
    };
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<WorklistEntry> rows);
    const std::vector<WorklistEntry>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<WorklistEntry> m_rows;
};

// What the user chose: the register's patient (found, or added) and the examination.
struct WorklistChoice {
    int patientID = 0;
    QString patientName;
    QString studyName;
    WorklistEntry entry;
    int age = -1;             // on the examination's date; -1 when unknown
    QString studyInstanceUID; // the worklist's, or a new one
};

// "Рабочий список": the procedures the hospital's worklist server schedules for a day (today
// first), asked without blocking the window. Choosing one finds the patient in the register
// or, after a question, adds him, and hands the examination over for a new protocol.
class TWorklistForm : public QDialog {
    Q_OBJECT
public:
    TWorklistForm(TKalveroDataModule& dataModule, QWidget* parent = nullptr);

    // Shows the window and asks the server of `settings` for the day shown. Throws DbError
    // when the study types and patient groups cannot be read.
    void Open(const DicomSettings& settings);
    // Asks the server for the day shown; the answer comes later.
    void Query();
    bool Querying() const { return m_querying; }

    // Asked before anything is done: may the main window leave what it shows?
    std::function<bool()> leaveCurrent;
    std::function<void(const WorklistChoice&)> openNewProtocol;

    TWorklistModel* Model = nullptr;
    QTableView* WorklistGrid = nullptr;
    QDateEdit* WorklistDateEdit = nullptr;
    QPushButton* RefreshButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QComboBox* StudyComboBox = nullptr;
    QComboBox* GroupComboBox = nullptr;
    QPushButton* ChooseButton = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    void ReadLists();
    void Answered(std::optional<std::vector<WorklistEntry>> entries, const QString& failure);
    void RowChosen();
    void ChooseButtonClick();
    void SizeColumns();

    TKalveroDataModule& m_dm;
    DicomSettings m_settings;
    std::vector<std::pair<int, QString>> m_studies, m_groups;
    bool m_querying = false;
    bool m_again = false; // the day changed while the server was being asked
};
