#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

// Copies of a department's databases, as a hospital keeps them against a dead disk. A copy is
// named by the time it was taken: "kalvero-2026-05-01-083000", a folder holding the embedded
// databases of a program folder, or the same name with ".dump", the server's database in
// pg_dump's custom format. A copy counts only once it has passed the engine's own check; the
// oldest copies beyond the number kept are then removed. Failures throw DbError saying why, in
// Russian; a failed copy leaves nothing behind.

struct BackupCopy {
    QString path;
    QDateTime taken;
};

// How many copies are kept when nobody says otherwise.
constexpr int kDefaultBackupCopies = 14;

// The copies in `folder`, oldest first: of the embedded databases, or of the server's.
std::vector<BackupCopy> listBackups(const QString& folder, bool server);

// Copies every database of the program folder `folder` into a new copy in `toFolder` while
// workstations keep writing (each file read in one transaction through the engine's online
// backup), checks each with PRAGMA integrity_check and keeps the newest `keep` copies.
// `taken` names the copy; `stop`, when set meanwhile, ends the copy early (with DbError).
BackupCopy backupFolder(const QString& folder, const QString& toFolder, int keep,
                        const QDateTime& taken, const std::atomic_bool* stop = nullptr);

// The same for the server's database that an ODBC connection string (or a data link file's)
// names, through pg_dump, checked with pg_restore --list. The password reaches pg_dump in a
// private file named in its environment, never on a command line.
BackupCopy backupServer(const QString& connectionString, const QString& toFolder, int keep,
                        const QDateTime& taken);

// Brings the copy `copy` back into `folder`, which must hold none of the program's databases;
// the files appear only once every one of them has been copied and checked. Returns a line
// per database.
QStringList restoreFolder(const QString& copy, const QString& folder);

// Brings a server copy back into the empty database a connection string names.
void restoreServer(const QString& copy, const QString& connectionString);
