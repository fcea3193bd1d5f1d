/*
 * Drives the main window of the started program on a test folder's database, checking how it
 * starts on new, older, locked, unreachable and incomplete databases. It also checks how the
 * window restores its size and splitter, its menus and tool bar, exit questions, the About window,
 * screen sizing and pictures. Started and Department build the folder and the program;
 * ScriptedPrompts is created before startProgram, so messages, questions, warnings and beeps are
 * recorded in shown, and questions take their replies from answers in order. clickInNextModal
 * answers a window opened by a blocking call. drawnOn, tellApart and differing turn two rendered
 * pictures into a share of visibly different pixels. Several tests save screenshots for a person
 * to inspect.
 */
#include "control.h"
#include "department.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "patsientlistform.h"
#include "programfolder.h"
#include "protocolpanel.h"
#include "qtprint.h"
#include "scriptedprompts.h"
#include "settingsstore.h"
#include "startup.h"
#include "treenode.h"

#include "aboutbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Returns the texts of visible actions only, so an action that is hidden shifts the positions of
// the others only once it is made visible.
QStringList captions(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        if (a->isVisible())
            out << a->text();
    return out;
}

// Answers the next modal window by a posted click on its button `buttonName`; a watchdog
// closes whatever is left so that a test never hangs.
void clickInNextModal(const QString& buttonName, QString* caption) {
    // Polls every 20 ms instead of waiting for a signal, because the modal window is opened by a
    // call that blocks in its own event loop, and the timer keeps firing inside that loop. The
    // first poll that finds a modal window stops and deletes the timer, so only one window is
    // answered.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, buttonName, caption] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        *caption = modal->windowTitle();
        // The click is posted with a zero timeout so that it runs after this handler returns, from
        // the modal window's event loop. If no button has that name, only the caption is recorded
        // and the window stays open until the watchdog closes it.
        if (auto* b = modal->findChild<QAbstractButton*>(buttonName))
            QTimer::singleShot(0, b, &QAbstractButton::click);
    });
    poll->start();
    // The watchdog fires once after 5 s whether or not the click happened, and closes whichever
    // modal window is active at that moment.
    QTimer::singleShot(5000, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
}

// Members initialise in declaration order, so prompts exists before startProgram runs in program's
// initialiser and records anything said at startup. Destruction runs in reverse, so the program
// goes before the prompts and the folder.
struct Started {
    ProgramFolder folder;
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    TKalveroForm& form() { return *program.mainWindow; }
};

// A picture as a view draws it on `ground`.
QImage drawnOn(const QPixmap& picture, const QColor& ground) {
    // Fills an opaque RGB32 image with the ground colour and paints the pixmap over it.
    // Transparent parts take the ground's colour, and the result can be compared pixel by pixel.
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(ground);
    QPainter p(&image);
    p.drawPixmap(0, 0, picture);
    return image;
}

bool tellApart(const QColor& a, const QColor& b) {
    const int r = a.red() - b.red(), g = a.green() - b.green(), bl = a.blue() - b.blue();
    // A squared RGB distance above 6400 counts as different. Channel differences of 50, 50 and 50
    // give 7500 and are told apart; differences of 40, 40 and 40 give 4800 and are not.
    return r * r + g * g + bl * bl > 80 * 80;
}

// The share of two pictures' pixels of the same size that an eye tells apart.
double differing(const QImage& a, const QImage& b) {
    // Reads b at a's coordinates, so b must be at least as large as a. For example, 120 differing
    // pixels in a 24x24 picture give 120/576, about 0.21.
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += tellApart(a.pixelColor(x, y), b.pixelColor(x, y));
    return double(n) / (a.width() * a.height());
}

} // namespace

