#pragma once

#include "patientstore.h"
#include "worklist.h"

#include <optional>

// The register's patient a worklist entry names: the same card number and name (case and
// blanks aside). None when the register has no such patient.
std::optional<FoundPatient> FindWorklistPatient(PatientStore& store, const WorklistEntry& entry);

// Adds the entry's patient to the register in `groupID`, his sex as the worklist gives it;
// returns his identifier. Throws DbError.
int AddWorklistPatient(PatientStore& store, const WorklistEntry& entry, int groupID);
