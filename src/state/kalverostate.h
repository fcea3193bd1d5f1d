#pragma once

#include <QObject>
#include <QString>

// What the whole main window works on: the organisation, the study type, patient and protocol
// on screen, whether what is on screen is saved, and the patient filter. The panels share it
// by reference and hear of its changes through its signals.
class KalveroState : public QObject {
    Q_OBJECT

public:
    struct Filter {
        QString letter = QStringLiteral("Все"); // "Все" or the first letter of the names
        bool studyOnly = false;                 // patients with a protocol of the study type
        bool notPrinted = false;                // patients with a protocol not yet printed
        bool operator==(const Filter&) const = default;
    };

    const QString& organisationName() const { return m_organisationName; }
    const QString& departmentName() const { return m_departmentName; }
    void setOrganisation(const QString& organisation, const QString& department);

    int study() const { return m_study; }
    const QString& studyName() const { return m_studyName; }
    void setStudy(int id, const QString& name);

    int patientID() const { return m_patientID; }
    void setPatient(int id);
    int protocolID() const { return m_protocolID; } // 0 for none, or one not stored yet
    void setProtocol(int id);

    bool saved() const { return m_saved; }
    void setSaved(bool saved);
    // The question before changes not saved are left behind for another node.
    static QString LeaveUnsavedQuestion();

    const Filter& filter() const { return m_filter; }
    void setFilter(const Filter& filter);

signals:
    void studyChanged(int study);
    void patientChanged(int patientID);
    void protocolChanged(int protocolID);
    void savedChanged(bool saved);
    void filterChanged();

private:
    QString m_organisationName, m_departmentName;
    int m_study = 1;
    QString m_studyName;
    int m_patientID = 0;
    int m_protocolID = 0;
    bool m_saved = true;
    Filter m_filter;
};
