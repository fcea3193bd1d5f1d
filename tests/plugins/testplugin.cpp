// A plug-in of the tests' own. What its actions do is read from the environment
// (KV_TEST_COMMANDS, one command a line); what it sees goes to the file KV_TEST_LOG:
//   get COMPONENT PROPERTY          logs the value as int:N, text:T or empty
//   items COMPONENT PROPERTY        logs each item of an object-valued property
//   set COMPONENT PROPERTY VALUE    writes a property (a refusal fails the handler)
//   fail                            throws
#include "moduleframe.h"

#include <QFile>
#include <QPainter>

namespace TEST_PLUGIN_NAMESPACE {

void log(const QString& line) {
    QFile f(qEnvironmentVariable("KV_TEST_LOG"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write((QStringLiteral(TEST_PLUGIN_ID ":") + line + u'\n').toUtf8());
}

void run(const QString& action) {
    log(QStringLiteral("execute:") + action);
    for (const QString& command :
         qEnvironmentVariable("KV_TEST_COMMANDS").split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList w = command.split(u' ');
        if (w[0] == u"fail")
            throw std::runtime_error("asked to fail");
        if (w[0] == u"get" && w.size() == 3) {
            const QVariant v = kvframe::GetHostProperty(w[1], w[2]);
            log(v.typeId() == QMetaType::Int ? QStringLiteral("int:") + QString::number(v.toInt())
                : v.typeId() == QMetaType::QString ? QStringLiteral("text:") + v.toString()
                                                   : QStringLiteral("empty"));
        } else if (w[0] == u"items" && w.size() == 3) {
            for (const QString& item : kvframe::HostItems(w[1], w[2]))
                log(QStringLiteral("item:") + item);
        } else if (w[0] == u"set" && w.size() >= 4) {
            kvframe::SetHostProperty(w[1], w[2], w.mid(3).join(u' '));
            log(QStringLiteral("set done"));
        }
    }
}

class Parts : public kvframe::PluginParts {
public:
    void TakeConnection(const QString& connection) override {
        log(QStringLiteral("connection:") + connection);
    }
    void Message(const QString& message) override { log(QStringLiteral("message:") + message); }
    ~Parts() override { log(QStringLiteral("closed")); }
};

QImage glyph(QColor colour) {
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

} // namespace TEST_PLUGIN_NAMESPACE

const kvframe::PluginTable& kvframe::PluginDefinition() {
    using namespace TEST_PLUGIN_NAMESPACE;
    static const PluginTable table{
        QStringLiteral(TEST_PLUGIN_FILE),
        QStringLiteral("Тестовый модуль " TEST_PLUGIN_ID),
        {glyph(Qt::red), glyph(Qt::blue)},
        [](TLocalObject&) { return std::make_unique<Parts>(); },
        [](TLocalObject& root) {
            for (int i = 1; i <= TEST_PLUGIN_ACTIONS; ++i) {
                const QString caption = QStringLiteral("Тест " TEST_PLUGIN_ID "%1").arg(i);
                root.AddAction(caption, i - 1, [caption] { run(caption); });
            }
        },
    };
    return table;
}
