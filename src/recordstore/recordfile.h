#pragma once

#include "records.h"

#include <QByteArray>

#include <functional>
#include <memory>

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

// The bytes of one record as a file holds it, appended to `out`.
void AppendRecordBytes(QByteArray& out, const TDataSetRecord& record);

// A record-store file written list by list, a record at a time as it comes: a file of any
// size costs the memory of a few records. The file takes `path`'s place only at commit();
// a writer dropped before leaves any file at `path` as it was. Failures throw
// RecordStoreError.
class RecordStoreWriter {
public:
    RecordStoreWriter(const QString& path, const QString& className, const QString& name);
    ~RecordStoreWriter();
    RecordStoreWriter(const RecordStoreWriter&) = delete;
    RecordStoreWriter& operator=(const RecordStoreWriter&) = delete;

    // The lists go in the container's order, each between these two.
    void beginList(const QString& name);
    int endList(); // the records the list got
    void add(const TDataSetRecord& record);
    // `count` records as AppendRecordBytes gave them.
    void addBytes(QByteArrayView records, int count);
    void commit();

private:
    static constexpr qsizetype kBuffer = 1 << 20;
    [[noreturn]] void fail();
    void flush(qsizetype above);
    QString m_path;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// Replaces the file only once the new one is complete.
void WriteRecordStoreFile(const QString& path, const TRecordContainer& container); // throws
void ReadRecordStoreFile(const QString& path, TRecordContainer& container);        // throws

// The 80-bit extended float of a double, little-endian, and back. Exact for every double
// that is a date and time of day.
QByteArray ToExtended(double value);
double FromExtended(const char* tenBytes);

} // namespace recordstore
