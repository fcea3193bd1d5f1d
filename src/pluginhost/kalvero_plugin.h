/* The contract between Kalvero and its plug-in libraries. Plain C: any compiler can build a
 * plug-in against it.
 *
 * Texts are UTF-8 and NUL-terminated; "wide" texts are UTF-16 and NUL-terminated. A text
 * handed to a call is only valid during that call: the receiver copies what it keeps.
 *
 * Out values: the caller passes a small sink (a context pointer and a setter); the callee
 * calls the setter with its value and the caller copies it into storage of its own. Nothing
 * is ever freed across the boundary.
 *
 * Every function returns KV_OK or KV_FAILED; no C++ exception may leave any of them. */
#ifndef KALVERO_PLUGIN_H
#define KALVERO_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A plug-in built against another version of this header is refused. */
#define KALVERO_PLUGIN_API_VERSION 1

#define KV_OK 0
#define KV_FAILED 1

/* Variant kinds, pinned to 32 bits. */
#define KV_EMPTY 0
#define KV_INT32 1
#define KV_STRING 2

typedef struct KvVariant {
    int32_t type;           /* KV_EMPTY, KV_INT32 or KV_STRING */
    int32_t integer;        /* KV_INT32 */
    const uint16_t* string; /* KV_STRING: UTF-16, valid during the call */
    int32_t length;         /* KV_STRING: in UTF-16 units, without the NUL */
} KvVariant;

typedef struct KvTextOut {
    void* context;
    void (*set)(void* context, const char* utf8, int32_t length);
} KvTextOut;

typedef struct KvVariantOut {
    void* context;
    void (*set)(void* context, const KvVariant* value);
} KvVariantOut;

/* A 16x16 picture: 1024 bytes, row by row from the top, each pixel R, G, B, A. */
typedef struct KvGlyph {
    int32_t width;
    int32_t height;
    const uint8_t* rgba;
} KvGlyph;

/* Callbacks the host hands to OpenExternalModule. */

/* Adds an action with `caption` (also its hint) and `glyph` to the host's menu and tool bar,
 * tied to the library installed under `library_file_name`; the host's name for the action
 * ("Action1", "Action2", ...) goes to `action_name`. */
typedef int32_t (*KvHostAddAction)(const KvTextOut* action_name, const char* caption,
                                   const KvGlyph* glyph, const char* library_file_name);

/* Reads a published property of a host component; `reserved` is neither read nor written. */
typedef int32_t (*KvHostGetProperty)(void* reserved, const uint16_t* component,
                                     const uint16_t* property, const KvVariantOut* value);

/* Writes a published property of the main window or one of its components. KV_FAILED when
 * the value does not fit the property (a text that is no number for an integer). */
typedef int32_t (*KvHostSetProperty)(void* reserved, const uint16_t* component,
                                     const uint16_t* property, const uint16_t* value);

/* Entry points a plug-in exports. The first three are required. */
typedef int32_t (*KvPluginVersionFn)(void);
typedef int32_t (*KvOpenExternalModuleFn)(const char* connection_string, KvHostAddAction add_action,
                                          KvHostGetProperty get_property,
                                          KvHostSetProperty set_property);
typedef int32_t (*KvGetLibCommentFn)(const KvTextOut* comment);
typedef int32_t (*KvExecuteFn)(const char* action_name);
typedef int32_t (*KvGetMessageFn)(const char* message);
typedef int32_t (*KvCloseExternalModuleFn)(void);

#ifdef __cplusplus
}
#endif

#endif
