#include "kalveroform.h"

#include "clock.h"
#include "conclusions.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "prompts.h"
#include "text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

// Conclusions and physicians of the protocol on screen, and storing the protocol.

namespace {

const QString kNo = QStringLiteral("НЕТ");

QString storedText(const QPlainTextEdit* memo) {
    return text::withCrLf(memo->toPlainText());
}

QString blankWhenEmpty(const QString& s) {
    return s.isEmpty() ? QStringLiteral(" ") : s;
}

} // namespace

void TKalveroForm::ConnectProtocolButtons() {
    auto handler = [this](QPushButton* b, void (TKalveroForm::*f)()) {
        connect(b, &QPushButton::clicked, this,
                [this, f] { guarded(this, [this, f] { (this->*f)(); }); });
    };
    handler(ZakluchenieAddButton, &TKalveroForm::ZakluchenieAddButtonClick);
    handler(ZakluchenieEditButton, &TKalveroForm::ZakluchenieEditButtonClick);
    handler(ZakluchenieDelButton, &TKalveroForm::ZakluchenieDelButtonClick);
    handler(VrachAddButton, &TKalveroForm::VrachAddButtonClick);
    handler(VrachEditButton, &TKalveroForm::VrachEditButtonClick);
    handler(VrachDelButton, &TKalveroForm::VrachDelButtonClick);
    handler(SaveProtocolButton, &TKalveroForm::SaveProtocolButtonClick);
    handler(AddProtocolButton, &TKalveroForm::AddProtocolButtonClick);
    handler(DelProtocolButton, &TKalveroForm::DelProtocolButtonClick);
    handler(NewProtocolButton, &TKalveroForm::NewProtocolButtonClick);
    for (QComboBox* box : {ZakluchenieComboBox, VrachComboBox})
        connect(box, &QComboBox::editTextChanged, this, &TKalveroForm::UpdateListButtons);
    for (QListWidget* list : {ZakluchenieListBox, VrachListBox})
        connect(list, &QListWidget::itemSelectionChanged, this, &TKalveroForm::UpdateListButtons);
}

void TKalveroForm::UpdateListButtons() {
    const bool conclusionTyped = !text::trim(ZakluchenieComboBox->currentText()).isEmpty();
    ZakluchenieAddButton->setEnabled(conclusionTyped);
    ZakluchenieEditButton->setEnabled(conclusionTyped);
    ZakluchenieDelButton->setEnabled(!ZakluchenieListBox->selectedItems().isEmpty());
    const bool physicianTyped = !text::trim(VrachComboBox->currentText()).isEmpty();
    VrachAddButton->setEnabled(physicianTyped);
    VrachEditButton->setEnabled(physicianTyped);
    VrachDelButton->setEnabled(!VrachListBox->selectedItems().isEmpty());
}

QStringList TKalveroForm::ConclusionEntries() const {
    QStringList out;
    for (int i = 0; i < ZakluchenieListBox->count(); ++i)
        out << ZakluchenieListBox->item(i)->text();
    return out;
}

void TKalveroForm::SetConclusionEntries(const QStringList& entries) {
    ZakluchenieListBox->clear();
    ZakluchenieListBox->addItems(entries);
}

void TKalveroForm::ZakluchenieAddButtonClick() {
    QStringList entries = ConclusionEntries();
    const int appended =
        AddConclusionPieces(entries, SplitConclusionText(ZakluchenieComboBox->currentText()));
    SetConclusionEntries(entries);
    for (int i = 0; i < appended; ++i) {
        NotifyPlugins(QStringLiteral("ProtocolZakluchenieChange"));
        FieldChange();
    }
}

void TKalveroForm::ZakluchenieEditButtonClick() {
    QListWidgetItem* selected = ZakluchenieListBox->currentItem();
    if (!selected || !selected->isSelected())
        return;
    const QString typed = ZakluchenieComboBox->currentText();
    if (SplitConclusionText(typed).size() == 1) {
        if (selected->text() == typed)
            return;
        selected->setText(text::removeLeadingBlanks(typed));
    } else {
        delete ZakluchenieListBox->takeItem(ZakluchenieListBox->row(selected));
        ZakluchenieAddButtonClick();
    }
    NotifyPlugins(QStringLiteral("ProtocolZakluchenieChange"));
    FieldChange();
}

