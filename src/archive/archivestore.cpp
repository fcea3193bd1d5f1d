/*
 * Keeps the ProtocolArchive table: one row for each object of a protocol ever planned for the
 * archive, with its kind, content key, UIDs, instance number, whether it was sent, and the time
 * and outcome of the last try. ReadArchiveStudy gathers what each instance says of the patient and
 * the study, and gives the study its StudyInstanceUID once. PlanArchiveObjects matches objects to
 * rows by kind and key and makes rows for new ones. RecordArchiveOutcome then updates those rows
 * by SOPInstanceUID, so it needs objects that came through planning.
 */
#include "archivestore.h"

#include "dberror.h"
#include "kalverodatamodule.h"
#include "protocolstore.h"

#include <algorithm>
#include <map>

namespace {

// The texts of the Kind column; reading treats anything but the report's text as a picture.
const QString kPicture = QStringLiteral("picture"), kReport = QStringLiteral("report");

QString kindName(ArchiveKind kind) {
    return kind == ArchiveKind::Picture ? kPicture : kReport;
}

// The series number each kind of object is filed under in the study.
int seriesNumber(ArchiveKind kind) {
    // Pictures always go in series 1 and the report in series 2, whatever was filed before.
    return kind == ArchiveKind::Picture ? 1 : 2;
}

} // namespace

std::vector<ArchiveRecord> ReadArchiveRecords(TKalveroDataModule& dm, int protocolID) {
    Statement q(dm.ADOConnection,
                {QStringLiteral("ProtocolArchiveRead"),
                 {QStringLiteral("SELECT Kind, ContentKey, SeriesInstanceUID, SOPInstanceUID, "
                                 "InstanceNumber, Sent, TriedAt, Outcome FROM ProtocolArchive "
                                 "WHERE ProtocolID=:ProtocolID ORDER BY InstanceNumber")},
                 {QStringLiteral("ProtocolID")}});
    q.bind(QStringLiteral("ProtocolID"), protocolID).open();
    std::vector<ArchiveRecord> records;
    // Rows come in instance-number order; Sent is true for any non-zero value.
    while (q.next())
        records.push_back(
            {q.text(QStringLiteral("Kind")) == kReport ? ArchiveKind::Report : ArchiveKind::Picture,
             q.text(QStringLiteral("ContentKey")), q.text(QStringLiteral("SeriesInstanceUID")),
             q.text(QStringLiteral("SOPInstanceUID")), q.integer(QStringLiteral("InstanceNumber")),
             q.integer(QStringLiteral("Sent")) != 0, q.dateTime(QStringLiteral("TriedAt")),
             q.text(QStringLiteral("Outcome"))});
    q.close();
    return records;
}

// A picture that was tried and failed is not among these keys.
QStringList ArchivedPictureKeys(TKalveroDataModule& dm, int protocolID) {
    QStringList keys;
    for (const ArchiveRecord& r : ReadArchiveRecords(dm, protocolID))
        if (r.kind == ArchiveKind::Picture && r.sent)
            keys << r.key;
    return keys;
}

