/*
 * Shows a modal, read-only table of the patients a search found and records the one the user
 * picks. setRows moves the rows in and resets the previous choice. Choose is reached by a
 * double-click or by the default button. It copies the current row's ID and name into the public
 * fields and accepts, so callers read ChosenPatsientID only after an accepted result. Cancel
 * rejects and leaves the fields as setRows left them, 0 and empty.
 */
#include "patsientlistform.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

TPatsientListForm::TPatsientListForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PatsientListForm"));
    setWindowTitle(QStringLiteral("Найденные пациенты"));
    setModal(true);

    // The table starts empty; setRows sizes it to the found patients.
    StringGridPatsient = new QTableWidget(0, 3, this);
    StringGridPatsient->setObjectName(QStringLiteral("StringGridPatsient"));
    StringGridPatsient->setHorizontalHeaderLabels(
        {QStringLiteral("ФИО"), QStringLiteral("Пол"), QStringLiteral("Амб. карта №")});
    // Sex and card are read whole; the name takes the width left.
    StringGridPatsient->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    StringGridPatsient->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    StringGridPatsient->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    StringGridPatsient->verticalHeader()->setDefaultSectionSize(16);
    StringGridPatsient->verticalHeader()->hide();
    // Whole rows, one at a time, with no editing, so the current row is always one whole patient
    // that Choose can read.
    StringGridPatsient->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGridPatsient->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGridPatsient->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The clicked cell's coordinates are ignored; Choose goes by the table's current row.
    connect(StringGridPatsient, &QTableWidget::cellDoubleClicked, this, [this] { Choose(); });

    ChooseButton = new QPushButton(QStringLiteral("Выбрать"), this);
    ChooseButton->setObjectName(QStringLiteral("ChooseButton"));
    // As the default button, Enter picks the selected patient.
    ChooseButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отменить"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(ChooseButton, &QPushButton::clicked, this, [this] { Choose(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ChooseButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StringGridPatsient, 1);
    layout->addLayout(buttons);
    resize(455, 437);
    // With no primary screen the dialog stays where the window system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Table row r shows m_rows[r] in the same order, which is how Choose maps the current row back to
// a patient.
void TPatsientListForm::setRows(std::vector<Row> rows) {
    m_rows = std::move(rows);
    StringGridPatsient->setRowCount(int(m_rows.size()));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        StringGridPatsient->setItem(r, 0, new QTableWidgetItem(m_rows[r].FIO));
        StringGridPatsient->setItem(r, 1, new QTableWidgetItem(m_rows[r].Pol));
        StringGridPatsient->setItem(r, 2, new QTableWidgetItem(m_rows[r].Karta));
    }
    // Preselecting the first row lets Enter choose at once; an empty result leaves no current row.
    if (!m_rows.empty())
        StringGridPatsient->selectRow(0);
    // Clearing here keeps a pick from an earlier search from surviving into a new one.
    ChosenPatsientID = 0;
    ChosenPatsientFIO.clear();
}

void TPatsientListForm::Choose() {
    // currentRow is -1 when the table has no rows or none is current.
    const int r = StringGridPatsient->currentRow();
    // With nothing found there is nobody to choose.
    if (r < 0 || r >= int(m_rows.size())) {
        // Rejecting here makes an empty list behave like Cancel, with the chosen fields still
        // cleared.
        reject();
        return;
    }
    ChosenPatsientID = m_rows[r].PatsientID;
    ChosenPatsientFIO = m_rows[r].FIO;
    accept();
}
