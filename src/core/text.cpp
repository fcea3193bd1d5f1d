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
    while (out.contains(pair))
        out.replace(pair, QStringLiteral(" "));
    return out;
}

QString withCrLf(const QString& s) {
    QString out = s;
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

} // namespace text
