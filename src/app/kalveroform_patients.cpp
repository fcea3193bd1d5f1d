/*
 * Handles the patient panel's buttons: adding, editing, deleting and searching register entries
 * through PatientStore, then refreshing the patient tree to match the store. ConnectPatientPanel
 * needs m_patientPanel and m_tree to exist, and it wraps each button handler in guarded. Add and
 * edit read the panel through collect and stop when it yields no value. Both mark the form saved
 * after writing.
 */
#include "kalveroform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "patientpanel.h"
#include "patientstatements.h"
#include "patientstore.h"
#include "patienttree.h"
#include "patsientlistform.h"
#include "prompts.h"
#include "text.h"
#include "treepictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

// The patient panel: one patient of the register, and the search.

void TKalveroForm::ConnectPatientPanel() {
    // Connects a panel signal to a member handler and runs that handler inside guarded, the same
    // way for each button.
    auto handle = [this](void (TPatientPanel::*signal)(), void (TKalveroForm::*handler)()) {
        connect(m_patientPanel, signal, this,
                [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); });
    };
    handle(&TPatientPanel::addClicked, &TKalveroForm::AddPatsientButtonClick);
    handle(&TPatientPanel::editClicked, &TKalveroForm::EditButtonClick);
    handle(&TPatientPanel::deleteClicked, &TKalveroForm::DeletePatsientButtonClick);
    handle(&TPatientPanel::searchClicked, &TKalveroForm::PatsientSearchButtonClick);
    handle(&TPatientPanel::newProtocolClicked, &TKalveroForm::NewProtocolButtonClick);
    // An edit counts as a change only with a patient on the panel.
    connect(m_patientPanel, &TPatientPanel::changed, this, [this] {
        if (m_tree->currentPatient())
            FieldChange();
    });
    connect(m_patientPanel, &TPatientPanel::datesChanged, this, &TKalveroForm::FieldChange);
    connect(m_patientPanel, &TPatientPanel::studyChosen, this, [this](const QString& name) {
        guarded(this, [this, name] { IssledovanieComboBoxChange(name); });
    });
}

void TKalveroForm::AddPatsientButtonClick() {
    // A negative group ID means no group is chosen, so nothing is stored.
    if (m_patientPanel->groupID() < 0) {
        Prompts::instance().message(this, QStringLiteral("Следует сначала выбрать группу (канал "
                                                         "госпистализации), к которой относится "
                                                         "пациент!"));
        return;
    }
    // collect yields no value when the panel's input is not accepted, and the add is then dropped.
    const std::optional<PatientFields> p = m_patientPanel->collect();
    if (!p)
        return;
    // A second click on "Добавить" would store the same patient twice.
    PatientStore store(m_dm);
    // A duplicate is judged by name and card number together, and the user can still choose to add
    // it.
    if (store.IsListed(p->fio, p->karta) &&
        !Prompts::instance().question(this, QStringLiteral("Пациент ") + p->fio +
                                                QStringLiteral(" с амб. картой № ") + p->karta +
                                                QStringLiteral(" уже есть в списке. Добавить "
                                                               "ещё одного?")))
        return;
    // The identifier follows the largest one read with the tree.
    int maxID = m_tree->maxPatientID();
    // Add returns the new patient's ID, which is used below to select the new node.
    const int id = store.Add(*p, maxID);
    SetSaved(true);
    // The new patient is selected, the filter widened to his letter when it hides him.
    m_tree->reloadPatients();
    SelectPatientByID(id, p->fio);
}

void TKalveroForm::EditButtonClick() {
    const std::optional<PatientFields> p = m_patientPanel->collect();
    if (!p)
        return;
    // The record overwritten is the one identified by the form's state, not by the tree's
    // selection.
    PatientStore(m_dm).Update(m_state.patientID(), *p);
    SetSaved(true);
    m_tree->reloadPatients();
}

void TKalveroForm::DeletePatsientButtonClick() {
    // With nothing selected there is no action and no message.
    TPatsient* patient = m_tree->currentPatient();
    if (!patient)
        return;
    auto refuse = [this, patient] {
        Prompts::instance().message(this, QStringLiteral("Пациент ") + patient->FIO +
                                              QStringLiteral(" не может быть удален, \n для него "
                                                             "имеются протоколы!"));
    };
    // This is checked before asking, so the question is never shown for a patient who cannot be
    // deleted.
    if (PatientStore(m_dm).HasProtocols(patient->PatsientID)) {
        refuse();
        return;
    }
    if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите удалить "
                                                           "реквизиты пациента ") +
                                                patient->FIO + u'?'))
        return;
    // Another workstation may have added a protocol for him while the question was open.
    const bool refused = !PatientStore(m_dm).Delete(patient->PatsientID);
    // The patient stays, and the tree loads his protocols again.
    if (refused) {
        refuse();
        m_tree->loadProtocols(patient, true, -1);
        return;
    }
    // Whatever was pending belonged to the patient just deleted; there is no node to return to.
    SetSaved(true);
    m_tree->removePatient(patient);
    // The name comes from the panel's typed text and is read after the node has been removed.
    Prompts::instance().message(this, QStringLiteral("Пациент ") + m_patientPanel->typedName() +
                                          QStringLiteral(" удален!"));
    // Handled as a click on the tree, which no longer has the deleted node.
    ProtocolTreeViewClick();
}

void TKalveroForm::PatsientSearchButtonClick() {
    const PatientSearch search = m_patientPanel->search();

    std::vector<FoundPatient> rows;
    {
        // The destructor of restore puts the cursor back, so an exception from FindPatients cannot
        // leave the wait cursor on.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        rows = FindPatients(search);
    }
    if (rows.empty()) {
        Prompts::instance().message(this, QStringLiteral("Пациенты не найдены"));
        return;
    }
    // The rows are moved into the list dialog; an empty result never reaches it.
    PatsientListForm->setRows(std::move(rows));
    if (PatsientListForm->exec() != QDialog::Accepted)
        return;
    SelectPatientByID(PatsientListForm->ChosenPatsientID, PatsientListForm->ChosenPatsientFIO);
    m_tree->setFocus(Qt::OtherFocusReason); // not "Удалить", where the search button was
}

std::vector<FoundPatient> TKalveroForm::FindPatients(const PatientSearch& search) {
    return PatientStore(m_dm).Find(search);
}
