#pragma once

#include "records.h"

#include <QString>

namespace verificator {

// The dictionary's readable source: one entry a line, the entry and then its weight; "#"
// starts a comment line. Entries are numbered in their order. Throws
// recordstore::RecordStoreError naming the line of an entry it cannot take, or when there is
// no entry at all.
recordstore::TRecordContainer DictionaryFromSource(const QString& source);

} // namespace verificator
