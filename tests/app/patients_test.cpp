/*
 * Drives the patient register of the main window through small department fixtures and whole
 * program starts, checking adding, editing, deleting, ordering, filtering, searching and the
 * reading of protocols. Each test acts as a user would, by clicking, typing and keying, and
 * compares the texts and counts of the prompts shown. Where a question is asked, the answers put
 * in `d.prompts.answers` beforehand decide how it goes. The search window is modal, so a queued
 * callback that answers it is set up before the click that opens it. Register tests compare a
 * running window against a fresh start on the same folder, or against one statement that reads the
 * whole register.
 */
#include "connection.h"
#include "control.h"
#include "department.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "patientstatements.h"
#include "patsientlistform.h"
#include "programfolder.h"
#include "qtprint.h"
#include "scriptedprompts.h"
#include "startup.h"
#include "treenode.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Answers the modal search window once it is up: selects `row` if it is not negative, then presses
// Choose or Cancel.
void answerSearchWindow(int row, bool choose) {
    // A zero timer runs only once the event loop turns, which here is inside the search window's
    // own modal loop. The click that opens the window does not return until the window closes.
    QTimer::singleShot(0, [row, choose] {
        auto* form = qobject_cast<TPatsientListForm*>(QApplication::activeModalWidget());
        if (!form) {
            // The window is not modal yet, so this tries again every 20 ms. It keeps trying for as
            // long as no search window appears.
            QTimer::singleShot(20, [row, choose] { answerSearchWindow(row, choose); });
            return;
        }
        // A negative row leaves the grid's selection as the window set it.
        if (row >= 0)
            form->StringGridPatsient->selectRow(row);
        (choose ? form->ChooseButton : form->CancelButton)->click();
    });
}

QStringList gridNames(const TPatsientListForm& form) {
    QStringList out;
    // Reads column 0 of every row, and expects each row to have an item there.
    for (int r = 0; r < form.StringGridPatsient->rowCount(); ++r)
        out << form.StringGridPatsient->item(r, 0)->text();
    return out;
}

// Clicks "Найти" and returns the names the search window lists; with `chooseRow`, chooses
// that row, otherwise cancels.
QStringList searchNames(TKalveroForm& f, int chooseRow = -1) {
    // Must be queued before the click, since the click blocks in the search window until this
    // answer closes it.
    answerSearchWindow(chooseRow, chooseRow >= 0);
    QTest::mouseClick(findControl<QPushButton>(f, "PatsientSearchButton"), Qt::LeftButton);
    // The window has closed by now, but the form still exists as a named child, so its grid still
    // holds what it listed.
    return gridNames(*findControl<TPatsientListForm>(f, "PatsientListForm"));
}

// Protocol dates shared by the fixtures below. Jan 10 is the later one.
const QDate jan5(2024, 1, 5), jan10(2024, 1, 10);

} // namespace

TEST(Patients, AddingChecksInOrderAndStoresTheNormalisedName) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    f.show();
    // Empty name and no group chosen. The only message expected is about the group, so the group
    // is checked before the name.
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QString());
    QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    EXPECT_EQ(
        d.prompts.texts(Kind::Message),
        QStringList{QStringLiteral("Следует сначала выбрать группу (канал госпистализации), к "
                                   "которой относится пациент!")});

    // Index 1 picks a real group, so the checks below get past the group.
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(1);
    // What is typed, the message, and the field it names, where the user types next.
    const std::tuple<const char*, const char*, const char*> steps[] = {
        {"", "Заполните, пожалуйста, Ф.И.О.", "PatsientEdit"},
        {"   ", "Заполните, пожалуйста, Ф.И.О.", "PatsientEdit"},
        {"  Иванов   Иван  ", "Укажите, пожалуйста, пол.", "PolComboBox"},
    };
    // Blank and all-space names fail the same way. The padded name passes, and then sex is the
    // next thing checked.
    for (const auto& [typed, message, field] : steps) {
        // Cleared so that each step sees only its own message.
        d.prompts.shown.clear();
        findControl<QLineEdit>(f, "PatsientEdit")->setText(QString::fromUtf8(typed));
        QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
        EXPECT_EQ(d.prompts.texts(Kind::Message), QStringList{QString::fromUtf8(message)});
        EXPECT_EQ(f.focusWidget(), findControl<QWidget>(f, field));
    }
    // The padded "  Иванов   Иван  " comes back with its leading spaces dropped, each inner run
    // made one space, and one trailing space kept. The field shows that same text.
    EXPECT_EQ(findControl<QLineEdit>(f, "PatsientEdit")->text(),
              QStringLiteral("Иванов Иван ")); // the user sees it
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    d.prompts.shown.clear();
    QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Ведите, пожалуйста, номер амбулаторной карты.")});
    // The card mixes a quote, a percent sign, braces, a backslash and a character outside the
    // basic plane. The test expects it stored and shown back unchanged.
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("О'Нил 100% {x} \\ 😀"));
    QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Иванов Иван ")});
    EXPECT_TRUE(f.State().saved());
    // The first patient in an empty register gets ID 1.
    EXPECT_EQ(treeOf(f)->maxPatientID(), 1);
    // The new patient is selected, his card on the panel.
    EXPECT_EQ(currentNode(f), d.patientNode(QStringLiteral("Иванов Иван ")));
    EXPECT_FALSE(findControl<QPushButton>(f, "NewProtocolButton")->isHidden());
    EXPECT_EQ(findControl<QLineEdit>(f, "KartaEdit")->text(),
              QStringLiteral("О'Нил 100% {x} \\ 😀"));
    // The group chosen before adding stays chosen.
    EXPECT_EQ(findControl<QComboBox>(f, "PatsientGroupComboBox")->currentIndex(), 1);

    // The same name and card again: asked first, and No stores nothing.
    d.click(rootNode(f));
    // The padded form again, so the duplicate check compares the normalised name.
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("  Иванов   Иван  "));
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("О'Нил 100% {x} \\ 😀"));
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(1);
    // The duplicate question below is answered No.
    d.prompts.answers = {false};
    QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    // There are two spaces after the name because the stored name keeps its trailing space and the
    // question adds one.
    EXPECT_EQ(d.prompts.texts(Kind::Question),
              QStringList{QStringLiteral("Пациент Иванов Иван  с амб. картой № О'Нил 100% {x} "
                                         "\\ 😀 уже есть в списке. Добавить ещё одного?")});
    EXPECT_EQ(d.patientNames().size(), 1);
    // Another card is another patient; Enter on the focused button adds him.
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("2"));
    findControl<QPushButton>(f, "AddPatsientButton")->setFocus();
    // Return on a focused push button clicks it.
    QTest::keyClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::Key_Return);
    EXPECT_EQ(d.patientNames().size(), 2);
    EXPECT_EQ(d.prompts.count(Kind::Question), 1);
}

