#include "control.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "programfolder.h"
#include "qtprint.h"
#include "scriptedprompts.h"
#include "startup.h"

#include "aboutbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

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
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, buttonName, caption] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        *caption = modal->windowTitle();
        if (auto* b = modal->findChild<QAbstractButton*>(buttonName))
            QTimer::singleShot(0, b, &QAbstractButton::click);
    });
    poll->start();
    QTimer::singleShot(5000, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
}

struct Started {
    ProgramFolder folder;
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    TKalveroForm& form() { return *program.mainWindow; }
};

} // namespace

TEST(MainWindow, StartsOnANewDatabase) {
    Started s;
    ASSERT_TRUE(s.program.mainWindow);
    TKalveroForm& f = s.form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero"));
    EXPECT_EQ(f.objectName(), QStringLiteral("KalveroForm"));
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
    ASSERT_EQ(f.ProtocolTreeView->topLevelItemCount(), 1);
    EXPECT_EQ(f.ProtocolTreeView->currentItem(), f.ProtocolTreeView->topLevelItem(0));
    EXPECT_EQ(f.ProtocolTreeView->topLevelItem(0)->text(0), f.State().studyName());
    EXPECT_FALSE(findControl<QWidget>(f, "PatsientEditPanel")->isHidden());
    EXPECT_TRUE(f.ProtocolPanel->isHidden());
    EXPECT_FALSE(f.PrintAction->isEnabled());
    // Three tabs wait until a protocol needs them.
    QStringList visibleTabs;
    for (int i = 0; i < f.ProtocolPageControl->count(); ++i)
        if (f.ProtocolPageControl->isTabVisible(i))
            visibleTabs << f.ProtocolPageControl->tabText(i);
    EXPECT_EQ(visibleTabs, (QStringList{QStringLiteral("Шапка"), QStringLiteral("Текст")}));
    EXPECT_EQ(f.property("CurrentProtocolID").toString(), QString());
    EXPECT_EQ(f.property("PatsientFilter").toString(),
              QStringLiteral(" SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                             "WHERE OrganizatsiaID=1 ORDER BY UCase(FIO)"));
    EXPECT_EQ(f.property("_IssledovanieID").toInt(), 1);
    EXPECT_TRUE(s.prompts.shown.empty());
}

// The user learns where the program looked and how a database is made.
TEST(MainWindow, NothingReachableSaysSoAndShowsNoWindow) {
    ProgramFolder folder(false);
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    EXPECT_FALSE(program.mainWindow);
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

// Qt's own buttons, in every standard dialog, read Russian once the program has started.
TEST(MainWindow, StandardDialogsSpeakRussian) {
    Started s;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kalvero"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'),
              QStringLiteral("Отмена"));
}

TEST(MainWindow, ADatabaseWithoutItsTablesIsAnErrorNotACrash) {
    ProgramFolder folder;
    folder.sql(QStringLiteral("DROP TABLE IssledovanieType"));
    ScriptedPrompts prompts;
    Program program = startProgram(folder.path());
    EXPECT_FALSE(program.mainWindow);
    ASSERT_EQ(prompts.count(Kind::Error), 1);
    EXPECT_TRUE(prompts.texts(Kind::Error)[0].contains(QStringLiteral("IssledovanieType"),
                                                       Qt::CaseInsensitive));
}

TEST(MainWindow, MenuAndToolBarOrders) {
    Started s;
    TKalveroForm& f = s.form();
    EXPECT_TRUE(f.ActionMainMenuBar->isHidden());
    EXPECT_FALSE(f.ActionToolBar->isHidden());
    EXPECT_EQ(captions(f.ActionMainMenuBar->actions()),
              (QStringList{QStringLiteral("Файлы"), QStringLiteral("Настройки"),
                           QStringLiteral("Справка")}));
    for (QAction* a : f.ActionMainMenuBar->actions())
        EXPECT_TRUE(a->icon().isNull()) << a->text().toStdString();
    f.Adition->setVisible(true);
    EXPECT_EQ(captions(f.ActionMainMenuBar->actions())[2], QStringLiteral("Дополнительно"));
    EXPECT_EQ(captions(f.Files->menu()->actions()),
              (QStringList{QStringLiteral("Просмотр и печать протокола"), QStringLiteral("Отчет"),
                           QStringLiteral("Ожидаемые результаты"), QStringLiteral("Выход")}));
    EXPECT_EQ(captions(f.HelpAction->menu()->actions()),
              QStringList{QStringLiteral("О программе")});
    EXPECT_EQ(f.ActionToolBar->actions(),
              (QList<QAction*>{f.PrintAction, f.AboutAction, f.SettingsAction, f.ReportAction,
                               f.PendingResultsAction, f.ExitAction}));
    for (QAction* a : f.ActionToolBar->actions()) {
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_EQ(a->toolTip(), a->text());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_EQ(f.ActionToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST(MainWindow, AtLeastOneBarStaysVisible) {
    Started s;
    TKalveroForm& f = s.form();
    EXPECT_FALSE(f.MainMenuVisibleAction->isChecked());
    EXPECT_TRUE(f.ToolBarVisibleAction->isChecked());

    f.ToolBarVisibleAction->trigger(); // the only visible bar: a beep, nothing changes
    EXPECT_FALSE(f.ActionToolBar->isHidden());
    EXPECT_TRUE(f.ToolBarVisibleAction->isChecked());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 1);

    f.MainMenuVisibleAction->trigger();
    EXPECT_FALSE(f.ActionMainMenuBar->isHidden());
    EXPECT_TRUE(f.MainMenuVisibleAction->isChecked());
    f.ToolBarVisibleAction->trigger();
    EXPECT_TRUE(f.ActionToolBar->isHidden());
    EXPECT_FALSE(f.ToolBarVisibleAction->isChecked());

    f.MainMenuVisibleAction->trigger(); // now the menu bar is the only one
    EXPECT_FALSE(f.ActionMainMenuBar->isHidden());
    EXPECT_TRUE(f.MainMenuVisibleAction->isChecked());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 2);

    f.ToolBarVisibleAction->trigger();
    f.MainMenuVisibleAction->trigger();
    EXPECT_TRUE(f.ActionMainMenuBar->isHidden());
    EXPECT_FALSE(f.ActionToolBar->isHidden());
    EXPECT_EQ(s.prompts.count(Kind::Beep), 2);

    // The same two toggles are offered on the tool bar and in the tree.
    std::unique_ptr<QMenu> popup(f.createPopupMenu());
    EXPECT_EQ(popup->actions(), (QList<QAction*>{f.MainMenuVisibleAction, f.ToolBarVisibleAction}));
    EXPECT_EQ(f.ProtocolTreeView->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(MainWindow, ExitAsksOnlyWithUnsavedChanges) {
    {
        Started s;
        s.form().show();
        s.form().ExitAction->trigger();
        EXPECT_FALSE(s.form().isVisible());
        EXPECT_EQ(s.prompts.count(Kind::Question), 0);
    }
    {
        Started s;
        s.form().show();
        s.form().FieldChange();
        s.prompts.answers = {false, true};
        s.form().ExitAction->trigger();
        EXPECT_TRUE(s.form().isVisible());
        EXPECT_EQ(s.prompts.texts(Kind::Question),
                  QStringList{QStringLiteral("Вы уверены, что хотите выйти, не сохранив последние "
                                             "изменения?")});
        s.form().ExitAction->trigger();
        EXPECT_FALSE(s.form().isVisible());
    }
    {
        Started s; // the title bar's close button asks the same question
        TKalveroForm& f = s.form();
        f.show();
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero"));
        f.FieldChange();
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Kalvero (изменения не сохранены)"));
        s.prompts.answers = {false, true};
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
    f.ProtocolMemo->setPlainText(QStringLiteral("Слизистая не изменена."));
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(f.FEditedNode, f.ProtocolTreeView->topLevelItem(0));
    EXPECT_EQ(f.property("KalveroText").toString(), QStringLiteral("Слизистая не изменена."));
    s.prompts.answers = {true};
    f.ProtocolTreeViewClick();
    EXPECT_TRUE(f.State().saved());
    f.setProperty("KalveroText", QStringLiteral("Текст модуля"));
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(f.ProtocolMemo->toPlainText(), QStringLiteral("Текст модуля"));
}

TEST(MainWindow, AboutWindow) {
    Started s;
    QString caption;
    clickInNextModal(QStringLiteral("OKButton"), &caption);
    s.form().AboutAction->trigger();
    EXPECT_EQ(caption, QStringLiteral("О программе"));
    ASSERT_TRUE(s.form().AboutBox);
    EXPECT_FALSE(s.form().AboutBox->isVisible());
    QStringList texts;
    for (QLabel* l : s.form().AboutBox->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Kalvero")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Версия 1.1")));
    EXPECT_EQ(s.form().AboutBox->minimumSize(), s.form().AboutBox->maximumSize());
}

TEST(MainWindow, ScreenCheck) {
    Started s;
    TKalveroForm& f = s.form();
    f.CheckScreen(QSize(1024, 768));
    EXPECT_EQ(f.pos(), QPoint(0, 0));
    EXPECT_EQ(f.size(), QSize(800, 575));
    EXPECT_TRUE(s.prompts.shown.empty());
    f.CheckScreen(QSize(800, 480));
    EXPECT_EQ(s.prompts.texts(Kind::Warning),
              QStringList{QStringLiteral("Натройки области экрана меньше необходимых (800x600) "
                                         "для нормальной работы программы!")});
    EXPECT_EQ(f.width(), 800);
    f.CheckScreen(QSize(640, 480));
    EXPECT_EQ(f.width(), 640);
}
