#pragma once

#include "patientstore.h"

#include <QDialog>
#include <QString>

#include <vector>

class QTableWidget;
class QPushButton;

// "Найденные пациенты": the patients a search found; the user picks one.
class TPatsientListForm : public QDialog {
    Q_OBJECT
public:
    using Row = FoundPatient;

    explicit TPatsientListForm(QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows);

    // The chosen patient, valid after the OK result.
    int ChosenPatsientID = 0;
    QString ChosenPatsientFIO;

    QTableWidget* StringGridPatsient = nullptr;
    QPushButton* ChooseButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void Choose();
    std::vector<Row> m_rows;
};