TEST(Patients, ChangingAPatientMarksUnsavedOnlyOnAPatientNode) {
    Department d({{1, "Петров Пётр", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    // With the root selected, editing the fields does not mark anything unsaved.
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("что-то"));
    EXPECT_TRUE(f.State().saved()); // root selected
    // Selecting the patient loads his fields, and loading them does not count as a change.
    d.click(d.patientNode(QStringLiteral("Петров Пётр")));
    EXPECT_TRUE(f.State().saved());
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Петров  Петр"));
    EXPECT_FALSE(f.State().saved());
    // Saving through Edit stores the normalised name: the double space becomes one.
    QTest::mouseClick(findControl<QPushButton>(f, "EditButton"), Qt::LeftButton);
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Петров Петр")});
    // The node keeps its selection under the new name.
    EXPECT_EQ(currentNode(f), d.patientNode(QStringLiteral("Петров Петр")));
}

TEST(Patients, DeletingIsRefusedWhileProtocolsExistInAnyStudy) {
    // The one protocol belongs to patient 1 in study 2. Deletion is refused even though study 1 is
    // the one shown.
    Department d({{1, "Сидоров", "М", 1}, {2, "Кузнецова", "Ж", 2}}, {{1, 1, 2, 1, jan5, 0}});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Сидоров")));
    QTest::mouseClick(findControl<QPushButton>(f, "DeletePatsientButton"), Qt::LeftButton);
    EXPECT_EQ(
        d.prompts.texts(Kind::Message),
        QStringList{QStringLiteral("Пациент Сидоров не может быть удален, \n для него имеются "
                                   "протоколы!")});
    d.prompts.shown.clear();

    d.click(d.patientNode(QStringLiteral("Кузнецова")));
    findControl<QLineEdit>(f, "KartaEdit")
        ->setText(QStringLiteral("изменено")); // pending, and lost with the patient
    // The first attempt is answered No and deletes nothing. The second, below, is answered Yes.
    d.prompts.answers = {false};
    QTest::mouseClick(findControl<QPushButton>(f, "DeletePatsientButton"), Qt::LeftButton);
    EXPECT_EQ(d.patientNames().size(), 2);
    d.prompts.answers = {true};
    QTest::mouseClick(findControl<QPushButton>(f, "DeletePatsientButton"), Qt::LeftButton);
    // One confirmation question per attempt, so the same text appears twice.
    EXPECT_EQ(d.prompts.texts(Kind::Question),
              (QStringList{
                  QStringLiteral("Вы уверены, что хотите удалить реквизиты пациента Кузнецова?"),
                  QStringLiteral("Вы уверены, что хотите удалить реквизиты пациента Кузнецова?")}));
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Пациент Кузнецова удален!")});
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Сидоров")});
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(d.prompts.count(Kind::Question), 2); // nothing asked about the lost change
}

TEST(Patients, TheTreeOrdersNamesAndFiltersThem) {
    // Fixture names mix lower- and upper-case first letters and a "ё", to test ordering. Protocols
    // 1 and 2 both belong to patient 1.
    Department d({{1, "борисов", "М", 1},
                  {2, "Алексеева", "Ж", 1},
                  {3, "ёлкин", "М", 1},
                  {4, "Белов", "М", 1},
                  {5, "Егоров", "М", 1}},
                 {{1, 1, 1, 10, jan5, 0},
                  {2, 1, 1, 2, jan10, 0},
                  {3, 2, 2, 1, jan5, 1},
                  {4, 4, 1, 3, jan10, 1}});
    TKalveroForm& f = d.f();
    // Expected order ignores case and sorts Ё with Е: "Егоров" comes before "ёлкин" because "г"
    // comes before "л".
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Алексеева"), QStringLiteral("Белов"),
                                             QStringLiteral("борисов"), QStringLiteral("Егоров"),
                                             QStringLiteral("ёлкин")}));
    // The letter filter matches both cases: "Белов" and "борисов".
    f.ApplyFilterFromSettings(QStringLiteral("Б"), false, false);
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Белов"), QStringLiteral("борисов")}));
    // Of the protocols, only patient 1's two state-0 protocols in study 1 fit this filter, and
    // "борисов" is listed once for both.
    f.ApplyFilterFromSettings(QStringLiteral("Все"), false, true);
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("борисов")}); // listed once
    // Patients 1 and 4 have protocols in study 1, and patient 2's protocol is in study 2.
    f.ApplyFilterFromSettings(QStringLiteral("Все"), true, false);
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Белов"), QStringLiteral("борисов")}));
    // Refiltering leaves the root selected.
    EXPECT_EQ(currentNode(f), rootNode(f));

    // A study change rebuilds the tree for the new study; nothing is selected.
    f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    EXPECT_EQ(f.State().study(), 2);
    EXPECT_EQ(rootNode(f)->text(0), QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    // The second flag is still on, and only patient 2 has a protocol in study 2.
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Алексеева")});
    EXPECT_EQ(currentNode(f), nullptr);
}

