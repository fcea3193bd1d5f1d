#include "patienttree.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalverostate.h"
#include "patientstatements.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <iterator>

TPatientTree::TPatientTree(TKalveroDataModule& dataModule, KalveroState& state, QWidget* parent)
    : QTreeView(parent), m_dm(dataModule), m_state(state) {
    setObjectName(QStringLiteral("ProtocolTreeView"));
    setModel(&m_model);
    setHeaderHidden(true);
    setUniformRowHeights(true); // a register of many thousand names
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on the node already selected is a choice too.
    connect(this, &QTreeView::clicked, this, [this] {
        if (std::exchange(m_chosenByPress, false))
            return;
        emit nodeChosen();
    });
    // More of the register as the user scrolls to its end.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == verticalScrollBar()->maximum())
            guarded(this, [this] { readOn(); });
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& node) {
        if (TPatsient* p = m_model.patientAt(node))
            guarded(this, [this, p] { loadProtocols(p, false, -1); });
    });
}

void TPatientTree::mousePressEvent(QMouseEvent* event) {
    m_chosenByPress = false;
    QTreeView::mousePressEvent(event);
}

void TPatientTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // Back on the node of pending edits, the panel already shows it.
    if (m_selectingQuietly || !current.isValid() || (current == m_edited && !m_state.saved()))
        return;
    m_chosenByPress = true;
    emit nodeChosen();
}

void TPatientTree::applyFilter(const QString& letter, bool studyOnly, bool notPrinted) {
    if (letter.isEmpty())
        return;
    m_listLines = {patientListStatement(letter, studyOnly, notPrinted, m_state.study())};
    m_listTables = {"Patsient"};
    if (studyOnly || notPrinted)
        m_listTables.push_back("Protocol");
    m_filter = {letter, studyOnly, notPrinted};
    emit filterApplied();
}

// True when the statement would read exactly the patients the tree holds: the same text and
// nothing it reads written since they were read. A study change then keeps them instead of
// reading the register again.
bool TPatientTree::showsPatientList() {
    if (!m_model.rootIndex().isValid() || m_treeMark.isEmpty() ||
        m_treeStatement != filterStatement())
        return false;
    return m_dm.ADOConnection.changeMark(m_listTables) == m_treeMark;
}

// Every patient node back to unread, as a rebuild leaves it.
void TPatientTree::forgetProtocols() {
    m_edited = QModelIndex();
    m_model.forgetProtocols();
}

void TPatientTree::clearTree() {
    m_edited = QModelIndex();
    m_model.clear();
    m_treeStatement.clear();
    m_treeMark.clear();
}

void TPatientTree::rebuild() {
    if (showsPatientList()) {
        forgetProtocols();
        m_model.setStudyName(m_state.studyName());
    } else {
        clearTree();
        // Taken before the read: a write during it shows as a change.
        m_treeMark = m_dm.ADOConnection.changeMark(m_listTables);
        m_treeStatement = filterStatement();
        // A letter's names are few; the whole register is read a part at a time, and on the
        // server the plain register a page at a time along its indexed sort key.
        const Engine engine = m_dm.ADOConnection.engine();
        const bool all = m_filter.letter == u"Все";
        m_paged = all && !m_filter.studyOnly && !m_filter.notPrinted && engine != Engine::SQLite;
        m_parts = m_paged ? registerPages() : all ? registerParts(engine) : QStringList{QString()};
        m_nextPart = 0;
        m_after.reset();
        m_model.reset(m_state.studyName(), readMore());
    }
    setExpanded(m_model.rootIndex(), true);
    scrollToTop();
    m_maxPatientID.reset();
}

int TPatientTree::maxPatientID() {
    if (!m_maxPatientID)
        m_maxPatientID = m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
    return *m_maxPatientID;
}

std::vector<std::unique_ptr<TPatsient>> TPatientTree::readPart(int part, int count) {
    Statement& list = m_dm.ADOQueryPatsientList;
    list.setText({m_paged
                      ? registerPageStatement(m_parts[part], m_after, count)
                      : patientListStatement(m_filter.letter, m_filter.studyOnly,
                                             m_filter.notPrinted, m_state.study(), m_parts[part])});
    list.open();
    std::vector<std::unique_ptr<TPatsient>> patients;
    while (list.next()) {
        auto p = std::make_unique<TPatsient>();
        p->PatsientID = list.integer(QStringLiteral("PatsientID"));
        p->FIO = list.text(QStringLiteral("FIO"));
        p->Pol = list.text(QStringLiteral("Pol"));
        p->Karta = list.text(QStringLiteral("Karta"));
        p->PatsientGroupID = list.integer(QStringLiteral("PatsientGroupID"));
        patients.push_back(std::move(p));
    }
    list.close();
    return patients;
}