ArchiveStudy ReadArchiveStudy(TKalveroDataModule& dm, int protocolID,
                              const DicomSettings& settings) {
    // The patient is joined on both identifier and organization; type, organization and department
    // are left joins, so a missing one still yields the row.
    Statement q(dm.ADOConnection,
                {QStringLiteral("ProtocolArchiveStudy"),
                 {QStringLiteral("SELECT p.IssledovanieID, pa.FIO, pa.Pol, pa.Karta, "
                                 "p.PatsientID, t.Issledovanie, o.OrganName, d.OtdelenieName "
                                 "FROM Protocol p JOIN Patsient pa ON pa.PatsientID=p.PatsientID "
                                 "AND pa.OrganizatsiaID=p.OrganizatsiaID "
                                 "LEFT JOIN IssledovanieType t ON "
                                 "t.IssledovanieID=p.IssledovanieID "
                                 "LEFT JOIN Organizatsia o ON o.OrganizatsiaID=p.OrganizatsiaID "
                                 "LEFT JOIN Otdelenie d ON d.OtdelenieID=p.OtdelenieID AND "
                                 "d.OrganizatsiaID=p.OrganizatsiaID "
                                 "WHERE p.ProtocolID=:ProtocolID")},
                 {QStringLiteral("ProtocolID")}});
    q.bind(QStringLiteral("ProtocolID"), protocolID).open();
    // No row means the protocol is gone; this throws rather than returning an empty study.
    if (!q.next())
        throw DbError(QStringLiteral("Протокол %1 не найден: возможно, его удалили на другом "
                                     "рабочем месте.")
                          .arg(protocolID));
    ArchiveStudy s;
    const int study = q.integer(QStringLiteral("IssledovanieID"));
    s.patientName = q.text(QStringLiteral("FIO"));
    // Trimmed so that it matches the single letters putStudy maps.
    s.sex = q.text(QStringLiteral("Pol")).trimmed();
    s.registerID = q.integer(QStringLiteral("PatsientID"));
    s.card = q.text(QStringLiteral("Karta"));
    s.patientID = s.card.trimmed();
    s.studyDescription = q.text(QStringLiteral("Issledovanie"));
    s.institution = q.text(QStringLiteral("OrganName"));
    s.department = q.text(QStringLiteral("OtdelenieName"));
    q.close();
    // A patient without a card number is still one patient to the archive: the register's
    // identifier, said to be the department's, not the hospital's.
    if (s.patientID.isEmpty()) {
        // For example, register identifier 42 gives KALVERO-42, issued by the joined institution
        // and department names, joined by a comma.
        s.patientID = QStringLiteral("KALVERO-%1").arg(s.registerID);
        s.issuerOfPatientID = QStringLiteral("%1, %2").arg(s.institution, s.department);
    }

    // Date, number and physicians come from the protocol as the store loads it for its study type.
    ProtocolStore store(dm);
    const ProtocolRecord p = store.Load(protocolID, study);
    s.studyDate = p.date;
    s.studyID = p.nomer;
    s.physicians = p.physicians;
    std::optional<StudyOrder> order = store.LoadOrder(protocolID);
    // A study gets its StudyInstanceUID once and keeps it, so every sending files into the same
    // study.
    if (!order || order->studyInstanceUID.isEmpty()) {
        StudyOrder given = order.value_or(StudyOrder());
        // The UID is made before the transaction; inside it the order is read again and written
        // only if it still has none, so two workstations end up with the same UID.
        given.studyInstanceUID = settings.newUID();
        Transaction::run(dm.ADOConnection, [&] {
            // Another workstation may have given it one meanwhile: that one stands.
            order = store.LoadOrder(protocolID);
            if (!order || order->studyInstanceUID.isEmpty()) {
                store.StoreOrder(protocolID, given);
                order = given;
            }
        });
    }
    // By now order holds a UID in either case: the stored one or the one just written.
    s.accessionNumber = order->accessionNumber;
    s.studyInstanceUID = order->studyInstanceUID;
    s.referringPhysician = order->referringPhysician;
    s.birthDate = order->patientBirthDate;
    return s;
}

