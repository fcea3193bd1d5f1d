#pragma once

#include "archive.h"

#include <QDateTime>

#include <vector>

class TKalveroDataModule;

// What the archive was given of a protocol, kept in ProtocolArchive: each picture and each
// version of the protocol's document ever tried, with its identifiers, when it was last tried
// and how that ended.
struct ArchiveRecord {
    ArchiveKind kind = ArchiveKind::Picture;
    QString key, seriesUID, instanceUID;
    int instanceNumber = 0;
    bool sent = false;
    QDateTime triedAt;
    QString outcome; // "" when it was stored, the reason when it was not
};

std::vector<ArchiveRecord> ReadArchiveRecords(TKalveroDataModule& dm, int protocolID);

// The keys of the pictures of the protocol that the archive holds.
QStringList ArchivedPictureKeys(TKalveroDataModule& dm, int protocolID);

// The patient's and the examination's facts the archive is told, as stored. A protocol that
// was not begun from the worklist is given a Study Instance UID now, kept with it, so that
// every later sending names the same study. Throws DbError when the protocol is gone.
ArchiveStudy ReadArchiveStudy(TKalveroDataModule& dm, int protocolID,
                              const DicomSettings& settings);

// Gives each object its identifiers: a picture or a version of the document tried before
// keeps its own, a new picture joins the pictures' series and a new version of the document
// the document's series, each with the next instance number. The new rows are written (as not
// sent) before anything is sent, so an identifier never changes. What the archive already
// holds is left out of `objects`, unless `again`.
void PlanArchiveObjects(TKalveroDataModule& dm, int protocolID, const DicomSettings& settings,
                        std::vector<ArchiveObject>& objects, bool again);

// Keeps how sending each object ended, at `when`.
void RecordArchiveOutcome(TKalveroDataModule& dm, int protocolID,
                          const std::vector<ArchiveObject>& objects, const QDateTime& when);