TEST(MainWindow, StartsOnANewDatabase) {
    Started s;
    ASSERT_TRUE(s.program.mainWindow);
    TKalveroForm& f = s.form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero"));
    EXPECT_EQ(f.objectName(), QStringLiteral("KalveroForm"));
    // A freshly started program has nothing unsaved, and study 1 is current under its name.
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(f.State().study(), 1);
    EXPECT_EQ(f.State().studyName(), QStringLiteral("Фибробронхоскопия"));
    EXPECT_FALSE(f.State().organisationName().isEmpty());
    EXPECT_EQ(f.State().departmentName(), QStringLiteral("Эндоскопическое отделение"));
    // The study selector lists every study by name and shows the current one.
    EXPECT_EQ(findControl<QComboBox>(f, "IssledovanieComboBox")->count(), 7);
    EXPECT_EQ(findControl<QComboBox>(f, "IssledovanieComboBox")->itemText(0),
              QStringLiteral("Интубация трахеи под контролем бронхоскопа"));
    EXPECT_EQ(findControl<QComboBox>(f, "IssledovanieComboBox")->currentText(),
              f.State().studyName());
    EXPECT_EQ(findControl<QComboBox>(f, "PatsientGroupComboBox")->count(), 4);
    // The root is selected, the patient panel shows, printing waits for a protocol.
    ASSERT_EQ(treeOf(f)->model()->rowCount(), 1);
    EXPECT_EQ(currentNode(f), rootNode(f));
    EXPECT_EQ(rootNode(f)->text(0), f.State().studyName());
    EXPECT_FALSE(findControl<QWidget>(f, "PatsientEditPanel")->isHidden());
    EXPECT_TRUE(findControl<QWidget>(f, "ProtocolPanel")->isHidden());
    EXPECT_FALSE(findControl<QAction>(f, "PrintAction")->isEnabled());
    // Three tabs wait until a protocol needs them.
    QStringList visibleTabs;
    for (int i = 0; i < findControl<QTabWidget>(f, "ProtocolPageControl")->count(); ++i)
        if (findControl<QTabWidget>(f, "ProtocolPageControl")->isTabVisible(i))
            visibleTabs << findControl<QTabWidget>(f, "ProtocolPageControl")->tabText(i);
    EXPECT_EQ(visibleTabs, (QStringList{QStringLiteral("Шапка"), QStringLiteral("Текст")}));
    // No protocol is current, the patient filter is the unfiltered query for organisation 1
    // ordered by upper-cased name, and study 1 is the current one.
    EXPECT_EQ(f.property("CurrentProtocolID").toString(), QString());
    EXPECT_EQ(f.property("PatsientFilter").toString(),
              QStringLiteral(" SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                             "WHERE OrganizatsiaID=1 ORDER BY UCase(FIO)"));
    EXPECT_EQ(f.property("_IssledovanieID").toInt(), 1);
    // Starting on a fresh database shows the user nothing at all.
    EXPECT_TRUE(s.prompts.shown.empty());
    // An empty register says how to begin.
    EXPECT_TRUE(findControl<QLabel>(f, "EmptyRegisterLabel")->isVisibleTo(&f));
}

// A database made before an index existed gets it when the program starts on it.
TEST(MainWindow, AnOlderDatabaseGetsTheIndexesMadeSince) {
    ProgramFolder folder;
    // The first start makes a current database; the indexes added later are then dropped to
    // imitate an older database.
    Program first = startProgram(folder.path());
    ASSERT_TRUE(first.mainWindow);
    const bool server = first.dataModule->ADOConnection.engine() == Engine::PostgreSQL;
    QStringList later = {QStringLiteral("Protocol_i4"), QStringLiteral("Protocol_i5"),
                         QStringLiteral("Protocol_i6")};
    // Patsient_key is dropped only on PostgreSQL, so that engine checks four indexes and the file
    // engine three.
    if (server)
        later << QStringLiteral("Patsient_key");
    for (const QString& index : later)
        folder.sql(QStringLiteral("DROP INDEX IF EXISTS ") + index);
    Program again = startProgram(folder.path());
    ASSERT_TRUE(again.mainWindow);
    QStringList quoted;
    for (const QString& index : later)
        quoted << u'\'' + (server ? index.toLower() : index) + u'\'';
    QSqlQuery q(again.dataModule->ADOConnection.handle());
    ASSERT_TRUE(
        q.exec((server ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname IN (")
                       : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                        "type='index' AND name IN (")) +
               quoted.join(u',') + u')'));
    ASSERT_TRUE(q.next());
    // The count equals the number dropped only if the second start recreated every one of them.
    EXPECT_EQ(q.value(0).toInt(), later.size());
}

// A workstation that starts while another is in the middle of a store does not wait for it:
// the indexes there already are asked for no lock.
TEST(MainWindow, StartsWhileAnotherWorkstationIsStoring) {
    ProgramFolder folder;
    ASSERT_TRUE(startProgram(folder.path()).mainWindow);
    TKalveroDataModule other;
    ASSERT_TRUE(other.connect(folder.path()));
    // An open transaction with a no-op UPDATE on both tables takes their write locks without
    // changing any data. The optional lets that transaction be ended at a chosen point.
    std::optional<Transaction> storing(std::in_place, other.ADOConnection);
    QSqlQuery q(other.ADOConnection.handle());
    for (const char* table : {"Protocol", "Patsient"})
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE %1 SET OrganizatsiaID=OrganizatsiaID")
                               .arg(QString::fromLatin1(table))));
    // The new start must finish in under 4 s, well inside the 5 s lock wait, so it cannot have
    // waited the lock out.
    QElapsedTimer started;
    started.start();
    Program program = startProgram(folder.path());
    ASSERT_TRUE(program.mainWindow);
    EXPECT_LT(started.elapsed(), 4000); // a wait for a lock gives up after 5 s
    storing.reset();                    // before the program ends its connection
}

