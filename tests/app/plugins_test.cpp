/*
 * Tests for the plug-in host: which libraries load and in what order, the menu and tool bar
 * actions built from them, the property bridge, plug-ins' own databases, questions routed through
 * the host, and closing. The test libraries are steered through environment variables. KV_TEST_LOG
 * names a file whose lines the tests read back, and KV_TEST_COMMANDS holds newline-separated
 * commands run when one of a library's actions executes. WithPlugins clears the log before the
 * department loads anything, and choose clears the log and sets the commands before each trigger,
 * so every assertion sees only the lines of that call. A failing library should produce at most
 * its one error prompt, after which the host must keep working.
 */
#include "clock.h"
#include "control.h"
#include "department.h"
#include "kalvero_plugin.h"
#include "pluginhost.h"
#include "printform.h"
#include "qtprint.h"
#include "settingsform.h"
#include "treenode.h"

#include <QAction>
#include <QComboBox>
#include <QLibrary>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolBar>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// One log in the temp directory is shared by every test library in a run.
QString logPath() {
    return QDir::tempPath() + QStringLiteral("/plugins.log");
}

// A missing log reads as an empty list, and SkipEmptyParts keeps a trailing newline from adding an
// empty line.
QStringList logLines() {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Starts a department with the given plug-ins and an empty log.
struct WithPlugins : Department {
    // The comma expression calls prepareLog before the plug-in list reaches the base constructor,
    // so the log is cleared and the variables are set before any library loads and writes its
    // opening lines.
    explicit WithPlugins(const QStringList& plugins)
        : Department({{1, "Орлов", "М", 1}, {2, "Зайцев", "М", 1}}, {}, QByteArray(),
                     (prepareLog(), plugins)) {}
    static void prepareLog() {
        QFile::remove(logPath());
        qputenv("KV_TEST_LOG", logPath().toUtf8());
        // Empty commands make any action run during loading do nothing beyond its own log line.
        qputenv("KV_TEST_COMMANDS", QByteArray());
    }
    // Chooses the plug-in action `name` with the commands given.
    void choose(const QString& name, const QString& commands) {
        // Clearing the log first keeps earlier lines out of the result. Every action with that
        // object name is triggered, and none if the name is absent.
        QFile::remove(logPath());
        qputenv("KV_TEST_COMMANDS", commands.toUtf8());
        for (QAction* a : f().ExternalActionList)
            if (a->objectName() == name)
                a->trigger();
    }
};

// The texts come out in the actions' order, which is what the menu checks compare.
QStringList captions(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << a->text();
    return out;
}

} // namespace

// NotAPlugin.so yields no module, so the Adition item stays hidden and the tool bar keeps its 8
// built-in actions.
TEST(Plugins, WithoutPluginsTheMenuStaysHidden) {
    WithPlugins d({QStringLiteral("NotAPlugin.so")});
    EXPECT_FALSE(findControl<QAction>(d.f(), "Adition")->isVisible());
    EXPECT_EQ(findControl<QToolBar>(d.f(), "ActionToolBar")->actions().size(), 8);
    EXPECT_TRUE(d.f().Plugins->ExternalModules().empty());
}

