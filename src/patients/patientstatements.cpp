#include "patientstatements.h"

#include "dialect.h"

#include <algorithm>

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

// Names from `first` up to `last`, both letters included, as a range of the name index.
QString nameRange(char16_t first, char16_t last) {
    return QStringLiteral("Patsient.FIO >= '%1' AND Patsient.FIO < '%2'")
        .arg(QChar(first), QChar(char16_t(last + 1)));
}

constexpr char16_t kCapitalA = u'А', kCapitalYa = u'Я', kSmall = u'а' - u'А';

// A typed name as the search compares it. The embedded database's LIKE is a function of the
// program, which no index serves: the names are first narrowed to ranges of the index on the
// name, one for each way their first letters can be stored in (the case of each letter as
// LIKE folds it), as long as those stay few; LIKE then decides as before.
QString nameCondition(const QString& typed, Engine engine) {
    const QString like = QStringLiteral("FIO LIKE ") + literalPrefixPattern(typed);
    if (engine != Engine::SQLite)
        return like;
    const int maxRanges = 16;
    QStringList beginnings{QString()};
    for (QChar c : typed) {
        const QString letters = likeEquivalents(c);
        // Each range ends at its last letter's successor, which must be a character itself.
        const bool plain = std::all_of(letters.begin(), letters.end(),
                                       [](QChar l) { return l.unicode() < 0xD7FF; });
        if (!plain || beginnings.size() * letters.size() > maxRanges)
            break;
        QStringList longer;
        for (const QString& b : beginnings)
            for (QChar l : letters)
                longer << b + l;
        beginnings = longer;
    }
    if (beginnings.first().isEmpty())
        return like;
    QStringList ranges;
    for (const QString& b : beginnings) {
        const QString end = b.chopped(1) + QChar(char16_t(b.back().unicode() + 1));
        ranges << QStringLiteral("FIO >= ") + quoteSqlText(b) + QStringLiteral(" AND FIO < ") +
                      quoteSqlText(end);
    }
    return u'(' + ranges.join(QStringLiteral(" OR ")) + QStringLiteral(") AND ") + like;
}

} // namespace

QStringList registerParts(Engine engine) {
    QStringList parts;
    if (engine != Engine::SQLite) {
        // Ranges of the sort key itself follow the server's collation, whatever it is; its
        // NULLs come last.
        const QString key = QStringLiteral("UCase(Patsient.FIO)");
        parts << key + QStringLiteral(" < '%1'").arg(QChar(kCapitalA));
        for (char16_t c = kCapitalA; c < kCapitalYa; ++c)
            parts << QStringLiteral("%1 >= '%2' AND %1 < '%3'")
                         .arg(key, QChar(c), QChar(char16_t(c + 1)));
        parts << QStringLiteral("(%1 >= '%2' OR Patsient.FIO IS NULL)").arg(key, QChar(kCapitalYa));
        return parts;
    }
    // Here the name index, in the order of the bytes, finds each letter's names: its capital
    // and small forms, and Ё with Е as the collation sorts it. The few names that start with no
    // Russian letter are sorted before or after the letters by the sort key.
    const QString yo = nameRange(u'Ё', u'Ё') + QStringLiteral(" OR ") + nameRange(u'ё', u'ё');
    const QString other =
        QStringLiteral("(Patsient.FIO < '%1' OR Patsient.FIO >= '%2') AND NOT (%3)")
            .arg(QChar(kCapitalA), QChar(char16_t(kCapitalYa + kSmall + 1)), yo);
    parts << QStringLiteral("(Patsient.FIO IS NULL OR %1 AND UCase(Patsient.FIO) < '%2')")
                 .arg(other, QChar(kCapitalA));
    for (char16_t c = kCapitalA; c <= kCapitalYa; ++c) {
        QString ranges = nameRange(c, c) + QStringLiteral(" OR ") +
                         nameRange(char16_t(c + kSmall), char16_t(c + kSmall));
        if (c == u'Е')
            ranges += QStringLiteral(" OR ") + yo;
        parts << u'(' + ranges + u')';
    }
    parts << QStringLiteral("(%1 AND UCase(Patsient.FIO) >= '%2')").arg(other, QChar(kCapitalA));
    return parts;
}

QString patientListStatement(const QString& letter, bool studyOnly, bool notPrinted,
                             int issledovanieID, const QString& part) {
    QString like = letter == u"Все"
                       ? QString()
                       : QStringLiteral(" AND FIO LIKE ") + quoteSqlText(letter + u'%');
    if (!part.isEmpty())
        like += QStringLiteral(" AND ") + part;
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

QString patientSearchStatement(const PatientSearch& s, Engine engine) {
    QStringList parts;
    if (!s.name.isEmpty())
        parts << u' ' + nameCondition(s.name, engine);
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
