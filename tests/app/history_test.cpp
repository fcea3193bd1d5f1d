// "История изменений" driven as a user does: a protocol written five times, its versions shown.
#include "clock.h"
#include "department.h"
#include "historyform.h"
#include "printform.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextBrowser>
#include <QThread>

#include <csignal>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Looks the button up by object name and clicks it with the left mouse button through QTest, so
// the form reacts as it would to a user's click rather than to a direct slot call.
void press(TKalveroForm& f, const char* button) {
    QTest::mouseClick(findControl<QPushButton>(f, button), Qt::LeftButton);
}

// Replaces the whole text of the named plain-text edit; setPlainText emits the edit's textChanged
// signal, so the form treats the new text as typed.
void edit(TKalveroForm& f, const char* memo, const QString& text) {
    findControl<QPlainTextEdit>(f, memo)->setPlainText(text);
}

// Shows the protocol and answers that it was printed.
void printAndConfirm(TKalveroForm& f) {
    // The handler is registered before the action is triggered because the print window is modal
    // and trigger does not return until it closes. The inner handler is armed inside the print
    // handler, before the print window is closed, so it is already waiting when the confirmation
    // window opens next.
    whenModal([](QWidget* print) {
        whenModal([](QWidget* confirmation) {
            qobject_cast<TPrintResultForm*>(confirmation)->YesButton->click();
        });
        print->close();
    });
    findControl<QAction>(f, "PrintAction")->trigger();
}

} // namespace

