/*
 * Adds the DICOM page to the settings window and shows the worklist and archive actions only when
 * their servers are configured. It also opens the worklist window, which is created once and then
 * kept. Through leaveCurrent, that window asks whether unsaved edits may be dropped.
 * NewProtocolFromWorklist then switches the study if it differs, selects the patient and starts a
 * new protocol. Finally it fills the protocol with the examination from the chosen worklist entry.
 */
#include "kalveroform.h"

#include "dicomsettingspage.h"
#include "errorbox.h"
#include "named.h"
#include "patienttree.h"
#include "prompts.h"
#include "protocolpanel.h"
#include "settingsform.h"
#include "settingsstore.h"
#include "worklistform.h"

#include <QAction>
#include <QTabWidget>

// The hospital's worklist: its page in the settings, its window and the protocols it begins.

void TKalveroForm::ConnectWorklist() {
    auto* page = new TDicomSettingsPage;
    SettingsForm->SettingsPageControl->addTab(page, QStringLiteral("DICOM"));
    connect(page, &TDicomSettingsPage::saved, this, [this] {
        ShowDicomActions();
        SettingsForm->done(TSettingsForm::Yes); // stored: no filter to apply
    });
    // Also called once here, so the actions match the stored settings from the start.
    ShowDicomActions();
}

void TKalveroForm::ShowDicomActions() {
    // A department without a worklist server or an archive sees nothing of them.
    const DicomSettings settings = StoredDicomSettings();
    WorklistAction->setVisible(settings.worklist.configured());
    ArchiveAction->setVisible(settings.archive.configured());
}

void TKalveroForm::WorklistActionExecute() {
    if (!WorklistForm) {
        WorklistForm = named(new TWorklistForm(m_dm, this), "WorklistForm");
        WorklistForm->leaveCurrent = [this] {
            if (!m_state.saved() &&
                !Prompts::instance().question(this, KalveroState::LeaveUnsavedQuestion()))
                return false;
            // Marked saved only once the user agreed, so nothing asks again on the way to the new
            // protocol.
            SetSaved(true);
            return true;
        };
        WorklistForm->openNewProtocol = [this](const WorklistChoice& choice) {
            guarded(this, [this, &choice] { NewProtocolFromWorklist(choice); });
        };
    }
    WorklistForm->Open(StoredDicomSettings());
}

void TKalveroForm::NewProtocolFromWorklist(const WorklistChoice& choice) {
    if (choice.studyName != m_state.studyName()) {
        IssledovanieComboBoxChange(choice.studyName);
        // The selector is refilled after the change so it shows the study now held in the state.
        FillStudySelector(m_state.study());
    }
    SelectPatientByID(choice.patientID, choice.patientName);
    const TPatsient* patient = m_tree->currentPatient();
    // SelectPatientByID may leave another node current when even the letter filter hides this
    // patient.
    if (!patient || patient->PatsientID != choice.patientID) {
        Prompts::instance().message(
            this, QStringLiteral("Пациент %1 есть в регистре, но не виден при нынешнем фильтре. "
                                 "Снимите ограничения фильтра в настройках.")
                      .arg(choice.patientName));
        return;
    }
    NewProtocolButtonClick();
    // Filled in only after the new protocol has been started on the panel.
    m_protocolPanel->setExamination(choice.entry.date, choice.age,
                                    {choice.entry.accessionNumber, choice.studyInstanceUID,
                                     choice.entry.referringPhysician, choice.entry.birthDate});
    raise();
    activateWindow();
}
