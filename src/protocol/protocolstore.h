#pragma once

#include "protocolrecord.h"

#include <optional>

class TKalveroDataModule;

// What the protocol panel's buttons do to the database, without a window: reading a protocol,
// proposing its number, storing it in one write turn and deleting it. Every write appends the
// protocol's history in its own turn.
class ProtocolStore {
public:
    explicit ProtocolStore(TKalveroDataModule& dataModule) : m_dm(dataModule) {}

    // The stored protocol of `study`; without its row (deleted meanwhile) the record keeps only
    // the physicians and conclusions still stored under its identifier. `pol` is the patient's
    // and is not read here.
    ProtocolRecord Load(int protocolID, int study);
    // The laboratory result of `kind` (0 cytology, 1 histology), when one is stored.
    std::optional<LaboratoryResult> LoadResult(int protocolID, int study, int kind);
    // The next number of `study` in `year`.
    int ProposeNumber(int study, int year);

    enum class Outcome { Stored, NumberTaken, PatientGone, ProtocolGone };
    struct Result {
        Outcome outcome = Outcome::Stored;
        int protocolID = 0;
        bool listsGrew = false; // physicians, apparatus, anaesthesia or wards were added
        // The conclusions stored under the protocol before, read in the same turn; none when
        // one of them had no text.
        std::optional<QStringList> replacedConclusions;
    };
    // Everything another workstation may have changed is tested inside the write turn: of two
    // workstations storing one number only the first succeeds, and nothing is written for a
    // patient or protocol deleted meanwhile. Adding gives the next identifier. A stored protocol
    // that keeps its number and year (`keepsNumberAndYear`) cannot collide with itself.
    Result Store(const ProtocolRecord& protocol, bool adding, bool keepsNumberAndYear);
    // Writes one laboratory result of a stored protocol, inserted or updated.
    void StoreResult(int protocolID, int study, int kind, const LaboratoryResult& result);
    // The protocol with its referral results, conclusions and physicians, in one write turn.
    void Delete(int protocolID, int study, int patientID);
    // The worklist's identifiers kept with a protocol, when it was begun from the worklist.
    std::optional<StudyOrder> LoadOrder(int protocolID);
    // Keeps them, replacing what the protocol had (inside the caller's write turn).
    void StoreOrder(int protocolID, const StudyOrder& order);
    // Records that the protocol was printed and handed on.
    void MarkPrinted(int protocolID, int study, int patientID);

private:
    bool NumberTaken(const ProtocolRecord& protocol);
    bool StoreReferenceLists(const ProtocolRecord& protocol, int& apparatID);
    void StorePhysicians(int protocolID, int study, const QStringList& physicians);
    void StoreConclusions(int protocolID, int study, const QStringList& conclusions);
    std::optional<QStringList> StoredConclusions(int protocolID);
    bool OrderDetails();
    TKalveroDataModule& m_dm;
    std::optional<bool> m_orderDetails;
};
