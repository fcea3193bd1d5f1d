#pragma once

#include "connection.h"
#include "records.h"

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvswaplet {

// What an import did to one table; deleted: a stored protocol's physicians and conclusions
// that the file's list no longer holds.
struct TableCounts {
    int inserted = 0, updated = 0, matched = 0, deleted = 0;
};

// A field of a list that names a record of another list by its identifier.
struct FileReference {
    const char* list;
    const char* column;
    const char* target;
    const char* targetID;
};
const std::vector<FileReference>& FileReferences();

// What matching found besides the identifiers: the stored physicians and conclusions of
// protocols already here that the file no longer lists, by table.
using StaleRows = std::map<std::string, std::vector<int>>;

// What matching found, the file's records left as they were read: which records are stored
// here already, and the identifier here of each identifier the file uses. A record's values
// are decoded from the file when asked for, so a plan costs a few bytes per record.
class ImportPlan {
public:
    explicit ImportPlan(const recordstore::TRecordContainer& file);
    const recordstore::TRecordContainer& file() const { return m_file; }
    bool exists(const recordstore::TRecordList& list, int record) const;
    // A field of a record with its identifier rewritten.
    qint32 integer(const recordstore::TRecordList& list, int record, int field) const;
    recordstore::FieldValue value(const recordstore::TRecordList& list, int record,
                                  int field) const;
    std::vector<recordstore::FieldValue> values(const recordstore::TRecordList& list,
                                                int record) const;
    StaleRows stale;

private:
    friend ImportPlan MatchIdentifiers(Database&, const recordstore::TRecordContainer&, int);
    // The old identifiers of one matching step and the new ones, by the old; a referral
    // step's only for the referrals of its kind.
    struct Rewrite {
        std::vector<std::pair<int, int>> pairs;
        int napravlenieType = -1;
    };
    struct ListPlan {
        std::vector<bool> exists;
        std::vector<std::vector<Rewrite>> fields; // by field
        int type = -1;                            // the referral kind's field
    };
    int listIndex(const recordstore::TRecordList& list) const;
    qint32 rewritten(const ListPlan& p, const recordstore::TDataSetRecord& r, int field,
                     qint32 value) const;
    const recordstore::TRecordContainer& m_file;
    std::vector<ListPlan> m_lists;
};

// Matches another installation's records against the rows stored here, table by table: a
// record that matches takes the stored row's identifier, one that does not a new one above
// the table's maximum plus `margin`.
ImportPlan MatchIdentifiers(Database& db, const recordstore::TRecordContainer& data,
                            int margin = 0);

// On the server an import leaves this many identifiers of each table above its maximum to the
// workstations storing while it runs, and takes turns with other imports under this key.
constexpr int kIdentifierMargin = 1000;
constexpr int kImportKey = 1031;

// Inserts the records that matched nothing and, with `updateExisting`, updates the stored rows
// of those that did and makes a stored protocol's physicians and conclusions the file's list;
// then adds the anaesthesia and ward texts not yet known. No transaction of its own:
// ImportProtocols runs it inside one.
std::map<std::string, TableCounts> WriteToDatabase(Database& db, const ImportPlan& plan,
                                                   bool updateExisting,
                                                   const std::function<void(int, int)>& progress);

// Refuses, with the record and field named, a file whose records this program could not have
// written: a reference to a record the file lacks, two records under one identifier, a text
// with a NUL, an empty name, a date no picker holds, a protocol numbered below 1. Throws
// DbError with the reason alone.
void CheckImportFile(const recordstore::TRecordContainer& file);

// Reads and checks an exchange file as every import does. Throws DbError naming the file.
void ReadExchangeFile(const QString& path, recordstore::TRecordContainer& data);

// The whole import of `file` in one transaction: checked, matched against the database as it
// is and written whole, or nothing written at all. `file` is left as it was read. Throws
// DbError naming `fileName` and the record that was refused. Workstations go on storing while
// it matches, and on the server while it writes too; `progress` hears (0, 0) once the file is
// matched, before it is written.
std::map<std::string, TableCounts>
ImportProtocols(Database& db, const recordstore::TRecordContainer& file, bool updateExisting,
                const std::function<void(int, int)>& progress = {},
                const QString& fileName = QString());

} // namespace kvswaplet
