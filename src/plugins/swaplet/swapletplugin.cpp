// The exchange plug-in: "Экспорт протоколов".
#include "dberror.h"
#include "exportform.h"
#include "importform.h"
#include "importtree.h"
#include "moduleframe.h"
#include "prompts.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"

#include <QPainter>

namespace kvswaplet {

namespace {

// The host object's name: export reads the patient filter and current protocol from it, and import
// sets its RegisterChanged property.
const QString kHost = QStringLiteral("KalveroForm");

// The plug-in while it is open: the connection to the program's database and the container.
class SwapletParts : public kvframe::PluginParts {
public:
    // Its connection string comes only through TakeConnection, and each action closes it when
    // done, so it is not held open between actions.
    Database ADOConnection{QStringLiteral("Protocol")};
    // Each import reads its file into this one container, so the tree model and the import lambda
    // below both work on the file just read.
    recordstore::TRecordContainer ProtocolData = recordstore::MakeProtocolData();

    void TakeConnection(const QString& connectionString) override {
        ADOConnection.setConnectionString(connectionString);
    }
};

// Set by the plug-in table's factory below; both actions dereference it, so they may run only
// after that factory has made the parts.
SwapletParts* parts = nullptr;

// A cancelled save dialog returns an empty path, and the export ends before any selection is
// parsed or the database is touched.
void ExportAction() {
    const QString path =
        Prompts::instance().saveFileName(kvframe::MainWindow(), QString(), QString(), QString());
    if (path.isEmpty())
        return;
    ExportSelection selection;
    try {
        selection =
            ParseExportSelection(kvframe::HostText(kHost, QStringLiteral("PatsientFilter")),
                                 kvframe::HostText(kHost, QStringLiteral("CurrentProtocolID")));
    } catch (const DbError& e) {
        Prompts::instance().message(kvframe::MainWindow(), e.message());
        return;
    }
    // The form runs the lambda and hands it a progress callback; the loader only collects, and the
    // file at `path` is written by Commit once collection has finished.
    TProtocolDataLoader loader(parts->ADOConnection, path);
    TProtocolExportForm window(
        [&](std::function<void(int, int)> progress) {
            loader.OnProgress = std::move(progress);
            loader.LoadFromDatabase(selection);
        },
        kvframe::MainWindow());
    window.exec();
    // A collection that failed is never written: the receiving side could not tell it from a
    // whole one.
    if (window.Collected()) {
        try {
            loader.Commit();
        } catch (const std::exception& e) {
            Prompts::instance().error(kvframe::MainWindow(), QString::fromUtf8(e.what()));
        }
    }
    // Closed after every export, whether it was written, cancelled or failed in Commit.
    parts->ADOConnection.close();
}

void ImportAction() {
    const QString path =
        Prompts::instance().openFileName(kvframe::MainWindow(), QString(), QString(), QString());
    if (path.isEmpty())
        return;
    // A file that is not a whole exchange file says why, and nothing is shown or written.
    try {
        ReadExchangeFile(path, parts->ProtocolData);
    } catch (const DbError& e) {
        Prompts::instance().error(kvframe::MainWindow(), e.message());
        return;
    }
    // The form owns the decision to write: the lambda runs the whole import and returns the
    // summary text the form shows.
    TProtocolImportForm window(
        new ImportTreeModel(parts->ProtocolData),
        [path](bool updateExisting, std::function<void(int, int)> progress) {
            auto counts = ImportProtocols(parts->ADOConnection, parts->ProtocolData, updateExisting,
                                          progress, path);
            // operator[] on the map yields zero counts for a table the import did not report, so
            // the summary still prints, e.g. "пациентов 0".
            const TableCounts patients = counts["Patsient"], protocols = counts["Protocol"];
            QString said = QStringLiteral("Добавлено пациентов: %1, протоколов: %2. Уже были "
                                          "записаны: пациентов %3, протоколов %4.")
                               .arg(patients.inserted)
                               .arg(protocols.inserted)
                               .arg(patients.matched)
                               .arg(protocols.matched);
            // Updated rows are counted only when updateExisting was chosen, so the sentence is
            // added just then.
            if (updateExisting)
                said += QStringLiteral(" Обновлено: пациентов %1, протоколов %2.")
                            .arg(patients.updated)
                            .arg(protocols.updated);
            return said;
        },
        kvframe::MainWindow());
    window.exec();
    parts->ADOConnection.close();
    // RegisterChanged is set only if the form reports a write, so a cancelled or failed import
    // leaves the main window's tree as it was.
    if (window.Written()) // the main window's tree lists what came in
        kvframe::SetHostProperty(kHost, QStringLiteral("RegisterChanged"), QStringLiteral("1"));
}

// Two pages with an arrow between them: out of this installation, or into it.
QImage Glyph(bool import) {
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    // Two 6×9 pages, at x 0–6 and 9–15, leaving a gap for the arrow.
    p.drawRect(0, 3, 6, 9);
    p.drawRect(9, 3, 6, 9);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(import ? QColor(30, 90, 170) : QColor(30, 130, 30), 2));
    p.drawLine(3, 8, 12, 8);
    // The arrowhead is two strokes from x `back` to the tip at y 8: export gives (9,5)→(12,8) and
    // (9,11)→(12,8), pointing right; import mirrors it to point left at x 3.
    const int tip = import ? 3 : 12, back = import ? 6 : 9;
    p.drawLine(back, 5, tip, 8);
    p.drawLine(back, 11, tip, 8);
    return image;
}

} // namespace

} // namespace kvswaplet

// The table is built once, on first call; the factory hands the framework ownership of the parts
// while keeping a raw pointer in `parts` for the actions.
const kvframe::PluginTable& kvframe::PluginDefinition() {
    using namespace kvswaplet;
    static const PluginTable table{
        QStringLiteral("Swaplet.so"),
        QStringLiteral("Импорт и экспорт протоколов"),
        {Glyph(false), Glyph(true)},
        [](TLocalObject&) {
            auto p = std::make_unique<SwapletParts>();
            parts = p.get();
            return p;
        },
        [](TLocalObject& root) {
            root.AddAction(QStringLiteral("Экспорт протоколов"), 0, [] { ExportAction(); });
            root.AddAction(QStringLiteral("Импорт протоколов"), 1, [] { ImportAction(); });
        },
    };
    return table;
}
