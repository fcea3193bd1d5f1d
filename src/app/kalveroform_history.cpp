/*
 * Shows one protocol's change history in a modal dialog. The dialog's heading joins the current
 * organisation, department and study with the protocol's patient. Printing a version from the
 * dialog goes straight to the print form and never passes through the on-screen editor.
 */
#include "kalveroform.h"

#include "errorbox.h"
#include "historyform.h"
#include "kalverodatamodule.h"
#include "printform.h"
#include "settingsform.h"

// The change history of a protocol and the printing of one of its versions.

void TKalveroForm::ShowProtocolHistory(const TProtocol* protocol) {
    if (!protocol || !protocol->patsient)
        return;
    HistoryHeading heading;
    heading.organisation = m_state.organisationName();
    heading.department = m_state.departmentName();
    heading.study = m_state.studyName();
    heading.patientName = protocol->patsient->FIO;
    heading.sex = protocol->patsient->Pol;
    heading.card = protocol->patsient->Karta;
    heading.format =
        SettingsForm->ProtocolFormat() == 1 ? DocumentFormat::Rtf : DocumentFormat::Html;
    TProtocolHistoryForm form(m_dm.ADOConnection, protocol->ProtocolID, heading, this);
    // The chosen version's data replaces whatever the print form held, so WriteRecordDocument
    // writes that version rather than the editor's fields.
    connect(&form, &TProtocolHistoryForm::printRequested, this, [this](const TProtocolData& d) {
        guarded(this, [&] {
            PrintForm->ProtocolData = d;
            WriteRecordDocument();
            ShowPrintDocument();
        });
    });
    form.exec();
}
