/*
 * GoogleTest cases that drive the protocol panel of TKalveroForm through a Department fixture,
 * which is built from patient and protocol rows, takes extra SQL, and clicks tree nodes the way a
 * user would. Controls are found by object name with findControl, and each test then checks what
 * the panel shows, which parts are visible, and whether f.State() counts as saved. Covered here:
 * loading stored values, study and biopsy rules for the procedure fields and result tabs, database
 * errors part-way through a load, keyboard navigation in the tree, and wheel and key handling.
 */
#include "clock.h"
#include "control.h"
#include "department.h"
#include "protocolpanel.h"
#include "qtprint.h"
#include "treenode.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTimeEdit>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Shared protocol date; with the number 12 it gives the tree text "12 [2006]" and fills the date
// picker checked in the first test.
const QDate march5(2006, 3, 5);

// Gathers the list rows' texts in display order, so a comparison checks both the contents and
// their order.
QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Checks the tab's own visibility flag in ProtocolPageControl, not whether it is the current page,
// by looking up the tab's index in that control.
bool tabShown(TKalveroForm& f, QWidget* tab) {
    return findControl<QTabWidget>(f, "ProtocolPageControl")
        ->isTabVisible(findControl<QTabWidget>(f, "ProtocolPageControl")->indexOf(tab));
}

// Opens the patient's node and clicks the protocol with the given text.
void openProtocol(Department& d, const QString& patient, const QString& protocol) {
    // The patient has to be opened before the loop, so that the protocol child nodes exist to be
    // searched.
    TreeNode node = d.patientNode(patient);
    d.openPatient(node);
    // Matches on column 0 text such as "12 [2006]" and clicks only the first match.
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == protocol) {
            d.click(node->child(i));
            return;
        }
    // A non-fatal failure, so the calling test keeps running and its later checks report what the
    // panel shows with nothing clicked.
    ADD_FAILURE() << "no protocol " << protocol.toStdString();
}

} // namespace

