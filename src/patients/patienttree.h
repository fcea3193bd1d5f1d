#pragma once

#include "kalverostate.h"
#include "patientstatements.h"
#include "patienttreemodel.h"

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeView>

#include <memory>
#include <optional>

#include <string>
#include <vector>

class TKalveroDataModule;

// The tree of the register: the study type, the patients the filter lets through and, for a
// patient once opened, his protocols of the study type. It reads what it shows and tells when
// the user chose a node.
class TPatientTree : public QTreeView {
    Q_OBJECT

public:
    TPatientTree(TKalveroDataModule& dataModule, KalveroState& state, QWidget* parent = nullptr);

    PatientTreeModel& nodes() { return m_model; }

    // The patients the next rebuild lists.
    void applyFilter(const QString& letter, bool studyOnly, bool notPrinted);
    // The filter of the patients listed (a search may have widened the user's to a letter).
    const KalveroState::Filter& filterShown() const { return m_filter; }
    // Lists the patients again, unless nothing they were read from changed since.
    void rebuild();
    // Reads the register again, keeping the selected patient selected.
    void reloadPatients();
    // Reads a patient's protocols when not read yet or when `force`d, and selects the one of
    // `selectID` (-1 for none).
    void loadProtocols(TPatsient* patient, bool force, int selectID);
    void removePatient(TPatsient* patient);
    // The listed patient of the identifier, reading more of the list until he is found.
    TPatsient* findPatient(int patientID);

    TPatsient* currentPatient() const;  // a patient's node selected
    TProtocol* currentProtocol() const; // a protocol's node selected
    bool rootSelected() const;
    // Selects a node without it counting as the user's choice.
    void selectQuietly(const QModelIndex& node);
    void selectRoot() { selectQuietly(m_model.rootIndex()); }

    // The node the pending changes were made on; back on it, the panel already shows them.
    void markEdited(const QModelIndex& node) { m_edited = node; }
    QModelIndex editedNode() const { return m_edited; }

    // The largest identifier of the register, read when first asked after the register was.
    int maxPatientID();
    // The statement that lists the patients, for plug-ins that read the same patients.
    QString filterStatement() const { return m_listLines.join(u' '); }

signals:
    void nodeChosen(); // the user moved to another node or clicked one
    void filterApplied();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyboardSearch(const QString& search) override;

private:
    bool showsPatientList();
    void forgetProtocols();
    void clearTree();
    std::vector<std::unique_ptr<TPatsient>> readPart(int part, int count);
    std::vector<std::unique_ptr<TPatsient>> readMore();
    bool readOn(); // false when the whole list is read

    TKalveroDataModule& m_dm;
    KalveroState& m_state;
    PatientTreeModel m_model;
    QPersistentModelIndex m_edited;
    KalveroState::Filter m_filter;
    std::optional<int> m_maxPatientID;
    QStringList m_listLines;
    std::vector<std::string> m_listTables; // what the list statement reads
    // What the patients were read with: the statement and the data's change mark.
    QString m_treeStatement, m_treeMark;
    // The parts of the list (see registerParts, registerPages) and the next to read; read in
    // pages, the place of the last name read of it.
    QStringList m_parts;
    int m_nextPart = 0;
    bool m_paged = false;
    std::optional<RegisterPlace> m_after;
    QString m_typed; // what the user types to find a name
    QElapsedTimer m_typedAt;
    bool m_selectingQuietly = false;
    bool m_chosenByPress = false;
};
