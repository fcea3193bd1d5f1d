#include "kalveroform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "patientpanel.h"
#include "patientstatements.h"
#include "patsientlistform.h"
#include "prompts.h"
#include "protocolpanel.h"
#include "text.h"
#include "treepictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

// The tree of patients and protocols, its filter and the study selector.

void TKalveroForm::ApplyPatientFilter(const QString& letter, bool studyOnly, bool notPrinted) {
    if (letter.isEmpty())
        return;
    m_patientListLines = {patientListStatement(letter, studyOnly, notPrinted, m_state.study())};
    m_patientListTables = {"Patsient"};
    if (studyOnly || notPrinted)
        m_patientListTables.push_back("Protocol");
    m_dm.ADOQueryPatsientList.setText(m_patientListLines);
    if (!TreeShowsPatientList())
        OpenPatientList();
}

// True when the statement would read exactly the patients the tree holds: the same text and
// nothing it reads written since they were read. A study change then keeps them instead of
// reading a register of many thousands again.
bool TKalveroForm::TreeShowsPatientList() {
    if (!RootNode() || m_treeMark.isEmpty() || m_treeStatement != m_dm.ADOQueryPatsientList.text())
        return false;
    return m_dm.ADOConnection.changeMark(m_patientListTables) == m_treeMark;
}

void TKalveroForm::OpenPatientList() {
    // Taken before the read: a write during it shows as a change.
    m_listMark = m_dm.ADOConnection.changeMark(m_patientListTables);
    m_dm.ADOQueryPatsientList.open();
}

// Every patient node back to unread, as a rebuild leaves it.
void TKalveroForm::ForgetProtocols() {
    FEditedNode = nullptr;
    FCurrentPatsient = nullptr;
    ProtocolTreeView->setCurrentItem(nullptr);
    for (const auto& p : m_patients) {
        if (!p->Loaded)
            continue;
        p->node->setExpanded(false);
        qDeleteAll(p->node->takeChildren());
        p->node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        p->Loaded = false;
        p->LatestProtocol = nullptr;
    }
    m_protocols.clear();
}

void TKalveroForm::ClearTree() {
    FEditedNode = nullptr;
    FCurrentPatsient = nullptr;
    ProtocolTreeView->clear();
    m_protocols.clear();
    m_patients.clear();
    m_treeStatement.clear();
    m_treeMark.clear();
}

void TKalveroForm::RebuildTree() {
    Statement& list = m_dm.ADOQueryPatsientList;
    if (!list.isOpen()) {
        if (TreeShowsPatientList()) {
            ForgetProtocols();
            RootNode()->setText(0, m_state.studyName());
            RootNode()->setExpanded(true);
            ProtocolTreeView->scrollToTop();
            FMaxPatsientID = m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
            return;
        }
        OpenPatientList();
    }
    ClearTree();
    m_treeStatement = list.text();
    m_treeMark = std::exchange(m_listMark, QString());

    auto* root = new QTreeWidgetItem(QStringList{m_state.studyName()});
    root->setIcon(0, pictureIcon(StudyPicture));
    ProtocolTreeView->addTopLevelItem(root);

    QList<QTreeWidgetItem*> children;
    while (list.next()) {
        auto p = std::make_unique<TPatsient>();
        p->PatsientID = list.integer(QStringLiteral("PatsientID"));
        p->FIO = list.text(QStringLiteral("FIO"));
        p->Pol = list.text(QStringLiteral("Pol"));
        p->Karta = list.text(QStringLiteral("Karta"));
        p->PatsientGroupID = list.integer(QStringLiteral("PatsientGroupID"));
        p->node = new QTreeWidgetItem(QStringList{p->FIO});
        p->node->setIcon(0, pictureIcon(p->Pol == u"Ж" ? FemalePicture : MalePicture));
        p->node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(p.get()));
        // The expand mark shows before the protocols are read, as a placeholder would.
        p->node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        children << p->node;
        m_patients.push_back(std::move(p));
    }
    list.close();
    root->addChildren(children);
    root->setExpanded(true);

    FMaxPatsientID = m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
    ProtocolTreeView->setCurrentItem(nullptr);
}

void TKalveroForm::ShowPanel(bool protocolPanel) {
    m_patientPanel->setVisible(!protocolPanel);
    m_protocolPanel->setVisible(protocolPanel);
}

TPatsient* TKalveroForm::PatsientOf(const QTreeWidgetItem* node) const {
    if (!node || !node->parent() || node->parent()->parent())
        return nullptr;
    return static_cast<TPatsient*>(node->data(0, Qt::UserRole).value<void*>());
}

TProtocol* TKalveroForm::ProtocolOf(const QTreeWidgetItem* node) const {
    if (!node || !node->parent() || !node->parent()->parent())
        return nullptr;
    return static_cast<TProtocol*>(node->data(0, Qt::UserRole).value<void*>());
}

QTreeWidgetItem* TKalveroForm::RootNode() const {
    return ProtocolTreeView->topLevelItem(0);
}

void TKalveroForm::SelectNode(QTreeWidgetItem* node) {
    m_selectingQuietly = true;
    ProtocolTreeView->setCurrentItem(node);
    m_selectingQuietly = false;
}

