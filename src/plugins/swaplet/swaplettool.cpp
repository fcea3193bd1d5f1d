// kalvero-db export: the exchange file of a selection, without a window.
#include "connection.h"
#include "dberror.h"
#include "kalverodatamodule.h"
#include "patientstatements.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"
#include "toolcommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

namespace {

using namespace kvswaplet;

// Bad or missing arguments print the usage and return 2; a failed connection or an unknown
// protocol throws DbError to the caller instead.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    auto usage = [&err] {
        err << "kalvero-db: export takes (FOLDER | --connection STRING) --out FILE "
               "[--protocol ID | --patient ID] [--study ID] [--letter L] [--not-printed]\n";
        return 2;
    };
    // Without --study the list is not limited to one study type, although study keeps 1 as its
    // value.
    QString connection, folder, outFile, letter = QStringLiteral("Все");
    int protocol = 0, patient = 0, study = 1;
    bool studyOnly = false, notPrinted = false;
    // The first argument picks the source: --connection with its string, or anything not starting
    // with "--" as a folder.
    if (args.size() >= 2 && args[0] == u"--connection") {
        connection = args[1];
        args.remove(0, 2);
    } else if (!args.isEmpty() && !args[0].startsWith(u"--")) {
        folder = args.takeFirst();
    } else {
        return usage();
    }
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == u"--not-printed") {
            notPrinted = true;
            continue;
        }
        // Every option other than --not-printed takes a value, so an option left last without one
        // is a usage error.
        if (args.isEmpty())
            return usage();
        const QString v = args.takeFirst();
        // Stays true for the text options; toInt clears it on anything not an integer, so
        // "--protocol 12a" ends in usage.
        bool number = true;
        if (a == u"--out")
            outFile = v;
        else if (a == u"--letter")
            letter = v;
        else if (a == u"--protocol")
            protocol = v.toInt(&number);
        else if (a == u"--patient")
            patient = v.toInt(&number);
        else if (a == u"--study") {
            study = v.toInt(&number);
            studyOnly = true;
        } else
            return usage();
        if (!number)
            return usage();
    }
    // --out is required, and --protocol and --patient exclude each other; an ID of 0 counts as not
    // given.
    if (outFile.isEmpty() || (protocol && patient))
        return usage();

    TKalveroDataModule dm;
    if (!connection.isEmpty())
        dm.ADOConnection.setConnectionString(connection);
    else if (!dm.connect(folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных"));
    dm.ADOConnection.open();
    // Looks up the protocol's patient so the filter below narrows to that patient, as the tree
    // would.
    if (protocol) { // the tree selects the protocol under its patient
        QSqlQuery q(dm.ADOConnection.handle());
        if (!q.exec(QStringLiteral("SELECT PatsientID FROM Protocol WHERE ProtocolID=%1")
                        .arg(protocol)) ||
            !q.next())
            throw DbError(QStringLiteral("Протокол %1 не найден").arg(protocol));
        patient = q.value(0).toInt();
    }
    // Built from the same statement as the main window's patient list; patient stays 0 when
    // neither ID was given.
    const QString filter =
        patsientFilterText(patientListStatement(letter, studyOnly, notPrinted, study), patient);
    // The current protocol is passed as text only when --protocol was given, otherwise as an empty
    // string.
    const ExportSelection selection =
        ParseExportSelection(filter, protocol ? QString::number(protocol) : QString());
    // Each line ExportProtocols returns, one per list, goes to standard output.
    for (const QString& line : ExportProtocols(dm.ADOConnection, selection, outFile))
        out << line << '\n';
    return 0;
}

// Runs at static initialisation; the bool exists only so the registration call is made.
const bool registered = RegisterToolCommand(
    {"export",
     "  kalvero-db export (FOLDER | --connection STRING) --out FILE [--protocol ID |\n"
     "                    --patient ID] [--study ID] [--letter L] [--not-printed]\n"
     "      Writes the exchange file of what the main window would have selected: the\n"
     "      tree's root by default, a patient or a protocol; --study lists only that\n"
     "      study type's patients, --letter and --not-printed filter the list as the\n"
     "      settings do. Prints the records per list.\n",
     run});

} // namespace

namespace {

int runImport(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    // --update may stand anywhere; removeAll drops every copy and reports whether there was one.
    const bool update = args.removeAll(QStringLiteral("--update")) > 0;
    // At least FILE and one connection argument must remain.
    if (args.size() < 2) {
        err << "kalvero-db: import takes FILE (FOLDER | --connection STRING) [--update]\n";
        return 2;
    }
    const QString file = args.takeFirst();
    TKalveroDataModule dm;
    // Accepts exactly "--connection STRING" or exactly one folder that connects; anything else,
    // such as an extra argument, throws the connection error.
    if (args.size() == 2 && args[0] == u"--connection")
        dm.ADOConnection.setConnectionString(args[1]);
    else if (args.size() != 1 || !dm.connect(args[0]))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных"));
    // A fresh container per run, so nothing from another file is mixed in.
    recordstore::TRecordContainer data = recordstore::MakeProtocolData();
    kvswaplet::ReadExchangeFile(file, data);
    // No progress callback; the file's path is passed so a refusal names it.
    const auto counts = kvswaplet::ImportProtocols(dm.ADOConnection, data, update, {}, file);
    QJsonObject result;
    // One object per table with all four counts, deleted included, keyed by table name.
    for (const auto& [table, c] : counts)
        result[QString::fromStdString(table)] =
            QJsonObject{{QStringLiteral("inserted"), c.inserted},
                        {QStringLiteral("updated"), c.updated},
                        {QStringLiteral("matched"), c.matched},
                        {QStringLiteral("deleted"), c.deleted}};
    out << QJsonDocument(result).toJson(QJsonDocument::Indented);
    return 0;
}

const bool importRegistered = RegisterToolCommand(
    {"import",
     "  kalvero-db import FILE (FOLDER | --connection STRING) [--update]\n"
     "      Imports an exchange file as the exchange window does: every record matched\n"
     "      against the rows stored, new ones added, with --update the matched rows\n"
     "      rewritten; all in one transaction. Prints per table the rows inserted,\n"
     "      updated and matched, as JSON.\n",
     runImport});

} // namespace
