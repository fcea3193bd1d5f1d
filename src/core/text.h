#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

// Text rules shared by the windows, the documents and the exchange files.
namespace text {

// "Blank" in the sense of the stored texts: a blank or any control character.
inline bool isBlankOrControl(QChar c) {
    return c.unicode() <= 0x20;
}

QString trimRight(const QString& s); // trailing blanks and control characters
QString trimLeft(const QString& s);  // leading blanks and control characters
QString trim(const QString& s);      // both ends

QString removeLeadingBlanks(const QString& s); // only ' ', as typed names are normalised

// A patient's name as stored: no leading blanks, no two blanks in a row; trailing blanks stay.
QString normalisePersonName(const QString& s);

// Multi-line texts are stored with CR LF line breaks, as the department's documents have
// always had them; line breaks already CR LF stay as they are.
QString withCrLf(const QString& s);

// Dates travel to the database as "yyyy-mm-dd".
QString dateText(const QDate& d);
QString dateTimeText(const QDateTime& dt); // "yyyy-mm-dd hh:mm:ss"

// Reads "yyyy-mm-dd", optionally followed by a time ("T" or blank); invalid date otherwise.
QDate parseDateText(const QString& s);

// A stored date and time as the databases hand it over: a QDateTime or QDate as it is, or a
// text "yyyy-mm-dd[ hh:mm:ss]"; a time of day alone sits on the zero date 1899-12-30.
// Invalid for NULL and for anything else.
QDateTime storedDateTime(const QVariant& value);
// Its day: the same as storedDateTime's, read without the time zone's rules for a text that
// begins "yyyy-mm-dd".
QDate storedDate(const QVariant& value);

} // namespace text
