/*
 * Exercises storing protocols through the main form as a user would. A Department fixture seeds
 * patients and protocols into a test database, the tests click the protocol panel's buttons, and
 * results are read back with SQL through rows and scalar. Messages, questions and errors go to
 * scripted prompts, whose answers the tests queue beforehand. Tests that depend on today pin the
 * clock and release it at the end with an empty QDateTime, so the pin does not leak into later
 * tests. The checks cover the order of validation, uniqueness of numbers per study and year,
 * transactions, and what a new protocol copies from the latest one.
 */
#include "clock.h"
#include "connection.h"
#include "control.h"
#include "department.h"
#include "qtprint.h"
#include "text.h"
#include "treenode.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QThread>
#include <QTimeEdit>

#include <future>
#include <thread>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// The day the clock is pinned to, which becomes a new protocol's date and the year in its tree
// node's text.
const QDate today(2026, 12, 12);

// Returns the first cell of the first row, or an invalid QVariant when the query yields no row.
QVariant scalar(Department& d, const QString& select) {
    const auto r = rows(d, select);
    return r.isEmpty() ? QVariant() : r[0][0];
}

// Returns the item texts in list order, so a whole list can be compared in one check.
QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Qt emits activated only for user interaction, so the signal is emitted by hand after the
// selection, and the form's handlers run as after a real choice. A text that findText misses gives
// index -1, which selects nothing.
void choose(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text));
    emit box->activated(box->currentIndex());
}

// Only the edit text is set, without activated, as typing does.
void type(QComboBox* box, const QString& text) {
    box->setEditText(text);
}

// Fills every required field of the protocol panel as a physician would.
void fillProtocol(TKalveroForm& f) {
    // The texts carry quotes, an apostrophe, braces, a backslash, a line break and a character
    // outside the basic plane, so a store and reload shows whether they come back unchanged.
    findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("57"));
    findControl<QPlainTextEdit>(f, "AdresMemo")
        ->setPlainText(QStringLiteral("г. Тверь, ул. \"Советская\", 5\nкв. 12"));
    findControl<QLineEdit>(f, "IstorEdit")->setText(QStringLiteral("И-77'5"));
    type(findControl<QComboBox>(f, "OtdelenieComboBox"), QStringLiteral("Пульмонология"));
    findControl<QPlainTextEdit>(f, "AnamnezMemo")
        ->setPlainText(QStringLiteral("Кашель 3 мес. {x} \\ 😀"));
    type(findControl<QComboBox>(f, "AnesteziaComboBox"), QStringLiteral("Местная, лидокаин 2%"));
    type(findControl<QComboBox>(f, "ApparatComboBox"), QStringLiteral("BF-1T180"));
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Слизистая розовая.\nПросвет свободен."));
    // Two sentences typed at once and added by the button; the list then holds them as two
    // conclusions.
    type(findControl<QComboBox>(f, "ZakluchenieComboBox"),
         QStringLiteral("Хронический бронхит. Эмфизема."));
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieAddButton"), Qt::LeftButton);
    type(findControl<QComboBox>(f, "VrachComboBox"), QStringLiteral("Смирнов А.В."));
    // The physician is added through the button too, because the list is what gets stored.
    QTest::mouseClick(findControl<QPushButton>(f, "VrachAddButton"), Qt::LeftButton);
}

} // namespace