// A study change shows the new study's protocols under the same register and whatever was
// written meanwhile, by this workstation or another.
TEST(Patients, AStudyChangeShowsTheNewStudyAndEveryWrite) {
    // Protocol 7 is in study 1 and protocol 10 is in study 2, both for patient 1.
    Department d({{1, "Орлов", "М", 1}, {2, "Зайцев", "М", 1}},
                 {{7, 1, 1, 10, jan10, 1}, {10, 1, 2, 1, QDate(2025, 1, 1), 0}});
    TKalveroForm& f = d.f();
    f.show();
    // Opening reads his protocols. Only then does child 0 exist to click.
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    ASSERT_EQ(f.State().protocolID(), 7);

    // Clicks the root first so that the change does not leave a protocol node. Each change is
    // expected to leave nothing selected.
    auto change = [&](const QString& study) {
        d.click(rootNode(f));
        f.IssledovanieComboBoxChange(study);
        EXPECT_EQ(currentNode(f), nullptr);
    };
    change(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    TreeNode orlov = d.patientNode(QStringLiteral("Орлов"));
    // After the change his node is collapsed, holds no protocols yet and still shows an expand
    // mark.
    EXPECT_FALSE(orlov->isExpanded());
    EXPECT_EQ(orlov->childCount(), 0);
    EXPECT_TRUE(orlov->hasExpandMark());
    d.openPatient(orlov);
    ASSERT_EQ(orlov->childCount(), 1);
    EXPECT_EQ(orlov->child(0)->text(0), QStringLiteral("1 [2025]"));
    EXPECT_EQ(orlov.patient()->LatestProtocol->ProtocolID, 10);

    // A second connection with the program's own connection string writes to the register behind
    // the program's back.
    Database other;
    other.setConnectionString(d.program.dataModule->ADOConnection.reportedConnectionString());
    other.open();
    QSqlQuery q(other.handle());
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, Pol, OrganizatsiaID) "
                                      "VALUES (3, 'Андреев', 'М', 1)")));
    // Patient 2 is renamed from "Зайцев" to "Яковлев". The next change must show the new name in
    // its new sorted place.
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Patsient SET FIO='Яковлев' WHERE PatsientID=2")));
    change(QStringLiteral("Фибробронхоскопия"));
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Андреев"), QStringLiteral("Орлов"),
                                             QStringLiteral("Яковлев")}));

    // A write through the fixture's own helper. The next change must show it as well.
    d.sql(QStringLiteral("UPDATE Patsient SET FIO='Юрьев' WHERE PatsientID=3"));
    change(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Орлов"), QStringLiteral("Юрьев"),
                                             QStringLiteral("Яковлев")}));

    // A protocol of this workstation's: its patient shows it, and a filter that reads
    // protocols lists him.
    const QString yuriev = QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, OrganizatsiaID, OtdelenieID, "
        "IssledovanieID, Nomer, Year, ProtocolDate, State) VALUES (11, 3, 1, 1, 1, 5, 2025, "
        "'2025-02-01', 0)");
    // This filter needs protocols, and at this point only "Орлов" has one in study 1.
    f.ApplyFilterFromSettings(QStringLiteral("Все"), true, false);
    change(QStringLiteral("Фибробронхоскопия"));
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Орлов")});
    // Adds protocol 11, number 5, for patient 3 in study 1. After the next change he passes the
    // filter.
    d.sql(yuriev);
    change(QStringLiteral("Фибробронхоскопия"));
    EXPECT_EQ(d.patientNames(), (QStringList{QStringLiteral("Орлов"), QStringLiteral("Юрьев")}));
    f.ApplyFilterFromSettings(QStringLiteral("Все"), false, false);
    d.openPatient(d.patientNode(QStringLiteral("Юрьев")));
    EXPECT_EQ(d.patientNode(QStringLiteral("Юрьев"))->child(0)->text(0),
              QStringLiteral("5 [2025]"));
    // Marks protocol 11 with state 1, the state that Орлов's protocol 7 already has.
    d.sql(QStringLiteral("UPDATE Protocol SET State=1 WHERE ProtocolID=11"));
    change(QStringLiteral("Фибробронхоскопия"));
    d.openPatient(d.patientNode(QStringLiteral("Юрьев")));
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    // Equal cache keys mean the same icon data, so both protocols show the same picture.
    EXPECT_EQ(d.patientNode(QStringLiteral("Юрьев"))->child(0)->icon(0).cacheKey(),
              d.patientNode(QStringLiteral("Орлов"))->child(0)->icon(0).cacheKey()); // printed
}

