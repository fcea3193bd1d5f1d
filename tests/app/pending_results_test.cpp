/*
 * Tests for the pending-results window and the yield report. The window opens from the tool bar
 * and the Files menu. It lists protocols still waiting for a result, oldest first, and marks those
 * past a stored day threshold. A double click opens a protocol, first asking the usual question
 * about unsaved changes. The awaiting fixture sets protocol dates relative to Clock::today(), and
 * addResults inserts a result and a physician through SQL, so the listed rows and waiting days are
 * known in advance. Each test closes the window it opens.
 */
#include "clock.h"
#include "control.h"
#include "department.h"
#include "pendingresultsform.h"
#include "printform.h"
#include "qtprint.h"
#include "reportdocuments.h"
#include "reportsettingsform.h"
#include "treenode.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextBrowser>
#include <QToolBar>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Every fixture date comes from here, so the Days column is the same whatever day the tests run; a
// protocol made with daysAgo(30) reads 30 waiting days.
QDate daysAgo(int days) {
    return Clock::today().addDays(-days);
}

// Орлов waits 30 days for a histology; Зайцева has hers and waits 5 days for a cytology.
Department awaiting() {
    // Three protocols are created, but the histology of protocol 2 gets a result in addResults, so
    // only protocols 1 and 3 remain, which gives the two rows the main test expects.
    return Department({{1, "Орлов О.О.", "М", 1}, {2, "Зайцева З.З.", "Ж", 1}},
                      {{1, 1, 1, 1, daysAgo(30), 0, {{"Gistologia", QStringLiteral("ДА")}}},
                       {2, 2, 1, 2, daysAgo(8), 0, {{"Gistologia", QStringLiteral("ДА")}}},
                       {3, 2, 1, 3, daysAgo(5), 0, {{"Tsitologia", QStringLiteral("ДА")}}}});
}

// Зайцева's histology result and Орлов's physician.
void addResults(Department& d) {
    // The result row points at protocol 2 and is dated one day back as an ISO string. This is what
    // takes the second patient's histology off the list.
    d.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                         "ResultDate, ResultText, OrganizatsiaID, IssledovanieID) VALUES "
                         "(2,2,1,'%1','Бронхит',1,1)")
              .arg(daysAgo(1).toString(Qt::ISODate)));
    // These two rows supply the name that the Physicians column shows for the first patient's
    // protocol.
    d.sql(QStringLiteral("INSERT INTO VrachType VALUES (1,'Агеев А.А.',1)"));
    d.sql(QStringLiteral("INSERT INTO Vrach VALUES (1,1,1,1,1,1)"));
}

// The check records a missing window as a failure, but the dereference that follows still needs
// the window to exist.
TPendingResultsForm& openPending(TKalveroForm& f) {
    findControl<QAction>(f, "PendingResultsAction")->trigger();
    EXPECT_TRUE(findControl<TPendingResultsForm>(f, "PendingResultsForm"));
    return *findControl<TPendingResultsForm>(f, "PendingResultsForm");
}

void doubleClickRow(TPendingResultsForm& w, int row) {
    QTableView* grid = w.PendingGrid;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w)); // laid out, so the rows have their places
    // The click lands on the centre of the Patient cell of the given row, taken after layout so
    // the rectangle is real.
    const QRect cell = grid->visualRect(grid->model()->index(row, TPendingResultsModel::Patient));
    // A double click as the mouse gives it: the press that selects, then the second press.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

} // namespace

// An empty department is enough here: the action must exist with no data, and the window opens
// non-modal with an empty model.
TEST(PendingResults, TheWindowIsOnTheToolBarAndInTheMenu) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    EXPECT_TRUE(findControl<QToolBar>(f, "ActionToolBar")
                    ->actions()
                    .contains(findControl<QAction>(f, "PendingResultsAction")));
    EXPECT_TRUE(findControl<QAction>(f, "Files")
                    ->menu()
                    ->actions()
                    .contains(findControl<QAction>(f, "PendingResultsAction")));
    EXPECT_EQ(findControl<QAction>(f, "PendingResultsAction")->text(),
              QStringLiteral("Ожидаемые результаты"));
    TPendingResultsForm& w = openPending(f);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isModal());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ожидаемые результаты"));
    EXPECT_EQ(w.Model->rowCount(), 0);
    w.close();
}