TEST(Store, TheWholeCycle) {
    // The clock is pinned so the default date and the year are known.
    Clock::pin(QDateTime(today, QTime(9, 0)));
    Department d({{1, "Орлов Олег", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов Олег")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    // A new protocol shows the panel with save and delete hidden, since nothing is stored yet;
    // only adding is offered.
    EXPECT_FALSE(findControl<QWidget>(f, "ProtocolPanel")->isHidden());
    EXPECT_TRUE(findControl<QPushButton>(f, "SaveProtocolButton")->isHidden());
    EXPECT_TRUE(findControl<QPushButton>(f, "DelProtocolButton")->isHidden());
    // New protocol defaults: the history number and every procedure box hold the same no value,
    // the number is 1 as the first of the year, the date is today, and the patient's name is
    // copied in.
    EXPECT_EQ(findControl<QLineEdit>(f, "IstorEdit")->text(), QStringLiteral("НЕТ"));
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(), QStringLiteral("1"));
    EXPECT_EQ(findControl<QDateEdit>(f, "ProtocolDateTimePicker")->date(), today);
    EXPECT_EQ(findControl<QLineEdit>(f, "FIOEdit")->text(), QStringLiteral("Орлов Олег"));
    for (QComboBox* box : procedureBoxes(f))
        EXPECT_EQ(box->currentText(), QStringLiteral("НЕТ"));
    EXPECT_FALSE(f.State().saved());

    fillProtocol(f);
    // The typed text was split at sentence ends into two list items.
    EXPECT_EQ(items(findControl<QListWidget>(f, "ZakluchenieListBox")),
              (QStringList{QStringLiteral("Хронический бронхит."), QStringLiteral("Эмфизема.")}));
    // Biopsy and cytology are switched on, so the cytology result tab has a number to store.
    choose(findControl<QComboBox>(f, "BiopsiaComboBox"), QStringLiteral("ДА"));
    choose(findControl<QComboBox>(f, "TsitologiaComboBox"), QStringLiteral("ДА"));
    findControl<QLineEdit>(f, "ResultNomerEdit0")->setText(QStringLiteral("Ц-9"));
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    // No message means every check passed. Otherwise the streamed texts show which check failed.
    EXPECT_EQ(d.prompts.count(Kind::Message), 0)
        << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    EXPECT_TRUE(f.State().saved());
    ASSERT_TRUE(currentNode(f));
    // The node reads the number, then the year in brackets. In the rows checked next, the age is
    // stored as a number, the date as ISO text, and the text's line break as CR LF.
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("1 [2026]"));

    // Identifiers on an empty database.
    EXPECT_EQ(
        rows(d, QStringLiteral("SELECT ProtocolID, PatsientID, Nomer, Year, State, Vozrast, "
                               "Diagnos, ApparatID, ProtocolDate, ProtocolText FROM Protocol")),
        (QList<QVariantList>{{1, 1, 1, 2026, 0, 57, QStringLiteral("?"), 1,
                              QStringLiteral("2026-12-12"),
                              QStringLiteral("Слизистая розовая.\r\nПросвет свободен.")}}));
    // The physician, both conclusions and the result number each got rows of their own in the same
    // store.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT VrachID, VrachTypeID, VrachOrder FROM Vrach")),
              (QList<QVariantList>{{1, 1, 1}}));
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ZakluchenieID, ZakluchenieOrder FROM Zakluchenie")),
              (QList<QVariantList>{{1, 1}, {3, 2}}));
    EXPECT_EQ(
        scalar(d, QStringLiteral("SELECT ResultNomer FROM Napravlenie WHERE NapravlenieID=1")),
        QVariant(QStringLiteral("Ц-9")));
    // New reference values are offered from now on.
    EXPECT_GE(findControl<QComboBox>(f, "VrachComboBox")->findText(QStringLiteral("Смирнов А.В.")),
              0);
    // The new physician, apparatus, anaesthesia, department and conclusion texts join the combo
    // boxes' choices without reopening the form.
    EXPECT_GE(findControl<QComboBox>(f, "ApparatComboBox")->findText(QStringLiteral("BF-1T180")),
              0);
    EXPECT_GE(findControl<QComboBox>(f, "AnesteziaComboBox")
                  ->findText(QStringLiteral("Местная, лидокаин 2%")),
              0);
    EXPECT_GE(
        findControl<QComboBox>(f, "OtdelenieComboBox")->findText(QStringLiteral("Пульмонология")),
        0);
    EXPECT_GE(
        findControl<QComboBox>(f, "ZakluchenieComboBox")->findText(QStringLiteral("Эмфизема.")), 0);

    // Loaded again, every field is as typed.
    d.click(currentNode(f));
    // The click reads the protocol back from the database, so each check compares the stored text
    // with what was typed, special characters included.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "AdresMemo")->toPlainText(),
              QStringLiteral("г. Тверь, ул. \"Советская\", 5\nкв. 12"));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "AnamnezMemo")->toPlainText(),
              QStringLiteral("Кашель 3 мес. {x} \\ 😀"));
    EXPECT_EQ(findControl<QLineEdit>(f, "IstorEdit")->text(), QStringLiteral("И-77'5"));
    EXPECT_EQ(findControl<QComboBox>(f, "ApparatComboBox")->currentText(),
              QStringLiteral("BF-1T180"));
    EXPECT_EQ(items(findControl<QListWidget>(f, "VrachListBox")),
              QStringList{QStringLiteral("Смирнов А.В.")});
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QStringLiteral("Ц-9"));
    // A loaded protocol shows the save button that a new one hides.
    EXPECT_FALSE(findControl<QPushButton>(f, "SaveProtocolButton")->isHidden());

    // Changed and saved: the node follows the number.
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("4"));
    // With the text emptied, the first save is refused with a single message. Only after text is
    // put back does it store.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->clear();
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Заполните, пожалуйста, текст протокола.")});
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Норма."));
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_TRUE(f.State().saved());
    // After the save, the node's text follows the new number.
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("4 [2026]"));
    EXPECT_EQ(rows(d, QStringLiteral("SELECT Nomer, ProtocolText FROM Protocol")),
              (QList<QVariantList>{{4, QStringLiteral("Норма.")}}));
    // Rewritten after deleting its own rows: Max is read anew.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ZakluchenieID FROM Zakluchenie")),
              (QList<QVariantList>{{1}, {3}}));

    // Deleted with its conclusions and results.
    d.prompts.answers = {true};
    // One queued yes answers the delete confirmation.
    QTest::mouseClick(findControl<QPushButton>(f, "DelProtocolButton"), Qt::LeftButton);
    // Both the question and the report name the number and the year.
    EXPECT_EQ(d.prompts.texts(Kind::Question).last(),
              QStringLiteral("Вы уверены, что хотите удалить протокол № 4 за 2026 год?"));
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(),
              QStringLiteral("Протокол № 4 за 2026 год удален!"));
    // The protocol's conclusions, result rows and physician rows go with it, and its node leaves
    // the patient's branch.
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Protocol")), QVariant(0));
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Zakluchenie")), QVariant(0));
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Napravlenie")), QVariant(0));
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Vrach")), QVariant(0));
    EXPECT_EQ(d.patientNode(QStringLiteral("Орлов Олег"))->childCount(), 0);
    // Releases the pin so later tests see the real clock.
    Clock::pin(QDateTime());
}

