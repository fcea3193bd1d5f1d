// The server's copies through PostgreSQL's own tools, which reach the server through libpq:
// what an ODBC connection string (or its data source) says is handed to them in their
// environment, the password in a private file, so that no command line and no log holds it.
#include "backup.h"

#include "backupnames.h"
#include "connection.h"
#include "dberror.h"
#include "privatefile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <odbcinst.h>

#include <initializer_list>
#include <memory>

namespace {

// A key of a data source declared in odbc.ini (the user's, then the system's).
QString dataSourceValue(const QString& dataSource, const char* key) {
    char value[1024] = {};
    const int n = SQLGetPrivateProfileString(dataSource.toUtf8().constData(), key, "", value,
                                             sizeof value, "odbc.ini");
    return n > 0 ? QString::fromUtf8(value, n) : QString();
}

// What libpq needs of the server, from the connection string's keys and, for those it lacks,
// its data source's; the names are those of the PostgreSQL ODBC driver.
struct ServerLogin {
    QString host, port, database, user, password, sslMode;
};

ServerLogin loginOf(const QString& connectionString) {
    const ConnectionTarget target = resolveConnectionString(connectionString);
    if (target.kind != ConnectionTarget::Odbc)
        throw DbError(QStringLiteral("Строка соединения называет файл базы данных, а не сервер: "
                                     "копию папки программы делает команда с папкой"));
    const QString odbc = target.location;
    const QString dataSource = connectionValue(odbc, QStringLiteral("DSN"));
    auto value = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (const QString v = connectionValue(odbc, QString::fromLatin1(key)); !v.isEmpty())
                return v;
        if (!dataSource.isEmpty())
            for (const char* key : keys)
                if (const QString v = dataSourceValue(dataSource, key); !v.isEmpty())
                    return v;
        return QString();
    };
    ServerLogin login{value({"SERVER", "Servername"}), value({"PORT", "Port"}),
                      value({"DATABASE", "Database"}), value({"UID", "Username", "User"}),
                      value({"PWD", "Password"}),      value({"SSLmode", "sslmode"})};
    if (login.database.isEmpty())
        throw DbError(QStringLiteral("В строке соединения и её источнике данных не названа база "
                                     "данных (DATABASE)"));
    return login;
}

// A value of a libpq connection string: quoted, its quotes and backslashes escaped.
QString conninfoValue(QString v) {
    v.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + v + u'\'';
}

// One run of a PostgreSQL tool against the server of `login`.
class ServerTool {
public:
    ServerTool(const char* name, const ServerLogin& login) : m_name(QString::fromLatin1(name)) {
        m_path = QStandardPaths::findExecutable(m_name);
        if (m_path.isEmpty())
            throw DbError(
                QStringLiteral("Не найдена программа %1 (пакет postgresql-client)").arg(m_name));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        auto set = [&env](const char* name, const QString& v) {
            if (!v.isEmpty())
                env.insert(QString::fromLatin1(name), v);
        };
        set("PGHOST", login.host);
        set("PGPORT", login.port);
        set("PGUSER", login.user);
        set("PGSSLMODE", login.sslMode);
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
        env.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("kalvero-db"));
        if (!login.password.isEmpty()) {
            // "*:*:*:*:password": this login's password for the one server it reaches.
            m_passwords = std::make_unique<QTemporaryFile>();
            QString escaped = login.password;
            escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u':', QStringLiteral("\\:"));
            if (!m_passwords->open() ||
                m_passwords->write((QStringLiteral("*:*:*:*:") + escaped + u'\n').toUtf8()) < 0 ||
                !m_passwords->flush())
                throw DbError(QStringLiteral("Невозможно записать временный файл: ") +
                              m_passwords->errorString());
            env.insert(QStringLiteral("PGPASSFILE"), m_passwords->fileName());
            env.remove(QStringLiteral("PGPASSWORD"));
        }
        m_process.setProcessEnvironment(env);
        m_database = QStringLiteral("--dbname=dbname=") + conninfoValue(login.database);
    }

    // The tool's argument naming the database, as a connection string of one key: a name
    // never reads as a string of other keys.
    const QString& database() const { return m_database; }

    // Runs the tool to its end; its standard output. Throws DbError with what it said.
    QByteArray run(const QStringList& args) {
        m_process.start(m_path, args);
        if (!m_process.waitForStarted())
            throw DbError(
                QStringLiteral("Не удалось запустить %1: %2").arg(m_path, m_process.errorString()));
        QByteArray out;
        while (!m_process.waitForFinished(1000))
            out += m_process.readAllStandardOutput();
        out += m_process.readAllStandardOutput();
        if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            throw DbError(QStringLiteral("%1 завершился с ошибкой:\n%2")
                              .arg(m_name, withoutPasswords(QString::fromLocal8Bit(
                                               m_process.readAllStandardError().trimmed()))));
        return out;
    }

private:
    QString m_name, m_path, m_database;
    std::unique_ptr<QTemporaryFile> m_passwords;
    QProcess m_process;
};

} // namespace

BackupCopy backupServer(const QString& connectionString, const QString& toFolder, int keep,
                        const QDateTime& taken) {
    const ServerLogin login = loginOf(connectionString);
    makeBackupFolder(toFolder);
    const QString to = programFolder(toFolder);
    const BackupCopy made = newBackup(to, QStringLiteral(".dump"), taken);
    const QString scratch = scratchOf(made);
    try {
        {
            // pg_dump writes into the file as it is: private from the start.
            QFile made(scratch);
            if (!made.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                !MakePrivate(made, scratch))
                throw DbError(QStringLiteral("Невозможно создать файл %1: %2")
                                  .arg(scratch, made.errorString()));
        }
        ServerTool dump("pg_dump", login);
        dump.run({QStringLiteral("--format=custom"), QStringLiteral("--file=") + scratch,
                  dump.database()});
        // The copy counts once its table of contents reads whole and holds the tables' rows.
        ServerTool list("pg_restore", login);
        if (!list.run({QStringLiteral("--list"), scratch}).contains(" TABLE DATA "))
            throw DbError(
                QStringLiteral("Копия %1 не прошла проверку: в ней нет таблиц").arg(made.path));
        if (!QFile::rename(scratch, made.path))
            throw DbError(QStringLiteral("Невозможно переименовать %1 в %2: %3")
                              .arg(scratch, made.path, systemReason()));
    } catch (...) {
        QFile::remove(scratch);
        throw;
    }
    keepNewestBackups(to, true, keep);
    return made;
}

void restoreServer(const QString& copy, const QString& connectionString) {
    if (!QFileInfo(copy).isFile())
        throw DbError(QStringLiteral("Файл копии %1 не найден").arg(copy));
    const ServerLogin login = loginOf(connectionString);
    {
        Database target;
        target.setConnectionString(connectionString);
        target.open();
        const QStringList tables = target.handle().tables();
        if (!tables.isEmpty())
            throw DbError(QStringLiteral("В базе данных %1 уже есть таблицы (%2): восстановление "
                                         "не записывает поверх данных. Восстановите копию в "
                                         "пустую базу данных.")
                              .arg(login.database, tables.first()));
    }
    ServerTool restore("pg_restore", login);
    // One transaction: a copy that fails midway leaves the database empty.
    restore.run({QStringLiteral("--no-owner"), QStringLiteral("--exit-on-error"),
                 QStringLiteral("--single-transaction"), restore.database(), copy});
}