TEST(History, FiveVersionsWithTheirChangesAndThePrintedOneReprinted) {
    // Each step gets its own pinned time so that the five versions carry distinct timestamps:
    // 9:00, 10:00, 11:00 and 12:00 on one day, then 8:30 on the next.
    Clock::pin(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    Department d({{1, "Орлов Олег", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов Олег")));
    // A new protocol for the clicked patient; the header fields, text, conclusion and doctor below
    // are filled in before it is added as version 1.
    press(f, "NewProtocolButton");
    findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("57"));
    edit(f, "AdresMemo", QStringLiteral("г. Тверь, ул. Советская, 5"));
    findControl<QLineEdit>(f, "IstorEdit")->setText(QStringLiteral("И-775"));
    findControl<QComboBox>(f, "OtdelenieComboBox")->setEditText(QStringLiteral("Пульмонология"));
    edit(f, "AnamnezMemo", QStringLiteral("Кашель 3 мес."));
    findControl<QComboBox>(f, "AnesteziaComboBox")->setEditText(QStringLiteral("Местная"));
    edit(f, "ProtocolMemo", QStringLiteral("Слизистая розовая."));
    findControl<QComboBox>(f, "ZakluchenieComboBox")->setEditText(QStringLiteral("Бронхит."));
    press(f, "ZakluchenieAddButton");
    findControl<QComboBox>(f, "VrachComboBox")->setEditText(QStringLiteral("Смирнов А.В."));
    press(f, "VrachAddButton");
    press(f, "AddProtocolButton"); // 1
    Clock::pin(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    edit(f, "ProtocolMemo", QStringLiteral("Слизистая гиперемирована."));
    // Only the protocol text differs from version 1, and pressing save records it as version 2.
    press(f, "SaveProtocolButton"); // 2
    Clock::pin(QDateTime(QDate(2026, 3, 2), QTime(11, 0)));
    edit(f, "AdresMemo", QStringLiteral("г. Тверь, ул. Советская, 7"));
    // Version 3 changes the address alone; the history window is later expected to show that as
    // its only marked change.
    press(f, "SaveProtocolButton"); // 3
    Clock::pin(QDateTime(QDate(2026, 3, 2), QTime(12, 0)));
    // Printing at 12:00 becomes version 4, the printed one, which the history window later shows
    // in bold.
    printAndConfirm(f); // 4
    Clock::pin(QDateTime(QDate(2026, 3, 3), QTime(8, 30)));
    edit(f, "ProtocolMemo", QStringLiteral("Слизистая гиперемирована, отёчна."));
    press(f, "SaveProtocolButton"); // 5
    // Nothing said but, at the first print, that this department has no pictures' plug-in.
    ASSERT_EQ(int(d.prompts.shown.size()), d.prompts.count(Kind::Warning))
        << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    // Any warning must be the one about printing without pictures. Together with the check below,
    // at most one such warning may appear across the whole run.
    for (const QString& warning : d.prompts.texts(Kind::Warning))
        EXPECT_TRUE(warning.startsWith(u"Протокол печатается без снимков"))
            << warning.toStdString();
    EXPECT_LE(d.prompts.count(Kind::Warning), 1);
    // A snapshot of the stored protocol text, compared after the history window has been opened
    // and a version printed, to show that both only read.
    const auto stored = rows(d, QStringLiteral("SELECT ProtocolText FROM Protocol"));

    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    bool seen = false, printed = false;
    // Registered before the history button is pressed, because that press blocks while the modal
    // form is open. An ASSERT inside the lambda returns only from the lambda, so seen and printed
    // then stay false and the checks after the press report it.
    whenModal([&](QWidget* modal) {
        auto* form = qobject_cast<TProtocolHistoryForm*>(modal);
        ASSERT_TRUE(form);
        seen = true;
        EXPECT_EQ(form->windowTitle(), QStringLiteral("История изменений"));
        EXPECT_TRUE(findControl<QLabel>(*form, "HistoryNoteLabel")->isHidden());
        auto* list = findControl<QTreeWidget>(*form, "HistoryVersionList");
        // The list holds the versions oldest first. Column 4 names the kind of change and column 1
        // its time; row 1 is version 2, saved at the 10:00 pin.
        ASSERT_EQ(list->topLevelItemCount(), 5);
        QStringList kinds;
        for (int i = 0; i < 5; ++i)
            kinds << list->topLevelItem(i)->text(4);
        EXPECT_EQ(kinds, (QStringList{QStringLiteral("Добавлен"), QStringLiteral("Сохранён"),
                                      QStringLiteral("Сохранён"), QStringLiteral("Напечатан"),
                                      QStringLiteral("Сохранён")}));
        EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("02.03.2026 10:00:00"));
        // Only row 3, the printed version 4, is drawn in bold.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(list->topLevelItem(i)->font(0).bold(), i == 3) << i;
        // The latest version is shown first, its change against the printed one marked.
        EXPECT_EQ(list->currentItem(), list->topLevelItem(4));
        // Version 5 is compared against version 4, the printed one. Between them only the protocol
        // text changed, so exactly one "было: " mark is expected, and the new text must appear.
        auto* view = findControl<QTextBrowser>(*form, "HistoryVersionView");
        EXPECT_TRUE(view->toHtml().contains(QStringLiteral("было: ")));
        EXPECT_TRUE(
            view->toPlainText().contains(QStringLiteral("Слизистая гиперемирована, отёчна.")));
        EXPECT_EQ(view->toPlainText().count(QStringLiteral("было: ")), 1);
        // The third version changed the address alone.
        list->setCurrentItem(list->topLevelItem(2));
        // Version 3 is compared against version 2, so its single mark carries the address as it
        // was before the change.
        const QString third = view->toPlainText();
        EXPECT_EQ(third.count(QStringLiteral("было: ")), 1);
        EXPECT_TRUE(third.contains(QStringLiteral("было: г. Тверь, ул. Советская, 5")));
        // A fixed size keeps the saved screenshot the same shape from run to run.
        form->resize(900, 700);
        form->grab().save(shots + QStringLiteral("/history-window.png"));

        // Selecting version 4 and printing it must show that version's number and text, not the
        // latest text.
        list->setCurrentItem(list->topLevelItem(3));
        // Armed before the print button is clicked, because that click blocks while the print
        // window is modal.
        whenModal([&](QWidget* print) {
            auto* window = qobject_cast<TPrintForm*>(print);
            ASSERT_TRUE(window);
            const QString text = window->WebBrowser->toPlainText();
            EXPECT_TRUE(text.contains(QStringLiteral("Версия 4 от 02.03.2026 12:00:00")));
            EXPECT_TRUE(text.contains(QStringLiteral("Слизистая гиперемирована.")));
            // The word checked here appears only in version 5's text, so its absence shows that
            // the print used version 4.
            EXPECT_FALSE(text.contains(QStringLiteral("отёчна")));
            EXPECT_TRUE(text.contains(QStringLiteral("Орлов Олег")));
            window->resize(700, 800);
            window->grab().save(shots + QStringLiteral("/history-printed-version.png"));
            printed = true;
            window->close();
        });
        findControl<QPushButton>(*form, "PrintVersionButton")->click();
        form->close();
    });
    // Pressing the button runs the modal handler above. seen and printed become true only if both
    // the history window and the print window actually opened.
    press(f, "HistoryProtocolButton");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(printed);
    // Looking and printing changed nothing stored.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolText FROM Protocol")), stored);
    // Opening the history and printing a version added no history rows; five remain.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT count(*) FROM ProtocolHistory")),
              QList<QVariantList>{{5}});
    // The form's unsaved-changes state stays clear after only looking and printing.
    EXPECT_TRUE(f.State().saved());
    Clock::pin(QDateTime());
}

// A protocol stored before the history began, opened from the tree's menu.
TEST(History, AProtocolFromBeforeSaysSo) {
    // The fixture stores one protocol directly, so no history row exists for it.
    Department d({{1, "Орлов Олег", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0}});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов Олег"));
    d.openPatient(patient);
    TPatientTree* tree = treeOf(f);
    // The context menu is requested at the centre of the protocol node, the patient's first child,
    // as a right-click there would request it.
    const QRect node = tree->visualRect(patient->child(0).index());
    emit tree->customContextMenuRequested(node.center());
    auto* menu = findControl<QMenu>(f, "ProtocolPopupMenu");
    ASSERT_TRUE(menu);
    QString note;
    // -1 marks that the handler never ran, and the check for 0 below then reports it.
    int versions = -1;
    whenModal([&](QWidget* modal) {
        auto* form = qobject_cast<TProtocolHistoryForm*>(modal);
        ASSERT_TRUE(form);
        note = findControl<QLabel>(*form, "HistoryNoteLabel")->text();
        versions = form->versionCount();
        // With no versions there is nothing to print, so the print button is disabled.
        EXPECT_FALSE(findControl<QPushButton>(*form, "PrintVersionButton")->isEnabled());
        form->close();
    });
    menu->findChild<QAction*>(QStringLiteral("ProtocolHistoryAction"))->trigger();
    EXPECT_EQ(versions, 0);
    EXPECT_EQ(note, QStringLiteral("Протокол записан до начала ведения истории изменений: его "
                                   "история начнётся с его следующего изменения."));
}

// Another workstation storing a protocol without a pause is killed at moments that fall
// anywhere in its stores; each time the protocol as stored and its last version agree.
TEST(History, AKillDuringAStoreLeavesTheChangeAndItsRowTogetherOrNeither) {
    Department d({{1, "Орлов", "М", 1}}, {});
    // Starts the workstation program on this database with a mode, the patient and a count of 1.
    // Merged channels let its status words be read with readAll.
    auto start = [&d](QProcess& other, const char* mode) {
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral(KALVERO_TEST_WORKSTATION),
                    {d.folder.path(), QString::fromLatin1(mode), QStringLiteral("Орлов"),
                     QStringLiteral("1")});
    };
    {
        QProcess adding;
        // One protocol is added first, and the run is awaited until it reports "done", so the
        // storing loop has a protocol to rewrite.
        start(adding, "--add-protocol");
        ASSERT_TRUE(adding.waitForFinished(60000));
        ASSERT_TRUE(adding.readAll().startsWith("done"));
    }
    // Runs the database tool's history check on the folder and returns its exit code and output;
    // the test takes an exit code of 0 as agreement.
    auto verify = [&d] {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                   {QStringLiteral("history"), QStringLiteral("verify"), d.folder.path()});
        EXPECT_TRUE(tool.waitForFinished(60000));
        return std::pair(tool.exitCode(), QString::fromUtf8(tool.readAll()));
    };
    auto versions = [&d] {
        return rows(d, QStringLiteral("SELECT count(*) FROM ProtocolHistory"))[0][0].toInt();
    };
    int before = 0;
    // Kill delays in milliseconds, spread unevenly so that the kills land at different points of
    // successive stores.
    for (int delay : {0, 2, 5, 9, 14, 23, 37, 61}) {
        QProcess other;
        start(other, "--store-forever");
        // Waits for the word "storing", so each delay is counted from after storing began.
        ASSERT_TRUE(other.waitForReadyRead(60000));
        const QByteArray started = other.readAll();
        ASSERT_TRUE(started.startsWith("storing")) << started.toStdString();
        QThread::msleep(delay);
        ::kill(pid_t(other.processId()), SIGKILL);
        ASSERT_TRUE(other.waitForFinished(10000));
        EXPECT_EQ(other.exitStatus(), QProcess::CrashExit);
        const auto [code, found] = verify();
        EXPECT_EQ(code, 0) << delay << ": " << found.toStdString();
        // It stored at least once each time, and nothing it stored is without its row.
        const int now = versions();
        // before carries the row count from round to round, so every kill must leave more history
        // rows than the previous round did.
        EXPECT_GT(now, before) << delay;
        before = now;
    }
    // The newest history row by version number must contain the protocol's current text: the last
    // store that survived and its row match.
    const QString last = rows(d, QStringLiteral("SELECT Content FROM ProtocolHistory ORDER BY "
                                                "Version DESC"))[0][0]
                             .toString();
    EXPECT_TRUE(last.contains(
        rows(d, QStringLiteral("SELECT ProtocolText FROM Protocol"))[0][0].toString()));
}
