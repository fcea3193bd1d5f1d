/*
 * Holds shared text helpers: trimming of blanks and control characters, normalising of typed
 * names, CR LF line breaks, and the writing and reading of stored dates, where storedDate reads a
 * leading date text itself and otherwise falls back on storedDateTime.
 */
#include "text.h"

namespace text {

QString trimRight(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && isBlankOrControl(s[n - 1]))
        --n;
    return s.left(n);
}

QString trimLeft(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && isBlankOrControl(s[i]))
        ++i;
    return s.mid(i);
}

QString trim(const QString& s) {
    return trimLeft(trimRight(s));
}

QString removeLeadingBlanks(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    return s.mid(i);
}

QString normalisePersonName(const QString& s) {
    QString out = removeLeadingBlanks(s);
    const QString pair = QStringLiteral("  ");
    // The loop repeats until no pair is left: one pass turns four blanks into two, the next turns
    // two into one.
    while (out.contains(pair))
        out.replace(pair, QStringLiteral(" "));
    return out;
}

QString withCrLf(const QString& s) {
    QString out = s;
    // Existing CR LF pairs become LF first so they do not turn into CR CR LF; a lone CR stays as
    // it is.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\n', QStringLiteral("\r\n"));
    return out;
}

QString dateText(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString dateTimeText(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QDate parseDateText(const QString& s) {
    return QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
}

QDateTime storedDateTime(const QVariant& v) {
    if (v.isNull())
        return QDateTime();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    // A T between date and time becomes a blank, and anything past the seconds, such as fractions
    // or a zone, is cut off at 19 characters.
    QDateTime dt = QDateTime::fromString(QString(s.left(19)).replace(u'T', u' '),
                                         QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!dt.isValid())
        dt = parseDateText(s).startOfDay();
    if (!dt.isValid()) {
        const QTime t = QTime::fromString(s.left(8), QStringLiteral("HH:mm:ss"));
        if (t.isValid())
            dt = QDateTime(QDate(1899, 12, 30), t);
    }
    return dt;
}

QDate storedDate(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        qsizetype i = 0;
        while (i < s.size() && s[i].isSpace()) // what trimmed() would take away
            ++i;
        auto digits = [&s, i](qsizetype at, int count) {
            int n = 0;
            for (qsizetype k = i + at; k < i + at + count; ++k) {
                if (k >= s.size() || s[k] < u'0' || s[k] > u'9')
                    return -1;
                n = n * 10 + (s[k].unicode() - u'0');
            }
            return n;
        };
        // Positions count from the first non-space character: with two leading spaces i is 2, the
        // year is read at 2 to 5, and the dashes are checked at 6 and 9.
        const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        // The dashes are read only after all three digit runs succeeded, which proves the text
        // reaches index i + 9.
        if (y >= 0 && m >= 0 && d >= 0 && s[i + 4] == u'-' && s[i + 7] == u'-') {
            const QDate date(y, m, d);
            if (date.isValid())
                return date;
        }
    }
    // Anything else, including a well-formed text with an impossible month such as 13, goes
    // through storedDateTime.
    return storedDateTime(v).date();
}

} // namespace text
