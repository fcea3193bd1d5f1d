/*
 * Carries out the patient panel's writes and lookups on the register through the data module's
 * prepared statements. Add, Update and Delete each run inside Transaction::run on the shared
 * connection, so every write forms one turn. Add and Delete keep their decisions in locals that
 * the turn's body sets afresh on each run. Find builds its statement text anew for every search
 * from the connection's engine, and IsListed runs Find in a turn of its own.
 */
#include "patientstore.h"

#include "connection.h"
#include "kalverodatamodule.h"

#include <algorithm>

int PatientStore::MaxID() {
    return m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
}

int PatientStore::Add(const PatientFields& p, int& maxID) {
    bool first = true;
    Transaction::run(m_dm.ADOConnection, [&] {
        // Should the turn run the body again, the caller's maxID may be stale, so the largest is
        // read again. Example: maxID 41, the first run inserts 42; if the body runs again with 45
        // stored, it inserts 46.
        if (!first)
            maxID = MaxID();
        first = false;
        m_dm.ADOQueryPatsientInsert.bind(QStringLiteral("PatsientID"), maxID + 1)
            .bind(QStringLiteral("FIO"), p.fio)
            .bind(QStringLiteral("Pol"), p.pol)
            .bind(QStringLiteral("Karta"), p.karta)
            .bind(QStringLiteral("PatsientGroupID"), p.groupID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
    });
    // maxID was updated in place by the last run, so this is the identifier actually inserted.
    return maxID + 1;
}

void PatientStore::Update(int patientID, const PatientFields& p) {
    // Every write goes through the write turn, which also reaches a restarted server again.
    Transaction::run(m_dm.ADOConnection, [&] {
        m_dm.ADOQueryPatsientUpdate.bind(QStringLiteral("FIO"), p.fio)
            .bind(QStringLiteral("Pol"), p.pol)
            .bind(QStringLiteral("Karta"), p.karta)
            .bind(QStringLiteral("PatsientGroupID"), p.groupID)
            .bind(QStringLiteral("PatsientID"), patientID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
    });
}

bool PatientStore::HasProtocols(int patientID) {
    Statement& count = m_dm.ADOQueryProtocolCount;
    count.bind(QStringLiteral("PatsientID"), patientID).bind(QStringLiteral("OrganizatsiaID"), 1);
    return count.scalar(QStringLiteral("ProtocolCount")) != 0;
}

bool PatientStore::Delete(int patientID) {
    bool refused = false;
    Transaction::run(m_dm.ADOConnection, [&] {
        // Set on each run of the body, so a repeated run decides afresh.
        refused = HasProtocols(patientID);
        if (!refused)
            m_dm.ADOQueryPatsientDelete.bind(QStringLiteral("PatsientID"), patientID)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .execute();
    });
    return !refused;
}

bool PatientStore::IsListed(const QString& fio, const QString& karta) {
    PatientSearch search;
    search.name = fio;
    search.karta = karta;
    bool listed = false;
    // Read in a turn of its own: the first statement after a server restart reaches it again.
    Transaction::run(m_dm.ADOConnection, [&] {
        // Find takes the name as a prefix, so it may return longer names or other cards; the exact
        // comparison below keeps only this name and card.
        const std::vector<FoundPatient> rows = Find(search);
        listed = std::any_of(rows.begin(), rows.end(), [&](const FoundPatient& p) {
            return p.FIO == fio && p.Karta == karta;
        });
    });
    return listed;
}

std::vector<FoundPatient> PatientStore::Find(const PatientSearch& search) {
    std::vector<FoundPatient> rows;
    Statement& find = m_dm.ADOQueryPatsientFind;
    m_dm.ADOConnection.open(); // the statement's form follows the engine
    find.setText({patientSearchStatement(search, m_dm.ADOConnection.engine())});
    // An invalid date is no bound and binds nothing.
    if (search.from.isValid())
        find.bind(QStringLiteral("ProtocolDateFrom"), search.from);
    if (search.to.isValid())
        find.bind(QStringLiteral("ProtocolDateTo"), search.to);
    find.open();
    // Rows are kept in the statement's order, which is the patient list's.
    while (find.next())
        rows.push_back(
            {find.integer(QStringLiteral("PatsientID")), find.text(QStringLiteral("PatsientFIO")),
             find.text(QStringLiteral("PatsientPol")), find.text(QStringLiteral("PatsientKarta"))});
    find.close();
    return rows;
}