TEST(PendingResults, ListsTheAwaitedMarksTheOldAndOpensOneByDoubleClick) {
    Department d = awaiting();
    addResults(d);
    TKalveroForm& f = d.f();
    f.show();
    TPendingResultsForm& w = openPending(f);
    // Fatal mode aborts on the first inconsistency the tester finds in the model, for the rest of
    // the test and also across the refresh at the end.
    QAbstractItemModelTester tester(w.Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(w.Model->rowCount(), 2);
    EXPECT_EQ(w.Model->rows()[0].protocolID, 1); // the oldest first
    EXPECT_EQ(w.Model->rows()[1].protocolID, 3);
    auto cell = [&w](int row, int column, int role = Qt::DisplayRole) {
        return w.Model->data(w.Model->index(row, column), role);
    };
    EXPECT_EQ(cell(0, TPendingResultsModel::Patient).toString(), QStringLiteral("Орлов О.О."));
    EXPECT_EQ(cell(0, TPendingResultsModel::Physicians).toString(), QStringLiteral("Агеев А.А."));
    EXPECT_EQ(cell(0, TPendingResultsModel::Kind).toString(), QStringLiteral("Гистология"));
    EXPECT_EQ(cell(0, TPendingResultsModel::Days).toInt(), 30);
    EXPECT_EQ(cell(1, TPendingResultsModel::Kind).toString(), QStringLiteral("Цитология"));
    // Nomer joins the protocol number and the year of the protocol date, so protocol 3, dated five
    // days back, reads "3/" followed by that year.
    EXPECT_EQ(cell(1, TPendingResultsModel::Nomer).toString(),
              QStringLiteral("3/%1").arg(daysAgo(5).year()));
    // Past 14 days a row is marked; below, not.
    EXPECT_TRUE(cell(0, TPendingResultsModel::Days, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(cell(1, TPendingResultsModel::Days, Qt::BackgroundRole).isValid());
    // 14 is the default threshold; the settings test below gets the same value back when the
    // stored one is unusable.
    EXPECT_EQ(w.DaysSpinEdit->value(), 14);
    // The label counts all rows and the overdue ones: two rows, and only the 30-day one is past
    // 14.
    EXPECT_EQ(w.CountLabel->text(), QStringLiteral("Ожидают результата: 2, дольше порога: 1"));

    // The screenshot is only saved for inspection; nothing asserts on it.
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    w.grab().save(shots + QStringLiteral("/pending-results.png"));

    // Row 1 is protocol 3. Nothing is unsaved yet, so it opens under its patient without any
    // prompt.
    doubleClickRow(w, 1);
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("3"));
    EXPECT_TRUE(findControl<QWidget>(f, "ProtocolPanel")->isVisible());
    EXPECT_EQ(currentNode(f)->parent()->text(0), QStringLiteral("Зайцева З.З."));
    EXPECT_TRUE(d.prompts.shown.empty());

    // With changes pending the usual question comes first; "no" keeps them.
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Слизистая не изменена."));
    ASSERT_FALSE(f.State().saved());
    // The scripted "no" answers the leave-unsaved question, so protocol 3 stays current and the
    // typed text stays unsaved.
    d.prompts.answers = {false};
    doubleClickRow(w, 0);
    ASSERT_EQ(d.prompts.count(Kind::Question), 1);
    EXPECT_EQ(d.prompts.texts(Kind::Question)[0], KalveroState::LeaveUnsavedQuestion());
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("3"));
    EXPECT_FALSE(f.State().saved());
    // "yes" drops the edit, moves to protocol 1 and leaves the state saved. It is the second
    // question asked in all.
    d.prompts.answers = {true};
    doubleClickRow(w, 0);
    EXPECT_EQ(d.prompts.count(Kind::Question), 2);
    EXPECT_EQ(f.currentProtocolID(), QStringLiteral("1"));
    EXPECT_TRUE(f.State().saved());

    // A result typed in and stored leaves the list at the next reading.
    d.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                         "ResultDate, ResultText, OrganizatsiaID, IssledovanieID) VALUES "
                         "(3,3,0,'%1','Атипичные клетки',1,1)")
              .arg(Clock::today().toString(Qt::ISODate)));
    // The list changes only when it is read again. After the refresh the new result for protocol 3
    // leaves just protocol 1.
    w.RefreshButton->click();
    ASSERT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(w.Model->rows()[0].protocolID, 1);
    w.close();
}

TEST(PendingResults, TheThresholdIsASetting) {
    Department d = awaiting();
    addResults(d);
    TKalveroForm& f = d.f();
    TPendingResultsForm& w = openPending(f);
    // With the threshold at 30, a 30-day wait is not overdue, so the overdue count drops to 0.
    w.DaysSpinEdit->setValue(30);
    EXPECT_FALSE(w.Model->rows()[0].overdue); // 30 days are not past 30
    EXPECT_EQ(w.CountLabel->text(), QStringLiteral("Ожидают результата: 2, дольше порога: 0"));
    // At 4, the 5-day row becomes overdue. The new value is also written to the program settings
    // file at once, as the next two checks show.
    w.DaysSpinEdit->setValue(4);
    EXPECT_TRUE(w.Model->rows()[1].overdue);
    EXPECT_EQ(TPendingResultsForm::StoredThreshold(), 4);
    EXPECT_TRUE(readBytes(SettingsStore::programFile()).contains("PendingResultsDays=4"));
    w.close();
    // A value the settings cannot hold as days is the default.
    Department other({}, {}, QByteArray("[General]\nPendingResultsDays=много\n"));
    EXPECT_EQ(TPendingResultsForm::StoredThreshold(), 14);
    // A freshly opened window starts its spin box at that default as well.
    EXPECT_EQ(openPending(other.f()).DaysSpinEdit->value(), 14);
    findControl<TPendingResultsForm>(other.f(), "PendingResultsForm")->close();
}

