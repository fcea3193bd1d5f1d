/*
 * Each setter that has a signal emits it only when the value really changes, so repeated sets wake
 * no listener; setOrganisation emits nothing.
 */
#include "kalverostate.h"

void KalveroState::setOrganisation(const QString& organisation, const QString& department) {
    m_organisationName = organisation;
    m_departmentName = department;
}

// The name is replaced on every call, but studyChanged fires only when the id differs.
void KalveroState::setStudy(int id, const QString& name) {
    const bool changed = id != m_study;
    m_study = id;
    m_studyName = name;
    if (changed)
        emit studyChanged(id);
}

void KalveroState::setPatient(int id) {
    if (id != m_patientID) {
        m_patientID = id;
        emit patientChanged(id);
    }
}

void KalveroState::setProtocol(int id) {
    if (id != m_protocolID) {
        m_protocolID = id;
        emit protocolChanged(id);
    }
}

void KalveroState::setSaved(bool saved) {
    // Set for every key typed: heard of only when it changes.
    if (saved != m_saved) {
        m_saved = saved;
        emit savedChanged(saved);
    }
}

QString KalveroState::LeaveUnsavedQuestion() {
    return QStringLiteral("Вы уверены, что хотите перейти на другую запись, не сохранив "
                          "последние изменения?");
}

void KalveroState::setFilter(const Filter& filter) {
    // The defaulted comparison covers all three fields, so toggling one checkbox alone still emits
    // filterChanged.
    if (!(filter == m_filter)) {
        m_filter = filter;
        emit filterChanged();
    }
}