TEST(Plugins, LoadingOrderActionsAndPlaces) {
    // The expected list follows the file names in sorted order, not the order given here. The .bak
    // copy and NotAPlugin.so yield no module.
    WithPlugins d({QStringLiteral("KvTestB.so=>KvTestB.SO"), QStringLiteral("KvTestA.so"),
                   QStringLiteral("KvTestA.so=>KvTestA.so.bak"), QStringLiteral("KvRenamed.so"),
                   QStringLiteral("NotAPlugin.so")});
    TKalveroForm& f = d.f();
    QStringList files;
    for (const auto& m : f.Plugins->ExternalModules())
        files << m->FileName;
    EXPECT_EQ(files, (QStringList{QStringLiteral("KvRenamed.so"), QStringLiteral("KvTestA.so"),
                                  QStringLiteral("KvTestB.SO")}));
    // Index 1 is KvTestA.so in that sorted order.
    EXPECT_EQ(f.Plugins->ExternalModules()[1]->Comment, QStringLiteral("Тестовый модуль A"));
    EXPECT_EQ(f.Plugins->ExternalModules()[1]->ActionNames,
              (QStringList{QStringLiteral("Action2"), QStringLiteral("Action3")}));
    EXPECT_TRUE(
        f.Plugins->ExternalModules()[0]->ActionNames.isEmpty()); // installed under another name
    EXPECT_EQ(f.Plugins->ExternalModules()[2]->ActionNames, QStringList{QStringLiteral("Action4")});

    EXPECT_TRUE(findControl<QAction>(f, "Adition")->isVisible());
    // Menu entries are grouped by module in load order, one per action.
    EXPECT_EQ(captions(findControl<QAction>(f, "Adition")->menu()->actions()),
              (QStringList{QStringLiteral("Тест R1"), QStringLiteral("Тест A1"),
                           QStringLiteral("Тест A2"), QStringLiteral("Тест B1")}));
    const QList<QAction*> bar = findControl<QToolBar>(f, "ActionToolBar")->actions();
    // 12 is the 8 built-in actions plus four plug-in ones. The plug-in actions are inserted after
    // ArchiveAction and before ExitAction, at positions 7 to 10.
    ASSERT_EQ(bar.size(), 12);
    EXPECT_EQ(bar[3], findControl<QAction>(f, "ReportAction"));
    EXPECT_EQ(bar[4], findControl<QAction>(f, "PendingResultsAction"));
    EXPECT_EQ(bar[5], findControl<QAction>(f, "WorklistAction"));
    EXPECT_EQ(bar[6], findControl<QAction>(f, "ArchiveAction"));
    EXPECT_EQ(bar[7]->objectName(), QStringLiteral("Action1"));
    EXPECT_EQ(bar[10]->objectName(), QStringLiteral("Action4"));
    EXPECT_EQ(bar[11], findControl<QAction>(f, "ExitAction"));
    // A plug-in action carries its own icon, and its tooltip repeats its caption.
    EXPECT_FALSE(bar[8]->icon().isNull());
    EXPECT_EQ(bar[8]->toolTip(), QStringLiteral("Тест A1"));

    // The plug-in received the connection string of the open connection.
    EXPECT_TRUE(
        logLines().contains(QStringLiteral("A:connection:") +
                            d.program.dataModule->ADOConnection.reportedConnectionString()));

    // Action3 is A's second listed action, and the log shows the caption it executed.
    d.choose(QStringLiteral("Action3"), QString());
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("A:execute:Тест A2")});
    d.choose(QStringLiteral("Action1"), QString()); // belongs to no library
    EXPECT_TRUE(logLines().isEmpty());

    // The library's own entry points: names ignore case, a second open adds nothing.
    QLibrary a(d.folder.file(QStringLiteral("KvTestA.so")));
    auto execute = reinterpret_cast<KvExecuteFn>(a.resolve("Execute"));
    auto open = reinterpret_cast<KvOpenExternalModuleFn>(a.resolve("OpenExternalModule"));
    ASSERT_TRUE(execute && open);
    QFile::remove(logPath());
    // "action2" in lower case still finds Action2, whose caption the log shows.
    EXPECT_EQ(execute("action2"), KV_OK);
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("A:execute:Тест A1")});
    // A repeated OpenExternalModule with empty arguments leaves the host's four actions as they
    // were.
    EXPECT_EQ(open("", nullptr, nullptr, nullptr), KV_OK);
    EXPECT_EQ(f.ExternalActionList.size(), 4);
    EXPECT_FALSE(QLibrary(d.folder.file(QStringLiteral("KvTestB.SO"))).resolve("GetMessage"));
}

