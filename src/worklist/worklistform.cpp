/*
 * Shows one day's scheduled procedures from the worklist server in a read-only table and turns a
 * chosen row into a new protocol. TWorklistModel holds the rows. TWorklistForm fills it without
 * blocking: Open reads study types and patient groups from the database, shows the window and
 * calls Query. Query hands FindWorklist to runAside, and the result arrives later in Answered.
 * Selecting a row preselects a study type that matches the procedure text. ChooseButtonClick finds
 * or adds the patient in the register and passes a WorklistChoice to openNewProtocol. The flags
 * m_querying and m_again keep at most one request in flight and ask again once if the date changed
 * meanwhile.
 */
#include "worklistform.h"

#include "aside.h"
#include "clock.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "named.h"
#include "prompts.h"
#include "worklistpatient.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

// Replaces the whole vector inside a model reset, so attached views drop their selection and
// current index.
void TWorklistModel::setRows(std::vector<WorklistEntry> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int TWorklistModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children, which is what Qt's views and model testers
    // expect.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TWorklistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TWorklistModel::data(const QModelIndex& index, int role) const {
    // Only the display role has content. The row bound guards against an index outlasting a reset
    // to fewer rows.
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    const WorklistEntry& e = m_rows[size_t(index.row())];
    switch (index.column()) {
    case Time:
        // An invalid time gives an empty cell rather than text from an invalid value; an invalid
        // birth date likewise gives an empty string from QDate::toString.
        return e.time.isValid() ? e.time.toString(QStringLiteral("hh:mm")) : QString();
    case Patient:
        return e.patientName;
    case PatientID:
        return e.patientID;
    case BirthDate:
        return e.birthDate.toString(QStringLiteral("dd.MM.yyyy"));
    case Sex:
        return e.sex;
    case Procedure:
        return e.requestedProcedure;
    case Referring:
        return e.referringPhysician;
    case Accession:
        return e.accessionNumber;
    }
    return {};
}

QVariant TWorklistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The captions follow the Column enum's order and count. A new column needs a caption here,
    // because the bound checks ColumnCount, not the array's size.
    static const char* const captions[] = {"Время", "Пациент",   "ID пациента", "Дата рождения",
                                           "Пол",   "Процедура", "Направил",    "Номер заявки"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(captions[section])
                                                 : QVariant();
}