// The user learns where the program looked and how a database is made.
TEST(MainWindow, NothingReachableSaysSoAndShowsNoWindow) {
    ProgramFolder folder(false);
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    EXPECT_FALSE(program.mainWindow);
    // The message must match exactly, with the folder's own paths filled in, and it must be the
    // only message.
    EXPECT_EQ(
        prompts.texts(Kind::Message),
        QStringList{QStringLiteral("Невозможно установить соединение с базой данных!\n"
                                   "Искали базу данных: файл «%1», источник данных "
                                   "«Protocol2», файл связи с данными «%2».\n"
                                   "Новую базу данных в этой папке создает команда:\n"
                                   "kalvero-db init \"%3\"")
                        .arg(folder.mainDatabase(),
                             folder.file(QStringLiteral("ProtocolConnect.udl")), folder.path())});
}

// A server named by the data link file that refuses the connection is told apart from a
// missing database: the user is sent to the data link file, never to make a database that
// would then be used instead of the server, and the password is not shown.
TEST(MainWindow, AServerThatRefusesIsNotAMissingDatabase) {
    ProgramFolder folder(false);
    const QString link = folder.file(QStringLiteral("ProtocolConnect.udl"));
    // The data link names port 1 on the local host, where the connection fails, and carries a
    // password that must not reach the message.
    writeBytes(link, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                     "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\""
                     "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;SERVER=127.0.0.1;"
                     "PORT=1;DATABASE=kalvero;UID=admin;PWD={Секрет;1}\"\r\n");
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    EXPECT_FALSE(program.mainWindow);
    const QStringList said = prompts.texts(Kind::Message);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(
        QStringLiteral("Невозможно соединиться с сервером базы данных, который назван в файле "
                       "связи с данными «%1»:\n")
            .arg(link)))
        << said[0].toStdString();
    // Neither the command that makes a database nor the password may appear, and no database file
    // may have been created in the folder in place of the server.
    EXPECT_FALSE(said[0].contains(QStringLiteral("kalvero-db init"))) << said[0].toStdString();
    EXPECT_FALSE(said[0].contains(QStringLiteral("Секрет"))) << said[0].toStdString();
    EXPECT_FALSE(QFile::exists(folder.mainDatabase()));
}

// Qt's own buttons, in every standard dialog, read Russian once the program has started.
TEST(MainWindow, StandardDialogsSpeakRussian) {
    Started s;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kalvero"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    // Accelerator ampersands are removed before comparing, since the translated button texts may
    // carry them.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'),
              QStringLiteral("Отмена"));
}

TEST(MainWindow, ADatabaseWithoutItsTablesIsAnErrorNotACrash) {
    ProgramFolder folder;
    // Removing one table from an otherwise valid database must give no window and exactly one
    // error that names the table, in any letter case.
    folder.sql(QStringLiteral("DROP TABLE IssledovanieType"));
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    EXPECT_FALSE(program.mainWindow);
    ASSERT_EQ(prompts.count(Kind::Error), 1);
    EXPECT_TRUE(prompts.texts(Kind::Error)[0].contains(QStringLiteral("IssledovanieType"),
                                                       Qt::CaseInsensitive));
}

