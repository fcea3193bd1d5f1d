#pragma once

#include "records.h"

#include <QByteArray>

#include <functional>

namespace recordstore {

// The record-store file: a header, then "TPF0", the container's names and one property per
// list. Byte for byte as installations have always exchanged them.
QByteArray WriteRecordStore(const TRecordContainer& container);

// Reads `bytes` into `container`: afterwards every list holds exactly the file's records.
// Throws RecordStoreError on anything malformed or cut short, leaving `container` unchanged.
// The records share `bytes` and read their fields from them when asked, so `bytes` must own
// its data (not QByteArray::fromRawData).
void ReadRecordStore(const QByteArray& bytes, TRecordContainer& container);

// The fields of the record at `offset` of bytes ReadRecordStore has accepted, each handed to
// `take` with its index; `only` >= 0 decodes that field alone.
void DecodeRecord(const QByteArray& bytes, qsizetype offset, const RecordClass& recordClass,
                  int only, const std::function<void(int, FieldValue&&)>& take);

// Replaces the file only once the new one is complete.
void WriteRecordStoreFile(const QString& path, const TRecordContainer& container); // throws
void ReadRecordStoreFile(const QString& path, TRecordContainer& container);        // throws

// The 80-bit extended float of a double, little-endian, and back. Exact for every double
// that is a date and time of day.
QByteArray ToExtended(double value);
double FromExtended(const char* tenBytes);

} // namespace recordstore
