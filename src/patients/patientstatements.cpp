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
constexpr char16_t kCapitalA = u'А', kCapitalYa = u'Я', kSmall = u'а' - u'А';

// The ways a Russian letter is stored at the start of a name: capital and small, and for Е
// also Ё, which the collation sorts with it.
QStringList forms(char16_t capital) {
    QStringList f{QChar(capital), QChar(char16_t(capital + kSmall))};
    if (capital == u'Е')
        f << QStringLiteral("Ё") << QStringLiteral("ё");
    return f;
}

// Names that start with `prefix`, as a range of the name index.
QString prefixRange(const QString& prefix) {
    QString next = prefix;
    next.back() = QChar(char16_t(next.back().unicode() + 1));
    return QStringLiteral("Patsient.FIO >= '%1' AND Patsient.FIO < '%2'").arg(prefix, next);
}

// Names whose first letters are those of `capitals` in any of their forms.
QString lettersRanges(const QString& capitals) {
    QStringList prefixes{QString()};
    for (QChar c : capitals) {
        QStringList longer;
        for (const QString& p : prefixes)
            for (const QString& f : forms(c.unicode()))
                longer << p + f;
        prefixes = longer;
    }
    QStringList ranges;
    for (const QString& p : prefixes)
        ranges << prefixRange(p);
    return u'(' + ranges.join(QStringLiteral(" OR ")) + u')';
}

// Names that start with one of `starts`, go on with no Russian letter or end there, and meet
// `condition`: each range with the whole condition, which the engine needs to use the index.
QString noLetterAfter(const QStringList& starts, const QString& condition) {
    QStringList ranges;
    for (const QString& f : starts) {
        const QString rest = QStringLiteral(" AND NOT (%1 OR %2) AND %3")
                                 .arg(prefixRange(f + QStringLiteral("Ё")),
                                      prefixRange(f + QStringLiteral("ё")), condition);
        ranges << QStringLiteral("Patsient.FIO >= '%1' AND Patsient.FIO < '%2'")
                          .arg(f, f + QChar(kCapitalA)) +
                      rest;
        // From past the small я up to the next start.
        QString upper = QStringLiteral("Patsient.FIO >= '%1'")
                            .arg(f + QChar(char16_t(kCapitalYa + kSmall + 1)));
        if (!f.isEmpty()) {
            QString next = f;
            next.back() = QChar(char16_t(f.back().unicode() + 1));
            upper += QStringLiteral(" AND Patsient.FIO < '%1'").arg(next);
        }
        ranges << upper + rest;
    }
    return ranges.join(QStringLiteral(" OR "));
}

// On the server ILIKE folds case, which no index serves; its sort key, indexed, is the name in
// the server's upper case. A typed beginning of Russian letters, upper-cased by the server too,
// bounds a range of that key which holds every name ILIKE finds: these letters fold one to one
// whatever the server's locale. The range ends at the last letter's successor, so a final Я,
// which has none in the alphabet, is left to ILIKE.
QString serverNameRange(const QString& typed) {
    QString beginning;
    for (QChar c : typed) {
        const char16_t u = c.toUpper().unicode();
        if (u < kCapitalA || u > kCapitalYa)
            break;
        beginning += c;
    }
    while (!beginning.isEmpty() && beginning.back().toUpper() == QChar(kCapitalYa))
        beginning.chop(1);
    if (beginning.isEmpty())
        return QString();
    QString end = beginning;
    end.back() = QChar(char16_t(end.back().unicode() + 1));
    return QStringLiteral("UCase(FIO) >= UCase(%1) AND UCase(FIO) < UCase(%2) AND ")
        .arg(quoteSqlText(beginning), quoteSqlText(end));
}