// The stored text carries CRLF breaks and trailing blank lines, and the address carries quotes,
// braces, a backslash and an emoji; the expectations below show which of these the panel rewrites
// and which it keeps as they are.
TEST(Protocol, LoadingShowsTheStoredProtocol) {
    Department d(
        {{1, "Орлов Олег", "М", 1}},
        {{1,
          1,
          1,
          12,
          march5,
          0,
          {{"ProtocolText", QStringLiteral("Слизистая розовая.\r\nПросвет свободен.\r\n\r\n  ")},
           {"Vozrast", 64},
           {"Adres", QStringLiteral("ул. \"Ленина\", д. 5\r\nкв. 7 {x} \\ 😀")},
           {"Istor", QStringLiteral("И-1'2")},
           {"Otdelenie", QStringLiteral("Пульмонология")},
           {"Anestezia", QStringLiteral("Местная")},
           {"Anamnez", QStringLiteral("Кашель")},
           {"ApparatID", 2},
           {"Biopsia", QStringLiteral("ДА")},
           {"Tsitologia", QString()},
           {"Gistologia", QStringLiteral("да")},
           {"Lecheb", QStringLiteral("ДА")},
           {"Sanats", QStringLiteral("НЕТ")}}},
         {2, 1, 1, 13, march5, 0, {{"ProtocolText", QStringLiteral(" ")}, {"ApparatID", 99}}}});
    // Apparatus 2 is what the first protocol points to; the second protocol's 99 has no row here.
    d.sql(QStringLiteral("INSERT INTO Apparat VALUES (1, 'BF-1T'), (2, 'BF-P60')"));
    // The second column ties each conclusion to a protocol, so 'Чужое.' belongs to protocol 2 and
    // must not appear for protocol 1.
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (9, 1, 'Второе.', 2, 1, 1), "
                         "(3, 1, 'Первое.', 1, 1, 1), (11, 2, 'Чужое.', 1, 1, 1)"));
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1, 'Петрова', 1), (2, 'Агеев', 1)"));
    // Two doctors on the first protocol, linked through VrachType names; they are inserted Петрова
    // first but are expected with Агеев first.
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1, 1, 1, 1, 1, 2), (3, 1, 2, 1, 1, 1)"));
    TKalveroForm& f = d.f();
    findControl<TProtocolPanel>(f, "ProtocolPanel")->refreshChoices(); // the rows added above
    f.show();

    openProtocol(d, QStringLiteral("Орлов Олег"), QStringLiteral("12 [2006]"));
    // Loading alone must leave the form unchanged, since no edit has been made yet.
    EXPECT_TRUE(f.State().saved());
    // CRLF becomes LF, and the trailing "\r\n\r\n  " is gone after the second sentence.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Слизистая розовая.\nПросвет свободен."));
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(), QStringLiteral("12"));
    EXPECT_EQ(findControl<QDateEdit>(f, "ProtocolDateTimePicker")->date(), march5);
    EXPECT_EQ(findControl<QLineEdit>(f, "FIOEdit")->text(), QStringLiteral("Орлов Олег"));
    EXPECT_EQ(findControl<QLineEdit>(f, "PolEdit1")->text(), QStringLiteral("М"));
    EXPECT_EQ(findControl<QLineEdit>(f, "KartaEdit1")->text(), QStringLiteral("К-1"));
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("64"));
    // Only the line break changes; quotes, braces, the backslash and the emoji come through as
    // they were stored.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "AdresMemo")->toPlainText(),
              QStringLiteral("ул. \"Ленина\", д. 5\nкв. 7 {x} \\ 😀"));
    EXPECT_EQ(findControl<QLineEdit>(f, "IstorEdit")->text(), QStringLiteral("И-1'2"));
    EXPECT_EQ(findControl<QComboBox>(f, "OtdelenieComboBox")->currentText(),
              QStringLiteral("Пульмонология"));
    EXPECT_EQ(findControl<QComboBox>(f, "AnesteziaComboBox")->currentText(),
              QStringLiteral("Местная"));
    EXPECT_EQ(findControl<QComboBox>(f, "ApparatComboBox")->currentText(),
              QStringLiteral("BF-P60"));
    // The organisation field is filled from the form's state, not from the protocol row.
    EXPECT_EQ(findControl<QLineEdit>(f, "OrganizatsiaEdit1")->text(), f.State().organisationName());
    EXPECT_EQ(findControl<QLineEdit>(f, "IssledovanieEdit1")->text(),
              QStringLiteral("Фибробронхоскопия"));
    QStringList choices;
    for (QComboBox* box : procedureBoxes(f))
        choices << box->currentText();
    // Exactly two ДА, matching the two stored uppercase "ДА" values; the empty cytology value and
    // the lowercase "да" both show as НЕТ.
    EXPECT_EQ(choices,
              (QStringList{QStringLiteral("ДА"), QStringLiteral("НЕТ"), QStringLiteral("НЕТ"),
                           QStringLiteral("ДА"), QStringLiteral("НЕТ"), QStringLiteral("НЕТ"),
                           QStringLiteral("НЕТ"), QStringLiteral("НЕТ")}));
    // Protocol 1 lists only its own two conclusions, Первое before Второе, which is not the order
    // they were inserted in.
    EXPECT_EQ(items(findControl<QListWidget>(f, "ZakluchenieListBox")),
              (QStringList{QStringLiteral("Первое."), QStringLiteral("Второе.")}));
    EXPECT_EQ(items(findControl<QListWidget>(f, "VrachListBox")),
              (QStringList{QStringLiteral("Агеев"), QStringLiteral("Петрова")}));
    // The cytology result tab stays hidden because Tsitologia was stored empty.
    EXPECT_FALSE(tabShown(f, findControl<QWidget>(f, "TsitologiaTabSheet")));

    // The next protocol: a single blank is no description, an unknown apparatus is none.
    d.click(d.patientNode(QStringLiteral("Орлов Олег"))->child(1));
    // The stored " " is treated the same as no text at all.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(), QString());
    // ApparatID 99 has no Apparat row, so the combo shows no text instead of a wrong apparatus.
    EXPECT_EQ(findControl<QComboBox>(f, "ApparatComboBox")->currentText(), QString());
    EXPECT_EQ(items(findControl<QListWidget>(f, "ZakluchenieListBox")),
              QStringList{QStringLiteral("Чужое.")});
    // Switching between protocols must not mark anything as edited.
    EXPECT_TRUE(f.State().saved());
}

