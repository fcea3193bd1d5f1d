// The real Verificator.so in a real main window: the action's window, the live order warning,
// and what a failure leaves behind.
#include "clock.h"
#include "department.h"
#include "pluginhost.h"
#include "register.h"
#include "treenode.h"
#include "words.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

// Trees read as lines when a test fails.
void PrintTo(const QStringList& lines, std::ostream* os) {
    *os << "\n" << lines.join(u'\n').toStdString();
}

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Turns a UTF-8 literal into a QString; every Cyrillic caption compared below goes through it, so
// a wrong source encoding shows up as a failed comparison.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Pins Clock to a fixed moment for as long as it lives and unpins it with a null QDateTime. It is
// the first base of Verification, so it is built before the Department starts the program and
// destroyed after it, and the whole run sees the pinned time.
struct PinnedClock {
    PinnedClock() { Clock::pin(QDateTime(QDate(2026, 6, 1), QTime(10, 0))); }
    ~PinnedClock() { Clock::pin(QDateTime()); }
};

// The department of the register with the plug-in built beside the program.
struct Verification : PinnedClock, Department {
    // Writes the register's rows through the department's sql and the tests' dictionary, restarts
    // the program, then selects and clicks the root node so that the whole department is what a
    // check covers; kWholeTree is the tree expected from this state.
    Verification()
        : Department({}, {}, QByteArray(),
                     // The tests' plug-in folder lies two levels below the program folder.
                     {QStringLiteral("../../bin/Verificator.so=>Verificator.so")}) {
        // The lambda routes every statement of writeRegister through this department's own
        // connection.
        writeRegister([this](const QString& s) { sql(s); }, true);
        writeDictionary(dictionary(), registerWords());
        // Started again, so that it lists the register's patients.
        program = Program();
        program = startProgram(folder.path());
        selectNode(f(), rootNode(f()));
        f().ProtocolTreeViewClick();
    }
    // The tests' dictionary inside the department folder; the failure test deletes, truncates and
    // replaces this file and then writes it back.
    QString dictionary() { return folder.file(QStringLiteral("VerificatorWords2.dic")); }
    // Finds the plug-in's action by its caption among the main form's external actions; when none
    // matches it records a non-fatal failure and returns null.
    QAction* check() {
        for (QAction* a : f().ExternalActionList)
            if (a->text() == u"Проверить")
                return a;
        ADD_FAILURE() << "no action";
        return nullptr;
    }
    // The plug-in's dialog, found by object name among the main form's children; it is found even
    // while hidden, which the live order check and the double-click test rely on.
    QDialog* window() { return f().findChild<QDialog*>(QStringLiteral("VerificationForm")); }
};

// Watches for a modal window other than `except` while it lives, and acts on it from the
// event loop.
class ModalWatch {
public:
    // Every 10 ms the poll looks at the active modal widget. The first one that is not `except`
    // stops the poll, is counted, and is handed to `act` through a zero-delay timer with the modal
    // as context, so `act` runs inside the modal's own event loop and is dropped if the modal is
    // deleted first. After the first hit no more polls happen, so `shown` ends as 0 or 1. Passing
    // the outer dialog as `except` lets a nested watch wait for a window opened from that dialog.
    ModalWatch(std::function<void(QWidget*)> act, QWidget* except = nullptr) {
        QObject::connect(&m_poll, &QTimer::timeout, [this, act, except] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == except)
                return;
            m_poll.stop();
            ++shown;
            QTimer::singleShot(0, modal, [modal, act] { act(modal); });
        });
        m_poll.start(10);
        // A fallback that closes whatever modal is open after ten seconds, so a test whose `act`
        // never closes its window cannot hang. Its context is m_poll, so the timer dies with the
        // watch.
        QTimer::singleShot(10000, &m_poll, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
    }
    // 1 once a modal other than `except` was seen, else 0.
    int shown = 0;

private:
    QTimer m_poll;
};

