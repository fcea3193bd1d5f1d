#pragma once

#include "dictionary.h"
#include "verification.h"

#include <QAbstractItemModel>
#include <QDialog>

class QMenuBar;
class QToolBar;
class QTreeView;
class QAction;

namespace verificator {

// The findings as a tree: the anomalous conclusions with their findings, the missing
// numbers, the order violations with the two texts. Rows are made when the view asks for
// them, so a register's tens of thousands of findings show at once.
class FindingsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Top { Anomalies, Missing, Order };

    // The whole tree of a check, or only the order node of a conclusion-list change.
    void setResult(VerificationResult result, bool orderOnly);
    const VerificationResult& result() const { return m_result; }

    QModelIndex topIndex(Top top) const; // invalid when the tree has no such node
    // The conclusion a node stands for: an anomalous conclusion, or the heavier conclusion of
    // an order violation; nullptr for any other node.
    const TZakluchenieRecord* conclusionOf(const QModelIndex& index) const;
    // Only the anomalous conclusions' nodes are linked to their conclusion.
    bool isLinked(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    int childCount(Top top) const;
    std::vector<Top> m_tops;
    VerificationResult m_result;
    std::vector<std::vector<Finding>> m_findings; // per anomaly
};

class TVerificationForm : public QDialog {
    Q_OBJECT
public:
    explicit TVerificationForm(QWidget* parent);

    TVerificatorDictionaryData VerificatorDictionaryData;
    QMenuBar* ActionMainMenuBar;
    QToolBar* ActionToolBar;
    QAction* AboutAction;
    QTreeView* VerificationTreeView;
    FindingsModel Findings;

    // Shows a check's findings as the tree; expands as the check does.
    void ShowResult(VerificationResult result);
    // Only the order node, for a change of the conclusion list.
    void ShowOrder(VerificationResult result);

    // The patient a double click chose, 0 for none; cleared when the window is shown.
    int ChosenPatsientID = 0;
    QString ChosenPatsientFIO;

    void AboutActionExecute();
    void VerificationTreeViewDblClick(const QModelIndex& index);
    void VerificationTreeViewMouseUp(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The About box of the plug-in.
class TVerificatorAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TVerificatorAboutBox(QWidget* parent);
};

} // namespace verificator
