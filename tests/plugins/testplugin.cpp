// A plug-in of the tests' own. What its actions do is read from the environment
// (KV_TEST_COMMANDS, one command a line); what it sees goes to the file KV_TEST_LOG:
//   get COMPONENT PROPERTY          logs the value as int:N, text:T or empty
//   items COMPONENT PROPERTY        logs each item of an object-valued property
//   set COMPONENT PROPERTY VALUE    writes a property (a refusal fails the handler)
//   fail                            throws
//   db host                         opens the host's connection string and logs the patients
//   db file PATH TABLE              opens a database file of its own and logs TABLE's rows
//                                   (both connections stay open until the plug-in closes)
//   ask TEXT                        asks TEXT and logs answer:yes or answer:no
//   today                           logs today:YYYY-MM-DD of the plug-in's clock
//   version                         logs the host's version
//   folder                          logs the folder the plug-in was loaded from
//   dialog                          a window over the main window: "Спросить" asks, "Сбой"
//                                   throws from the button; logs its parent
// KV_TEST_FAIL_CLOSE naming this plug-in's id makes its destructor throw.
#include "clock.h"
#include "connection.h"
#include "dberror.h"
#include "errorbox.h"
#include "moduleframe.h"
#include "prompts.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSqlQuery>

#include <list>

namespace TEST_PLUGIN_NAMESPACE {

void log(const QString& line) {
    QFile f(qEnvironmentVariable("KV_TEST_LOG"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write((QStringLiteral(TEST_PLUGIN_ID ":") + line + u'\n').toUtf8());
}

QString hostConnection;
std::list<Database> databases; // the plug-in's own connections, open until it closes

int countRows(const QString& connectionString, const QString& table) {
    Database& db = databases.emplace_back();
    db.setConnectionString(connectionString);
    db.open();
    QSqlQuery q(db.handle());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM ") + table) || !q.next())
        throw DbError(QStringLiteral("no rows of ") + table);
    return q.value(0).toInt();
}

void showDialog() {
    QDialog dialog(kvframe::MainWindow());
    dialog.setObjectName(QStringLiteral("TestPluginDialog"));
    auto* layout = new QHBoxLayout(&dialog);
    auto* ask = new QPushButton(QStringLiteral("Спросить"), &dialog);
    auto* fail = new QPushButton(QStringLiteral("Сбой"), &dialog);
    ask->setObjectName(QStringLiteral("AskButton"));
    fail->setObjectName(QStringLiteral("FailButton"));
    layout->addWidget(ask);
    layout->addWidget(fail);
    QObject::connect(ask, &QPushButton::clicked, &dialog, [&dialog] {
        guarded(&dialog, [&dialog] {
            const bool yes =
                Prompts::instance().question(&dialog, QStringLiteral("Вопрос модуля?"));
            log(QStringLiteral("answer:") + (yes ? QStringLiteral("yes") : QStringLiteral("no")));
        });
    });
    QObject::connect(fail, &QPushButton::clicked, &dialog, [&dialog] {
        guarded(&dialog, [] { throw std::runtime_error("Сбой кнопки модуля"); });
    });
    log(QStringLiteral("parent:") +
        (dialog.parentWidget() && dialog.parentWidget() == kvframe::MainWindow()
             ? dialog.parentWidget()->objectName()
             : QStringLiteral("none")));
    dialog.exec();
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
        } else if (w[0] == u"db" && w.size() == 2 && w[1] == u"host") {
            log(QStringLiteral("host:%1").arg(
                countRows(hostConnection, QStringLiteral("Patsient"))));
        } else if (w[0] == u"db" && w.size() == 4 && w[1] == u"file") {
            log(QStringLiteral("file:%1").arg(
                countRows(QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(w[2]), w[3])));
        } else if (w[0] == u"ask" && w.size() >= 2) {
            const bool yes =
                Prompts::instance().question(kvframe::MainWindow(), w.mid(1).join(u' '));
            log(QStringLiteral("answer:") + (yes ? QStringLiteral("yes") : QStringLiteral("no")));
        } else if (w[0] == u"today") {
            log(QStringLiteral("today:") + Clock::today().toString(Qt::ISODate));
        } else if (w[0] == u"folder") {
            log(QStringLiteral("folder:") + kvframe::DataFolder());
        } else if (w[0] == u"version") {
            log(QStringLiteral("host:%1").arg(kvframe::HostVersion()));
        } else if (w[0] == u"dialog") {
            showDialog();
        }
    }
}

class Parts : public kvframe::PluginParts {
public:
    void TakeConnection(const QString& connection) override {
        hostConnection = connection;
        log(QStringLiteral("connection:") + connection);
    }
    void Message(const QString& message) override { log(QStringLiteral("message:") + message); }
    ~Parts() noexcept(false) override {
        databases.clear();
        log(QStringLiteral("closed"));
        if (qEnvironmentVariable("KV_TEST_FAIL_CLOSE") == QStringLiteral(TEST_PLUGIN_ID))
            throw std::runtime_error("Сбой при закрытии модуля " TEST_PLUGIN_ID);
    }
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