void TKalveroForm::ZakluchenieDelButtonClick() {
    QListWidgetItem* selected = ZakluchenieListBox->currentItem();
    if (!selected || !selected->isSelected())
        return;
    delete ZakluchenieListBox->takeItem(ZakluchenieListBox->row(selected));
    NotifyPlugins(QStringLiteral("ProtocolZakluchenieChange"));
    FieldChange();
    UpdateListButtons();
}

void TKalveroForm::VrachAddButtonClick() {
    const QString typed = VrachComboBox->currentText();
    if (!VrachListBox->findItems(typed, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        return;
    VrachListBox->addItem(typed);
    FieldChange();
}

void TKalveroForm::VrachEditButtonClick() {
    QListWidgetItem* selected = VrachListBox->currentItem();
    if (!selected || !selected->isSelected() || selected->text() == VrachComboBox->currentText())
        return;
    selected->setText(VrachComboBox->currentText());
    FieldChange();
}

void TKalveroForm::VrachDelButtonClick() {
    QListWidgetItem* selected = VrachListBox->currentItem();
    if (!selected || !selected->isSelected())
        return;
    // Not a change that asks before leaving the protocol.
    delete VrachListBox->takeItem(VrachListBox->row(selected));
    UpdateListButtons();
}

bool TKalveroForm::SaveReferenceLists() {
    bool added = false;
    for (int i = 0; i < VrachListBox->count(); ++i) {
        const QString fio = VrachListBox->item(i)->text();
        m_dm.ADOQueryVrachTypeCount.bind(QStringLiteral("FIO"), fio)
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        if (m_dm.ADOQueryVrachTypeCount.scalar(QStringLiteral("VrachCount")) != 0)
            continue;
        const int id = m_dm.ADOQueryMaxVrachTypeID.scalar(QStringLiteral("MaxVrachTypeID")) + 1;
        m_dm.ADOQueryVrachTypeInsert.bind(QStringLiteral("VrachTypeID"), id)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("FIO"), fio)
            .execute();
        added = true;
    }

    // A protocol without apparatus stores none, not the apparatus of an earlier one.
    const QString apparat = ApparatComboBox->currentText();
    if (apparat.isEmpty()) {
        FApparatID = 0;
    } else {
        m_dm.ADOQueryApparatCount.bind(QStringLiteral("ApparatName"), apparat);
        if (m_dm.ADOQueryApparatCount.scalar(QStringLiteral("ApparatCount")) == 0) {
            FApparatID = m_dm.ADOQueryMaxApparatID.scalar(QStringLiteral("MaxApparatID")) + 1;
            m_dm.ADOQueryApparatInsert.bind(QStringLiteral("ApparatID"), FApparatID)
                .bind(QStringLiteral("ApparatName"), apparat)
                .execute();
            added = true;
        } else {
            m_dm.ADOQueryApparatID.bind(QStringLiteral("ApparatName"), apparat);
            FApparatID = m_dm.ADOQueryApparatID.scalar(QStringLiteral("ApparatID"));
        }
    }

    const QString anestezia = AnesteziaComboBox->currentText();
    if (!anestezia.isEmpty()) {
        m_dm.ADOQueryAnesteziaCount.bind(QStringLiteral("Anestezia"), anestezia);
        if (m_dm.ADOQueryAnesteziaCount.scalar(QStringLiteral("AnesteziaCount")) == 0) {
            m_dm.ADOQueryAnesteziaInsert.bind(QStringLiteral("Anestezia"), anestezia).execute();
            added = true;
        }
    }
    const QString otdelenie = OtdelenieComboBox->currentText();
    if (!otdelenie.isEmpty()) {
        m_dm.ADOQueryOtdelenieTypeCount.bind(QStringLiteral("Otdelenie"), otdelenie);
        if (m_dm.ADOQueryOtdelenieTypeCount.scalar(QStringLiteral("OtdelenieCount")) == 0) {
            m_dm.ADOQueryOtdelenieTypeInsert.bind(QStringLiteral("Otdelenie"), otdelenie).execute();
            added = true;
        }
    }
    return added;
}

void TKalveroForm::SavePhysicians(int protocolID) {
    m_dm.ADOQueryVrachClear.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    int m = m_dm.ADOQueryMaxVrachID.scalar(QStringLiteral("MaxVrachID"));
    for (int k = 1; k <= VrachListBox->count(); ++k) {
        m_dm.ADOQueryVrachTypeID.bind(QStringLiteral("FIO"), VrachListBox->item(k - 1)->text())
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        const int vrachTypeID = m_dm.ADOQueryVrachTypeID.scalar(QStringLiteral("VrachTypeID"));
        m_dm.ADOQueryVrachInsert.bind(QStringLiteral("VrachID"), m + k)
            .bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("VrachTypeID"), vrachTypeID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
            .bind(QStringLiteral("VrachOrder"), k)
            .execute();
        ++m; // identifiers M+1, M+3, M+5 …
    }
}

void TKalveroForm::SaveConclusions(int protocolID) {
    m_dm.ADOQueryZakluchenieClear.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    int m = m_dm.ADOQueryMaxZakluchenieID.scalar(QStringLiteral("MaxZakluchenieID"));
    const QStringList entries = ConclusionEntries();
    for (int k = 1; k <= entries.size(); ++k) {
        m_dm.ADOQueryZakluchenieInsert.bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("ZakluchenieID"), m + k)
            .bind(QStringLiteral("ZakluchenieText"), entries[k - 1])
            .bind(QStringLiteral("ZakluchenieOrder"), k)
            .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
        ++m;
    }
}