TEST(MainWindow, OpensAsTheUserLeftItAndSaysWhatItShows) {
    ProgramFolder folder;
    // The settings file is removed before and after the test, so no earlier run's window state is
    // read and none is left behind for later tests.
    QFile::remove(SettingsStore::programFile());
    ScriptedPrompts prompts;
    {
        Program first = startProgram(folder.path());
        TKalveroForm& f = *first.mainWindow;
        EXPECT_EQ(findControl<QLabel>(f, "FilterLabel")->text(),
                  QStringLiteral("Фильтр: все пациенты"));
        // A name prefix and the two protocol flags rewrite the filter label in words, including
        // the current study's name.
        f.ApplyFilterFromSettings(QStringLiteral("П"), true, true);
        EXPECT_EQ(findControl<QLabel>(f, "FilterLabel")->text(),
                  QStringLiteral("Фильтр: фамилии на «П», с протоколами: Фибробронхоскопия, с "
                                 "неотпечатанными протоколами"));
        const QString database = findControl<QLabel>(f, "DatabaseLabel")->text();
        // Without KALVERO_TEST_PG the database is a file, shown by its native path; with it, the
        // label describes a server and must not contain the password.
        if (qEnvironmentVariableIsEmpty("KALVERO_TEST_PG")) {
            EXPECT_EQ(database,
                      QStringLiteral("База данных: ") +
                          QDir::toNativeSeparators(folder.file(QStringLiteral("Protocol2.mdb"))));
        } else {
            EXPECT_TRUE(database.startsWith(QStringLiteral("Сервер: "))) << database.toStdString();
            EXPECT_FALSE(database.contains(QStringLiteral("PWD=kalvero")))
                << database.toStdString();
        }

        f.show();
        f.resize(1000, 640);
        // The size and splitter position set here are expected back on the next start, after this
        // window is closed.
        findControl<QSplitter>(f, "Splitter")->setSizes({300, 700});
        EXPECT_TRUE(f.close());
    }
    Program again = startProgram(folder.path());
    TKalveroForm& f = *again.mainWindow;
    f.show();
    EXPECT_EQ(f.size(), QSize(1000, 640));
    // (A window that settles a pixel wider gives the tree its share of it.)
    EXPECT_NEAR(findControl<QSplitter>(f, "Splitter")->sizes().value(0), 300, 2);
    // Maximised it opens maximised, whatever screen it opens on.
    f.showMaximized();
    EXPECT_TRUE(f.close());
    // The third start runs while the second program still exists, and it must open in the
    // maximised state the second one closed in.
    Program third = startProgram(folder.path());
    EXPECT_TRUE(third.mainWindow->windowState() & Qt::WindowMaximized);
    QFile::remove(SettingsStore::programFile());
}

