/*
 * Wraps command-line tools that read back what the program wrote. soffice converts documents,
 * pdftotext and pdfimages read PDFs, and a Python helper talks to a long-running office instance
 * over a named pipe. Each office run gets a throwaway profile and HOME from a QTemporaryDir, so
 * its settings and locks vanish with that object. Every call blocks with a time limit and returns
 * empty on timeout or failure instead of failing the test. LibreOfficeViewer starts soffice
 * listening on a pipe named after the process and the object, polls until the helper can list
 * documents, and asks it to quit on destruction.
 */
#include "lotext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

namespace {

// The helper script is located through the source folder fixed at build time, so it is found from
// any build directory.
const QString kViewerScript = QStringLiteral(KALVERO_SOURCE_DIR "/tests/support/loviewer.py");

// soffice with a profile and HOME of its own, so that no run meets another's.
QStringList officeArguments(const QTemporaryDir& profile) {
    return {QStringLiteral("-env:UserInstallation=file://") + profile.path() +
                QStringLiteral("/lo"),
            QStringLiteral("--headless"), QStringLiteral("--norestore")};
}

QProcessEnvironment officeEnvironment(const QTemporaryDir& profile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    return env;
}

} // namespace

// Returns empty after a 2-minute timeout or when the expected output file is missing. The exit
// code is not checked, only whether the file exists.
QString ConvertWithLibreOffice(const QString& path, const QString& filter, const QString& outDir,
                               const QString& infilter) {
    QTemporaryDir profile;
    QProcess p;
    p.setProcessEnvironment(officeEnvironment(profile));
    QStringList args = officeArguments(profile);
    if (!infilter.isEmpty())
        args << QStringLiteral("--infilter=") + infilter;
    args << QStringLiteral("--convert-to") << filter << QStringLiteral("--outdir") << outDir
         << path;
    p.start(QStringLiteral("soffice"), args);
    if (!p.waitForFinished(120000))
        return QString();
    // The output name comes from the filter's first part: filter "txt:Text (encoded):UTF8" with
    // input report.odt gives outDir/report.txt.
    const QString extension = filter.section(u':', 0, 0);
    const QString out = outDir + u'/' + QFileInfo(path).completeBaseName() + u'.' + extension;
    return QFile::exists(out) ? out : QString();
}

// The QFile is destroyed before the temporary folder, so the text is read before the converted
// file is removed with out.
QString ConvertToText(const QString& path) {
    QTemporaryDir out;
    const QString converted =
        ConvertWithLibreOffice(path, QStringLiteral("txt:Text (encoded):UTF8"), out.path());
    QFile f(converted);
    return !converted.isEmpty() && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll())
                                                               : QString();
}

// The output file "-" sends the text to standard output; the wait is up to 60 s.
QString PdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    return p.waitForFinished(60000) ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

QList<PdfImage> PdfImages(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    if (!p.waitForFinished(60000))
        return {};
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio,
    // after two lines of headings; masks are no pictures of their own.
    QList<PdfImage> images;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    // mid(2) skips the two heading lines; simplified collapses the column padding, so the fields
    // split on single spaces.
    for (const QString& line : lines.mid(2)) {
        const QStringList f = line.simplified().split(u' ');
        // Rows with fewer than 14 fields or a type other than image are skipped. For a row "1 0
        // image 640 480 …" fields 0, 3, 4, 12 and 13 give the page, the pixel size and the two
        // resolutions.
        if (f.size() < 14 || f[2] != u"image")
            continue;
        images.append({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[12].toInt(), f[13].toInt()});
    }
    return images;
}

// pdftotext -bbox writes XHTML with one word element per word, carrying its box. One pattern
// matches either a page opening or a word, so each word takes the number of pages seen before it
// in document order.
QList<PdfWord> PdfWords(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return {};
    const QString xhtml = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression item(
        QStringLiteral("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<PdfWord> words;
    int page = 0;
    for (auto it = item.globalMatch(xhtml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A page match has no fifth group, so its capture is null, not empty; an empty word gives
        // an empty, non-null capture and is kept.
        if (m.captured(5).isNull()) {
            ++page;
            continue;
        }
        QString text = m.captured(5);
        // Undoes the XML escapes. &amp; goes last, so "&amp;lt;" becomes "&lt;" rather than "<".
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.append({text, page,
                      QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// The pipe name joins the process id and this object's address in hex, so two viewers, in one run
// or in parallel runs, never share a pipe.
LibreOfficeViewer::LibreOfficeViewer() {
    m_pipe = QStringLiteral("kalvero-test-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(quintptr(this), 0, 16);
    m_office.setProcessEnvironment(officeEnvironment(m_profile));
    m_office.start(QStringLiteral("soffice"),
                   officeArguments(m_profile)
                       << QStringLiteral("--accept=pipe,name=%1;urp;").arg(m_pipe));
    if (!m_office.waitForStarted())
        return;
    // Polls the helper's list command up to 240 times, sleeping half a second after each failure.
    // m_started stays false if the pipe never answers or soffice failed to start.
    for (int i = 0; i < 240 && !m_started; ++i) {
        QProcess list;
        list.start(QStringLiteral("/usr/bin/python3"),
                   {kViewerScript, m_pipe, QStringLiteral("list")});
        m_started = list.waitForFinished(30000) && list.exitCode() == 0;
        if (!m_started)
            QThread::msleep(500);
    }
}

LibreOfficeViewer::~LibreOfficeViewer() {
    // The launcher's child is the office itself: ask it to end rather than kill the launcher.
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {kViewerScript, m_pipe, QStringLiteral("quit")});
    // Falls back to killing only when the office has not exited within 30 s of the quit request.
    if (!m_office.waitForFinished(30000)) {
        m_office.kill();
        m_office.waitForFinished();
    }
}

QString LibreOfficeViewer::OpenCommand() const {
    return QStringLiteral("/usr/bin/python3 %1 %2 open").arg(kViewerScript, m_pipe);
}

// Parses the helper's JSON object of path to text. A timeout, a non-zero exit or output that is
// not an object gives an empty map.
QMap<QString, QString> LibreOfficeViewer::Shown() const {
    QProcess list;
    list.start(QStringLiteral("/usr/bin/python3"), {kViewerScript, m_pipe, QStringLiteral("list")});
    QMap<QString, QString> shown;
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        return shown;
    const QJsonObject o = QJsonDocument::fromJson(list.readAllStandardOutput()).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        shown.insert(it.key(), it.value().toString());
    return shown;
}

// Polls twice a second, so seconds = 10 means up to 20 polls; each poll can itself take up to a
// minute, so the real wait can be longer. An empty result also comes back when the document's own
// text is empty.
QString LibreOfficeViewer::WaitShown(const QString& path, int seconds) const {
    for (int i = 0; i < seconds * 2; ++i) {
        const QMap<QString, QString> shown = Shown();
        if (shown.contains(path))
            return shown.value(path);
        QThread::msleep(500);
    }
    return QString();
}