TEST(Protocol, StudyFlagsAndBiopsyDecideTheProcedureFields) {
    // Study 6 offers none of the three laboratory fields; study 2 has no lavage.
    Department d({{1, "Орлов", "М", 1}},
                 {{1, 1, 6, 1, march5, 0, {{"Biopsia", QStringLiteral("ДА")}}},
                  {2, 1, 6, 2, march5, 0, {{"Biopsia", QStringLiteral("НЕТ")}}}});
    TKalveroForm& f = d.f();
    f.show();
    // Derives the label's name from the box's name, for example "SmivComboBox" gives "SmivLabel",
    // and requires both to be explicitly not hidden; isHidden ignores whether ancestors are
    // visible.
    auto shown = [&f](QComboBox* box) {
        const QString label =
            box->objectName().replace(QStringLiteral("ComboBox"), QStringLiteral("Label"));
        return !box->isHidden() && !f.findChild<QLabel*>(label)->isHidden();
    };
    EXPECT_TRUE(shown(findControl<QComboBox>(f, "SmivComboBox")));
    // Switching the study through the form's change handler updates the field set at once, without
    // selecting any protocol.
    f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    EXPECT_FALSE(shown(findControl<QComboBox>(f, "SmivComboBox")));
    // isVisibleTo checks the whole chain of parents up to the header tab sheet, not only the
    // label's own flag.
    EXPECT_FALSE(f.findChild<QLabel*>(QStringLiteral("SmivLabel"))
                     ->isVisibleTo(findControl<QWidget>(f, "HeaderTabSheet")));
    f.IssledovanieComboBoxChange(QStringLiteral("Фибробронхоскопия"));
    EXPECT_TRUE(shown(findControl<QComboBox>(f, "SmivComboBox")));

    // This study hides both the biopsy and the cytology fields.
    f.IssledovanieComboBoxChange(QStringLiteral("Интубация трахеи под контролем бронхоскопа"));
    EXPECT_FALSE(shown(findControl<QComboBox>(f, "BiopsiaComboBox")));
    EXPECT_FALSE(shown(findControl<QComboBox>(f, "TsitologiaComboBox")));
    // Protocol 1 uses study 6, and its stored Biopsia "ДА" brings the laboratory fields back.
    openProtocol(d, QStringLiteral("Орлов"), QStringLiteral("1 [2006]"));
    EXPECT_TRUE(shown(
        findControl<QComboBox>(f, "TsitologiaComboBox"))); // biopsy wins over the study's flags
    EXPECT_TRUE(shown(findControl<QComboBox>(f, "GistologiaComboBox")));
    // Protocol 2 also uses study 6, but with Biopsia "НЕТ" the cytology and histology fields
    // disappear again.
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(1));
    EXPECT_FALSE(shown(findControl<QComboBox>(f, "TsitologiaComboBox")));
    EXPECT_FALSE(shown(findControl<QComboBox>(f, "GistologiaComboBox")));
}

// All three laboratory values start as ДА, so both result tabs are visible before the biopsy is
// switched off.
TEST(Protocol, BiopsyNoClosesTheResults) {
    Department d({{1, "Орлов", "М", 1}}, {{1,
                                           1,
                                           1,
                                           1,
                                           march5,
                                           0,
                                           {{"Biopsia", QStringLiteral("ДА")},
                                            {"Tsitologia", QStringLiteral("ДА")},
                                            {"Gistologia", QStringLiteral("ДА")}}}});
    TKalveroForm& f = d.f();
    f.show();
    openProtocol(d, QStringLiteral("Орлов"), QStringLiteral("1 [2006]"));
    EXPECT_TRUE(tabShown(f, findControl<QWidget>(f, "TsitologiaTabSheet")));
    EXPECT_TRUE(tabShown(f, findControl<QWidget>(f, "GistologiaTabSheet")));
    // setCurrentIndex alone does not emit activated, so the signal is sent by hand to take the
    // path a user's pick takes.
    findControl<QComboBox>(f, "BiopsiaComboBox")->setCurrentIndex(1);
    emit findControl<QComboBox>(f, "BiopsiaComboBox")->activated(1); // the user's choice
    EXPECT_FALSE(tabShown(f, findControl<QWidget>(f, "TsitologiaTabSheet")));
    EXPECT_FALSE(tabShown(f, findControl<QWidget>(f, "GistologiaTabSheet")));
    // Switching biopsy off also resets both dependent choices to НЕТ, not only the tabs.
    EXPECT_EQ(findControl<QComboBox>(f, "TsitologiaComboBox")->currentText(),
              QStringLiteral("НЕТ"));
    EXPECT_EQ(findControl<QComboBox>(f, "GistologiaComboBox")->currentText(),
              QStringLiteral("НЕТ"));
    // The forced changes count as an edit that still has to be saved.
    EXPECT_FALSE(f.State().saved());
}

