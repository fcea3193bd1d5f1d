// Feeds arbitrary bytes to the record-store reader: it must fail cleanly or succeed, never
// crash, hang or allocate from a forged length.
#include "protocoldata.h"
#include "recordfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (auto make : {recordstore::MakeProtocolData, recordstore::MakeVerificatorDictionaryData}) {
        recordstore::TRecordContainer c = make();
        try {
            recordstore::ReadRecordStore(bytes, c);
            // What was read writes and reads back the same. Every record is written with all
            // its integer fields, so a file of a million empty records would write a hundred
            // times its size: the round trip is for files of fewer records.
            int records = 0;
            for (const recordstore::TRecordList& list : c.Lists)
                records += list.count();
            if (records > 10000)
                continue;
            const QByteArray written = recordstore::WriteRecordStore(c);
            recordstore::TRecordContainer again = make();
            recordstore::ReadRecordStore(written, again);
            if (recordstore::WriteRecordStore(again) != written)
                __builtin_trap();
        } catch (const recordstore::RecordStoreError&) {
        }
    }
    return 0;
}
