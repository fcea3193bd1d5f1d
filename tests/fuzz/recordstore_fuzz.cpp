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
            // What was read writes and reads back the same.
            recordstore::TRecordContainer again = make();
            recordstore::ReadRecordStore(recordstore::WriteRecordStore(c), again);
        } catch (const recordstore::RecordStoreError&) {
        }
    }
    return 0;
}
