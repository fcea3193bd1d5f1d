/*
 * Builds the patient panel and switches it between two modes. In register mode it shows the add
 * and search buttons, the date range and empty fields. In patient mode it shows save, new-protocol
 * and delete with one patient's values. Buttons of the two modes share grid cells, so visibility
 * alone decides which one appears. The group combo's indices run parallel to m_groupIDs, which
 * setGroups fills. collect() validates the fields for adding or saving. search() reads the same
 * fields, plus each date edit's enabled state, as the bounds of a search.
 */
#include "patientpanel.h"

#include "named.h"
#include "prompts.h"
#include "text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TPatientPanel::TPatientPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PatsientEditPanel"));
    auto* layout = new QVBoxLayout(this);

    auto* studyRow = new QHBoxLayout;
    studyRow->addWidget(new QLabel(QStringLiteral("Исследование"), this));
    m_study = named(new QComboBox(this), "IssledovanieComboBox");
    studyRow->addWidget(m_study, 1);
    layout->addLayout(studyRow);

    auto* fields = named(new QGroupBox(this), "PatsientGroupBox");
    auto* form = new QFormLayout(fields);
    m_name = named(new QLineEdit(fields), "PatsientEdit");
    m_pol = named(new QComboBox(fields), "PolComboBox");
    // The empty choice: any sex in a search, none yet for a new patient.
    m_pol->addItems({QString(), QStringLiteral("М"), QStringLiteral("Ж")});
    m_karta = named(new QLineEdit(fields), "KartaEdit");
    m_group = named(new QComboBox(fields), "PatsientGroupComboBox");
    form->addRow(QStringLiteral("Ф.И.О."), m_name);
    form->addRow(QStringLiteral("Пол"), m_pol);
    form->addRow(QStringLiteral("Амб. карта №"), m_karta);
    form->addRow(QStringLiteral("Группа"), m_group);
    layout->addWidget(fields);

    m_dates = named(new QWidget(this), "DatePanel");
    auto* grid = new QGridLayout(m_dates);
    grid->setContentsMargins(0, 0, 0, 0);
    m_fromChecked = named(new QCheckBox(m_dates), "DateFromCheckBox");
    m_from = named(new QDateEdit(m_dates), "ProtocolDateFrom");
    m_toChecked = named(new QCheckBox(m_dates), "DateToCheckBox");
    m_to = named(new QDateEdit(m_dates), "ProtocolDateTo");
    // Both edits start disabled, and search() takes a date bound only from an enabled edit, so no
    // range applies until its checkbox is clicked.
    for (QDateEdit* d : {m_from, m_to}) {
        d->setCalendarPopup(true);
        d->setEnabled(false);
    }
    grid->addWidget(new QLabel(QStringLiteral("Дата протокола с"), m_dates), 0, 0);
    grid->addWidget(m_fromChecked, 0, 1);
    grid->addWidget(m_from, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Дата протокола по"), m_dates), 1, 0);
    grid->addWidget(m_toChecked, 1, 1);
    grid->addWidget(m_to, 1, 2);
    grid->setColumnStretch(3, 1);
    // Each click flips the edit's enabled state rather than reading the checkbox, so the two stay
    // matched only because both start off.
    connect(m_fromChecked, &QCheckBox::clicked, m_from,
            [this] { m_from->setEnabled(!m_from->isEnabled()); });
    connect(m_toChecked, &QCheckBox::clicked, m_to,
            [this] { m_to->setEnabled(!m_to->isEnabled()); });
    // Fires on any date change, including those made by setSearchDates, whether or not the edit is
    // enabled.
    connect(m_from, &QDateEdit::dateChanged, this, &TPatientPanel::datesChanged);
    connect(m_to, &QDateEdit::dateChanged, this, &TPatientPanel::datesChanged);
    layout->addWidget(m_dates);

    // Three positions; the selection decides which button of each position shows.
    auto* buttons = new QGridLayout;
    m_add = button("AddPatsientButton", QStringLiteral("Добавить"), this);
    m_edit = button("EditButton", QStringLiteral("Сохранить изменения"), this);
    m_edit->setShortcut(QKeySequence::Save);
    m_newProtocol = button("NewProtocolButton", QStringLiteral("Новый протокол"), this);
    m_search = button("PatsientSearchButton", QStringLiteral("Найти"), this);
    m_delete = button("DeletePatsientButton", QStringLiteral("Удалить"), this);
    buttons->addWidget(m_add, 0, 0, Qt::AlignLeft);
    // m_edit takes the same cell as m_add, and m_delete the same as m_search; showRegister and
    // showPatient show exactly one of each pair.
    buttons->addWidget(m_edit, 0, 0, Qt::AlignLeft);
    buttons->addWidget(m_newProtocol, 0, 1, Qt::AlignLeft);
    buttons->addWidget(m_search, 0, 2, Qt::AlignLeft);
    buttons->addWidget(m_delete, 0, 2, Qt::AlignLeft);
    for (QPushButton* b : {m_add, m_edit, m_newProtocol, m_search, m_delete})
        b->setFixedWidth(140);
    // An empty position keeps its place.
    buttons->setHorizontalSpacing(0);
    // 146 is the 140-pixel button plus 6 of gap, so a column keeps its width and gap when its
    // button is hidden and the spacing is 0.
    for (int column = 0; column < 3; ++column)
        buttons->setColumnMinimumWidth(column, 146);
    buttons->setColumnStretch(3, 1);
    for (QPushButton* b : {m_edit, m_newProtocol, m_delete})
        b->hide();
    layout->addLayout(buttons);
    m_hint = new QLabel(
        QStringLiteral("Список пациентов пуст. Введите Ф.И.О. нового пациента, его пол и "
                       "группу и нажмите «Добавить». Для знакомства с программой "
                       "базу можно заполнить примером: kalvero-db generate ПАПКА_ПРОГРАММЫ "
                       "--patients 300 --protocols 600."),
        this);
    m_hint->setObjectName(QStringLiteral("EmptyRegisterLabel"));
    m_hint->setWordWrap(true);
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->hide();
    layout->addWidget(m_hint);
    layout->addStretch();

    connect(m_add, &QPushButton::clicked, this, &TPatientPanel::addClicked);
    connect(m_edit, &QPushButton::clicked, this, &TPatientPanel::editClicked);
    connect(m_delete, &QPushButton::clicked, this, &TPatientPanel::deleteClicked);
    connect(m_search, &QPushButton::clicked, this, &TPatientPanel::searchClicked);
    connect(m_newProtocol, &QPushButton::clicked, this, &TPatientPanel::newProtocolClicked);
    connect(m_name, &QLineEdit::textChanged, this, &TPatientPanel::changed);
    connect(m_karta, &QLineEdit::textChanged, this, &TPatientPanel::changed);
    connect(m_pol, &QComboBox::currentIndexChanged, this, &TPatientPanel::changed);
    connect(m_group, &QComboBox::currentIndexChanged, this, &TPatientPanel::changed);
    connect(m_study, &QComboBox::textActivated, this, &TPatientPanel::studyChosen);
    // On the register, Enter in a field searches.
    for (QLineEdit* e : {m_name, m_karta})
        connect(e, &QLineEdit::returnPressed, this, [this] {
            // m_search is visible only in register mode, so Enter on a patient's fields does
            // nothing.
            if (m_search->isVisible())
                emit searchClicked();
        });
}

