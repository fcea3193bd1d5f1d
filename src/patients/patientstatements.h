#pragma once

#include "connection.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The statement texts of the patient list and the patient search. The list's text is also
// what plug-ins read as the patient filter, so it keeps its exact form.

// `letter` is "Все" or one capital letter. A `part` of the register (one of
// `registerParts`) narrows the list to it.
QString patientListStatement(const QString& letter, bool studyOnly, bool notPrinted,
                             int issledovanieID, const QString& part = {});

// The whole register in the tree's order, a part at a time: the names that sort before "А",
// one part per letter, and the names that sort after the letters.
QStringList registerParts(Engine engine);

// The whole plain register on the server, in pages along the sort key, which the server
// indexes: the names, then the missing names. A page holds at most `count` names after the
// place of the one read last (`after`; none: from the part's start), in the order of the sort
// key and, among equal keys, of registration, so that a page starts where the last one ended.
struct RegisterPlace {
    QString name; // none in the part of the missing names
    int id = 0;
};
QStringList registerPages();
QString registerPageStatement(const QString& part, const std::optional<RegisterPlace>& after,
                              int count);

// The patient filter that plug-ins read: the list statement, narrowed to one patient when a
// patient or one of his protocols is selected (`patientID` > 0).
QString patsientFilterText(const QString& listStatement, int patientID);

struct PatientSearch {
    QString name, pol, karta;
    int groupID = -1; // -1: no group chosen
    QDate from, to;   // invalid: no bound
};

// The search statement; date bounds are the parameters ProtocolDateFrom and ProtocolDateTo.
// A typed name is a prefix taken literally: '%' and '_' in it are no wildcards. Names come in
// the order of the patient list. `engine` decides how the name is looked up, not what is found.
QString patientSearchStatement(const PatientSearch& search, Engine engine);

// "12 [2004]"
QString protocolNodeText(int nomer, int year);