TEST(Protocol, ResultTabsNeverShowAnotherProtocolsResult) {
    // Fixes "today" so that the default date of a result with no stored row can be checked
    // exactly.
    Clock::pin(QDateTime(QDate(2026, 12, 12), QTime(9, 0)));
    Department d({{1, "Орлов", "М", 1}},
                 {{1,
                   1,
                   1,
                   1,
                   march5,
                   0,
                   {{"Biopsia", QStringLiteral("ДА")}, {"Tsitologia", QStringLiteral("ДА")}}},
                  {2,
                   1,
                   1,
                   2,
                   march5,
                   0,
                   {{"Biopsia", QStringLiteral("ДА")}, {"Tsitologia", QStringLiteral("ДА")}}}});
    // A cytology result exists for protocol 1 only; NapravlenieTypeID 0 goes to the controls with
    // suffix 0, and the ResultNomer carries trailing spaces.
    d.sql(QStringLiteral(
        "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
        "ResultNomer, InDate, ResultDate, ResultText, OrganizatsiaID, IssledovanieID) "
        "VALUES (1, 1, 0, 'Ц-1  ', '2006-03-06', '2006-03-07', 'Норма', 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    openProtocol(d, QStringLiteral("Орлов"), QStringLiteral("1 [2006]"));
    // The trailing spaces of 'Ц-1  ' are trimmed on load.
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QStringLiteral("Ц-1"));
    EXPECT_EQ(findControl<QDateEdit>(f, "InDatePicker0")->date(), QDate(2006, 3, 6));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(1));
    // Protocol 2 has no row, so the fields are cleared instead of keeping protocol 1's values.
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QString());
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ResultTextMemo0")->toPlainText(), QString());
    // With no stored row, the in-date falls back to the pinned today, 2026-12-12.
    EXPECT_EQ(findControl<QDateEdit>(f, "InDatePicker0")->date(), QDate(2026, 12, 12));

    // Switching cytology off keeps the row; on again reloads it, dropping unsaved edits.
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    findControl<QLineEdit>(f, "ResultNomerEdit0")->setText(QStringLiteral("правка"));
    findControl<QComboBox>(f, "TsitologiaComboBox")->setCurrentIndex(1);
    emit findControl<QComboBox>(f, "TsitologiaComboBox")->activated(1);
    EXPECT_FALSE(tabShown(f, findControl<QWidget>(f, "TsitologiaTabSheet")));
    findControl<QComboBox>(f, "TsitologiaComboBox")->setCurrentIndex(0);
    emit findControl<QComboBox>(f, "TsitologiaComboBox")->activated(0);
    EXPECT_TRUE(tabShown(f, findControl<QWidget>(f, "TsitologiaTabSheet")));
    // Turning cytology back on reloads the stored "Ц-1", and the unsaved text "правка" is
    // discarded.
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QStringLiteral("Ц-1"));
    // Turning cytology off did not delete the Napravlenie row, so exactly one remains.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT count(*) FROM Napravlenie")),
              (QList<QVariantList>{{1}}));
    // An empty QDateTime clears the pinned date-time before the test ends.
    Clock::pin(QDateTime());
}

TEST(Protocol, DescriptionChangesAreAnnouncedOnce) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    // Watches pluginMessage, the signal through which the form announces changes to the
    // description.
    QSignalSpy spy(&f, &TKalveroForm::pluginMessage);
    f.setProperty("KalveroText", QStringLiteral("Шаблон"));
    // Setting the same text a second time must not announce it again, so the spy count stays at
    // one.
    f.setProperty("KalveroText", QStringLiteral("Шаблон"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("ProtocolMemoChange"));
    // The description change set through the property counts as an unsaved edit.
    EXPECT_FALSE(f.State().saved());
}

TEST(Protocol, ADatabaseErrorWhileLoadingIsShown) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, march5, 0}});
    TKalveroForm& f = d.f();
    f.show();
    // Opened before the table is dropped, so the child nodes exist while the protocol's load
    // fails.
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.sql(QStringLiteral("DROP TABLE Zakluchenie"));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    // Exactly one error prompt, and its text names the missing table in any letter case.
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("Zakluchenie"),
                                                         Qt::CaseInsensitive));
    // After the failed load, selecting the patient still switches to the patient panel.
    d.click(d.patientNode(QStringLiteral("Орлов"))); // still usable
    EXPECT_FALSE(findControl<QWidget>(f, "PatsientEditPanel")->isHidden());
}

