#pragma once

#include "documentpictures.h"
#include "documents.h"

#include <QDate>
#include <QString>
#include <QStringList>

// One protocol's printable values, as the main window shows them.
struct TProtocolData {
    QString Organizatsia, Otdelenie, ProtocolNomer;
    QDate ProtocolDate;
    QString Issledovanie, FIO, Vozrast, Pol, Adres, Karta, Istor, FromOtdelenie, Anamnez, Apparat,
        Anestezia, Biopsia, Tsitologia, Gistologia, Lecheb, Sanats, Intybastia, PHMetr, Smiv,
        ProtocolText;
    QStringList Zakluchenies;
    QStringList Vrachs;
    int IssledovanieID = 0;
    DocumentFormat Format = DocumentFormat::Html;
    // Printed after the conclusions, `PicturesPerRow` to a row.
    std::vector<DocumentPicture> Pictures;
    int PicturesPerRow = 2;
    // An earlier version printed from the history says which above the header; empty for the
    // protocol as it is.
    QString Version;
};

// The study type's procedure flags that decide the procedure rows.
struct ProcedureFlags {
    bool Lecheb = false, Sanats = false, Intybastia = false, PHMetr = false, Smiv = false;
};

// The document text of a protocol in its format; `title` is the stored document title.
QString RenderProtocolText(const TProtocolData& data, const ProcedureFlags& flags,
                           const QString& title);

// The conclusions run together as printed: each followed by ". ", or by a blank when it
// already ends in "." or ",".
QString JoinConclusions(const QStringList& conclusions);

QString ProcedureRow(DocumentFormat format, const QString& label, const QString& value);
QString JoinLines(DocumentFormat format, const QStringList& lines);

// Writes the document into the temporary folder and returns its path. When it cannot be
// written, `failed` is set (the caller tells the user and goes on with the path).
QString WriteProtocolDocument(const QString& text, DocumentFormat format, bool* failed);