TEST(Store, TheNineteenChecksInOrder) {
    Department d({{1, "Орлов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    // The number, history number, sex and every procedure box are emptied, so each check from the
    // first one has something to report.
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->clear();
    findControl<QLineEdit>(f, "IstorEdit")->clear();
    for (QComboBox* box : procedureBoxes(f))
        box->setCurrentIndex(-1);
    findControl<QLineEdit>(f, "PolEdit1")->clear();
    // Each step pairs the message expected now with the fill that satisfies exactly that check, so
    // the next click reaches the next check.
    struct Step {
        const char* message;
        std::function<void()> fill;
    };
    const Step steps[] = {
        {"Заполните, пожалуйста, номер протокола.",
         [&] { findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("7")); }},
        {"Заполните, пожалуйста, возраст.",
         [&] { findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("40")); }},
        {"Заполните, пожалуйста, пол.",
         [&] { findControl<QLineEdit>(f, "PolEdit1")->setText(QStringLiteral("М")); }},
        {"Заполните, пожалуйста, адрес.",
         [&] {
             findControl<QPlainTextEdit>(f, "AdresMemo")->setPlainText(QStringLiteral("Адрес"));
         }},
        {"Заполните, пожалуйста, номер истории болезни.",
         [&] { findControl<QLineEdit>(f, "IstorEdit")->setText(QStringLiteral("1")); }},
        {"Заполните, пожалуйста, отделение.",
         [&] { type(findControl<QComboBox>(f, "OtdelenieComboBox"), QStringLiteral("Хирургия")); }},
        {"Заполните, пожалуйста, анамнез.",
         [&] { findControl<QPlainTextEdit>(f, "AnamnezMemo")->setPlainText(QStringLiteral("А")); }},
        {"Заполните, пожалуйста, анестезию.",
         [&] { type(findControl<QComboBox>(f, "AnesteziaComboBox"), QStringLiteral("Нет")); }},
        {"Заполните, пожалуйста, биопсию.",
         [&] { findControl<QComboBox>(f, "BiopsiaComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, цитологию.",
         [&] { findControl<QComboBox>(f, "TsitologiaComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, гистологию.",
         [&] { findControl<QComboBox>(f, "GistologiaComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, лечебно-диагностическoe.",
         [&] { findControl<QComboBox>(f, "LechebComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, санационнoe.",
         [&] { findControl<QComboBox>(f, "SanatsComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, интубацию.",
         [&] { findControl<QComboBox>(f, "IntybastiaComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, PH-метрия.",
         [&] { findControl<QComboBox>(f, "PHMetrComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, смыв.",
         [&] { findControl<QComboBox>(f, "SmivComboBox")->setCurrentIndex(1); }},
        {"Заполните, пожалуйста, текст протокола.",
         [&] {
             findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Т"));
         }},
        {"Заполните, пожалуйста, заключение.",
         [&] { findControl<QListWidget>(f, "ZakluchenieListBox")->addItem(QStringLiteral("З.")); }},
        {"Заполните, пожалуйста, ФИО врача.",
         [&] { findControl<QListWidget>(f, "VrachListBox")->addItem(QStringLiteral("В")); }},
    };
    // After some messages, where the user types next: on the page the field is on.
    const std::map<size_t, const char*> focused = {{0, "ProtocolNomerEdit"},
                                                   {8, "BiopsiaComboBox"},
                                                   {16, "ProtocolMemo"},
                                                   {17, "ZakluchenieComboBox"},
                                                   {18, "VrachComboBox"}};
    // Before each click the pages widget is put back on the cytology page, so a check that moves
    // focus must also switch to the page holding its field.
    auto* pages = findControl<QTabWidget>(f, "ProtocolPageControl");
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Prompts are cleared on each pass, so each click is checked for exactly one message.
        d.prompts.shown.clear();
        pages->setCurrentWidget(findControl<QWidget>(f, "TsitologiaTabSheet"));
        QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
        EXPECT_EQ(d.prompts.texts(Kind::Message), QStringList{QString::fromUtf8(steps[i].message)});
        // Focus is checked only after the listed steps: the protocol number, the biopsy box, the
        // text, the conclusion box and the physician box.
        if (const auto field = focused.find(i); field != focused.end()) {
            QWidget* w = findControl<QWidget>(f, field->second);
            EXPECT_EQ(f.focusWidget(), w) << field->second;
            // A field outside the pages, such as the physician box, passes through the second half
            // of the condition.
            EXPECT_TRUE(pages->currentWidget()->isAncestorOf(w) ||
                        !pages->isAncestorOf(w)) // the physicians sit below the pages
                << field->second;
        }
        // Fills the one field this step reported, so the next click must stop at the next check.
        steps[i].fill();
    }
    // Nineteen refused clicks wrote nothing.
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Protocol")), QVariant(0));
    // The Latin letters of two messages are kept.
    EXPECT_TRUE(
        QString::fromUtf8(steps[11].message).endsWith(QStringLiteral("o") + QStringLiteral("e.")));

    // A number with a letter passes the empty check but is refused as not an integer.
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("7а"));
    d.prompts.shown.clear();
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Номер протокола должен быть целым числом.")});
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("7"));
    d.prompts.shown.clear();
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    // With everything filled, the click shows nothing and stores the protocol. No apparatus was
    // typed, so ApparatID is 0.
    EXPECT_TRUE(d.prompts.shown.empty());
    EXPECT_EQ(rows(d, QStringLiteral("SELECT Nomer, ApparatID FROM Protocol")),
              (QList<QVariantList>{{7, 0}}));
}

TEST(Store, NumbersAreUniquePerStudyAndYear) {
    Clock::pin(QDateTime(today, QTime(9, 0)));
    // Rows 1 and 3 share this year and their third field, row 4 is of this year but differs in the
    // third field, and row 5 is of another year; number 3 appears three times.
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0},
                                          {3, 1, 1, 3, QDate(2026, 2, 5), 0},
                                          {4, 1, 2, 3, QDate(2026, 2, 5), 0},
                                          {5, 1, 1, 3, QDate(2025, 2, 5), 0}});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(),
              QStringLiteral("3")); // two of this year, plus 1
    fillProtocol(f);
    for (QComboBox* box : procedureBoxes(f))
        box->setCurrentIndex(1);
    // The suggested 3 is already held by row 3, so it comes from counting the rows, not from the
    // highest number plus one. With every procedure box set, only the number can fail, and it is
    // refused as a duplicate.
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Протокол с номером 3 уже существует")});
    findControl<QDateEdit>(f, "ProtocolDateTimePicker")
        ->setDate(QDate(2024, 6, 1)); // another year takes the number
    // In another year the same number is free, and no second message appears.
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.count(Kind::Message), 1);
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("3 [2024]"));

    // Saving with number and year unchanged finds no duplicate in the protocol itself; a move
    // into a year where the number is taken is a duplicate.
    d.click(currentNode(f));
    // A saved protocol is compared with the others, not with itself, so keeping its number and
    // year stores it without a message.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Уточнено."));
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.count(Kind::Message), 1);
    EXPECT_TRUE(f.State().saved());
    // Moving into this year collides with row 3. The refusal leaves the protocol unsaved and the
    // database unchanged, still with two number-3 rows this year, rows 3 and 4.
    findControl<QDateEdit>(f, "ProtocolDateTimePicker")->setDate(QDate(2026, 3, 1));
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(),
              QStringLiteral("Протокол с номером 3 уже существует"));
    EXPECT_FALSE(f.State().saved());
    EXPECT_EQ(
        scalar(d, QStringLiteral("SELECT count(*) FROM Protocol WHERE Nomer=3 AND Year=2026")),
        QVariant(2));
    // A year without a number 3 accepts the move: the message count stays at 2 and the node shows
    // the new year.
    findControl<QDateEdit>(f, "ProtocolDateTimePicker")->setDate(QDate(2023, 3, 1));
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.count(Kind::Message), 2);
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("3 [2023]"));
    // Adding while the shown protocol's number is still in the field is a duplicate.
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(),
              QStringLiteral("Протокол с номером 3 уже существует"));
    Clock::pin(QDateTime());
}

TEST(Store, OfTwoWorkstationsStoringOneNumberTheSecondIsRefused) {
    Clock::pin(QDateTime(today, QTime(9, 0)));
    Department d({{1, "Орлов", "М", 1}}, {});
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    fillProtocol(f);
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(), QStringLiteral("1"));

    // Another workstation is storing number 1 of this year at the moment of the click.
    std::promise<void> writing;
    // A second connection opens its own transaction, inserts number 1 of this year, signals, then
    // keeps the transaction open for 300 ms before committing.
    std::thread other([&] {
        Database db;
        db.setConnectionString(d.folder.connectionString());
        Transaction t(db);
        QSqlQuery q(db.handle());
        EXPECT_TRUE(q.exec(QStringLiteral(
            "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, ProtocolDate, "
            "Year, State, OrganizatsiaID, OtdelenieID) VALUES (50, 1, 1, 1, '2026-12-12', 2026, "
            "0, 1, 1)")))
            << q.lastError().text().toStdString();
        writing.set_value();
        QThread::msleep(300);
        t.commit();
    });
    // Waits until the insert is done, so the click falls inside the other transaction while it is
    // still open.
    writing.get_future().wait();
    // The join afterwards makes sure the other commit has finished before the checks read the
    // table.
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    other.join();
    // Only the other workstation's row 50 exists; the form reports the duplicate and stays
    // unsaved.
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Протокол с номером 1 уже существует")});
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolID FROM Protocol")),
              (QList<QVariantList>{{50}}));
    EXPECT_FALSE(f.State().saved());
    Clock::pin(QDateTime());
}