TEST(MainWindow, MenuAndToolBarOrders) {
    Started s;
    TKalveroForm& f = s.form();
    // By default the menu bar is hidden and the tool bar is shown.
    EXPECT_TRUE(findControl<QMenuBar>(f, "ActionMainMenuBar")->isHidden());
    EXPECT_FALSE(findControl<QToolBar>(f, "ActionToolBar")->isHidden());
    EXPECT_EQ(captions(findControl<QMenuBar>(f, "ActionMainMenuBar")->actions()),
              (QStringList{QStringLiteral("Файлы"), QStringLiteral("Настройки"),
                           QStringLiteral("Справка")}));
    // Entries on the menu bar carry no icons.
    for (QAction* a : findControl<QMenuBar>(f, "ActionMainMenuBar")->actions())
        EXPECT_TRUE(a->icon().isNull()) << a->text().toStdString();
    // The extra menu is hidden by default; once visible it takes the third visible place, between
    // the settings and help menus.
    findControl<QAction>(f, "Adition")->setVisible(true);
    EXPECT_EQ(captions(findControl<QMenuBar>(f, "ActionMainMenuBar")->actions())[2],
              QStringLiteral("Дополнительно"));
    EXPECT_EQ(captions(findControl<QAction>(f, "Files")->menu()->actions()),
              (QStringList{QStringLiteral("Просмотр и печать протокола"), QStringLiteral("Отчет"),
                           QStringLiteral("Ожидаемые результаты"), QStringLiteral("Выход")}));
    EXPECT_EQ(captions(findControl<QAction>(f, "HelpAction")->menu()->actions()),
              QStringList{QStringLiteral("О программе")});
    // The tool bar holds exactly these eight actions, in this order.
    EXPECT_EQ(
        findControl<QToolBar>(f, "ActionToolBar")->actions(),
        (QList<QAction*>{
            findControl<QAction>(f, "PrintAction"), findControl<QAction>(f, "AboutAction"),
            findControl<QAction>(f, "SettingsAction"), findControl<QAction>(f, "ReportAction"),
            findControl<QAction>(f, "PendingResultsAction"),
            findControl<QAction>(f, "WorklistAction"), findControl<QAction>(f, "ArchiveAction"),
            findControl<QAction>(f, "ExitAction")}));
    // Each tool bar action shows an icon only, uses its text as its tooltip and has no shortcut
    // key.
    for (QAction* a : findControl<QToolBar>(f, "ActionToolBar")->actions()) {
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_EQ(a->toolTip(), a->text());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_EQ(findControl<QToolBar>(f, "ActionToolBar")->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST(MainWindow, AtLeastOneBarStaysVisible) {
    Started s;
    TKalveroForm& f = s.form();
    // At start only the tool bar is visible.
    EXPECT_FALSE(findControl<QAction>(f, "MainMenuVisibleAction")->isChecked());
    EXPECT_TRUE(findControl<QAction>(f, "ToolBarVisibleAction")->isChecked());

    findControl<QAction>(f, "ToolBarVisibleAction")
        ->trigger(); // the only visible bar: a beep, nothing changes
    EXPECT_FALSE(findControl<QToolBar>(f, "ActionToolBar")->isHidden());
    EXPECT_TRUE(findControl<QAction>(f, "ToolBarVisibleAction")->isChecked());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 1);

    // With the menu bar shown first, hiding the tool bar is then allowed and causes no beep.
    findControl<QAction>(f, "MainMenuVisibleAction")->trigger();
    EXPECT_FALSE(findControl<QMenuBar>(f, "ActionMainMenuBar")->isHidden());
    EXPECT_TRUE(findControl<QAction>(f, "MainMenuVisibleAction")->isChecked());
    findControl<QAction>(f, "ToolBarVisibleAction")->trigger();
    EXPECT_TRUE(findControl<QToolBar>(f, "ActionToolBar")->isHidden());
    EXPECT_FALSE(findControl<QAction>(f, "ToolBarVisibleAction")->isChecked());

    findControl<QAction>(f, "MainMenuVisibleAction")->trigger(); // now the menu bar is the only one
    EXPECT_FALSE(findControl<QMenuBar>(f, "ActionMainMenuBar")->isHidden());
    EXPECT_TRUE(findControl<QAction>(f, "MainMenuVisibleAction")->isChecked());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 2);

    // The order matters: the tool bar is shown again before the menu bar is hidden, so neither
    // toggle is refused and the beep count stays at 2.
    findControl<QAction>(f, "ToolBarVisibleAction")->trigger();
    findControl<QAction>(f, "MainMenuVisibleAction")->trigger();
    EXPECT_TRUE(findControl<QMenuBar>(f, "ActionMainMenuBar")->isHidden());
    EXPECT_FALSE(findControl<QToolBar>(f, "ActionToolBar")->isHidden());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 2);

    // The same two toggles are offered on the tool bar and in the tree.
    std::unique_ptr<QMenu> popup(f.createPopupMenu());
    // createPopupMenu hands ownership of the new menu to the caller, hence the unique_ptr.
    EXPECT_EQ(popup->actions(), (QList<QAction*>{findControl<QAction>(f, "MainMenuVisibleAction"),
                                                 findControl<QAction>(f, "ToolBarVisibleAction")}));
    // The tree handles its own context menu through customContextMenuRequested.
    EXPECT_EQ(treeOf(f)->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(MainWindow, ExitAsksOnlyWithUnsavedChanges) {
    {
        Started s;
        s.form().show();
        // With nothing unsaved, exiting closes the window without asking anything.
        findControl<QAction>(s.form(), "ExitAction")->trigger();
        EXPECT_FALSE(s.form().isVisible());
        EXPECT_EQ(s.prompts.count(Kind::Question), 0);
    }
    {
        Started s;
        s.form().show();
        s.form().FieldChange();
        // Answers are used in order: the first question is answered no, so the window stays open,
        // and the second exit gets yes.
        s.prompts.answers = {false, true};
        findControl<QAction>(s.form(), "ExitAction")->trigger();
        EXPECT_TRUE(s.form().isVisible());
        EXPECT_EQ(s.prompts.texts(Kind::Question),
                  QStringList{QStringLiteral("Вы уверены, что хотите выйти, не сохранив последние "
                                             "изменения?")});
        findControl<QAction>(s.form(), "ExitAction")->trigger();
        EXPECT_FALSE(s.form().isVisible());
    }
    {
        Started s; // the title bar's close button asks the same question
        TKalveroForm& f = s.form();
        f.show();
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero"));
        f.FieldChange();
        // An unsaved change adds a suffix to the title.
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero (изменения не сохранены)"));
        s.prompts.answers = {false, true};
        // close returns false while the answer is no and true once it is yes, and each attempt
        // asks exactly once.
        EXPECT_FALSE(f.close());
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(s.prompts.count(Kind::Question), 1);
        EXPECT_TRUE(f.close());
        EXPECT_EQ(s.prompts.count(Kind::Question), 2);
    }
}

TEST(MainWindow, FieldChangeRemembersTheNode) {
    Started s;
    TKalveroForm& f = s.form();
    // Typing into the text memo marks the form unsaved, records the root as the node being edited
    // and mirrors the text into the KalveroText property.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Слизистая не изменена."));
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(treeOf(f)->editedNode(), rootNode(f).index());
    EXPECT_EQ(f.property("KalveroText").toString(), QStringLiteral("Слизистая не изменена."));
    // Clicking the tree with unsaved changes asks a question; answered yes, it leaves the form
    // saved.
    s.prompts.answers = {true};
    f.ProtocolTreeViewClick();
    EXPECT_TRUE(f.State().saved());
    // Writing the property works the other way round: it fills the memo and again marks the form
    // unsaved.
    f.setProperty("KalveroText", QStringLiteral("Текст модуля"));
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Текст модуля"));
}

TEST(MainWindow, AboutWindow) {
    Started s;
    QString caption;
    // Armed before the trigger, because the trigger blocks while the About window is modal.
    clickInNextModal(QStringLiteral("OKButton"), &caption);
    findControl<QAction>(s.form(), "AboutAction")->trigger();
    EXPECT_EQ(caption, QStringLiteral("О программе"));
    ASSERT_TRUE(findControl<TAboutBox>(s.form(), "AboutBox"));
    // After closing, the About box is still found as a hidden child of the main window, so its
    // labels can be read.
    EXPECT_FALSE(findControl<TAboutBox>(s.form(), "AboutBox")->isVisible());
    QStringList texts;
    for (QLabel* l : findControl<TAboutBox>(s.form(), "AboutBox")->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Kalvero")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Версия 1.1")));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    EXPECT_EQ(findControl<TAboutBox>(s.form(), "AboutBox")->minimumSize(),
              findControl<TAboutBox>(s.form(), "AboutBox")->maximumSize());
}

