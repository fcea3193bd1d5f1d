/*
 * Builds the protocol editor — tabs, header fields, description, conclusions, physicians and
 * laboratory result tabs — and loads a stored protocol into it. CreateProtocolPanel runs first,
 * and it builds the header tab, which fills m_headerRows and ProcedureFields, before the sheet
 * tab. Edits reach FieldChange. The biopsy, cytology and histology boxes react to user choices
 * through activated and to loading through the DataChange methods, which show or hide the
 * dependent boxes and result tabs. Lookup lists come from the data module's queries, and
 * laboratory results are handled by kind, 0 for cytology and 1 for histology.
 */
#include "kalveroform.h"

#include "clock.h"
#include "entrylist.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "named.h"
#include "pluginhost.h"
#include "protocolrecord.h"
#include "protocolstore.h"
#include "resulttab.h"
#include "text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

// The protocol panel: header, description, conclusions, physicians and the result tabs.

namespace {

// A named, read-only edit for values taken from the patient or the form's state.
QLineEdit* readOnlyEdit(const char* name, QWidget* parent) {
    auto* e = named(new QLineEdit(parent), name);
    e->setReadOnly(true);
    return e;
}

// A yes/no box with no current item, so it shows blank until a protocol sets it.
QComboBox* yesNoBox(const char* name, QWidget* parent) {
    auto* b = named(new QComboBox(parent), name);
    b->addItems({kYes, kNo});
    b->setCurrentIndex(-1);
    return b;
}

// An editable list whose typed text is never added as a new item; its value is read as text.
QComboBox* editableBox(const char* name, QWidget* parent) {
    auto* b = named(new QComboBox(parent), name);
    b->setEditable(true);
    b->setInsertPolicy(QComboBox::NoInsert);
    return b;
}

// Chooses the first item equal to `text`; the choice stays when there is none.
void chooseItem(QComboBox* box, const QString& text) {
    // The match is exact and case-sensitive, so a stored value that differs only in case does not
    // match.
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

// A statement's column, each row's value.
QStringList columnOf(Statement& statement, const QString& column, bool trimmed = false) {
    QStringList items;
    // Opens the statement with whatever was bound before, reads the column from every row, and
    // closes it. trimmed drops trailing spaces.
    statement.open();
    while (statement.next()) {
        const QString t = statement.text(column);
        items << (trimmed ? text::trimRight(t) : t);
    }
    statement.close();
    return items;
}

} // namespace

QWidget* TKalveroForm::CreateProtocolPanel() {
    auto* panel = named(new QWidget, "ProtocolPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    ProtocolPageControl = named(new QTabWidget(panel), "ProtocolPageControl");
    // The header tab is built before the sheet tab but added after it. That puts "Шапка" at index
    // 1, which the tooltip below relies on.
    HeaderTabSheet = CreateHeaderTab();
    DocumentTabSheet = CreateDocumentTab();
    TextTabSheet = named(new QWidget, "TextTabSheet");
    TsitologiaTabSheet = CreateResultTab(0);
    GistologiaTabSheet = CreateResultTab(1);
    ProtocolPageControl->addTab(DocumentTabSheet, QStringLiteral("Протокол"));
    ProtocolPageControl->addTab(HeaderTabSheet, QStringLiteral("Шапка"));
    ProtocolPageControl->addTab(TextTabSheet, QStringLiteral("Текст"));
    ProtocolPageControl->addTab(TsitologiaTabSheet, QStringLiteral("Рез. цитологического исслед."));
    ProtocolPageControl->addTab(GistologiaTabSheet,
                                QStringLiteral("Рез. патологогистологического исслед."));
    ProtocolPageControl->setTabToolTip(1, QStringLiteral("Шапка протокола"));

    // Kept so ApplyEditorStyle can put the description and conclusions back on this tab.
    TextLayout = new QVBoxLayout(TextTabSheet);
    QVBoxLayout* textLayout = TextLayout;
    ProtocolMemo = named(new QPlainTextEdit(TextTabSheet), "ProtocolMemo");
    ProtocolMemo->setFont(QFont(QStringLiteral("Times New Roman"), 12));
    ProtocolMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // textChanged goes through ProtocolMemoChange, which ignores signals that leave the text the
    // same.
    connect(ProtocolMemo, &QPlainTextEdit::textChanged, this, &TKalveroForm::ProtocolMemoChange);
    textLayout->addWidget(ProtocolMemo, 1);
    m_conclusions = new TEntryList(TEntryList::Conclusions, TextTabSheet);
    textLayout->addWidget(m_conclusions);
    layout->addWidget(ProtocolPageControl, 1);

    // The physicians' list sits below the tabs and is never moved by either layout.
    m_physicians = new TEntryList(TEntryList::Physicians, panel);
    for (TEntryList* list : {m_conclusions, m_physicians})
        connect(list, &TEntryList::changed, this, &TKalveroForm::FieldChange);
    // Conclusion edits are also announced to the plug-ins under a fixed message name.
    connect(m_conclusions, &TEntryList::entriesEdited, this,
            [this] { NotifyPlugins(QStringLiteral("ProtocolZakluchenieChange")); });
    layout->addWidget(m_physicians);

    auto* buttons = new QHBoxLayout;
    SaveProtocolButton = button("SaveProtocolButton", QStringLiteral("Сохранить изменения"), panel);
    AddProtocolButton = button("AddProtocolButton", QStringLiteral("Добавить протокол"), panel);
    DelProtocolButton = button("DelProtocolButton", QStringLiteral("Удалить протокол"), panel);
    buttons->addWidget(SaveProtocolButton);
    buttons->addWidget(AddProtocolButton);
    buttons->addWidget(DelProtocolButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    return panel;
}

// Creates every header field inside a scrolling HeaderBody. Each field is recorded as a labelled
// row in m_headerRows, the procedure boxes are recorded in ProcedureFields, and every field is
// wired to FieldChange.
QWidget* TKalveroForm::CreateHeaderTab() {
    auto* tab = named(new QWidget, "HeaderTabSheet");
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* body = named(new QWidget, "HeaderBody");
    HeaderBody = body;
    scroll->setWidget(body);

    // LoadProtocol fills these from the state and the patient; they are not typed.
    OrganizatsiaEdit1 = readOnlyEdit("OrganizatsiaEdit1", body);
    OtdelenieEdit1 = readOnlyEdit("OtdelenieEdit1", body);
    IssledovanieEdit1 = readOnlyEdit("IssledovanieEdit1", body);
    ProtocolNomerEdit = named(new QLineEdit(body), "ProtocolNomerEdit");
    ProtocolDateTimePicker = named(new QDateEdit(body), "ProtocolDateTimePicker");
    ProtocolDateTimePicker->setCalendarPopup(true);
    FIOEdit = readOnlyEdit("FIOEdit", body);
    // Accepts leading spaces followed by digits only, for example " 42" or an empty value, but not
    // "4 2".
    VozrastMaskEdit = digitsEdit("VozrastMaskEdit", body, QStringLiteral("^ *[0-9]*$"));
    PolEdit1 = readOnlyEdit("PolEdit1", body);
    AdresMemo = memo("AdresMemo", body);
    KartaEdit1 = readOnlyEdit("KartaEdit1", body);
    IstorEdit = named(new QLineEdit(body), "IstorEdit");
    OtdelenieComboBox = editableBox("OtdelenieComboBox", body);
    AnamnezMemo = memo("AnamnezMemo", body);
    ApparatComboBox = editableBox("ApparatComboBox", body);
    AnesteziaComboBox = editableBox("AnesteziaComboBox", body);
    for (QPlainTextEdit* m : {AdresMemo, AnamnezMemo})
        m->setFixedHeight(48);

    // The age edit is the first item in this row, before its unit label. LayOutHeaderTab puts it
    // back at index 0 after the sheet has used it.
    VozrastPanel = named(new QWidget(body), "VozrastPanel");
    auto* age = new QHBoxLayout(VozrastPanel);
    age->setContentsMargins(0, 0, 0, 0);
    age->addWidget(VozrastMaskEdit);
    age->addWidget(new QLabel(QStringLiteral("лет (год)"), VozrastPanel));
    age->addStretch();
    VozrastMaskEdit->setFixedWidth(60);

    // A caption and field for each header row, in the order the tabbed form shows them; the
    // procedure rows are appended after these.
    const std::pair<const char*, QWidget*> rows[] = {
        {"Организация", OrganizatsiaEdit1},
        {"Отделение организации", OtdelenieEdit1},
        {"Исследование", IssledovanieEdit1},
        {"Протокол №", ProtocolNomerEdit},
        {"Дата", ProtocolDateTimePicker},
        {"Ф.И.О.", FIOEdit},
        {"Возраст", VozrastPanel},
        {"Пол", PolEdit1},
        {"Адрес", AdresMemo},
        {"Амб. карта №", KartaEdit1},
        {"История болезни №", IstorEdit},
        {"Отделение (подраздел.)", OtdelenieComboBox},
        {"Анамнез", AnamnezMemo},
        {"Модель аппарата", ApparatComboBox},
        {"Анестезия", AnesteziaComboBox},
    };
    // Each label is created in HeaderBody. The pairs in m_headerRows are what both layouts walk.
    for (const auto& [caption, field] : rows)
        m_headerRows.push_back({new QLabel(QString::fromUtf8(caption), body), field});

    // column names the study's flag read by ApplyStudyFlags, and box receives the combo box
    // created for the procedure.
    struct Procedure {
        const char* column;
        const char* boxName;
        const char* caption;
        QComboBox** box;
    };
    const Procedure procedures[] = {
        {"Biopsia", "BiopsiaComboBox", "Биопсия", &BiopsiaComboBox},
        {"Tsitologia", "TsitologiaComboBox", "Цитология", &TsitologiaComboBox},
        {"Gistologia", "GistologiaComboBox", "Гистология", &GistologiaComboBox},
        {"Lecheb", "LechebComboBox", "Лечебно-диаг ностическая", &LechebComboBox},
        {"Sanats", "SanatsComboBox", "Санационная", &SanatsComboBox},
        {"Intybastia", "IntybastiaComboBox", "Интубация", &IntybastiaComboBox},
        {"PHMetr", "PHMetrComboBox", "Ph-метрия", &PHMetrComboBox},
        {"Smiv", "SmivComboBox", "Бронх. смыв", &SmivComboBox},
    };
    // Each procedure becomes both a header row and a ProcedureFields entry, whose sheet label
    // stays null until LayOutSheet creates it. This order is also the order in which LoadProtocol
    // indexes p.procedures.
    for (const Procedure& p : procedures) {
        *p.box = yesNoBox(p.boxName, body);
        auto* label = new QLabel(QString::fromUtf8(p.caption), body);
        label->setObjectName(QString::fromLatin1(p.column) + QStringLiteral("Label"));
        m_headerRows.push_back({label, *p.box});
        ProcedureFields.push_back({p.column, *p.box, label, nullptr});
    }

    // Every edit of the header is a change of the protocol.
    for (QLineEdit* e : {ProtocolNomerEdit, VozrastMaskEdit, IstorEdit})
        connect(e, &QLineEdit::textChanged, this, &TKalveroForm::FieldChange);
    for (QPlainTextEdit* m : {AdresMemo, AnamnezMemo})
        connect(m, &QPlainTextEdit::textChanged, this, &TKalveroForm::FieldChange);
    connect(ProtocolDateTimePicker, &QDateEdit::dateChanged, this, &TKalveroForm::FieldChange);
    for (QComboBox* b : {OtdelenieComboBox, ApparatComboBox, AnesteziaComboBox})
        connect(b, &QComboBox::currentTextChanged, this, &TKalveroForm::FieldChange);
    // currentIndexChanged also fires when LoadProtocol sets these five boxes, so loading reaches
    // FieldChange for them too.
    for (QComboBox* b :
         {LechebComboBox, SanatsComboBox, IntybastiaComboBox, PHMetrComboBox, SmivComboBox})
        connect(b, &QComboBox::currentIndexChanged, this, &TKalveroForm::FieldChange);
    // activated fires only on a user's choice. Loading a protocol sets these boxes directly, so it
    // runs none of these handlers and does not reload results.
    connect(BiopsiaComboBox, &QComboBox::activated, this,
            [this] { guarded(this, [this] { BiopsiaComboBoxChange(); }); });
    connect(TsitologiaComboBox, &QComboBox::activated, this,
            [this] { guarded(this, [this] { TsitologiaComboBoxChange(); }); });
    connect(GistologiaComboBox, &QComboBox::activated, this,
            [this] { guarded(this, [this] { GistologiaComboBoxChange(); }); });
    // HeaderBody has no layout yet, so this only builds the first form layout.
    LayOutHeaderTab();
    return tab;
}

// Kind 0 is cytology and kind 1 is histology, matching the tab captions. A change inside a tab
// counts as a protocol change.
QWidget* TKalveroForm::CreateResultTab(int kind) {
    auto* tab = new TLaboratoryResultTab(kind);
    connect(tab, &TLaboratoryResultTab::changed, this, &TKalveroForm::FieldChange);
    m_resultTabs[size_t(kind)] = tab;
    return tab;
}

// Each lookup box is refilled from one column of its query, every row in order.
void TKalveroForm::FillApparats() {
    refill(ApparatComboBox, columnOf(m_dm.ADOQueryApparats, QStringLiteral("ApparatName")));
}

void TKalveroForm::FillAnestezias() {
    refill(AnesteziaComboBox, columnOf(m_dm.ADOQueryAnestezias, QStringLiteral("Anestezia")));
}

void TKalveroForm::FillOtdelenieTypes() {
    refill(OtdelenieComboBox, columnOf(m_dm.ADOQueryOtdelenieType, QStringLiteral("Otdelenie")));
}

void TKalveroForm::FillVrachs() {
    // Only physicians of organisation 1 are listed.
    m_dm.ADOQueryVrachs.bind(QStringLiteral("OrganizatsiaID"), 1);
    m_physicians->setChoices(columnOf(m_dm.ADOQueryVrachs, QStringLiteral("FIO")));
}

void TKalveroForm::FillZakluchenies() {
    // Lists the conclusions for the current study, right-trimmed. FillZakluchenies must run again
    // whenever the study changes.
    m_dm.ADOQueryZakluchenies.bind(QStringLiteral("IssledovanieID"), m_state.study())
        .bind(QStringLiteral("OrganizatsiaID"), 1);
    m_conclusions->setChoices(
        columnOf(m_dm.ADOQueryZakluchenies, QStringLiteral("ZakluchenieText"), true));
}

// The form's own signal goes out first, then the message goes to the plug-in host if one is
// loaded.
void TKalveroForm::NotifyPlugins(const QString& message) {
    emit pluginMessage(message);
    if (Plugins)
        Plugins->NotifyPlugins(message);
}

// For example, a second setPlainText with the same text leaves it equal to m_lastMemoText, so
// nothing is sent.
void TKalveroForm::ProtocolMemoChange() {
    const QString now = ProtocolMemo->toPlainText();
    if (now == m_lastMemoText)
        return;
    m_lastMemoText = now;
    NotifyPlugins(QStringLiteral("ProtocolMemoChange"));
    FieldChange();
}

// Reads the protocol's record for the current study and fills every editor field. The order
// matters at the end, where the procedure choices decide which result tabs are shown and given
// data.
void TKalveroForm::LoadProtocol(const TProtocol& protocol) {
    const ProtocolRecord p = ProtocolStore(m_dm).Load(protocol.ProtocolID, m_state.study());
    OrganizatsiaEdit1->setText(m_state.organisationName());
    OtdelenieEdit1->setText(m_state.departmentName());
    ProtocolMemo->setPlainText(p.text);
    ProtocolNomerEdit->setText(p.nomer);
    if (const TPatsient* patient = protocol.patsient) {
        FIOEdit->setText(patient->FIO);
        PolEdit1->setText(patient->Pol);
        KartaEdit1->setText(patient->Karta);
    }
    VozrastMaskEdit->setText(p.vozrast);
    AdresMemo->setPlainText(p.adres);
    IstorEdit->setText(p.istor);
    OtdelenieComboBox->setEditText(p.otdelenie);
    AnesteziaComboBox->setEditText(p.anestezia);
    AnamnezMemo->setPlainText(p.anamnez);
    // An invalid stored date leaves the picker on its previous date.
    if (p.date.isValid())
        ProtocolDateTimePicker->setDate(p.date);
    // The apparatus box is emptied first and then set only to a listed name, so a name no longer
    // in the list shows blank. Department and anaesthesia show any stored text.
    ApparatComboBox->setCurrentIndex(-1);
    ApparatComboBox->setEditText(QString());
    if (!p.apparat.isEmpty())
        chooseItem(ApparatComboBox, p.apparat);

    m_physicians->setEntries(p.physicians);

    // Each box starts at kNo and takes the stored value only if it is one of its items. Biopsy
    // comes first: if it is kNo, its handler forces cytology and histology to kNo, and the next
    // two passes then restore their stored values.
    for (std::size_t i = 0; i < ProcedureFields.size(); ++i) {
        QComboBox* box = ProcedureFields[i].box;
        box->setCurrentIndex(box->findText(kNo));
        chooseItem(box, p.procedures[i]);
        if (box == BiopsiaComboBox)
            BiopsiaComboBoxDataChange();
        else if (box == TsitologiaComboBox)
            TsitologiaComboBoxDataChange();
        else if (box == GistologiaComboBox)
            GistologiaComboBoxDataChange();
    }

    // Typed but unsaved conclusion text is dropped before the stored entries are shown.
    m_conclusions->clearTyped();
    m_conclusions->setEntries(p.conclusions);

    // Results are loaded only for tests marked kYes. The other tabs keep whatever the DataChange
    // calls left.
    if (TsitologiaComboBox->currentText() == kYes)
        LoadNapravlenie(protocol.ProtocolID, 0);
    if (GistologiaComboBox->currentText() == kYes)
        LoadNapravlenie(protocol.ProtocolID, 1);
}

// Shows each procedure box, its header label and its sheet label only if the current study's
// record has a nonzero value in that procedure's column. If the study has no record, every
// procedure is hidden.
void TKalveroForm::ApplyStudyFlags() {
    Statement& q = m_dm.ADOQueryIssledovanie;
    q.bind(QStringLiteral("IssledovanieID"), m_state.study()).open();
    const bool found = q.next();
    for (const ProcedureField& f : ProcedureFields) {
        const bool shown = found && q.integer(QString::fromLatin1(f.column)) != 0;
        f.box->setVisible(shown);
        f.label->setVisible(shown);
        if (f.documentLabel)
            f.documentLabel->setVisible(shown);
    }
    q.close();
}

// kYes shows the cytology and histology boxes with their labels. kNo sets both to kNo, hides their
// result tabs, and then hides the boxes. A blank choice changes nothing.
void TKalveroForm::BiopsiaComboBoxDataChange() {
    auto showResults = [this](bool shown) {
        for (const ProcedureField& f : ProcedureFields)
            if (f.box == TsitologiaComboBox || f.box == GistologiaComboBox) {
                f.box->setVisible(shown);
                f.label->setVisible(shown);
                if (f.documentLabel)
                    f.documentLabel->setVisible(shown);
            }
    };
    const QString choice = BiopsiaComboBox->currentText();
    if (choice == kYes) {
        showResults(true);
    } else if (choice == kNo) {
        // Both are set before the DataChange calls, so those calls see kNo and hide the result
        // tabs.
        TsitologiaComboBox->setCurrentIndex(TsitologiaComboBox->findText(kNo));
        GistologiaComboBox->setCurrentIndex(GistologiaComboBox->findText(kNo));
        TsitologiaComboBoxDataChange();
        GistologiaComboBoxDataChange();
        showResults(false);
    }
}

// A blank choice leaves the tab as it was.
void TKalveroForm::TsitologiaComboBoxDataChange() {
    const QString choice = TsitologiaComboBox->currentText();
    if (choice == kYes || choice == kNo)
        SetTabVisible(TsitologiaTabSheet, choice == kYes);
}

void TKalveroForm::GistologiaComboBoxDataChange() {
    const QString choice = GistologiaComboBox->currentText();
    if (choice == kYes || choice == kNo)
        SetTabVisible(GistologiaTabSheet, choice == kYes);
}

// Runs on the user's choice of biopsy: records a change, then updates the dependent boxes.
void TKalveroForm::BiopsiaComboBoxChange() {
    FieldChange();
    BiopsiaComboBoxDataChange();
    if (BiopsiaComboBox->currentText() == kNo) {
        TsitologiaComboBox->setCurrentIndex(TsitologiaComboBox->findText(kNo));
        GistologiaComboBox->setCurrentIndex(GistologiaComboBox->findText(kNo));
    }
}

// The result is reloaded before the tab is shown, so a newly shown tab already holds the stored
// result or a cleared one.
void TKalveroForm::TsitologiaComboBoxChange() {
    FieldChange();
    ReloadNapravlenie(0);
    TsitologiaComboBoxDataChange();
}

void TKalveroForm::GistologiaComboBoxChange() {
    FieldChange();
    ReloadNapravlenie(1);
    GistologiaComboBoxDataChange();
}

// A protocol not yet stored has no result of its own to show.
void TKalveroForm::ReloadNapravlenie(int kind) {
    // IDs above 0 are stored protocols; 0 or less means a protocol still being added.
    if (m_state.protocolID() > 0)
        LoadNapravlenie(m_state.protocolID(), kind);
    else
        ClearNapravlenie(kind);
}

void TKalveroForm::ClearNapravlenie(int kind) {
    // The cleared tab takes today's date from Clock.
    m_resultTabs[size_t(kind)]->clear(Clock::today());
}

void TKalveroForm::LoadNapravlenie(int protocolID, int kind) {
    // Cleared first, so a protocol with no stored result does not show the previous protocol's
    // result.
    ClearNapravlenie(kind);
    if (const std::optional<LaboratoryResult> r =
            ProtocolStore(m_dm).LoadResult(protocolID, m_state.study(), kind))
        m_resultTabs[size_t(kind)]->show(*r);
}

// Reads the tab for the given kind. Only cytology is patched; histology is returned as read.
LaboratoryResult TKalveroForm::CollectResult(int kind) const {
    LaboratoryResult r = m_resultTabs[size_t(kind)]->collect();
    // Cytology stores the histology tab's time of arrival: the two share the one column.
    if (kind == 0)
        r.inTime = m_resultTabs[1]->collect().inTime;
    return r;
}
