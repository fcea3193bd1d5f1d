/*
 * Holds the tree's three levels without a node object per index: the root, the patients owned in a
 * vector, and each patient's protocols owned by him. Each patient keeps his own row, which reset,
 * append and removePatient keep equal to his place in the vector. A protocol's index carries its
 * patient, so parent and protocolAt can find it. Every change is wrapped in the model's begin/end
 * calls or reported by dataChanged, so attached views follow.
 */
#include "patienttreemodel.h"

#include "patientstatements.h"
#include "treepictures.h"

// An index's internal identifier tells its level: the root, a patient, or a protocol (the
// identifier is then its patient).
namespace {
// A protocol's identifier is its patient's heap address, which can be neither of these values.
constexpr quintptr kRootNode = 0;
constexpr quintptr kPatientNode = 1;
} // namespace

void PatientTreeModel::reset(const QString& study,
                             std::vector<std::unique_ptr<TPatsient>> patients) {
    beginResetModel();
    m_hasRoot = true;
    m_study = study;
    m_patients = std::move(patients);
    // Row numbers equal vector positions; indexOf and patientAt rely on it.
    for (size_t i = 0; i < m_patients.size(); ++i)
        m_patients[i]->row = int(i);
    endResetModel();
}

void PatientTreeModel::clear() {
    beginResetModel();
    m_hasRoot = false;
    m_patients.clear();
    endResetModel();
}

void PatientTreeModel::append(std::vector<std::unique_ptr<TPatsient>> patients) {
    if (patients.empty())
        return;
    const int first = int(m_patients.size());
    // New rows follow the existing ones: with 100 listed and 50 appended, they become rows 100 to
    // 149 under the root.
    beginInsertRows(rootIndex(), first, first + int(patients.size()) - 1);
    for (auto& p : patients) {
        p->row = int(m_patients.size());
        m_patients.push_back(std::move(p));
    }
    endInsertRows();
}

void PatientTreeModel::setStudyName(const QString& study) {
    m_study = study;
    // Only the root's text changes, so expansion and selection stay; without a root there is no
    // index to report.
    if (m_hasRoot)
        emit dataChanged(rootIndex(), rootIndex(), {Qt::DisplayRole});
}

void PatientTreeModel::forgetProtocols() {
    // A reset drops every patient's children at once, and views collapse their nodes with it.
    beginResetModel();
    for (const auto& p : m_patients) {
        p->Loaded = false;
        p->LatestProtocol = nullptr;
        p->protocols.clear();
    }
    endResetModel();
}

void PatientTreeModel::setProtocols(TPatsient* patient,
                                    std::vector<std::unique_ptr<TProtocol>> protocols,
                                    TProtocol* latest) {
    const QModelIndex node = indexOf(patient);
    if (!patient->protocols.empty()) {
        // The old rows are removed before the vector is cleared, so no view keeps an index into a
        // destroyed protocol.
        beginRemoveRows(node, 0, int(patient->protocols.size()) - 1);
        // It points into the vector being cleared.
        patient->LatestProtocol = nullptr;
        patient->protocols.clear();
        endRemoveRows();
    }
    // Set even when nothing was read, so hasChildren drops the expand mark of a patient without
    // protocols.
    patient->Loaded = true;
    if (!protocols.empty()) {
        beginInsertRows(node, 0, int(protocols.size()) - 1);
        patient->protocols = std::move(protocols);
        endInsertRows();
    }
    patient->LatestProtocol = latest;
    emit dataChanged(node, node); // the expand mark follows whether there are protocols
}

void PatientTreeModel::removePatient(TPatsient* patient) {
    const int row = patient->row;
    beginRemoveRows(rootIndex(), row, row);
    // Erasing destroys the patient; those after him move up one: removing row 3 of 10 renumbers
    // rows 4 to 9 as 3 to 8.
    m_patients.erase(m_patients.begin() + row);
    for (size_t i = size_t(row); i < m_patients.size(); ++i)
        m_patients[i]->row = int(i);
    endRemoveRows();
}

