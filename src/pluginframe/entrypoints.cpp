// The entry points of a plug-in library. No exception leaves them.
#include "clock.h"
#include "moduleframe.h"
#include "prompts.h"

#include <QWidget>

// C linkage and default visibility let the host find each entry point by its plain name, even when
// the rest of the library is built with hidden symbols.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kvframe;

namespace {

// The plug-in's boxes, questions and file dialogs are the host's, so that they look the same
// and a test answers them as it answers the program's.
class HostPrompts : public Prompts {
public:
    void message(QWidget* parent, const QString& text) override {
        box(KV_BOX_MESSAGE, parent, text);
    }
    void warning(QWidget* parent, const QString& text) override {
        box(KV_BOX_WARNING, parent, text);
    }
    void error(QWidget* parent, const QString& text) override { box(KV_BOX_ERROR, parent, text); }
    bool question(QWidget* parent, const QString& text) override {
        return box(KV_BOX_QUESTION, parent, text) == 1;
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return file(0, parent, caption, folder, filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return file(1, parent, caption, folder, filter);
    }
    void beep() override { box(KV_BOX_BEEP, nullptr, QString()); }

private:
    // Goes through the host's show_box. With no services, or no show_box in them, it returns 0, so
    // a question reads as No and the other boxes show nothing.
    static int32_t box(int32_t kind, QWidget* parent, const QString& text) {
        const KvHostServices* h = State().services;
        return h && h->show_box ? h->show_box(kind, parent, text.toUtf8().constData()) : 0;
    }
    // The path starts empty and is replaced through the sink when the host answers. Without a host
    // dialog the result equals a cancelled one.
    static QString file(int32_t save, QWidget* parent, const QString& caption,
                        const QString& folder, const QString& filter) {
        const KvHostServices* h = State().services;
        QString chosen;
        const KvTextOut out{&chosen, [](void* context, const char* utf8, int32_t length) {
                                *static_cast<QString*>(context) = QString::fromUtf8(utf8, length);
                            }};
        if (h && h->choose_file)
            h->choose_file(save, parent, caption.toUtf8().constData(), folder.toUtf8().constData(),
                           filter.toUtf8().constData(), &out);
        return chosen;
    }
};

// SetHostServices installs this single instance into Prompts, and CloseExternalModule uninstalls
// it.
HostPrompts hostPrompts;

// Follows the host's clock, which tests can pin; it falls back to the system clock when the host
// offers none.
QDateTime hostNow() {
    const KvHostServices* h = State().services;
    return h && h->now ? QDateTime::fromMSecsSinceEpoch(h->now()) : QDateTime::currentDateTime();
}

} // namespace

// The host compares this with its own range to decide whether to load the library and which entry
// points it may call.
KV_EXPORT int32_t KalveroPluginVersion(void) {
    return KALVERO_PLUGIN_API_VERSION;
}

// A null pointer or a structure shorter than the part every host hands over is refused. Nothing is
// installed then, and prompts and clock stay as they were.
KV_EXPORT int32_t SetHostServices(const KvHostServices* services) {
    // Older hosts hand over a shorter structure: only what it holds is used.
    if (!services || services->size < KV_HOST_SERVICES_FIRST_SIZE)
        return KV_FAILED;
    State().services = services;
    Prompts::install(&hostPrompts);
    Clock::follow(hostNow);
    return KV_OK;
}

KV_EXPORT int32_t OpenExternalModule(const char* connectionString, KvHostAddAction addAction,
                                     KvHostGetProperty getProperty, KvHostSetProperty setProperty) {
    LibraryState& s = State();
    // A second open while already open succeeds without creating a second root.
    if (s.opened)
        return KV_OK;
    try {
        const PluginTable& table = PluginDefinition();
        s.root = std::make_unique<TLocalObject>();
        s.root->parts = table.create ? table.create(*s.root) : nullptr;
        // addAction is stored before registerActions runs, because AddAction calls it and throws
        // when it is missing.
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
        // Any failure drops the half-built root and leaves opened false, so a later open starts
        // again from scratch.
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

// Matches the host's action name without regard to case and runs the first match. A closed module,
// a null name or an unknown name all return KV_OK without doing anything.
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

// Messages before opening, or to a plug-in without parts, are accepted and ignored.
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
    int32_t result = KV_OK;
    if (s.opened) {
        // Cleared first, so a failed close still counts as closed and the next Open starts afresh.
        s.opened = false;
        // A destructor that fails is shown, never allowed to end the program.
        try {
            if (s.root)
                delete s.root->parts.release();
        } catch (const std::exception& e) {
            Prompts::instance().error(MainWindow(), QString::fromUtf8(e.what()));
            result = KV_FAILED;
        } catch (...) {
            Prompts::instance().error(MainWindow(), QStringLiteral("Модуль не удалось закрыть: ") +
                                                        PluginDefinition().libraryFileName);
            result = KV_FAILED;
        }
        s.root.reset();
    }
    // The host's services end with the library's life.
    Prompts::install(nullptr);
    Clock::follow(nullptr);
    s.services = nullptr;
    return result;
}

KV_EXPORT int32_t GetProtocolPictures(int32_t protocolID, int32_t patientID, int32_t organisationID,
                                      const KvPictureOut* pictures, const KvTextOut* why) {
    LibraryState& s = State();
    // Writes the reason to the host's sink, when it gave one, and returns KV_FAILED, so each
    // failure path is a single return.
    const auto say = [why](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        if (why && why->set)
            why->set(why->context, utf8.constData(), int32_t(utf8.size()));
        return KV_FAILED;
    };
    try {
        if (!s.root || !s.root->parts)
            return say(
                QStringLiteral("модуль %1 не открыт").arg(PluginDefinition().libraryFileName));
        const std::vector<PluginPicture> found =
            s.root->parts->ProtocolPictures(protocolID, patientID, organisationID);
        for (const PluginPicture& p : found) {
            // The UTF-8 caption lives in this local until the end of the loop body, which covers
            // the add call that may read it.
            const QByteArray caption = p.caption.toUtf8();
            // An invalid size is sent as 0 by 0, which the contract reads as "header could not be
            // read".
            const KvPicture picture{reinterpret_cast<const uint8_t*>(p.bytes.constData()),
                                    int64_t(p.bytes.size()),
                                    p.size.isValid() ? int32_t(p.size.width()) : 0,
                                    p.size.isValid() ? int32_t(p.size.height()) : 0,
                                    caption.constData(),
                                    int32_t(caption.size())};
            if (pictures && pictures->add)
                pictures->add(pictures->context, &picture);
        }
        return KV_OK;
    } catch (const std::exception& e) {
        return say(QString::fromUtf8(e.what()));
    } catch (...) {
        return say(QStringLiteral("снимки не прочитаны"));
    }
}