namespace {

// What a user sees of a tree: every node's text, picture, expand mark and state, the first
// patients opened.
QStringList visibleTree(TKalveroForm& f, int opened) {
    QStringList out;
    TreeNode root = rootNode(f);
    // The root's text is followed by 1 or 0 for whether it is expanded.
    out << root->text(0) + QString::number(root->isExpanded());
    for (int i = 0; i < root->childCount(); ++i) {
        TreeNode p = root->child(i);
        // Expanding a patient reads his protocols, so calling this changes the tree as well as
        // reading it.
        if (i < opened)
            p->setExpanded(true);
        // One line per patient: name, ID, icon key, expand mark and child count, then each
        // protocol's text and icon key.
        QString line = QStringLiteral("%1 #%2 %3 %4 %5")
                           .arg(p->text(0))
                           .arg(p.patient()->PatsientID)
                           .arg(p->icon(0).cacheKey())
                           .arg(p->hasExpandMark())
                           .arg(p->childCount());
        for (int c = 0; c < p->childCount(); ++c)
            line += u' ' + p->child(c)->text(0) + QString::number(p->child(c)->icon(0).cacheKey());
        out << line;
    }
    return out;
}

} // namespace

// The tree a study change keeps is the tree a new start reads, on a department's register.
TEST(Patients, AKeptRegisterIsTheRegisterAStartReads) {
    ProgramFolder folder;
    ASSERT_TRUE(folder.generate(300, 900, 5));
    const QString bronchoscopy = QStringLiteral("Фибробронхоскопия");
    const QString gastroscopy = QStringLiteral("Фиброэзофагогастродуоденоскопия");

    // Program `a` lives to the end of the test. It is the window whose kept tree is compared.
    Program a = startProgram(folder.path());
    ASSERT_TRUE(a.mainWindow);
    // The result is thrown away. The call is there for its side effect of expanding the first 40
    // patients.
    visibleTree(*a.mainWindow, 40); // opens patients under the first study
    a.mainWindow->IssledovanieComboBoxChange(gastroscopy);
    const QStringList kept = visibleTree(*a.mainWindow, 40);
    a.mainWindow->IssledovanieComboBoxChange(bronchoscopy);
    {
        Program fresh = startProgram(folder.path());
        // Opening 60 here also reads patients beyond the 40 opened before, in both programs.
        EXPECT_EQ(visibleTree(*a.mainWindow, 60), visibleTree(*fresh.mainWindow, 60));
        fresh.mainWindow->IssledovanieComboBoxChange(gastroscopy);
        // Going back to gastroscopy in a fresh start must give the tree that `a` kept under it.
        EXPECT_EQ(visibleTree(*fresh.mainWindow, 40), kept);
    }

    // Another workstation renames a patient, adds one and prints a protocol.
    folder.sql(QStringLiteral("UPDATE Patsient SET FIO='Аароном Б.В.' WHERE PatsientID=200"));
    folder.sql(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, Pol, Karta, "
                              "PatsientGroupID, OrganizatsiaID) VALUES (301, 'Яшин Л.Л.', 'М', "
                              "'1', 1, 1)"));
    // Gives every state-0 protocol of study 1 state 1, as if another workstation printed them.
    folder.sql(QStringLiteral("UPDATE Protocol SET State=1 WHERE State=0 AND IssledovanieID=1"));
    // Switching away and back makes `a` read the register again under bronchoscopy.
    a.mainWindow->IssledovanieComboBoxChange(gastroscopy);
    a.mainWindow->IssledovanieComboBoxChange(bronchoscopy);
    Program fresh = startProgram(folder.path());
    // The rename, the new patient and the printed protocols must all reach `a` as they reach a new
    // start.
    EXPECT_EQ(visibleTree(*a.mainWindow, 60), visibleTree(*fresh.mainWindow, 60));
}

