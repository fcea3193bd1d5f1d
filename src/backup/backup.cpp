/*
 * Makes and restores copies of the program's embedded database files. backupFolder finds the
 * databases in a program folder and makes a private scratch folder under a fresh name. It copies
 * each file there through copyDatabase, which uses the engine's online backup inside one read
 * transaction and then runs an integrity check. It gives the scratch folder the copy's name only
 * when every file has succeeded, and then removes the oldest copies through listBackups and
 * keepNewestBackups. restoreFolder copies each file to a hidden ".restoring" file beside its
 * target, then hard-links each into place so that no existing file is written over.
 */
#include "backup.h"

#include "backupnames.h"
#include "connection.h"
#include "dberror.h"
#include "dialect.h"
#include "privatefile.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const QString kPrefix = QStringLiteral("kalvero-");
const QString kServerSuffix = QStringLiteral(".dump");
// The time in a copy's name: listBackups parses it back with this same format, so the format and
// the pattern's digit counts must change together.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd-HHmmss");
// Pages copied between two looks at `stop`: a few megabytes.
const int kStepPages = 1024;
// How long a copy waits for a workstation's write to end before it reads.
const int kLockWaitMs = 5000;

// One connection of the engine's own interface, closed however the copy ends.
class SqliteFile {
public:
    SqliteFile(const QString& path, int flags) {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK)
            fail(QStringLiteral("Невозможно открыть базу данных %1").arg(path));
        // A step that meets a workstation's write lock waits up to kLockWaitMs before returning
        // SQLITE_BUSY; extended result codes make the returned codes finer.
        sqlite3_busy_timeout(m_db, kLockWaitMs);
        sqlite3_extended_result_codes(m_db, 1);
    }
    ~SqliteFile() { sqlite3_close_v2(m_db); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    sqlite3* handle() const { return m_db; }

    // Runs every statement in `sql` in order; the first failure throws with the engine's message
    // for this connection.
    void exec(const char* sql, const QString& what) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(what);
    }
    // The thrown text is `what`, a colon and the connection's last message; when there is no
    // connection at all, a fixed text is used instead.
    [[noreturn]] void fail(const QString& what) const {
        throw DbError(what + QStringLiteral(": ") +
                      QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "нет памяти"));
    }

    // Every problem PRAGMA integrity_check finds; empty for a sound file.
    QStringList problems() {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &q, nullptr) != SQLITE_OK)
            fail(QStringLiteral("Невозможно проверить копию"));
        QStringList out;
        int rc;
        // integrity_check returns a single "ok" row for a sound file or one row per problem; "ok"
        // rows are dropped, so an empty list means sound.
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            const QString line = QString::fromUtf8(text ? text : "");
            if (line != u"ok")
                out << line;
        }
        // Finalized before the check of rc, so the statement is freed even when stepping failed.
        sqlite3_finalize(q);
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("Невозможно проверить копию"));
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// Copies the database file `from` into the new file `to`, private as patient data is, and
// checks the copy. The source is read in one transaction, so that the copy is the database as
// one moment left it however long the copy takes; writers wait meanwhile, as for any reader.
void copyDatabase(const QString& from, const QString& to, const std::atomic_bool* stop) {
    {
        // NewOnly fails when `to` exists, so a copy never writes over a file; the file is made
        // private before any data reaches it, then closed so that the engine can open it.
        QFile made(to);
        if (!made.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !MakePrivate(made, to))
            throw DbError(
                QStringLiteral("Невозможно создать файл %1: %2").arg(to, made.errorString()));
    }
    // Read-write, though it never writes: a journal a stopped workstation left behind is rolled
    // back by the first connection that may write.
    SqliteFile source(from, SQLITE_OPEN_READWRITE);
    SqliteFile copy(to, SQLITE_OPEN_READWRITE);
    registerSqliteFunctions(copy.handle()); // for the check of anything that names them
    // BEGIN alone takes no lock; the SELECT reads the schema, so the read lock is taken now and
    // held until COMMIT, fixing the moment the copy shows.
    source.exec("BEGIN; SELECT count(*) FROM sqlite_master",
                QStringLiteral("Невозможно прочитать базу данных %1").arg(from));
    // On failure the error is left on the destination connection, which is why copy.fail reports
    // it.
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    if (!backup)
        copy.fail(QStringLiteral("Невозможно начать копию базы данных %1").arg(from));
    int rc;
    // Each step copies up to kStepPages pages: OK means more remain, BUSY or LOCKED means a lock
    // stopped the step and it is retried after 10 ms, and DONE or any other code ends the loop.
    do {
        rc = sqlite3_backup_step(backup, kStepPages);
        // Checked after every step, so a stop waits for at most one step of pages; the backup is
        // finished before the throw, and both connections close in their destructors.
        if (stop && *stop) {
            sqlite3_backup_finish(backup);
            throw DbError(QStringLiteral("Копия прервана: программа закрывается"));
        }
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            QThread::msleep(10);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Finished before rc is judged, so the backup's resources are released however the loop ended.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        copy.fail(QStringLiteral("Копия базы данных %1 не записана в %2").arg(from, to));
    // The read transaction ends only after the last page; the check then reads the copy alone.
    source.exec("COMMIT", QStringLiteral("Невозможно прочитать базу данных %1").arg(from));
    const QStringList problems = copy.problems();
    // Only the first five problems go into the message.
    if (!problems.isEmpty())
        throw DbError(QStringLiteral("Копия %1 не прошла проверку: %2")
                          .arg(to, problems.mid(0, 5).join(QStringLiteral("; "))));
}

// A folder of the copy's own, as private as the files in it.
void makePrivateFolder(const QString& path) {
    struct stat parent {};
    const QByteArray up = QFile::encodeName(QFileInfo(path).absolutePath());
    // When the parent has the set-group-ID bit, the folder gets mode 02770 so that the group keeps
    // access; otherwise only the owner may enter it. mkdir fails on an existing path, so a scratch
    // folder is never reused.
    const bool shared = ::stat(up.constData(), &parent) == 0 && (parent.st_mode & S_ISGID);
    if (::mkdir(QFile::encodeName(path).constData(), shared ? 02770 : 0700) != 0)
        throw DbError(QStringLiteral("Невозможно создать копию в папке %1: %2")
                          .arg(QFileInfo(path).absolutePath(), systemReason()));
}

// The databases of the program that `folder` holds.
QStringList databasesIn(const QString& folder) {
    // Only the file names the schema defines are looked for; `folder` must end in a separator,
    // because names are appended to it directly.
    QStringList out;
    for (const DatabaseFileDef* file : databaseFiles())
        if (QFileInfo(folder + file->fileName).isFile())
            out << file->fileName;
    return out;
}

} // namespace

