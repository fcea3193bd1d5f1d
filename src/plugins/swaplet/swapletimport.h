#pragma once

#include "connection.h"
#include "records.h"

#include <QString>

#include <functional>
#include <map>
#include <string>

namespace kvswaplet {

// What an import did to one table.
struct TableCounts {
    int inserted = 0, updated = 0, matched = 0;
};

// Matches another installation's records against the rows stored here, table by table, and
// rewrites their identifiers to this database's: a record that matches takes the stored row's
// identifier, one that does not a new one above the table's maximum. Sets Exists.
void MatchIdentifiers(Database& db, recordstore::TRecordContainer& data);

// Inserts the records that matched nothing and, with `updateExisting`, updates the stored rows
// of those that did; then adds the anaesthesia and ward texts not yet known. No transaction of
// its own: ImportProtocols runs it inside one.
std::map<std::string, TableCounts> WriteToDatabase(Database& db,
                                                   recordstore::TRecordContainer& data,
                                                   bool updateExisting,
                                                   const std::function<void(int, int)>& progress);

// Refuses a file two records of one list share an identifier in, with a referral result of a
// kind the program never writes, or with a NUL in a text. Throws DbError.
void CheckImportFile(recordstore::TRecordContainer& file);

// The whole import of `file` in one transaction: matched against the database as it is and
// written whole, or nothing written at all. `file` is left as it was read. Throws DbError.
std::map<std::string, TableCounts>
ImportProtocols(Database& db, const recordstore::TRecordContainer& file, bool updateExisting,
                const std::function<void(int, int)>& progress = {});

} // namespace kvswaplet