void TKalveroForm::ShowStoredProtocol(int protocolID) {
    FProtocolID = protocolID;
    for (QPushButton* b : {SaveProtocolButton, AddProtocolButton, DelProtocolButton})
        b->show();
    PrintAction->setEnabled(true);
}

void TKalveroForm::ShowUnloadedProtocol() {
    FProtocolID = 0;
    for (QPushButton* b : {SaveProtocolButton, AddProtocolButton, DelProtocolButton})
        b->hide();
    PrintAction->setEnabled(false);
    for (QLineEdit* e :
         {ProtocolNomerEdit, FIOEdit, VozrastMaskEdit, PolEdit1, KartaEdit1, IstorEdit})
        e->clear();
    for (QPlainTextEdit* m : {AdresMemo, AnamnezMemo, ProtocolMemo})
        m->clear();
    for (QComboBox* b : {OtdelenieComboBox, AnesteziaComboBox, ApparatComboBox}) {
        b->setCurrentIndex(-1);
        b->setEditText(QString());
    }
    for (const ProcedureField& f : ProcedureFields)
        f.box->setCurrentIndex(-1);
    ZakluchenieListBox->clear();
    VrachListBox->clear();
    ClearNapravlenie(0);
    ClearNapravlenie(1);
    SetTabVisible(TsitologiaTabSheet, false);
    SetTabVisible(GistologiaTabSheet, false);
}

