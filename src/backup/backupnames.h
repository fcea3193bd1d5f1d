#pragma once

#include "backup.h"

#include <QString>

// What the two kinds of copy share: their names, the place a copy is made in before it counts,
// and the removal of the oldest.

// A copy taken at `taken`, under a name no copy in `folder` (ending in a separator) has:
// "kalvero-…" and `suffix`.
BackupCopy newBackup(const QString& folder, const QString& suffix, const QDateTime& taken);
// Where a copy is made before it counts: a name that is no copy's.
QString scratchOf(const BackupCopy& copy);

// Makes `folder` when it is missing; throws DbError saying why it cannot.
void makeBackupFolder(const QString& folder);

// Removes the oldest copies of the kind in `folder` beyond `keep`.
void keepNewestBackups(const QString& folder, bool server, int keep);

// The system's reason for the last failed call, in the user's language.
QString systemReason();