// A handler told to fail still logs its start, and no prompt reaches the user.
TEST(Plugins, HandlersThatFailLeaveEverythingUsable) {
    WithPlugins d({QStringLiteral("KvTestA.so")});
    d.choose(QStringLiteral("Action1"), QStringLiteral("fail"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("A:execute:Тест A1")});
    EXPECT_TRUE(d.prompts.shown.empty());
    // The text "abc" cannot be a patient ID, so the write never reports done. The get that follows
    // shows the bridge still answers, with an integer of 1.
    d.choose(QStringLiteral("Action1"),
             QStringLiteral("set KalveroForm ExtendedSelectedPatsientID abc"));
    EXPECT_FALSE(logLines().contains(QStringLiteral("A:set done")));
    d.choose(QStringLiteral("Action1"), QStringLiteral("get KalveroForm _IssledovanieID"));
    EXPECT_EQ(logLines().last(), QStringLiteral("A:int:1"));
}

TEST(Plugins, ThePropertyBridge) {
    WithPlugins d({QStringLiteral("KvTestA.so")});
    TKalveroForm& f = d.f();
    // Placing the window at the origin makes Left read 0.
    f.move(0, 0);
    // Quotes, brackets, a tab and an emoji must pass through the bridge unchanged.
    findControl<QListWidget>(f, "ZakluchenieListBox")
        ->addItems({QStringLiteral("Бронхит О'Брайена."),
                    QStringLiteral("Стеноз (2 ст.), \"код\" {x}"),
                    QStringLiteral("Эмфизема\tлёгких 😀")});
    d.choose(
        QStringLiteral("Action1"),
        QStringLiteral(
            "get KalveroForm Left\nget kalveroform enabled\nget KalveroForm windowOpacity\n"
            "get SettingsForm windowTitle\nset SettingsForm windowTitle Другое\n"
            "get KalveroForm NoSuchProperty\nget NoSuchComponent Left\n"
            "get KalveroForm CurrentProtocolID\nitems KalveroForm ProtocolZakluchenieListBox"));
    // The lower-case "kalveroform enabled" reads 1, so component and property names match
    // regardless of case. The opacity, the unknown property and the unknown component each log
    // empty. CurrentProtocolID logs an empty text, and the items request on
    // ProtocolZakluchenieListBox logs the three texts added above.
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("A:execute:Тест A1"), QStringLiteral("A:int:0"),
                           QStringLiteral("A:int:1"), QStringLiteral("A:empty"),
                           QStringLiteral("A:text:Настройки"), QStringLiteral("A:set done"),
                           QStringLiteral("A:empty"), QStringLiteral("A:empty"),
                           QStringLiteral("A:text:"), QStringLiteral("A:item:Бронхит О'Брайена."),
                           QStringLiteral("A:item:Стеноз (2 ст.), \"код\" {x}"),
                           QStringLiteral("A:item:Эмфизема\tлёгких 😀")}));
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->windowTitle(),
              QStringLiteral("Настройки")); // writes reach the main window only

    // Writing the description announces it before the write returns, and only once.
    d.choose(QStringLiteral("Action1"),
             QStringLiteral("set KalveroForm KalveroText Шаблон описания\n"
                            "set KalveroForm KalveroText Шаблон описания"));
    // Two identical writes produce one change message, logged before the first "set done", so the
    // notice comes once and before the write returns.
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("A:execute:Тест A1"),
                           QStringLiteral("A:message:ProtocolMemoChange"),
                           QStringLiteral("A:set done"), QStringLiteral("A:set done")}));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Шаблон описания"));
    // A description written through the bridge leaves the form unsaved, as typing would.
    EXPECT_FALSE(f.State().saved());

    // Choosing a patient asks first, as a click in the tree does: kept edits stay on screen.
    TreeNode before = currentNode(f);
    // The lambda sets the name filter, selects patient 2, and then reads PatsientFilter, whose
    // logged value is the filter query.
    const auto choosePatient = [&] {
        d.choose(QStringLiteral("Action1"),
                 QStringLiteral("set KalveroForm ExtendedPatsientFIO Зайцев\n"
                                "set KalveroForm ExtendedSelectedPatsientID 2\n"
                                "get KalveroForm PatsientFilter"));
    };
    // With "no", the tree node and the memo text stay as they were, and the edit remains unsaved.
    d.prompts.answers = {false};
    choosePatient();
    EXPECT_EQ(d.prompts.texts(Kind::Question),
              QStringList{QStringLiteral("Вы уверены, что хотите перейти на другую запись, не "
                                         "сохранив последние изменения?")});
    EXPECT_EQ(currentNode(f), before);
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Шаблон описания"));
    EXPECT_FALSE(f.State().saved());

    // With "yes", the second patient becomes current and the last log line is the filter query
    // ending in that patient's ID. It is the second question asked, and the state is saved again.
    d.prompts.answers = {true};
    choosePatient();
    ASSERT_TRUE(currentNode(f));
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("Зайцев"));
    EXPECT_TRUE(logLines().last().endsWith(QStringLiteral(" ) P WHERE P.PatsientID=2")));
    EXPECT_EQ(d.prompts.count(Kind::Question), 2);
    EXPECT_TRUE(f.State().saved());
}

