#include "kalveroform.h"

#include "clock.h"
#include "errorbox.h"
#include "patienttree.h"
#include "pluginhost.h"
#include "prompts.h"
#include "protocolpanel.h"
#include "text.h"

#include <QAction>

// New, stored and deleted protocols: the protocol panel's buttons and the tree they change.

void TKalveroForm::ConnectProtocolPanel() {
    connect(m_protocolPanel, &TProtocolPanel::changed, this, &TKalveroForm::FieldChange);
    connect(m_protocolPanel, &TProtocolPanel::pluginMessage, this, &TKalveroForm::NotifyPlugins);
    auto handle = [this](void (TProtocolPanel::*signal)(), void (TKalveroForm::*handler)()) {
        connect(m_protocolPanel, signal, this,
                [this, handler] { guarded(this, [this, handler] { (this->*handler)(); }); });
    };
    handle(&TProtocolPanel::saveClicked, &TKalveroForm::SaveProtocolButtonClick);
    handle(&TProtocolPanel::addClicked, &TKalveroForm::AddProtocolButtonClick);
    handle(&TProtocolPanel::deleteClicked, &TKalveroForm::DelProtocolButtonClick);
    connect(m_protocolPanel, &TProtocolPanel::historyClicked, this,
            [this] { guarded(this, [this] { ShowProtocolHistory(m_tree->currentProtocol()); }); });
}

void TKalveroForm::NotifyPlugins(const QString& message) {
    emit pluginMessage(message);
    if (Plugins)
        Plugins->NotifyPlugins(message);
}

void TKalveroForm::ShowStoredProtocol(int protocolID) {
    m_state.setProtocol(protocolID);
    m_protocolPanel->showStored();
    PrintAction->setEnabled(true);
}

void TKalveroForm::ShowUnloadedProtocol() {
    m_state.setProtocol(0);
    m_protocolPanel->showUnloaded();
    PrintAction->setEnabled(false);
}

void TKalveroForm::NewProtocolButtonClick() {
    TPatsient* patient = m_tree->currentPatient();
    if (!patient)
        return;
    // The new protocol has no identifier until it is added: nothing may load or store under
    // the one clicked last.
    m_state.setProtocol(0);
    m_state.setPatient(patient->PatsientID);
    m_tree->loadProtocols(patient, false, -1);
    m_protocolPanel->startNew({patient->FIO, patient->Pol, patient->Karta},
                              patient->LatestProtocol ? patient->LatestProtocol->ProtocolID : 0);
    PrintAction->setEnabled(false);
    ShowPanel(true);
    FieldChange(); // a new protocol is unsaved until it is added
}

bool TKalveroForm::KeepsNumberAndYear() const {
    const QModelIndex node = m_tree->currentIndex();
    if (!m_tree->currentProtocol())
        return false;
    const ProtocolRecord shown = m_protocolPanel->collect();
    const QString year = QString::number(shown.date.year());
    const QString t = node.data().toString();
    const qsizetype bracket = t.indexOf(u'[');
    return bracket >= 0 && shown.nomer == text::trimRight(t.left(bracket)) &&
           t.mid(bracket + 1).startsWith(year + u']');
}

void TKalveroForm::StoreProtocol(bool adding) {
    if (!m_protocolPanel->validate())
        return;
    // A date ahead of today is mostly a slip of the keyboard; the user confirms it.
    if (const QDate date = m_protocolPanel->collect().date;
        date > Clock::today() &&
        !Prompts::instance().question(
            this, QStringLiteral("Дата протокола %1 позже сегодняшней. Сохранить протокол с этой "
                                 "датой?")
                      .arg(date.toString(QStringLiteral("dd.MM.yyyy")))))
        return;
    using Outcome = ProtocolStore::Outcome;
    const ProtocolStore::Result result = m_protocolPanel->store(adding, KeepsNumberAndYear());
    TPatsient* patient = PanelPatient();
    switch (result.outcome) {
    case Outcome::NumberTaken:
    case Outcome::PatientGone:
        return;
    case Outcome::ProtocolGone:
        // What is on screen became a new protocol of the patient.
        PrintAction->setEnabled(false);
        if (patient) {
            m_tree->loadProtocols(patient, true, -1);
            m_tree->selectQuietly(m_tree->nodes().indexOf(patient));
            m_tree->markEdited(m_tree->currentIndex());
        }
        return;
    case Outcome::Stored:
        break;
    }
    // The patient's protocols are read again: the order of the tree and the latest protocol
    // follow a changed date or number, and the stored protocol becomes the current one.
    if (patient) {
        m_tree->loadProtocols(patient, true, result.protocolID);
        m_tree->expand(m_tree->nodes().indexOf(patient));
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
    // The protocol's list is read again whatever happens, so the tree shows what is stored.
    auto reread = [this] {
        TPatsient* patient = PanelPatient();
        if (!patient)
            return;
        m_tree->loadProtocols(patient, true, -1);
        m_tree->selectQuietly(m_tree->nodes().indexOf(patient));
        SetSaved(true);
        ProtocolTreeViewClick();
    };
    try {
        if (!m_protocolPanel->deleteShown())
            return;
    } catch (...) {
        reread();
        throw;
    }
    reread();
}