void PlanArchiveObjects(TKalveroDataModule& dm, int protocolID, const DicomSettings& settings,
                        std::vector<ArchiveObject>& objects, bool again) {
    // Reading, numbering and inserting share one transaction, so new rows and their numbers are
    // written together or not at all.
    Transaction::run(dm.ADOConnection, [&] {
        const std::vector<ArchiveRecord> records = ReadArchiveRecords(dm, protocolID);
        Statement insert(
            dm.ADOConnection,
            {QStringLiteral("ProtocolArchiveInsert"),
             {QStringLiteral("INSERT INTO ProtocolArchive (ProtocolID, Kind, ContentKey, "
                             "SeriesInstanceUID, SOPInstanceUID, InstanceNumber, Sent, Outcome) "
                             "VALUES (:ProtocolID, :Kind, :ContentKey, :SeriesInstanceUID, "
                             ":SOPInstanceUID, :InstanceNumber, 0, '')")},
             {QStringLiteral("ProtocolID"), QStringLiteral("Kind"), QStringLiteral("ContentKey"),
              QStringLiteral("SeriesInstanceUID"), QStringLiteral("SOPInstanceUID"),
              QStringLiteral("InstanceNumber")}});
        // Per kind: the series UID of the first row read, and the highest instance number so far,
        // which is 0 when there are no rows.
        std::map<ArchiveKind, QString> series;
        std::map<ArchiveKind, int> last;
        for (const ArchiveRecord& r : records) {
            series.emplace(r.kind, r.seriesUID);
            last[r.kind] = std::max(last[r.kind], r.instanceNumber);
        }
        std::vector<ArchiveObject> planned;
        for (ArchiveObject& o : objects) {
            o.seriesNumber = seriesNumber(o.kind);
            const auto known = std::find_if(records.begin(), records.end(), [&](const auto& r) {
                return r.kind == o.kind && r.key == o.key;
            });
            if (known != records.end()) {
                // Already sent and not asked again: dropped from the list.
                if (known->sent && !again)
                    continue;
                // An unsent row, or a resend, reuses the row's identifiers, so the archive
                // receives the same instance again rather than a new one.
                o.seriesUID = known->seriesUID;
                o.instanceUID = known->instanceUID;
                o.instanceNumber = known->instanceNumber;
            } else if (std::any_of(planned.begin(), planned.end(), [&](const auto& p) {
                           return p.kind == o.kind && p.key == o.key;
                       })) {
                continue; // the same file twice among the protocol's pictures
            } else {
                // A new object joins its kind's series, which is made once per kind when no row
                // has one. Numbers follow the highest so far: pictures 1 and 2 already filed give
                // a new picture 3, and a second new one 4.
                if (!series.count(o.kind))
                    series[o.kind] = settings.newUID();
                o.seriesUID = series[o.kind];
                o.instanceUID = settings.newUID();
                o.instanceNumber = ++last[o.kind];
                // Each new object gets its row, not sent and with no outcome, before anything is
                // sent.
                insert.bind(QStringLiteral("ProtocolID"), protocolID)
                    .bind(QStringLiteral("Kind"), kindName(o.kind))
                    .bind(QStringLiteral("ContentKey"), o.key)
                    .bind(QStringLiteral("SeriesInstanceUID"), o.seriesUID)
                    .bind(QStringLiteral("SOPInstanceUID"), o.instanceUID)
                    .bind(QStringLiteral("InstanceNumber"), o.instanceNumber)
                    .execute();
            }
            planned.push_back(o);
        }
        // The caller's order stays, minus what was dropped.
        objects = std::move(planned);
    });
}

void RecordArchiveOutcome(TKalveroDataModule& dm, int protocolID,
                          const std::vector<ArchiveObject>& objects, const QDateTime& when) {
    // Both statements take the same parameters and find the row by protocol and SOP instance UID.
    const QStringList params = {QStringLiteral("TriedAt"), QStringLiteral("Outcome"),
                                QStringLiteral("ProtocolID"), QStringLiteral("SOPInstanceUID")};
    const QString where = QStringLiteral(" WHERE ProtocolID=:ProtocolID AND "
                                         "SOPInstanceUID=:SOPInstanceUID");
    // A stored object marks its row sent and clears its outcome.
    Statement stored(dm.ADOConnection,
                     {QStringLiteral("ProtocolArchiveStored"),
                      {QStringLiteral("UPDATE ProtocolArchive SET Sent=1, TriedAt=:TriedAt, "
                                      "Outcome=:Outcome") +
                       where},
                      params});
    // A failure after an earlier success leaves the archive holding it: only the try is kept.
    Statement failed(dm.ADOConnection,
                     {QStringLiteral("ProtocolArchiveFailed"),
                      {QStringLiteral("UPDATE ProtocolArchive SET TriedAt=:TriedAt, "
                                      "Outcome=:Outcome") +
                       where},
                      params});
    // All rows are updated in one transaction, with the same time.
    Transaction::run(dm.ADOConnection, [&] {
        for (const ArchiveObject& o : objects)
            (o.stored ? stored : failed)
                .bind(QStringLiteral("TriedAt"), when)
                .bind(QStringLiteral("Outcome"), o.stored ? QString() : o.failure)
                .bind(QStringLiteral("ProtocolID"), protocolID)
                .bind(QStringLiteral("SOPInstanceUID"), o.instanceUID)
                .execute();
    });
}
