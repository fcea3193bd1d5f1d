#pragma once

#include "patsient.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

// The tree's nodes: one root named after the study type, the listed patients under it and,
// for each patient once read, his protocols of the study type. The patients are read by the
// tree, the first of them at once and the rest as they are shown; the model only holds them.
class PatientTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    using QAbstractItemModel::QAbstractItemModel;

    // A root named `study` over `patients`, in their order; or no root at all.
    void reset(const QString& study, std::vector<std::unique_ptr<TPatsient>> patients);
    // Patients that follow those listed.
    void append(std::vector<std::unique_ptr<TPatsient>> patients);
    void clear();
    void setStudyName(const QString& study);
    // Every patient back to unread.
    void forgetProtocols();
    // The patient's protocols as read now, replacing those shown.
    void setProtocols(TPatsient* patient, std::vector<std::unique_ptr<TProtocol>> protocols,
                      TProtocol* latest);
    void removePatient(TPatsient* patient);
    void setPrinted(int protocolID);

    const std::vector<std::unique_ptr<TPatsient>>& patients() const { return m_patients; }
    TPatsient* findPatient(int patientID) const;
    QModelIndex rootIndex() const;
    QModelIndex indexOf(const TPatsient* patient) const;
    QModelIndex indexOf(const TProtocol* protocol) const;
    TPatsient* patientAt(const QModelIndex& index) const;
    TProtocol* protocolAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool m_hasRoot = false;
    QString m_study;
    std::vector<std::unique_ptr<TPatsient>> m_patients;
};
