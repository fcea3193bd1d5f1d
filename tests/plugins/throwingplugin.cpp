// A library that breaks the contract: C++ exceptions leave its entry points (at open when
// KV_TEST_THROW_AT_OPEN is set, always from Execute, GetMessage, GetProtocolPictures and
// CloseExternalModule), and its glyph claims more pixels than it holds.
#include "kalvero_plugin.h"

#include <cstdlib>
#include <stdexcept>

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void setName(void*, const char*, int32_t) {}
} // namespace

KV_EXPORT int32_t KalveroPluginVersion(void) {
    return KALVERO_PLUGIN_API_VERSION;
}

KV_EXPORT int32_t GetLibComment(const KvTextOut*) {
    return KV_OK;
}

KV_EXPORT int32_t OpenExternalModule(const char*, KvHostAddAction addAction, KvHostGetProperty,
                                     KvHostSetProperty) {
    if (std::getenv("KV_TEST_THROW_AT_OPEN"))
        throw std::runtime_error("open");
    static const uint8_t pixels[16 * 16 * 4] = {};
    const KvGlyph oversized{4096, 4096, pixels};
    const KvTextOut out{nullptr, setName};
    return addAction(&out, "Сломанный", &oversized, "KvThrowing.so");
}

KV_EXPORT int32_t Execute(const char*) {
    throw std::runtime_error("execute");
}

KV_EXPORT int32_t GetMessage(const char*) {
    throw std::runtime_error("message");
}

KV_EXPORT int32_t GetProtocolPictures(int32_t, int32_t, int32_t, const KvPictureOut* pictures,
                                      const KvTextOut*) {
    static const uint8_t half[] = {0xFF, 0xD8};
    const KvPicture picture{half, sizeof half, 0, 0, "", 0};
    pictures->add(pictures->context, &picture); // then fails: what it gave must not print
    throw std::runtime_error("pictures");
}

KV_EXPORT int32_t CloseExternalModule(void) {
    throw std::runtime_error("close");
}
