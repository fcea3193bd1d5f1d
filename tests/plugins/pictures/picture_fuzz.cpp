// Feeds arbitrary bytes to the decoder the pictures window uses, for the preview box and at
// full size: it must refuse or decode, never crash, leak or allocate from a forged size.
#include "picturedecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QSize box : {QSize(200, 200), QSize()}) {
        const pictavo::DecodedPicture p = pictavo::DecodePicture(bytes, box);
        const bool shown =
            p.status == pictavo::DecodedPicture::Ok || p.status == pictavo::DecodedPicture::Damaged;
        if (shown != p.shown())
            __builtin_trap();
        if (p.shown() && ((!box.isEmpty() &&
                           (p.image.width() > box.width() || p.image.height() > box.height())) ||
                          qint64(p.decoded.width()) * p.decoded.height() > pictavo::kMaxPixels))
            __builtin_trap();
    }
    return 0;
}
