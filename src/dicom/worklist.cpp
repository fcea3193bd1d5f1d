/*
 * Asks a modality worklist peer for the day's scheduled procedures over C-FIND and turns the
 * matches into WorklistEntry values. It also offers helpers for person names, ages and matching a
 * requested procedure to a known study. FindWorklist builds the keys with worklistKeys, converts
 * each match with worklistEntry inside the find callback, releases the association, fills missing
 * dates with the queried day and sorts by scheduled time. Empty keys ask the peer to return those
 * attributes; the filled ones restrict the matches.
 */
#include "worklist.h"

#include "dicomassociation.h"

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrtm.h>

#include <algorithm>

namespace {

// findAndGetOFStringArray returns all values of a multi-valued element joined by backslashes. The
// text is read as UTF-8 because find has already converted each match.
QString text(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return {};
    return QString::fromUtf8(value.c_str()).trimmed();
}

// Gives an invalid QDate when the element is missing, empty or not a DICOM date.
QDate date(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    OFDate d;
    if (item.findAndGetOFString(tag, value).bad() || value.empty() ||
        DcmDate::getOFDateFromString(value, d).bad())
        return {};
    return QDate(int(d.getYear()), int(d.getMonth()), int(d.getDay()));
}

// Seconds and fractions are dropped: "093015" gives 09:30.
QTime time(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    OFTime t;
    if (item.findAndGetOFString(tag, value).bad() || value.empty() ||
        DcmTime::getOFTimeFromString(value, t).bad())
        return {};
    return QTime(int(t.getHour()), int(t.getMinute()));
}

// Only M and F are mapped; O and any other value give an empty string.
QString sex(const QString& dicom) {
    if (dicom == u"M")
        return QStringLiteral("М");
    if (dicom == u"F")
        return QStringLiteral("Ж");
    return {};
}

// Spaces are collapsed, case is folded, and ё is read as е, so "ЁЛКА " and "елка" compare equal.
QString folded(const QString& s) {
    return s.simplified().toCaseFolded().replace(u'ё', u'е');
}

} // namespace

// An empty station AE is a universal match, so the query is not limited to this station.
WorklistQuery worklistQuery(const DicomSettings& settings, const QDate& date) {
    return {date, settings.modality.trimmed(),
            settings.onlyThisStation ? settings.callingAE() : QString()};
}

// An empty modality or station also matches everything on the peer's side.
void worklistKeys(const WorklistQuery& query, DcmDataset& keys) {
    // Return keys go empty; the matching keys carry the day, the modality and the station.
    for (const DcmTagKey& tag :
         {DCM_AccessionNumber, DCM_ReferringPhysicianName, DCM_PatientName, DCM_PatientID,
          DCM_PatientBirthDate, DCM_PatientSex, DCM_StudyInstanceUID,
          DCM_RequestedProcedureDescription, DCM_RequestedProcedureID})
        keys.insertEmptyElement(tag);
    DcmItem* step = nullptr;
    keys.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
    step->putAndInsertString(DCM_Modality, query.modality.toLatin1().constData());
    step->putAndInsertString(DCM_ScheduledStationAETitle, query.stationAE.toLatin1().constData());
    // The scheduled date is sent in DICOM's eight-digit form, year, month and day, with no
    // separators.
    step->putAndInsertString(
        DCM_ScheduledProcedureStepStartDate,
        query.date.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    for (const DcmTagKey& tag :
         {DCM_ScheduledProcedureStepStartTime, DCM_ScheduledProcedureStepDescription,
          DCM_ScheduledProcedureStepID})
        step->insertEmptyElement(tag);
}

// The scheduled date, time and station come from the first item of the step sequence. When the
// requested procedure has no description, the step's description takes its place.
WorklistEntry worklistEntry(DcmDataset& match) {
    WorklistEntry e;
    e.patientName = personName(text(match, DCM_PatientName));
    e.patientID = text(match, DCM_PatientID);
    e.birthDate = date(match, DCM_PatientBirthDate);
    e.sex = sex(text(match, DCM_PatientSex));
    e.requestedProcedure = text(match, DCM_RequestedProcedureDescription);
    e.referringPhysician = personName(text(match, DCM_ReferringPhysicianName));
    e.accessionNumber = text(match, DCM_AccessionNumber);
    e.studyInstanceUID = text(match, DCM_StudyInstanceUID);
    DcmItem* step = nullptr;
    if (match.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step).good() && step) {
        e.date = date(*step, DCM_ScheduledProcedureStepStartDate);
        e.time = time(*step, DCM_ScheduledProcedureStepStartTime);
        e.stationAE = text(*step, DCM_ScheduledStationAETitle);
        if (e.requestedProcedure.isEmpty())
            e.requestedProcedure = text(*step, DCM_ScheduledProcedureStepDescription);
    }
    return e;
}