// The register is read a screenful at a time, more as the user scrolls, types or goes to a
// patient, and what comes is the order of one statement reading it whole.
TEST(Patients, TheTreeReadsTheRegisterAsItIsShown) {
    ProgramFolder folder;
    ASSERT_TRUE(folder.generate(400, 100, 3));
    int id = 1000;
    // Edge-case names: both forms of Ё/е, Latin, a digit first, letters from other Cyrillic
    // alphabets, a letter outside the basic plane, an empty name, a leading space and a hard sign.
    for (const char* name : {"Ёлкин", "елкин", "Ежов", "ёж", "adams", "Zorro", "1-я", "Ґонта",
                             "ѐлка", "яков", "𝐀нна", "", " Пробел", "Ъ"})
        folder.sql(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, Pol, OrganizatsiaID) "
                                  "VALUES (%1, '%2', 'М', 1)")
                       .arg(++id)
                       .arg(QString::fromUtf8(name)));
    Program program = startProgram(folder.path());
    ASSERT_TRUE(program.mainWindow);
    TKalveroForm& f = *program.mainWindow;
    TPatientTree& tree = *treeOf(f);
    f.show();
    // Lets the tree read its first screenful.
    QApplication::processEvents();
    // The 14 names inserted above plus the generated patients.
    const int total = 414;
    const int first = rootNode(f)->childCount();
    // The first read must be at least a screenful but well short of the whole register.
    EXPECT_GE(first, 100);
    EXPECT_LT(first, total / 2);

    // Typing a name reads on to it.
    tree.setFocus();
    // Typing "л" in the tree searches by name. The current node must then start with a capital
    // "Л", so the match ignores case.
    for (const QString& letter : {QStringLiteral("л")})
        QTest::sendKeyEvent(QTest::Click, &tree, Qt::Key_unknown, letter, Qt::NoModifier);
    QApplication::processEvents();
    ASSERT_TRUE(currentNode(f));
    EXPECT_TRUE(currentNode(f)->text(0).startsWith(u'Л'));
    // Typing read on only as far as the match, not to the end of the register.
    EXPECT_LT(rootNode(f)->childCount(), total);

    // So does going to a patient, here the last.
    Statement& whole = program.dataModule->ADOQueryPatsientList;
    whole.setText({patientListStatement(QStringLiteral("Все"), false, false, 1)});
    whole.open();
    QStringList inOrder;
    int last = 0;
    while (whole.next()) {
        inOrder << whole.text(QStringLiteral("FIO"));
        last = whole.integer(QStringLiteral("PatsientID"));
    }
    whole.close();
    ASSERT_EQ(inOrder.size(), total);
    // (A model tester reads on as it checks, so it watches only here.)
    auto tester = std::make_unique<QAbstractItemModelTester>(
        &tree.nodes(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Finding the last patient reads the rest of the register.
    TPatsient* found = tree.findPatient(last);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->FIO, inOrder.last());
    EXPECT_EQ(rootNode(f)->childCount(), total);
    QStringList shown;
    for (int i = 0; i < total; ++i)
        shown << rootNode(f)->child(i)->text(0);
    // What the tree shows after reading on piecemeal must match the single whole read, row for
    // row.
    EXPECT_EQ(shown, inOrder);

    // After a study change that reads the register again, scrolling to the end reads on.
    tester.reset();
    // Writes to the register before the change, so the change has something new to read.
    folder.sql(QStringLiteral("UPDATE Patsient SET Karta='1' WHERE PatsientID=1"));
    f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    // The change starts again from one screenful.
    EXPECT_EQ(rootNode(f)->childCount(), first);
    // Each scroll to the bottom may read more. The loop stops after 20 tries or once everything is
    // read.
    for (int i = 0; i < 20 && rootNode(f)->childCount() < total; ++i) {
        tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    EXPECT_EQ(rootNode(f)->childCount(), total);
}

// Namesakes across the end of a screenful, registered out of order, and patients without a
// name: reading on lists each patient once, the names in order.
TEST(Patients, NamesakesPastAScreenAreEachListedOnce) {
    ProgramFolder folder;
    // More namesakes than the first read takes, so they run across the end of a screenful.
    const int namesakes = 250;
    QStringList rows{QStringLiteral("(1, 'Агеев', 1)"), QStringLiteral("(2, 'Яшин', 1)"),
                     QStringLiteral("(3, NULL, 1)"), QStringLiteral("(4, NULL, 1)")};
    // `i * 7 % namesakes` is computed before adding 1000. Since 7 and 250 share no factor, the IDs
    // 1000..1249 each occur once, out of order: i=0 gives 1000, i=1 gives 1007, and i=36 gives
    // 1002.
    for (int i = 0; i < namesakes; ++i)
        rows << QStringLiteral("(%1, 'Петров Пётр', 1)").arg(1000 + i * 7 % namesakes);
    // One INSERT for all 254 rows. Patients 3 and 4 have no name.
    folder.sql(QStringLiteral("INSERT INTO Patsient (PatsientID, FIO, OrganizatsiaID) VALUES ") +
               rows.join(u','));
    Program program = startProgram(folder.path());
    ASSERT_TRUE(program.mainWindow);
    TPatientTree& tree = *treeOf(*program.mainWindow);
    if (program.dataModule->ADOConnection.engine() != Engine::SQLite) { // read in pages there
        EXPECT_LT(tree.nodes().patients().size(), size_t(namesakes));
    }
    EXPECT_FALSE(tree.findPatient(-1)); // reads the whole register
    QSet<int> ids;
    QStringList names;
    // Gathers every ID, and each name that differs from the name before it, skipping empty names.
    for (const auto& p : tree.nodes().patients()) {
        ids << p->PatsientID;
        // On an empty list `value(-1)` gives an empty string, so the first non-empty name is
        // always added.
        if (!p->FIO.isEmpty() && names.value(names.size() - 1) != p->FIO)
            names << p->FIO;
    }
    // 250 namesakes plus 4 others, with no patient missing or repeated, as the ID set also shows.
    EXPECT_EQ(tree.nodes().patients().size(), size_t(namesakes + 4));
    EXPECT_EQ(ids.size(), namesakes + 4);
    // Exactly three distinct runs, so all the namesakes sit together, between "Агеев" and "Яшин".
    EXPECT_EQ(names, (QStringList{QStringLiteral("Агеев"), QStringLiteral("Петров Пётр"),
                                  QStringLiteral("Яшин")}));
}

TEST(Patients, ProtocolsOfAPatient) {
    // Protocols 7, 8 and 9 are patient 1's in study 1, with numbers 10, 2 and 11. Protocol 9 has
    // state -1 and protocol 10 is in study 2.
    Department d({{1, "Орлов", "М", 1}, {2, "Зайцев", "М", 1}},
                 {{7, 1, 1, 10, jan10, 1},
                  {8, 1, 1, 2, jan5, 0},
                  {9, 1, 1, 11, jan10, -1},
                  {10, 1, 2, 1, QDate(2025, 1, 1), 0}});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode orlov = d.patientNode(QStringLiteral("Орлов"));
    EXPECT_EQ(orlov->childCount(), 0); // not read yet, but with its expand mark
    EXPECT_TRUE(orlov->hasExpandMark());
    d.openPatient(orlov);
    QStringList texts;
    for (int i = 0; i < orlov->childCount(); ++i)
        texts << orlov->child(i)->text(0);
    // Ordered by number, not as text ("10" would come before "2" as text), and protocol 9 is
    // listed despite its state.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("2 [2024]"), QStringLiteral("10 [2024]"),
                                  QStringLiteral("11 [2024]")}));
    const TPatsient* p = orlov.patient();
    ASSERT_TRUE(p->LatestProtocol);
    EXPECT_EQ(p->LatestProtocol->ProtocolID, 7); // 10 January, first in number order

    TreeNode zaitsev = d.patientNode(QStringLiteral("Зайцев"));
    d.openPatient(zaitsev);
    // A patient with no protocols, once opened, loses his expand mark.
    EXPECT_EQ(zaitsev->childCount(), 0);
    EXPECT_FALSE(zaitsev->hasExpandMark());
    EXPECT_EQ(zaitsev.patient()->LatestProtocol, nullptr);

    // What plug-ins read for each selection.
    const QString plain = f.property("PatsientFilter").toString();
    selectNode(f, nullptr);
    EXPECT_EQ(f.property("PatsientFilter").toString(), plain);
    EXPECT_EQ(f.property("CurrentProtocolID").toString(), QString());
    // Selecting a patient wraps the plain filter as a subquery restricted to his ID, and sets no
    // protocol.
    d.click(orlov);
    EXPECT_EQ(f.property("PatsientFilter").toString(),
              QStringLiteral("SELECT * FROM (") + plain +
                  QStringLiteral(" ) P WHERE P.PatsientID=1"));
    EXPECT_EQ(f.property("CurrentProtocolID").toString(), QString());
    // Child 1 is "10 [2024]", which is protocol 7.
    d.click(orlov->child(1));
    EXPECT_EQ(f.property("CurrentProtocolID").toString(), QStringLiteral("7"));
    EXPECT_EQ(f.property("PatsientFilter").toString(),
              QStringLiteral("SELECT * FROM (") + plain +
                  QStringLiteral(" ) P WHERE P.PatsientID=1"));
    // A protocol selected shows the protocol panel and enables printing.
    EXPECT_FALSE(findControl<QWidget>(f, "ProtocolPanel")->isHidden());
    EXPECT_TRUE(findControl<QAction>(f, "PrintAction")->isEnabled());
    EXPECT_EQ(f.State().protocolID(), 7);
    EXPECT_EQ(f.State().patientID(), 1);
}