void PatientTreeModel::setPrinted(int protocolID) {
    for (const auto& patient : m_patients)
        for (const auto& p : patient->protocols)
            if (p->ProtocolID == protocolID && !p->Printed) {
                p->Printed = true;
                const QModelIndex node = indexOf(p.get());
                emit dataChanged(node, node, {Qt::DecorationRole});
            }
}

TPatsient* PatientTreeModel::findPatient(int patientID) const {
    for (const auto& p : m_patients)
        if (p->PatsientID == patientID)
            return p.get();
    return nullptr;
}

QModelIndex PatientTreeModel::rootIndex() const {
    // The root is the single top-level row.
    return m_hasRoot ? createIndex(0, 0, kRootNode) : QModelIndex();
}

QModelIndex PatientTreeModel::indexOf(const TPatsient* patient) const {
    return patient ? createIndex(patient->row, 0, kPatientNode) : QModelIndex();
}

QModelIndex PatientTreeModel::indexOf(const TProtocol* protocol) const {
    if (!protocol)
        return {};
    // A linear search of the patient's protocols for the row; the index's identifier is then the
    // patient's address.
    const auto& list = protocol->patsient->protocols;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == protocol)
            return createIndex(int(i), 0, protocol->patsient);
    return {};
}

TPatsient* PatientTreeModel::patientAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() != kPatientNode)
        return nullptr;
    return m_patients[size_t(index.row())].get();
}

TProtocol* PatientTreeModel::protocolAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kRootNode || index.internalId() == kPatientNode)
        return nullptr;
    return static_cast<TPatsient*>(index.internalPointer())->protocols[size_t(index.row())].get();
}

QModelIndex PatientTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    // Only row 0 passes hasIndex at the top, since rowCount gives one row there.
    if (!parent.isValid())
        return rootIndex();
    if (parent.internalId() == kRootNode)
        return createIndex(row, column, kPatientNode);
    // A protocol's index carries the patient found from the parent's row.
    return createIndex(row, column, m_patients[size_t(parent.row())].get());
}

QModelIndex PatientTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kRootNode)
        return {};
    if (index.internalId() == kPatientNode)
        return rootIndex();
    // A protocol's parent is its patient at his current row.
    return indexOf(static_cast<const TPatsient*>(index.internalPointer()));
}

int PatientTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_hasRoot ? 1 : 0;
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    if (parent.internalId() == kRootNode)
        return int(m_patients.size());
    if (const TPatsient* p = patientAt(parent))
        return int(p->protocols.size());
    return 0;
}

int PatientTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool PatientTreeModel::hasChildren(const QModelIndex& parent) const {
    // A patient not read yet shows the expand mark, as a placeholder would.
    if (const TPatsient* p = patientAt(parent))
        return !p->Loaded || !p->protocols.empty();
    return rowCount(parent) > 0;
}

QVariant PatientTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (index.internalId() == kRootNode) {
        if (role == Qt::DisplayRole)
            return m_study;
        if (role == Qt::DecorationRole)
            return pictureIcon(StudyPicture);
        return {};
    }
    if (const TPatsient* p = patientAt(index)) {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return p->FIO;
        // Any value other than "Ж", empty included, gets the male picture.
        if (role == Qt::DecorationRole)
            return pictureIcon(p->Pol == u"Ж" ? FemalePicture : MalePicture);
        return {};
    }
    // An index that is neither the root nor a patient is a protocol.
    const TProtocol* p = protocolAt(index);
    if (role == Qt::DisplayRole)
        return protocolNodeText(p->Nomer, p->Year);
    if (role == Qt::DecorationRole)
        return pictureIcon(p->Printed ? PrintedPicture : NotPrintedPicture);
    return {};
}

Qt::ItemFlags PatientTreeModel::flags(const QModelIndex& index) const {
    // Every node is selectable and none is editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