TEST(Store, TheAddedProtocolIsTheCurrentOne) {
    Clock::pin(QDateTime(today, QTime(9, 0)));
    Department d(
        {{1, "Орлов", "М", 1}},
        {{1, 1, 1, 1, QDate(2026, 1, 5), 0, {{"ProtocolText", QStringLiteral("Первый")}}}});
    TKalveroForm& f = d.f();
    f.show();
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    // The panel is filled while the first protocol is shown, and the Add click then stores a
    // second protocol rather than changing the first.
    fillProtocol(f);
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("5"));
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Второй"));
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    ASSERT_TRUE(f.State().saved()) << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    // The current identifier moves to the new row, 2, and the three buttons of a stored protocol
    // are shown.
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("2"));
    ASSERT_TRUE(currentNode(f));
    EXPECT_EQ(currentNode(f)->text(0), QStringLiteral("5 [2026]"));
    for (QPushButton* b : {findControl<QPushButton>(f, "SaveProtocolButton"),
                           findControl<QPushButton>(f, "AddProtocolButton"),
                           findControl<QPushButton>(f, "DelProtocolButton")})
        EXPECT_FALSE(b->isHidden()) << b->objectName().toStdString();

    // Saving, printing and deleting now act on the added protocol, never on the first.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Второй, уточнено"));
    // The save changes row 2 only; row 1 keeps its text.
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolID, Nomer, ProtocolText FROM Protocol "
                                     "ORDER BY ProtocolID")),
              (QList<QVariantList>{{1, 1, QStringLiteral("Первый")},
                                   {2, 5, QStringLiteral("Второй, уточнено")}}));
    d.prompts.answers = {true};
    // Deleting asks about number 5, the added protocol, and leaves row 1 in place.
    QTest::mouseClick(findControl<QPushButton>(f, "DelProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(d.prompts.texts(Kind::Question).last(),
              QStringLiteral("Вы уверены, что хотите удалить протокол № 5 за 2026 год?"));
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolID FROM Protocol")),
              (QList<QVariantList>{{1}}));
    Clock::pin(QDateTime());
}

