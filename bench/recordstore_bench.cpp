// kalvero-recordstore-bench [RECORDS [RUNS]]
// Reads exchange files of RECORDS records (default a million) and dumps them as JSON, as
// `kalvero-db exchange dump` does: a file of empty records (the least a file can say of a
// record) and one as the program writes them. Prints the file's size, the median time in
// milliseconds and the heap the records hold.
#include "protocoldata.h"
#include "recordfile.h"
#include "recordjson.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QtEndian>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double medianMs(int runs, const std::function<void()>& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray emptyRecords(int n) {
    recordstore::TRecordContainer c = recordstore::MakeProtocolData();
    QByteArray file = recordstore::WriteRecordStore(c);
    // The empty list's "0E 00" becomes "0E", n times "01 00", "00".
    const QByteArray list = QByteArray(1, char(18)) + "ProtocolRecordList";
    const qsizetype at = file.indexOf(list) + list.size() + 1;
    QByteArray records(qsizetype(n) * 2, '\0');
    for (int i = 0; i < n; ++i)
        records[qsizetype(i) * 2] = '\x01';
    file.insert(at, records);
    qToLittleEndian(qint32(file.size() - 23), file.data() + 19);
    return file;
}

QByteArray writtenRecords(int n) {
    recordstore::TRecordContainer c = recordstore::MakeProtocolData();
    for (int i = 0; i < n; ++i) {
        recordstore::TDataSetRecord& r = c.list(u"ProtocolRecordList")->add();
        r.setInteger(u"ProtocolID", i + 1);
        r.setInteger(u"Nomer", i % 1000 + 1);
        r.setDateTime(u"ProtocolDate", 45000 + i % 365);
        r.setText(u"Diagnos", QStringLiteral("Хронический бронхит."));
    }
    return recordstore::WriteRecordStore(c);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTextStream out(stdout);
    QFile discard(QStringLiteral("/dev/null"));
    discard.open(QIODevice::WriteOnly);
    out << "| file | size MB | read ms | heap MB | heap per record | dump ms |\n"
        << "|---|---:|---:|---:|---:|---:|\n";
    const std::pair<const char*, QByteArray> files[] = {
        {"empty records", emptyRecords(n)},
        {"records as the program writes them", writtenRecords(n)},
    };
    for (const auto& [what, bytes] : files) {
        const double read = medianMs(runs, [&bytes] {
            recordstore::TRecordContainer c = recordstore::MakeProtocolData();
            recordstore::ReadRecordStore(bytes, c);
        });
        recordstore::TRecordContainer c = recordstore::MakeProtocolData();
        const size_t before = heapInUse();
        recordstore::ReadRecordStore(bytes, c);
        const double heap = double(heapInUse() - before);
        const double dump =
            medianMs(runs, [&c, &discard] { recordstore::WriteContainerJson(c, discard); });
        out << "| " << what << " | " << QString::number(bytes.size() / 1e6, 'f', 1) << " | "
            << QString::number(read, 'f', 0) << " | " << QString::number(heap / 1e6, 'f', 1)
            << " | " << QString::number(heap / n, 'f', 0) << " B | "
            << QString::number(dump, 'f', 0) << " |\n"
            << Qt::flush;
    }
    return 0;
}
