/*
 * Builds and drives the protocol panel: tabbed pages for the document, the header, the protocol
 * text with its conclusions and two laboratory results, with the physicians and the save, add,
 * delete and history buttons below them. Choice lists are read once from the data module's
 * statements and read again after stores. readConclusions and followStoredConclusions keep a
 * change mark, so a store made here alone can extend the conclusion choices without a fresh read.
 * showProtocol and startNew fill the fields, collect gathers them back into a ProtocolRecord, and
 * validate and store hand that record to ProtocolStore and report each outcome. User edits are
 * forwarded as changed; text and conclusion edits also go out as plug-in messages.
 */
#include "protocolpanel.h"

#include "clock.h"
#include "entrylist.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalverostate.h"
#include "named.h"
#include "prompts.h"
#include "resulttab.h"
#include "text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QLineEdit* readOnlyEdit(const char* name, QWidget* parent) {
    auto* e = named(new QLineEdit(parent), name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus); // its text can be copied; the Tab key passes it by
    return e;
}

// Starts with no choice, so the box shows empty until a protocol sets yes or no; biopsyShown and
// resultShown ignore that empty text.
QComboBox* yesNoBox(const QString& name, QWidget* parent) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    b->addItems({kYes, kNo});
    b->setCurrentIndex(-1);
    return b;
}

// Editable with NoInsert: a typed text stays as the box's current text, while the choice list
// keeps only what was read.
QComboBox* editableBox(const char* name, QWidget* parent) {
    auto* b = named(new QComboBox(parent), name);
    b->setEditable(true);
    b->setInsertPolicy(QComboBox::NoInsert);
    return b;
}

