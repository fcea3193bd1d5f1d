// The pictures plug-in: one action, "Снимки", over the pictures database of the program
// folder.
#include "errorbox.h"
#include "moduleframe.h"
#include "pictavodatamodule.h"
#include "pictavoeditform.h"
#include "picturedecoder.h"
#include "prompts.h"

#include <QWidget>

#include <memory>

namespace pictavo {

// Holds the glyphs of the actions; never shown.
class TPictavoContainer : public QWidget {
public:
    TPictavoContainer() {
        setObjectName(QStringLiteral("PictavoContainer"));
        setWindowTitle(QStringLiteral("PictavoContainer"));
    }
    static std::vector<QImage> ImageList() { return {PictavoGlyph(16)}; }
};

class TPictavoParts : public kvframe::PluginParts {
public:
    TPictavoParts()
        : container(std::make_unique<TPictavoContainer>()),
          dataModule(std::make_unique<TPictavoDataModule>()) {}
    ~TPictavoParts() noexcept(false) override {
        dataModule.reset();
        container.reset();
    }
    std::vector<kvframe::PluginPicture> ProtocolPictures(int protocolID, int patientID,
                                                         int organisationID) override {
        std::vector<kvframe::PluginPicture> out;
        try {
            for (StoredPicture& p :
                 dataModule->DocumentPictures(protocolID, patientID, organisationID)) {
                const QSize size = PictureSize(p.bytes);
                out.push_back({std::move(p.bytes), size, p.caption});
            }
        } catch (const std::exception& e) {
            throw kvframe::PluginError(QStringLiteral("база снимков недоступна: ") +
                                       QString::fromUtf8(e.what()));
        }
        return out;
    }
    std::unique_ptr<TPictavoContainer> container;
    std::unique_ptr<TPictavoDataModule> dataModule;
};

TPictavoParts* Parts() {
    kvframe::TLocalObject* root = kvframe::State().root.get();
    return root ? dynamic_cast<TPictavoParts*>(root->parts.get()) : nullptr;
}

void ShowImagesAction() {
    TPictavoParts* parts = Parts();
    if (!parts)
        return;
    TPictavoDataModule& dm = *parts->dataModule;
    QWidget* host = kvframe::MainWindow();
    // The frame would swallow a failure without a word: it is shown here.
    guarded(host, [&] {
        const QString form = QStringLiteral("KalveroForm");
        dm.PatsientFilter = kvframe::HostText(form, QStringLiteral("PatsientFilter"));
        dm.CurrentProtocolID = kvframe::HostText(form, QStringLiteral("CurrentProtocolID"));
        if (dm.CurrentProtocolID.isEmpty()) {
            Prompts::instance().message(host, QStringLiteral("Выберите, пожалуйста, протокол!"));
            return;
        }
        dm.ADOImageConnection.open();
        struct CloseAfter {
            Database& db;
            ~CloseAfter() { db.close(); }
        } closeAfter{dm.ADOImageConnection};
        TPictavoEditForm window(dm, host);
        window.exec();
    });
}

std::unique_ptr<kvframe::PluginParts> CreateParts(kvframe::TLocalObject&) {
    auto parts = std::make_unique<TPictavoParts>();
    try {
        parts->dataModule->ConnectImages(kvframe::DataFolder());
    } catch (const std::exception& e) {
        // The program goes on without pictures; the administrator learns what is missing.
        Prompts::instance().error(kvframe::MainWindow(), QString::fromUtf8(e.what()));
        throw;
    }
    // A workstation role may not create tables: the pictures are shown all the same, and what
    // needs the table says the engine's reason when it is used (the administrator adds it with
    // kalvero-db pictures init).
    try {
        parts->dataModule->AddLaterTables();
    } catch (const std::exception&) {
    }
    parts->dataModule->ADOImageConnection.close();
    return parts;
}

} // namespace pictavo

const kvframe::PluginTable& kvframe::PluginDefinition() {
    static const PluginTable table{
        QStringLiteral("Pictavo.so"),
        QStringLiteral("Привязка снимков к протоколам"),
        pictavo::TPictavoContainer::ImageList(),
        pictavo::CreateParts,
        [](TLocalObject& root) {
            root.AddAction(QStringLiteral("Снимки"), 0, pictavo::ShowImagesAction);
        },
    };
    return table;
}
