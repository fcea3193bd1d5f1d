/*
 * Checks DecodePicture against a table of generated inputs and compares status, shown size, size
 * before the last scaling and sample colours for each. The inputs run from whole JPEGs of each
 * colour kind, with and without a preview box, through truncated, scrambled and forged-size files
 * to text and empty input. Each case's bytes also go into the fuzz corpus, so the fuzz target
 * starts from these same files. Two further tests time a file built to make the decoder repeat one
 * scan many times, and check that a 4000×3000 JPEG is decoded at a reduced scale for a box but at
 * full size without one.
 */
#include "picturedecoder.h"
#include "testpictures.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using pictavo::DecodedPicture;
using pictavo::DecodePicture;

namespace {

// Only red, green and blue are compared, and alpha is ignored; the tolerance absorbs JPEG's lossy
// colour and the decoder's scaling.
bool near(QRgb a, QColor b, int tolerance = 24) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

QByteArray truncated(const QByteArray& bytes, double part) {
    // The cut is rounded down, so with part 0.5 a 10 001-byte file keeps 5 000 bytes; the end
    // marker and the lower part of the scan are lost.
    return bytes.left(qsizetype(bytes.size() * part));
}

// Bytes of the entropy-coded data replaced, the headers intact.
QByteArray scrambled(QByteArray bytes) {
    // The start is 20 bytes past the first start-of-scan marker so that the scan header stays
    // readable. From there every seventh byte is set to 0xFF, and the last two bytes (the end
    // marker) are left alone.
    const qsizetype sos = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    for (qsizetype i = sos + 20; i < bytes.size() - 2; i += 7)
        bytes[i] = char(0xFF);
    return bytes;
}

} // namespace

TEST(PictureDecoder, EveryKindOfInput) {
    const QImage pattern = TestPattern(640, 480);
    const QByteArray rgb = MakeJpeg(pattern);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize box;
        DecodedPicture::Status status;
        QSize shown;   // empty when nothing is shown
        QSize decoded; // what the decoder made before the last scaling
        // The extra check runs only for shown pictures, so it may read pixels of a non-null image.
        std::function<void(const DecodedPicture&)> check = nullptr;
    };
    const QColor red(255, 0, 0), blue(0, 0, 255);
    // Samples the middle of the first and third quarter-bands of TestPattern's top half, which are
    // red and blue. The positions are fractions of the image, so they work at any shown size.
    const auto colours = [red, blue](const DecodedPicture& p) {
        const QImage& i = p.image;
        EXPECT_TRUE(near(i.pixel(i.width() / 8, i.height() / 4), red));
        EXPECT_TRUE(near(i.pixel(i.width() * 5 / 8, i.height() / 4), blue));
    };
    const std::vector<Case> cases = {
        {"rgb.jpg", rgb, {}, DecodedPicture::Ok, {640, 480}, {640, 480}, colours},
        {"rgb-box.jpg", rgb, {200, 200}, DecodedPicture::Ok, {200, 150}, {240, 180}, colours},
        {"small-in-box.jpg",
         MakeJpeg(TestPattern(120, 90)),
         {200, 200},
         DecodedPicture::Ok,
         {120, 90},
         {120, 90}},
        {"gray.jpg",
         MakeJpeg(pattern, JpegKind::Gray),
         {},
         DecodedPicture::Ok,
         {640, 480},
         {640, 480},
         [](const DecodedPicture& p) {
             // At x = 630 the pixel lies in the last quarter of a 640-wide pattern (480 to 640),
             // which is the white band.
             const QRgb white = p.image.pixel(630, 10);
             EXPECT_TRUE(near(white, QColor(255, 255, 255)));
         }},
        {"progressive.jpg",
         MakeJpeg(pattern, JpegKind::Progressive),
         {200, 200},
         DecodedPicture::Ok,
         {200, 150},
         {240, 180},
         colours},
        {"many-scans.jpg",
         MakeJpeg(pattern, JpegKind::ManyScans),
         {},
         DecodedPicture::Ok,
         {640, 480},
         {640, 480},
         colours},
        {"cmyk.jpg",
         MakeJpeg(pattern, JpegKind::Cmyk),
         {},
         DecodedPicture::Ok,
         {640, 480},
         {640, 480},
         colours},
        {"truncated.jpg",
         truncated(rgb, 0.5),
         {},
         DecodedPicture::Damaged,
         {640, 480},
         {640, 480},
         [red](const DecodedPicture& p) {
             // With half a baseline file, the rows at the top are still decoded properly, and the
             // warnings and message record the damage.
             EXPECT_GT(p.warnings, 0);
             EXPECT_TRUE(near(p.image.pixel(10, 10), red)); // the top decoded
             EXPECT_FALSE(p.message.isEmpty());
         }},
        {"truncated-progressive.jpg",
         truncated(MakeJpeg(pattern, JpegKind::Progressive), 0.4),
         {200, 200},
         DecodedPicture::Damaged,
         {200, 150},
         {240, 180}},
        {"scrambled.jpg", scrambled(rgb), {}, DecodedPicture::Damaged, {640, 480}, {640, 480}},
        {"headers-only.jpg",
         rgb.left(rgb.indexOf(QByteArray("\xFF\xDA", 2))),
         {},
         DecodedPicture::Failed,
         {},
         {}},
        {"soi-only.jpg", QByteArray("\xFF\xD8", 2), {}, DecodedPicture::Failed, {}, {}},
        {"garbage-after-soi.jpg",
         QByteArray("\xFF\xD8\x00\x01\x02\x03\x04\x05", 8),
         {},
         DecodedPicture::Failed,
         {},
         {}},
        {"huge.jpg",
         JpegClaiming(60000, 60000),
         {200, 200},
         DecodedPicture::TooLarge,
         {},
         {},
         [](const DecodedPicture& p) {
             // The size the header claims is still reported and quoted in the message, though no
             // pixel is decoded.
             EXPECT_EQ(p.fullSize, QSize(60000, 60000));
             EXPECT_TRUE(p.message.contains(QStringLiteral("60000×60000")));
         }},
        {"over-limit.jpg", JpegClaiming(8000, 8000), {}, DecodedPicture::TooLarge, {}, {}},
        {"png.png",
         MakePng(pattern),
         {200, 200},
         DecodedPicture::Ok,
         {200, 150},
         {640, 480},
         colours},
        {"huge.png", PngClaiming(20000, 20000), {200, 200}, DecodedPicture::TooLarge, {}, {}},
        // Qt's own reader refuses this one before we ask its size.
        {"huge.bmp", BmpClaiming(40000, 40000), {}, DecodedPicture::Failed, {}, {}},
        {"text.txt",
         QByteArray("Протокол исследования\n"),
         {},
         DecodedPicture::NotAPicture,
         {},
         {}},
        {"empty", QByteArray(), {}, DecodedPicture::NotAPicture, {}, {}},
        {"xpm.xpm",
         QByteArray("/* XPM */\nstatic char* x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n"),
         {},
         DecodedPicture::NotAPicture,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case seeds the fuzz corpus, except inputs over 64 KiB.
        AddToFuzzCorpus(QString::fromLatin1(c.name), c.bytes);
        const DecodedPicture p = DecodePicture(c.bytes, c.box);
        EXPECT_EQ(p.status, c.status) << p.message.toStdString();
        // When nothing is shown, a null image is expected, whose size is 0×0.
        EXPECT_EQ(p.image.size(), c.shown.isEmpty() ? QSize(0, 0) : c.shown)
            << p.message.toStdString();
        // Cases that leave decoded empty skip this check.
        if (!c.decoded.isEmpty()) {
            EXPECT_EQ(p.decoded, c.decoded);
        }
        // Damaged, Failed and TooLarge must give a message; Ok and NotAPicture may stay silent.
        if (c.status != DecodedPicture::Ok && c.status != DecodedPicture::NotAPicture) {
            EXPECT_FALSE(p.message.isEmpty());
        }
        if (c.check && p.shown())
            c.check(p);
    }
}

