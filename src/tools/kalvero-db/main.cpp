// kalvero-db: creates and maintains the databases of a program folder or a server.
#include "dberror.h"
#include "generate.h"
#include "kalverodatamodule.h"
#include "programfolders.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "recordjson.h"
#include "reportdocuments.h"
#include "schema.h"
#include "toolcommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <memory>
#include <string_view>
#include <vector>

namespace {

// printUsage inserts each registered command's usage lines in front of the "kalvero-db help
// [COMMAND]" line below, so that line must stay exactly as written.
const char* const kUsage = R"(Usage:
  kalvero-db init FOLDER
      Creates the missing databases of a program folder ("Protocol2.mdb",
      "KalveroTemplates.mdb", "Pictavos.mdb") with their tables and the rows a
      department starts with. A file that exists is never changed.
  kalvero-db init --odbc "CONNECTION STRING" [--workstation-role ROLE]
      Creates the same tables on a database server reached through ODBC, for
      example "DSN=Protocol2". Refuses when the tables are already there. With
      --workstation-role, gives ROLE the rows of every table and the history of
      protocols to read and add to only.
  kalvero-db upgrade (FOLDER | --odbc "CONNECTION STRING") [--workstation-role ROLE]
      Gives a database made by an earlier version what it lacks: the history of
      protocols and the later indexes (the program does so at start when it may).
  kalvero-db report (--folder DIR | --connection STRING) --kind workload|nosology|yield
                    --year Y [--month M] [--main-diagnosis] --format html|sheet|rtf --out FILE
      Writes a department report, as the program's report window makes it for the
      browser, the spreadsheet or the word processor: for
      month M of year Y, or for the whole year without --month. --main-diagnosis
      counts only the first conclusion of each protocol (nosology). The diagnostic
      yield reads its findings from "DiagnosticWords.txt" in DIR (with --connection,
      in the program's folder), or uses its default list when the file is missing.
  kalvero-db exchange dump FILE
      Prints the records of an exchange file (or of the verification dictionary)
      as JSON.
  kalvero-db exchange write JSON_FILE FILE
      Writes the records that JSON_FILE describes into a record-store file.
  kalvero-db generate (FOLDER | --connection STRING) --patients N --protocols M [--seed S]
                      [--replace]
      Fills the database of FOLDER (created when missing) with a generated department
      history, the same for the same seed. A database that already holds patients,
      and any database on a server, is refused unless --replace is given: then its
      patients and protocols are replaced.
  kalvero-db help [COMMAND]
      Shows this text.
)";

// The function-local static is built on its first use. Because of this, RegisterToolCommand can
// run from other files' static initialisers, whatever order those run in.
std::vector<ToolCommand>& registeredCommands() {
    static std::vector<ToolCommand> commands;
    return commands;
}

// The help line is replaced by every registered usage followed by the help line itself. With
// "history" and "pending" registered, their blocks appear just before help.
void printUsage(QTextStream& out) {
    QString text = QString::fromUtf8(kUsage);
    QString more;
    for (const ToolCommand& c : registeredCommands())
        more += QString::fromUtf8(c.usage);
    const QString help = QStringLiteral("  kalvero-db help [COMMAND]");
    out << text.replace(help, more + help);
}

// Exit code 2 means wrong arguments. The whole help text follows the message on the error stream.
int usageError(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n";
    printUsage(err);
    return 2;
}

// The format stays Browser unless --format is parsed, but parseReport still requires --format to
// be given.
struct ReportArguments {
    QString folder, connection, out;
    ReportRequest request;
    ReportFormat format = ReportFormat::Browser;
};

// Reads the report's arguments; an error text when they are not complete and right.
QString parseReport(const QStringList& args, ReportArguments& r) {
    // These flags record that a required option was seen. --month is not tracked because leaving
    // it out means a yearly report.
    bool kind = false, year = false, format = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--main-diagnosis") {
            r.request.mainDiagnosisOnly = true;
            continue;
        }
        // Every option except --main-diagnosis takes the next word as its value.
        if (i + 1 >= args.size())
            return QStringLiteral("%1 needs a value").arg(a);
        const QString v = args[++i];
        bool ok = true;
        if (a == u"--folder")
            r.folder = v;
        else if (a == u"--connection")
            r.connection = v;
        else if (a == u"--out")
            r.out = v;
        else if (a == u"--kind" && (v == u"workload" || v == u"nosology" || v == u"yield")) {
            r.request.kind = v == u"workload"   ? ReportKind::Workload
                             : v == u"nosology" ? ReportKind::Nosology
                                                : ReportKind::Yield;
            kind = true;
        } else if (a == u"--format" && (v == u"html" || v == u"sheet" || v == u"rtf")) {
            r.format = v == u"html"    ? ReportFormat::Browser
                       : v == u"sheet" ? ReportFormat::Sheet
                                       : ReportFormat::Rtf;
            format = true;
        } else if (a == u"--year") {
            r.request.year = v.toInt(&ok);
            year = ok && r.request.year >= 1900 && r.request.year <= 9999;
            if (!year)
                return QStringLiteral("--year takes a year from 1900 to 9999");
        } else if (a == u"--month") {
            r.request.month = v.toInt(&ok);
            if (!ok || r.request.month < 1 || r.request.month > 12)
                return QStringLiteral("--month takes a month from 1 to 12");
        } else
            return QStringLiteral("unknown argument \"%1 %2\"").arg(a, v);
    }
    // The report covers the whole year whenever "--month" does not appear in the arguments.
    r.request.yearly = !args.contains(u"--month");
    if (r.folder.isEmpty() == r.connection.isEmpty())
        return QStringLiteral("report takes either --folder or --connection");
    if (!kind || !year || !format || r.out.isEmpty())
        return QStringLiteral("report needs --kind, --year, --format and --out");
    return QString();
}

