// A plug-in as built against the first version of the contract: it says version 1 and has
// none of the entry points added since.
#include "kalvero_plugin.h"

#include <cstring>

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void ignore(void*, const char*, int32_t) {}
} // namespace

KV_EXPORT int32_t KalveroPluginVersion(void) {
    return 1;
}

KV_EXPORT int32_t GetLibComment(const KvTextOut* comment) {
    const char text[] = "Модуль первой версии";
    if (comment && comment->set)
        comment->set(comment->context, text, int32_t(std::strlen(text)));
    return KV_OK;
}

KV_EXPORT int32_t OpenExternalModule(const char*, KvHostAddAction addAction, KvHostGetProperty,
                                     KvHostSetProperty) {
    const KvTextOut name{nullptr, ignore};
    return addAction(&name, "Старый модуль", nullptr, "KvOld.so");
}