// Reads errno at once, because any later call may change it; restoreFolder takes the reason before
// removing its scratch files for this reason.
QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

BackupCopy newBackup(const QString& folder, const QString& suffix, const QDateTime& taken) {
    const QString stem = folder + kPrefix + taken.toString(kTimeFormat);
    // The time is passed through the format, so milliseconds are dropped and `taken` equals what
    // listBackups will later parse from the name.
    BackupCopy copy{stem + suffix, QDateTime::fromString(taken.toString(kTimeFormat), kTimeFormat)};
    // A second copy within a second gets a number; a name is never taken twice.
    for (int n = 2; QFileInfo::exists(copy.path) || QFileInfo::exists(scratchOf(copy)); ++n)
        copy.path = stem + u'-' + QString::number(n) + suffix;
    return copy;
}

// Gives a hidden name in the same folder, for example "/b/kalvero-T" becomes "/b/.kalvero-T~"; the
// final rename stays on one file system, and listBackups' pattern never matches this name.
QString scratchOf(const BackupCopy& copy) {
    const QFileInfo info(copy.path);
    return info.path() + QStringLiteral("/.") + info.fileName() + u'~';
}

void makeBackupFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        throw DbError(QStringLiteral("Невозможно создать папку резервных копий %1: %2")
                          .arg(folder, systemReason()));
}

// Embedded copies are folders without ".dump" and server copies are files with it; entries of the
// other kind, or with an invalid time, are skipped.
std::vector<BackupCopy> listBackups(const QString& folder, bool server) {
    static const QRegularExpression name(
        QStringLiteral("^kalvero-(\\d{4}-\\d{2}-\\d{2}-\\d{6})(?:-(\\d+))?(\\.dump)?$"));
    struct Found {
        BackupCopy copy;
        int number;
    };
    std::vector<Found> found;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (!m.hasMatch() || m.hasCaptured(3) != server || entry.isDir() == server)
            continue;
        const QDateTime taken = QDateTime::fromString(m.captured(1), kTimeFormat);
        if (taken.isValid())
            found.push_back({{entry.absoluteFilePath(), taken}, m.captured(2).toInt()});
    }
    // Sorted by time, then by the "-n" number (a name without one counts as 0), so the oldest
    // comes first.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.copy.taken != b.copy.taken ? a.copy.taken < b.copy.taken : a.number < b.number;
    });
    std::vector<BackupCopy> out;
    for (const Found& f : found)
        out.push_back(f.copy);
    return out;
}

