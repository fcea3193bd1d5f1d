#pragma once

#include "control.h"
#include "patienttree.h"

#include <QIcon>

// A node of the main window's tree as a user sees it: its text, picture, children and whether
// it is open. Written `node->text(0)` like a pointer, as a node reads in the tree's own terms.
class TreeNode {
public:
    TreeNode() = default;
    TreeNode(std::nullptr_t) {} // no node
    TreeNode(TPatientTree* tree, const QModelIndex& index) : m_tree(tree), m_index(index) {}

    explicit operator bool() const { return m_index.isValid(); }
    const TreeNode* operator->() const { return this; }
    bool operator==(const TreeNode& other) const { return m_index == other.m_index; }

    QString text(int = 0) const { return m_index.data().toString(); }
    QIcon icon(int = 0) const { return m_index.data(Qt::DecorationRole).value<QIcon>(); }
    int childCount() const { return m_tree->model()->rowCount(m_index); }
    TreeNode child(int row) const { return {m_tree, m_tree->model()->index(row, 0, m_index)}; }
    TreeNode parent() const { return {m_tree, m_index.parent()}; }
    bool hasExpandMark() const { return m_tree->model()->hasChildren(m_index); }
    bool isExpanded() const { return m_tree->isExpanded(m_index); }
    void setExpanded(bool open) const { m_tree->setExpanded(m_index, open); }
    QModelIndex index() const { return m_index; }
    TPatsient* patient() const { return m_tree->nodes().patientAt(m_index); }
    TProtocol* protocol() const { return m_tree->nodes().protocolAt(m_index); }

private:
    TPatientTree* m_tree = nullptr;
    QPersistentModelIndex m_index;
};

inline TPatientTree* treeOf(const QWidget& window) {
    return findControl<TPatientTree>(window, "ProtocolTreeView");
}
inline TreeNode rootNode(const QWidget& window) {
    return {treeOf(window), treeOf(window)->nodes().rootIndex()};
}
inline TreeNode currentNode(const QWidget& window) {
    return {treeOf(window), treeOf(window)->currentIndex()};
}
// Moves the selection as the keyboard does: the window hears of it.
inline void setCurrentNode(const QWidget& window, const TreeNode& node) {
    treeOf(window)->setCurrentIndex(node.index());
}
// Selects a node without the window hearing of it.
inline void selectNode(const QWidget& window, const TreeNode& node) {
    treeOf(window)->selectQuietly(node.index());
}