void TKalveroForm::NewProtocolButtonClick() {
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient)
        return;
    // The new protocol has no identifier until it is added: nothing may load or store under
    // the one clicked last.
    FProtocolID = 0;
    FCurrentPatsient = patient;
    FPatsientID = patient->PatsientID;
    OrganizatsiaEdit1->setText(FOrganizatsiaName);
    OtdelenieEdit1->setText(FOtdelenieName);
    LoadPatientProtocols(patient, false, -1);
    if (patient->LatestProtocol) {
        LoadProtocol(*patient->LatestProtocol);
    } else {
        FIOEdit->setText(patient->FIO);
        PolEdit1->setText(patient->Pol);
        KartaEdit1->setText(patient->Karta);
        VozrastMaskEdit->clear();
        AdresMemo->clear();
        OtdelenieComboBox->setEditText(QString());
        AnesteziaComboBox->setEditText(QString());
        AnamnezMemo->clear();
        IstorEdit->setText(kNo);
        ApparatComboBox->setCurrentIndex(-1);
        ApparatComboBox->setEditText(QString());
        for (const ProcedureField& f : ProcedureFields)
            f.box->setCurrentIndex(f.box->findText(kNo));
        BiopsiaComboBoxDataChange();
    }
    // A laboratory result belongs to the examination it came from.
    ClearNapravlenie(0);
    ClearNapravlenie(1);
    ProtocolMemo->clear();
    VrachComboBox->setEditText(QString());
    ZakluchenieListBox->clear();
    ProtocolDateTimePicker->setDate(Clock::today());
    ProposeProtocolNumber();
    SaveProtocolButton->hide();
    DelProtocolButton->hide();
    AddProtocolButton->show();
    PrintAction->setEnabled(false);
    ShowPanel(true);
    FieldChange(); // a new protocol is unsaved until it is added
}

void TKalveroForm::ProposeProtocolNumber() {
    Statement& q = m_dm.ADOQueryProtocolNumber;
    q.bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("Year"), ProtocolDateTimePicker->date().year());
    ProtocolNomerEdit->setText(QString::number(q.scalar(QStringLiteral("ProtocolNumber"))));
}

bool TKalveroForm::ValidateProtocol() {
    const std::pair<QString, const char*> checks[] = {
        {ProtocolNomerEdit->text(), "Заполните, пожалуйста, номер протокола."},
        {VozrastMaskEdit->text(), "Заполните, пожалуйста, возраст."},
        {PolEdit1->text(), "Заполните, пожалуйста, пол."},
        {AdresMemo->toPlainText(), "Заполните, пожалуйста, адрес."},
        {IstorEdit->text(), "Заполните, пожалуйста, номер истории болезни."},
        {OtdelenieComboBox->currentText(), "Заполните, пожалуйста, отделение."},
        {AnamnezMemo->toPlainText(), "Заполните, пожалуйста, анамнез."},
        {AnesteziaComboBox->currentText(), "Заполните, пожалуйста, анестезию."},
        {BiopsiaComboBox->currentText(), "Заполните, пожалуйста, биопсию."},
        {TsitologiaComboBox->currentText(), "Заполните, пожалуйста, цитологию."},
        {GistologiaComboBox->currentText(), "Заполните, пожалуйста, гистологию."},
        {LechebComboBox->currentText(), "Заполните, пожалуйста, лечебно-диагностическoe."},
        {SanatsComboBox->currentText(), "Заполните, пожалуйста, санационнoe."},
        {IntybastiaComboBox->currentText(), "Заполните, пожалуйста, интубацию."},
        {PHMetrComboBox->currentText(), "Заполните, пожалуйста, PH-метрия."},
        {SmivComboBox->currentText(), "Заполните, пожалуйста, смыв."},
        {ProtocolMemo->toPlainText(), "Заполните, пожалуйста, текст протокола."},
        {ZakluchenieListBox->count() ? QStringLiteral("+") : QString(),
         "Заполните, пожалуйста, заключение."},
        {VrachListBox->count() ? QStringLiteral("+") : QString(),
         "Заполните, пожалуйста, ФИО врача."},
    };
    for (const auto& [value, message] : checks)
        if (value.isEmpty()) {
            Prompts::instance().message(this, QString::fromUtf8(message));
            return false;
        }
    // The number goes into an integer column: anything else would be stored as it was typed.
    bool whole = false;
    ProtocolNomerEdit->text().trimmed().toInt(&whole);
    if (!whole) {
        Prompts::instance().message(this,
                                    QStringLiteral("Номер протокола должен быть целым числом."));
        return false;
    }
    return true;
}

