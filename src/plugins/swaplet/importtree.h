#pragma once

#include "records.h"

#include <QAbstractItemModel>

#include <array>
#include <memory>
#include <vector>

namespace kvswaplet {

// The contents of an exchange file as the import window shows them: organisations, every
// study type under each, every patient of the organisation under each study type, and his
// protocols of that study type. Children are made when a node is first asked for them, so
// a file of a whole department opens at once.
class ImportTreeModel : public QAbstractItemModel {
public:
    explicit ImportTreeModel(recordstore::TRecordContainer& data, QObject* parent = nullptr);
    ~ImportTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    void load(Node* node) const;
    std::vector<int> childRecords(const Node* node) const;

    recordstore::TRecordContainer& m_data;
    std::unique_ptr<Node> m_root;
    // Sorted, so that the records of one key are a range; the record's index comes last.
    std::vector<std::array<int, 2>> m_patients;  // organisation, patient
    std::vector<std::array<int, 4>> m_protocols; // patient, organisation, study, protocol
};

} // namespace kvswaplet
