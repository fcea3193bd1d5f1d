#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <map>

// What the protocol and report documents share: placeholders, escaping, temporary files.

enum class DocumentFormat { Html = 0, Rtf = 1 };

// Replaces every occurrence of `placeholder`, left to right, never rescanning inserted text.
QString ReplaceAll(const QString& text, const QString& placeholder, const QString& value);

// Fills every placeholder of a template in one pass: a value is never searched for
// placeholders, and the longest placeholder wins where one begins another ("@OtdelenieHead").
QString FillTemplate(const QString& text, const std::map<QString, QString>& values);

// A value as the document shows it: markup characters escaped, line breaks as the format's
// line breaks, characters outside Windows-1251 as references the viewer understands.
QString EscapeHtml(const QString& value);
QString EscapeRtf(const QString& value);

// The document's bytes in Windows-1251. Characters outside the code page must have been
// escaped already; any left over become '?'.
QByteArray DocumentBytes(const QString& document);

// "ProtocolTemp.html" in the temporary folder, or with fallback a time-stamped name.
QString TempDocumentPath(DocumentFormat format, bool fallback);

// The path to write a document to: the plain name, or the time-stamped one while the plain
// file exists and cannot be removed (a viewer still holds it).
QString ChooseDocumentPath(DocumentFormat format);

// Writes the bytes; false when the file cannot be written.
bool WriteDocument(const QString& path, const QByteArray& bytes);

// «05»   марта   2004 г.
QString ProtocolDateText(const QDate& date);