TEST(Store, ANewProtocolHasNoIdentifierAndNoResults) {
    Clock::pin(QDateTime(today, QTime(9, 0)));
    Department d({{1, "Орлов", "М", 1}, {2, "Белов", "М", 1}},
                 {{1,
                   1,
                   1,
                   1,
                   QDate(2026, 1, 5),
                   0,
                   {{"Biopsia", QStringLiteral("ДА")}, {"Tsitologia", QStringLiteral("ДА")}}}});
    // The first patient's protocol gets a cytology result with a number and a text.
    d.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                         "ResultNomer, ResultText, OrganizatsiaID, IssledovanieID) "
                         "VALUES (1, 1, 0, 'Ц-Орлов', 'Атипичные клетки', 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QStringLiteral("Ц-Орлов"));

    d.click(d.patientNode(QStringLiteral("Белов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    // The new protocol has no identifier until it is stored.
    EXPECT_EQ(f.currentProtocolID(), QString());
    choose(findControl<QComboBox>(f, "BiopsiaComboBox"), QStringLiteral("ДА"));
    choose(findControl<QComboBox>(f, "TsitologiaComboBox"), QStringLiteral("ДА"));
    // Switching the procedures on in a new protocol shows empty result fields, not the values
    // loaded last.
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QString());
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ResultTextMemo0")->toPlainText(), QString());
    fillProtocol(f);
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    ASSERT_TRUE(f.State().saved());
    // The new protocol's result row is stored with a single blank as its number when the field is
    // empty.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolID, ResultNomer FROM Napravlenie ORDER BY "
                                     "ProtocolID")),
              (QList<QVariantList>{{1, QStringLiteral("Ц-Орлов")}, {2, QStringLiteral(" ")}}));

    // A new protocol from one with results starts with empty result tabs too.
    d.click(d.patientNode(QStringLiteral("Орлов")));
    // A new protocol based on one with results copies the procedure choice but none of the result
    // values.
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(findControl<QComboBox>(f, "TsitologiaComboBox")->currentText(), QStringLiteral("ДА"));
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(), QString());
    Clock::pin(QDateTime());
}

TEST(Store, ResultEditsAreChangesOfTheProtocol) {
    Department d({{1, "Орлов", "М", 1}}, {{1,
                                           1,
                                           1,
                                           1,
                                           QDate(2026, 1, 5),
                                           0,
                                           {{"Biopsia", QStringLiteral("ДА")},
                                            {"Tsitologia", QStringLiteral("ДА")},
                                            {"Gistologia", QStringLiteral("ДА")}}}});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    // Each entry names one result edit for the failure output.
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"cytology number",
         [&] { findControl<QLineEdit>(f, "ResultNomerEdit0")->setText(QStringLiteral("Ц-1")); }},
        {"cytology text",
         [&] {
             findControl<QPlainTextEdit>(f, "ResultTextMemo0")
                 ->setPlainText(QStringLiteral("Норма"));
         }},
        {"cytology date",
         [&] { findControl<QDateEdit>(f, "ResultDatePicker0")->setDate(QDate(2026, 2, 1)); }},
        {"histology conclusion",
         [&] {
             findControl<QPlainTextEdit>(f, "ZakluchenieTextMemo")
                 ->setPlainText(QStringLiteral("Аденокарцинома"));
         }},
        {"histology time",
         [&] { findControl<QTimeEdit>(f, "InTimePicker")->setTime(QTime(10, 30)); }},
        {"pieces",
         [&] { findControl<QLineEdit>(f, "Kusochki1Edit")->setText(QStringLiteral("3")); }},
        {"assistant",
         [&] { findControl<QLineEdit>(f, "FIOLaborantEdit")->setText(QStringLiteral("Петрова")); }},
    };
    for (const auto& [name, edit] : edits) {
        // Reopening the protocol on each pass makes it saved again; the assert stops the loop if
        // reading back leaves it marked changed.
        d.click(patient->child(0));
        ASSERT_TRUE(f.State().saved()) << name;
        edit();
        // Each result field edit marks the protocol unsaved.
        EXPECT_FALSE(f.State().saved()) << name;
        // Leaving the protocol now asks before the edit is lost.
        d.prompts.answers = {true};
        // Leaving for the patient node must use up the one queued yes with a question, which
        // leaves the queue empty.
        d.click(patient);
        EXPECT_TRUE(d.prompts.answers.empty()) << name;
    }
}

TEST(Store, SavingRereadsThePatientsProtocols) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0, {{"Vozrast", 60}}},
                                          {2, 1, 1, 2, QDate(2026, 3, 5), 0, {{"Vozrast", 61}}}});
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    d.click(patient->child(0));
    // The first protocol gets number 9 and a date after the second, so on the reread it sorts
    // after the second by either number or date.
    fillProtocol(f);
    findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("62"));
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("9"));
    findControl<QDateEdit>(f, "ProtocolDateTimePicker")->setDate(QDate(2026, 6, 1));
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    ASSERT_TRUE(f.State().saved());
    QStringList shown;
    for (int i = 0; i < patient->childCount(); ++i)
        shown << patient->child(i)->text(0);
    // The node texts are reread from the database and show the new number. The current node
    // follows the protocol to its new place, while its identifier stays 1.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("2 [2026]"), QStringLiteral("9 [2026]")}));
    EXPECT_EQ(currentNode(f), patient->child(1));
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("1"));
    // The protocol now latest is the template of the next one.
    d.click(patient);
    // The edited protocol is now the latest, so the new one copies its age of 62.
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("62"));
}

