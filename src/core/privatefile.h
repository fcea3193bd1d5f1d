#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// Files of patient data are their owner's alone (0600), or their group's too (0660) in a
// folder a department shares through a group: one with the set-group-ID bit.

// Gives the open `file`, which is or will become `path`, that mode; false when refused.
bool MakePrivate(QFileDevice& file, const QString& path);

// Writes `bytes` to `path` whole or not at all (beside it first, then in its place), private
// as above, whether the file is new or replaced. Returns the system's reason, empty on success.
QString WritePrivateFile(const QString& path, const QByteArray& bytes);