// The tree as lines: two blanks per level, "+" before an expanded node.
QStringList lines(QTreeView* view, const QModelIndex& parent = {}, int level = 0) {
    // Walks the model depth first from `parent`, giving each row of column 0 two blanks per level,
    // then "+" when the view has it expanded, then at most 50 characters of its text. An expanded
    // top-level node "Пропущенные номера" gives "+Пропущенные номера", and its child "3" gives "
    // 3". A text that starts with a blank keeps it after the indent, which is why kWholeTree has "
    // Два  слева" with three blanks.
    QStringList out;
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        out << QString(level * 2, u' ') + (view->isExpanded(i) ? QStringLiteral("+") : QString()) +
                   i.data().toString().left(50);
        out << lines(view, i, level + 1);
    }
    return out;
}

// Pre-order search of column 0 for a node whose whole text equals `text`. The first match wins, so
// a caption that occurs under several nodes finds the earliest one. It returns an invalid index
// when nothing matches.
QModelIndex find(QTreeView* view, const QString& text, const QModelIndex& parent = {}) {
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == text)
            return i;
        const QModelIndex below = find(view, text, i);
        if (below.isValid())
            return below;
    }
    return {};
}

// Scrolls first so that the row's rectangle lies inside the viewport, then sends a right press and
// release at its centre.
void rightClick(QTreeView* view, const QModelIndex& index) {
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
}

// The tree a check of the whole department gives for the tests' register. The anomalies node is
// collapsed while the missing-numbers and order nodes are expanded, and the long conclusion is cut
// to 50 characters just as lines() cuts it.
const QStringList kWholeTree{
    u("Аномальные заключения"),
    u("  <Пустая запись>"),
    u("    Пустая строка"),
    u("   Два  слева"),
    u("    Более одного пробела"),
    u("    Пробел стоит первым"),
    u("  Два  \"О'Брайен\"\t😀"),
    u("    Более одного пробела"),
    u("  ") + longConclusion().left(50),
    u("    Слишком длинная строка"),
    u("  Рекомендована консультация"),
    u("    Возможно, данный текст не является заключением"),
    u("  Гастрит. Язва луковицы"),
    u("    Несколько заключений"),
    u("+Пропущенные номера"),
    u("  3"),
    u("  5"),
    u("  6"),
    u("+Нарушен порядок следования заключений"),
    u("  2026 [1] Орлов Иван"),
    u("    Три."),
    u("    Семь."),
    u("  2025 [3] Орлов Иван"),
    u("    Ноль"),
    u("    Семь"),
};

} // namespace

// Inside the dialog the model is tested fatally, the tree is read, and five nodes are
// right-clicked. The message count is noted after each click, then the about box is opened over
// the dialog and closed with its OK button, and the dialog is closed.
TEST(VerificatorWindow, TheFindingsTreeItsInformationAndTheAboutBox) {
    Verification d;
    QStringList tree;
    QString title, about;
    QStringList informed;
    ModalWatch watch([&](QWidget* w) {
        title = w->windowTitle();
        auto* view = w->findChild<QTreeView*>(QStringLiteral("VerificationTreeView"));
        // The tester lives only while the dialog is being inspected, so it watches every change
        // the right clicks and the about box cause in the model.
        QAbstractItemModelTester tester(view->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        tree = lines(view);
        // The conclusion node of the empty record; it is right-clicked last, and the last entry of
        // `informed` is the only one expected to be 1.
        const QModelIndex linked = find(view, u("<Пустая запись>"));
        for (const QModelIndex& i :
             {find(view, u("Пустая строка")), find(view, u("2026 [1] Орлов Иван")),
              find(view, u("Пропущенные номера")), find(view, u("5")), linked}) {
            rightClick(view, i);
            informed << QString::number(d.prompts.count(Kind::Message));
        }
        EXPECT_EQ(view->currentIndex(), linked); // the right click selected it
        // A nested watch that skips `w`, the verification dialog that is already modal, and waits
        // for the about box opened over it.
        ModalWatch box(
            [&](QWidget* b) {
                about = b->windowTitle();
                for (QLabel* l : b->findChildren<QLabel*>())
                    about += u'|' + l->text();
                b->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
            },
            w);
        w->findChild<QAction*>(QStringLiteral("AboutAction"))->trigger();
        w->close();
    });
    d.check()->trigger();
    EXPECT_EQ(watch.shown, 1);
    EXPECT_EQ(title, u("Проверка правильности заполнения протоколов"));
    EXPECT_EQ(tree, kWholeTree);
    // The finding, the order entry, the missing-numbers caption and a missing number give no
    // message when right-clicked; only the conclusion node does.
    EXPECT_EQ(informed, (QStringList{u("0"), u("0"), u("0"), u("0"), u("1")}));
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{u("Пациент: Орлов Иван\nПротокол: 2026 [2]")});
    EXPECT_EQ(about, u("О программе|Проверка правильности заполнения протоколов|Версия 1.0"));
    // The busy cursor set for the check must be restored once the dialog has been closed.
    EXPECT_FALSE(QApplication::overrideCursor()); // the hourglass is gone
}