TEST(Patients, LeavingAnEditedNodeAsksOnceAndReturnsOnNo) {
    Department d({{1, "Орлов", "М", 1}, {2, "Зайцев", "М", 1}, {3, "Иванов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode orlov = d.patientNode(QStringLiteral("Орлов"));
    d.click(orlov);
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("123"));
    // A card typed on a patient node leaves an unsaved change.
    ASSERT_FALSE(f.State().saved());

    // Answered No: the click is undone, and Орлов stays current with his change.
    d.prompts.answers = {false};
    d.click(d.patientNode(QStringLiteral("Зайцев")));
    EXPECT_EQ(currentNode(f), orlov);
    EXPECT_EQ(d.prompts.count(Kind::Question), 1);
    EXPECT_EQ(findControl<QLineEdit>(f, "KartaEdit")->text(), QStringLiteral("123"));

    // A keyboard move asks once for the node it reaches.
    d.prompts.answers = {false};
    treeOf(f)->setFocus();
    // Names sort "Зайцев", "Иванов", "Орлов", so Up from Орлов reaches Иванов. That move asks once
    // more and is answered No.
    QTest::keyClick(treeOf(f), Qt::Key_Up);
    EXPECT_EQ(d.prompts.count(Kind::Question), 2);
    EXPECT_EQ(currentNode(f), orlov);

    // Answered Yes: the move goes through, the change no longer counts as pending, and Иванов's
    // fields are loaded.
    d.prompts.answers = {true};
    d.click(d.patientNode(QStringLiteral("Иванов")));
    EXPECT_EQ(d.prompts.count(Kind::Question), 3);
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(findControl<QLineEdit>(f, "PatsientEdit")->text(), QStringLiteral("Иванов"));

    // A plug-in's choice of a patient asks as a click does.
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("456"));
    d.prompts.answers = {true};
    // Setting this property selects patient 1. The pending card makes it ask first.
    f.setProperty("ExtendedSelectedPatsientID", 1);
    EXPECT_EQ(currentNode(f), orlov);
    EXPECT_EQ(d.prompts.count(Kind::Question), 4);
    EXPECT_TRUE(f.State().saved());
}

TEST(Patients, SearchFindsAndSelects) {
    // Protocols fall on Jan 5 for patient 1, Jan 10 for patient 2 and Feb 1 for patient 6.
    Department d(
        {{1, "Иванов Иван", "М", 1},
         {2, "Иваненко Ольга", "Ж", 2},
         {3, "О'Брайен Патрик", "М", 1},
         {4, "Петров 100%", "М", 1},
         {5, "Петров 1000", "М", 1},
         {6, "Сидоров", "М", 3}},
        {{1, 1, 1, 1, jan5, 0}, {2, 2, 3, 1, jan10, 0}, {3, 6, 1, 2, QDate(2024, 2, 1), 0}});
    TKalveroForm& f = d.f();
    f.show();
    auto search = [&f](int chooseRow = -1) { return searchNames(f, chooseRow); };
    // An empty name lists every patient.
    EXPECT_EQ(search().size(), 6);
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Ива"));
    // Prefix match, in the tree's order.
    EXPECT_EQ(search(),
              (QStringList{QStringLiteral("Иваненко Ольга"), QStringLiteral("Иванов Иван")}));
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("О'Б"));
    EXPECT_EQ(search(), QStringList{QStringLiteral("О'Брайен Патрик")});
    // "Петров 1000" would also match if the typed "%" acted as a wildcard.
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Петров 100%"));
    EXPECT_EQ(search(), QStringList{QStringLiteral("Петров 100%")}); // '%' typed is a character
    findControl<QLineEdit>(f, "PatsientEdit")->clear();

    // To Jan 10: patients 1 (Jan 5) and 2 (Jan 10). Patient 2 shows that the end date is included.
    QTest::mouseClick(findControl<QCheckBox>(f, "DateToCheckBox"), Qt::LeftButton);
    findControl<QDateEdit>(f, "ProtocolDateTo")->setDate(jan10);
    EXPECT_EQ(search(),
              (QStringList{QStringLiteral("Иваненко Ольга"), QStringLiteral("Иванов Иван")}));
    QTest::mouseClick(findControl<QCheckBox>(f, "DateFromCheckBox"), Qt::LeftButton);
    // From Jan 6 leaves only the Jan 10 protocol, which is patient 2's.
    findControl<QDateEdit>(f, "ProtocolDateFrom")->setDate(QDate(2024, 1, 6));
    EXPECT_EQ(search(), QStringList{QStringLiteral("Иваненко Ольга")});
    QTest::mouseClick(findControl<QCheckBox>(f, "DateToCheckBox"), Qt::LeftButton);
    QTest::mouseClick(findControl<QCheckBox>(f, "DateFromCheckBox"), Qt::LeftButton);
    // Unchecking the box disables its date.
    EXPECT_FALSE(findControl<QDateEdit>(f, "ProtocolDateTo")->isEnabled());

    // Choosing a patient outside the letter filter widens it to his letter.
    d.prompts.answers = {true}; // the date changes above are pending
    // The date changes count as pending, so the filter asks first. The scripted Yes lets it go
    // through.
    f.ApplyFilterFromSettings(QStringLiteral("П"), false, false);
    EXPECT_EQ(d.prompts.texts(Kind::Question).last(),
              QStringLiteral(
                  "Вы уверены, что хотите настроить фильтр, не сохранив последние изменения?"));
    QString marked;
    // Records the letter that the window asks to mark.
    f.SelectFilterLetter = [&marked](const QString& letter) { marked = letter; };
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Сид"));
    // "Сидоров" starts with "С", outside the "П" filter.
    EXPECT_EQ(search(0), QStringList{QStringLiteral("Сидоров")});
    EXPECT_EQ(marked, QStringLiteral("С"));
    // The filter state keeps "П", though the tree now lists only the chosen patient.
    EXPECT_EQ(f.State().filter().letter, QStringLiteral("П"));
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Сидоров")});
    ASSERT_TRUE(currentNode(f));
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("Сидоров"));
    EXPECT_EQ(f.State().patientID(), 6);
    EXPECT_EQ(f.focusWidget(), treeOf(f)); // not "Удалить", in the search button's place
    EXPECT_EQ(findControl<QComboBox>(f, "PolComboBox")->currentText(), QStringLiteral("М"));

    // Nothing found: the user is told so, and nobody is selected. Enter in a field searches,
    // and the register's search keeps no sex of the patient seen last.
    d.click(rootNode(f));
    // Back on the root, the sex shown is cleared.
    EXPECT_EQ(findControl<QComboBox>(f, "PolComboBox")->currentText(), QString());
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Нет такого"));
    // Return in the name field runs the search. No search window is answered here, so no window is
    // expected to open for an empty result.
    QTest::keyClick(findControl<QLineEdit>(f, "PatsientEdit"), Qt::Key_Return);
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(), QStringLiteral("Пациенты не найдены"));
    // An empty result leaves the root current.
    EXPECT_EQ(currentNode(f), rootNode(f));
}