TEST(MainWindow, ScreenCheck) {
    Started s;
    TKalveroForm& f = s.form();
    // The free part of a screen less a title bar, up to what the work needs.
    f.CheckScreen(QSize(1024, 728));
    // 1024x728 loses 40 px for the title bar and gives 1024x688.
    EXPECT_EQ(f.size(), QSize(1024, 688));
    f.CheckScreen(QSize(1920, 1040));
    // 1920x1040 less the title bar would be 1920x1000, but the size stops at the 1280x800 the work
    // needs.
    EXPECT_EQ(f.size(), QSize(1280, 800));
    EXPECT_TRUE(s.prompts.shown.empty());
    // Below 800x600 the user is warned, and the width still follows the screen: 800 here, and 640
    // on the next call.
    f.CheckScreen(QSize(800, 480));
    EXPECT_EQ(s.prompts.texts(Kind::Warning),
              QStringList{QStringLiteral("Натройки области экрана меньше необходимых (800x600) "
                                         "для нормальной работы программы!")});
    EXPECT_EQ(f.width(), 800);
    f.CheckScreen(QSize(640, 480));
    EXPECT_EQ(f.width(), 640);
}

// The tool bar's pictures tell its actions apart; the window and the About box show the
// program's picture; a node's picture stays in sight when the node is selected.
TEST(MainWindow, PicturesTellThingsApart) {
    // The root, two patients and two protocols make up the five nodes checked below.
    Department d({{1, "Орлов Олег", "М", 1}, {2, "Белова Анна", "Ж", 1}},
                 {{1, 1, 1, 12, QDate(2026, 3, 5), 0}, {2, 1, 1, 13, QDate(2026, 3, 6), 1}});
    TKalveroForm& f = d.f();
    f.show();
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    EXPECT_FALSE(f.windowIcon().pixmap(48).isNull());
    EXPECT_FALSE(findControl<QLabel>(*findControl<TAboutBox>(f, "AboutBox"), "ProgramIcon")
                     ->pixmap()
                     .isNull());
    findControl<TAboutBox>(f, "AboutBox")->grab().save(shots + QStringLiteral("/about-box.png"));

    // Each tool bar icon, drawn on the bar's own colour, must differ from every earlier icon in
    // more than a fifth of its pixels.
    const QColor bar = findControl<QToolBar>(f, "ActionToolBar")->palette().color(QPalette::Window);
    std::vector<std::pair<QString, QImage>> seen;
    for (QAction* a : findControl<QToolBar>(f, "ActionToolBar")->actions()) {
        const QPixmap picture = a->icon().pixmap(24);
        ASSERT_FALSE(picture.isNull()) << a->text().toStdString();
        const QImage image = drawnOn(picture, bar);
        for (const auto& [other, earlier] : seen)
            EXPECT_GT(differing(image, earlier), 0.2)
                << a->text().toStdString() << " looks like " << other.toStdString();
        seen.emplace_back(a->text(), image);
    }
    // Three times as large, for a person to look at.
    const auto enlarged = [](const QPixmap& p) { return p.scaled(p.size() * 3); };
    // Only the first 220 px of the bar are captured, then scaled up threefold.
    enlarged(findControl<QToolBar>(f, "ActionToolBar")
                 ->grab(QRect(0, 0, 220, findControl<QToolBar>(f, "ActionToolBar")->height())))
        .save(shots + QStringLiteral("/tool-bar.png"));

    // Selected, a picture is drawn in its selected mode on the selection's colour.
    const QColor selection = treeOf(f)->palette().color(QPalette::Highlight);
    TreeNode root = rootNode(f);
    std::vector<TreeNode> nodes = {root};
    // A patient's children are counted only after openPatient, which fills them in.
    for (int i = 0; i < root->childCount(); ++i) {
        d.openPatient(root->child(i));
        nodes.push_back(root->child(i));
        for (int j = 0; j < root->child(i)->childCount(); ++j)
            nodes.push_back(root->child(i)->child(j));
    }
    ASSERT_EQ(nodes.size(), 5u);
    for (const TreeNode& node : nodes) {
        const QPixmap picture = node->icon(0).pixmap(16, QIcon::Selected);
        ASSERT_FALSE(picture.isNull()) << node->text(0).toStdString();
        const QImage drawn = drawnOn(picture, selection);
        QImage ground(drawn.size(), QImage::Format_RGB32);
        ground.fill(selection);
        // A selected icon drawn on the highlight colour must differ from plain highlight in over a
        // quarter of its pixels, so it does not vanish into the selection.
        EXPECT_GT(differing(drawn, ground), 0.25) << node->text(0).toStdString();
    }
    d.click(d.patientNode(QStringLiteral("Орлов Олег")));
    enlarged(treeOf(f)->grab(QRect(0, 0, 220, 100)))
        .save(shots + QStringLiteral("/tree-selected.png"));
}

