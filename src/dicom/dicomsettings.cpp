/*
 * Reads and writes the workstation's DICOM settings as keys prefixed "DICOM/" in a QSettings
 * store, and checks AE titles and UID roots, giving a Russian reason when one is unusable. Every
 * text read back is trimmed. A number whose stored text is not an integer keeps the struct's
 * default, so a missing or garbled key changes nothing. callingAE and newUID fall back to built-in
 * or toolkit values while the setting is empty or invalid.
 */
#include "dicomsettings.h"

#include <algorithm>

#include <QSettings>

#include <dcmtk/config/osconfig.h> // first, as the toolkit requires

#include <dcmtk/dcmdata/dcuid.h>

namespace {

const QString kGroup = QStringLiteral("DICOM/");

// The fallback applies only when the key is absent, and the result is trimmed in either case.
QString value(const QSettings& key, const char* name, const QString& fallback = {}) {
    return key.value(kGroup + QString::fromLatin1(name), fallback).toString().trimmed();
}

// A stored "abc" or an empty value gives the fallback. A stored "0" is taken as 0, which for a
// port makes the peer unconfigured.
int number(const QSettings& key, const char* name, int fallback) {
    bool ok = false;
    const int v = value(key, name).toInt(&ok);
    return ok ? v : fallback;
}

// Keys are the prefix plus Host, Port and AE, for example DICOM/WorklistPort. A peer's port
// defaults to that of a fresh DicomPeer.
DicomPeer readPeer(const QSettings& key, const char* prefix) {
    const QByteArray p(prefix);
    DicomPeer peer;
    peer.host = value(key, (p + "Host").constData());
    peer.port = number(key, (p + "Port").constData(), peer.port);
    peer.aeTitle = value(key, (p + "AE").constData());
    return peer;
}

void writePeer(QSettings& key, const char* prefix, const DicomPeer& peer) {
    const QString p = kGroup + QString::fromLatin1(prefix);
    key.setValue(p + QStringLiteral("Host"), peer.host.trimmed());
    key.setValue(p + QStringLiteral("Port"), peer.port);
    key.setValue(p + QStringLiteral("AE"), peer.aeTitle.trimmed());
}

} // namespace

QString DicomSettings::callingAE() const {
    return stationAE.trimmed().isEmpty() ? QStringLiteral("KALVERO") : stationAE.trimmed();
}

// The toolkit's site root is used when the root is empty or fails uidRootProblem. The buffer has
// room for the longest UID plus its terminator.
QString DicomSettings::newUID() const {
    const QByteArray root = uidRoot.trimmed().toLatin1();
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, root.isEmpty() || !uidRootProblem(uidRoot).isEmpty()
                                         ? SITE_INSTANCE_UID_ROOT
                                         : root.constData());
    return QString::fromLatin1(uid);
}

DicomSettings DicomSettings::read(const QSettings& key) {
    DicomSettings s;
    s.stationAE = value(key, "StationAE");
    s.stationName = value(key, "StationName");
    s.worklist = readPeer(key, "Worklist");
    s.modality = value(key, "Modality", s.modality);
    s.onlyThisStation = key.value(kGroup + QStringLiteral("OnlyThisStation"), false).toBool();
    s.archive = readPeer(key, "Archive");
    s.uidRoot = value(key, "UIDRoot");
    // A zero or negative stored timeout is ignored and the default stays.
    const int timeout = number(key, "Timeout", s.timeoutSeconds);
    if (timeout > 0)
        s.timeoutSeconds = timeout;
    return s;
}

void DicomSettings::write(QSettings& key) const {
    key.setValue(kGroup + QStringLiteral("StationAE"), stationAE.trimmed());
    key.setValue(kGroup + QStringLiteral("StationName"), stationName.trimmed());
    writePeer(key, "Worklist", worklist);
    key.setValue(kGroup + QStringLiteral("Modality"), modality.trimmed());
    key.setValue(kGroup + QStringLiteral("OnlyThisStation"), onlyThisStation);
    writePeer(key, "Archive", archive);
    key.setValue(kGroup + QStringLiteral("UIDRoot"), uidRoot.trimmed());
}

// Checks the trimmed title. Any character below 0x20 or above 0x7e fails, as does a backslash, so
// a Cyrillic letter is rejected.
QString aeTitleProblem(const QString& title) {
    const QString t = title.trimmed();
    if (t.isEmpty())
        return QStringLiteral("AE-титул не задан.");
    if (t.size() > 16)
        return QStringLiteral("AE-титул «%1» длиннее 16 знаков.").arg(t);
    for (QChar c : t)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'\\')
            return QStringLiteral("AE-титул «%1» может состоять только из латинских букв, цифр и "
                                  "знаков без обратной косой черты.")
                .arg(t);
    return {};
}

// An empty root is accepted, because newUID then uses the toolkit's root.
QString uidRootProblem(const QString& root) {
    const QString r = root.trimmed();
    if (r.isEmpty())
        return {};
    // The generator adds up to 41 characters of its own, and a UID has 64 at most: a longer
    // root would lose the part that tells two identifiers apart.
    if (r.size() > kUidRootLength)
        return QStringLiteral("Корень UID «%1» длиннее %2 знаков.").arg(r).arg(kUidRootLength);
    // Splitting on dots finds empty parts too. "1..2" fails on the empty part, "1.02" fails on the
    // leading zero, and "1.2.643" passes.
    for (const QString& part : r.split(u'.'))
        if (part.isEmpty() || (part.size() > 1 && part.startsWith(u'0')) ||
            std::any_of(part.begin(), part.end(), [](QChar c) { return !c.isDigit(); }))
            return QStringLiteral("Корень UID «%1» должен состоять из чисел без ведущих нулей, "
                                  "разделённых точками, например 1.2.643.5.1.13.")
                .arg(r);
    return {};
}
