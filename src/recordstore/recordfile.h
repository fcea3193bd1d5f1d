#pragma once

#include "records.h"

#include <QByteArray>

namespace recordstore {

// The record-store file: a header, then "TPF0", the container's names and one property per
// list. Byte for byte as installations have always exchanged them.
QByteArray WriteRecordStore(const TRecordContainer& container);

// Reads `bytes` into `container`: afterwards every list holds exactly the file's records.
// Throws RecordStoreError on anything malformed or cut short, leaving `container` unchanged.
void ReadRecordStore(const QByteArray& bytes, TRecordContainer& container);

// Replaces the file only once the new one is complete.
void WriteRecordStoreFile(const QString& path, const TRecordContainer& container); // throws
void ReadRecordStoreFile(const QString& path, TRecordContainer& container);        // throws

// The 80-bit extended float of a double, little-endian, and back. Exact for every double
// that is a date and time of day.
QByteArray ToExtended(double value);
double FromExtended(const char* tenBytes);

} // namespace recordstore
