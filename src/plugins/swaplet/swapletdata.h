#pragma once

#include "connection.h"
#include "records.h"

#include <QString>

#include <functional>
#include <optional>

// The exchange of protocols between installations: what needs no window.
namespace kvswaplet {

// What the host's patient filter and current protocol say about the protocols to export.
struct ExportSelection {
    QString filter;              // the host's PatsientFilter
    int organisation = 0;        // after the first "OrganizatsiaID="
    std::optional<int> study;    // after "IssledovanieID=", when the list is restricted to it
    std::optional<int> protocol; // the host's CurrentProtocolID, when one is selected

    // The statements of the two lists.
    QString protocolListStatement() const;
    QString patientListStatement() const;
};

// Reads the selection; the values that enter the statements must be whole numbers, otherwise
// throws DbError with a message for the user.
ExportSelection ParseExportSelection(const QString& patsientFilter,
                                     const QString& currentProtocolID);

// Fills the exchange container with the two lists' patients and protocols and every row they
// depend on, each reference row once, in the order the rows are met. A few statements per
// table, whatever the number of protocols. `progress` gets (Max, Position).
class TProtocolDataLoader {
public:
    TProtocolDataLoader(Database& db, recordstore::TRecordContainer& data);
    std::function<void(int max, int position)> OnProgress;

    // Throws DbError; the container then holds an incomplete collection, never to be written.
    void LoadFromDatabase(const ExportSelection& selection);

private:
    Database& m_db;
    recordstore::TRecordContainer& m_data;
};

// The exchange file of `selection` at `path`: collected whole, then written in place of any
// file of that name only when complete. Returns the records per list.
QStringList ExportProtocols(Database& db, const ExportSelection& selection, const QString& path,
                            const std::function<void(int, int)>& progress = {});

// "Apparat 2", ... for each list of a container.
QStringList ListCounts(recordstore::TRecordContainer& data);

} // namespace kvswaplet