TEST(Store, AnotherOrganisationsProtocolsAreNeverListed) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0}});
    // A protocol of the same patient stored for organisation 2.
    d.sql(QStringLiteral(
        "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, ProtocolDate, Year, "
        "State, OrganizatsiaID, OtdelenieID) VALUES (2, 1, 1, 2, '2026-02-05', 2026, 0, 2, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    // Only the organisation 1 protocol is shown under the patient.
    ASSERT_EQ(patient->childCount(), 1);
    EXPECT_EQ(patient->child(0)->text(0), QStringLiteral("1 [2026]"));
}

TEST(Store, ANewProtocolStartsFromTheLatest) {
    Department d({{1, "Орлов", "М", 1}}, {{1,
                                           1,
                                           1,
                                           1,
                                           QDate(2026, 1, 5),
                                           0,
                                           {{"Vozrast", 60},
                                            {"Adres", QStringLiteral("Старый адрес")},
                                            {"ProtocolText", QStringLiteral("Старое описание")},
                                            {"Biopsia", QStringLiteral("ДА")},
                                            {"Tsitologia", QStringLiteral("ДА")},
                                            {"Lecheb", QStringLiteral("ДА")}}},
                                          {2,
                                           1,
                                           1,
                                           2,
                                           QDate(2026, 3, 5),
                                           0,
                                           {{"Vozrast", 61},
                                            {"Adres", QStringLiteral("Новый адрес")},
                                            {"ProtocolText", QStringLiteral("Новое описание")},
                                            {"Biopsia", QStringLiteral("ДА")},
                                            {"Tsitologia", QStringLiteral("ДА")},
                                            {"Lecheb", QStringLiteral("ДА")}}}});
    // The physician, the conclusion and the result all belong to protocol 2, the later one.
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1, 'Агеев', 1)"));
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1, 2, 1, 1, 1, 1)"));
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 2, 'Бронхит.', 1, 1, 1)"));
    d.sql(QStringLiteral(
        "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
        "ResultNomer, OrganizatsiaID, IssledovanieID) VALUES (2, 2, 0, 'Ц-2', 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    // The new protocol copies age, address, procedures and physicians from protocol 2, the later
    // one, not from protocol 1.
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("61"));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "AdresMemo")->toPlainText(),
              QStringLiteral("Новый адрес"));
    EXPECT_EQ(findControl<QComboBox>(f, "LechebComboBox")->currentText(), QStringLiteral("ДА"));
    EXPECT_EQ(items(findControl<QListWidget>(f, "VrachListBox")),
              QStringList{QStringLiteral("Агеев")});
    EXPECT_EQ(findControl<QLineEdit>(f, "ResultNomerEdit0")->text(),
              QString()); // a result is its examination's own
    // Text and conclusions start empty, and the number is the next of the year: two stored plus
    // one gives 3.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(), QString());
    EXPECT_EQ(findControl<QListWidget>(f, "ZakluchenieListBox")->count(), 0);
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(), QStringLiteral("3"));
}

TEST(Store, AFailureInTheMiddleLeavesTheDatabaseAsItWas) {
    Department d({{1, "Орлов", "М", 1}}, {});
    // The database refuses one conclusion text, as a failing insert in the middle of a store.
    if (TestingPostgres()) {
        // A trigger refuses one conclusion text. PostgreSQL needs a function plus a trigger, while
        // SQLite raises an abort inside the trigger body; both fail the insert with the same
        // message.
        d.sql(QStringLiteral(
            "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.ZakluchenieText = "
            "'Отказ.' THEN RAISE EXCEPTION 'вставка запрещена'; END IF; RETURN NEW; END $$ "
            "LANGUAGE plpgsql"));
        d.sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Zakluchenie FOR EACH ROW "
                             "EXECUTE FUNCTION refuse()"));
    } else {
        d.sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Zakluchenie WHEN "
                             "NEW.ZakluchenieText = 'Отказ.' "
                             "BEGIN SELECT RAISE(ABORT, 'вставка запрещена'); END"));
    }
    TKalveroForm& f = d.f();
    f.show();
    d.click(d.patientNode(QStringLiteral("Орлов")));
    QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
    fillProtocol(f);
    // A third conclusion with the refused text is added after the two from fillProtocol.
    type(findControl<QComboBox>(f, "ZakluchenieComboBox"), QStringLiteral("Отказ."));
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieAddButton"), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    // One error appears, and it carries the database's message.
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("вставка запрещена")));
    // The same store would add the new physician, apparatus, anaesthesia and department values to
    // the reference tables. All of them are empty, so the whole store was rolled back.
    for (const char* table : {"Protocol", "Zakluchenie", "Vrach", "VrachType", "Apparat",
                              "AnesteziaType", "OtdelenieType"})
        EXPECT_EQ(
            scalar(d, QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table))),
            QVariant(0))
            << table;
    EXPECT_FALSE(f.State().saved());

    // Taking the refused conclusion away, the same protocol is stored whole.
    findControl<QListWidget>(f, "ZakluchenieListBox")->setCurrentRow(2);
    // Row 2 is the refused conclusion. With it removed, adding again stores the protocol with its
    // two conclusions and the new apparatus as row 1.
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieDelButton"), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT count(*) FROM Zakluchenie")), QVariant(2));
    EXPECT_EQ(scalar(d, QStringLiteral("SELECT ApparatID FROM Protocol")), QVariant(1));
}