TWorklistForm::TWorklistForm(TKalveroDataModule& dataModule, QWidget* parent)
    : QDialog(parent), m_dm(dataModule) {
    setObjectName(QStringLiteral("WorklistForm"));
    setWindowTitle(QStringLiteral("Рабочий список"));
    // Not modal, so the main window stays usable while the worklist is open.
    setModal(false);

    WorklistDateEdit = named(new QDateEdit(this), "WorklistDateEdit");
    WorklistDateEdit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    WorklistDateEdit->setCalendarPopup(true);
    WorklistDateEdit->setDate(Clock::today());
    auto* dateLabel = new QLabel(QStringLiteral("Назначения на"), this);
    dateLabel->setBuddy(WorklistDateEdit);
    RefreshButton = button("RefreshButton", QStringLiteral("Обновить"), this);
    StatusLabel = named(new QLabel(this), "StatusLabel");
    StatusLabel->setWordWrap(true);

    Model = new TWorklistModel(this);
    WorklistGrid = named(new QTableView(this), "WorklistGrid");
    WorklistGrid->setModel(Model);
    WorklistGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    WorklistGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    WorklistGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WorklistGrid->verticalHeader()->hide();
    WorklistGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Only Patient and Procedure stretch into the leftover width; SizeColumns sets the other
    // columns after each answer.
    WorklistGrid->horizontalHeader()->setSectionResizeMode(TWorklistModel::Patient,
                                                           QHeaderView::Stretch);
    WorklistGrid->horizontalHeader()->setSectionResizeMode(TWorklistModel::Procedure,
                                                           QHeaderView::Stretch);

    StudyComboBox = named(new QComboBox(this), "StudyComboBox");
    // The placeholder shows while the current index is -1, which ReadLists sets and RowChosen sets
    // when no study matches.
    StudyComboBox->setPlaceholderText(QStringLiteral("выберите"));
    GroupComboBox = named(new QComboBox(this), "GroupComboBox");
    GroupComboBox->setPlaceholderText(QStringLiteral("для нового пациента"));
    ChooseButton = button("ChooseButton", QStringLiteral("Новый протокол"), this);
    CloseButton = button("CloseButton", QStringLiteral("Закрыть"), this);

    connect(RefreshButton, &QPushButton::clicked, this, &TWorklistForm::Query);
    // Each date change asks again; while a request is still out, Query only marks m_again.
    connect(WorklistDateEdit, &QDateEdit::dateChanged, this, &TWorklistForm::Query);
    // The selection model exists only after setModel, so this connection must follow it.
    connect(WorklistGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TWorklistForm::RowChosen);
    // A double-click does the same as the choose button and also goes through guarded.
    connect(WorklistGrid, &QTableView::doubleClicked, this,
            [this] { guarded(this, [this] { ChooseButtonClick(); }); });
    connect(ChooseButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { ChooseButtonClick(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    auto* top = new QHBoxLayout;
    top->addWidget(dateLabel);
    top->addWidget(WorklistDateEdit);
    top->addWidget(RefreshButton);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Вид исследования"), this));
    bottom->addWidget(StudyComboBox, 1);
    bottom->addWidget(new QLabel(QStringLiteral("Группа"), this));
    bottom->addWidget(GroupComboBox);
    bottom->addWidget(ChooseButton);
    bottom->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(StatusLabel); // a reason may take two lines
    layout->addWidget(WorklistGrid, 1);
    layout->addLayout(bottom);
    resize(900, 480);
}

// The lambda opens a statement, collects its (id, name) pairs and closes it. Each combo box is
// refilled with the name as text and the id as item data, then left with no selection, so the user
// must choose.
void TWorklistForm::ReadLists() {
    auto read = [](Statement& q, const char* id, const char* name) {
        std::vector<std::pair<int, QString>> out;
        q.open();
        while (q.next())
            out.emplace_back(q.integer(QString::fromLatin1(id)), q.text(QString::fromLatin1(name)));
        q.close();
        return out;
    };
    m_studies = read(m_dm.ADOQueryIssledovanies, "IssledovanieID", "Issledovanie");
    m_dm.ADOQueryPatsientGroups.bind(QStringLiteral("OrganizatsiaID"), 1);
    m_groups = read(m_dm.ADOQueryPatsientGroups, "PatsientGroupID", "PatsientGroupName");
    for (auto [box, list] : {std::pair{StudyComboBox, &m_studies}, {GroupComboBox, &m_groups}}) {
        box->clear();
        for (const auto& item : *list)
            box->addItem(item.second, item.first);
        box->setCurrentIndex(-1);
    }
}

// The settings are copied here, so every later Query, including re-asks, uses them until the next
// Open. The lists are read before the first query so RowChosen has studies to match against.
void TWorklistForm::Open(const DicomSettings& settings) {
    m_settings = settings;
    ReadLists();
    show();
    raise();
    activateWindow();
    Query();
}

// Coalesces requests. If the date moves from the 2nd to the 3rd, then to the 4th, while the 2nd is
// being asked, m_again is set; Answered then discards the 2nd's result and asks once for the 4th,
// the date now shown.
void TWorklistForm::Query() {
    if (m_querying) {
        m_again = true;
        return;
    }
    m_querying = true;
    m_again = false;
    RefreshButton->setEnabled(false);
    StatusLabel->setText(QStringLiteral("Запрос к серверу рабочего списка…"));
    // The settings and the query are copied, so the worker lambda touches nothing in the form.
    const DicomSettings settings = m_settings;
    const WorklistQuery query = worklistQuery(settings, WorklistDateEdit->date());
    runAside<std::vector<WorklistEntry>>(
        this, [settings, query] { return FindWorklist(settings, query); },
        [this](std::optional<std::vector<WorklistEntry>> entries, const QString& failure) {
            Answered(std::move(entries), failure);
        });
}

void TWorklistForm::Answered(std::optional<std::vector<WorklistEntry>> entries,
                             const QString& failure) {
    m_querying = false;
    RefreshButton->setEnabled(true);
    // A stale result is dropped, including a failure, so no warning is shown for a day no longer
    // displayed.
    if (m_again) { // the answer is for a day no longer shown
        Query();
        return;
    }
    // On failure the table is emptied, so it never shows an earlier day's rows under the new date,
    // and the reason appears in the label and in a warning.
    if (!entries) {
        Model->setRows({});
        StatusLabel->setText(failure);
        Prompts::instance().warning(this, failure);
        return;
    }
    Model->setRows(std::move(*entries));
    StatusLabel->setText(Model->rowCount() == 0
                             ? QStringLiteral("На этот день назначений нет.")
                             : QStringLiteral("Назначено: %1").arg(Model->rowCount()));
    // Sized after setRows, so the widths fit the new text.
    SizeColumns();
    if (Model->rowCount() > 0)
        WorklistGrid->selectRow(0);
}

// The short columns fit the widest of their few kinds of text, measured once, not per row.
void TWorklistForm::SizeColumns() {
    // Polishing first makes the measured font the one the style actually applies.
    WorklistGrid->ensurePolished();
    const QFontMetrics metrics(WorklistGrid->font());
    // Two space widths plus 6 pixels. With a 4-pixel space the padding is 14, so a time such as
    // "12:30" measuring 34 pixels needs a 48-pixel column.
    const int padding = 2 * metrics.horizontalAdvance(u' ') + 6;
    for (int column : {TWorklistModel::Time, TWorklistModel::PatientID, TWorklistModel::BirthDate,
                       TWorklistModel::Sex, TWorklistModel::Referring, TWorklistModel::Accession}) {
        // The header's hint is the starting width, so a column is never narrower than its caption.
        int width = WorklistGrid->horizontalHeader()->sectionSizeHint(column);
        for (int row = 0; row < Model->rowCount(); ++row)
            width = std::max(
                width, metrics.horizontalAdvance(
                           Model->data(Model->index(row, column), Qt::DisplayRole).toString()) +
                           padding);
        WorklistGrid->horizontalHeader()->resizeSection(column, width);
    }
}

void TWorklistForm::RowChosen() {
    const QModelIndex current = WorklistGrid->currentIndex();
    if (!current.isValid())
        return;
    // matchStudy gives 0 when no study matches; the combo is then cleared, not left on the
    // previous row's study.
    const WorklistEntry& e = Model->rows()[size_t(current.row())];
    const int study = matchStudy(e.requestedProcedure, m_studies);
    StudyComboBox->setCurrentIndex(study ? StudyComboBox->findData(study) : -1);
}

void TWorklistForm::ChooseButtonClick() {
    const QModelIndex current = WorklistGrid->currentIndex();
    if (!current.isValid()) {
        Prompts::instance().message(this, QStringLiteral("Выберите назначение в списке."));
        return;
    }
    // The checks run in order: row, then study. Both come before leaveCurrent, so the main window
    // is asked only once the choice is complete.
    if (StudyComboBox->currentIndex() < 0) {
        Prompts::instance().message(this, QStringLiteral("Выберите вид исследования."));
        StudyComboBox->setFocus();
        return;
    }
    // Copied by value, so the later steps do not depend on the model's vector staying unchanged.
    const WorklistEntry entry = Model->rows()[size_t(current.row())];
    // An unset leaveCurrent lets the choice go ahead; a false answer cancels it before anything is
    // written.
    if (leaveCurrent && !leaveCurrent())
        return;
    PatientStore store(m_dm);
    WorklistChoice choice;
    // A patient already in the register needs no group and no check of the worklist's name, ID or
    // sex.
    if (const auto found = FindWorklistPatient(store, entry)) {
        choice.patientID = found->PatsientID;
        choice.patientName = found->FIO;
    } else {
        // Adding a patient needs all three of name, ID and sex; any one missing refuses the
        // choice.
        if (entry.patientName.isEmpty() || entry.patientID.isEmpty() || entry.sex.isEmpty()) {
            Prompts::instance().message(
                this, QStringLiteral("В рабочем списке у пациента нет имени, ID или пола: добавьте "
                                     "его в регистр вручную."));
            return;
        }
        if (GroupComboBox->currentIndex() < 0) {
            Prompts::instance().message(this, QStringLiteral("Следует сначала выбрать группу "
                                                             "(канал госпистализации), к которой "
                                                             "относится пациент!"));
            GroupComboBox->setFocus();
            return;
        }
        if (!Prompts::instance().question(
                this, QStringLiteral("Пациента %1 (амб. карта № %2) нет в регистре. Добавить его "
                                     "в группу «%3»?")
                          .arg(entry.patientName, entry.patientID, GroupComboBox->currentText())))
            return;
        // The group id is the item data that ReadLists stored for the chosen group.
        choice.patientID = AddWorklistPatient(store, entry, GroupComboBox->currentData().toInt());
        choice.patientName = entry.patientName;
    }
    choice.studyName = StudyComboBox->currentText();
    choice.entry = entry;
    choice.age = ageOn(entry.birthDate, entry.date);
    // The server's study UID is kept when given; only an empty one gets a fresh UID from the
    // settings.
    choice.studyInstanceUID =
        entry.studyInstanceUID.isEmpty() ? m_settings.newUID() : entry.studyInstanceUID;
    // With no handler set, a newly added patient stays in the register but no protocol opens.
    if (openNewProtocol)
        openNewProtocol(choice);
}
