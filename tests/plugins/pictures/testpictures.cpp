/*
 * Builds test inputs for the picture decoder: a fixed colour pattern, JPEGs of several kinds
 * encoded directly through libjpeg, PNGs through Qt, and files whose headers claim sizes far
 * beyond their data. ScanBomb and the Claiming functions start from a small real file and patch
 * its bytes, so they depend on the layouts that MakeJpeg and MakePng produce. The last helpers
 * copy the protocol connection file over the pictures one when testing on Postgres, and write
 * small inputs into a corpus folder for the fuzz target.
 */
#include "testpictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

// The top half holds four vertical bands (red, green, blue, white), each width/4+1 wide so that
// integer rounding leaves no gap; for width 640 they start at 0, 160, 320 and 480. The bottom half
// is a black-to-yellow gradient.
QImage TestPattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const QColor bands[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    for (int i = 0; i < 4; ++i)
        p.fillRect(QRect(i * width / 4, 0, width / 4 + 1, height / 2), bands[i]);
    QLinearGradient g(0, 0, width, 0);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, Qt::yellow);
    p.fillRect(QRect(0, height / 2, width, height - height / 2), g);
    return image;
}

QByteArray MakeJpeg(const QImage& source, JpegKind kind, int quality) {
    // RGB888 gives three bytes per pixel in r, g, b order, which the loop below reads directly.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the buffer into out and size; after the bytes are copied out it
    // is freed with std::free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = kind == JpegKind::Gray ? 1 : kind == JpegKind::Cmyk ? 4 : 3;
    cinfo.in_color_space = kind == JpegKind::Gray   ? JCS_GRAYSCALE
                           : kind == JpegKind::Cmyk ? JCS_CMYK
                                                    : JCS_RGB;
    // jpeg_set_defaults picks the JPEG colour space from in_color_space, so it must come after
    // that field and before the quality and scan settings, which it would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (kind == JpegKind::Progressive)
        jpeg_simple_progression(&cinfo);
    std::vector<jpeg_scan_info> scans;
    if (kind == JpegKind::ManyScans) {
        // One DC scan covers all three components, then each component gets one scan per AC
        // coefficient: 1 + 3×63 = 190 scans. The fields are component count, component indexes,
        // Ss, Se, Ah and Al; scans lives until the function returns, past the compression that
        // reads it.
        scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
        for (int c = 0; c < 3; ++c)
            for (int k = 1; k < 64; ++k)
                scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Sized for four components, the widest kind (CMYK), and reused for every row.
    std::vector<unsigned char> row(size_t(rgb.width()) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar* src = rgb.constScanLine(int(cinfo.next_scanline));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
            if (kind == JpegKind::Gray) {
                // These are BT.601 luma weights; pure red (255, 0, 0) gives 255×299/1000 = 76.
                row[x] = uchar((r * 299 + g * 587 + b * 114) / 1000);
            } else if (kind == JpegKind::Cmyk) {
                // As Adobe writes it: inverted, 255 is no ink.
                const int mx = std::max({r, g, b});
                // Pure red (255, 0, 0) gives mx 255 and inks 0, 255, 255, so the bytes written are
                // 255, 0, 0, 255. Black gives mx 0, so the bytes are 255, 255, 255, 0.
                const auto ink = [mx](int c) { return mx ? (mx - c) * 255 / mx : 0; };
                row[4 * x] = uchar(255 - ink(r));
                row[4 * x + 1] = uchar(255 - ink(g));
                row[4 * x + 2] = uchar(255 - ink(b));
                row[4 * x + 3] = uchar(mx);
            } else {
                row[3 * x] = uchar(r), row[3 * x + 1] = uchar(g), row[3 * x + 2] = uchar(b);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied before the libjpeg buffer is freed.
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

QByteArray ScanBomb(int width, int height, int copies) {
    QImage grey(width, height, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    const QByteArray jpeg = MakeJpeg(grey, JpegKind::Progressive, 50);
    // Takes the bytes from the last start-of-scan marker up to the two-byte end marker the file is
    // taken to end with. Those bytes are repeated copies times, and the end marker is put back
    // once at the end.
    const qsizetype last = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last); // up to the end marker
    QByteArray out = jpeg.left(jpeg.size() - 2);
    for (int i = 0; i < copies; ++i)
        out += scan;
    return out + QByteArray("\xFF\xD9", 2);
}

QByteArray MakePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray JpegClaiming(int width, int height) {
    QByteArray bytes = MakeJpeg(TestPattern(16, 16));
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    // In the FF C0 frame header, the 2-byte marker is followed by length (2 bytes), precision (1),
    // then height and width as 2 big-endian bytes each; 60000 is written as 0xEA, 0x60. Only 16×16
    // pixels of scan data follow, so a decoder must judge the picture by its header alone.
    bytes[sof + 5] = char(height >> 8), bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8), bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

QByteArray PngClaiming(int width, int height) {
    QByteArray bytes = MakePng(TestPattern(16, 16));
    // PNG stores integers big-endian, most significant byte first.
    const auto put32 = [&bytes](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * (3 - i))) & 0xFF);
    };
    // IHDR: length at 8, type at 12, width at 16, height at 20, CRC of type and data at 29.
    put32(16, quint32(width));
    put32(20, quint32(height));
    // The CRC runs over bytes 12 to 28, the 4-byte chunk type plus the 13 data bytes, and is
    // computed bit by bit. It is written back inverted at 29, so the chunk still passes its check
    // with the new sizes.
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 12; i < 29; ++i) {
        crc ^= uchar(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(29, ~crc);
    return bytes;
}

QByteArray BmpClaiming(int width, int height) {
    // The 54 bytes are a 14-byte file header and a 40-byte info header, written little-endian.
    // They give a file size of 70, pixel data at offset 54, a header size of 40, one plane and 24
    // bits per pixel, yet only 16 pixel bytes follow.
    QByteArray b(54, '\0');
    const auto put32 = [&b](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, 54 + 16);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    b[26] = 1;
    b[28] = 24;
    return b + QByteArray(16, '\x7F');
}

void PutPicturesOnEngine(ProgramFolder& folder) {
    if (!TestingPostgres())
        return;
    // Removes the local pictures database file and copies the protocol connection file under the
    // pictures one's name, so the pictures use the same connection description as the protocols.
    QFile::remove(folder.file(QStringLiteral("Pictavos.mdb")));
    QFile::copy(folder.file(QStringLiteral("ProtocolConnect.udl")),
                folder.file(QStringLiteral("PictavoConnect.udl")));
}

QString FuzzCorpusFolder() {
    return QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/picture-corpus");
}

void AddToFuzzCorpus(const QString& name, const QByteArray& bytes) {
    // Inputs over 64 KiB, such as the large camera JPEGs, are left out.
    if (bytes.size() > 64 * 1024)
        return;
    QDir().mkpath(FuzzCorpusFolder());
    // A case's file is overwritten under the same name on every run.
    writeBytes(FuzzCorpusFolder() + u'/' + name, bytes);
}
