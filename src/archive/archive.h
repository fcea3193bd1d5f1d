#pragma once

#include "dicomsettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What every object of a protocol's study tells the archive about the patient and the
// examination, texts as the program shows them.
struct ArchiveStudy {
    int registerID = 0;        // the patient's identifier in the register
    QString patientName;       // "Фамилия Имя Отчество"
    QString card;              // the card number as stored
    QString patientID;         // the card number, or one made of the register's identifier
    QString issuerOfPatientID; // who gave the identifier, when it is the register's
    QString sex;               // "М", "Ж" or empty
    QDate birthDate;           // invalid when not known
    QDate studyDate;
    QString accessionNumber;
    QString studyInstanceUID;
    QString studyID; // the protocol's number
    QString studyDescription;
    QString referringPhysician;
    QStringList physicians;
    QString institution, department;
};

enum class ArchiveKind { Picture, Report };

// One object of the study: a picture of the examination or the protocol's document.
struct ArchiveObject {
    ArchiveKind kind = ArchiveKind::Picture;
    QString key;      // what it holds: the SHA-256 of the picture's file, of the document's text
    QByteArray bytes; // the picture's file (a JPEG) or the document's PDF
    QString caption;  // a picture's caption, the document's title
    QString seriesUID, instanceUID;
    int seriesNumber = 0, instanceNumber = 0;
    QString failure;      // why it is not in the archive; empty once it is stored
    bool refused = false; // by this program: it cannot go as it is, however often tried
    bool stored = false;
};

// The hex SHA-256 of `bytes`: what names a picture or a document's version in the archive.
QString ArchiveKey(const QByteArray& bytes);

// Why a picture cannot go to the archive as it is: the archive gets the camera's JPEG bytes
// unchanged, in the JPEG Baseline transfer syntax, so anything else is refused. Empty when it
// can.
QString ArchivePictureProblem(const QByteArray& bytes);

// Stores each object with the archive of `settings` on one association, in order; `progress`
// is told after each. An object it refuses, or one the archive does not take, keeps its
// reason in `failure` and the others go on; an association that cannot be made fails them
// all with its reason. Touches no database: it may run on any thread.
void SendArchiveObjects(const DicomSettings& settings, const ArchiveStudy& study,
                        std::vector<ArchiveObject>& objects,
                        const std::function<void(int done)>& progress = {});
