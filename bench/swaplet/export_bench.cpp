// The export of the whole department (the tree's root selected), against its floor: the same
// tables read once, every row into the container, and the file written.
//   kalvero-export-bench FOLDER (export | floor) FILE
// Prints the time and the process's peak memory; each mode runs in a process of its own so
// that the peaks do not mix.
#include "kalverodatamodule.h"
#include "patientstatements.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTextStream>

#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() != 4)
        return 2;
    TKalveroDataModule dm;
    if (!dm.connect(args[1]))
        return 1;
    dm.ADOConnection.open();
    QElapsedTimer timer;
    timer.start();
    if (args[2] == u"export") {
        const QString filter =
            patsientFilterText(patientListStatement(QStringLiteral("Все"), false, false, 1), 0);
        for (const QString& line : kvswaplet::ExportProtocols(
                 dm.ADOConnection, kvswaplet::ParseExportSelection(filter, QString()), args[3]))
            out << "  " << line << '\n';
    } else {
        recordstore::TRecordContainer data = recordstore::MakeProtocolData();
        for (recordstore::TRecordList& list : data.Lists) {
            QSqlQuery q(dm.ADOConnection.handle());
            q.setForwardOnly(true);
            q.exec(QStringLiteral("SELECT * FROM ") + list.name().chopped(10)); // "…RecordList"
            while (q.next())
                list.add().LoadFromDataSet(q.record());
        }
        recordstore::WriteRecordStoreFile(args[3], data);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << args[2] << ": " << timer.elapsed() << " ms, peak memory " << usage.ru_maxrss / 1024
        << " MB\n";
    return 0;
}