bool TKalveroForm::ProtocolNumberTaken(bool adding) {
    // A stored protocol keeping both its number and its year cannot collide with itself.
    if (!adding) {
        if (const QTreeWidgetItem* node = ProtocolTreeView->currentItem(); ProtocolOf(node)) {
            const QString year = QString::number(ProtocolDateTimePicker->date().year());
            const QString t = node->text(0);
            const qsizetype bracket = t.indexOf(u'[');
            if (bracket >= 0 && ProtocolNomerEdit->text() == text::trimRight(t.left(bracket)) &&
                t.mid(bracket + 1).startsWith(year + u']'))
                return false;
        }
    }
    Statement& find = m_dm.ADOQueryFindProtocol;
    find.bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("Nomer"), ProtocolNomerEdit->text().trimmed().toInt())
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("Year"), ProtocolDateTimePicker->date().year());
    return find.scalar(QStringLiteral("ProtocolCount")) != 0;
}

void TKalveroForm::StoreProtocol(bool adding) {
    if (!ValidateProtocol())
        return;
    // Everything that another workstation may have changed is tested inside the write turn:
    // of two workstations storing one number only the first succeeds, and nothing is written
    // for a patient or protocol deleted meanwhile.
    enum { Stored, NumberTaken, PatientGone, ProtocolGone } outcome = Stored;
    bool listsGrew = false;
    int id = FProtocolID;
    Transaction::run(m_dm.ADOConnection, [this, adding, &outcome, &listsGrew, &id] {
        m_dm.ADOQueryPatsientCount.bind(QStringLiteral("PatsientID"), FPatsientID)
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        if (m_dm.ADOQueryPatsientCount.scalar(QStringLiteral("PatsientCount")) == 0) {
            outcome = PatientGone;
            return;
        }
        if (!adding) {
            m_dm.ADOQueryProtocolExists.bind(QStringLiteral("ProtocolID"), id)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
                .bind(QStringLiteral("PatsientID"), FPatsientID);
            if (m_dm.ADOQueryProtocolExists.scalar(QStringLiteral("ProtocolCount")) == 0) {
                outcome = ProtocolGone;
                return;
            }
        }
        if (ProtocolNumberTaken(adding)) {
            outcome = NumberTaken;
            return;
        }
        outcome = Stored;
        if (adding)
            id = m_dm.ADOQueryMaxProtocolID.scalar(QStringLiteral("MaxProtocolID")) + 1;
        listsGrew = SaveReferenceLists();
        Statement& store = adding ? m_dm.ADOQueryProtocolInsert : m_dm.ADOQueryProtocolUpdate;
        BindProtocolValues(store);
        store.bind(QStringLiteral("ProtocolID"), id);
        if (adding)
            store.bind(QStringLiteral("State"), 0);
        store.execute();
        SavePhysicians(id);
        SaveConclusions(id);
        if (TsitologiaComboBox->currentText() == QStringLiteral("ДА"))
            SaveNapravlenie(id, 0);
        if (GistologiaComboBox->currentText() == QStringLiteral("ДА"))
            SaveNapravlenie(id, 1);
    });
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient)
        patient = FCurrentPatsient;
    switch (outcome) {
    case NumberTaken:
        Prompts::instance().message(this, QStringLiteral("Протокол с номером ") +
                                              ProtocolNomerEdit->text() +
                                              QStringLiteral(" уже существует"));
        return;
    case PatientGone:
        Prompts::instance().message(this, QStringLiteral("Пациент удалён на другом рабочем "
                                                         "месте: протокол не записан."));
        return;
    case ProtocolGone:
        // The text stays on screen as a new protocol of the patient, to be added if wanted.
        Prompts::instance().message(this, QStringLiteral("Протокол удалён на другом рабочем "
                                                         "месте: изменения не записаны. Они "
                                                         "остаются на экране, их можно добавить "
                                                         "как новый протокол."));
        FProtocolID = 0;
        SaveProtocolButton->hide();
        DelProtocolButton->hide();
        PrintAction->setEnabled(false);
        if (patient) {
            LoadPatientProtocols(patient, true, -1);
            SelectNode(patient->node);
            FEditedNode = patient->node;
        }
        return;
    case Stored:
        break;
    }
    // Lists are read again after the write, so that the write turn is not held for reading.
    if (listsGrew) {
        FillVrachs();
        FillApparats();
        FillAnestezias();
        FillOtdelenieTypes();
    }
    FillZakluchenies();
    // The patient's protocols are read again: the order of the tree and the latest protocol
    // follow a changed date or number, and the stored protocol becomes the current one.
    if (patient) {
        LoadPatientProtocols(patient, true, id);
        patient->node->setExpanded(true);
    }
    ShowStoredProtocol(id);
    SetSaved(true);
}

