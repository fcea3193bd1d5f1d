/*
 * Presents a loaded exchange file to a Qt view as four levels: organisations, study types,
 * patients and protocols. The tree is built lazily; a node's children are created only when index
 * or rowCount first asks for them. The constructor sorts patient and protocol keys once, so the
 * children of any node come from a binary search. Each Node stores only its level and a record
 * index into its level's list, and data reads the text from the record container when asked.
 */
#include "importtree.h"

#include <algorithm>

namespace kvswaplet {

using recordstore::TRecordList;

struct ImportTreeModel::Node {
    int level = -1; // -1 the root, 0 organisation, 1 study type, 2 patient, 3 protocol
    // This is the index into the list of the node's level, or -1 for the root.
    int record = -1;
    Node* parent = nullptr;
    // The node's position among its parent's children, used by parent() to build the parent's
    // index.
    int row = 0;
    bool loaded = false;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {
const TRecordList& list(recordstore::TRecordContainer& data, const char* name) {
    return *data.list(QString::fromLatin1(name));
}
// The last values of the entries that start with `key`, in order.
template <size_t N>
std::vector<int> recordsOf(const std::vector<std::array<int, N>>& sorted,
                           const std::array<int, N - 1>& key) {
    // The comparator looks only at the first N-1 values, so it works between full entries and the
    // key. Since whole arrays are sorted, the record indices in the range come out ascending, in
    // file order.
    const auto [from, to] =
        std::equal_range(sorted.begin(), sorted.end(), key, [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.begin(), a.begin() + N - 1, b.begin(),
                                                b.begin() + N - 1);
        });
    std::vector<int> out;
    for (auto it = from; it != to; ++it)
        out.push_back(it->back());
    return out;
}

} // namespace

// Each entry is the key followed by the record index. Sorting puts, for example, protocols {12, 3,
// 5, i} of patient 12, organisation 3 and study 5 side by side. The integer lambda throws
// std::bad_variant_access when a field holds no qint32.
ImportTreeModel::ImportTreeModel(recordstore::TRecordContainer& data, QObject* parent)
    : QAbstractItemModel(parent), m_data(data), m_root(std::make_unique<Node>()) {
    auto integer = [](const recordstore::TDataSetRecord& r, int field) {
        return std::get<qint32>(r.value(field));
    };
    const TRecordList& patients = list(data, "PatsientRecordList");
    const int patientOrganisation = patients.recordClass().indexOf(u"OrganizatsiaID");
    m_patients.reserve(size_t(patients.count()));
    for (int i = 0; i < patients.count(); ++i)
        m_patients.push_back({integer(patients.at(i), patientOrganisation), i});
    std::sort(m_patients.begin(), m_patients.end());
    const TRecordList& protocols = list(data, "ProtocolRecordList");
    const recordstore::RecordClass& c = protocols.recordClass();
    const int patient = c.indexOf(u"PatsientID"), organisation = c.indexOf(u"OrganizatsiaID"),
              study = c.indexOf(u"IssledovanieID");
    m_protocols.reserve(size_t(protocols.count()));
    for (int i = 0; i < protocols.count(); ++i) {
        const auto& p = protocols.at(i);
        m_protocols.push_back(
            {integer(p, patient), integer(p, organisation), integer(p, study), i});
    }
    std::sort(m_protocols.begin(), m_protocols.end());
}

ImportTreeModel::~ImportTreeModel() = default;

ImportTreeModel::Node* ImportTreeModel::nodeOf(const QModelIndex& index) const {
    // An invalid index stands for the root, as Qt passes an invalid parent for top-level rows.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

std::vector<int> ImportTreeModel::childRecords(const Node* node) const {
    auto all = [](const TRecordList& l) {
        std::vector<int> out(size_t(l.count()));
        for (int i = 0; i < l.count(); ++i)
            out[size_t(i)] = i;
        return out;
    };
    // Walks up from the node to the ancestor of the given level; organisation and study type come
    // from the ancestors, not from the node.
    auto ancestor = [node](int level) {
        const Node* n = node;
        while (n && n->level != level)
            n = n->parent;
        return n;
    };
    switch (node->level) {
    case -1:
        return all(list(m_data, "OrganizatsiaRecordList"));
    case 0:
        // Every organisation shows every study type of the file, whether or not it has protocols
        // there.
        return all(list(m_data, "IssledovanieTypeRecordList"));
    case 1: {
        const int org = list(m_data, "OrganizatsiaRecordList")
                            .at(ancestor(0)->record)
                            .integer(u"OrganizatsiaID");
        // A patient appears under each study type of his organisation, because the key is the
        // organisation alone.
        return recordsOf(m_patients, {org});
    }
    case 2: {
        const int org = list(m_data, "OrganizatsiaRecordList")
                            .at(ancestor(0)->record)
                            .integer(u"OrganizatsiaID");
        const int study = list(m_data, "IssledovanieTypeRecordList")
                              .at(ancestor(1)->record)
                              .integer(u"IssledovanieID");
        const int patient =
            list(m_data, "PatsientRecordList").at(node->record).integer(u"PatsientID");
        // Protocols need patient, organisation and study type to match, so one patient's protocols
        // split across the study type nodes.
        return recordsOf(m_protocols, {patient, org, study});
    }
    default:
        return {};
    }
}

void ImportTreeModel::load(Node* node) const {
    if (node->loaded)
        return;
    // The flag is set first, so a second call for the same node never appends the children twice.
    node->loaded = true;
    const std::vector<int> records = childRecords(node);
    node->children.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        auto child = std::make_unique<Node>();
        child->level = node->level + 1;
        child->record = records[i];
        child->parent = node;
        child->row = int(i);
        node->children.push_back(std::move(child));
    }
}

QModelIndex ImportTreeModel::index(int row, int column, const QModelIndex& parent) const {
    Node* p = nodeOf(parent);
    load(p);
    // The parent's children are loaded before the bounds check, so a row of a node not yet opened
    // is still found.
    if (column != 0 || row < 0 || row >= int(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex ImportTreeModel::parent(const QModelIndex& child) const {
    const Node* n = nodeOf(child);
    // Top-level nodes and the root report no parent, as Qt expects for items directly under the
    // invisible root.
    if (!child.isValid() || !n->parent || n->parent == m_root.get())
        return {};
    return createIndex(n->parent->row, 0, n->parent);
}

int ImportTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    Node* p = nodeOf(parent);
    load(p);
    return int(p->children.size());
}

int ImportTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool ImportTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    // A node not yet loaded answers from childRecords without building child nodes, so the view
    // can draw its expander cheaply.
    if (p->loaded)
        return !p->children.empty();
    return !childRecords(p).empty();
}

QVariant ImportTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const Node* n = nodeOf(index);
    switch (n->level) {
    case 0:
        return list(m_data, "OrganizatsiaRecordList").at(n->record).text(u"OrganName");
    case 1:
        return list(m_data, "IssledovanieTypeRecordList").at(n->record).text(u"Issledovanie");
    case 2: {
        const auto& p = list(m_data, "PatsientRecordList").at(n->record);
        // For example, a patient's row reads the name followed by the card number in parentheses.
        return p.text(u"FIO") + QStringLiteral(" (Амб. карта № ") + p.text(u"Karta") + u')';
    }
    case 3: {
        const auto& p = list(m_data, "ProtocolRecordList").at(n->record);
        // A protocol reads as its number with the year in brackets, for example "17 [2020]".
        return QStringLiteral("%1 [%2]").arg(p.integer(u"Nomer")).arg(p.integer(u"Year"));
    }
    default:
        return {};
    }
}

} // namespace kvswaplet