TEST(PendingResults, AColumnFitsItsWidestTextPastTheThousandthRow) {
    Department d = awaiting();
    // A thousand older biopsies of short numbers first, then the newest with the longest.
    QStringList rows;
    // Protocols 100 to 1099 are each dated 60 days back, so they sort before the awaiting
    // fixture's rows.
    for (int i = 0; i < 1000; ++i)
        rows << QStringLiteral("(%1,1,1,1,'%2',%3,0,1,1,'ДА')")
                    .arg(100 + i)
                    .arg(daysAgo(60).toString(Qt::ISODate))
                    .arg(daysAgo(60).year());
    // This protocol is the newest at one day back, so it sorts last. It also has the longest
    // number, so its cell is the one the Nomer column must fit.
    rows << QStringLiteral("(2000,1,1,2000000000,'%1',%2,0,1,1,'ДА')")
                .arg(daysAgo(1).toString(Qt::ISODate))
                .arg(daysAgo(1).year());
    d.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                         "ProtocolDate, Year, State, OrganizatsiaID, OtdelenieID, Gistologia) "
                         "VALUES ") +
          rows.join(u','));
    TPendingResultsForm& w = openPending(d.f());
    const int last = w.Model->rowCount() - 1;
    // The 1001 inserted protocols plus the three awaiting ones put the last index above 1000, past
    // the first thousand rows.
    ASSERT_GT(last, 1000);
    const QModelIndex longest = w.Model->index(last, TPendingResultsModel::Nomer);
    ASSERT_EQ(longest.data().toString(), QStringLiteral("2000000000/%1").arg(daysAgo(1).year()));
    // The width must cover that last cell's size hint, so rows far down the list count when the
    // column is sized.
    EXPECT_GE(w.PendingGrid->columnWidth(TPendingResultsModel::Nomer),
              w.PendingGrid->sizeHintForIndex(longest).width());
    // The days with the mark's icon and the kinds fit as well.
    for (int column :
         {TPendingResultsModel::Date, TPendingResultsModel::Kind, TPendingResultsModel::Days})
        for (int row : {0, last})
            EXPECT_GE(w.PendingGrid->columnWidth(column),
                      w.PendingGrid->sizeHintForIndex(w.Model->index(row, column)).width())
                << column << ' ' << row;
    w.close();
}

TEST(PendingResults, TheYieldReportInThePrintWindow) {
    Department d = awaiting();
    addResults(d);
    TKalveroForm& f = d.f();
    f.show();
    // This result gives protocol 1 a finding twenty days ago, in addition to the one from
    // addResults.
    d.sql(QStringLiteral("INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                         "ResultDate, ResultText, OrganizatsiaID, IssledovanieID) VALUES "
                         "(1,1,1,'%1','Плоскоклеточный рак',1,1)")
              .arg(daysAgo(20).toString(Qt::ISODate)));
    // The report is asked for the year of the oldest protocol.
    const int year = daysAgo(30).year();
    // The handler runs when the report settings dialog opens modally. It checks that the group box
    // is hidden once button 2 is chosen, then sets the period and year before pressing OK.
    whenModal([year](QWidget* modal) {
        auto& r = *qobject_cast<TReportSettingsForm*>(modal);
        r.ReportButtons->button(2)->click();
        EXPECT_FALSE(r.MainZaklGroupBox->isVisibleTo(&r));
        r.PeriodButtons->button(1)->click();
        r.YearSpinEdit->setValue(year);
        r.OKBtn->click();
    });
    findControl<QAction>(f, "ReportAction")->trigger();
    ASSERT_TRUE(findControl<TPrintForm>(f, "PrintForm")->isVisible());
    const QString shown = findControl<TPrintForm>(f, "PrintForm")->WebBrowser->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Диагностическая результативность биопсий")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Агеев А.А.")));
    // The program folder holds no list: the default applies and the footer says so once.
    EXPECT_EQ(shown.count(QStringLiteral("DiagnosticWords.txt не найден")), 1);
    // The file the print window shows must equal a document built directly with the same kind,
    // year and folder, so the window adds nothing of its own.
    EXPECT_EQ(readBytes(findControl<TPrintForm>(f, "PrintForm")->DocumentPath),
              ReportDocument(*d.program.dataModule, {ReportKind::Yield, true, year, 1, false},
                             ReportFormat::Browser, d.folder.path()));
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    // A fixed size keeps the saved screenshot the same between runs.
    findControl<TPrintForm>(f, "PrintForm")->resize(900, 600);
    findControl<TPrintForm>(f, "PrintForm")
        ->grab()
        .save(shots + QStringLiteral("/print-window-yield.png"));
    findControl<TPrintForm>(f, "PrintForm")->close();
}
