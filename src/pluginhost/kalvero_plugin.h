/* The contract between Kalvero and its plug-in libraries. Plain C: any compiler can build a
 * plug-in against it.
 *
 * A plug-in is a shared library in the program folder whose name ends in ".so" (no "lib"
 * prefix). It exports, with C linkage, exactly these symbols:
 *   KalveroPluginVersion   required: returns the KALVERO_PLUGIN_API_VERSION it was built
 *                          against; a version outside KALVERO_PLUGIN_API_OLDEST ..
 *                          KALVERO_PLUGIN_API_VERSION and the library is left alone
 *   SetHostServices        optional: called once, before OpenExternalModule
 *   OpenExternalModule     required
 *   GetLibComment          required
 *   Execute                optional: the user chose one of the plug-in's actions
 *   GetMessage             optional: a change in the host ("ProtocolMemoChange", ...)
 *   CloseExternalModule    optional: the host is closing; release everything
 *   GetProtocolPictures    optional, version 2: the pictures a protocol's document shows
 *
 * Versions: the host loads plug-ins of every version from KALVERO_PLUGIN_API_OLDEST on and
 * never calls an entry point newer than the version a plug-in returned, so a plug-in built
 * against an older header keeps working unchanged.
 *
 * Threads: every call, in both directions, happens on the host's user-interface thread. A
 * plug-in may show modal windows from Execute; it must not call the host from other threads.
 *
 * Ownership: texts are UTF-8 and NUL-terminated; "wide" texts are UTF-16 and NUL-terminated.
 * A text or structure handed to a call is only valid during that call: the receiver copies
 * what it keeps, except KvHostServices, which stays valid until CloseExternalModule returns.
 * Out values: the caller passes a small sink (a context pointer and a setter); the callee
 * calls the setter with its value and the caller copies it into storage of its own. Nothing
 * is ever freed across the boundary.
 *
 * Every function returns KV_OK or KV_FAILED; no C++ exception may leave any of them (the host
 * treats one that does as a failed call). */
#ifndef KALVERO_PLUGIN_H
#define KALVERO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header, and the oldest the host still loads. Version 2 added
 * GetProtocolPictures. */
#define KALVERO_PLUGIN_API_VERSION 2
#define KALVERO_PLUGIN_API_OLDEST 1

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

/* What the host offers a plug-in for its own windows, so that they behave as the host's: the
 * same message boxes, questions and file dialogs (which tests answer), the same clock (which
 * tests pin), the main window as parent. */
#define KV_BOX_MESSAGE 0
#define KV_BOX_WARNING 1
#define KV_BOX_ERROR 2
#define KV_BOX_QUESTION 3 /* returns 1 for Yes, 0 for No */
#define KV_BOX_BEEP 4     /* text is ignored */

typedef struct KvHostServices {
    int32_t size;         /* sizeof(KvHostServices) in the host: later versions only append */
    int32_t host_version; /* the program's version: major * 10000 + minor * 100 + patch */
    void* main_window;    /* the host's main window (a QWidget*): the parent of plug-in windows */
    /* Shows a box of the given kind over `parent` (a QWidget*, or NULL for the main window). */
    int32_t (*show_box)(int32_t kind, void* parent, const char* text);
    /* A file dialog: `save` 1 to save, 0 to open; the chosen path goes to `chosen` (empty text
     * when cancelled). */
    int32_t (*choose_file)(int32_t save, void* parent, const char* caption, const char* folder,
                           const char* filter, const KvTextOut* chosen);
    /* The host's clock: local date and time in milliseconds since 1970-01-01 00:00 UTC. */
    int64_t (*now)(void);
    /* Added later: a plug-in calls them only when `size` says the host's structure holds them.
     * The hospital's image archive. Both return KV_FAILED when no archive is configured. */
    /* Sends the protocol's pictures and document to the archive as the host's own "Отправить в
     * архив" does, asking and telling the user itself, over `parent` (a QWidget*, or NULL). */
    int32_t (*send_to_archive)(int32_t protocol_id, void* parent);
    /* The protocol's pictures the archive holds, each named by the SHA-256 of its file's bytes
     * (64 lower-case hexadecimal digits), one to a line. */
    int32_t (*archived_pictures)(int32_t protocol_id, const KvTextOut* keys);
} KvHostServices;

/* The part of KvHostServices every host hands over. */
#define KV_HOST_SERVICES_FIRST_SIZE ((int32_t)offsetof(KvHostServices, send_to_archive))

/* One picture of a protocol's document, handed to the host's sink; every pointer is valid
 * during the call only. */
typedef struct KvPicture {
    const uint8_t* bytes; /* the stored file (a JPEG as a rule), exactly as it was attached */
    int64_t size;         /* of `bytes` */
    int32_t width;        /* in pixels, as the file's header says; 0 when it cannot be read */
    int32_t height;
    const char* caption;    /* UTF-8, may be empty */
    int32_t caption_length; /* in bytes, without the NUL */
} KvPicture;

typedef struct KvPictureOut {
    void* context;
    void (*add)(void* context, const KvPicture* picture);
} KvPictureOut;

/* Entry points a plug-in exports (see the list above). */
typedef int32_t (*KvPluginVersionFn)(void);
typedef int32_t (*KvSetHostServicesFn)(const KvHostServices* services);
typedef int32_t (*KvOpenExternalModuleFn)(const char* connection_string, KvHostAddAction add_action,
                                          KvHostGetProperty get_property,
                                          KvHostSetProperty set_property);
typedef int32_t (*KvGetLibCommentFn)(const KvTextOut* comment);
typedef int32_t (*KvExecuteFn)(const char* action_name);
typedef int32_t (*KvGetMessageFn)(const char* message);
typedef int32_t (*KvCloseExternalModuleFn)(void);

/* The pictures chosen for the document of the protocol `protocol_id` of the patient
 * `patient_id` in the organisation `organisation_id`, in the order they are printed: `add` is
 * called once for each, nothing when none is chosen. The host decodes and scales them itself.
 * KV_FAILED when they cannot be read (the plug-in's database out of reach): the reason, for
 * the user, goes to `why` and the host prints the document without pictures. */
typedef int32_t (*KvGetProtocolPicturesFn)(int32_t protocol_id, int32_t patient_id,
                                           int32_t organisation_id, const KvPictureOut* pictures,
                                           const KvTextOut* why);

#ifdef __cplusplus
}
#endif

#endif