TEST(Patients, ALetterOutsideTheBasicPlaneWidensTheFilterToIt) {
    // Her name starts with a letter outside the basic plane, two UTF-16 units long.
    Department d({{1, "Орлов", "М", 1}, {2, "𝐀нна Смит", "Ж", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    f.ApplyFilterFromSettings(QStringLiteral("О"), false, false);
    ASSERT_EQ(d.patientNames(), QStringList{QStringLiteral("Орлов")});
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("𝐀"));
    // Row 0 is the only match and is chosen.
    answerSearchWindow(0, true);
    QTest::mouseClick(findControl<QPushButton>(f, "PatsientSearchButton"), Qt::LeftButton);
    // No prompt at all is expected. On failure, any error texts are printed.
    EXPECT_TRUE(d.prompts.shown.empty()) << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("𝐀нна Смит")});
    ASSERT_TRUE(currentNode(f));
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("𝐀нна Смит"));
}

// The search lists names as the tree does (Ё with Е, small letters among capitals), whether it
// reads the patients alone or through their protocols' dates.
TEST(Patients, SearchListsNamesInTheTreeOrder) {
    // Each patient has a Jan 5 protocol, so a date filter from Jan 5 keeps all of them.
    Department d({{1, "борисов", "М", 1},
                  {2, "Алексеева", "Ж", 1},
                  {3, "ёлкин", "М", 1},
                  {4, "Белов", "М", 1},
                  {5, "Ёжиков", "М", 1},
                  {6, "Егоров", "М", 1}},
                 {{1, 1, 1, 1, jan5, 0},
                  {2, 2, 1, 2, jan5, 0},
                  {3, 3, 1, 3, jan5, 0},
                  {4, 4, 1, 4, jan5, 0},
                  {5, 5, 1, 5, jan5, 0},
                  {6, 6, 1, 6, jan5, 0}});
    TKalveroForm& f = d.f();
    f.show();
    const QStringList inOrder = {QStringLiteral("Алексеева"), QStringLiteral("Белов"),
                                 QStringLiteral("борисов"),   QStringLiteral("Егоров"),
                                 QStringLiteral("Ёжиков"),    QStringLiteral("ёлкин")};
    EXPECT_EQ(d.patientNames(), inOrder);
    // The search with no dates lists in the tree's order.
    EXPECT_EQ(searchNames(f), inOrder);
    QTest::mouseClick(findControl<QCheckBox>(f, "DateFromCheckBox"), Qt::LeftButton);
    findControl<QDateEdit>(f, "ProtocolDateFrom")->setDate(jan5);
    // With a start date the search goes through protocol dates, and the order must not change.
    EXPECT_EQ(searchNames(f), inOrder);
}