TEST(Protocol, TheShownPanelAlwaysBelongsToTheSelectedNode) {
    Department d({{1, "Орлов", "М", 1}, {2, "Петров", "М", 2}},
                 {{1, 1, 1, 1, march5, 0, {{"ProtocolText", QStringLiteral("Первый")}}},
                  {2, 1, 1, 2, march5, 0, {{"ProtocolText", QStringLiteral("Второй")}}}});
    TKalveroForm& f = d.f();
    f.show();
    // Key presses go to the tree itself, so it takes focus before any arrow key is sent.
    TPatientTree* tree = treeOf(f);
    TreeNode orlov = d.patientNode(QStringLiteral("Орлов"));
    tree->setFocus();

    // Patient, root, the same patient again.
    d.click(orlov);
    // Up from the first patient reaches the root node, and the patient fields are cleared there.
    QTest::keyClick(tree, Qt::Key_Up);
    ASSERT_EQ(currentNode(f), rootNode(f));
    EXPECT_EQ(findControl<QLineEdit>(f, "PatsientEdit")->text(), QString());
    // Down returns to Орлов, and the patient panel with its new-protocol button comes back.
    QTest::keyClick(tree, Qt::Key_Down);
    ASSERT_EQ(currentNode(f), orlov);
    EXPECT_FALSE(findControl<QWidget>(f, "PatsientEditPanel")->isHidden());
    EXPECT_EQ(findControl<QLineEdit>(f, "PatsientEdit")->text(), QStringLiteral("Орлов"));
    EXPECT_FALSE(findControl<QPushButton>(f, "NewProtocolButton")->isHidden());

    // Protocol, the next one, back.
    d.openPatient(orlov);
    d.click(orlov->child(0));
    // Down from the first protocol selects the second, and its text replaces the first one's.
    QTest::keyClick(tree, Qt::Key_Down);
    ASSERT_EQ(currentNode(f), orlov->child(1));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Второй"));
    QTest::keyClick(tree, Qt::Key_Up);
    ASSERT_EQ(currentNode(f), orlov->child(0));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Первый"));
    // The form reports the current protocol's ID as text.
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("1"));
    // Up to the patient and down again.
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_FALSE(findControl<QWidget>(f, "PatsientEditPanel")->isHidden());
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_FALSE(findControl<QWidget>(f, "ProtocolPanel")->isHidden());
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Первый"));
    // Moving around the tree must not raise any prompt.
    EXPECT_TRUE(d.prompts.shown.empty());
}

// The second protocol's conclusion 'Рак.' is what a half-finished load could lose if the panel
// were later saved over protocol 2.
TEST(Protocol, AFailedLoadLeavesNothingToStoreOverTheClickedProtocol) {
    Department d({{1, "Орлов", "М", 1}},
                 {{1, 1, 1, 1, march5, 0, {{"ProtocolText", QStringLiteral("Первый")}}},
                  {2, 1, 1, 2, march5, 1, {{"ProtocolText", QStringLiteral("Второй")}}}});
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1, 'Агеев', 1)"));
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1, 1, 1, 1, 1, 1)"));
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 1, 'Бронхит.', 1, 1, 1), "
                         "(2, 2, 'Рак.', 2, 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    d.click(patient->child(0));
    ASSERT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Первый"));

    // The database fails halfway through loading the second protocol.
    d.sql(QStringLiteral("ALTER TABLE Zakluchenie RENAME TO ZakluchenieGone"));
    d.click(patient->child(1));
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    d.sql(QStringLiteral("ALTER TABLE ZakluchenieGone RENAME TO Zakluchenie"));
    // Two outcomes are accepted: the selection moves to protocol 2 with an empty panel that offers
    // no save, add, delete or print, or it stays on protocol 1 with that protocol's text.
    if (currentNode(f) == patient->child(1)) {
        EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(), QString());
        EXPECT_EQ(findControl<QListWidget>(f, "ZakluchenieListBox")->count(), 0);
        for (QPushButton* b : {findControl<QPushButton>(f, "SaveProtocolButton"),
                               findControl<QPushButton>(f, "AddProtocolButton"),
                               findControl<QPushButton>(f, "DelProtocolButton")})
            EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
        EXPECT_FALSE(findControl<QAction>(f, "PrintAction")->isEnabled());
    } else {
        EXPECT_EQ(currentNode(f), patient->child(0));
        EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
                  QStringLiteral("Первый"));
    }
    // Either way nothing is marked edited, and the stored texts of both protocols are unchanged.
    EXPECT_TRUE(f.State().saved());
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolText FROM Protocol ORDER BY ProtocolID")),
              (QList<QVariantList>{{QStringLiteral("Первый")}, {QStringLiteral("Второй")}}));

    // With the database back, a click loads the protocol whole.
    d.click(patient->child(1));
    // With the table back, the click loads both the text and protocol 2's own conclusion.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Второй"));
    EXPECT_EQ(items(findControl<QListWidget>(f, "ZakluchenieListBox")),
              QStringList{QStringLiteral("Рак.")});
    EXPECT_FALSE(findControl<QPushButton>(f, "SaveProtocolButton")->isHidden());
}