// The scope of a check follows the main window's selection and filter, while the missing numbers
// stay the department's.
TEST(VerificatorWindow, WhatIsInViewIsChecked) {
    Verification d;
    TKalveroForm& f = d.f();
    // Selects a node and sends the click that makes the main form take it as current.
    const auto select = [&f](TreeNode node) {
        selectNode(f, node);
        f.ProtocolTreeViewClick();
    };
    // Opens the dialog, reads its tree as lines, closes it and returns the lines.
    const auto checked = [&] {
        QStringList tree;
        ModalWatch watch([&](QWidget* w) {
            tree = lines(w->findChild<QTreeView*>(QStringLiteral("VerificationTreeView")));
            w->close();
        });
        d.check()->trigger();
        return tree;
    };
    // A patient selected: his conclusions only; the numbers are the department's.
    select(d.patientNode(u("Зайцев Пётр")));
    // The patient's anomalies only, the department's missing numbers 3, 5 and 6, and an order node
    // that is expanded but empty.
    EXPECT_EQ(checked(),
              (QStringList{u("Аномальные заключения"), u("  Два  \"О'Брайен\"\t😀"),
                           u("    Более одного пробела"), u("  ") + longConclusion().left(50),
                           u("    Слишком длинная строка"), u("  Рекомендована консультация"),
                           u("    Возможно, данный текст не является заключением"),
                           u("  Гастрит. Язва луковицы"), u("    Несколько заключений"),
                           u("+Пропущенные номера"), u("  3"), u("  5"), u("  6"),
                           u("+Нарушен порядок следования заключений")}));

    // The list restricted to the study type, and a patient of it selected.
    f.State().setFilter({u("Все"), true, false});
    // The tree's filter is applied as well as the state's.
    treeOf(f)->applyFilter(u("Все"), true, false);
    select(d.patientNode(u("Орлов Иван")));
    EXPECT_EQ(checked(), (QStringList{u("Аномальные заключения"), u("  <Пустая запись>"),
                                      u("    Пустая строка"), u("   Два  слева"),
                                      u("    Более одного пробела"), u("    Пробел стоит первым"),
                                      u("+Пропущенные номера"), u("  3"), u("  5"), u("  6"),
                                      u("+Нарушен порядок следования заключений"),
                                      u("  2026 [1] Орлов Иван"), u("    Три."), u("    Семь."),
                                      u("  2025 [3] Орлов Иван"), u("    Ноль"), u("    Семь")}));

    // No protocol this year: no missing numbers' node, the anomalies' node expanded.
    Clock::pin(QDateTime(QDate(2027, 1, 10), QTime(9, 0)));
    // Opening the patient loads his protocols as children, so the loop below can select one of
    // them.
    d.openPatient(d.patientNode(u("Орлов Иван")));
    TreeNode first = d.patientNode(u("Орлов Иван"));
    for (int i = 0; i < first->childCount(); ++i)
        if (first->child(i)->text(0) == u"1 [2026]")
            select(first->child(i));
    // Makes sure the protocol selection took effect before the checked scope is compared.
    ASSERT_EQ(f.currentProtocolID(), u("1"));
    EXPECT_EQ(checked(),
              (QStringList{u("+Аномальные заключения"), u("+Нарушен порядок следования заключений"),
                           u("  2026 [1] Орлов Иван"), u("    Три."), u("    Семь.")}));
}

