// The exchange of the whole department against its floors.
//   kalvero-export-bench FOLDER (export | floor) FILE
//       the export of the tree's root; its floor reads the same tables once, every row into
//       the container, and writes the file
//   kalvero-export-bench FOLDER (tree | import | import-floor) FILE
//       the import window's tree of FILE; the import of FILE into the database of FOLDER; its
//       floor empties the tables and inserts the same rows in one transaction with prepared
//       statements
// Prints the time and the process's peak memory; each mode runs in a process of its own so
// that the peaks do not mix.
#include "importtree.h"
#include "kalverodatamodule.h"
#include "patientstatements.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"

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
    // Outlives the measurement: the import window keeps it while it is open.
    recordstore::TRecordContainer data = recordstore::MakeProtocolData();
    QElapsedTimer timer;
    timer.start();
    if (args[2] == u"export") {
        const QString filter =
            patsientFilterText(patientListStatement(QStringLiteral("Все"), false, false, 1), 0);
        for (const QString& line : kvswaplet::ExportProtocols(
                 dm.ADOConnection, kvswaplet::ParseExportSelection(filter, QString()), args[3]))
            out << "  " << line << '\n';
    } else if (args[2] == u"tree") {
        recordstore::ReadRecordStoreFile(args[3], data);
        out << "  read in " << timer.elapsed() << " ms\n";
        kvswaplet::ImportTreeModel tree(data);
        int shown = 0; // the organisations open, as the window shows them
        for (int i = 0; i < tree.rowCount(); ++i)
            shown += tree.rowCount(tree.index(i, 0));
        out << "  " << shown << " study types shown\n";
    } else if (args[2] == u"import" || args[2] == u"import-floor") {
        recordstore::ReadRecordStoreFile(args[3], data);
        out << "  read in " << timer.elapsed() << " ms\n";
        if (args[2] == u"import") {
            for (const auto& [table, c] : kvswaplet::ImportProtocols(dm.ADOConnection, data, false))
                out << "  " << table.c_str() << ": " << c.inserted << " inserted, " << c.matched
                    << " matched\n";
        } else {
            Transaction::run(dm.ADOConnection, [&] {
                for (recordstore::TRecordList& list : data.Lists) {
                    QSqlQuery(dm.ADOConnection.handle())
                        .exec(QStringLiteral("DELETE FROM ") + list.name().chopped(10));
                    for (int i = 0; i < list.count(); ++i)
                        list.at(i).Exists = false;
                }
                kvswaplet::WriteToDatabase(dm.ADOConnection, data, false, {}, {});
            });
        }
    } else {
        for (recordstore::TRecordList& list : data.Lists) {
            QSqlQuery q(dm.ADOConnection.handle());
            q.setForwardOnly(true);
            q.exec(QStringLiteral("SELECT * FROM ") + list.name().chopped(10)); // "…RecordList"
            const recordstore::TFieldMap map(list.recordClass(), q.record());
            while (q.next())
                list.add().LoadFromQuery(q, map);
        }
        recordstore::WriteRecordStoreFile(args[3], data);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << args[2] << ": " << timer.elapsed() << " ms, peak memory " << usage.ru_maxrss / 1024
        << " MB\n";
    return 0;
}