void TKalveroForm::LoadPatientProtocols(TPatsient* patient, bool force, int selectID) {
    if (patient->Loaded && !force)
        return;
    QTreeWidgetItem* node = patient->node;
    const bool wasOpen = node->isExpanded();
    m_selectingQuietly = true; // the selection may move off a protocol that goes
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    m_selectingQuietly = false;
    for (QTreeWidgetItem* child : children) {
        if (TProtocol* p = ProtocolOf(child))
            std::erase_if(m_protocols, [p](const auto& owned) { return owned.get() == p; });
        if (FEditedNode == child)
            FEditedNode = nullptr;
        delete child;
    }

    Statement& list = m_dm.ADOQueryProtocolList;
    list.bind(QStringLiteral("PatsientID"), patient->PatsientID)
        .bind(QStringLiteral("IssledovanieID"), m_state.study())
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    TProtocol* latest = nullptr;
    QDateTime latestDate;
    QTreeWidgetItem* remembered = nullptr;
    while (list.next()) {
        auto p = std::make_unique<TProtocol>();
        p->ProtocolID = list.integer(QStringLiteral("ProtocolID"));
        p->patsient = patient;
        p->node = new QTreeWidgetItem(QStringList{protocolNodeText(
            list.integer(QStringLiteral("Nomer")), list.integer(QStringLiteral("Year")))});
        p->node->setIcon(0, pictureIcon(list.integer(QStringLiteral("State")) > 0
                                            ? PrintedPicture
                                            : NotPrintedPicture));
        p->node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(p.get()));
        node->addChild(p->node);
        // Among equal dates the first in number order stays the latest.
        const QDateTime date = list.dateTime(QStringLiteral("ProtocolDate"));
        if (!latest || date > latestDate) {
            latest = p.get();
            latestDate = date;
        }
        if (selectID >= 0 && selectID == p->ProtocolID)
            remembered = p->node;
        m_protocols.push_back(std::move(p));
    }
    list.close();
    patient->Loaded = true;
    patient->LatestProtocol = latest;
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (force && wasOpen)
        node->setExpanded(true);
    if (remembered) {
        SelectNode(remembered);
    }
}

void TKalveroForm::ProtocolTreeViewSelectionChanged(QTreeWidgetItem* current) {
    // Back on the node of pending edits, the panel already shows it.
    if (m_selectingQuietly || !current || (current == FEditedNode && !m_state.saved()))
        return;
    m_selectionChangedByPress = true;
    guarded(this, [this] { ProtocolTreeViewClick(); });
}

bool TKalveroForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ProtocolTreeView->viewport() && event->type() == QEvent::MouseButtonPress)
        m_selectionChangedByPress = false;
    return QMainWindow::eventFilter(watched, event);
}

void TKalveroForm::ProtocolTreeViewClick() {
    if (!m_state.saved()) {
        if (!Prompts::instance().question(this, KalveroState::LeaveUnsavedQuestion())) {
            SelectNode(FEditedNode);
            return;
        }
        SetSaved(true);
    }
    QTreeWidgetItem* node = ProtocolTreeView->currentItem();
    if (node && !node->parent()) {
        ShowPanel(false);
        m_patientPanel->showRegister();
        PrintAction->setEnabled(false);
    } else if (TPatsient* patient = PatsientOf(node)) {
        ShowPanel(false);
        m_patientPanel->showPatient(*patient);
        m_state.setPatient(patient->PatsientID);
        PrintAction->setEnabled(false);
        FCurrentPatsient = patient;
    } else if (TProtocol* protocol = ProtocolOf(node)) {
        ShowPanel(true);
        m_state.setPatient(protocol->patsient->PatsientID);
        FCurrentPatsient = protocol->patsient;
        m_patientPanel->setStudyChooserEnabled(false);
        try {
            const TPatsient* p = protocol->patsient;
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
    SetSaved(true);
}

void TKalveroForm::ReloadPatients() {
    const TPatsient* selected = PatsientOf(ProtocolTreeView->currentItem());
    const int id = selected ? selected->PatsientID : -1;
    m_dm.ADOQueryPatsientList.close();
    RebuildTree();
    if (id < 0)
        return;
    for (const auto& p : m_patients)
        if (p->PatsientID == id) {
            SelectNode(p->node);
            return;
        }
}

void TKalveroForm::SelectPatientByID(int id, const QString& name) {
    auto select = [this, id] {
        for (const auto& p : m_patients)
            if (p->PatsientID == id) {
                SetSaved(true);
                SelectNode(p->node);
                ProtocolTreeViewClick();
                return true;
            }
        return false;
    };
    if (select())
        return;
    // A letter outside the Basic Multilingual Plane takes two UTF-16 units.
    QString letter = name.left(!name.isEmpty() && name[0].isHighSurrogate() ? 2 : 1);
    if (letter.size() == 1 && letter[0] >= u'a' && letter[0] <= u'z')
        letter = letter.toUpper();
    ApplyPatientFilter(letter, m_state.filter().studyOnly, m_state.filter().notPrinted);
    if (SelectFilterLetter)
        SelectFilterLetter(letter);
    ReloadPatients();
    select();
}

void TKalveroForm::IssledovanieComboBoxChange(const QString& name) {
    Statement& q = m_dm.ADOQueryIssledovanieID;
    q.bind(QStringLiteral("Issledovanie"), name).open();
    if (!q.next()) {
        q.close();
        return;
    }
    m_state.setStudy(q.integer(QStringLiteral("IssledovanieID")), name);
    q.close();
    if (QTreeWidgetItem* root = RootNode())
        root->setText(0, name);
    ApplyPatientFilter(m_state.filter().letter, m_state.filter().studyOnly,
                       m_state.filter().notPrinted);
    RebuildTree();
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
    ApplyPatientFilter(letter, studyOnly, notPrinted);
    ReloadPatients();
    m_state.setFilter({letter, studyOnly, notPrinted});
    SelectNode(RootNode());
    ProtocolTreeViewClick();
}