std::vector<WorklistEntry> FindWorklist(const DicomSettings& settings, const WorklistQuery& query) {
    DicomAssociation association(settings.worklist, settings.callingAE(),
                                 {UID_FINDModalityWorklistInformationModel},
                                 settings.timeoutSeconds);
    DcmDataset keys;
    worklistKeys(query, keys);
    std::vector<WorklistEntry> entries;
    association.find(UID_FINDModalityWorklistInformationModel, keys,
                     [&](DcmDataset& match) { entries.push_back(worklistEntry(match)); });
    association.release();
    // A match without a scheduled date must be on the queried day, since the date was a matching
    // key.
    for (WorklistEntry& e : entries)
        if (!e.date.isValid())
            e.date = query.date;
    // The sort is stable, so entries with equal times keep the order the peer sent them in.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const WorklistEntry& a, const WorklistEntry& b) { return a.time < b.time; });
    return entries;
}

// Reorders the components into prefix, last, first, middle and suffix, and drops the empty ones.
// "Doe^John" gives "Doe John". Text the toolkit cannot split is returned with its whitespace
// collapsed.
QString personName(const QString& dicomName) {
    OFString last, first, middle, prefix, suffix;
    // The alphabetic group, the one before any "=": the ideographic and phonetic follow it.
    if (DcmPersonName::getNameComponentsFromString(dicomName.toUtf8().constData(), last, first,
                                                   middle, prefix, suffix, 0)
            .bad())
        return dicomName.simplified();
    QStringList parts;
    for (const OFString* p : {&prefix, &last, &first, &middle, &suffix}) {
        const QString part = QString::fromUtf8(p->c_str()).simplified();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(u' ');
}

// Gives -1 when either date is invalid or the birth is after the day. A birthday not yet reached
// in the day's year takes one off: born in March of year Y, on a day in February of Y+20, the age
// is 19.
int ageOn(const QDate& birth, const QDate& day) {
    if (!birth.isValid() || !day.isValid() || birth > day)
        return -1;
    int years = day.year() - birth.year();
    if (day.month() < birth.month() || (day.month() == birth.month() && day.day() < birth.day()))
        --years;
    return years;
}

// Returns 0 for no match. An exact match after folding wins first. Otherwise, a name that contains
// the procedure, or is contained in it, is taken only when exactly one study fits; a second
// candidate returns 0.
int matchStudy(const QString& procedure, const std::vector<std::pair<int, QString>>& studies) {
    const QString wanted = folded(procedure);
    if (wanted.isEmpty())
        return 0;
    for (const auto& [id, name] : studies)
        if (folded(name) == wanted)
            return id;
    // "Фибробронхоскопия под наркозом" names "Фибробронхоскопия", when no other study fits.
    int found = 0;
    for (const auto& [id, name] : studies) {
        const QString n = folded(name);
        if (n.isEmpty() || !(wanted.contains(n) || n.contains(wanted)))
            continue;
        if (found)
            return 0;
        found = id;
    }
    return found;
}