int report(const QStringList& args, QTextStream& out, QTextStream& err) {
    ReportArguments r;
    const QString problem = parseReport(args, r);
    if (!problem.isEmpty())
        return usageError(err, problem);
    TKalveroDataModule dm;
    if (!r.connection.isEmpty())
        dm.ADOConnection.setConnectionString(r.connection);
    else if (!dm.connect(r.folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных!"));
    // The diagnostic-words list is looked for in the given folder. With --connection it is looked
    // for in the program folder that programFolders derives from the executable's directory.
    const QString programFolder =
        r.connection.isEmpty() ? r.folder
                               : programFolders(QCoreApplication::applicationDirPath()).program;
    const QByteArray document = ReportDocument(dm, r.request, r.format, programFolder);
    QFile file(r.out);
    // A failed open and a short write are both reported as a DbError. main's report branch turns
    // that into exit code 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(document) != document.size())
        throw DbError(QStringLiteral("Cannot write %1: %2").arg(r.out, file.errorString()));
    out << r.out << ": written\n";
    return 0;
}

// "dump" takes exactly one more argument and "write" takes exactly two. Any other shape is a usage
// error.
int exchange(const QStringList& args, QTextStream& out, QTextStream& err) {
    using namespace recordstore;
    if (args.size() == 2 && args[0] == u"dump") {
        QFile file(args[1]);
        if (!file.open(QIODevice::ReadOnly))
            throw RecordStoreError(
                QStringLiteral("Невозможно открыть файл %1: %2").arg(args[1], file.errorString()));
        const QByteArray bytes = file.readAll();
        // The header names the container's class.
        const QString header = QString::fromLatin1(bytes.mid(3, 64).split('\0').value(0));
        std::optional<TRecordContainer> c;
        for (const char* cls : {"TProtocolData", "TVerificatorDictionaryData"})
            if (header.compare(QLatin1String(cls), Qt::CaseInsensitive) == 0)
                c = MakeContainer(QString::fromLatin1(cls));
        if (!c)
            throw RecordStoreError(
                QStringLiteral("Файл %1 не является файлом обмена или словарём").arg(args[1]));
        // A read error is thrown again with the file's name in front, and main prints it with exit
        // code 1.
        try {
            ReadRecordStore(bytes, *c);
        } catch (const RecordStoreError& e) {
            throw RecordStoreError(QStringLiteral("Файл %1 не прочитан: %2")
                                       .arg(args[1], QString::fromUtf8(e.what())));
        }
        // Text already buffered in out is flushed first. Otherwise it could appear after the JSON,
        // which is written to stdout through a separate QFile.
        out.flush();
        QFile stdOut;
        if (!stdOut.open(stdout, QIODevice::WriteOnly))
            throw RecordStoreError(QStringLiteral("Невозможно писать в стандартный вывод"));
        WriteContainerJson(*c, stdOut);
        return 0;
    }
    if (args.size() == 3 && args[0] == u"write") {
        QFile json(args[1]);
        if (!json.open(QIODevice::ReadOnly))
            throw RecordStoreError(
                QStringLiteral("Невозможно открыть файл %1: %2").arg(args[1], json.errorString()));
        std::optional<TRecordContainer> c;
        try {
            // Parsing happens before any file is written, so JSON that cannot be parsed leaves the
            // target file untouched.
            c = ContainerFromJson(json.readAll());
        } catch (const RecordStoreError& e) {
            throw RecordStoreError(QStringLiteral("Файл %1 не прочитан: %2")
                                       .arg(args[1], QString::fromUtf8(e.what())));
        }
        try {
            WriteRecordStoreFile(args[2], *c);
        } catch (const RecordStoreError& e) {
            throw RecordStoreError(
                QStringLiteral("Файл %1 не записан: %2").arg(args[2], QString::fromUtf8(e.what())));
        }
        out << args[2] << ": записан\n";
        return 0;
    }
    return usageError(err, QStringLiteral("exchange takes dump FILE or write JSON_FILE FILE"));
}

// An older database given the tables made since it was (the history of protocols among them)
// and the later indexes, as its owner.
QStringList upgradeDatabase(const QString& connectionString, const QString& folder) {
    // The database is connected through the connection string when one is given, and otherwise
    // through the folder. Tables are added before indexes. The result is one report line, or a
    // DbError.
    TKalveroDataModule dm;
    if (!connectionString.isEmpty())
        dm.ADOConnection.setConnectionString(connectionString);
    else if (!dm.connect(folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных!"));
    // When the tables cannot be added, the upgrade stops before any index is attempted.
    if (!addLaterTables(dm.ADOConnection))
        throw DbError(QStringLiteral("The tables or columns made since this database was could not "
                                     "be created: the connection has no right to create or alter "
                                     "a table (on a server, connect as the owner)"));
    addLaterIndexes(dm.ADOConnection);
    // Success is confirmed by finding ProtocolHistory, in any letter case, among the connection's
    // tables. Without it a DbError is thrown even though the indexes were attempted.
    for (const QString& t : dm.ADOConnection.handle().tables())
        if (t.compare(u"ProtocolHistory", Qt::CaseInsensitive) == 0)
            return {QStringLiteral("The database has the history of protocols")};
    throw DbError(QStringLiteral("The history of protocols could not be created: the connection "
                                 "has no right to create a table"));
}

} // namespace

// Registrations are appended in the order their initialisers run. Names are not checked for
// duplicates, and main runs the first command whose name matches.
bool RegisterToolCommand(const ToolCommand& command) {
    registeredCommands().push_back(command);
    return true;
}

int main(int argc, char** argv) {
    // Sending to the archive prints the protocol's document, which takes the widgets' layout:
    // that command alone gets them, on no screen (it is run over a terminal as often as not).
    const bool printing =
        argc > 2 && std::string_view(argv[1]) == "dicom" && std::string_view(argv[2]) == "send";
    if (printing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only "dicom send" gets a QApplication with widgets. Every other command runs under
    // QCoreApplication.
    const std::unique_ptr<QCoreApplication> application =
        printing ? std::make_unique<QApplication>(argc, argv)
                 : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);

    if (args.isEmpty())
        return usageError(err, QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // A --help anywhere after the command prints the whole text and exits with 0. "help COMMAND"
    // prints the whole text as well.
    if (command == u"help" || command == u"--help" || command == u"-h" ||
        args.contains(u"--help")) {
        printUsage(out);
        return 0;
    }
    // Registered commands are tried before the built-in ones below, so a registered name equal to
    // a built-in one would take its place. Any std::exception a command throws becomes a message
    // and exit code 1.
    for (const ToolCommand& c : registeredCommands())
        if (command == QString::fromUtf8(c.name)) {
            try {
                return c.run(args, out, err);
            } catch (const std::exception& e) {
                err << "kalvero-db: " << QString::fromUtf8(e.what()) << '\n';
                return 1;
            }
        }
    if (command == u"generate") {
        GenerateOptions o;
        QString connection;
        // For "--connection STRING", removing "--connection" leaves the string at args[0]. The
        // same FOLDER-then-pairs check then applies to both forms.
        if (args.size() >= 2 && args[0] == u"--connection") {
            connection = args[1];
            args.removeFirst(); // the string stands where the folder would
        }
        // --replace is taken out wherever it stands, so the rest must be FOLDER followed by name
        // and value pairs.
        o.replace = args.removeAll(QStringLiteral("--replace")) > 0;
        // Example: "D --patients 10 --protocols 50" has 5 words, with pairs at 1–2 and 3–4. Adding
        // "--seed 7" makes 7 words. Every value must be a positive number, so a seed of 0 is
        // refused.
        bool ok = args.size() >= 5 && !args[0].startsWith(u"--");
        for (qsizetype i = 1; ok && i + 1 < args.size(); i += 2) {
            bool number = false;
            const int v = args[i + 1].toInt(&number);
            ok = number && v > 0;
            if (args[i] == u"--patients")
                o.patients = v;
            else if (args[i] == u"--protocols")
                o.protocols = v;
            else if (args[i] == u"--seed")
                o.seed = quint32(v);
            else
                ok = false;
        }
        // An even count means some name lacks its value. --patients and --protocols must both be
        // present.
        if (!ok || args.size() % 2 == 0 || !args.contains(u"--patients") ||
            !args.contains(u"--protocols"))
            return usageError(
                err, QStringLiteral("generate takes FOLDER --patients N --protocols M [--seed S] "
                                    "[--replace]"));
        try {
            if (connection.isEmpty()) {
                // A folder is initialised first, which creates any missing databases, and the
                // generator then writes to the Protocol2.mdb SQLite file in it. A connection
                // string is used as given.
                initFolder(args[0]);
                connection =
                    connectionStringOf({ConnectionTarget::SQLiteFile,
                                        programFolder(args[0]) + QStringLiteral("Protocol2.mdb")});
            }
            out << GenerateDepartment(connection, o) << '\n';
            return 0;
        } catch (const std::exception& e) {
            err << "kalvero-db: " << QString::fromUtf8(e.what()) << '\n';
            return 1;
        }
    }
    if (command == u"exchange") {
        try {
            return exchange(args, out, err);
        } catch (const std::exception& e) {
            err << "kalvero-db: " << QString::fromUtf8(e.what()) << '\n';
            return 1;
        }
    }
    // Only a DbError is turned into a message and exit code 1 here.
    if (command == u"report") {
        try {
            return report(args, out, err);
        } catch (const DbError& e) {
            err << "kalvero-db: " << e.message() << '\n';
            return 1;
        }
    }
    if (command != u"init" && command != u"upgrade")
        return usageError(err, QStringLiteral("unknown command \"%1\"").arg(command));

    try {
        QStringList report;
        QString role;
        // The role and its value are removed before the shape checks. A --workstation-role given
        // last with no value stays in args, and the check below refuses it.
        if (const qsizetype at = args.indexOf(QStringLiteral("--workstation-role"));
            at >= 0 && at + 1 < args.size()) {
            role = args[at + 1];
            args.remove(at, 2);
        }
        // A server target is exactly "--odbc STRING" and a folder target is exactly one word not
        // starting with "--". Anything else is refused.
        const bool server = args.size() == 2 && args[0] == u"--odbc";
        const bool folder = args.size() == 1 && !args[0].startsWith(u"--");
        // A role is accepted only for a server, which is why args[1] below is always the
        // connection string.
        if ((!server && !folder) || (folder && !role.isEmpty()) ||
            args.contains(QStringLiteral("--workstation-role")))
            return usageError(err, QStringLiteral("%1 takes a FOLDER or --odbc \"CONNECTION "
                                                  "STRING\" [--workstation-role ROLE]")
                                       .arg(command));
        // upgrade is given either the connection string or the folder, with the other left empty.
        if (command == u"upgrade")
            report = upgradeDatabase(server ? args[1] : QString(), folder ? args[0] : QString());
        else if (server)
            report = initServer(args[1]);
        else
            report = initFolder(args[0]);
        if (!role.isEmpty())
            report += grantWorkstationRole(args[1], role);
        for (const QString& line : report)
            out << line << '\n';
        return 0;
    } catch (const DbError& e) {
        err << "kalvero-db: " << e.message() << '\n';
        return 1;
    }
}