// Destroying the main window closes the modules in load order, A before B. The log is cleared
// first so only the closing lines remain.
TEST(Plugins, ClosingTheWindowClosesThePlugins) {
    auto d = std::make_unique<WithPlugins>(
        QStringList{QStringLiteral("KvTestA.so"), QStringLiteral("KvTestB.so")});
    QFile::remove(logPath());
    d->program.mainWindow.reset();
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("A:closed"), QStringLiteral("B:closed")}));
}

namespace {

// A database file of a plug-in's own, with `rows` rows in `table`.
QString ownDatabase(const QString& path, const QString& table, int rows) {
    {
        // Naming the connection by the path keeps each file's connection distinct. The inner scope
        // ends db and q before removeDatabase, which Qt warns about while a connection is still in
        // use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("CREATE TABLE %1 (ID integer)").arg(table)));
        for (int i = 0; i < rows; ++i)
            EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table).arg(i)));
    }
    QSqlDatabase::removeDatabase(path);
    return path;
}

void addPatient(TKalveroForm& f, const QString& fio) {
    // Selecting the root and handling the click brings up the patient fields before they are
    // filled and the add button is pressed.
    selectNode(f, rootNode(f));
    f.ProtocolTreeViewClick();
    findControl<QLineEdit>(f, "PatsientEdit")->setText(fio);
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("1"));
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
    findControl<QPushButton>(f, "AddPatsientButton")->click();
}

} // namespace

TEST(Plugins, TheirOwnDatabasesAndTheHostsStringBesideTheHost) {
    WithPlugins d({QStringLiteral("KvTestA.so"), QStringLiteral("KvTestB.so")});
    TKalveroForm& f = d.f();
    f.show();
    const QString a =
        ownDatabase(d.folder.file(QStringLiteral("PluginA.db")), QStringLiteral("Shablon"), 3);
    const QString b =
        ownDatabase(d.folder.file(QStringLiteral("PluginB.db")), QStringLiteral("Snimok"), 5);
    // The log shows only B's lines because choose clears it before B's action, wiping A's. B's
    // file count of 5 matches the five rows created for PluginB.db.
    d.choose(QStringLiteral("Action1"),
             QStringLiteral("db host\ndb file %1 Shablon").arg(a)); // the first plug-in
    d.choose(QStringLiteral("Action3"),
             QStringLiteral("db file %1 Snimok\ndb host").arg(b)); // the second
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("B:execute:Тест B1"),
                                       QStringLiteral("B:file:5"), QStringLiteral("B:host:2")}));

    // The host reads and writes meanwhile, and after the plug-ins have closed.
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    // The host writes while both libraries still hold their own connections.
    addPatient(f, QStringLiteral("Белов"));
    EXPECT_TRUE(d.prompts.shown.empty()) << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    QFile::remove(logPath());
    f.Plugins->CloseExternalModules();
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("A:closed"), QStringLiteral("B:closed")}));
    // After the libraries close, adding and then selecting a patient must still raise no prompt.
    addPatient(f, QStringLiteral("Волков"));
    d.click(d.patientNode(QStringLiteral("Волков")));
    EXPECT_TRUE(d.prompts.shown.empty()) << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    // Four patients: the two the fixture starts with and the two added here.
    EXPECT_EQ(d.patientNames().size(), 4);
}