// The window on the two screens it was tried on, a protocol open in both editor styles, as
// pictures under build/tests/screenshots: the buttons and every caption of the tabs in view.
TEST(MainWindow, FitsBothScreensWithAProtocolOpen) {
    // One protocol carrying text and three fields set to yes, opened on each screen and in each
    // editor style.
    Department d({{1, "Орлов Олег", "М", 1}},
                 {{1,
                   1,
                   1,
                   12,
                   QDate(2026, 3, 5),
                   0,
                   {{"ProtocolText", QStringLiteral("Слизистая бронхов не изменена.")},
                    {"Biopsia", QStringLiteral("ДА")},
                    {"Tsitologia", QStringLiteral("ДА")},
                    {"Gistologia", QStringLiteral("ДА")}}}});
    TKalveroForm& f = d.f();
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    // Each screen loses a 40 px task bar, and the window plus a 40 px title bar must still fit. On
    // a 1366x768 screen that allows a window at most 688 px high.
    const int taskBar = 40, titleBar = 40;
    for (const QSize screen : {QSize(1366, 768), QSize(1600, 1000)}) {
        f.CheckScreen(screen - QSize(0, taskBar));
        f.show();
        const TreeNode patient = d.patientNode(QStringLiteral("Орлов Олег"));
        // A name cut by a narrow tree is read whole in its tooltip.
        EXPECT_EQ(patient.index().data(Qt::ToolTipRole).toString(), QStringLiteral("Орлов Олег"));
        d.openPatient(patient);
        d.click(patient->child(0));
        for (int style : {0, 1}) {
            findControl<TProtocolPanel>(f, "ProtocolPanel")->applyEditorStyle(style);
            // Processing events lets the new editor style's layout settle before the window is
            // grabbed.
            QApplication::processEvents();
            const QString name =
                QStringLiteral("main-%1x%2-%3.png")
                    .arg(screen.width())
                    .arg(screen.height())
                    .arg(style == 0 ? QStringLiteral("sheet") : QStringLiteral("two-pages"));
            f.grab().save(shots + u'/' + name);
            EXPECT_LE(f.height() + titleBar, screen.height() - taskBar) << name.toStdString();
            for (const char* button :
                 {"SaveProtocolButton", "AddProtocolButton", "DelProtocolButton"}) {
                auto* b = findControl<QPushButton>(f, button);
                // Each button's rectangle, mapped into form coordinates, must lie wholly inside
                // the form.
                EXPECT_TRUE(f.rect().contains(QRect(b->mapTo(&f, QPoint()), b->size())))
                    << name.toStdString() << " " << button;
            }
            auto* pages = findControl<QTabWidget>(f, "ProtocolPageControl");
            auto* bar = pages->findChild<QTabBar*>();
            for (int i = 0; i < pages->count(); ++i) {
                if (!pages->isTabVisible(i))
                    continue;
                // A visible tab must be at least as wide as its caption's advance, so no caption
                // is cut short.
                EXPECT_GE(bar->tabRect(i).width(),
                          bar->fontMetrics().horizontalAdvance(pages->tabText(i)))
                    << name.toStdString() << " " << pages->tabText(i).toStdString();
            }
        }
    }
    // Maximised on a large screen: the tree takes a share of the width, the header's spare
    // height is no band under the age, and the register's hint is not shown over patients.
    f.resize(1920, 1040);
    findControl<TProtocolPanel>(f, "ProtocolPanel")->applyEditorStyle(1);
    findControl<QTabWidget>(f, "ProtocolPageControl")
        ->setCurrentWidget(findControl<QWidget>(f, "HeaderTabSheet"));
    QApplication::processEvents();
    f.grab().save(shots + QStringLiteral("/main-1920x1080.png"));
    // More than a sixth of 1920 means the tree is wider than 320 px.
    EXPECT_GT(treeOf(f)->width(), 1920 / 6);
    // The age panel may be at most 8 px taller than its edit.
    EXPECT_LE(findControl<QWidget>(f, "VozrastPanel")->height(),
              findControl<QLineEdit>(f, "VozrastMaskEdit")->height() + 8);
    // With patients present, the empty-register hint stays hidden while the root is selected.
    d.click(rootNode(f));
    EXPECT_FALSE(findControl<QLabel>(f, "EmptyRegisterLabel")->isVisibleTo(&f));

    // The search window with a long name and card.
    auto* search = findControl<TPatsientListForm>(f, "PatsientListForm");
    // One row with a long name and a long card number. The card column must be as wide as its text
    // and end inside the viewport, so nothing is cut off or scrolled out of view.
    search->setRows({{1, QStringLiteral("Константинопольская-Преображенская Александра"),
                      QStringLiteral("Ж"), QStringLiteral("АБ-1234567/2026")}});
    search->show();
    QApplication::processEvents();
    search->grab().save(shots + QStringLiteral("/search.png"));
    const QTableWidget* grid = search->StringGridPatsient;
    EXPECT_GE(grid->columnWidth(2),
              grid->fontMetrics().horizontalAdvance(QStringLiteral("АБ-1234567/2026")));
    EXPECT_LE(grid->columnViewportPosition(2) + grid->columnWidth(2), grid->viewport()->width());
    search->hide();
}
