// kalvero-db pictures: the pictures database on a server of its own. Pictures are large; a
// department may keep them apart from the protocols (another database, another backup).
#include "connection.h"
#include "dberror.h"
#include "schema.h"
#include "toolcommand.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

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
        QSqlDatabase db = server.handle();
        const TableDef& table = imagesDatabaseFile().tables.front();
        for (const QString& existing : db.tables())
            if (existing.compare(QString::fromLatin1(table.name), Qt::CaseInsensitive) == 0)
                throw DbError(QStringLiteral("The table %1 already exists; nothing was changed")
                                  .arg(QString::fromLatin1(table.name)));
        if (!db.transaction())
            throw DbError(db.lastError().text());
        QSqlQuery q(db);
        for (const QString& sql : createStatements(table, server.engine()))
            if (!q.exec(sql)) {
                const QString message = q.lastError().text();
                db.rollback();
                throw DbError(message);
            }
        if (!db.commit())
            throw DbError(db.lastError().text());
        out << "Table " << table.name << " created\n";
        return 0;
    } catch (const std::exception& e) {
        err << "kalvero-db: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}

const bool registered = RegisterToolCommand({
    "pictures",
    "  kalvero-db pictures init --odbc \"CONNECTION STRING\"\n"
    "      Creates the table of the pictures database (\"Pictavos.mdb\") alone on a\n"
    "      database server, for pictures kept apart from the protocols. Refuses when\n"
    "      the table is already there.\n",
    run,
});

} // namespace
