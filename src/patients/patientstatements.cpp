#include "patientstatements.h"

#include "dialect.h"

namespace {

const QString kOrganizatsia = QStringLiteral("1");

// A LIKE prefix that matches the typed text literally.
QString literalPrefixPattern(const QString& typed) {
    QString escaped;
    for (QChar c : typed) {
        if (c == u'!' || c == u'%' || c == u'_')
            escaped += u'!';
        escaped += c;
    }
    return quoteSqlText(escaped + u'%') + QStringLiteral(" ESCAPE '!'");
}

} // namespace

QString patientListStatement(const QString& letter, bool studyOnly, bool notPrinted,
                             int issledovanieID) {
    const QString like = letter == u"Все"
                             ? QString()
                             : QStringLiteral(" AND FIO LIKE ") + quoteSqlText(letter + u'%');
    if (!studyOnly && !notPrinted)
        return QStringLiteral("SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                              "WHERE OrganizatsiaID=") +
               kOrganizatsia + like + QStringLiteral(" ORDER BY UCase(FIO)");
    QString sql = QStringLiteral("SELECT Patsient.PatsientID, Patsient.FIO, Patsient.Pol, "
                                 "Patsient.Karta, Patsient.PatsientGroupID FROM Patsient, Protocol "
                                 "WHERE Patsient.OrganizatsiaID=") +
                  kOrganizatsia + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrganizatsia +
                  QStringLiteral(" AND Protocol.PatsientID=Patsient.PatsientID");
    if (studyOnly)
        sql += QStringLiteral(" AND Protocol.IssledovanieID=") + QString::number(issledovanieID);
    if (notPrinted)
        sql += QStringLiteral(" AND Protocol.State=0");
    return sql + like +
           QStringLiteral(" GROUP BY Patsient.PatsientID, Patsient.FIO, Patsient.Pol, "
                          "Patsient.Karta, Patsient.PatsientGroupID ORDER BY UCase(Patsient.FIO)");
}

QString patientSearchStatement(const PatientSearch& s) {
    QStringList parts;
    if (!s.name.isEmpty())
        parts << QStringLiteral(" FIO LIKE ") + literalPrefixPattern(s.name);
    if (!s.pol.isEmpty())
        parts << QStringLiteral(" Pol = ") + quoteSqlText(s.pol);
    if (!s.karta.isEmpty())
        parts << QStringLiteral(" Karta = ") + quoteSqlText(s.karta);
    if (s.groupID >= 0)
        parts << QStringLiteral(" PatsientGroupID = ") + QString::number(s.groupID);
    const bool dated = s.from.isValid() || s.to.isValid();
    if (s.from.isValid())
        parts << QStringLiteral(" Protocol.ProtocolDate >=:ProtocolDateFrom");
    if (s.to.isValid())
        parts << QStringLiteral(" Protocol.ProtocolDate <=:ProtocolDateTo");
    QString c = parts.join(QStringLiteral(" AND "));
    if (!c.isEmpty())
        c = QStringLiteral(" AND ") + c;
    if (dated)
        return QStringLiteral("SELECT Patsient.PatsientID, FIO as PatsientFIO, Pol as PatsientPol, "
                              "Karta as PatsientKarta  FROM Patsient, Protocol WHERE "
                              "Patsient.OrganizatsiaID=") +
               kOrganizatsia + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrganizatsia +
               QStringLiteral(" AND Protocol.PatsientID=Patsient.PatsientID") + c +
               QStringLiteral(" GROUP BY Patsient.PatsientID, FIO, Pol, Karta ORDER BY UCase(FIO)");
    return QStringLiteral("SELECT PatsientID, FIO as PatsientFIO, Pol as PatsientPol, Karta as "
                          "PatsientKarta FROM Patsient WHERE Patsient.OrganizatsiaID=") +
           kOrganizatsia + c + QStringLiteral(" ORDER BY UCase(FIO)");
}

QString protocolNodeText(int nomer, int year) {
    return QString::number(nomer) + QStringLiteral(" [") + QString::number(year) + u']';
}

QString patsientFilterText(const QString& listStatement, int patientID) {
    const QString line = u' ' + listStatement;
    if (patientID <= 0)
        return line;
    return QStringLiteral("SELECT * FROM (") + line + QStringLiteral(" ) P WHERE P.PatsientID=") +
           QString::number(patientID);
}
