#pragma once

// Pictures for the tests, made here with libjpeg and Qt, and a folder whose pictures database
// is on the engine under test.

#include "programfolder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// ManyScans: progressive in 190 scans, each AC coefficient of each colour a scan of its own,
// as some cameras and optimisers write them.
enum class JpegKind { Rgb, Gray, Progressive, Cmyk, ManyScans };

// Colour bands and a gradient, so that a decoded picture can be checked pixel by pixel.
QImage TestPattern(int width, int height);
QByteArray MakeJpeg(const QImage& image, JpegKind kind = JpegKind::Rgb, int quality = 90);
QByteArray MakePng(const QImage& image);
// A progressive grey JPEG of `width`×`height` whose last scan comes `copies` times: each copy
// is a few bytes, and makes a decoder walk every block of the picture again.
QByteArray ScanBomb(int width, int height, int copies);
// A small JPEG whose frame header claims `width`×`height`.
QByteArray JpegClaiming(int width, int height);
// A small PNG whose header claims `width`×`height`.
QByteArray PngClaiming(int width, int height);
// A BMP header claiming `width`×`height`, with no pixels behind it.
QByteArray BmpClaiming(int width, int height);

// On the server, the folder's pictures live in its database: "Pictavos.mdb" is removed and
// "PictavoConnect.udl" names the server, as an administrator would set it up.
void PutPicturesOnEngine(ProgramFolder& folder);

// Where the tests leave small pictures for the decoder's fuzz target to start from.
QString FuzzCorpusFolder();
void AddToFuzzCorpus(const QString& name, const QByteArray& bytes);
