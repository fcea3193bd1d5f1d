// kalvero-db dicom: the link with the hospital's DICOM servers, checked from a terminal.
#include "dicomassociation.h"
#include "toolcommand.h"
#include "worklist.h"

namespace {

const char* const kUsage =
    R"(  kalvero-db dicom echo --host HOST --port PORT --aet AE [--calling AE] [--timeout S]
      Sends C-ECHO to a DICOM server and says who answered, or why none did.
  kalvero-db dicom worklist --host HOST --port PORT --aet AE [--calling AE] [--timeout S]
                            [--date YYYY-MM-DD] [--modality ES] [--station AE]
      Prints as CSV the procedures the worklist server schedules for the day (today
      without --date) of the modality (ES without --modality), of station AE alone
      with --station, as the window "Рабочий список" lists them.
)";

int usage(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n" << QString::fromUtf8(kUsage);
    return 2;
}

QString csv(const QString& field) {
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n'))
        return field;
    return u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

int run(const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.isEmpty() || (args[0] != u"echo" && args[0] != u"worklist"))
        return usage(err, QStringLiteral("dicom takes echo or worklist"));
    const bool echo = args[0] == u"echo";
    DicomSettings s;
    QDate date = QDate::currentDate();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        const QString& a = args[i];
        if (i + 1 >= args.size())
            return usage(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[i + 1];
        bool ok = true;
        if (a == u"--host")
            s.worklist.host = v;
        else if (a == u"--port")
            s.worklist.port = v.toInt(&ok);
        else if (a == u"--aet")
            s.worklist.aeTitle = v;
        else if (a == u"--calling")
            s.stationAE = v;
        else if (a == u"--timeout")
            s.timeoutSeconds = v.toInt(&ok);
        else if (a == u"--date" && !echo) {
            date = QDate::fromString(v, Qt::ISODate);
            ok = date.isValid();
        } else if (a == u"--modality" && !echo) {
            s.modality = v;
        } else if (a == u"--station" && !echo) {
            s.stationAE = v;
            s.onlyThisStation = true;
        } else {
            return usage(err, QStringLiteral("unknown argument \"%1\"").arg(a));
        }
        if (!ok)
            return usage(err, QStringLiteral("%1 does not take \"%2\"").arg(a, v));
    }
    if (!s.worklist.configured() || s.timeoutSeconds <= 0)
        return usage(err, QStringLiteral("dicom needs --host, --port and --aet"));
    if (echo) {
        out << EchoPeer(s.worklist, s.callingAE(), s.timeoutSeconds) << '\n';
        return 0;
    }
    out << "Time,Patient,PatientID,BirthDate,Sex,Procedure,Referring,Accession,StudyInstanceUID\n";
    for (const WorklistEntry& e : FindWorklist(s, worklistQuery(s, date)))
        out << QStringList{e.time.toString(QStringLiteral("hh:mm")),
                           csv(e.patientName),
                           csv(e.patientID),
                           e.birthDate.toString(Qt::ISODate),
                           e.sex,
                           csv(e.requestedProcedure),
                           csv(e.referringPhysician),
                           csv(e.accessionNumber),
                           e.studyInstanceUID}
                   .join(u',')
            << '\n';
    return 0;
}

const bool registered = RegisterToolCommand({"dicom", kUsage, run});

} // namespace