void keepNewestBackups(const QString& folder, bool server, int keep) {
    const std::vector<BackupCopy> copies = listBackups(folder, server);
    // Removes from the front, oldest first, until `keep` copies remain; a `keep` below 1 counts as
    // 1. With 16 copies and keep 14, copies 0 and 1 are removed. The first removal that fails
    // throws.
    for (size_t i = 0; i + size_t(std::max(keep, 1)) < copies.size(); ++i) {
        const bool removed =
            server ? QFile::remove(copies[i].path) : QDir(copies[i].path).removeRecursively();
        if (!removed)
            throw DbError(QStringLiteral("Копия сделана, но старая копия %1 не удалена: %2")
                              .arg(copies[i].path, systemReason()));
    }
}

BackupCopy backupFolder(const QString& folder, const QString& toFolder, int keep,
                        const QDateTime& taken, const std::atomic_bool* stop) {
    const QString from = programFolder(folder);
    const QStringList files = databasesIn(from);
    if (files.isEmpty())
        throw DbError(QStringLiteral("В папке %1 нет баз данных программы").arg(from));
    makeBackupFolder(toFolder);
    const QString to = programFolder(toFolder);
    const BackupCopy made = newBackup(to, QString(), taken);
    // Made under a name that is no copy's, and given its own name only when whole and checked.
    const QString scratch = scratchOf(made);
    makePrivateFolder(scratch);
    // On any failure, a stop included, the scratch folder and whatever was copied into it are
    // removed and the error is passed on, so old copies are not trimmed.
    try {
        for (const QString& file : files)
            copyDatabase(from + file, scratch + u'/' + file, stop);
        if (!QDir().rename(scratch, made.path))
            throw DbError(QStringLiteral("Невозможно переименовать %1 в %2: %3")
                              .arg(scratch, made.path, systemReason()));
    } catch (...) {
        QDir(scratch).removeRecursively();
        throw;
    }
    // Runs only once the new copy has its name; a failure here throws even though the new copy
    // stands.
    keepNewestBackups(to, false, keep);
    return made;
}

QStringList restoreFolder(const QString& copy, const QString& folder) {
    const QString from = programFolder(copy);
    const QStringList files = databasesIn(from);
    if (files.isEmpty())
        throw DbError(QStringLiteral("%1 не является копией баз данных программы").arg(copy));
    const QString to = programFolder(folder);
    if (!QDir().mkpath(to))
        throw DbError(QStringLiteral("Невозможно создать папку %1: %2").arg(to, systemReason()));
    // Refuses when the target holds any database of the program, not only the ones that the copy
    // has.
    for (const DatabaseFileDef* file : databaseFiles())
        if (QFileInfo::exists(to + file->fileName))
            throw DbError(QStringLiteral("В папке %1 уже есть база данных %2: восстановление "
                                         "не записывает поверх данных. Восстановите копию в "
                                         "пустую папку.")
                              .arg(to, file->fileName));
    QStringList scratches;
    auto removeScratches = [&] {
        for (const QString& s : scratches)
            QFile::remove(s);
    };
    try {
        for (const QString& file : files) {
            // A hidden name next to its target, so that link later works within one file system.
            scratches << to + u'.' + file + QStringLiteral(".restoring");
            QFile::remove(scratches.last()); // a restore killed midway left it
            // Every file is copied and checked before any of them appears under its own name.
            copyDatabase(from + file, scratches.last(), nullptr);
        }
    } catch (...) {
        removeScratches();
        throw;
    }
    QStringList report;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Never over a file that appeared meanwhile.
        if (::link(QFile::encodeName(scratches[i]).constData(),
                   QFile::encodeName(to + files[i]).constData()) != 0) {
            const QString why = systemReason();
            removeScratches();
            throw DbError(QStringLiteral("Невозможно записать %1: %2").arg(to + files[i], why));
        }
        // Once linked, the data has its own name; removing the scratch name leaves the data in
        // place.
        QFile::remove(scratches[i]);
        report << to + files[i] + QStringLiteral(": восстановлена");
    }
    return report;
}