TEST(Protocol, TabLeavesATextAndEnterAddsAConclusion) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, march5, 0}});
    TKalveroForm& f = d.f();
    f.show();
    openProtocol(d, QStringLiteral("Орлов"), QStringLiteral("1 [2006]"));
    // In each of these text boxes, Tab must move the focus on and leave the text without a tab
    // character.
    for (const char* name : {"AdresMemo", "AnamnezMemo", "ProtocolMemo"}) {
        auto* memo = findControl<QPlainTextEdit>(f, name);
        const QString before = memo->toPlainText();
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Tab);
        EXPECT_EQ(memo->toPlainText(), before) << name;
        EXPECT_NE(f.focusWidget(), memo) << name;
    }
    auto* box = findControl<QComboBox>(f, "ZakluchenieComboBox");
    box->setEditText(QStringLiteral("Бронхит."));
    // Return in the conclusion combo's line edit adds the typed text to the list once.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(findControl<QListWidget>(f, "ZakluchenieListBox")
                  ->findItems(QStringLiteral("Бронхит."), Qt::MatchExactly)
                  .size(),
              1);
    // Adding a conclusion is an edit that has not been saved.
    EXPECT_FALSE(f.State().saved());
}

TEST(Protocol, TheWheelScrollsThePageInsteadOfChangingAChoice) {
    Department d({{1, "Орлов", "М", 1}},
                 {{1, 1, 1, 1, march5, 0, {{"Biopsia", QStringLiteral("ДА")}}}});
    TKalveroForm& f = d.f();
    // A small window, so the header page has to scroll; the ASSERT below checks for this.
    f.resize(800, 500);
    f.show();
    openProtocol(d, QStringLiteral("Орлов"), QStringLiteral("1 [2006]"));
    findControl<QTabWidget>(f, "ProtocolPageControl")
        ->setCurrentWidget(findControl<QWidget>(f, "HeaderTabSheet"));
    // Lets layout finish, so that the scroll bar's maximum is final before it is read.
    QApplication::processEvents();
    auto* scroll = findControl<QWidget>(f, "HeaderTabSheet")->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Starts at the bottom, so a scroll upward shows as a smaller value.
    bar->setValue(bar->maximum());
    const int bottom = bar->value();

    auto wheel = [](QWidget* w, int delta = 120) {
        // The event is aimed at the widget's centre, and a delta of 120 is one notch, where a
        // positive value turns the wheel upward.
        const QPointF at = QPointF(w->rect().center());
        QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event); // as from the mouse, so that it travels up
        // notify delivers the event straight to the widget, bypassing the event queue, so its
        // effect can be checked at once.
        QApplication::instance()->notify(w, &event);
    };
    // Three combo boxes without focus: the wheel must leave each choice as it was.
    for (QComboBox* box :
         {findControl<QComboBox>(f, "BiopsiaComboBox"), findControl<QComboBox>(f, "LechebComboBox"),
          findControl<QComboBox>(f, "AnesteziaComboBox")}) {
        const QString before = box->currentText();
        wheel(box);
        EXPECT_EQ(box->currentText(), before) << box->objectName().toStdString();
    }
    EXPECT_LT(bar->value(), bottom); // the page moved instead
    // Scrolling the page is not an edit.
    EXPECT_TRUE(f.State().saved());

    // With the keyboard focus, the wheel is the user's way of choosing.
    QApplication::setActiveWindow(&f);
    findControl<QComboBox>(f, "BiopsiaComboBox")->setFocus();
    ASSERT_TRUE(findControl<QComboBox>(f, "BiopsiaComboBox")->hasFocus());
    // A notch downward moves the focused combo from ДА to the next item, НЕТ.
    wheel(findControl<QComboBox>(f, "BiopsiaComboBox"), -120);
    EXPECT_EQ(findControl<QComboBox>(f, "BiopsiaComboBox")->currentText(), QStringLiteral("НЕТ"));
}
