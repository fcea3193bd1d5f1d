#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

// The examination's pictures on the printed protocol: what the pictures plug-in hands over,
// what the documents embed, and how they are laid out.

// A picture as stored, with its caption.
struct ProtocolPicture {
    QByteArray bytes;
    QSize size; // as the file's header says; empty when unknown
    QString caption;
};

// The "Документ" settings of the pictures.
struct PictureLayout {
    int perRow = 2;    // 2 or 3
    int heightMm = 60; // the tallest a picture prints
    bool captions = true;
};

// A picture ready for a document: a JPEG of the pixels it prints with, and the size it takes
// on the page in the documents' pixels (1/96 inch, the unit of the 640-pixel layout).
struct DocumentPicture {
    QByteArray jpeg;
    QSize pixels;
    QSize shown;
    QString caption; // empty when captions are not printed
};

// Pictures print at this resolution at most: a laser printer's halftone of a photograph shows
// no more, and a picture stays some tens of kilobytes however large its file was.
inline constexpr int kDocumentPictureDpi = 200;

// Scales each picture so that it fits its cell (the row's width shared among `perRow`, the
// height of the setting) without distortion, to at most kDocumentPictureDpi on paper, never
// enlarging its pixels, and compresses it as a JPEG. A picture that cannot be decoded is left
// out and named in `leftOut` with the reason.
std::vector<DocumentPicture> PrepareDocumentPictures(const std::vector<ProtocolPicture>& pictures,
                                                     const PictureLayout& layout,
                                                     QStringList* leftOut);