TEST(Patients, ButtonsKeepTheirPositions) {
    Department d({{1, "Орлов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    // X positions of the first and third buttons shown while the root is selected.
    const int first = findControl<QPushButton>(f, "AddPatsientButton")->x();
    const int third = findControl<QPushButton>(f, "PatsientSearchButton")->x();
    EXPECT_TRUE(findControl<QPushButton>(f, "EditButton")->isHidden());
    d.click(d.patientNode(QStringLiteral("Орлов")));
    // Lets the layout settle after the buttons are swapped.
    QApplication::processEvents();
    EXPECT_TRUE(findControl<QPushButton>(f, "AddPatsientButton")->isHidden());
    EXPECT_TRUE(findControl<QPushButton>(f, "PatsientSearchButton")->isHidden());
    // Edit takes Add's place and Delete takes Search's. New Protocol sits between them.
    EXPECT_EQ(findControl<QPushButton>(f, "EditButton")->x(), first);
    EXPECT_EQ(findControl<QPushButton>(f, "DeletePatsientButton")->x(), third);
    EXPECT_LT(first, findControl<QPushButton>(f, "NewProtocolButton")->x());
    EXPECT_LT(findControl<QPushButton>(f, "NewProtocolButton")->x(), third);
}

TEST(Patients, ADatabaseErrorIsShownAndTheTreeStays) {
    Department d({{1, "Орлов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    // Renaming the table makes the insert below fail.
    d.folder.sql(QStringLiteral("ALTER TABLE Patsient RENAME TO Gone"));
    findControl<QLineEdit>(f, "PatsientEdit")->setText(QStringLiteral("Новиков"));
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    findControl<QLineEdit>(f, "KartaEdit")->setText(QStringLiteral("1"));
    // Index 0 here, where the first test picked index 1.
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
    QTest::mouseClick(findControl<QPushButton>(f, "AddPatsientButton"), Qt::LeftButton);
    // The failed insert gives exactly one error prompt, and its text names the table.
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(
        d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("Patsient"), Qt::CaseInsensitive));
    // The tree keeps its patient, and the typed name stays in the field.
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Орлов")});
    EXPECT_EQ(findControl<QLineEdit>(f, "PatsientEdit")->text(), QStringLiteral("Новиков"));
}
