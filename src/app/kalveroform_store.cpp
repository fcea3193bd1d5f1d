#include "kalveroform.h"

#include "clock.h"
#include "conclusions.h"
#include "entrylist.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "prompts.h"
#include "protocolrecord.h"
#include "protocolstore.h"
#include "text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

// New, stored and deleted protocols.

void TKalveroForm::ConnectProtocolButtons() {
    auto handler = [this](QPushButton* b, void (TKalveroForm::*f)()) {
        connect(b, &QPushButton::clicked, this,
                [this, f] { guarded(this, [this, f] { (this->*f)(); }); });
    };
    handler(SaveProtocolButton, &TKalveroForm::SaveProtocolButtonClick);
    handler(AddProtocolButton, &TKalveroForm::AddProtocolButtonClick);
    handler(DelProtocolButton, &TKalveroForm::DelProtocolButtonClick);
}

void TKalveroForm::ShowStoredProtocol(int protocolID) {
    m_state.setProtocol(protocolID);
    for (QPushButton* b : {SaveProtocolButton, AddProtocolButton, DelProtocolButton})
        b->show();
    PrintAction->setEnabled(true);
}

void TKalveroForm::ShowUnloadedProtocol() {
    m_state.setProtocol(0);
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
    m_conclusions->setEntries({});
    m_physicians->setEntries({});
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
    m_state.setProtocol(0);
    FCurrentPatsient = patient;
    m_state.setPatient(patient->PatsientID);
    OrganizatsiaEdit1->setText(m_state.organisationName());
    OtdelenieEdit1->setText(m_state.departmentName());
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
    m_physicians->clearTyped();
    m_conclusions->setEntries({});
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
    ProtocolNomerEdit->setText(QString::number(
        ProtocolStore(m_dm).ProposeNumber(m_state.study(), ProtocolDateTimePicker->date().year())));
}

ProtocolRecord TKalveroForm::CollectProtocol() const {
    ProtocolRecord p;
    p.protocolID = m_state.protocolID();
    p.patientID = m_state.patientID();
    p.study = m_state.study();
    p.nomer = ProtocolNomerEdit->text();
    p.date = ProtocolDateTimePicker->date();
    p.vozrast = VozrastMaskEdit->text();
    p.pol = PolEdit1->text();
    p.adres = AdresMemo->toPlainText();
    p.istor = IstorEdit->text();
    p.otdelenie = OtdelenieComboBox->currentText();
    p.anamnez = AnamnezMemo->toPlainText();
    p.anestezia = AnesteziaComboBox->currentText();
    p.apparat = ApparatComboBox->currentText();
    for (size_t i = 0; i < ProcedureFields.size(); ++i)
        p.procedures[i] = ProcedureFields[i].box->currentText();
    p.text = ProtocolMemo->toPlainText();
    p.conclusions = m_conclusions->entries();
    p.physicians = m_physicians->entries();
    p.results = {CollectResult(0), CollectResult(1)};
    return p;
}

bool TKalveroForm::ValidateProtocol() {
    if (const auto problem = CheckProtocol(CollectProtocol())) {
        Prompts::instance().message(this, problem->message);
        return false;
    }
    return true;
}

bool TKalveroForm::KeepsNumberAndYear() const {
    const QTreeWidgetItem* node = ProtocolTreeView->currentItem();
    if (!ProtocolOf(node))
        return false;
    const QString year = QString::number(ProtocolDateTimePicker->date().year());
    const QString t = node->text(0);
    const qsizetype bracket = t.indexOf(u'[');
    return bracket >= 0 && ProtocolNomerEdit->text() == text::trimRight(t.left(bracket)) &&
           t.mid(bracket + 1).startsWith(year + u']');
}

void TKalveroForm::StoreProtocol(bool adding) {
    if (!ValidateProtocol())
        return;
    using Outcome = ProtocolStore::Outcome;
    const ProtocolStore::Result result =
        ProtocolStore(m_dm).Store(CollectProtocol(), adding, KeepsNumberAndYear());
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient)
        patient = FCurrentPatsient;
    switch (result.outcome) {
    case Outcome::NumberTaken:
        Prompts::instance().message(this, QStringLiteral("Протокол с номером ") +
                                              ProtocolNomerEdit->text() +
                                              QStringLiteral(" уже существует"));
        return;
    case Outcome::PatientGone:
        Prompts::instance().message(this, QStringLiteral("Пациент удалён на другом рабочем "
                                                         "месте: протокол не записан."));
        return;
    case Outcome::ProtocolGone:
        // The text stays on screen as a new protocol of the patient, to be added if wanted.
        Prompts::instance().message(this, QStringLiteral("Протокол удалён на другом рабочем "
                                                         "месте: изменения не записаны. Они "
                                                         "остаются на экране, их можно добавить "
                                                         "как новый протокол."));
        m_state.setProtocol(0);
        SaveProtocolButton->hide();
        DelProtocolButton->hide();
        PrintAction->setEnabled(false);
        if (patient) {
            LoadPatientProtocols(patient, true, -1);
            SelectNode(patient->node);
            FEditedNode = patient->node;
        }
        return;
    case Outcome::Stored:
        break;
    }
    // Lists are read again after the write, so that the write turn is not held for reading.
    if (result.listsGrew) {
        FillVrachs();
        FillApparats();
        FillAnestezias();
        FillOtdelenieTypes();
    }
    FillZakluchenies();
    // The patient's protocols are read again: the order of the tree and the latest protocol
    // follow a changed date or number, and the stored protocol becomes the current one.
    if (patient) {
        LoadPatientProtocols(patient, true, result.protocolID);
        patient->node->setExpanded(true);
    }
    ShowStoredProtocol(result.protocolID);
    SetSaved(true);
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
        ProtocolStore(m_dm).Delete(m_state.protocolID(), m_state.study(), m_state.patientID());
        Prompts::instance().message(this, QStringLiteral("Протокол № ") + number +
                                              QStringLiteral(" за ") + year +
                                              QStringLiteral(" год удален!"));
    } catch (...) {
        reread();
        throw;
    }
    reread();
}
