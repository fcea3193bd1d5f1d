#pragma once

#include "patientstatements.h"

#include <QString>

#include <vector>

class TKalveroDataModule;

// A patient as the patient panel's fields hold him.
struct PatientFields {
    QString fio, pol, karta;
    int groupID = -1;
};

// A patient a search finds.
struct FoundPatient {
    int PatsientID;
    QString FIO, Pol, Karta;
};

// What the patient panel's buttons do to the register, without a window.
class PatientStore {
public:
    explicit PatientStore(TKalveroDataModule& dataModule) : m_dm(dataModule) {}

    // The largest identifier stored.
    int MaxID();
    // Adds him under `maxID` + 1 in one write turn; when another workstation took that
    // identifier meanwhile, the largest is read again. `maxID` ends as the one used less one.
    int Add(const PatientFields& patient, int& maxID); // the new identifier
    void Update(int patientID, const PatientFields& patient);
    bool HasProtocols(int patientID);
    // Deletes him unless he has protocols, counted again inside the write turn: another
    // workstation may have added one meanwhile. False when refused.
    bool Delete(int patientID);
    // A patient of exactly this name and card is stored.
    bool IsListed(const QString& fio, const QString& karta);
    // The patients `search` finds, in the order of the patient list.
    std::vector<FoundPatient> Find(const PatientSearch& search);

private:
    TKalveroDataModule& m_dm;
};
