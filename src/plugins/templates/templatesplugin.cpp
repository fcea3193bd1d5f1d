// The templates plug-in: "Применить шаблон" and "Редактор шаблонов".
#include "errorbox.h"
#include "moduleframe.h"
#include "prompts.h"
#include "templatesdatamodule.h"
#include "templatewindows.h"

#include <QPainter>
#include <QPointer>
#include <QTreeWidget>

namespace kvtemplates {

namespace {

// The host form whose properties the actions read and write.
const QString kHost = QStringLiteral("KalveroForm");
const QString kCaption = QStringLiteral("Шаблоны текста протокола");

// The plug-in while it is open: its data module and the window shown, if any.
class TemplatesParts : public kvframe::PluginParts {
public:
    TProtocolTemplatesDataModule dm;
    // Points to the dialog currently open. QPointer turns null when that dialog, which lives on
    // its action's stack, is destroyed.
    QPointer<QDialog> window;

    // The host hands over the main connection string here; it is only stored.
    void TakeConnection(const QString& connectionString) override {
        dm.SetMainConnection(connectionString);
    }
};

// Set by the creation function in PluginDefinition. Every action dereferences it, so no action may
// run before the plug-in is created.
TemplatesParts* parts = nullptr;

// The templates database of the program folder; when there is none the action ends with the
// message, and the program, with whatever is on screen, goes on.
bool ConnectTemplates() {
    if (parts->dm.ConnectTemplates(kvframe::DataFolder()))
        return true;
    Prompts::instance().message(kvframe::MainWindow(),
                                QStringLiteral("Невозможно установить соединение с базой данных!"));
    return false;
}

// Read afresh at the start of every action, so each window works with the host's current study and
// filter. The study is stored as text and parsed again by StudyID.
void ReadHostState() {
    parts->dm.IssledovanieID =
        QString::number(kvframe::HostInteger(kHost, QStringLiteral("_IssledovanieID")));
    parts->dm.PatsientFilter = kvframe::HostText(kHost, QStringLiteral("PatsientFilter"));
}

// When a description is already on screen, the user must confirm first. With no template node
// selected, TemplateIDOf gives -1 and the current text is written back changed only in its line
// breaks.
void ApplySelectedTemplate(TFormApplyTemplate& window) {
    const QString shown = kvframe::HostText(kHost, QStringLiteral("KalveroText"));
    if (!shown.isEmpty() &&
        !Prompts::instance().question(
            &window, QStringLiteral("Текст протокола уже заполнен. Переписать его заново?")))
        return;
    QString text = shown;
    if (const int id = TemplateIDOf(window.SelectedNode()); id >= 0)
        text = parts->dm.LoadTemplateText(id);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // as the description is typed
    kvframe::SetHostProperty(kHost, QStringLiteral("KalveroText"), text);
}

// Applying needs a chosen protocol; the editor does not. The tree is filled before exec, so a
// filter without an organisation shows two empty branches.
void ApplyTemplateAction() {
    if (!ConnectTemplates())
        return;
    parts->dm.CurrentProtocolID = kvframe::HostText(kHost, QStringLiteral("CurrentProtocolID"));
    if (parts->dm.CurrentProtocolID.isEmpty()) {
        Prompts::instance().message(kvframe::MainWindow(),
                                    QStringLiteral("Выберите, пожалуйста, протокол!"));
        return;
    }
    ReadHostState();
    TFormApplyTemplate window(parts->dm, kvframe::MainWindow());
    parts->window = &window;
    // The window stays on the stack for the whole of exec, so the reference captured by the
    // callback stays valid while the callback can run.
    window.OnApply = [&window] { ApplySelectedTemplate(window); };
    ShowTemplateTree(window.TemplateTreeView, parts->dm.FillTemplateTree());
    window.setWindowTitle(kCaption + QStringLiteral(" (") + parts->dm.StudyTypeName() + u')');
    window.exec();
}

// Unlike applying, editing opens without a protocol; taking protocol text into the user branch
// then stays off, because TemplateNameEditChange checks CurrentProtocolID.
void EditTemplatesAction() {
    if (!ConnectTemplates())
        return;
    parts->dm.CurrentProtocolID = kvframe::HostText(kHost, QStringLiteral("CurrentProtocolID"));
    ReadHostState();
    TFormEditTemplate window(parts->dm, kvframe::MainWindow());
    parts->window = &window;
    // Copies the host's current description into ImportedText; the editor calls this only when
    // importing into the user branch.
    window.OnTakeProtocolText = [&window] {
        window.ImportedText = kvframe::HostText(kHost, QStringLiteral("KalveroText"));
    };
    window.RefreshTree();
    window.setWindowTitle(kCaption + QStringLiteral(" (") + parts->dm.StudyTypeName() + u')');
    window.exec();
}

// A page with lines: applying draws an arrow onto it, editing a pencil across it.
QImage Glyph(bool pencil) {
    // A 16×16 image on a transparent background; the loop draws lines at y = 4, 7 and 10.
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    p.drawRect(2, 1, 10, 13);
    for (int y = 4; y <= 11; y += 3)
        p.drawLine(4, y, 10, y);
    p.setRenderHint(QPainter::Antialiasing);
    if (pencil) {
        p.setPen(QPen(QColor(200, 120, 20), 2));
        p.drawLine(7, 14, 14, 7);
    } else {
        p.setPen(QPen(QColor(30, 120, 30), 2));
        p.drawLine(9, 11, 15, 11);
        p.drawLine(12, 8, 15, 11);
        p.drawLine(12, 14, 15, 11);
    }
    return image;
}

} // namespace

} // namespace kvtemplates

const kvframe::PluginTable& kvframe::PluginDefinition() {
    using namespace kvtemplates;
    static const PluginTable table{
        QStringLiteral("KalveroTemplates.so"),
        QStringLiteral("Шаблоны"),
        {Glyph(false), Glyph(true)},
        [](TLocalObject&) {
            // The global parts pointer is set before the object is handed over to the framework.
            auto p = std::make_unique<TemplatesParts>();
            parts = p.get();
            return p;
        },
        [](TLocalObject& root) {
            root.AddAction(QStringLiteral("Применить шаблон"), 0, [] { ApplyTemplateAction(); });
            root.AddAction(QStringLiteral("Редактор шаблонов"), 1, [] { EditTemplatesAction(); });
        },
    };
    return table;
}
