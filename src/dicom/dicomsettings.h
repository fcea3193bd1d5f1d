#pragma once

#include <QString>

class QSettings;

// A DICOM peer: where it listens and the AE title it answers to.
struct DicomPeer {
    QString host;
    int port = 104;
    QString aeTitle;
    // Nothing is tried with a peer that lacks one of the three.
    bool configured() const {
        return !host.trimmed().isEmpty() && port > 0 && !aeTitle.trimmed().isEmpty();
    }
};

// The workstation's DICOM settings, kept in the program's settings file under [DICOM].
struct DicomSettings {
    QString stationAE;   // this workstation's AE title
    QString stationName; // its station name
    DicomPeer worklist;
    QString modality = QStringLiteral("ES");
    bool onlyThisStation = false;
    DicomPeer archive;
    // The root of the identifiers this workstation gives its studies, series and instances
    // (the hospital's own, registered root); DCMTK's while none is set.
    QString uidRoot;
    // How long any one step of an exchange may wait for the peer, in seconds.
    int timeoutSeconds = 5;

    // The AE title this workstation calls with ("KALVERO" while none is set).
    QString callingAE() const;

    // A new UID under the root.
    QString newUID() const;

    static DicomSettings read(const QSettings& key);
    void write(QSettings& key) const;
};

// An AE title as DICOM allows it: at most 16 characters of printable ASCII, no backslash, not
// only blanks. The Russian reason it is not one, or empty when it is.
QString aeTitleProblem(const QString& title);

// The longest UID root the generator leaves room after: as long as the toolkit's own.
inline constexpr int kUidRootLength = 23;

// A UID root as one can be used: numbers without leading zeros between dots, at most
// kUidRootLength characters. The Russian reason it is not one, or empty.
QString uidRootProblem(const QString& root);
