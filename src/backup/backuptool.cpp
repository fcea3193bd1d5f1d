// kalvero-db backup and restore: the copies an administrator makes and brings back, of a
// program folder's databases or of the server's.
#include "backup.h"
#include "toolcommand.h"

namespace {

// FOLDER or --connection STRING, taken from `args`; false when neither or both are there.
bool takeSource(QStringList& args, QString& folder, QString& connection) {
    // --connection and its value are taken out first; then the first argument not starting with
    // "--" is the folder. A folder alongside a connection returns false, so "/data --connection X"
    // fails. Any further bare argument is left for the caller's emptiness check.
    const qsizetype at = args.indexOf(QStringLiteral("--connection"));
    if (at >= 0) {
        if (at + 1 >= args.size())
            return false;
        connection = args[at + 1];
        args.remove(at, 2);
    }
    for (qsizetype i = 0; i < args.size(); ++i)
        if (!args[i].startsWith(u"--")) {
            if (!folder.isEmpty() || !connection.isEmpty())
                return false;
            folder = args.takeAt(i);
            break;
        }
    return folder.isEmpty() != connection.isEmpty();
}

int backup(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    QString to;
    int keep = kDefaultBackupCopies;
    // Each option is looked up once; its value is the next argument and is removed with it. When
    // the option comes last, only the option is removed and the value is empty, which is an error.
    for (const char* option : {"--to", "--keep"}) {
        const qsizetype at = args.indexOf(QString::fromLatin1(option));
        if (at < 0)
            continue;
        const QString value = args.value(at + 1);
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
        bool ok = !value.isEmpty();
        // The third character tells --to from --keep.
        if (option[2] == 't')
            to = value;
        else
            keep = value.toInt(&ok);
        // keep is checked after either option; it stays 14 after --to alone, while "--keep 0" or
        // text is refused.
        if (!ok || keep < 1) {
            err << "kalvero-db: " << option << " needs a value (--keep a number of 1 or more)\n";
            return 2;
        }
    }
    QString folder, connection;
    // Leftovers, such as a second --to or an unknown option, leave args non-empty and are refused.
    if (!takeSource(args, folder, connection) || to.isEmpty() || !args.isEmpty()) {
        err << "kalvero-db: backup takes FOLDER or --connection STRING, and --to DIR\n";
        return 2;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // An empty folder means a connection was given; a failure throws DbError, which is not caught
    // here.
    const BackupCopy copy = folder.isEmpty() ? backupServer(connection, to, keep, now)
                                             : backupFolder(folder, to, keep, now);
    out << copy.path << ": copy made and checked\n";
    return 0;
}

int restore(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    QString folder, connection;
    // The copy comes first; an option in that place is refused.
    const QString copy = args.isEmpty() ? QString() : args.takeFirst();
    if (copy.isEmpty() || copy.startsWith(u"--") || !takeSource(args, folder, connection) ||
        !args.isEmpty()) {
        err << "kalvero-db: restore takes COPY, and FOLDER or --connection STRING\n";
        return 2;
    }
    if (folder.isEmpty()) {
        restoreServer(copy, connection);
        out << copy << ": restored\n";
    } else {
        for (const QString& line : restoreFolder(copy, folder))
            out << line << '\n';
    }
    return 0;
}

// Runs at static initialisation; the bool only gives the two registrations a place to run.
const bool registered =
    RegisterToolCommand(
        {"backup",
         "  kalvero-db backup (FOLDER | --connection STRING) --to DIR [--keep N]\n"
         "      Writes a copy of the databases of a program folder, or of the server's\n"
         "      database, into DIR under a name with the date and time, while\n"
         "      workstations keep writing: the embedded files through their online\n"
         "      backup, the server through pg_dump's custom format. The copy counts once\n"
         "      it passes its check (PRAGMA integrity_check, pg_restore --list); then\n"
         "      the oldest copies beyond N (14 when not given) are removed.\n",
         backup}) &&
    RegisterToolCommand(
        {"restore",
         "  kalvero-db restore COPY (FOLDER | --connection STRING)\n"
         "      Brings a copy back into a folder that holds no database of the program,\n"
         "      or into an empty database on the server; refuses to write over data.\n",
         restore});

} // namespace
