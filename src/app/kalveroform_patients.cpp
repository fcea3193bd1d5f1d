#include "kalveroform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "patientstatements.h"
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

void TKalveroForm::ShowPatient(const TPatsient& patient) {
    PatsientEdit->setText(patient.FIO);
    const int pol = PolComboBox->findText(patient.Pol);
    if (pol >= 0)
        PolComboBox->setCurrentIndex(pol);
    KartaEdit->setText(patient.Karta);
    const int group = int(FGroupIDs.indexOf(QString::number(patient.PatsientGroupID)));
    if (group >= 0)
        PatsientGroupComboBox->setCurrentIndex(group);
}

int TKalveroForm::SelectedGroupID() const {
    const int i = PatsientGroupComboBox->currentIndex();
    return i < 0 || i >= FGroupIDs.size() ? -1 : FGroupIDs[i].toInt();
}

void TKalveroForm::PatientFieldChange() {
    if (PatsientOf(ProtocolTreeView->currentItem()))
        FieldChange();
}

bool TKalveroForm::CheckPatientFields() {
    PatsientEdit->setText(text::normalisePersonName(PatsientEdit->text()));
    const std::pair<QString, QString> checks[] = {
        {PatsientEdit->text(), QStringLiteral("Заполните, пожалуйста, Ф.И.О.")},
        {PolComboBox->currentText(), QStringLiteral("Укажите, пожалуйста, пол.")},
        {KartaEdit->text(), QStringLiteral("Ведите, пожалуйста, номер амбулаторной карты.")},
        {PatsientGroupComboBox->currentText(),
         QStringLiteral("Ведите, пожалуйста, группу, к которой относится пациент.")},
    };
    for (const auto& [value, message] : checks)
        if (value.isEmpty()) {
            Prompts::instance().message(this, message);
            return false;
        }
    return true;
}

void TKalveroForm::AddPatsientButtonClick() {
    if (SelectedGroupID() < 0) {
        Prompts::instance().message(this, QStringLiteral("Следует сначала выбрать группу (канал "
                                                         "госпистализации), к которой относится "
                                                         "пациент!"));
        return;
    }
    if (!CheckPatientFields())
        return;
    // The identifier follows the largest one read with the tree; when another workstation took
    // it meanwhile, the largest is read again.
    bool first = true;
    Transaction::run(m_dm.ADOConnection, [this, &first] {
        if (!first)
            FMaxPatsientID = m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
        first = false;
        m_dm.ADOQueryPatsientInsert.bind(QStringLiteral("PatsientID"), FMaxPatsientID + 1)
            .bind(QStringLiteral("FIO"), PatsientEdit->text())
            .bind(QStringLiteral("Pol"), PolComboBox->currentText())
            .bind(QStringLiteral("Karta"), KartaEdit->text())
            .bind(QStringLiteral("PatsientGroupID"), SelectedGroupID())
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
    });
    SetSaved(true);
    ReloadPatients();
}

void TKalveroForm::EditButtonClick() {
    if (!CheckPatientFields())
        return;
    // Every write goes through the write turn, which also reaches a restarted server again.
    Transaction::run(m_dm.ADOConnection, [this] {
        m_dm.ADOQueryPatsientUpdate.bind(QStringLiteral("FIO"), PatsientEdit->text())
            .bind(QStringLiteral("Pol"), PolComboBox->currentText())
            .bind(QStringLiteral("Karta"), KartaEdit->text())
            .bind(QStringLiteral("PatsientGroupID"), SelectedGroupID())
            .bind(QStringLiteral("PatsientID"), m_state.patientID())
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
    });
    SetSaved(true);
    ReloadPatients();
}

void TKalveroForm::DeletePatsientButtonClick() {
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient)
        return;
    auto hasProtocols = [this, patient] {
        Statement& count = m_dm.ADOQueryProtocolCount;
        count.bind(QStringLiteral("PatsientID"), patient->PatsientID)
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        return count.scalar(QStringLiteral("ProtocolCount")) != 0;
    };
    auto refuse = [this, patient] {
        Prompts::instance().message(this, QStringLiteral("Пациент ") + patient->FIO +
                                              QStringLiteral(" не может быть удален, \n для него "
                                                             "имеются протоколы!"));
    };
    if (hasProtocols()) {
        refuse();
        return;
    }
    if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите удалить "
                                                           "реквизиты пациента ") +
                                                patient->FIO + u'?'))
        return;
    // Counted again in the write: another workstation may have added a protocol for him while
    // the question was open, and a protocol must never outlive its patient.
    bool refused = false;
    Transaction::run(m_dm.ADOConnection, [this, patient, &hasProtocols, &refused] {
        refused = hasProtocols();
        if (!refused)
            m_dm.ADOQueryPatsientDelete.bind(QStringLiteral("PatsientID"), patient->PatsientID)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .execute();
    });
    if (refused) {
        refuse();
        LoadPatientProtocols(patient, true, -1);
        return;
    }
    // Whatever was pending belonged to the patient just deleted; there is no node to return to.
    SetSaved(true);
    FEditedNode = nullptr;
    FCurrentPatsient = nullptr;
    m_selectingQuietly = true;
    delete patient->node;
    m_selectingQuietly = false;
    std::erase_if(m_patients, [patient](const auto& owned) { return owned.get() == patient; });
    Prompts::instance().message(this, QStringLiteral("Пациент ") + PatsientEdit->text() +
                                          QStringLiteral(" удален!"));
    ProtocolTreeViewClick();
}

void TKalveroForm::PatsientSearchButtonClick() {
    PatientSearch search;
    search.name = PatsientEdit->text();
    search.pol = PolComboBox->currentText();
    search.karta = KartaEdit->text();
    search.groupID = SelectedGroupID();
    if (ProtocolDateFrom->isEnabled())
        search.from = ProtocolDateFrom->date();
    if (ProtocolDateTo->isEnabled())
        search.to = ProtocolDateTo->date();

    std::vector<TPatsientListForm::Row> rows;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        rows = FindPatients(search);
    }
    PatsientListForm->setRows(std::move(rows));
    if (PatsientListForm->exec() == QDialog::Accepted)
        SelectPatientByID(PatsientListForm->ChosenPatsientID, PatsientListForm->ChosenPatsientFIO);
}

std::vector<TPatsientListForm::Row> TKalveroForm::FindPatients(const PatientSearch& search) {
    std::vector<TPatsientListForm::Row> rows;
    {
        Statement& find = m_dm.ADOQueryPatsientFind;
        find.setText({patientSearchStatement(search)});
        if (search.from.isValid())
            find.bind(QStringLiteral("ProtocolDateFrom"), search.from);
        if (search.to.isValid())
            find.bind(QStringLiteral("ProtocolDateTo"), search.to);
        find.open();
        while (find.next())
            rows.push_back({find.integer(QStringLiteral("PatsientID")),
                            find.text(QStringLiteral("PatsientFIO")),
                            find.text(QStringLiteral("PatsientPol")),
                            find.text(QStringLiteral("PatsientKarta"))});
        find.close();
    }
    return rows;
}
