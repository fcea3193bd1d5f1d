/*
 * Opens the awaited results window, which is created once and then kept, and lets a chosen result
 * lead to its protocol. OpenProtocolByID asks before unsaved edits are dropped and selects the
 * patient, widening the filter by letter if needed. It then loads that patient's protocols with
 * the chosen one current, shows it and brings this window to the front.
 */
#include "kalveroform.h"

#include "errorbox.h"
#include "named.h"
#include "patienttree.h"
#include "pendingresultsform.h"
#include "prompts.h"

// The awaited results window and the protocols it hands over.

void TKalveroForm::PendingResultsActionExecute() {
    if (!PendingResultsForm) {
        PendingResultsForm = named(new TPendingResultsForm(m_dm, this), "PendingResultsForm");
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
    // Marked saved before selecting, so the tree click inside SelectPatientByID does not ask a
    // second time.
    SetSaved(true);
    SelectPatientByID(patientID, name);
    TPatsient* patient = m_tree->currentPatient();
    if (!patient || patient->PatsientID != patientID)
        return; // not in the tree under the filter: the register shows what it can
    m_tree->loadProtocols(patient, true, protocolID);
    m_tree->expand(m_tree->nodes().indexOf(patient));
    if (m_tree->currentProtocol())
        ProtocolTreeViewClick();
    raise();
    activateWindow();
}
