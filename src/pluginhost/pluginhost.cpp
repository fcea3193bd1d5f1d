#include "pluginhost.h"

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

#include <stdexcept>

namespace {

PluginHost* activeHost = nullptr;

QString wide(const uint16_t* text) {
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

void setText(const KvTextOut* out, const QString& text) {
    if (out && out->set) {
        const QByteArray utf8 = text.toUtf8();
        out->set(out->context, utf8.constData(), int32_t(utf8.size()));
    }
}

void collectText(void* context, const char* utf8, int32_t length) {
    *static_cast<QString*>(context) = QString::fromUtf8(utf8, length);
}

QIcon iconOf(const KvGlyph* glyph) {
    if (!glyph || !glyph->rgba || glyph->width <= 0 || glyph->height <= 0 || glyph->width > 256 ||
        glyph->height > 256)
        return QIcon();
    const QImage image(glyph->rgba, glyph->width, glyph->height, glyph->width * 4,
                       QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

bool isLibraryName(const QString& name) {
    return name.endsWith(QStringLiteral(".so"), Qt::CaseInsensitive);
}

} // namespace

// The three callbacks the libraries receive; each turns every failure into a result.
struct HostCallbacks {
    static int32_t addAction(const KvTextOut* actionName, const char* caption, const KvGlyph* glyph,
                             const char* libraryFileName) {
        try {
            PluginHost* host = activeHost;
            if (!host)
                return KV_FAILED;
            const QString text = QString::fromUtf8(caption ? caption : "");
            auto* action = new QAction(iconOf(glyph), text, host->m_mainWindow);
            host->m_actions << action;
            const QString name = QStringLiteral("Action%1").arg(host->m_actions.size());
            action->setObjectName(name);
            action->setToolTip(text);
            action->setStatusTip(text);
            QObject::connect(action, &QAction::triggered, host->m_mainWindow,
                             [host, action] { host->ExternalActionExecute(action); });
            host->m_placeAction(action);
            const QString file = QString::fromUtf8(libraryFileName ? libraryFileName : "");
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

    static int32_t getProperty(void*, const uint16_t* component, const uint16_t* property,
                               const KvVariantOut* out) {
        try {
            KvVariant v{KV_EMPTY, 0, nullptr, 0};
            PluginHost* host = activeHost;
            QVariant value;
            if (host) {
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

    static int32_t setProperty(void*, const uint16_t* component, const uint16_t* property,
                               const uint16_t* value) {
        try {
            PluginHost* host = activeHost;
            if (!host)
                return KV_OK;
            QObject* target = FindComponent({host->m_mainWindow}, wide(component), false);
            return WriteProperty(target, wide(property), wide(value)) ? KV_OK : KV_FAILED;
        } catch (...) {
            return KV_FAILED;
        }
    }
};

PluginHost::PluginHost(QWidget* mainWindow, std::function<void(QAction*)> placeAction)
    : m_mainWindow(mainWindow), m_placeAction(std::move(placeAction)) {
    activeHost = this;
}

PluginHost::~PluginHost() {
    CloseExternalModules();
    if (activeHost == this)
        activeHost = nullptr;
}

PluginHost* PluginHost::current() {
    return activeHost;
}

void PluginHost::LoadExternalModules(const QString& folder, const QString& connectionString) {
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        if (!isLibraryName(file.fileName()))
            continue;
        auto library = std::make_unique<QLibrary>(file.absoluteFilePath());
        if (!library->load())
            continue;
        auto version =
            reinterpret_cast<KvPluginVersionFn>(library->resolve("KalveroPluginVersion"));
        auto open =
            reinterpret_cast<KvOpenExternalModuleFn>(library->resolve("OpenExternalModule"));
        auto comment = reinterpret_cast<KvGetLibCommentFn>(library->resolve("GetLibComment"));
        // Libraries that are not plug-ins of this version are left alone (but loaded: code
        // that links Qt is never unloaded).
        if (!open || !comment || !version || version() != KALVERO_PLUGIN_API_VERSION)
            continue;
        auto module = std::make_unique<TExternalModule>();
        module->FileName = file.fileName();
        module->Handle = std::move(library);
        TExternalModule* m = module.get();
        m_modules.push_back(std::move(module));
        const KvTextOut out{&m->Comment, collectText};
        const QByteArray connection = connectionString.toUtf8();
        if (comment(&out) != KV_OK ||
            open(connection.constData(), HostCallbacks::addAction, HostCallbacks::getProperty,
                 HostCallbacks::setProperty) != KV_OK)
            Prompts::instance().error(
                m_mainWindow, QStringLiteral("Модуль %1 не удалось открыть").arg(m->FileName));
    }
}

void PluginHost::ExternalActionExecute(QAction* action) {
    if (!action)
        return;
    for (const auto& m : m_modules)
        if (m->Handle && m->ActionNames.contains(action->objectName(), Qt::CaseInsensitive)) {
            if (auto execute = reinterpret_cast<KvExecuteFn>(m->Handle->resolve("Execute"))) {
                const QByteArray name = action->objectName().toUtf8();
                execute(name.constData()); // a failing handler is the plug-in's own affair
            }
            return;
        }
}

void PluginHost::NotifyPlugins(const QString& message) {
    const QByteArray text = message.toUtf8();
    for (const auto& m : m_modules)
        if (m->Handle)
            if (auto notify = reinterpret_cast<KvGetMessageFn>(m->Handle->resolve("GetMessage")))
                notify(text.constData());
}

void PluginHost::CloseExternalModules() {
    for (const auto& m : m_modules) {
        if (!m->Handle)
            continue;
        if (auto close = reinterpret_cast<KvCloseExternalModuleFn>(
                m->Handle->resolve("CloseExternalModule")))
            close();
        // Releasing drops the handle; the code stays mapped (it links Qt).
        m->Handle.reset();
    }
}
