/*
 * The awaited-results window: a table model that holds PendingResult rows, and a non-modal dialog
 * that fills it from LoadPendingResults for one study type. Open sets the study and calls Reload,
 * which replaces every row, sizes four columns to their widest text and updates the count label.
 * Changing the spin box runs no new query: setThreshold marks the rows again in place, the count
 * is redrawn and the threshold is written to program settings, which StoredThreshold reads once
 * when the dialog is built. A double click hands the clicked row to the openProtocol callback when
 * one is set.
 */
#include "pendingresultsform.h"

#include "clock.h"
#include "errorbox.h"
#include "named.h"
#include "settingsstore.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Program settings key for the threshold in days; StoredThreshold reads it and DaysSpinEditChange
// writes it.
const QString kThresholdKey = QStringLiteral("PendingResultsDays");

} // namespace

TPendingResultsModel::TPendingResultsModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_warning(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)) {}

// The whole list is replaced, so the model is reset rather than told of inserted rows; the vector
// is moved in, not copied.
void TPendingResultsModel::setRows(std::vector<PendingResult> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The mark is strict: with 14 days, a row that waited 14 days stays unmarked and one that waited
// 15 is marked. Background and tooltip touch every column, so one dataChanged covers the whole
// table; it is skipped when there are no rows, since rowCount() - 1 would give an invalid index.
void TPendingResultsModel::setThreshold(int days) {
    for (PendingResult& r : m_rows)
        r.overdue = r.daysWaited > days;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// A flat table: a valid parent has no child rows.
int TPendingResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TPendingResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Marked rows get a pink background and a tooltip in every cell, but the warning icon only in the
// Days column, where the number is also right-aligned.
QVariant TPendingResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The row is safe to index here because the check above keeps it under rowCount().
    const PendingResult& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Nomer:
            // The protocol number and its year, joined by a slash.
            return QStringLiteral("%1/%2").arg(r.nomer).arg(r.year);
        case Date:
            return r.protocolDate.toString(QStringLiteral("dd.MM.yyyy"));
        case Patient:
            return r.patient;
        case Physicians:
            return r.physicians.join(QStringLiteral(", "));
        case Kind:
            return ResultKindName(r.kind);
        case Days:
            return r.daysWaited;
        }
        // A column outside the Column enum has no text.
        return {};
    case Qt::BackgroundRole:
        return r.overdue ? QVariant(QBrush(QColor(255, 214, 214))) : QVariant();
    case Qt::DecorationRole:
        return r.overdue && index.column() == Days ? QVariant(m_warning) : QVariant();
    case Qt::ToolTipRole:
        return r.overdue ? QStringLiteral("Результат ждут дольше порога") : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == Days ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant TPendingResultsModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The captions must stay in the order of the Column enum, since a section number is used
    // directly as the index; they are UTF-8 literals, hence fromUtf8.
    static const char* const captions[] = {"№ протокола", "Дата",   "Пациент",
                                           "Врачи",       "Анализ", "Дней ждут"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(captions[section])
                                                 : QVariant();
}

// The spin box gets its stored value before valueChanged is connected, so setting it neither
// writes the setting back nor marks an empty model.
TPendingResultsForm::TPendingResultsForm(TKalveroDataModule& dataModule, QWidget* parent)
    : QDialog(parent), m_dm(dataModule) {
    setObjectName(QStringLiteral("PendingResultsForm"));
    setWindowTitle(QStringLiteral("Ожидаемые результаты"));
    setModal(false);

    StudyLabel = named(new QLabel(this), "StudyLabel");
    CountLabel = named(new QLabel(this), "CountLabel");
    DaysSpinEdit = named(new QSpinBox(this), "DaysSpinEdit");
    // StoredThreshold gives a positive number; setValue clamps a stored value above 3650 down to
    // it.
    DaysSpinEdit->setRange(1, 3650);
    DaysSpinEdit->setValue(StoredThreshold());
    auto* daysLabel = new QLabel(QStringLiteral("Отмечать ждущие дольше, дней:"), this);
    daysLabel->setBuddy(DaysSpinEdit);

    Model = new TPendingResultsModel(this);
    PendingGrid = named(new QTableView(this), "PendingGrid");
    PendingGrid->setModel(Model);
    PendingGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    PendingGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    PendingGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PendingGrid->verticalHeader()->hide();
    PendingGrid->horizontalHeader()->setStretchLastSection(false);
    // Patient and Physicians take the spare width; the other four columns are sized by
    // SizeColumnToTexts on each Reload.
    PendingGrid->horizontalHeader()->setSectionResizeMode(TPendingResultsModel::Patient,
                                                          QHeaderView::Stretch);
    PendingGrid->horizontalHeader()->setSectionResizeMode(TPendingResultsModel::Physicians,
                                                          QHeaderView::Stretch);
    // Thousands of rows of one height: no row is measured.
    PendingGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    RefreshButton = button("RefreshButton", QStringLiteral("Обновить"), this);
    CloseButton = button("CloseButton", QStringLiteral("Закрыть"), this);
    // Reload throws DbError, so the click runs it through guarded rather than letting the
    // exception leave the slot.
    connect(RefreshButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { Reload(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    connect(PendingGrid, &QTableView::doubleClicked, this,
            &TPendingResultsForm::PendingGridDblClick);
    connect(DaysSpinEdit, &QSpinBox::valueChanged, this, &TPendingResultsForm::DaysSpinEditChange);

    auto* top = new QHBoxLayout;
    top->addWidget(StudyLabel, 1);
    top->addWidget(daysLabel);
    top->addWidget(DaysSpinEdit);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CountLabel, 1);
    bottom->addWidget(RefreshButton);
    bottom->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PendingGrid, 1);
    layout->addLayout(bottom);
    resize(760, 480);
}

// Falls back to kDefaultPendingDays in three cases: no program key, no stored value or a value of
// zero or less, and a SettingsError while reading.
int TPendingResultsForm::StoredThreshold() {
    const std::unique_ptr<QSettings> key = SettingsStore::programKey(false);
    if (!key)
        return kDefaultPendingDays;
    try {
        const std::optional<int> days = SettingsStore::readInteger(*key, kThresholdKey);
        return days && *days > 0 ? *days : kDefaultPendingDays;
    } catch (const SettingsError&) {
        return kDefaultPendingDays; // a value of another type: as if none were stored
    }
}

// The study is set and the list read before show, so a DbError from Reload leaves a window that
// was not yet open still hidden; raise and activateWindow bring one that is already open to the
// front.
void TPendingResultsForm::Open(int study, const QString& studyName) {
    m_study = study;
    StudyLabel->setText(studyName);
    Reload();
    show();
    raise();
    activateWindow();
}

// The spin box's current value is passed as the threshold, so the rows arrive marked; columns are
// sized only after the rows are in, since their width depends on the text.
void TPendingResultsForm::Reload() {
    Model->setRows(LoadPendingResults(m_dm, m_study, Clock::today(), DaysSpinEdit->value()));
    for (int column : {TPendingResultsModel::Nomer, TPendingResultsModel::Date,
                       TPendingResultsModel::Kind, TPendingResultsModel::Days})
        SizeColumnToTexts(column);
    ShowCount();
}

// Every cell of a column is drawn in one font, so the widest text, with the mark's icon or
// without, makes the widest cell: only those go through the delegate, not each of a thousand
// rows, and every row counts, where resizeColumnToContents stops at the thousandth.
void TPendingResultsForm::SizeColumnToTexts(int column) {
    // Polishing first makes the font the one the view will draw with.
    PendingGrid->ensurePolished();
    const QFontMetrics metrics(PendingGrid->font());
    // Both arrays are indexed by whether the cell has the warning icon: slot 0 for plain cells,
    // slot 1 for iconed ones. A shorter text with the icon can be wider than a longer plain one,
    // so the widest of each kind is measured in full below.
    int widestRow[2] = {-1, -1}; // without the icon, with it
    int widest[2] = {-1, -1};
    for (int row = 0; row < Model->rowCount(); ++row) {
        const QModelIndex index = Model->index(row, column);
        const bool icon = Model->data(index, Qt::DecorationRole).isValid();
        const int width = metrics.horizontalAdvance(Model->data(index, Qt::DisplayRole).toString());
        if (width > widest[icon]) {
            widest[icon] = width;
            widestRow[icon] = row;
        }
    }
    // The header's hint is the floor, so the caption is never cut; a slot still at -1, such as the
    // iconed one when no row is overdue, is skipped, and one pixel is added for the grid line when
    // it is drawn.
    int width = PendingGrid->horizontalHeader()->sectionSizeHint(column);
    for (int row : widestRow)
        if (row >= 0)
            width =
                std::max(width, PendingGrid->sizeHintForIndex(Model->index(row, column)).width() +
                                    (PendingGrid->showGrid() ? 1 : 0));
    PendingGrid->horizontalHeader()->resizeSection(column, width);
}

// Counts the overdue flags as they stand now, so it must run after setRows or setThreshold.
void TPendingResultsForm::ShowCount() {
    const auto& rows = Model->rows();
    const auto overdue =
        std::count_if(rows.begin(), rows.end(), [](const PendingResult& r) { return r.overdue; });
    CountLabel->setText(
        QStringLiteral("Ожидают результата: %1, дольше порога: %2").arg(rows.size()).arg(overdue));
}

// Only the marks change here; the list itself is not read again until Reload.
void TPendingResultsForm::DaysSpinEditChange(int days) {
    Model->setThreshold(days);
    ShowCount();
    if (const std::unique_ptr<QSettings> key = SettingsStore::programKey(true))
        key->setValue(kThresholdKey, days);
}

// The view's row is used as a position in rows() directly, since the view is given the model
// itself with no proxy between them.
void TPendingResultsForm::PendingGridDblClick(const QModelIndex& index) {
    if (!index.isValid() || !openProtocol)
        return;
    openProtocol(Model->rows()[size_t(index.row())]);
}