// A double click on a conclusion closes the dialog and selects that conclusion's patient in the
// main window, without any prompt.
TEST(VerificatorWindow, ADoubleClickOpensTheConclusionsPatient) {
    Verification d;
    ModalWatch watch([&](QWidget* w) {
        auto* view = w->findChild<QTreeView*>(QStringLiteral("VerificationTreeView"));
        const QModelIndex i = find(view, u("Рекомендована консультация"));
        view->scrollTo(i);
        const QPoint at = view->visualRect(i).center();
        // A single click comes first, so the row is current before the double click arrives.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    });
    d.check()->trigger();
    // Nothing in the watch closes the dialog, so its being hidden is the result of the double
    // click.
    EXPECT_FALSE(d.window()->isVisible());
    ASSERT_TRUE(currentNode(d.f()));
    EXPECT_EQ(currentNode(d.f())->text(0), u("Зайцев Пётр"));
    EXPECT_TRUE(d.prompts.shown.empty());
}

TEST(VerificatorWindow, AChangedConclusionListIsCheckedAtOnce) {
    Verification d;
    TKalveroForm& f = d.f();
    // The tester is attached to the hidden dialog's model before any check, so it sees every
    // change the live order check makes.
    QAbstractItemModelTester tester(
        d.window()->findChild<QTreeView*>(QStringLiteral("VerificationTreeView"))->model(),
        QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Types a conclusion into the combo box and presses Add, which sends the conclusion-list
    // notification to the plug-ins.
    const auto add = [&f](const char* text) {
        findControl<QComboBox>(f, "ZakluchenieComboBox")->setEditText(u(text));
        findControl<QPushButton>(f, "ZakluchenieAddButton")->click();
    };
    // A single conclusion cannot be out of order, so no prompt is expected.
    add("Три");
    EXPECT_TRUE(d.prompts.shown.empty());
    // In the register's words Три weighs 3 and Пять weighs 5; the list Три, Пять draws exactly one
    // order warning and fills the dialog's order node.
    add("Пять");
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{u("Не верный порядок следования заключений!")});
    auto* view = d.window()->findChild<QTreeView*>(QStringLiteral("VerificationTreeView"));
    EXPECT_EQ(lines(view), (QStringList{u("+Нарушен порядок следования заключений"), u("  0 [0] "),
                                        u("    Три"), u("    Пять")}));
    // Other messages change nothing.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(u("Слизистая розовая"));
    // A protocol text change notified with another message leaves the warning count at 1.
    d.program.mainWindow->Plugins->NotifyPlugins(u("protocolzakluchieniechange"));
    EXPECT_EQ(d.prompts.count(Kind::Message), 1);
    // Deleting the lighter one puts the list right.
    findControl<QListWidget>(f, "ZakluchenieListBox")->setCurrentRow(0);
    findControl<QPushButton>(f, "ZakluchenieDelButton")->click();
    EXPECT_EQ(d.prompts.count(Kind::Message), 1);
    EXPECT_EQ(lines(view), QStringList{u("+Нарушен порядок следования заключений")});
}

// Four ways of breaking the check, each repaired again. For every one, neither the action nor the
// live order check may show a window or leave the busy cursor, and after the repair a check gives
// the whole tree once more without restarting the program. At the end the host must still change
// patients without a prompt.
TEST(VerificatorWindow, AFailedCheckShowsNothingAndTheHostGoesOn) {
    Verification d;
    const QByteArray good = readBytes(d.dictionary());
    // A record-store file of protocol data, the wrong kind of file, used below in place of the
    // dictionary.
    const QString exchange = d.folder.file(QStringLiteral("exchange.dat"));
    recordstore::WriteRecordStoreFile(exchange, recordstore::MakeProtocolData());
    const struct {
        const char* what;
        std::function<void()> spoil, repair;
    } failures[] = {
        {"no dictionary", [&] { QFile::remove(d.dictionary()); },
         [&] { writeBytes(d.dictionary(), good); }},
        {"a truncated dictionary", [&] { writeBytes(d.dictionary(), good.left(good.size() / 2)); },
         [&] { writeBytes(d.dictionary(), good); }},
        {"an exchange file for a dictionary",
         [&] { writeBytes(d.dictionary(), readBytes(exchange)); },
         [&] { writeBytes(d.dictionary(), good); }},
        {"a database error",
         [&] { d.sql(QStringLiteral("ALTER TABLE Zakluchenie RENAME TO ZakluchenieOld")); },
         [&] { d.sql(QStringLiteral("ALTER TABLE ZakluchenieOld RENAME TO Zakluchenie")); }},
    };
    // Each failure is set up, checked for its effects and then repaired, so the cases run one
    // after another on the same program.
    for (const auto& f : failures) {
        f.spoil();
        {
            // Scoped so that this watch and its timers are gone before the watch used after the
            // repair.
            ModalWatch watch([](QWidget* w) { w->close(); });
            d.check()->trigger();
            EXPECT_EQ(watch.shown, 0) << f.what;
        }
        // The order check of a changed list ends the same way, without a warning.
        findControl<QComboBox>(d.f(), "ZakluchenieComboBox")->setEditText(u("Три"));
        findControl<QPushButton>(d.f(), "ZakluchenieAddButton")->click();
        findControl<QComboBox>(d.f(), "ZakluchenieComboBox")->setEditText(u("Пять"));
        findControl<QPushButton>(d.f(), "ZakluchenieAddButton")->click();
        EXPECT_FALSE(QApplication::overrideCursor()) << f.what;
        f.repair();
        // Empties the conclusion list, so the next case starts from no conclusions.
        findControl<QListWidget>(d.f(), "ZakluchenieListBox")->clear();
        // Only the database error may leave a prompt behind; the prompts are cleared afterwards,
        // so every case starts from none.
        EXPECT_TRUE(d.prompts.shown.empty() || f.what == std::string("a database error")) << f.what;
        d.prompts.shown.clear();
        QStringList tree;
        ModalWatch watch([&](QWidget* w) {
            tree = lines(w->findChild<QTreeView*>(QStringLiteral("VerificationTreeView")));
            w->close();
        });
        d.check()->trigger();
        EXPECT_EQ(tree, kWholeTree) << f.what;
    }
    // The form is marked saved before the patient changes; the test then expects the change to
    // raise no prompt.
    d.f().SetSaved(true);
    selectNode(d.f(), d.patientNode(u("Орлов Иван")));
    d.f().ProtocolTreeViewClick();
    EXPECT_EQ(currentNode(d.f())->text(0), u("Орлов Иван"));
    EXPECT_TRUE(d.prompts.shown.empty());
}

namespace {

// The findings of kalvero-db verify in the lines of the window's tree.
QStringList commandLines(const QByteArray& json) {
    // Builds the lines the window's tree should have from the verify command's JSON. The anomalies
    // caption gets "+" only when `missing` is empty, matching the expanded anomalies node of a
    // year without protocols. Conclusion, title, before and after texts are cut to 50 characters
    // like lines() cuts them. Findings stay as the command names them, and the test maps the
    // window's captions to those names. The missing-numbers node appears only when there are
    // numbers, while the order node is always written expanded.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const bool missing = !o[u("missing")].toArray().isEmpty();
    QStringList out{missing ? u("Аномальные заключения") : u("+Аномальные заключения")};
    for (const QJsonValue& a : o[u("anomalies")].toArray()) {
        out << u("  ") + a[u("text")].toString().left(50);
        for (const QJsonValue& f : a[u("findings")].toArray())
            out << u("    ") + f.toString();
    }
    if (missing)
        out << u("+Пропущенные номера");
    for (const QJsonValue& m : o[u("missing")].toArray())
        out << u("  ") + QString::number(m.toInt());
    out << u("+Нарушен порядок следования заключений");
    for (const QJsonValue& v : o[u("order")].toArray())
        out << u("  ") + v[u("title")].toString().left(50)
            << u("    ") + v[u("before")].toString().left(50)
            << u("    ") + v[u("after")].toString().left(50);
    return out;
}

} // namespace

TEST(VerificatorWindow, TheWindowAndTheCommandShowTheSameFindingsOfARegister) {
    Verification d;
    // Fills the folder with generated data before the edits below.
    ASSERT_TRUE(d.folder.generate(3000, 6000, 11));
    // Removing three protocol numbers of study 1 in 2026 makes sure the missing-numbers node is
    // not empty.
    d.sql(QStringLiteral("DELETE FROM Protocol WHERE IssledovanieID=1 AND Year=2026 AND Nomer IN "
                         "(3, 10, 11)"));
    // Gives three conclusions a leading blank, a double blank, a recommendation and a second
    // sentence. These are the three rows the last two expectations count.
    d.sql(QStringLiteral("UPDATE Zakluchenie SET ZakluchenieText=' Рекомендована  консультация. "
                         "Повторно' WHERE ZakluchenieID IN (1, 201, 4001)"));
    // The test dictionary is replaced by the one shipped beside the program, so the window and the
    // command judge by the same words.
    QFile::remove(d.dictionary());
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KALVERO_BIN_DIR "/VerificatorWords2.dic"), d.dictionary()));
    // Restarted so that the program lists the generated data.
    d.program = Program();
    d.program = startProgram(d.folder.path());
    QStringList tree;
    ModalWatch watch([&](QWidget* w) {
        tree = lines(w->findChild<QTreeView*>(QStringLiteral("VerificationTreeView")));
        w->close();
    });
    d.check()->trigger();

    QProcess tool;
    // The command checks the same database, study and year as the window's department-wide check.
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               {u("verify"), u("--connection"), d.folder.connectionString(), u("--study"), u("1"),
                u("--all-studies"), u("--year"), u("2026")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    // On a non-zero exit code the command's error output is printed with the failure.
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList command = commandLines(tool.readAllStandardOutput());
    // The command names its findings, the window shows their captions.
    QStringList shown = tree;
    // Finding lines carry four blanks, so only lines at that depth are rewritten from the window's
    // caption to the command's name. The caption is cut to 50 characters the way lines() shows it.
    for (int f = 0; f < 6; ++f) {
        const QStringList names{u("EmptyText"),          u("TooLong"),      u("DoubleBlank"),
                                u("SeveralConclusions"), u("LeadingBlank"), u("DoubtfulText")};
        const QStringList captions{
            u("Пустая строка"),        u("Слишком длинная строка"),
            u("Более одного пробела"), u("Несколько заключений"),
            u("Пробел стоит первым"),  u("Возможно, данный текст не является заключением")};
        shown.replaceInStrings(u("    ") + captions[f].left(50), u("    ") + names[f]);
    }
    EXPECT_EQ(shown, command);
    // More than 3000 lines show that the generated data, and not just the small register, reached
    // the window.
    EXPECT_GT(tree.size(), 3000);
    EXPECT_TRUE(tree.contains(u("+Пропущенные номера")));
    EXPECT_EQ(tree.count(u("    Возможно, данный текст не является заключением")), 3);
    EXPECT_EQ(tree.count(u("    Несколько заключений")), 3);
}