// A typed name as the search compares it. The embedded database's LIKE is a function of the
// program, which no index serves: the names are first narrowed to ranges of the index on the
// name, one for each way their first letters can be stored in (the case of each letter as
// LIKE folds it), as long as those stay few; LIKE then decides as before.
QString nameCondition(const QString& typed, Engine engine) {
    const QString like = QStringLiteral("FIO LIKE ") + literalPrefixPattern(typed);
    if (engine == Engine::PostgreSQL)
        return serverNameRange(typed) + like;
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
    const QString key = QStringLiteral("UCase(Patsient.FIO)");
    QStringList parts;
    if (engine != Engine::SQLite) {
        // Ranges of the sort key itself, from each letter and each pair of letters to the
        // next, which any collation orders so: the parts follow the server's collation,
        // whatever it is, and stay small however large the register. Its NULLs come last.
        QStringList bounds;
        for (char16_t c = kCapitalA; c <= kCapitalYa; ++c) {
            bounds << QString(QChar(c));
            for (char16_t second = kCapitalA; second <= kCapitalYa; ++second)
                bounds << QString(QChar(c)) + QChar(second);
        }
        parts << key + QStringLiteral(" < '%1'").arg(bounds.first());
        for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
            parts << QStringLiteral("%1 >= '%2' AND %1 < '%3'").arg(key, bounds[i], bounds[i + 1]);
        parts << QStringLiteral("(%1 >= '%2' OR Patsient.FIO IS NULL)").arg(key, bounds.back());
        return parts;
    }
    // Here the name index, in the order of the bytes, finds the names of each pair of first
    // letters in all their forms, so that a part stays small however large the register. The
    // sort key places the rest: names of no Russian letter before or after the letters, and a
    // letter's names whose second character sorts before "А" or from "Я" on.
    auto keyFrom = [&key](bool from, const QString& bound) {
        return QStringLiteral("%1 %2 '%3'")
            .arg(key, from ? QStringLiteral(">=") : QStringLiteral("<"), bound);
    };
    const QString capitalA(QChar{kCapitalA});
    parts << QStringLiteral("(Patsient.FIO IS NULL OR %1)")
                 .arg(noLetterAfter({QString()}, keyFrom(false, capitalA)));
    for (char16_t c = kCapitalA; c <= kCapitalYa; ++c) {
        const QString letter(QChar{c});
        const QString firstPair = letter + capitalA;
        parts << u'(' + noLetterAfter(forms(c), keyFrom(false, firstPair)) + u')';
        for (char16_t second = kCapitalA; second < kCapitalYa; ++second)
            parts << lettersRanges(letter + QChar(second));
        parts << QStringLiteral("(%1 OR %2)")
                     .arg(noLetterAfter(forms(c), keyFrom(true, firstPair)),
                          lettersRanges(letter + QChar(kCapitalYa)).mid(1).chopped(1));
    }
    parts << u'(' + noLetterAfter({QString()}, keyFrom(true, capitalA)) + u')';
    return parts;
}

QStringList registerPages() {
    return {QStringLiteral("UCase(FIO) IS NOT NULL"), QStringLiteral("UCase(FIO) IS NULL")};
}

QString registerPageStatement(const QString& part, const std::optional<RegisterPlace>& after,
                              int count) {
    QString where = part;
    if (after && part == registerPages().last()) {
        where += QStringLiteral(" AND PatsientID > %1").arg(after->id);
    } else if (after) {
        // The bound first, which the sort key's index can start from.
        const QString name = QStringLiteral("UCase(%1)").arg(quoteSqlText(after->name));
        where += QStringLiteral(" AND UCase(FIO) >= %1 AND (UCase(FIO) > %1 OR PatsientID > %2)")
                     .arg(name)
                     .arg(after->id);
    }
    return QStringLiteral("SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                          "WHERE OrganizatsiaID=") +
           kOrganizatsia + QStringLiteral(" AND ") + where +
           QStringLiteral(" ORDER BY UCase(FIO), PatsientID LIMIT %1").arg(count);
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

// Namesakes are listed in the order they were registered, whichever way the engine reads them.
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
               QStringLiteral(" GROUP BY Patsient.PatsientID, FIO, Pol, Karta ORDER BY UCase(FIO), "
                              "Patsient.PatsientID");
    return QStringLiteral("SELECT PatsientID, FIO as PatsientFIO, Pol as PatsientPol, Karta as "
                          "PatsientKarta FROM Patsient WHERE Patsient.OrganizatsiaID=") +
           kOrganizatsia + c + QStringLiteral(" ORDER BY UCase(FIO), PatsientID");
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
