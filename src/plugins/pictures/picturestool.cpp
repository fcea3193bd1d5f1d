// kalvero-db pictures: the pictures database on a server of its own. Pictures are large; a
// department may keep them apart from the protocols (another database, another backup).
#include "connection.h"
#include "dberror.h"
#include "schema.h"
#include "toolcommand.h"

namespace {

int run(const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 3 || args[0] != u"init" || args[1] != u"--odbc") {
        err << "kalvero-db: pictures init takes --odbc \"CONNECTION STRING\"\n";
        return 2;
    }
    try {
        Database server;
        server.setConnectionString(args[2]);
        server.open();
        // A database made by an earlier version gets the tables added since.
        const QStringList created = createMissingTables(server, imagesDatabaseFile());
        if (created.isEmpty())
            throw DbError(QStringLiteral("The tables of the pictures database already exist; "
                                         "nothing was changed"));
        for (const QString& table : created)
            out << "Table " << table << " created\n";
        return 0;
    } catch (const std::exception& e) {
        err << "kalvero-db: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}

const bool registered = RegisterToolCommand({
    "pictures",
    "  kalvero-db pictures init --odbc \"CONNECTION STRING\"\n"
    "      Creates the tables of the pictures database (\"Pictavos.mdb\") alone on a\n"
    "      database server, for pictures kept apart from the protocols, or those an\n"
    "      older database lacks. Refuses when they are all there.\n",
    run,
});

} // namespace
