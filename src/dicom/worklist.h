#pragma once

#include "dicomsettings.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <utility>
#include <vector>

class DcmDataset;

// One scheduled procedure of the worklist, its texts in UTF-8 as the program shows them.
struct WorklistEntry {
    QDate date;
    QTime time;          // invalid when the worklist gives none
    QString patientName; // "Фамилия Имя Отчество"
    QString patientID;
    QDate birthDate;
    QString sex; // "М", "Ж" or empty
    QString requestedProcedure;
    QString referringPhysician;
    QString accessionNumber;
    QString studyInstanceUID; // empty when the worklist gives none
    QString stationAE;
};

// The day's procedures of one modality, of one station or of all (empty `stationAE`).
struct WorklistQuery {
    QDate date;
    QString modality;
    QString stationAE;
};

// What a workstation asks with its settings for `date`.
WorklistQuery worklistQuery(const DicomSettings& settings, const QDate& date);

// C-FIND on the Modality Worklist information model; the entries in the order of their time.
// Throws DicomError.
std::vector<WorklistEntry> FindWorklist(const DicomSettings& settings, const WorklistQuery& query);

// The query's keys, and one match read back: what the window and the command line share.
void worklistKeys(const WorklistQuery& query, DcmDataset& keys);
WorklistEntry worklistEntry(DcmDataset& match);

// A DICOM person name ("Фамилия^Имя^Отчество") as a name is written: "Фамилия Имя Отчество".
QString personName(const QString& dicomName);

// Whole years from `birth` to `day`; -1 when the birth date is unknown or later.
int ageOn(const QDate& birth, const QDate& day);

// The study type a requested procedure names: its identifier among `studies` (identifier,
// name), or 0 when none or more than one could be meant.
int matchStudy(const QString& procedure, const std::vector<std::pair<int, QString>>& studies);
