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

// "ProtocolTemp_" + the time stamp in the temporary folder, as yyyy_MM_dd_hh_mm_ss.
QString TempDocumentPath(DocumentFormat format);

// Writes a document for a viewer under a name no open document has: the time-stamped name
// with a random part, created exclusively (never through a link) and readable by the user
// alone. Returns its path, or, with `ok` false, the name it meant to use.
QString WriteTemporaryDocument(DocumentFormat format, const QByteArray& bytes, bool* ok);

// The documents this run wrote; and the user's documents that earlier runs left behind.
void RemoveTemporaryDocuments();
void RemoveStaleTemporaryDocuments();

// Writes the bytes; false when the file cannot be written.
bool WriteDocument(const QString& path, const QByteArray& bytes);

// «05»   марта   2004 г.
QString ProtocolDateText(const QDate& date);
