/*
 * Links a worklist entry to the patient register. Finding looks patients up by card number and
 * then compares case-folded, blank-normalised names. Adding first reads the register's highest
 * identifier and passes it to Add.
 */
#include "worklistpatient.h"

namespace {

QString folded(const QString& name) {
    return name.simplified().toCaseFolded();
}

} // namespace

std::optional<FoundPatient> FindWorklistPatient(PatientStore& store, const WorklistEntry& entry) {
    if (entry.patientID.isEmpty())
        return std::nullopt;
    PatientSearch search;
    search.karta = entry.patientID;
    for (const FoundPatient& p : store.Find(search))
        if (folded(p.FIO) == folded(entry.patientName))
            return p;
    return std::nullopt;
}

int AddWorklistPatient(PatientStore& store, const WorklistEntry& entry, int groupID) {
    int maxID = store.MaxID();
    return store.Add({entry.patientName, entry.sex, entry.patientID, groupID}, maxID);
}
