// The entry points of a plug-in library. No exception leaves them.
#include "moduleframe.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kvframe;

KV_EXPORT int32_t KalveroPluginVersion(void) {
    return KALVERO_PLUGIN_API_VERSION;
}

KV_EXPORT int32_t OpenExternalModule(const char* connectionString, KvHostAddAction addAction,
                                     KvHostGetProperty getProperty, KvHostSetProperty setProperty) {
    LibraryState& s = State();
    if (s.opened)
        return KV_OK;
    try {
        const PluginTable& table = PluginDefinition();
        s.root = std::make_unique<TLocalObject>();
        s.root->parts = table.create ? table.create(*s.root) : nullptr;
        s.root->addAction = addAction;
        if (table.registerActions)
            table.registerActions(*s.root);
        s.getProperty = getProperty;
        s.setProperty = setProperty;
        if (s.root->parts)
            s.root->parts->TakeConnection(
                QString::fromUtf8(connectionString ? connectionString : ""));
        s.opened = true;
        return KV_OK;
    } catch (...) {
        s.root.reset();
        return KV_FAILED;
    }
}

KV_EXPORT int32_t GetLibComment(const KvTextOut* comment) {
    try {
        const QByteArray text = PluginDefinition().comment.toUtf8();
        if (comment && comment->set)
            comment->set(comment->context, text.constData(), int32_t(text.size()));
        return KV_OK;
    } catch (...) {
        return KV_FAILED;
    }
}

KV_EXPORT int32_t Execute(const char* actionName) {
    LibraryState& s = State();
    if (!s.root || !actionName)
        return KV_OK;
    const QString name = QString::fromUtf8(actionName);
    for (const TLocalAction& a : s.root->LocalActionList)
        if (a.name.compare(name, Qt::CaseInsensitive) == 0) {
            try {
                a.handler();
                return KV_OK;
            } catch (...) {
                return KV_FAILED; // the host shows nothing; the plug-in stays usable
            }
        }
    return KV_OK;
}

KV_EXPORT int32_t GetMessage(const char* message) {
    LibraryState& s = State();
    try {
        if (s.root && s.root->parts && message)
            s.root->parts->Message(QString::fromUtf8(message));
        return KV_OK;
    } catch (...) {
        return KV_FAILED;
    }
}

KV_EXPORT int32_t CloseExternalModule(void) {
    LibraryState& s = State();
    if (!s.opened)
        return KV_OK;
    s.opened = false;
    s.root.reset(); // the parts' destructors swallow their own failures
    return KV_OK;
}
