#pragma once

#include "connection.h"
#include "recordfile.h"

#include <QString>

#include <functional>
#include <memory>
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

// Writes the exchange file of the two lists' patients and protocols and every row they depend
// on, each reference row once, in the order the rows are met. Records go to the disk as the
// statements give them, so a department of any size costs the same memory: about 30 bytes
// per listed protocol besides. A few statements per table, whatever the number of protocols.
class TProtocolDataLoader {
public:
    // The file goes to `path` at Commit(); until then any file there stays as it was.
    TProtocolDataLoader(Database& db, QString path);
    ~TProtocolDataLoader();
    // Gets (Max, Position).
    std::function<void(int max, int position)> OnProgress;

    // Throws DbError or RecordStoreError; a collection that failed is never written.
    // Collecting again drops what the previous collection wrote.
    void LoadFromDatabase(const ExportSelection& selection);
    // The last complete collection in place of any file at the path; the records per list.
    QStringList Commit();

private:
    Database& m_db;
    QString m_path;
    std::unique_ptr<recordstore::RecordStoreWriter> m_file;
    QStringList m_counts;
};

// The exchange file of `selection` at `path`, in place of any file of that name only when
// complete. Returns the records per list.
QStringList ExportProtocols(Database& db, const ExportSelection& selection, const QString& path,
                            const std::function<void(int, int)>& progress = {});

} // namespace kvswaplet