TEST(Store, ListButtonsAndWhatMarksUnsaved) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0}});
    // Two physician names, both attached to protocol 1, and one conclusion, so both lists open
    // with rows.
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1, 'Агеев', 1), (2, 'Белов', 1)"));
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1, 1, 1, 1, 1, 1), (3, 1, 2, 1, 1, 2)"));
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 1, 'Бронхит.', 1, 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    d.openPatient(d.patientNode(QStringLiteral("Орлов")));
    d.click(d.patientNode(QStringLiteral("Орлов"))->child(0));
    // Add and delete start disabled: the box has no text and no list row is selected.
    EXPECT_FALSE(findControl<QPushButton>(f, "VrachAddButton")->isEnabled());
    EXPECT_FALSE(findControl<QPushButton>(f, "VrachDelButton")->isEnabled());
    // Blank text counts as no text.
    type(findControl<QComboBox>(f, "VrachComboBox"), QStringLiteral("  "));
    EXPECT_FALSE(findControl<QPushButton>(f, "VrachAddButton")->isEnabled());
    type(findControl<QComboBox>(f, "VrachComboBox"), QStringLiteral("Агеев"));
    EXPECT_TRUE(findControl<QPushButton>(f, "VrachAddButton")->isEnabled());
    // The name is already listed, so the click adds nothing and the protocol stays saved.
    QTest::mouseClick(findControl<QPushButton>(f, "VrachAddButton"),
                      Qt::LeftButton); // already listed
    EXPECT_EQ(items(findControl<QListWidget>(f, "VrachListBox")),
              (QStringList{QStringLiteral("Агеев"), QStringLiteral("Белов")}));
    EXPECT_TRUE(f.State().saved());

    QListWidget* list = findControl<QListWidget>(f, "VrachListBox");
    // A real click on the second row selects it, which enables delete.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_TRUE(findControl<QPushButton>(f, "VrachDelButton")->isEnabled());
    QTest::mouseClick(findControl<QPushButton>(f, "VrachDelButton"), Qt::LeftButton);
    EXPECT_EQ(items(findControl<QListWidget>(f, "VrachListBox")),
              QStringList{QStringLiteral("Агеев")});
    EXPECT_TRUE(f.State().saved()); // deleting a physician asks nothing on leaving

    // The spy records the form's notifications from its creation on, so only the edit below can
    // add to it.
    QSignalSpy spy(&f, &TKalveroForm::pluginMessage);
    QListWidget* zakl = findControl<QListWidget>(f, "ZakluchenieListBox");
    QTest::mouseClick(zakl->viewport(), Qt::LeftButton, {},
                      zakl->visualItemRect(zakl->item(0)).center());
    // Editing replaces the selected conclusion with the typed text split into sentences, so one
    // row becomes two.
    type(findControl<QComboBox>(f, "ZakluchenieComboBox"), QStringLiteral("Трахеит. Бронхит."));
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieEditButton"), Qt::LeftButton);
    EXPECT_EQ(items(zakl), (QStringList{QStringLiteral("Трахеит."), QStringLiteral("Бронхит.")}));
    EXPECT_FALSE(f.State().saved());
    ASSERT_GE(spy.count(), 1);
    // The last notification names the conclusion change.
    EXPECT_EQ(spy.last()[0].toString(), QStringLiteral("ProtocolZakluchenieChange"));
}

// After a store the conclusions offered are those a fresh read of the study gives: texts this
// store brought in, none it took away, and whatever this or another workstation wrote besides.
TEST(Store, ConclusionChoicesAfterAStoreAreThoseOfAFreshRead) {
    Clock::pin(QDateTime(today, QTime(9, 0)));
    // One protocol of the study and organisation that the fresh query below reads.
    Department d({{1, "Орлов Олег", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 12, 1), 0}});
    // A text without a conclusion and one with a trailing blank, as older databases hold them.
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 1, 'Бронхит.', 1, 1, 1), "
                         "(2, 1, NULL, 2, 1, 1), (3, 1, 'Бронхит. ', 3, 1, 1)"));
    TKalveroForm& f = d.f();
    f.show();
    auto* box = findControl<QComboBox>(f, "ZakluchenieComboBox");
    // Returns the box's items in order.
    auto shown = [box] {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    // Computes the choices a fresh read would give: distinct texts for IssledovanieID 1 and
    // OrganizatsiaID 1, trimmed on the right and sorted, so the comparison also fixes their order.
    auto fresh = [&d] {
        QStringList out;
        for (const QVariantList& row :
             rows(d, QStringLiteral("SELECT ZakluchenieText FROM Zakluchenie WHERE "
                                    "IssledovanieID=1 AND OrganizatsiaID=1 GROUP BY "
                                    "ZakluchenieText")))
            out << text::trimRight(row[0].toString());
        std::sort(out.begin(), out.end());
        return out;
    };
    QString number;
    // Adds a protocol for the patient and keeps its number for later lookup. Only the first add
    // fills the required fields; the later ones start from the latest protocol and set just the
    // text and conclusions.
    auto addProtocol = [&](const QStringList& conclusions, bool fill = false) {
        d.click(d.patientNode(QStringLiteral("Орлов Олег")));
        QTest::mouseClick(findControl<QPushButton>(f, "NewProtocolButton"), Qt::LeftButton);
        number = findControl<QLineEdit>(f, "ProtocolNomerEdit")->text();
        if (fill)
            fillProtocol(f);
        findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Текст."));
        for (const QString& c : conclusions) {
            type(box, c);
            QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieAddButton"), Qt::LeftButton);
        }
        QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
        // Every add must pass without any prompt.
        EXPECT_TRUE(d.prompts.shown.empty())
            << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    };

    addProtocol({}, true);
    EXPECT_EQ(shown(), fresh());
    // Text is typed into the box before the store; afterwards no item of the box is selected.
    type(box, QStringLiteral("набрано"));
    addProtocol({QStringLiteral("Бронхит."), QStringLiteral("Пневмония.")});
    const QString withPneumonia = number;
    EXPECT_EQ(shown(), fresh());
    EXPECT_TRUE(shown().contains(QStringLiteral("Пневмония.")));
    EXPECT_EQ(box->currentIndex(), -1);

    // Another workstation's conclusion.
    d.folder.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (100, 1, 'Ателектаз.', 4, 1, 1)"));
    // The row was written straight into the database folder, not through this form, and the next
    // store still offers it.
    addProtocol({QStringLiteral("Бронхит.")});
    EXPECT_EQ(shown(), fresh());
    EXPECT_TRUE(shown().contains(QStringLiteral("Ателектаз.")));

    // A text taken from the only protocol that had it.
    d.openPatient(d.patientNode(QStringLiteral("Орлов Олег")));
    // Finds the node whose text starts with the kept number and a space: for example, "2 " matches
    // "2 [year]" but not "20 [year]".
    TreeNode patient = d.patientNode(QStringLiteral("Орлов Олег"));
    for (int i = 0; i < patient->childCount(); ++i)
        if (patient->child(i)->text(0).startsWith(withPneumonia + u' '))
            d.click(patient->child(i));
    QListWidget* list = findControl<QListWidget>(f, "ZakluchenieListBox");
    ASSERT_EQ(items(list), (QStringList{QStringLiteral("Бронхит."), QStringLiteral("Пневмония.")}));
    // Selects the second row, the text no other protocol has.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieDelButton"), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
    EXPECT_TRUE(d.prompts.shown.empty());
    // Once removed from the only protocol that had it, the text is no longer offered.
    EXPECT_EQ(shown(), fresh());
    EXPECT_FALSE(shown().contains(QStringLiteral("Пневмония.")));

    // A text this workstation removed without the protocol panel.
    d.sql(QStringLiteral("DELETE FROM Zakluchenie WHERE ZakluchenieID=100"));
    // The row was deleted through the test's own connection, not the panel, and after the next
    // store the text is gone from the choices.
    addProtocol({QStringLiteral("Бронхит.")});
    EXPECT_EQ(shown(), fresh());
    EXPECT_FALSE(shown().contains(QStringLiteral("Ателектаз.")));
}