TEST(Plugins, APluginAsksThroughTheHostAndKeepsItsClock) {
    // The clock is pinned so the plug-in's "today" command logs a known date.
    Clock::pin(QDateTime(QDate(2031, 5, 6), QTime(10, 0)));
    WithPlugins d({QStringLiteral("KvTestA.so")});
    TKalveroForm& f = d.f();
    f.show();
    // The scripted "yes" is returned to the library's question, which is shown through the host's
    // prompts.
    d.prompts.answers = {true};
    d.choose(QStringLiteral("Action1"),
             QStringLiteral("ask Сохранить шаблон?\ntoday\nversion\nfolder"));
    EXPECT_EQ(d.prompts.texts(Kind::Question), QStringList{QStringLiteral("Сохранить шаблон?")});
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("A:execute:Тест A1"), QStringLiteral("A:answer:yes"),
                           QStringLiteral("A:today:2031-05-06"), QStringLiteral("A:host:10100"),
                           QStringLiteral("A:folder:") + QDir(d.folder.path()).absolutePath()}));

    // A window of the plug-in over the main window: its question is answered as the
    // program's are, and a failing button shows its error and changes nothing else.
    d.prompts.answers = {false};
    bool shown = false;
    // The handler runs when the plug-in's dialog opens modally. It presses the ask button, then
    // the failing button, then closes the dialog.
    whenModal([&](QWidget* dialog) {
        shown = dialog->objectName() == u"TestPluginDialog";
        dialog->findChild<QPushButton*>(QStringLiteral("AskButton"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("FailButton"))->click();
        dialog->close();
    });
    d.choose(QStringLiteral("Action1"), QStringLiteral("dialog"));
    EXPECT_TRUE(shown);
    // The parent line shows the dialog sits over the main window, and the scripted "no" reaches
    // the library.
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("A:execute:Тест A1"),
                           QStringLiteral("A:parent:KalveroForm"), QStringLiteral("A:answer:no")}));
    EXPECT_EQ(d.prompts.texts(Kind::Error), QStringList{QStringLiteral("Сбой кнопки модуля")});
    addPatient(f, QStringLiteral("Белов")); // the host goes on
    // Adding a patient after the failure adds no further error, so the failure showed exactly one.
    EXPECT_EQ(d.prompts.count(Kind::Error), 1);
    Clock::pin(QDateTime());
}

TEST(Plugins, AFailingDestructorIsShownAndTheHostGoesOn) {
    // The variable is set only while the modules close, so only module A fails to close.
    qputenv("KV_TEST_FAIL_CLOSE", "A");
    WithPlugins d({QStringLiteral("KvTestA.so"), QStringLiteral("KvTestB.so")});
    TKalveroForm& f = d.f();
    f.Plugins->CloseExternalModules();
    qunsetenv("KV_TEST_FAIL_CLOSE");
    // A's close failure shows one error, but B is still closed after it.
    EXPECT_EQ(d.prompts.texts(Kind::Error),
              QStringList{QStringLiteral("Сбой при закрытии модуля A")});
    EXPECT_TRUE(logLines().contains(QStringLiteral("B:closed")));
    addPatient(f, QStringLiteral("Белов"));
    EXPECT_EQ(d.prompts.count(Kind::Error), 1);
}