// Drops the choice and empties the edit text, so the box ends blank whether it held a chosen item
// or typed text.
void clearBox(QComboBox* box) {
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

// Chooses the first item equal to `text`; the choice stays when there is none.
void chooseItem(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

// A statement's column, each row's value.
QStringList columnOf(Statement& statement, const QString& column) {
    // Opens, reads every row and closes, so the statement is ready for its next use; an empty
    // result gives an empty list.
    QStringList items;
    statement.open();
    while (statement.next())
        items << statement.text(column);
    statement.close();
    return items;
}

// Read by index alongside kProcedureColumns in createHeaderTab, so each caption must stay at its
// column's position.
const char* const kProcedureCaptions[] = {
    "Биопсия",     "Цитология", "Гистология", "Лечебно-диаг ностическая",
    "Санационная", "Интубация", "Ph-метрия",  "Бронх. смыв",
};

} // namespace

TProtocolPanel::TProtocolPanel(TKalveroDataModule& dataModule, KalveroState& state, QWidget* parent)
    : QWidget(parent), m_dm(dataModule), m_state(state) {
    setObjectName(QStringLiteral("ProtocolPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_pages = named(new QTabWidget(this), "ProtocolPageControl");
    m_headerTab = createHeaderTab();
    m_documentTab = createDocumentTab();
    m_textTab = named(new QWidget, "TextTabSheet");
    // Kind 0 is the cytology result and kind 1 the histology result, matching resultBox.
    for (int kind : {0, 1}) {
        auto* tab = m_resultTabs[size_t(kind)] = new TLaboratoryResultTab(kind);
        // The page scrolls rather than make the window taller than a small screen.
        auto* page = m_resultPages[size_t(kind)] = new QScrollArea;
        // The scroll page takes over the tab's object name and the tab is renamed, so a lookup by
        // the old name finds the page that the tab widget holds.
        page->setObjectName(tab->objectName());
        tab->setObjectName(
            tab->objectName().replace(QStringLiteral("TabSheet"), QStringLiteral("Result")));
        page->setWidgetResizable(true);
        page->setWidget(tab);
        connect(tab, &TLaboratoryResultTab::changed, this, &TProtocolPanel::changed);
    }
    m_pages->addTab(m_documentTab, QStringLiteral("Протокол"));
    m_pages->addTab(m_headerTab, QStringLiteral("Шапка"));
    m_pages->addTab(m_textTab, QStringLiteral("Текст"));
    m_pages->addTab(m_resultPages[0], QStringLiteral("Рез. цитологического исслед."));
    m_pages->addTab(m_resultPages[1], QStringLiteral("Рез. патологогистологического исслед."));
    // Index 1 is the header page, the second tab added.
    m_pages->setTabToolTip(1, QStringLiteral("Шапка протокола"));

    m_textLayout = new QVBoxLayout(m_textTab);
    m_memo = named(new QPlainTextEdit(m_textTab), "ProtocolMemo");
    m_memo->setFont(QFont(QStringLiteral("Times New Roman"), 12));
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves focus to the next field instead of inserting a tab character.
    m_memo->setTabChangesFocus(true);
    connect(m_memo, &QPlainTextEdit::textChanged, this, &TProtocolPanel::memoChanged);
    m_textLayout->addWidget(m_memo, 1);
    m_conclusions = new TEntryList(TEntryList::Conclusions, m_textTab);
    m_textLayout->addWidget(m_conclusions);
    layout->addWidget(m_pages, 1);

    // The physicians sit below the pages in the main layout, so they stay visible on every tab.
    m_physicians = new TEntryList(TEntryList::Physicians, this);
    for (TEntryList* list : {m_conclusions, m_physicians})
        connect(list, &TEntryList::changed, this, &TProtocolPanel::changed);
    // Only entriesEdited reaches the plug-ins; the same list's changed signal marks the protocol
    // as edited.
    connect(m_conclusions, &TEntryList::entriesEdited, this,
            [this] { emit pluginMessage(QStringLiteral("ProtocolZakluchenieChange")); });
    layout->addWidget(m_physicians);

    auto* buttons = new QHBoxLayout;
    m_save = button("SaveProtocolButton", QStringLiteral("Сохранить изменения"), this);
    m_save->setShortcut(QKeySequence::Save);
    m_add = button("AddProtocolButton", QStringLiteral("Добавить протокол"), this);
    m_delete = button("DelProtocolButton", QStringLiteral("Удалить протокол"), this);
    m_changes = button("HistoryProtocolButton", QStringLiteral("История изменений"), this);
    connect(m_save, &QPushButton::clicked, this, &TProtocolPanel::saveClicked);
    connect(m_add, &QPushButton::clicked, this, &TProtocolPanel::addClicked);
    connect(m_delete, &QPushButton::clicked, this, &TProtocolPanel::deleteClicked);
    connect(m_changes, &QPushButton::clicked, this, &TProtocolPanel::historyClicked);
    for (QPushButton* b : {m_save, m_add, m_delete, m_changes})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    // The result pages appear only through resultShown, once their box shows yes.
    setTabVisible(m_documentTab, false);
    setTabVisible(m_resultPages[0], false);
    setTabVisible(m_resultPages[1], false);
}

QWidget* TProtocolPanel::createHeaderTab() {
    auto* tab = named(new QWidget, "HeaderTabSheet");
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    QWidget* body = m_headerBody = named(new QWidget, "HeaderBody");
    scroll->setWidget(body);

    m_organisation = readOnlyEdit("OrganizatsiaEdit1", body);
    m_department = readOnlyEdit("OtdelenieEdit1", body);
    m_study = readOnlyEdit("IssledovanieEdit1", body);
    m_number = named(new QLineEdit(body), "ProtocolNomerEdit");
    m_date = named(new QDateEdit(body), "ProtocolDateTimePicker");
    m_date->setCalendarPopup(true);
    m_name = readOnlyEdit("FIOEdit", body);
    // The pattern allows leading blanks followed by digits alone, such as " 42", or an empty text.
    m_age = digitsEdit("VozrastMaskEdit", body, QStringLiteral("^ *[0-9]*$"));
    m_sex = readOnlyEdit("PolEdit1", body);
    m_address = memo("AdresMemo", body);
    m_card = readOnlyEdit("KartaEdit1", body);
    m_history = named(new QLineEdit(body), "IstorEdit");
    m_ward = editableBox("OtdelenieComboBox", body);
    m_anamnesis = memo("AnamnezMemo", body);
    m_apparatus = editableBox("ApparatComboBox", body);
    m_anaesthesia = editableBox("AnesteziaComboBox", body);
    for (QPlainTextEdit* m : {m_address, m_anamnesis})
        m->setFixedHeight(48);

    m_agePanel = named(new QWidget(body), "VozrastPanel");
    // As tall as its field: the header's spare height is no band under the age.
    m_agePanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* age = new QHBoxLayout(m_agePanel);
    age->setContentsMargins(0, 0, 0, 0);
    age->addWidget(m_age);
    age->addWidget(new QLabel(QStringLiteral("лет (год)"), m_agePanel));
    age->addStretch();
    m_age->setFixedWidth(60);

    const std::pair<const char*, QWidget*> rows[] = {
        {"Организация", m_organisation},
        {"Отделение организации", m_department},
        {"Исследование", m_study},
        {"Протокол №", m_number},
        {"Дата", m_date},
        {"Ф.И.О.", m_name},
        {"Возраст", m_agePanel},
        {"Пол", m_sex},
        {"Адрес", m_address},
        {"Амб. карта №", m_card},
        {"История болезни №", m_history},
        {"Отделение (подраздел.)", m_ward},
        {"Анамнез", m_anamnesis},
        {"Модель аппарата", m_apparatus},
        {"Анестезия", m_anaesthesia},
    };
    // Each caption and field pair goes into m_headerRows in this order, before layOutHeaderTab
    // runs; the procedure rows are appended after them.
    for (const auto& [caption, field] : rows)
        m_headerRows.push_back({new QLabel(QString::fromUtf8(caption), body), field});

    // Each procedure gets a yes/no box and a label named after its column (a column X gives
    // XComboBox and XLabel), which focusField can find by name.
    for (size_t i = 0; i < kProcedureColumns.size(); ++i) {
        const QString column = QString::fromLatin1(kProcedureColumns[i]);
        QComboBox* box = yesNoBox(column + QStringLiteral("ComboBox"), body);
        auto* label = new QLabel(QString::fromUtf8(kProcedureCaptions[i]), body);
        label->setObjectName(column + QStringLiteral("Label"));
        m_headerRows.push_back({label, box});
        m_procedures.push_back({box, label});
    }

    // Every edit of the header is a change of the protocol.
    for (QLineEdit* e : {m_number, m_age, m_history})
        connect(e, &QLineEdit::textChanged, this, &TProtocolPanel::changed);
    for (QPlainTextEdit* m : {m_address, m_anamnesis})
        connect(m, &QPlainTextEdit::textChanged, this, &TProtocolPanel::changed);
    connect(m_date, &QDateEdit::dateChanged, this, &TProtocolPanel::changed);
    for (QComboBox* b : {m_ward, m_apparatus, m_anaesthesia})
        connect(b, &QComboBox::currentTextChanged, this, &TProtocolPanel::changed);
    // Only procedures after Gistologia mark a change on every index change, including one made
    // while a protocol is loaded. The biopsy box and both result boxes report through activated
    // instead, which fires only when the user makes a choice.
    for (size_t i = Gistologia + 1; i < m_procedures.size(); ++i)
        connect(m_procedures[i].box, &QComboBox::currentIndexChanged, this,
                &TProtocolPanel::changed);
    // Choosing yes or no for the biopsy also shows or hides the cytology and histology rows.
    connect(m_procedures[Biopsia].box, &QComboBox::activated, this, [this] {
        guarded(this, [this] {
            emit changed();
            biopsyShown();
        });
    });
    for (int kind : {0, 1})
        connect(resultBox(kind), &QComboBox::activated, this,
                [this, kind] { guarded(this, [this, kind] { resultChosen(kind); }); });
    layOutHeaderTab();
    return tab;
}

// Tabs are addressed by widget, so their position in m_pages does not matter to callers.
void TProtocolPanel::setTabVisible(QWidget* tab, bool visible) {
    m_pages->setTabVisible(m_pages->indexOf(tab), visible);
}

QListWidget* TProtocolPanel::conclusionList() const {
    return m_conclusions->list();
}

void TProtocolPanel::refreshChoices() {
    m_choicesRead = false; // until every list is read
    refill(m_apparatus, columnOf(m_dm.ADOQueryApparats, QStringLiteral("ApparatName")));
    refill(m_anaesthesia, columnOf(m_dm.ADOQueryAnestezias, QStringLiteral("Anestezia")));
    refill(m_ward, columnOf(m_dm.ADOQueryOtdelenieType, QStringLiteral("Otdelenie")));
    // Physicians are read for organisation 1, as are the conclusions in readConclusions.
    m_dm.ADOQueryVrachs.bind(QStringLiteral("OrganizatsiaID"), 1);
    m_physicians->setChoices(columnOf(m_dm.ADOQueryVrachs, QStringLiteral("FIO")));
    readConclusions();
    m_choicesRead = true;
}

void TProtocolPanel::readChoices() {
    // Once a full read has finished, later calls do nothing; only refreshChoices reads again.
    if (!m_choicesRead)
        refreshChoices();
}

void TProtocolPanel::refreshConclusions() {
    // Before the first full read there is nothing to refresh: readChoices reads the conclusions
    // together with the other lists.
    if (m_choicesRead)
        readConclusions();
}

void TProtocolPanel::readConclusions() {
    // Marked before the read: a write meanwhile has the next store read them again.
    m_conclusionsMark = m_dm.ADOConnection.changeMark({"Zakluchenie"});
    // The study is kept so that followStoredConclusions can tell when the choices belong to
    // another study.
    m_conclusionsStudy = m_state.study();
    m_conclusionTexts.clear();
    Statement& q = m_dm.ADOQueryZakluchenies;
    q.bind(QStringLiteral("IssledovanieID"), m_state.study())
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    QStringList choices;
    while (q.next()) {
        // Raw texts go into m_conclusionTexts for exact comparison with the stored texts, while
        // the choices show them trimmed on the right; a null text is still shown but never counted
        // as read.
        const QString t = q.text(QStringLiteral("ZakluchenieText"));
        if (!q.isNull(QStringLiteral("ZakluchenieText")))
            m_conclusionTexts.insert(t);
        choices << text::trimRight(t);
    }
    q.close();
    m_conclusions->setChoices(choices);
}

// The study's conclusions change by this store alone when nothing else wrote conclusions since
// they were read (`markBefore`, taken before the store) nor while it stored (`othersBefore`),
// and each text it replaced it stored again, so that none can have left the study. Then the
// texts new to the study join the list, which is what a fresh read would give.
bool TProtocolPanel::followStoredConclusions(const QStringList& stored,
                                             const std::optional<QStringList>& replaced,
                                             const QString& markBefore,
                                             const QString& othersBefore) {
    Database& db = m_dm.ADOConnection;
    // Any of these means the shown choices may differ from what a fresh read would give, so false
    // makes the caller read the conclusions again.
    if (markBefore.isEmpty() || markBefore != m_conclusionsMark ||
        m_conclusionsStudy != m_state.study() || !replaced || db.changeMark({}) != othersBefore)
        return false;
    for (const QString& t : *replaced)
        if (!stored.contains(t))
            return false;
    // For choices read as {"Норма."} and a store of {"Норма.", "Рак."} that replaced {"Норма."},
    // the checks pass and only "Рак." is added.
    QStringList added;
    for (const QString& t : stored)
        if (!m_conclusionTexts.contains(t)) {
            m_conclusionTexts.insert(t);
            added << text::trimRight(t);
        }
    m_conclusions->addChoices(added);
    // The mark is taken after the store, so the next store's markBefore matches it unless
    // conclusions are written in between.
    m_conclusionsMark = db.changeMark({"Zakluchenie"});
    return true;
}

void TProtocolPanel::showProcedure(int procedure, bool shown) {
    const ProcedureField& f = m_procedures[size_t(procedure)];
    f.box->setVisible(shown);
    f.label->setVisible(shown);
    // sheetLabel is optional; when set, it is shown and hidden with the row.
    if (f.sheetLabel)
        f.sheetLabel->setVisible(shown);
}

void TProtocolPanel::showStudy() {
    Statement& q = m_dm.ADOQueryIssledovanie;
    q.bind(QStringLiteral("IssledovanieID"), m_state.study()).open();
    // When the study has no row, every procedure row is hidden.
    showStudy(q.next() ? &q : nullptr);
    q.close();
}

void TProtocolPanel::showStudy(const Statement* row) {
    m_study->setText(m_state.studyName());
    // A procedure is shown when its column holds a non-zero integer.
    for (size_t i = 0; i < m_procedures.size(); ++i)
        showProcedure(int(i), row && row->integer(QString::fromLatin1(kProcedureColumns[i])) != 0);
}

void TProtocolPanel::memoChanged() {
    const QString now = m_memo->toPlainText();
    // textChanged also fires when only formatting changes; only a real change of the plain text
    // reaches the plug-ins and changed.
    if (now == m_lastMemoText)
        return;
    m_lastMemoText = now;
    emit pluginMessage(QStringLiteral("ProtocolMemoChange"));
    emit changed();
}

void TProtocolPanel::showProtocol(int protocolID, const ProtocolPatient& patient) {
    // The choices come first, so the apparatus box already holds the items that chooseItem looks
    // for.
    readChoices();
    // A study order set by setExamination is dropped here.
    m_order.reset();
    const ProtocolRecord p = ProtocolStore(m_dm).Load(protocolID, m_state.study());
    scrollToTop();
    m_organisation->setText(m_state.organisationName());
    m_department->setText(m_state.departmentName());
    m_memo->setPlainText(p.text);
    m_number->setText(p.nomer);
    m_name->setText(patient.name);
    m_sex->setText(patient.sex);
    m_card->setText(patient.card);
    m_age->setText(p.vozrast);
    m_address->setPlainText(p.adres);
    m_history->setText(p.istor);
    m_ward->setEditText(p.otdelenie);
    m_anaesthesia->setEditText(p.anestezia);
    m_anamnesis->setPlainText(p.anamnez);
    // An invalid stored date leaves the previous date in place.
    if (p.date.isValid())
        m_date->setDate(p.date);
    // An apparatus that is not among the read choices leaves the box blank rather than typed.
    clearBox(m_apparatus);
    if (!p.apparat.isEmpty())
        chooseItem(m_apparatus, p.apparat);

    m_physicians->setEntries(p.physicians);

    for (size_t i = 0; i < m_procedures.size(); ++i) {
        QComboBox* box = m_procedures[i].box;
        // Each box starts at no, so a stored value that matches neither item still shows no.
        box->setCurrentIndex(box->findText(kNo));
        chooseItem(box, p.procedures[i]);
        // The biopsy row then shows or hides the result rows, and each result box shows or hides
        // its page.
        if (i == Biopsia)
            biopsyShown();
        else if (i == Tsitologia || i == Gistologia)
            resultShown(i == Tsitologia ? 0 : 1);
    }

    m_conclusions->clearTyped();
    m_conclusions->setEntries(p.conclusions);

    // Only results whose box shows yes are read from the store.
    for (int kind : {0, 1})
        if (resultBox(kind)->currentText() == kYes)
            loadResult(kind, protocolID);
}

void TProtocolPanel::scrollToTop() {
    // Another protocol starts at its top, not where the last one was left.
    m_scroll->horizontalScrollBar()->setValue(0);
    m_scroll->verticalScrollBar()->setValue(0);
}

void TProtocolPanel::startNew(const ProtocolPatient& patient, int latestProtocolID) {
    readChoices();
    m_order.reset();
    scrollToTop();
    m_organisation->setText(m_state.organisationName());
    m_department->setText(m_state.departmentName());
    // With an earlier protocol of the patient, its header, procedures and physicians carry over;
    // the steps after this clear its text, conclusions and results and set today's date and a
    // fresh number.
    if (latestProtocolID > 0) {
        showProtocol(latestProtocolID, patient);
    } else {
        m_name->setText(patient.name);
        m_sex->setText(patient.sex);
        m_card->setText(patient.card);
        m_age->clear();
        m_address->clear();
        m_ward->setEditText(QString());
        m_anaesthesia->setEditText(QString());
        m_anamnesis->clear();
        m_history->setText(kNo);
        clearBox(m_apparatus);
        for (const ProcedureField& f : m_procedures)
            f.box->setCurrentIndex(f.box->findText(kNo));
        // The biopsy is no here, so this also sets both result boxes to no and hides their rows
        // and pages.
        biopsyShown();
    }
    // A laboratory result belongs to the examination it came from.
    clearResult(0);
    clearResult(1);
    m_memo->clear();
    m_physicians->clearTyped();
    m_conclusions->setEntries({});
    m_date->setDate(Clock::today());
    // The number follows the date just set, since it is proposed for that date's year.
    proposeNumber();
    // Until the protocol is stored, only the add button applies.
    m_save->hide();
    m_delete->hide();
    m_changes->hide();
    m_add->show();
}

void TProtocolPanel::setExamination(const QDate& date, int age, const StudyOrder& order) {
    m_date->setDate(date);
    // A negative age means none is known, and the field keeps its text.
    if (age >= 0)
        m_age->setText(QString::number(age));
    proposeNumber(); // of the examination's year
    // The order is kept for collect and is dropped after a successful store.
    m_order = order;
}

void TProtocolPanel::showStored() {
    for (QPushButton* b : {m_save, m_add, m_delete, m_changes})
        b->show();
}

void TProtocolPanel::showUnloaded() {
    for (QPushButton* b : {m_save, m_add, m_delete, m_changes})
        b->hide();
    clearFields();
}

void TProtocolPanel::clearFields() {
    m_order.reset();
    for (QLineEdit* e : {m_number, m_name, m_age, m_sex, m_card, m_history})
        e->clear();
    for (QPlainTextEdit* m : {m_address, m_anamnesis, m_memo})
        m->clear();
    for (QComboBox* b : {m_ward, m_anaesthesia, m_apparatus})
        clearBox(b);
    // Leaves no choice at all, unlike startNew, which sets no.
    for (const ProcedureField& f : m_procedures)
        f.box->setCurrentIndex(-1);
    m_conclusions->setEntries({});
    m_physicians->setEntries({});
    for (int kind : {0, 1}) {
        clearResult(kind);
        setTabVisible(m_resultPages[size_t(kind)], false);
    }
}

void TProtocolPanel::focusField(QString name) {
    // An empty list is filled from the box above it.
    name.replace(QStringLiteral("ListBox"), QStringLiteral("ComboBox"));
    // "ZakluchenieListBox", for example, becomes "ZakluchenieComboBox", the box whose text fills
    // that list; a name that matches no widget does nothing.
    auto* field = findChild<QWidget*>(name);
    if (!field)
        return;
    // The field may sit on a page not shown, or below the sheet's visible part.
    for (int i = 0; i < m_pages->count(); ++i)
        if (m_pages->widget(i)->isAncestorOf(field))
            m_pages->setCurrentIndex(i);
    if (m_scroll->widget()->isAncestorOf(field))
        m_scroll->ensureWidgetVisible(field);
    field->setFocus(Qt::OtherFocusReason);
}

void TProtocolPanel::proposeNumber() {
    // The store proposes the number for the study and for the year of the date now shown.
    m_number->setText(
        QString::number(ProtocolStore(m_dm).ProposeNumber(m_state.study(), m_date->date().year())));
}

QComboBox* TProtocolPanel::resultBox(int kind) const {
    // Kind 0 gives the cytology box; any other kind gives the histology box.
    return m_procedures[size_t(kind == 0 ? Tsitologia : Gistologia)].box;
}

void TProtocolPanel::biopsyShown() {
    const QString choice = m_procedures[Biopsia].box->currentText();
    // An empty choice, as right after clearFields, changes nothing.
    if (choice != kYes && choice != kNo)
        return;
    if (choice == kNo)
        for (int kind : {0, 1}) {
            resultBox(kind)->setCurrentIndex(resultBox(kind)->findText(kNo));
            resultShown(kind);
        }
    showProcedure(Tsitologia, choice == kYes);
    showProcedure(Gistologia, choice == kYes);
}

void TProtocolPanel::resultShown(int kind) {
    const QString choice = resultBox(kind)->currentText();
    // An empty choice leaves the page's visibility as it was.
    if (choice == kYes || choice == kNo)
        setTabVisible(m_resultPages[size_t(kind)], choice == kYes);
}

// A protocol not yet stored has no result of its own to show.
void TProtocolPanel::resultChosen(int kind) {
    emit changed();
    if (m_state.protocolID() > 0)
        loadResult(kind, m_state.protocolID());
    else
        clearResult(kind);
    resultShown(kind);
}

void TProtocolPanel::clearResult(int kind) {
    m_resultTabs[size_t(kind)]->clear(Clock::today());
}

void TProtocolPanel::loadResult(int kind, int protocolID) {
    // Cleared first, so a protocol without a stored result shows an empty tab rather than the
    // previous protocol's values.
    clearResult(kind);
    if (const std::optional<LaboratoryResult> r =
            ProtocolStore(m_dm).LoadResult(protocolID, m_state.study(), kind))
        m_resultTabs[size_t(kind)]->show(*r);
}

LaboratoryResult TProtocolPanel::collectResult(int kind) const {
    LaboratoryResult r = m_resultTabs[size_t(kind)]->collect();
    // Cytology stores the histology tab's time of arrival: the two share the one column.
    if (kind == 0)
        r.inTime = m_resultTabs[1]->collect().inTime;
    return r;
}

ProtocolRecord TProtocolPanel::collect() const {
    // Values are taken as shown: combo boxes give their current text, typed or chosen, which is
    // empty when nothing is chosen.
    ProtocolRecord p;
    p.protocolID = m_state.protocolID();
    p.patientID = m_state.patientID();
    p.study = m_state.study();
    p.nomer = m_number->text();
    p.date = m_date->date();
    p.vozrast = m_age->text();
    p.pol = m_sex->text();
    p.adres = m_address->toPlainText();
    p.istor = m_history->text();
    p.otdelenie = m_ward->currentText();
    p.anamnez = m_anamnesis->toPlainText();
    p.anestezia = m_anaesthesia->currentText();
    p.apparat = m_apparatus->currentText();
    for (size_t i = 0; i < m_procedures.size(); ++i)
        p.procedures[i] = m_procedures[i].box->currentText();
    p.text = m_memo->toPlainText();
    p.conclusions = m_conclusions->entries();
    p.physicians = m_physicians->entries();
    p.results = {collectResult(0), collectResult(1)};
    p.order = m_order;
    return p;
}

ProtocolPatient TProtocolPanel::patient() const {
    return {m_name->text(), m_sex->text(), m_card->text()};
}

bool TProtocolPanel::validate() {
    // CheckProtocol gives a message and a field name for a problem, or nothing; the field name
    // goes to focusField, which turns a list's name into its box's.
    if (const auto problem = CheckProtocol(collect())) {
        Prompts::instance().message(this, problem->message);
        focusField(problem->field);
        return false;
    }
    return true;
}

ProtocolStore::Result TProtocolPanel::store(bool adding, bool keepsNumberAndYear) {
    using Outcome = ProtocolStore::Outcome;
    const ProtocolRecord p = collect();
    // Another workstation's write is seen by the first mark, or else by the second.
    const QString othersBefore = m_dm.ADOConnection.changeMark({});
    const QString conclusionsBefore = m_dm.ADOConnection.changeMark({"Zakluchenie"});
    const ProtocolStore::Result result = ProtocolStore(m_dm).Store(p, adding, keepsNumberAndYear);
    // The result goes back to the caller whatever the outcome. Only Stored reads lists again:
    // grown lists mean every choice list is read; otherwise the conclusions are followed from the
    // stored texts when that is possible, and read again when not.
    switch (result.outcome) {
    case Outcome::NumberTaken:
        Prompts::instance().message(this, QStringLiteral("Протокол с номером ") + m_number->text() +
                                              QStringLiteral(" уже существует"));
        break;
    case Outcome::PatientGone:
        Prompts::instance().message(this, QStringLiteral("Пациент удалён на другом рабочем "
                                                         "месте: протокол не записан."));
        break;
    case Outcome::ProtocolGone:
        // The text stays on screen as a new protocol of the patient, to be added if wanted.
        Prompts::instance().message(this, QStringLiteral("Протокол удалён на другом рабочем "
                                                         "месте: изменения не записаны. Они "
                                                         "остаются на экране, их можно добавить "
                                                         "как новый протокол."));
        // Protocol 0 means none is stored: resultChosen now clears instead of loading, and save,
        // delete and history are hidden.
        m_state.setProtocol(0);
        m_save->hide();
        m_delete->hide();
        m_changes->hide();
        break;
    case Outcome::Stored:
        m_order.reset(); // kept with the protocol just added, not with a further one
        // Lists are read again after the write, so that the write turn is not held for reading.
        if (result.listsGrew)
            refreshChoices();
        else if (!followStoredConclusions(p.conclusions, result.replacedConclusions,
                                          conclusionsBefore, othersBefore))
            refreshConclusions();
        break;
    }
    return result;
}

bool TProtocolPanel::deleteShown() {
    // Number and year are read before the delete, so the final message can still name them.
    const QString number = m_number->text();
    const QString year = QString::number(m_date->date().year());
    // Answering no changes nothing and returns false.
    if (!Prompts::instance().question(
            this, QStringLiteral("Вы уверены, что хотите удалить протокол № ") + number +
                      QStringLiteral(" за ") + year + QStringLiteral(" год?")))
        return false;
    ProtocolStore(m_dm).Delete(m_state.protocolID(), m_state.study(), m_state.patientID());
    Prompts::instance().message(this, QStringLiteral("Протокол № ") + number +
                                          QStringLiteral(" за ") + year +
                                          QStringLiteral(" год удален!"));
    return true;
}