void TPatientPanel::setStudies(const QStringList& names, const QString& current) {
    m_study->clear();
    m_study->addItems(names);
    // findText gives -1 for a name not in the list, which leaves no study selected.
    m_study->setCurrentIndex(m_study->findText(current));
}

void TPatientPanel::setGroups(const std::vector<std::pair<int, QString>>& groups) {
    m_group->clear();
    m_groupIDs.clear();
    for (const auto& [id, name] : groups) {
        m_group->addItem(name);
        // The id at index i belongs to combo item i; groupID() depends on the two lists staying
        // the same length and order.
        m_groupIDs.push_back(id);
    }
    // Reloading the groups drops any choice, so groupID() returns -1 until one is picked.
    m_group->setCurrentIndex(-1);
}

void TPatientPanel::setSearchDates(const QDate& date) {
    m_from->setDate(date);
    m_to->setDate(date);
}

void TPatientPanel::showRegister(bool empty) {
    m_hint->setVisible(empty);
    for (QPushButton* b : {m_add, m_search})
        b->setVisible(true);
    for (QPushButton* b : {m_edit, m_newProtocol, m_delete})
        b->setVisible(false);
    // A search starts from nothing: no sex, card or group kept from the patient seen last.
    m_name->clear();
    // Index 0 is the empty choice added in the constructor, which means any sex in a search.
    m_pol->setCurrentIndex(0);
    m_karta->clear();
    m_group->setCurrentIndex(-1);
    m_study->setEnabled(true);
    m_dates->setVisible(true);
}