void TKalveroForm::BindProtocolValues(Statement& s) {
    const QString age = VozrastMaskEdit->text().trimmed();
    const QDate date = ProtocolDateTimePicker->date();
    s.bind(QStringLiteral("Vozrast"), age.isEmpty() ? 0 : age.toInt())
        .bind(QStringLiteral("Nomer"), ProtocolNomerEdit->text().trimmed().toInt())
        .bind(QStringLiteral("Anestezia"), AnesteziaComboBox->currentText())
        .bind(QStringLiteral("Diagnos"), QStringLiteral("?"))
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("Adres"), storedText(AdresMemo))
        .bind(QStringLiteral("Istor"), IstorEdit->text())
        .bind(QStringLiteral("Otdelenie"), OtdelenieComboBox->currentText())
        .bind(QStringLiteral("Anamnez"), storedText(AnamnezMemo))
        .bind(QStringLiteral("ProtocolText"), blankWhenEmpty(storedText(ProtocolMemo)))
        .bind(QStringLiteral("ProtocolDate"), date)
        .bind(QStringLiteral("Year"), date.year())
        .bind(QStringLiteral("ApparatID"), FApparatID)
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("PatsientID"), FPatsientID);
    for (const ProcedureField& f : ProcedureFields)
        s.bind(QString::fromLatin1(f.column), f.box->currentText());
}

void TKalveroForm::SaveProtocolButtonClick() {
    StoreProtocol(false);
}

void TKalveroForm::AddProtocolButtonClick() {
    StoreProtocol(true);
}

void TKalveroForm::DelProtocolButtonClick() {
    const QString number = ProtocolNomerEdit->text();
    const QString year = QString::number(ProtocolDateTimePicker->date().year());
    if (!Prompts::instance().question(
            this, QStringLiteral("Вы уверены, что хотите удалить протокол № ") + number +
                      QStringLiteral(" за ") + year + QStringLiteral(" год?")))
        return;
    // The protocol's list is read again whatever happens, so the tree shows what is stored.
    auto reread = [this] {
        if (!FCurrentPatsient)
            return;
        TPatsient* patient = FCurrentPatsient;
        LoadPatientProtocols(patient, true, -1);
        SelectNode(patient->node);
        SetSaved(true);
        ProtocolTreeViewClick();
    };
    try {
        Transaction::run(m_dm.ADOConnection, [this] {
            for (Statement* clear : {&m_dm.ADOQueryNapravlenieClear, &m_dm.ADOQueryZakluchenieClear,
                                     &m_dm.ADOQueryVrachClear})
                clear->bind(QStringLiteral("ProtocolID"), FProtocolID)
                    .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
                    .bind(QStringLiteral("OrganizatsiaID"), 1)
                    .execute();
            m_dm.ADOQueryProtocolDelete.bind(QStringLiteral("ProtocolID"), FProtocolID)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
                .bind(QStringLiteral("PatsientID"), FPatsientID)
                .execute();
        });
        Prompts::instance().message(this, QStringLiteral("Протокол № ") + number +
                                              QStringLiteral(" за ") + year +
                                              QStringLiteral(" год удален!"));
    } catch (...) {
        reread();
        throw;
    }
    reread();
}