// The next parts of the list, at least a screenful of names unless the list ends (pages: a
// screenful). A part that fails is read again the next time.
std::vector<std::unique_ptr<TPatsient>> TPatientTree::readMore() {
    constexpr size_t kScreen = 100;
    std::vector<std::unique_ptr<TPatsient>> patients;
    const int start = m_nextPart;
    const std::optional<RegisterPlace> from = m_after;
    try {
        while (patients.size() < kScreen && m_nextPart < m_parts.size()) {
            const int wanted = int(kScreen - patients.size());
            auto part = readPart(m_nextPart, wanted);
            if (m_paged && int(part.size()) == wanted) {
                m_after = RegisterPlace{part.back()->FIO, part.back()->PatsientID};
            } else {
                ++m_nextPart;
                m_after.reset();
            }
            std::move(part.begin(), part.end(), std::back_inserter(patients));
        }
    } catch (...) {
        m_nextPart = start;
        m_after = from;
        throw;
    }
    return patients;
}

bool TPatientTree::readOn() {
    if (m_nextPart == m_parts.size())
        return false;
    m_model.append(readMore());
    return true;
}

TPatsient* TPatientTree::findPatient(int patientID) {
    TPatsient* p = m_model.findPatient(patientID);
    while (!p && readOn())
        p = m_model.findPatient(patientID);
    return p;
}

void TPatientTree::keyboardSearch(const QString& search) {
    // The name typed may be in a part not read yet.
    if (!m_typedAt.isValid() || m_typedAt.elapsed() > QApplication::keyboardInputInterval())
        m_typed.clear();
    m_typed += search;
    m_typedAt.start();
    auto typedFrom = [this](size_t first) {
        for (size_t i = first; i < m_model.patients().size(); ++i)
            if (m_model.patients()[i]->FIO.startsWith(m_typed, Qt::CaseInsensitive))
                return true;
        return false;
    };
    guarded(this, [&] {
        for (size_t read = 0; !typedFrom(read);) {
            read = m_model.patients().size();
            if (!readOn())
                break;
        }
    });
    QTreeView::keyboardSearch(search);
}

void TPatientTree::reloadPatients() {
    const TPatsient* selected = currentPatient();
    const int id = selected ? selected->PatsientID : -1;
    rebuild();
    if (const TPatsient* p = id < 0 ? nullptr : findPatient(id))
        selectQuietly(m_model.indexOf(p));
}

void TPatientTree::loadProtocols(TPatsient* patient, bool force, int selectID) {
    if (patient->Loaded && !force)
        return;
    const QModelIndex node = m_model.indexOf(patient);
    const bool wasOpen = isExpanded(node);
    Statement& list = m_dm.ADOQueryProtocolList;
    list.bind(QStringLiteral("PatsientID"), patient->PatsientID)
        .bind(QStringLiteral("IssledovanieID"), m_state.study())
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    std::vector<std::unique_ptr<TProtocol>> protocols;
    TProtocol* latest = nullptr;
    TProtocol* remembered = nullptr;
    QDateTime latestDate;
    while (list.next()) {
        auto p = std::make_unique<TProtocol>();
        p->ProtocolID = list.integer(QStringLiteral("ProtocolID"));
        p->Nomer = list.integer(QStringLiteral("Nomer"));
        p->Year = list.integer(QStringLiteral("Year"));
        p->Printed = list.integer(QStringLiteral("State")) > 0;
        p->patsient = patient;
        // Among equal dates the first in number order stays the latest.
        const QDateTime date = list.dateTime(QStringLiteral("ProtocolDate"));
        if (!latest || date > latestDate) {
            latest = p.get();
            latestDate = date;
        }
        if (selectID >= 0 && selectID == p->ProtocolID)
            remembered = p.get();
        protocols.push_back(std::move(p));
    }
    list.close();
    {
        // The selection may move off a protocol that goes.
        m_selectingQuietly = true;
        m_model.setProtocols(patient, std::move(protocols), latest);
        m_selectingQuietly = false;
    }
    if (force && wasOpen)
        setExpanded(node, true);
    if (remembered)
        selectQuietly(m_model.indexOf(remembered));
}

void TPatientTree::removePatient(TPatsient* patient) {
    // Whatever was pending belonged to the patient; there is no node to return to.
    m_edited = QModelIndex();
    m_selectingQuietly = true;
    m_model.removePatient(patient);
    m_selectingQuietly = false;
}

TPatsient* TPatientTree::currentPatient() const {
    return m_model.patientAt(currentIndex());
}

TProtocol* TPatientTree::currentProtocol() const {
    return m_model.protocolAt(currentIndex());
}

bool TPatientTree::rootSelected() const {
    return currentIndex().isValid() && currentIndex() == m_model.rootIndex();
}

void TPatientTree::selectQuietly(const QModelIndex& node) {
    m_selectingQuietly = true;
    setCurrentIndex(node);
    m_selectingQuietly = false;
}