void TPatientPanel::showPatient(const TPatsient& patient) {
    m_hint->hide();
    m_name->setText(patient.FIO);
    // A value the lists do not hold leaves the choice as it was.
    if (const int pol = m_pol->findText(patient.Pol); pol >= 0)
        m_pol->setCurrentIndex(pol);
    m_karta->setText(patient.Karta);
    // An id that is not in m_groupIDs leaves the previous group selected.
    const auto group = std::find(m_groupIDs.begin(), m_groupIDs.end(), patient.PatsientGroupID);
    if (group != m_groupIDs.end())
        m_group->setCurrentIndex(int(group - m_groupIDs.begin()));
    for (QPushButton* b : {m_edit, m_newProtocol, m_delete})
        b->setVisible(true);
    for (QPushButton* b : {m_add, m_search})
        b->setVisible(false);
    m_study->setEnabled(false);
    m_dates->setVisible(false);
}

void TPatientPanel::setStudyChooserEnabled(bool enabled) {
    m_study->setEnabled(enabled);
}

int TPatientPanel::groupID() const {
    const int i = m_group->currentIndex();
    // Index -1 (nothing chosen) and an index past the id list both give -1, as the header
    // promises.
    return i < 0 || i >= int(m_groupIDs.size()) ? -1 : m_groupIDs[size_t(i)];
}

std::optional<PatientFields> TPatientPanel::collect() {
    // The tidied name is written back so the user sees what will be stored; this also emits
    // changed through textChanged.
    m_name->setText(text::normalisePersonName(m_name->text()));
    // The checks below test the typed values in order: name, sex, card, group. The group is tested
    // by its combo text, which is empty when the index is -1.
    const PatientFields p{m_name->text(), m_pol->currentText(), m_karta->text(), groupID()};
    const std::tuple<QString, QString, QWidget*> checks[] = {
        {p.fio, QStringLiteral("Заполните, пожалуйста, Ф.И.О."), m_name},
        {p.pol, QStringLiteral("Укажите, пожалуйста, пол."), m_pol},
        {p.karta, QStringLiteral("Ведите, пожалуйста, номер амбулаторной карты."), m_karta},
        {m_group->currentText(),
         QStringLiteral("Ведите, пожалуйста, группу, к которой относится пациент."), m_group},
    };
    // Only the first empty field is reported; for example, with the name filled and the sex empty,
    // the sex message shows, focus moves to the sex combo, and nullopt is returned.
    for (const auto& [value, message, field] : checks)
        if (value.isEmpty()) {
            Prompts::instance().message(this, message);
            field->setFocus(Qt::OtherFocusReason);
            return std::nullopt;
        }
    return p;
}

PatientSearch TPatientPanel::search() const {
    PatientSearch s;
    s.name = m_name->text();
    s.pol = m_pol->currentText();
    s.karta = m_karta->text();
    s.groupID = groupID();
    // A disabled edit adds no bound, so with neither box clicked the search has no date condition.
    if (m_from->isEnabled())
        s.from = m_from->date();
    if (m_to->isEnabled())
        s.to = m_to->date();
    return s;
}

QString TPatientPanel::typedName() const {
    return m_name->text();
}
