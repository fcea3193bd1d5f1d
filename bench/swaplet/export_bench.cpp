// The exchange of the whole department against its floors, written in C without the
// program's code (bench/floors/exchange.c).
//   kalvero-export-bench FOLDER (export | export-floor) FILE
//       the export of the tree's root; its floor streams the rows of the same lists, in the
//       same order, into the same bytes
//   kalvero-export-bench FOLDER (tree | import | import-floor | import-back-floor) FILE
//       the import window's tree of FILE; the import of FILE into the database of FOLDER; its
//       floor reads the file a record at a time, matches each by a hash of the stored keys and
//       inserts the rest with bound statements in one transaction (on the database the file
//       came from, the import-back floor: everything matched, nothing written)
//   kalvero-export-bench FOLDER stores MARKS
//       a workstation storing a new protocol every 50 ms until the file MARKS.stop appears;
//       each store is counted as made during an import when MARKS.import existed as it began.
//       Prints the median and worst time of a store, without an import and during one, and
//       the stores that failed
// Prints the time and the process's peak memory; each mode runs in a process of its own so
// that the peaks do not mix.
#include "../floorconnection.h"
#include "dberror.h"
#include "importtree.h"
#include "kalverodatamodule.h"
#include "patientstatements.h"
#include "protocoldata.h"
#include "protocolrecord.h"
#include "protocolstore.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>

namespace {

// Stores protocols as a workstation would, timing each store, until told to stop.
void storeWhileAsked(TKalveroDataModule& dm, const QString& marks, QTextStream& out) {
    QSqlQuery first(dm.ADOConnection.handle());
    first.exec(QStringLiteral("SELECT Min(PatsientID) FROM Patsient WHERE OrganizatsiaID=1"));
    first.next();
    ProtocolRecord p;
    p.patientID = first.value(0).toInt();
    first.finish();
    p.date = QDate::currentDate();
    p.vozrast = QStringLiteral("40");
    p.pol = QStringLiteral("М");
    p.adres = QStringLiteral("ул. Лесная, 1");
    p.istor = QStringLiteral("НЕТ");
    p.otdelenie = QStringLiteral("Хирургия");
    p.anamnez = QStringLiteral("Кашель");
    p.anestezia = QStringLiteral("Местная");
    p.apparat = QStringLiteral("BF-1T");
    p.procedures.fill(kNo);
    p.text = QStringLiteral("Слизистая розовая");
    p.conclusions = {QStringLiteral("Норма.")};
    p.physicians = {QStringLiteral("Агеев")};
    std::vector<qint64> idle, during;
    QStringList failed;
    ProtocolStore store(dm);
    while (!QFileInfo::exists(marks + QStringLiteral(".stop"))) {
        const bool importing = QFileInfo::exists(marks + QStringLiteral(".import"));
        QElapsedTimer t;
        t.start();
        try {
            p.nomer = QString::number(store.ProposeNumber(p.study, p.date.year()));
            store.Store(p, true, false);
        } catch (const DbError& e) {
            failed << e.message();
        }
        (importing ? during : idle).push_back(t.nsecsElapsed() / 1000);
        QThread::msleep(50);
    }
    auto say = [&](const char* what, std::vector<qint64>& v) {
        std::sort(v.begin(), v.end());
        out << "  " << what << ": " << v.size() << " stores";
        if (!v.empty())
            out << ", median " << v[v.size() / 2] / 1000.0 << " ms, worst " << v.back() / 1000.0
                << " ms";
        out << '\n';
    };
    say("without an import", idle);
    say("during the import", during);
    out << "  failed: " << failed.size() << (failed.isEmpty() ? QString() : u' ' + failed[0])
        << '\n';
}

} // namespace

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
    } else if (args[2] == u"stores") {
        storeWhileAsked(dm, args[3], out);
    } else if (args[2] == u"tree") {
        recordstore::ReadRecordStoreFile(args[3], data);
        out << "  read in " << timer.elapsed() << " ms\n";
        kvswaplet::ImportTreeModel tree(data);
        int shown = 0; // the organisations open, as the window shows them
        for (int i = 0; i < tree.rowCount(); ++i)
            shown += tree.rowCount(tree.index(i, 0));
        out << "  " << shown << " study types shown\n";
    } else if (args[2] == u"import") {
        recordstore::ReadRecordStoreFile(args[3], data);
        out << "  read in " << timer.elapsed() << " ms\n";
        int inserted = 0, matched = 0;
        for (const auto& [table, c] : kvswaplet::ImportProtocols(dm.ADOConnection, data, false)) {
            out << "  " << table.c_str() << ": " << c.inserted << " inserted, " << c.matched
                << " matched\n";
            inserted += c.inserted;
            matched += c.matched;
        }
        out << "  all: " << inserted << " inserted, " << matched << " matched\n";
    } else if (args[2].endsWith(u"-floor")) {
        FloorConnection floor(dm.ADOConnection);
        dm.ADOConnection.close(); // the floor works alone
        timer.restart();
        const QByteArray path = args[3].toUtf8();
        kf_exchange done{};
        const int failed = args[2] == u"export-floor" ? kf_export(floor.get(), path, &done)
                                                      : kf_import(floor.get(), path, &done);
        if (failed) {
            out << args[2] << ": " << kf_error(floor.get()) << '\n';
            return 1;
        }
        out << "  " << done.records << " records";
        if (args[2] == u"export-floor")
            out << ", " << done.bytes << " bytes\n";
        else
            out << ", all: " << done.inserted << " inserted, " << done.matched << " matched\n";
    } else {
        return 2;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << args[2] << ": " << timer.elapsed() << " ms, peak memory " << usage.ru_maxrss / 1024
        << " MB\n";
    return 0;
}