// The window shown with Орлов's first protocol open and filled in.
void showFirstProtocol(Department& d) {
    // The window is shown before the protocol is opened, so the key and focus checks act on a
    // visible window.
    d.f().show();
    TreeNode patient = d.patientNode(QStringLiteral("Орлов"));
    d.openPatient(patient);
    d.click(patient->child(0));
    // Filling changes the loaded values, so each caller starts with a protocol whose fields pass
    // every check.
    fillProtocol(d.f());
}

// Read-only fields are passed by the Tab key; their text can still be selected by a click.
TEST(Store, TheTabKeyPassesReadOnlyFields) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0, {{"Vozrast", 60}}}});
    TKalveroForm& f = d.f();
    // Only read-only line edits are checked. ClickFocus keeps them out of the Tab chain while a
    // click still focuses them for selecting text.
    for (QLineEdit* e : findControl<QWidget>(f, "ProtocolPanel")->findChildren<QLineEdit*>()) {
        if (e->isReadOnly()) {
            EXPECT_EQ(e->focusPolicy(), Qt::ClickFocus) << e->objectName().toStdString();
        }
    }
}

// Ctrl+S stores what was typed, as "Сохранить изменения" does.
TEST(Store, CtrlSStoresTheProtocol) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0, {{"Vozrast", 60}}}});
    TKalveroForm& f = d.f();
    showFirstProtocol(d);
    // The key is sent to the window handle, so the window must be active first.
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    auto* age = findControl<QLineEdit>(f, "VozrastMaskEdit");
    age->setFocus();
    age->setText(QStringLiteral("63"));
    ASSERT_FALSE(f.State().saved());
    QTest::keyClick(f.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    // A button's shortcut shows the button pressed for a moment, then clicks it.
    EXPECT_TRUE(QTest::qWaitFor([&f] { return f.State().saved(); }, 5000));
    // The age typed last is in the row.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT Vozrast FROM Protocol WHERE ProtocolID=1")),
              (QList<QVariantList>{{63}}));
    // Ctrl+Tab goes to the next page of the protocol.
    auto* pages = findControl<QTabWidget>(f, "ProtocolPageControl");
    const int page = pages->currentIndex();
    // Ctrl+Tab moves off the page that was current.
    QTest::keyClick(f.windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_NE(pages->currentIndex(), page);
}

// A protocol dated after today is stored only when the user confirms the date.
TEST(Store, ADateAheadOfTodayIsConfirmed) {
    Department d({{1, "Орлов", "М", 1}}, {{1, 1, 1, 1, QDate(2026, 1, 5), 0, {{"Vozrast", 60}}}});
    TKalveroForm& f = d.f();
    showFirstProtocol(d);
    // The clock is not pinned here, so the date is eight days after the real today.
    const QDate ahead = Clock::today().addDays(8);
    findControl<QDateEdit>(f, "ProtocolDateTimePicker")->setDate(ahead);
    for (const bool yes : {false, true}) {
        // First the answer is no, then yes. After no, one question was asked and nothing changed;
        // after yes, a second question was asked and the new date was stored.
        d.prompts.answers = {yes};
        QTest::mouseClick(findControl<QPushButton>(f, "SaveProtocolButton"), Qt::LeftButton);
        ASSERT_EQ(d.prompts.count(Kind::Question), yes ? 2 : 1);
        // The question names the date in day.month.year form.
        EXPECT_TRUE(d.prompts.texts(Kind::Question)
                        .last()
                        .contains(ahead.toString(QStringLiteral("dd.MM.yyyy"))));
        EXPECT_EQ(f.State().saved(), yes);
        EXPECT_EQ(rows(d, QStringLiteral("SELECT ProtocolDate FROM Protocol WHERE ProtocolID=1")),
                  (QList<QVariantList>{
                      {(yes ? ahead : QDate(2026, 1, 5)).toString(QStringLiteral("yyyy-MM-dd"))}}));
    }
}