TEST(Plugins, ALibraryThatThrowsIsAFailedCall) {
    {
        WithPlugins d({QStringLiteral("KvThrowing.so")});
        TKalveroForm& f = d.f();
        ASSERT_EQ(f.ExternalActionList.size(), 1);
        // The existing comment notes the claimed image size; the host gives the action no icon for
        // it.
        EXPECT_TRUE(f.ExternalActionList[0]->icon().isNull()); // it claimed 4096x4096 pixels
        // Triggering the action, changing the memo and closing the modules make this library fail
        // in each step, and none of it reaches the user as a prompt.
        f.ExternalActionList[0]->trigger();
        findControl<QPlainTextEdit>(f, "ProtocolMemo")
            ->setPlainText(QStringLiteral("Сообщение модулям"));
        f.Plugins->CloseExternalModules();
        EXPECT_TRUE(d.prompts.shown.empty());
    }
    // With the variable set only during loading, the throwing library fails to open. That shows
    // one error, and A's actions stay available.
    qputenv("KV_TEST_THROW_AT_OPEN", "1");
    WithPlugins d({QStringLiteral("KvTestA.so"), QStringLiteral("KvThrowing.so")});
    qunsetenv("KV_TEST_THROW_AT_OPEN");
    EXPECT_EQ(d.prompts.texts(Kind::Error),
              QStringList{QStringLiteral("Модуль KvThrowing.so не удалось открыть")});
    EXPECT_EQ(captions(d.f().ExternalActionList),
              (QStringList{QStringLiteral("Тест A1"), QStringLiteral("Тест A2")}));
}

// Printing asks the plug-ins for the protocol's pictures. Without one that offers them (none at
// all, or one built against the first contract, which still loads and works), or with one that
// fails, the protocol prints without pictures and the user is told once.
TEST(Plugins, WithoutPicturesFromThePluginsTheProtocolPrintsAndSaysWhyOnce) {
    // The three cases are no plug-ins, a version-1 library, and a library at the current version
    // that fails to deliver pictures. Each case says what the single warning must read.
    const struct {
        QStringList plugins;
        int version;
        QString said;
    } cases[] = {
        {{}, 0, QStringLiteral("Протокол печатается без снимков: модуль снимков не загружен")},
        {{QStringLiteral("KvOld.so")},
         1,
         QStringLiteral("Протокол печатается без снимков: модуль снимков не загружен")},
        {{QStringLiteral("KvThrowing.so")},
         KALVERO_PLUGIN_API_VERSION,
         QStringLiteral("Протокол печатается без снимков: модуль KvThrowing.so не выдал снимки")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugins.join(u' ').toStdString());
        Department d(
            {{1, "Орлов", "М", 1}},
            {{1, 1, 1, 12, QDate(2024, 3, 5), 0, {{"ProtocolText", QStringLiteral("Текст")}}}},
            QByteArray(), c.plugins);
        TKalveroForm& f = d.f();
        f.show();
        ASSERT_EQ(f.Plugins->ExternalModules().size(), size_t(c.plugins.size()));
        // The version-1 library must still load with its comment and action, even though it offers
        // no pictures.
        if (c.version == 1) {
            EXPECT_EQ(f.Plugins->ExternalModules()[0]->ApiVersion, 1);
            EXPECT_EQ(f.Plugins->ExternalModules()[0]->Comment,
                      QStringLiteral("Модуль первой версии"));
            EXPECT_EQ(captions(f.ExternalActionList), QStringList{QStringLiteral("Старый модуль")});
        }
        d.openPatient(d.patientNode(QStringLiteral("Орлов")));
        d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
        // Printing twice and then finding a single warning shows the reason is given only once per
        // department.
        for (int i = 0; i < 2; ++i) {
            bool shown = false;
            // The handler checks that the print window shows the protocol text without images. It
            // then arms the next modal handler to answer "no" in the print-result confirmation,
            // and closes the print window.
            whenModal([&](QWidget* modal) {
                auto* print = qobject_cast<TPrintForm*>(modal);
                ASSERT_TRUE(print);
                shown = print->WebBrowser->toPlainText().contains(QStringLiteral("Текст"));
                EXPECT_FALSE(print->WebBrowser->toHtml().contains(QStringLiteral("<img")));
                whenModal([](QWidget* confirmation) {
                    qobject_cast<TPrintResultForm*>(confirmation)->NoButton->click();
                });
                print->close();
            });
            findControl<QAction>(f, "PrintAction")->trigger();
            EXPECT_TRUE(shown);
        }
        EXPECT_EQ(d.prompts.texts(Kind::Warning), QStringList{c.said});
        EXPECT_TRUE(d.prompts.texts(Kind::Error).isEmpty());
    }
}
