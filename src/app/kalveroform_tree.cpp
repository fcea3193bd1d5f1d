/*
 * Turns a choice in the patient tree into what the right side shows: the register for the root,
 * the patient panel for a patient, the protocol panel for a protocol. Leaving unsaved edits always
 * goes through a yes/no question. A refusal puts the selection back on the edited node, and a yes
 * marks the state saved. SelectPatientByID finds a patient by ID; if the filter hides the patient,
 * it sets the filter to the name's first letter, reloads and tries once more. Changing the study
 * and applying the filter from the settings both set the filter on the tree again.
 */
#include "kalveroform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "patientpanel.h"
#include "patienttree.h"
#include "prompts.h"
#include "protocolpanel.h"

#include <QAction>

// What a choice in the tree shows, the study selector and the filter.

void TKalveroForm::ShowPanel(bool protocolPanel) {
    m_patientPanel->setVisible(!protocolPanel);
    m_protocolPanel->setVisible(protocolPanel);
}

TPatsient* TKalveroForm::PanelPatient() const {
    return m_tree->findPatient(m_state.patientID());
}

void TKalveroForm::ProtocolTreeViewClick() {
    if (!m_state.saved()) {
        if (!Prompts::instance().question(this, KalveroState::LeaveUnsavedQuestion())) {
            // A refusal only returns the selection to the node being edited; the panels keep what
            // they show.
            m_tree->selectQuietly(m_tree->editedNode());
            return;
        }
        SetSaved(true);
    }
    if (m_tree->rootSelected()) {
        ShowPanel(false);
        const KalveroState::Filter& listed = m_tree->filterShown();
        // True only when no limit narrows the list and the root has no rows, so a list emptied by
        // a filter is told apart from an empty register.
        m_patientPanel->showRegister(listed.letter == u"Все" && !listed.studyOnly &&
                                     !listed.notPrinted &&
                                     m_tree->nodes().rowCount(m_tree->nodes().rootIndex()) == 0);
        PrintAction->setEnabled(false);
    } else if (TPatsient* patient = m_tree->currentPatient()) {
        ShowPanel(false);
        m_patientPanel->showPatient(*patient);
        m_state.setPatient(patient->PatsientID);
        PrintAction->setEnabled(false);
    } else if (TProtocol* protocol = m_tree->currentProtocol()) {
        ShowPanel(true);
        const TPatsient* p = protocol->patsient;
        m_state.setPatient(p->PatsientID);
        m_patientPanel->setStudyChooserEnabled(false);
        try {
            m_protocolPanel->showProtocol(protocol->ProtocolID, {p->FIO, p->Pol, p->Karta});
        } catch (...) {
            // What did load may be mixed with the previous protocol: nothing of it may be
            // stored over the protocol selected.
            ShowUnloadedProtocol();
            SetSaved(true); // a load that failed is no change of the user's
            throw;
        }
        ShowStoredProtocol(protocol->ProtocolID);
    }
    // Also reached when no node is current; every path that passes the question ends with the
    // state marked saved.
    SetSaved(true);
}

void TKalveroForm::SelectPatientByID(int id, const QString& name) {
    auto select = [this, id] {
        if (const TPatsient* p = m_tree->findPatient(id)) {
            SetSaved(true);
            m_tree->selectQuietly(m_tree->nodes().indexOf(p));
            ProtocolTreeViewClick();
            return true;
        }
        return false;
    };
    if (select())
        return;
    // A letter outside the Basic Multilingual Plane takes two UTF-16 units.
    QString letter = name.left(!name.isEmpty() && name[0].isHighSurrogate() ? 2 : 1);
    // Only ASCII lower-case letters are raised: "smith" filters by "S", while a Cyrillic first
    // letter is kept as written.
    if (letter.size() == 1 && letter[0] >= u'a' && letter[0] <= u'z')
        letter = letter.toUpper();
    // The study and not-printed limits stay as they are; only the letter changes.
    m_tree->applyFilter(letter, m_state.filter().studyOnly, m_state.filter().notPrinted);
    // The selector is told about the letter so it matches the filter now on the tree.
    if (SelectFilterLetter)
        SelectFilterLetter(letter);
    m_tree->reloadPatients();
    // A second miss leaves the current node as it is; callers compare the current patient's ID
    // themselves.
    select();
}

void TKalveroForm::IssledovanieComboBoxChange(const QString& name) {
    Statement& q = m_dm.ADOQueryIssledovanieID;
    q.bind(QStringLiteral("Issledovanie"), name).open();
    // An unknown study name changes nothing, and the query is closed on both paths.
    if (!q.next()) {
        q.close();
        return;
    }
    m_state.setStudy(q.integer(QStringLiteral("IssledovanieID")), name);
    q.close();
    m_tree->nodes().setStudyName(name);
    // The filter is applied again so that a study-only limit follows the study just chosen.
    m_tree->applyFilter(m_state.filter().letter, m_state.filter().studyOnly,
                        m_state.filter().notPrinted);
    m_tree->rebuild();
    m_protocolPanel->refreshConclusions();
    m_protocolPanel->showStudy();
}

void TKalveroForm::ApplyFilterFromSettings(const QString& letter, bool studyOnly, bool notPrinted) {
    if (!m_state.saved()) {
        if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите настроить "
                                                               "фильтр, не сохранив последние "
                                                               "изменения?")))
            return;
        SetSaved(true);
    }
    m_tree->applyFilter(letter, studyOnly, notPrinted);
    m_tree->reloadPatients();
    // The state takes the filter only after the tree has it, and the root is then shown through
    // the usual click path.
    m_state.setFilter({letter, studyOnly, notPrinted});
    m_tree->selectRoot();
    ProtocolTreeViewClick();
}
