#include "documentpictures.h"

#include "picturedecoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace {

// The width the pictures' rows share in the 640-pixel layout, less the padding of the cells
// around them.
constexpr int kRowWidth = 620;
constexpr int kCellPadding = 10;
// A picture of a few hundred pixels a side keeps what the eye sees on paper at this quality.
constexpr int kJpegQuality = 85;

QByteArray jpegOf(const QImage& image) {
    QImage opaque = image;
    if (image.hasAlphaChannel()) { // a PNG with transparency prints on white paper
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    return writer.write(opaque) ? bytes : QByteArray();
}

} // namespace

std::vector<DocumentPicture> PrepareDocumentPictures(const std::vector<ProtocolPicture>& pictures,
                                                     const PictureLayout& layout,
                                                     QStringList* leftOut) {
    const int perRow = std::clamp(layout.perRow, 2, 3);
    const QSize cell(kRowWidth / perRow - kCellPadding,
                     qRound(std::max(layout.heightMm, 10) / 25.4 * 96));
    // Pixels enough for the cell at the printing resolution; a picture's own proportions
    // decide which side reaches its edge.
    const QSize most = cell * (double(kDocumentPictureDpi) / 96);
    std::vector<DocumentPicture> out;
    int number = 0;
    for (const ProtocolPicture& p : pictures) {
        ++number;
        const auto leave = [&](const QString& why) {
            if (leftOut)
                *leftOut << QStringLiteral("снимок %1%2: %3")
                                .arg(number)
                                .arg(p.caption.isEmpty() ? QString()
                                                         : QStringLiteral(" «%1»").arg(p.caption),
                                     why);
        };
        const pictavo::DecodedPicture decoded = pictavo::DecodePicture(p.bytes, most);
        if (!decoded.shown()) {
            leave(decoded.message.isEmpty() ? QStringLiteral("такой вид файла не поддерживается")
                                            : decoded.message);
            continue;
        }
        DocumentPicture d;
        d.jpeg = jpegOf(decoded.image);
        if (d.jpeg.isEmpty()) {
            leave(QStringLiteral("снимок не удалось сжать"));
            continue;
        }
        d.pixels = decoded.image.size();
        d.shown = d.pixels.scaled(cell, Qt::KeepAspectRatio).expandedTo({1, 1});
        if (layout.captions)
            d.caption = p.caption.trimmed();
        out.push_back(std::move(d));
    }
    return out;
}
