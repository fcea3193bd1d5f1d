#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Turning stored or loaded picture bytes into something to show. The bytes come from outside
// (many devices, any file a user picks), so nothing here trusts them: JPEG goes through
// libjpeg with an error manager that never leaves the process, other formats through a few of
// Qt's readers, and a picture that claims to be enormous is refused before anything is
// allocated for it.
namespace pictavo {

// The largest picture shown, in pixels; a header claiming more is refused.
inline constexpr qint64 kMaxPixels = 50'000'000;
inline constexpr int kMaxSide = 30'000;

struct DecodedPicture {
    enum Status {
        Ok,          // the whole picture
        Damaged,     // shown as far as it decoded (a truncated or corrupt file)
        Failed,      // a picture of a known kind that could not be decoded at all
        TooLarge,    // refused by its header's size
        NotAPicture, // no format we read
    };
    Status status = NotAPicture;
    QImage image;     // null unless Ok or Damaged
    QSize fullSize;   // as the header says, when it was read
    QSize decoded;    // what the decoder produced before the last scaling
    int warnings = 0; // libjpeg's warnings: a truncated file decodes "successfully" with some
    QString message;  // why it is Damaged, Failed or TooLarge

    bool shown() const { return !image.isNull(); }
};

// Decodes `bytes`. With a non-empty `box` the picture is scaled down to fit it, keeping its
// proportions (never enlarged); a JPEG is then decoded at a reduced scale by libjpeg itself,
// so a picture of many megapixels fills a small box fast.
DecodedPicture DecodePicture(const QByteArray& bytes, QSize box = QSize());

// The size the picture's header gives, without decoding it; invalid when none can be read.
QSize PictureSize(const QByteArray& bytes);

// True when `bytes` start as a JPEG stream does.
bool IsJpeg(const QByteArray& bytes);

} // namespace pictavo
