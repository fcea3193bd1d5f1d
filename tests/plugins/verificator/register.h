/*
 * Fixture data, and a writer that turns it into INSERT statements handed one at a time to a
 * callback supplied by the test, so any database the test drives can receive them. It covers two
 * patients, protocols of two study types in this year and the year before, and conclusions whose
 * texts cover blank, doubled blanks, quotes, emoji, over-length, doubt, several conclusions and
 * order. Text values pass through quoteSqlText, while numbers are formatted straight into the
 * statement.
 */
#pragma once

// A small register of protocols and conclusions that shows every kind of finding, and what
// the verification finds in it.

#include "dialect.h"

#include <QDate>
#include <QString>

#include <functional>

// id is the ProtocolID and patient the PatsientID; nomer is the protocol number whose gaps the
// verification lists, and date also supplies the Year column.
struct RegisterProtocol {
    int id, patient, study, nomer;
    QDate date;
};

inline const std::vector<std::pair<int, const char*>>& registerPatients() {
    static const std::vector<std::pair<int, const char*>> p{{1, "Орлов Иван"}, {2, "Зайцев Пётр"}};
    return p;
}

// This year is 2026: study 1 has the numbers 1, 2, 4 and 7.
inline const std::vector<RegisterProtocol>& registerProtocols() {
    // Protocol 6 has number 3 but belongs to the year before, so study 1 lacks 3, 5 and 6 this
    // year.
    static const std::vector<RegisterProtocol> p{
        {1, 1, 1, 1, QDate(2026, 2, 1)}, {2, 1, 1, 2, QDate(2026, 3, 1)},
        {3, 2, 1, 4, QDate(2026, 4, 1)}, {4, 2, 1, 7, QDate(2026, 5, 1)},
        {5, 2, 2, 1, QDate(2026, 5, 2)}, {6, 1, 1, 3, QDate(2025, 5, 1)}};
    return p;
}

inline QString longConclusion() {
    // 4 characters plus 9996 make 10000, far past the 255 that are stored.
    return QStringLiteral("Два ") + QString(9996, u'x');
}

struct RegisterConclusion {
    // IDs step by 2; within a protocol, ascending id is the order writeRegister gives the
    // conclusions.
    int id, protocol;
    QString text;
};

inline std::vector<RegisterConclusion> registerConclusions() {
    const auto u = [](const char* s) { return QString::fromUtf8(s); };
    return {
        {1, 1, u("Пять.")},
        {3, 1, u("Три.")},
        {5, 1, u("Семь.")}, // heavier after lighter
        {7, 2, u("   ")},
        {9, 2, u(" Два  слева")},
        {11, 3, u("Два")},
        {13, 3, u("Два  \"О'Брайен\"\t😀")},
        {15, 3, longConclusion()},
        {17, 4, u("Девять")},
        {19, 4, u("Рекомендована консультация")},
        {21, 5, u("Гастрит. Язва луковицы")}, // another study type
        {23, 6, u("Три")},
        {25, 6, u("Ноль")},
        {27, 6, u("Семь")}, // heavier after lighter, a weightless one between
    };
}

// Writes the conclusions (and, with `everything`, the patients and protocols) through `sql`.
inline void writeRegister(const std::function<void(const QString&)>& sql, bool everything) {
    // With everything false, only the Zakluchenie rows are sent.
    if (everything) {
        for (const auto& [id, fio] : registerPatients())
            sql(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, Pol, Karta, "
                               "PatsientGroupID, OrganizatsiaID) VALUES (%1, %2, 'М', '1', 1, 1)")
                    .arg(id)
                    .arg(quoteSqlText(QString::fromUtf8(fio))));
        for (const RegisterProtocol& p : registerProtocols())
            sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, "
                               "Nomer, ProtocolDate, Year, State, OrganizatsiaID, OtdelenieID) "
                               "VALUES (%1, %2, %3, %4, '%5', %6, 1, 1, 1)")
                    .arg(p.id)
                    .arg(p.patient)
                    .arg(p.study)
                    .arg(p.nomer)
                    .arg(p.date.toString(Qt::ISODate))
                    .arg(p.date.year()));
    }
    for (const RegisterConclusion& c : registerConclusions()) {
        // study copies the protocol's IssledovanieID, and order counts this protocol's conclusions
        // with an id up to this one's. Conclusion 5 of protocol 1 therefore gets order 3, after
        // conclusions 1 and 3.
        int study = 0, order = 0;
        for (const RegisterProtocol& p : registerProtocols())
            if (p.id == c.protocol)
                study = p.study;
        for (const RegisterConclusion& other : registerConclusions())
            if (other.protocol == c.protocol && other.id <= c.id)
                ++order;
        sql(QStringLiteral("INSERT INTO Zakluchenie (ZakluchenieID, ProtocolID, ZakluchenieText, "
                           "ZakluchenieOrder, IssledovanieID, OrganizatsiaID) VALUES (%1, %2, %3, "
                           "%4, %5, 1)")
                .arg(c.id)
                .arg(c.protocol)
                .arg(quoteSqlText(c.text))
                .arg(order)
                .arg(study));
    }
}
