// Verificator.so: the action "Проверить" and the live check of the conclusions' order.
#include "errorbox.h"
#include "moduleframe.h"
#include "prompts.h"
#include "verificationform.h"

#include "clock.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>

namespace verificator {

namespace {

// The path is handed to the loader on every check and every list change, and the loader itself
// decides whether to read the file again.
QString dictionaryPath() {
    return kvframe::LibraryFolder() + QStringLiteral("/VerificatorWords2.dic");
}

// An empty variant reads as the empty text.
QString hostValueText(const QString& property) {
    // An Int becomes its decimal text and a QString is returned as is. Any other type, a double
    // for instance, reads as the empty text too.
    const QVariant v = kvframe::GetHostProperty(QStringLiteral("KalveroForm"), property);
    if (v.typeId() == QMetaType::Int)
        return QString::number(v.toInt());
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Holds Qt's override cursor for a scope. Override cursors stack, so each set needs exactly one
// restore. m_on lets restore() drop the cursor early, before a dialog or a prompt, without the
// destructor popping it a second time.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    void restore() {
        if (m_on)
            QApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

class Parts : public kvframe::PluginParts {
public:
    // The window goes before the data module whose results it shows.
    Parts() : VerificationForm(new TVerificationForm(kvframe::MainWindow())) {}
    // QPointer becomes null if the form was already destroyed by its parent window, and deleting
    // null does nothing.
    ~Parts() noexcept(false) override { delete VerificationForm.data(); }

    void TakeConnection(const QString& connectionString) override {
        DataModule.TakeConnection(connectionString);
    }

    void Check() {
        // If the scope is refused or the check throws, the cursor is restored by the destructor as
        // the error leaves.
        WaitCursor wait;
        const QString study = hostValueText(QStringLiteral("_IssledovanieID"));
        const QString protocol = hostValueText(QStringLiteral("CurrentProtocolID"));
        const QString filter = hostValueText(QStringLiteral("PatsientFilter"));
        // Whatever the filter holds must be a number before it reaches a statement.
        const std::optional<VerificationScope> scope =
            ScopeFromHost(study, protocol, filter, Clock::today().year());
        if (!scope)
            throw kvframe::PluginError(QStringLiteral("Фильтр списка не распознан"));
        VerificationForm->VerificatorDictionaryData.LoadFromFileIfChanged(dictionaryPath());
        VerificationForm->ShowResult(
            DataModule.CheckAll(*scope, VerificationForm->VerificatorDictionaryData));
        // The cursor is dropped before the modal window, so the user does not see the wait cursor
        // inside it.
        wait.restore();
        // Zero means no patient was chosen, and resetting it keeps a choice from an earlier run
        // from reaching the host again.
        VerificationForm->ChosenPatsientID = 0;
        VerificationForm->exec();
        // Only a chosen patient is passed back, as the name and the ID in text form.
        if (const int patient = VerificationForm->ChosenPatsientID) {
            kvframe::SetHostProperty(QStringLiteral("KalveroForm"),
                                     QStringLiteral("ExtendedPatsientFIO"),
                                     VerificationForm->ChosenPatsientFIO);
            kvframe::SetHostProperty(QStringLiteral("KalveroForm"),
                                     QStringLiteral("ExtendedSelectedPatsientID"),
                                     QString::number(patient));
        }
    }

    void Message(const QString& message) override {
        // Only this host message is handled, and every other message returns at once.
        if (message != u"ProtocolZakluchenieChange")
            return;
        WaitCursor wait;
        const QStringList items = kvframe::HostItems(QStringLiteral("KalveroForm"),
                                                     QStringLiteral("ProtocolZakluchenieListBox"));
        // The previous finding is cleared first, so if loading the dictionary throws, the window
        // shows nothing rather than the old list's result.
        VerificationForm->ShowOrder({});
        TVerificatorDictionaryData& dictionary = VerificationForm->VerificatorDictionaryData;
        dictionary.LoadFromFileIfChanged(dictionaryPath());
        Judge judge(dictionary);
        OrderCheck order(judge);
        VerificationResult result;
        OrderViolation violation;
        // Items go to OrderCheck one by one in the list box's order, since it judges a sequence.
        // Each item's text is shortened by Cut255, and a true return means violation holds a new
        // finding.
        for (const QString& item : items) {
            TZakluchenieRecord r;
            r.ZakluchenieText = Cut255(item);
            if (order.add(r, violation))
                result.order.push_back(violation);
        }
        const bool wrong = !result.order.empty();
        VerificationForm->ShowOrder(std::move(result));
        wait.restore();
        // The prompt comes after the cursor is restored and after the window already shows the
        // finding.
        if (wrong)
            Prompts::instance().message(kvframe::MainWindow(),
                                        QStringLiteral("Не верный порядок следования заключений!"));
    }

    TVerificatorDataModule DataModule;
    // A QPointer, so the destructor can tell whether the main window already destroyed the form.
    QPointer<TVerificationForm> VerificationForm;
};

// Draws the action's icon: a green antialiased tick on a transparent 16×16 image.
QImage checkGlyph() {
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 140, 60), 2.5));
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
    return image;
}

} // namespace

} // namespace verificator

const kvframe::PluginTable& kvframe::PluginDefinition() {
    using namespace verificator;
    // The table is built once, on the first call. The first lambda creates the Parts object, and
    // the second adds the action to the root object.
    static const PluginTable table{
        QStringLiteral("Verificator.so"),
        QStringLiteral("Проверка заполнения протоколов"),
        {checkGlyph()},
        [](TLocalObject&) { return std::make_unique<Parts>(); },
        [](TLocalObject& root) {
            // The cast relies on root.parts being the Parts object made by the factory above.
            root.AddAction(QStringLiteral("Проверить"), 0,
                           [&root] { static_cast<Parts&>(*root.parts).Check(); });
        },
    };
    return table;
}
