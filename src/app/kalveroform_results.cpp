#include "kalveroform.h"

#include "errorbox.h"
#include "pendingresultsform.h"
#include "prompts.h"

#include <QTreeWidget>

// The awaited results window and the protocols it hands over.

void TKalveroForm::PendingResultsActionExecute() {
    if (!PendingResultsForm) {
        PendingResultsForm = new TPendingResultsForm(m_dm, this);
        PendingResultsForm->openProtocol = [this](const PendingResult& r) {
            guarded(this, [this, &r] { OpenProtocolByID(r.patientID, r.patient, r.protocolID); });
        };
    }
    PendingResultsForm->Open(m_state.study(), m_state.studyName());
}

void TKalveroForm::OpenProtocolByID(int patientID, const QString& name, int protocolID) {
    if (!m_state.saved() &&
        !Prompts::instance().question(this, KalveroState::LeaveUnsavedQuestion()))
        return;
    SetSaved(true);
    SelectPatientByID(patientID, name);
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient || patient->PatsientID != patientID)
        return; // not in the tree under the filter: the register shows what it can
    LoadPatientProtocols(patient, true, protocolID);
    patient->node->setExpanded(true);
    if (ProtocolOf(ProtocolTreeView->currentItem()))
        ProtocolTreeViewClick();
    raise();
    activateWindow();
}
