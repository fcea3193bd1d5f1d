// kalvero-db: creates and maintains the databases of a program folder or a server.
#include "dberror.h"
#include "schema.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

const char* const kUsage = R"(Usage:
  kalvero-db init FOLDER
      Creates the missing databases of a program folder ("Protocol2.mdb",
      "KalveroTemplates.mdb", "Pictavos.mdb") with their tables and the rows a
      department starts with. A file that exists is never changed.
  kalvero-db init --odbc "CONNECTION STRING"
      Creates the same tables on a database server reached through ODBC, for
      example "DSN=Protocol2". Refuses when the tables are already there.
  kalvero-db help [COMMAND]
      Shows this text.
)";

int usageError(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);

    if (args.isEmpty())
        return usageError(err, QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == u"help" || command == u"--help" || command == u"-h" ||
        args.contains(u"--help")) {
        out << kUsage;
        return 0;
    }
    if (command != u"init")
        return usageError(err, QStringLiteral("unknown command \"%1\"").arg(command));

    try {
        QStringList report;
        if (args.size() == 2 && args[0] == u"--odbc")
            report = initServer(args[1]);
        else if (args.size() == 1 && !args[0].startsWith(u"--"))
            report = initFolder(args[0]);
        else
            return usageError(
                err, QStringLiteral("init takes a FOLDER or --odbc \"CONNECTION STRING\""));
        for (const QString& line : report)
            out << line << '\n';
        return 0;
    } catch (const DbError& e) {
        err << "kalvero-db: " << e.message() << '\n';
        return 1;
    }
}
