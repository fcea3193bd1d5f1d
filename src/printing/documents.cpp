/*
 * Helpers shared by the generated documents: template filling, HTML and RTF escaping, the
 * Windows-1251 encoding, and the temporary files handed to a viewer. The escapers turn every
 * character outside the code page into a reference, so DocumentBytes has nothing left to replace
 * when escaped values are filled into a template. Each temporary document written is recorded in a
 * process-wide list, which RemoveTemporaryDocuments deletes. RemoveStaleTemporaryDocuments sweeps
 * the same name prefix for files that earlier runs left behind.
 */
#include "documents.h"

#include "clock.h"
#include "win1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

QString ReplaceAll(const QString& text, const QString& placeholder, const QString& value) {
    // With an empty placeholder, indexOf would match at every position and the loop would never
    // advance, so the text is returned unchanged.
    if (placeholder.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(placeholder, from);
        if (at < 0)
            break;
        out += QStringView(text).mid(from, at - from);
        out += value;
        // The search resumes in the source text after the match, never in the output, so
        // ReplaceAll("@a@a", "@a", "@a@a") gives "@a@a@a@a" and ends.
        from = at + placeholder.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

QString FillTemplate(const QString& text, const std::map<QString, QString>& values) {
    QString out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype at = text.indexOf(u'@', i);
        if (at < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, at - i);
        const QString* best = nullptr;
        const QString* bestValue = nullptr;
        // Every key is tried at this '@', and the longest that matches wins: with keys
        // "@Otdelenie" and "@OtdelenieHead", the text "@OtdelenieHead:" takes the second.
        for (const auto& [placeholder, value] : values)
            if (QStringView(text).mid(at).startsWith(placeholder) &&
                (!best || placeholder.size() > best->size())) {
                best = &placeholder;
                bestValue = &value;
            }
        if (best) {
            out += *bestValue;
            i = at + best->size();
        } else {
            // An '@' that starts no key is copied as is, and scanning resumes at the next
            // character: "a@@Name" keeps the first '@' and fills "@Name".
            out += u'@';
            i = at + 1;
        }
    }
    return out;
}

QString EscapeHtml(const QString& value) {
    QString out;
    out.reserve(value.size());
    // The walk goes by code point rather than UTF-16 unit, so a character beyond U+FFFF becomes
    // one reference: U+1F600 gives "&#128512;", not two surrogate halves.
    const QList<uint> cps = value.toUcs4();
    for (qsizetype k = 0; k < cps.size(); ++k) {
        const char32_t cp = cps[k];
        if (cp == u'&')
            out += QStringLiteral("&amp;");
        else if (cp == u'<')
            out += QStringLiteral("&lt;");
        else if (cp == u'>')
            out += QStringLiteral("&gt;");
        else if (cp == u'\r') {
            // CR LF makes one break, and a lone CR or lone LF makes one each.
            if (k + 1 < cps.size() && cps[k + 1] == u'\n')
                ++k;
            out += QStringLiteral("<br>");
        } else if (cp == u'\n')
            out += QStringLiteral("<br>");
        else if (win1251::byteOf(cp) < 0)
            out += QStringLiteral("&#%1;").arg(uint(cp));
        else
            out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

QString EscapeRtf(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype k = 0; k < value.size(); ++k) {
        const QChar c = value[k];
        // Backslash and braces are RTF control characters and must be escaped to print literally.
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += u'\\';
            out += c;
        } else if (c == u'\r') {
            if (k + 1 < value.size() && value[k + 1] == u'\n')
                ++k;
            out += QStringLiteral("\\line ");
        } else if (c == u'\n') {
            out += QStringLiteral("\\line ");
        } else if (c == u'\t') {
            out += QStringLiteral("\\tab ");
        } else if (win1251::byteOf(c.unicode()) < 0 || c.isSurrogate()) {
            // RTF counts in UTF-16 units, as signed 16-bit numbers, each with a '?' stand-in.
            out += QStringLiteral("\\u%1?").arg(int(qint16(c.unicode())));
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray DocumentBytes(const QString& document) {
    return win1251::encode(document);
}

namespace {

// The prefix is shared by the names written here and the patterns of the stale-document sweep.
const QString kDocumentPrefix = QStringLiteral("ProtocolTemp");

QString temporaryFolder() {
    QString folder = QDir::tempPath();
    if (folder.isEmpty()) // a temporary folder that does not exist: still that folder, not the root
        folder = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString suffix(DocumentFormat format) {
    return format == DocumentFormat::Html ? QStringLiteral(".html") : QStringLiteral(".rtf");
}

// A function-local static holds every path WriteTemporaryDocument created in this process, until
// RemoveTemporaryDocuments empties it.
QStringList& writtenDocuments() {
    static QStringList paths;
    return paths;
}

} // namespace

QString TempDocumentPath(DocumentFormat format) {
    // The stamp is to the second, so two documents made in the same second share this name.
    // WriteTemporaryDocument adds a random part for that reason.
    return temporaryFolder() + kDocumentPrefix + u'_' +
           Clock::now().toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")) + suffix(format);
}

QString WriteTemporaryDocument(DocumentFormat format, const QByteArray& bytes, bool* ok) {
    const QString name = TempDocumentPath(format);
    // QTemporaryFile creates with O_EXCL and mode 0600, trying other random parts on a clash.
    QTemporaryFile file(name.left(name.size() - suffix(format).size()) + QStringLiteral("_XXXXXX") +
                        suffix(format));
    // The file must outlive this QTemporaryFile for the viewer to open it. Removal is left to
    // RemoveTemporaryDocuments.
    file.setAutoRemove(false);
    if (!file.open()) {
        *ok = false;
        return name;
    }
    // The path is recorded right after creation and before the write, so a file whose write fails
    // is still removed later.
    writtenDocuments() << file.fileName();
    *ok = file.write(bytes) == bytes.size() && file.flush();
    return file.fileName();
}

void RemoveTemporaryDocuments() {
    for (const QString& path : std::as_const(writtenDocuments()))
        QFile::remove(path);
    writtenDocuments().clear();
}

void RemoveStaleTemporaryDocuments() {
    // Another copy of the program may be handing a document over right now: only a document
    // left for an hour is stale.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-3600);
    const QDir folder(temporaryFolder());
    const QFileInfoList found = folder.entryInfoList(
        {kDocumentPrefix + QStringLiteral("*.html"), kDocumentPrefix + QStringLiteral("*.rtf")},
        QDir::Files | QDir::Hidden | QDir::System);
    // Only files owned by the current user, not symbolic links, and unchanged for an hour are
    // removed.
    for (const QFileInfo& info : found)
        if (!info.isSymLink() && info.ownerId() == getuid() && info.lastModified() < before)
            QFile::remove(info.filePath());
}

bool WriteDocument(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Truncate keeps a longer old file from leaving its tail after the new bytes.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

QString ProtocolDateText(const QDate& date) {
    static const char* const months[] = {"января",   "февраля", "марта",  "апреля",
                                         "мая",      "июня",    "июля",   "августа",
                                         "сентября", "октября", "ноября", "декабря"};
    if (!date.isValid())
        return QString();
    // A valid date has a month from 1 to 12, so the index stays in the table. The day is padded to
    // two digits and the year to four.
    return QStringLiteral("«%1»   %2   %3 г.")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}
