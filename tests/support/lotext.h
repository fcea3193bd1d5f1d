#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>

// The text LibreOffice reads out of a document (headless, with a profile of its own), or
// empty when it cannot read it.
QString ConvertToText(const QString& path);

// Converts a document with LibreOffice to `filter` ("csv", "html", "pdf" ...) into a folder of
// the caller's; `infilter` reads HTML as a sheet. The converted file's path, or empty.
QString ConvertWithLibreOffice(const QString& path, const QString& filter, const QString& outDir,
                               const QString& infilter = QString());

// The text of a PDF as a reader lays it out on its pages (pdftotext -layout); pages are
// separated by form feeds.
QString PdfText(const QString& pdf);

// A word of a PDF where a reader draws it: its page (from 1) and its box in points from the
// page's top left corner.
struct PdfWord {
    QString text;
    int page = 0;
    QRectF box;
};
QList<PdfWord> PdfWords(const QString& pdf);

// An image of a PDF as pdfimages -list tells it: its page, pixels and resolution on the page.
struct PdfImage {
    int page = 0;
    int width = 0, height = 0;
    int xPpi = 0, yPpi = 0;
};
QList<PdfImage> PdfImages(const QString& pdf);

// A LibreOffice that keeps running, headless, as a user's open word processor: the program
// hands it documents with OpenCommand(), and Shown() tells which documents it holds and what
// they read as in its memory.
class LibreOfficeViewer {
public:
    LibreOfficeViewer();
    ~LibreOfficeViewer();
    bool started() const { return m_started; }
    QString OpenCommand() const;
    // Path to text, for each document LibreOffice shows.
    QMap<QString, QString> Shown() const;
    // Waits up to `seconds` for a document at `path` to be shown; its text, or empty.
    QString WaitShown(const QString& path, int seconds) const;

private:
    QTemporaryDir m_profile;
    QString m_pipe;
    QProcess m_office;
    bool m_started = false;
};
