// A shared library of the folder that is no plug-in: it lacks OpenExternalModule.
#include "kalvero_plugin.h"

extern "C" __attribute__((visibility("default"))) int32_t GetLibComment(const KvTextOut*) {
    return KV_OK;
}
extern "C" __attribute__((visibility("default"))) int32_t KalveroPluginVersion(void) {
    return KALVERO_PLUGIN_API_VERSION;
}
