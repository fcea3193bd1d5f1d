#include "picturedecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <ctime>

extern "C" {
#include <jpeglib.h>
// The message numbers, as libjpeg itself declares them.
#include <jerror.h>
}

namespace pictavo {

namespace {

// A crafted file repeating a scan thousands of times makes libjpeg walk the whole coefficient
// buffer each time, while real ones may have hundreds of scans: what is bounded is the time,
// in the thread's processor time so that a busy machine does not refuse a good picture. The
// largest picture we show decodes in well under a second.
constexpr double kMaxDecodeSeconds = 8;
// Enough for the coefficients of the largest picture we accept.
constexpr long kMaxJpegMemory = 640L * 1024 * 1024;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_BGRX; // QImage::Format_RGB32 in memory
#else
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_XRGB;
#endif

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What libjpeg said: its message number and first number in the message.
struct JpegSaid {
    int code;
    int value;
};

struct JpegError {
    jpeg_error_mgr pub; // first: libjpeg hands back a pointer to it
    jmp_buf jump;
    double deadline; // in the thread's processor time
    bool timedOut;
    int warnings;
    JpegSaid firstWarning, error;
};

// libjpeg's reasons in the user's words; the number of one not listed here.
QString russian(JpegSaid said) {
    switch (said.code) {
    case JERR_BAD_PRECISION:
        return QStringLiteral("точность %1 бит на отсчёт не поддерживается").arg(said.value);
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
        return QStringLiteral("такой способ сжатия JPEG не поддерживается");
    case JERR_NO_SOI:
        return QStringLiteral("это не файл JPEG");
    case JERR_INPUT_EOF:
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
        return QStringLiteral("файл обрывается раньше конца снимка");
    case JERR_OUT_OF_MEMORY:
        return QStringLiteral("для снимка не хватает памяти");
    case JERR_IMAGE_TOO_BIG:
        return QStringLiteral("снимок слишком велик");
    case JERR_NO_IMAGE:
    case JERR_EMPTY_IMAGE:
        return QStringLiteral("в файле нет снимка");
    default:
        return QStringLiteral("данные JPEG повреждены (ошибка %1)").arg(said.code);
    }
}

// Everything the decoding routine reads and writes. Plain data only: a longjmp out of libjpeg
// must not skip a destructor, and what it writes here survives the jump.
struct JpegJob {
    const unsigned char* data;
    unsigned long size;
    int boxWidth, boxHeight; // 0: full size
    int width, height;       // as the header says
    int outWidth, outHeight;
    int rowsRead;
    bool headerOnly; // stop once the size is known
    bool headerRead, tooLarge, failed;
    unsigned char* (*allocate)(void* context, int width, int height, int* stride);
    void* context;
    JpegError error;
    // Here rather than in the decoding routine's frame: what libjpeg changes in them stays
    // defined after the jump.
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
};

void onError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    e->error = {cinfo->err->msg_code, cinfo->err->msg_parm.i[0]};
    std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace output
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    if (e->warnings++ == 0)
        e->firstWarning = {cinfo->err->msg_code, cinfo->err->msg_parm.i[0]};
}

void onProgress(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    if (threadSeconds() <= e->deadline)
        return;
    e->timedOut = true;
    std::longjmp(e->jump, 1);
}

bool tooLarge(qint64 width, qint64 height) {
    return width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
           width * height > kMaxPixels;
}

// The size `width`×`height` takes in `box`: proportional, never enlarged.
QSize fitted(int width, int height, int boxWidth, int boxHeight) {
    if (width <= boxWidth && height <= boxHeight)
        return QSize(width, height);
    return QSize(width, height).scaled(boxWidth, boxHeight, Qt::KeepAspectRatio).expandedTo({1, 1});
}

// The least of libjpeg's scales n/8 whose output still covers the fitted size, so that the
// last smooth scaling has pixels to work from.
int scaleNumerator(int width, int height, int boxWidth, int boxHeight) {
    const QSize fit = fitted(width, height, boxWidth, boxHeight);
    for (int n = 1; n < 8; ++n)
        if ((qint64(width) * n + 7) / 8 >= fit.width() &&
            (qint64(height) * n + 7) / 8 >= fit.height())
            return n;
    return 8;
}

void cmykToRgb32(unsigned char* row, int width, bool inverted) {
    for (int x = 0; x < width; ++x) {
        unsigned char* p = row + 4 * x;
        const int c = inverted ? p[0] : 255 - p[0], m = inverted ? p[1] : 255 - p[1],
                  y = inverted ? p[2] : 255 - p[2], k = inverted ? p[3] : 255 - p[3];
        const unsigned char r = (c * k + 127) / 255, g = (m * k + 127) / 255,
                            b = (y * k + 127) / 255;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
#else
        p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
#endif
    }
}

// The one place libjpeg runs. No object with a destructor lives in this frame, and nothing
// that changes after setjmp is read after the jump but through `job`.
void runJpeg(JpegJob* const job) {
    j_decompress_ptr const cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = onError;
    job->error.pub.emit_message = onMessage;
    if (setjmp(job->error.jump)) {
        job->failed = true;
        jpeg_destroy_decompress(cinfo);
        return;
    }
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxJpegMemory;
    job->error.deadline = threadSeconds() + kMaxDecodeSeconds;
    job->progress.progress_monitor = onProgress;
    cinfo->progress = &job->progress;
    jpeg_mem_src(cinfo, job->data, job->size);
    jpeg_read_header(cinfo, TRUE);
    job->headerRead = true;
    job->width = int(cinfo->image_width);
    job->height = int(cinfo->image_height);
    if (job->headerOnly) {
        jpeg_destroy_decompress(cinfo);
        return;
    }
    if (tooLarge(cinfo->image_width, cinfo->image_height)) {
        job->tooLarge = true;
        jpeg_destroy_decompress(cinfo);
        return;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : kRgb32;
    if (job->boxWidth > 0 && job->boxHeight > 0) {
        cinfo->scale_num =
            unsigned(scaleNumerator(job->width, job->height, job->boxWidth, job->boxHeight));
        cinfo->scale_denom = 8;
    }
    jpeg_start_decompress(cinfo);
    job->outWidth = int(cinfo->output_width);
    job->outHeight = int(cinfo->output_height);
    int stride = 0;
    unsigned char* pixels = job->allocate(job->context, job->outWidth, job->outHeight, &stride);
    if (!pixels) {
        job->error.error = {JERR_OUT_OF_MEMORY, 0};
        job->failed = true;
        jpeg_destroy_decompress(cinfo);
        return;
    }
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        const int first = int(cinfo->output_scanline);
        const int count = std::min(16, job->outHeight - first);
        for (int i = 0; i < count; ++i)
            rows[i] = pixels + size_t(first + i) * size_t(stride);
        const int got = int(jpeg_read_scanlines(cinfo, rows, JDIMENSION(count)));
        if (cmyk)
            for (int i = 0; i < got; ++i)
                cmykToRgb32(rows[i], job->outWidth, cinfo->saw_Adobe_marker);
        job->rowsRead = first + got;
        if (got == 0)
            break;
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
}

unsigned char* allocateRgb32(void* context, int width, int height, int* stride) {
    try {
        auto* image = static_cast<QImage*>(context);
        *image = QImage(width, height, QImage::Format_RGB32);
        if (image->isNull())
            return nullptr;
        *stride = int(image->bytesPerLine());
        return image->bits();
    } catch (...) {
        return nullptr;
    }
}

QImage fit(const QImage& image, QSize box) {
    if (box.isEmpty() || (image.width() <= box.width() && image.height() <= box.height()))
        return image;
    return image.scaled(fitted(image.width(), image.height(), box.width(), box.height()),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString sizeText(QSize size) {
    return QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
}

QString tooLargeMessage(QSize size) {
    return QStringLiteral("Снимок слишком велик (%1 точек); показываются снимки не более %2 "
                          "мегапикселей")
        .arg(sizeText(size))
        .arg(kMaxPixels / 1'000'000);
}

DecodedPicture decodeJpeg(const QByteArray& bytes, QSize box) {
    DecodedPicture out;
    QImage image;
    JpegJob job{};
    job.data = reinterpret_cast<const unsigned char*>(bytes.constData());
    job.size = static_cast<unsigned long>(bytes.size());
    if (!box.isEmpty()) {
        job.boxWidth = box.width();
        job.boxHeight = box.height();
    }
    job.allocate = allocateRgb32;
    job.context = &image;
    runJpeg(&job);
    if (job.headerRead)
        out.fullSize = QSize(job.width, job.height);
    out.warnings = job.error.warnings;
    if (job.tooLarge) {
        out.status = DecodedPicture::TooLarge;
        out.message = tooLargeMessage(out.fullSize);
        return out;
    }
    if (job.error.timedOut) {
        out.status = DecodedPicture::Failed;
        out.message = QStringLiteral("Снимок не показан: он читается слишком долго (больше %1 с); "
                                     "файл, вероятно, испорчен")
                          .arg(kMaxDecodeSeconds);
        return out;
    }
    if (job.rowsRead <= 0 || image.isNull()) {
        out.status = DecodedPicture::Failed;
        out.message = QStringLiteral("Снимок не прочитан: ") + russian(job.error.error);
        return out;
    }
    // Rows that never came keep a neutral grey, not whatever the memory held.
    for (int y = job.rowsRead; y < image.height(); ++y)
        std::memset(image.scanLine(y), 0x80, size_t(image.bytesPerLine()));
    out.decoded = image.size();
    if (job.failed || out.warnings > 0) {
        out.status = DecodedPicture::Damaged;
        out.message = QStringLiteral("Снимок повреждён, показано то, что удалось прочитать: ") +
                      russian(job.failed ? job.error.error : job.error.firstWarning);
    } else {
        out.status = DecodedPicture::Ok;
    }
    out.image = fit(image, box);
    return out;
}

// Formats that devices and users' files bring, read by Qt. The rest of Qt's readers (text
// formats, icons, vector pictures) only widen what an outside file can reach.
bool readable(const QByteArray& format) {
    for (const char* f : {"png", "bmp", "gif", "tif", "tiff", "webp"})
        if (format == f)
            return true;
    return false;
}

// Qt's reasons in the user's words.
QString unread(const QImageReader& reader) {
    return QStringLiteral("Снимок не прочитан: ") +
           (reader.error() == QImageReader::UnsupportedFormatError
                ? QStringLiteral("такой вид файла не поддерживается")
                : QStringLiteral("данные снимка повреждены или обрываются"));
}

DecodedPicture decodeOther(const QByteArray& bytes, QSize box) {
    DecodedPicture out;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return out;
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!readable(format))
        return out;
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid()) {
        out.status = DecodedPicture::Failed;
        out.message = unread(reader);
        return out;
    }
    out.fullSize = size;
    if (tooLarge(size.width(), size.height())) {
        out.status = DecodedPicture::TooLarge;
        out.message = tooLargeMessage(size);
        return out;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        out.status = DecodedPicture::Failed;
        out.message = unread(reader);
        return out;
    }
    out.status = DecodedPicture::Ok;
    out.decoded = image.size();
    out.image = fit(image, box);
    return out;
}

} // namespace

QSize PictureSize(const QByteArray& bytes) {
    if (IsJpeg(bytes)) {
        JpegJob job{};
        job.data = reinterpret_cast<const unsigned char*>(bytes.constData());
        job.size = static_cast<unsigned long>(bytes.size());
        job.headerOnly = true;
        runJpeg(&job);
        return job.headerRead ? QSize(job.width, job.height) : QSize();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QSize();
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!readable(format))
        return QSize();
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    return reader.size();
}

bool IsJpeg(const QByteArray& bytes) {
    return bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8;
}

DecodedPicture DecodePicture(const QByteArray& bytes, QSize box) {
    // JPEG by its content, whatever the file was called: only libjpeg sees it.
    return IsJpeg(bytes) ? decodeJpeg(bytes, box) : decodeOther(bytes, box);
}

} // namespace pictavo
