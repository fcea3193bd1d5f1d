#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <optional>

// The procedure flags of a protocol ("ДА"/"НЕТ"), in the order they are stored and shown.
inline constexpr std::array<const char*, 8> kProcedureColumns = {
    "Biopsia", "Tsitologia", "Gistologia", "Lecheb", "Sanats", "Intybastia", "PHMetr", "Smiv"};
enum Procedure { Biopsia, Tsitologia, Gistologia };

inline const QString kYes = QStringLiteral("ДА");
inline const QString kNo = QStringLiteral("НЕТ");

// A laboratory result of a protocol: cytology (kind 0) or histology (kind 1). The fields after
// the result text are histology's alone.
struct LaboratoryResult {
    QString nomer;
    QDate inDate;
    QTime inTime; // histology's
    QDate resultDate;
    QString resultText;
    QString zakluchenieText, biopsiaDiadnostich, biopsiaSrochnaya, operatsMaterial;
    QString kusochki1 = QStringLiteral("0"), kusochki2 = QStringLiteral("0");
    QString methodika, kod, fioPatolAnatom, fioLaborant;
};

// The hospital's identifiers of an examination ordered through its worklist.
struct StudyOrder {
    QString accessionNumber;
    QString studyInstanceUID;
    QString referringPhysician; // "Фамилия Имя Отчество", as the worklist gave it
    QDate patientBirthDate;     // invalid when the worklist gave none
};

// A protocol as the protocol panel shows it and the store writes it: texts as typed.
struct ProtocolRecord {
    int protocolID = 0; // 0 for a protocol not stored yet
    int patientID = 0;
    int study = 1;
    QString nomer;
    QDate date;
    QString vozrast, pol, adres, istor, otdelenie, anamnez, anestezia, apparat;
    std::array<QString, kProcedureColumns.size()> procedures;
    QString text;
    QStringList conclusions, physicians;
    // Written for the kinds whose procedure is "ДА".
    std::array<LaboratoryResult, 2> results;
    // Kept with a protocol begun from the worklist.
    std::optional<StudyOrder> order;

    bool hasResult(int kind) const {
        return procedures[size_t(kind == 0 ? Tsitologia : Gistologia)] == kYes;
    }
};

// The first field, in the order they are checked, that keeps the protocol from being stored:
// the message for the user and the field's name ("ProtocolNomerEdit", ...); none when it may
// be stored. The number's uniqueness is tested as it is stored.
struct ProtocolProblem {
    QString message;
    QString field;
};
std::optional<ProtocolProblem> CheckProtocol(const ProtocolRecord& protocol);
