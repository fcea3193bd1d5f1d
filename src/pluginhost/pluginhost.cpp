/*
 * Loads plug-in libraries from a folder, hands each a table of host services and three callbacks,
 * and then forwards menu actions, change messages and picture requests to them. The callbacks a
 * library receives carry no context, so they reach the host through a single file-level pointer
 * that the constructor sets; only the most recently built host answers them. Each module record is
 * stored before its library is opened, so actions the library registers while opening can be
 * matched to it by file name. Every call into a library goes through a wrapper that turns a thrown
 * exception into a failure code, and each callback catches its own exceptions before returning to
 * the library.
 */
#include "pluginhost.h"

#include "clock.h"
#include "errorbox.h"
#include "kalvero_plugin.h"
#include "propertybridge.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLibrary>
#include <QWidget>

#include <climits>
#include <stdexcept>

namespace {

// The host the callbacks serve. Each constructor sets it, and only the destructor of that same
// host clears it, so a newer host stays active when an older one is destroyed.
PluginHost* activeHost = nullptr;

// Reads a zero-terminated UTF-16 string from a library; a null pointer gives an empty string.
QString wide(const uint16_t* text) {
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

// Hands text back through a sink the library supplies, as UTF-8 with an explicit byte length, so
// no terminator is needed; a null sink or setter drops the text silently. The byte array lives
// only for the call, so the library must copy it.
void setText(const KvTextOut* out, const QString& text) {
    if (out && out->set) {
        const QByteArray utf8 = text.toUtf8();
        out->set(out->context, utf8.constData(), int32_t(utf8.size()));
    }
}

// Setter for a KvTextOut whose context is a QString: each call replaces the string rather than
// appending to it, so only the last text sent survives.
void collectText(void* context, const char* utf8, int32_t length) {
    *static_cast<QString*>(context) = QString::fromUtf8(utf8, length);
}

// Copies a picture the plug-in hands over; nothing is read beyond the sizes it gives.
void collectPicture(void* context, const KvPicture* picture) {
    // A picture without bytes, with a non-positive size or with a size above the int32 range is
    // dropped without notice, and the plug-in's call still succeeds.
    if (!picture || !picture->bytes || picture->size <= 0 || picture->size > INT32_MAX)
        return;
    ProtocolPicture p;
    p.bytes = QByteArray(reinterpret_cast<const char*>(picture->bytes), qsizetype(picture->size));
    // Dimensions are kept only when both are positive; otherwise the size stays a default, invalid
    // QSize.
    if (picture->width > 0 && picture->height > 0)
        p.size = QSize(picture->width, picture->height);
    if (picture->caption && picture->caption_length > 0)
        p.caption = QString::fromUtf8(picture->caption, picture->caption_length);
    static_cast<std::vector<ProtocolPicture>*>(context)->push_back(std::move(p));
}

// The contract gives 16x16 pixels: nothing beyond those 1024 bytes is read, whatever size the
// plug-in claims.
QIcon iconOf(const KvGlyph* glyph) {
    if (!glyph || !glyph->rgba || glyph->width != 16 || glyph->height != 16)
        return QIcon();
    // This QImage only wraps the plug-in's buffer, so copy() detaches the pixels before the icon
    // outlives the call.
    const QImage image(glyph->rgba, 16, 16, 16 * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

// Only the suffix decides, ignoring case, so "Pictavo.SO" is tried as well; any file that passes
// is loaded before its entry points are checked.
bool isLibraryName(const QString& name) {
    return name.endsWith(QStringLiteral(".so"), Qt::CaseInsensitive);
}

// Calls into a library; a C++ exception that leaves it (a plug-in breaking the contract) counts
// as a failed call.
template <typename F> int32_t guardedCall(F&& call) {
    try {
        return call();
    } catch (...) {
        return KV_FAILED;
    }
}

} // namespace

// The callbacks the libraries receive; each turns every failure into a result.
struct HostCallbacks {
    // A null parent from the library means the active host's main window; with no host, the
    // dialogs get no parent.
    static QWidget* parentOf(void* parent) {
        if (parent)
            return static_cast<QWidget*>(parent);
        return activeHost ? activeHost->m_mainWindow : nullptr;
    }

    static int32_t showBox(int32_t kind, void* parent, const char* text) {
        try {
            const QString t = QString::fromUtf8(text ? text : "");
            Prompts& p = Prompts::instance();
            switch (kind) {
            case KV_BOX_MESSAGE:
                p.message(parentOf(parent), t);
                return 0;
            case KV_BOX_WARNING:
                p.warning(parentOf(parent), t);
                return 0;
            case KV_BOX_ERROR:
                p.error(parentOf(parent), t);
                return 0;
            case KV_BOX_QUESTION:
                // Only a question has a meaningful answer: 1 for yes, 0 for no.
                return p.question(parentOf(parent), t) ? 1 : 0;
            case KV_BOX_BEEP:
                p.beep();
                return 0;
            // Unknown kinds do nothing and answer 0, the same value a declined question or an
            // exception gives.
            default:
                return 0;
            }
        } catch (...) {
            return 0;
        }
    }

    static int32_t chooseFile(int32_t save, void* parent, const char* caption, const char* folder,
                              const char* filter, const KvTextOut* chosen) {
        try {
            auto text = [](const char* s) { return QString::fromUtf8(s ? s : ""); };
            Prompts& p = Prompts::instance();
            // A non-zero save picks the save dialog. Whatever name the dialog returns is passed
            // back through chosen, and KV_OK is returned in either case.
            setText(
                chosen,
                save ? p.saveFileName(parentOf(parent), text(caption), text(folder), text(filter))
                     : p.openFileName(parentOf(parent), text(caption), text(folder), text(filter)));
            return KV_OK;
        } catch (...) {
            return KV_FAILED;
        }
    }

    // Milliseconds since the Unix epoch, taken from the program's Clock.
    static int64_t now() { return Clock::now().toMSecsSinceEpoch(); }

    static int32_t addAction(const KvTextOut* actionName, const char* caption, const KvGlyph* glyph,
                             const char* libraryFileName) {
        try {
            PluginHost* host = activeHost;
            if (!host)
                return KV_FAILED;
            const QString text = QString::fromUtf8(caption ? caption : "");
            auto* action = new QAction(iconOf(glyph), text, host->m_mainWindow);
            // The action is appended before it is named, so the count includes it: the first
            // action becomes "Action1", the third "Action3".
            host->m_actions << action;
            const QString name = QStringLiteral("Action%1").arg(host->m_actions.size());
            action->setObjectName(name);
            action->setToolTip(text);
            action->setStatusTip(text);
            QObject::connect(action, &QAction::triggered, host->m_mainWindow,
                             [host, action] { host->ExternalActionExecute(action); });
            host->m_placeAction(action);
            const QString file = QString::fromUtf8(libraryFileName ? libraryFileName : "");
            // The name goes to the first module whose file name matches the library's, ignoring
            // case; if none matches, the action still appears, but ExternalActionExecute finds no
            // module for it.
            for (const auto& m : host->m_modules)
                if (m->FileName.compare(file, Qt::CaseInsensitive) == 0) {
                    m->ActionNames << name;
                    break;
                }
            setText(actionName, name);
            return KV_OK;
        } catch (...) {
            return KV_FAILED;
        }
    }

    // The value is handed over through out->set during this call, and the string pointer refers to
    // a local QString, so it is valid only until set returns. A missing host, component or
    // property, or a value that is neither an int nor a string, arrives as KV_EMPTY with KV_OK.
    static int32_t getProperty(void*, const uint16_t* component, const uint16_t* property,
                               const KvVariantOut* out) {
        try {
            KvVariant v{KV_EMPTY, 0, nullptr, 0};
            PluginHost* host = activeHost;
            QVariant value;
            if (host) {
                // The main window is searched first, then the other top-level windows, with
                // intoWindows true so that windows below any root are entered too.
                QList<QObject*> roots{host->m_mainWindow};
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w != host->m_mainWindow)
                        roots << w;
                value = ReadProperty(FindComponent(roots, wide(component), true), wide(property));
            }
            const QString text =
                value.typeId() == QMetaType::QString ? value.toString() : QString();
            if (value.typeId() == QMetaType::Int)
                v = {KV_INT32, value.toInt(), nullptr, 0};
            else if (value.typeId() == QMetaType::QString)
                v = {KV_STRING, 0, reinterpret_cast<const uint16_t*>(text.utf16()),
                     int32_t(text.size())};
            if (out && out->set)
                out->set(out->context, &v);
            return KV_OK;
        } catch (...) {
            return KV_FAILED;
        }
    }

    // KV_FAILED covers all three cases alike: no host, no archive handler set, or a handler that
    // answered false.
    static int32_t sendToArchive(int32_t protocolID, void* parent) {
        try {
            PluginHost* host = activeHost;
            return host && host->SendToArchive &&
                           host->SendToArchive(protocolID, static_cast<QWidget*>(parent))
                       ? KV_OK
                       : KV_FAILED;
        } catch (...) {
            return KV_FAILED;
        }
    }

    static int32_t archivedPictures(int32_t protocolID, const KvTextOut* keys) {
        try {
            PluginHost* host = activeHost;
            const std::optional<QStringList> held =
                host && host->ArchivedPictures ? host->ArchivedPictures(protocolID) : std::nullopt;
            if (!held)
                return KV_FAILED;
            // Keys are joined with newlines, so {"a1", "b2"} becomes "a1\nb2". An empty list gives
            // an empty text with KV_OK, while a missing handler or an empty optional gives
            // KV_FAILED.
            setText(keys, held->join(u'\n'));
            return KV_OK;
        } catch (...) {
            return KV_FAILED;
        }
    }

    // Unlike reads, writes look only at the main window and do not enter other windows below it.
    // With no host, the write is reported as done.
    static int32_t setProperty(void*, const uint16_t* component, const uint16_t* property,
                               const uint16_t* value) {
        try {
            PluginHost* host = activeHost;
            if (!host)
                return KV_OK;
            QObject* target = FindComponent({host->m_mainWindow}, wide(component), false);
            // KV_FAILED only when WriteProperty rejects the text for an integer property; a
            // missing component or property counts as success.
            return WriteProperty(target, wide(property), wide(value)) ? KV_OK : KV_FAILED;
        } catch (...) {
            return KV_FAILED;
        }
    }
};

PluginHost::PluginHost(QWidget* mainWindow, std::function<void(QAction*)> placeAction)
    : m_mainWindow(mainWindow), m_placeAction(std::move(placeAction)) {
    // Any earlier host stops receiving callbacks from here on.
    activeHost = this;
    // Positional initialisation: the entries must follow the field order of KvHostServices, and
    // the first field gives the table's size in bytes.
    m_services = {
        int32_t(sizeof(KvHostServices)), KALVERO_VERSION_NUMBER,         mainWindow,
        HostCallbacks::showBox,          HostCallbacks::chooseFile,      HostCallbacks::now,
        HostCallbacks::sendToArchive,    HostCallbacks::archivedPictures};
}

PluginHost::~PluginHost() {
    // Libraries are closed before the pointer is cleared, so callbacks they make while closing
    // still reach this host.
    CloseExternalModules();
    if (activeHost == this)
        activeHost = nullptr;
}

PluginHost* PluginHost::current() {
    return activeHost;
}

void PluginHost::LoadExternalModules(const QString& folder, const QString& connectionString) {
    // Only regular files are taken, sorted by name ignoring case; this fixes the order in which
    // libraries open and so the numbering of their actions.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        if (!isLibraryName(file.fileName()))
            continue;
        auto library = std::make_unique<QLibrary>(file.absoluteFilePath());
        if (!library->load())
            continue;
        // Each entry point may be missing. Without a version function the version counts as 0, and
        // the null pointer is never called.
        auto version =
            reinterpret_cast<KvPluginVersionFn>(library->resolve("KalveroPluginVersion"));
        const auto versionOf = [version] { return guardedCall(version); };
        auto open =
            reinterpret_cast<KvOpenExternalModuleFn>(library->resolve("OpenExternalModule"));
        auto comment = reinterpret_cast<KvGetLibCommentFn>(library->resolve("GetLibComment"));
        // Libraries that are not plug-ins of this version are left alone (but loaded: code
        // that links Qt is never unloaded).
        const int32_t apiVersion = version ? versionOf() : 0;
        if (!open || !comment || apiVersion < KALVERO_PLUGIN_API_OLDEST ||
            apiVersion > KALVERO_PLUGIN_API_VERSION)
            continue;
        // The record is stored before the library is opened, so addAction, called from inside
        // open, can find it by FileName. It stays in m_modules even when opening fails, so that
        // module is still notified and closed later.
        auto module = std::make_unique<TExternalModule>();
        module->FileName = file.fileName();
        module->ApiVersion = apiVersion;
        module->Handle = std::move(library);
        TExternalModule* m = module.get();
        m_modules.push_back(std::move(module));
        // m->Comment keeps a fixed address because a unique_ptr owns the record, so later growth
        // of m_modules does not move it.
        const KvTextOut out{&m->Comment, collectText};
        // Held in a local so its bytes outlive the open call below.
        const QByteArray connection = connectionString.toUtf8();
        auto services =
            reinterpret_cast<KvSetHostServicesFn>(m->Handle->resolve("SetHostServices"));
        // The steps run in order and stop at the first non-OK result: host services (only if the
        // library exports SetHostServices), then the comment, then open with the three callbacks,
        // whose result decides success.
        const bool opened = guardedCall([&] {
                                if (services && services(&m_services) != KV_OK)
                                    return KV_FAILED;
                                if (comment(&out) != KV_OK)
                                    return KV_FAILED;
                                return open(connection.constData(), HostCallbacks::addAction,
                                            HostCallbacks::getProperty, HostCallbacks::setProperty);
                            }) == KV_OK;
        // The failure is reported, and the loop goes on with the next file.
        if (!opened)
            Prompts::instance().error(
                m_mainWindow, QStringLiteral("Модуль %1 не удалось открыть").arg(m->FileName));
    }
}

void PluginHost::ExternalActionExecute(QAction* action) {
    if (!action)
        return;
    // Only the first module that claims the name, ignoring case, is asked. A module without an
    // Execute entry point ends the search without running anything.
    for (const auto& m : m_modules)
        if (m->Handle && m->ActionNames.contains(action->objectName(), Qt::CaseInsensitive)) {
            if (auto execute = reinterpret_cast<KvExecuteFn>(m->Handle->resolve("Execute"))) {
                const QByteArray name = action->objectName().toUtf8();
                // A failing handler is the plug-in's own affair.
                guardedCall([&] { return execute(name.constData()); });
            }
            return;
        }
}

void PluginHost::NotifyPlugins(const QString& message) {
    const QByteArray text = message.toUtf8();
    // Every module that still holds a handle, including ones whose opening failed, gets the
    // message in load order; the results are ignored.
    for (const auto& m : m_modules)
        if (m->Handle)
            if (auto notify = reinterpret_cast<KvGetMessageFn>(m->Handle->resolve("GetMessage")))
                guardedCall([&] { return notify(text.constData()); });
}

std::vector<ProtocolPicture> PluginHost::ProtocolPictures(int protocolID, int patientID,
                                                          int organisationID, QString* why) {
    std::vector<ProtocolPicture> pictures;
    // Set once any module exports the picture entry point, even if its call then fails; this
    // decides which of the two messages why receives.
    bool offered = false;
    for (const auto& m : m_modules) {
        // Version 1 had no such entry point: a symbol of that name there is none of ours.
        if (!m->Handle || m->ApiVersion < 2)
            continue;
        auto get =
            reinterpret_cast<KvGetProtocolPicturesFn>(m->Handle->resolve("GetProtocolPictures"));
        if (!get)
            continue;
        offered = true;
        // Pictures go straight into the shared result, so a failed call is undone by trimming back
        // to this count. For example, with 2 pictures from earlier modules and a failing module
        // that added 1, the result returns to 2.
        const size_t before = pictures.size();
        QString failure;
        const KvTextOut said{&failure, collectText};
        const KvPictureOut sink{&pictures, collectPicture};
        if (guardedCall([&] { return get(protocolID, patientID, organisationID, &sink, &said); }) ==
            KV_OK)
            continue;
        pictures.resize(before); // a failed call's pictures may be any part of them
        // Each failing module overwrites why, so when several fail the caller sees the last one's
        // reason; the plug-in's own text wins over the generic one.
        if (why)
            *why = failure.isEmpty() ? QStringLiteral("модуль %1 не выдал снимки").arg(m->FileName)
                                     : failure;
    }
    // Set only when no module exports the entry point at all; otherwise why holds a failure reason
    // or is untouched.
    if (!offered && why)
        *why = QStringLiteral("модуль снимков не загружен");
    return pictures;
}

void PluginHost::CloseExternalModules() {
    for (const auto& m : m_modules) {
        // Modules already closed have no handle, so a second call, such as the destructor's after
        // an explicit close, does nothing.
        if (!m->Handle)
            continue;
        if (auto close = reinterpret_cast<KvCloseExternalModuleFn>(
                m->Handle->resolve("CloseExternalModule")))
            guardedCall(close);
        // Releasing drops the handle; the code stays mapped (it links Qt).
        m->Handle.reset();
    }
}