// A file made to keep a decoder busy (the same scan thousands of times over a large picture)
// is refused within the decoder's bounded time, not by a count of scans that real files
// exceed.
TEST(PictureDecoder, AScanBombIsRefusedInBoundedTime) {
    // The file holds 20 000 copies of the last progressive scan over a 4000×4000 grey picture. The
    // size assertion keeps the file small, so a refusal must come from the work it causes, not
    // from its byte count.
    const QByteArray bomb = ScanBomb(4000, 4000, 20000);
    ASSERT_LT(bomb.size(), 2'000'000);
    QElapsedTimer t;
    t.start();
    // Because a box is passed, even the reduced-scale preview path has to give up.
    const DecodedPicture p = DecodePicture(bomb, {200, 200});
    EXPECT_FALSE(p.status == DecodedPicture::Ok) << p.message.toStdString();
    EXPECT_FALSE(p.shown());
    EXPECT_TRUE(p.message.contains(QStringLiteral("слишком долго"))) << p.message.toStdString();
    EXPECT_LT(t.elapsed(), 60'000);
}

TEST(PictureDecoder, AManyMegapixelPictureIsDecodedAtAReducedScaleForTheBox) {
    const QByteArray big = MakeJpeg(TestPattern(4000, 3000), JpegKind::Rgb, 85);
    const DecodedPicture preview = DecodePicture(big, QSize(200, 200));
    EXPECT_EQ(preview.status, DecodedPicture::Ok);
    // 4000/8 = 500 and 3000/8 = 375, still no smaller than the 200×150 fit, which the next line
    // checks after the final scaling.
    EXPECT_EQ(preview.decoded, QSize(500, 375)); // libjpeg's 1/8
    EXPECT_EQ(preview.image.size(), QSize(200, 150));
    EXPECT_EQ(preview.fullSize, QSize(4000, 3000));
    // With no box the picture is decoded at full scale.
    const DecodedPicture full = DecodePicture(big);
    EXPECT_EQ(full.image.size(), QSize(4000, 3000));
}
