// The worklist window and the DICOM settings page, driven offscreen against the real
// worklist server.
#include "clock.h"
#include "control.h"
#include "department.h"
#include "dicompeers.h"
#include "dicomsettingspage.h"
#include "settingsform.h"
#include "worklistform.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// The examination day all worklist tests pin the clock to, so ages and the "today" query come out
// the same on every run. A patient born 17.03.1966 is 59 on it, one day short of 60, and one born
// 15.02.1980 is 46.
const QDate kToday(2026, 3, 16);

// Builds settings text whose DICOM section points the program at the local server on the given
// port. The default AE title is one the server accepts, since the settings test shows "WRONG"
// refused. Timeout=2 is what makes the silent-server test give up in about two seconds and show
// "не ответил за 2 с".
QByteArray settingsFor(int port, const QString& ae = QStringLiteral("WORKLIST")) {
    return QStringLiteral("[DICOM]\nStationAE=ENDO1\nWorklistHost=127.0.0.1\nWorklistPort=%1\n"
                          "WorklistAE=%2\nModality=ES\nTimeout=2\n")
        .arg(port)
        .arg(ae)
        .toUtf8();
}

// Three scheduled entries go on the server: two for kToday at 08:15 and 09:30, one for the next
// day. The first has an empty study UID, so the program must generate one. The second carries its
// own, which must be stored unchanged.
void schedule(WorklistServer& server) {
    // In Cyrillic ISO 8859-5, new to the register; in UTF-8, already registered; tomorrow's.
    server.add({QStringLiteral("ISO_IR 144"), QStringLiteral("Щукина^Алёна^Юрьевна"),
                QStringLiteral("К-1002"), QStringLiteral("19660317"), QStringLiteral("F"),
                QStringLiteral("Санационная бронхоскопия"), QStringLiteral("Жуков^Эдуард"),
                QStringLiteral("ACC1002"), QString(), kToday, QStringLiteral("081500")});
    // Card К-1 matches the register row the choosing test seeds as patient 1, so this entry finds
    // an existing patient.
    server.add({QStringLiteral("ISO_IR 192"), QStringLiteral("Орлов^Олег^Олегович"),
                QStringLiteral("К-1"), QStringLiteral("19800215"), QStringLiteral("M"),
                QStringLiteral("Бронхоскопия"), QStringLiteral("Петров^Пётр"),
                QStringLiteral("ACC1001"), QStringLiteral("1.2.826.0.1.3680043.2.1125.1001"),
                kToday, QStringLiteral("093000")});
    // No referring physician and no time; only a query for the next day lists this entry.
    server.add({QStringLiteral("ISO_IR 192"), QStringLiteral("Завтрашний^Пациент"),
                QStringLiteral("К-2001"), QStringLiteral("19700101"), QStringLiteral("M"),
                QStringLiteral("Фибробронхоскопия"), QString(), QStringLiteral("ACC2001"),
                QString(), kToday.addDays(1)});
}

// Triggers the main window's worklist action, then waits up to ten seconds for the first query to
// end, so the caller reads a filled model or a final status. A timeout is only recorded, and the
// window is returned anyway.
TWorklistForm& openWorklist(TKalveroForm& f) {
    findControl<QAction>(f, "WorklistAction")->trigger();
    auto* w = findControl<TWorklistForm>(f, "WorklistForm");
    EXPECT_TRUE(QTest::qWaitFor([w] { return !w->Querying(); }, 10000));
    return *w;
}

// Clicks the Patient cell of the row in the grid's viewport, as a user would, so the choice goes
// through the view's own selection handling. The exposure wait comes first because visualRect
// gives a usable rectangle only once the grid is shown and laid out.
void selectRow(TWorklistForm& w, int row) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect cell = w.WorklistGrid->visualRect(w.Model->index(row, TWorklistModel::Patient));
    QTest::mouseClick(w.WorklistGrid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Sets the editable combo's text without choosing a list item, as typing would.
void type(QComboBox* box, const QString& text) {
    box->setEditText(text);
}

// The fields the worklist does not fill, as a physician fills them.
void fillTheRest(TKalveroForm& f) {
    findControl<QPlainTextEdit>(f, "AdresMemo")->setPlainText(QStringLiteral("г. Тверь"));
    findControl<QLineEdit>(f, "IstorEdit")->setText(QStringLiteral("И-1"));
    type(findControl<QComboBox>(f, "OtdelenieComboBox"), QStringLiteral("Пульмонология"));
    findControl<QPlainTextEdit>(f, "AnamnezMemo")->setPlainText(QStringLiteral("Кашель"));
    type(findControl<QComboBox>(f, "AnesteziaComboBox"), QStringLiteral("Местная"));
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Норма."));
    type(findControl<QComboBox>(f, "ZakluchenieComboBox"), QStringLiteral("Норма."));
    // Each typed conclusion and physician is followed by its add button, in that order, as a
    // physician does it.
    QTest::mouseClick(findControl<QPushButton>(f, "ZakluchenieAddButton"), Qt::LeftButton);
    type(findControl<QComboBox>(f, "VrachComboBox"), QStringLiteral("Смирнов А.В."));
    QTest::mouseClick(findControl<QPushButton>(f, "VrachAddButton"), Qt::LeftButton);
}

// Returns the screenshot folder under the test output directory. mkpath creates missing parents
// and also succeeds when the folder already exists, so every caller can save into the result at
// once.
QString shots() {
    const QString dir = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// With empty settings the worklist action already sits in the toolbar and the Files menu but stays
// hidden. The test fills the DICOM page in the modal settings dialog, checks the echo against the
// real server, saves, and then expects the action shown and the values stored.
TEST(Worklist, NothingOfItWithoutAServerUntilTheSettingsNameOne) {
    WorklistServer server;
    Department d({}, {});
    TKalveroForm& f = d.f();
    QAction* action = findControl<QAction>(f, "WorklistAction");
    EXPECT_FALSE(action->isVisible());
    EXPECT_TRUE(findControl<QToolBar>(f, "ActionToolBar")->actions().contains(action));
    EXPECT_TRUE(findControl<QAction>(f, "Files")->menu()->actions().contains(action));

    bool checked = false;
    // whenModal runs the lambda once the settings dialog opens modally. The trigger below returns
    // only after the dialog has ended, and `checked` proves the lambda really ran.
    whenModal([&](QWidget* modal) {
        auto* s = qobject_cast<TSettingsForm*>(modal);
        auto* page = findControl<TDicomSettingsPage>(*s, "DicomTabSheet");
        s->SettingsPageControl->setCurrentWidget(page);
        EXPECT_EQ(s->SettingsPageControl->tabText(s->SettingsPageControl->currentIndex()),
                  QStringLiteral("DICOM"));
        // ES is the page's modality before anything is typed, with settings that name none.
        EXPECT_EQ(page->ModalityEdit->text(), QStringLiteral("ES"));
        page->StationAEEdit->setText(QStringLiteral("ENDO1"));
        page->WorklistHostEdit->setText(QStringLiteral("127.0.0.1"));
        page->WorklistPortSpin->setValue(server.port());
        // The wrong AE title first: the check says so.
        page->WorklistAEEdit->setText(QStringLiteral("WRONG"));
        // Each echo reaches the real server, and its outcome arrives as a prompt. Waiting for
        // exactly one warning, then exactly one message, keeps the two outcomes apart. Each wait
        // allows ten seconds.
        page->WorklistEchoButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.prompts.count(Kind::Warning) == 1; }, 10000));
        page->WorklistAEEdit->setText(QStringLiteral("WORKLIST"));
        page->WorklistEchoButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.prompts.count(Kind::Message) == 1; }, 10000));
        // Grabbed before saving, while the page still shows the checked values.
        s->grab().save(shots() + QStringLiteral("/settings-dicom.png"));
        checked = true;
        page->DicomSaveButton->click();
    });
    findControl<QAction>(f, "SettingsAction")->trigger();
    ASSERT_TRUE(checked);
    // The warning must name the refused title. On failure the stream prints the whole text.
    EXPECT_TRUE(d.prompts.texts(Kind::Warning)[0].contains(
        QStringLiteral("AE-титул «WRONG» ему не известен")))
        << d.prompts.texts(Kind::Warning)[0].toStdString();
    EXPECT_TRUE(d.prompts.texts(Kind::Message)[0].startsWith(QStringLiteral("Связь есть")));
    EXPECT_TRUE(action->isVisible());
    // Reads the stored settings back from the program key rather than from the page, so the check
    // covers what was written. callingAE() gives the station AE typed above.
    const DicomSettings stored = DicomSettings::read(*SettingsStore::programKey(false));
    EXPECT_EQ(stored.worklist.port, server.port());
    EXPECT_EQ(stored.worklist.aeTitle, QStringLiteral("WORKLIST"));
    EXPECT_EQ(stored.callingAE(), QStringLiteral("ENDO1"));
}

// The register holds only Orlov, and the clock is pinned to 08:00 on kToday. The test first
// chooses the new patient Shchukina, who must be given a group and confirmed before she is added.
// It then chooses Orlov, who is found by card. After each choice a protocol is stored with the
// worklist's study data, and the next day's query lists only tomorrow's entry.
TEST(Worklist, ChoosingAnExaminationGivesThePatientAndANewProtocol) {
    Clock::pin(QDateTime(kToday, QTime(8, 0)));
    WorklistServer server;
    schedule(server);
    // Patient 1 has card К-1, which the second worklist entry names. Card К-1002 is absent, so the
    // first entry's patient is new.
    Department d({{1, "Орлов Олег Олегович", "М", 1}}, {}, settingsFor(server.port()));
    TKalveroForm& f = d.f();
    f.show();
    TWorklistForm& w = openWorklist(f);
    // Tomorrow's entry is left out by the date. On failure the status label explains a failed
    // query.
    ASSERT_EQ(w.Model->rowCount(), 2) << w.StatusLabel->text().toStdString();
    auto cell = [&w](int row, int column) {
        return w.Model->data(w.Model->index(row, column), Qt::DisplayRole).toString();
    };
    // Display formatting: 081500 shows as 08:15, 19660317 as 17.03.1966, and the carets in person
    // names become spaces. The ISO 8859-5 entry decodes to the same Cyrillic as the UTF-8 ones.
    EXPECT_EQ(cell(0, TWorklistModel::Time), QStringLiteral("08:15"));
    EXPECT_EQ(cell(0, TWorklistModel::Patient), QStringLiteral("Щукина Алёна Юрьевна"));
    EXPECT_EQ(cell(0, TWorklistModel::BirthDate), QStringLiteral("17.03.1966"));
    EXPECT_EQ(cell(0, TWorklistModel::Referring), QStringLiteral("Жуков Эдуард"));
    EXPECT_EQ(cell(1, TWorklistModel::Accession), QStringLiteral("ACC1001"));
    EXPECT_EQ(w.StatusLabel->text(), QStringLiteral("Назначено: 2"));
    w.grab().save(shots() + QStringLiteral("/worklist.png"));

    // A new patient: the study type is named by the procedure, the group is asked for.
    selectRow(w, 0);
    // The procedure text equals one study type's name, so choosing the row presets the study
    // combo.
    EXPECT_EQ(w.StudyComboBox->currentText(), QStringLiteral("Санационная бронхоскопия"));
    // The first click has no group chosen, so it gets one message and no question.
    w.ChooseButton->click();
    ASSERT_EQ(d.prompts.count(Kind::Message), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Message)[0].startsWith(QStringLiteral("Следует сначала")));
    w.GroupComboBox->setCurrentIndex(w.GroupComboBox->findText(QStringLiteral("Поликлиника")));
    // One queued yes answers the add-to-register question the second click asks.
    d.prompts.answers = {true};
    w.ChooseButton->click();
    ASSERT_EQ(d.prompts.count(Kind::Question), 1);
    EXPECT_EQ(d.prompts.texts(Kind::Question)[0],
              QStringLiteral("Пациента Щукина Алёна Юрьевна (амб. карта № К-1002) нет в регистре. "
                             "Добавить его в группу «Поликлиника»?"));
    // The new row: sex F is stored as Ж, and the chosen group "Поликлиника" is stored as group 2.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                                     "WHERE Karta='К-1002'")),
              (QList<QVariantList>{{QStringLiteral("Щукина Алёна Юрьевна"), QStringLiteral("Ж"),
                                    QStringLiteral("К-1002"), 2}}));
    ASSERT_FALSE(findControl<QWidget>(f, "ProtocolPanel")->isHidden());
    EXPECT_EQ(f.State().studyName(), QStringLiteral("Санационная бронхоскопия"));
    EXPECT_EQ(findControl<QLineEdit>(f, "FIOEdit")->text(), QStringLiteral("Щукина Алёна Юрьевна"));
    EXPECT_EQ(findControl<QLineEdit>(f, "KartaEdit")->text(), QStringLiteral("К-1002"));
    // The age is computed on the pinned day: 16.03.2026 minus 17.03.1966 gives 60 years less one
    // day, so 59.
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("59"));
    EXPECT_EQ(findControl<QDateEdit>(f, "ProtocolDateTimePicker")->date(), kToday);
    fillTheRest(f);
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    ASSERT_TRUE(f.State().saved()) << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    // Only one protocol exists yet, so the join yields one row holding its study record.
    const QList<QVariantList> kept =
        rows(d, QStringLiteral("SELECT S.AccessionNumber, S.StudyInstanceUID, P.Vozrast, "
                               "P.IssledovanieID, S.ReferringPhysician, S.PatientBirthDate FROM "
                               "ProtocolStudy S, Protocol P WHERE S.ProtocolID=P.ProtocolID"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0][0], QStringLiteral("ACC1002"));
    EXPECT_TRUE(kept[0][1].toString().startsWith(QStringLiteral("1.2.276.0.7230010.3.")))
        << kept[0][1].toString().toStdString(); // generated once, under the toolkit's root
    EXPECT_EQ(kept[0][2], 59);
    // The stored study type id, 5, is the one preset from the procedure's name.
    EXPECT_EQ(kept[0][3], 5);
    // What the image archive is told of the study beside them.
    EXPECT_EQ(kept[0][4], QStringLiteral("Жуков Эдуард"));
    // The birth date is stored as a date parsed from 19660317, not as the DICOM text.
    EXPECT_EQ(kept[0][5].toDate(), QDate(1966, 3, 17));

    // A registered patient: found, nothing asked; a procedure that names no one study type
    // waits for the user's choice.
    selectRow(w, 1);
    EXPECT_EQ(w.StudyComboBox->currentIndex(), -1);
    // Clicking with no study type chosen only asks for one; nothing is stored and the window stays
    // on the entry.
    w.ChooseButton->click();
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(), QStringLiteral("Выберите вид исследования."));
    w.StudyComboBox->setCurrentIndex(
        w.StudyComboBox->findText(QStringLiteral("Фибробронхоскопия")));
    w.ChooseButton->click();
    // The question count stays at one and the register still holds two patients, so Orlov was
    // found by card and not added again.
    EXPECT_EQ(d.prompts.count(Kind::Question), 1);
    EXPECT_EQ(rows(d, QStringLiteral("SELECT COUNT(*) FROM Patsient"))[0][0], 2);
    EXPECT_EQ(findControl<QLineEdit>(f, "FIOEdit")->text(), QStringLiteral("Орлов Олег Олегович"));
    // Born 15.02.1980, Orlov has had his birthday by 16.03.2026, so he is 46.
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("46"));
    EXPECT_EQ(f.State().studyName(), QStringLiteral("Фибробронхоскопия"));
    fillTheRest(f);
    QTest::mouseClick(findControl<QPushButton>(f, "AddProtocolButton"), Qt::LeftButton);
    ASSERT_TRUE(f.State().saved()) << d.prompts.texts(Kind::Message).join(u' ').toStdString();
    // For patient 1 the server's own study UID is stored as given, not replaced by a generated
    // one.
    EXPECT_EQ(rows(d, QStringLiteral("SELECT S.AccessionNumber, S.StudyInstanceUID FROM "
                                     "ProtocolStudy S, Protocol P WHERE S.ProtocolID=P.ProtocolID "
                                     "AND P.PatsientID=1")),
              (QList<QVariantList>{
                  {QStringLiteral("ACC1001"), QStringLiteral("1.2.826.0.1.3680043.2.1125.1001")}}));
    f.grab().save(shots() + QStringLiteral("/worklist-protocol.png"));

    // Another day.
    w.WorklistDateEdit->setDate(kToday.addDays(1));
    // Changing the date starts a new query; the test waits for it to end before reading the model.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.Querying(); }, 10000));
    ASSERT_EQ(w.Model->rowCount(), 1);
    EXPECT_EQ(cell(0, TWorklistModel::Patient), QStringLiteral("Завтрашний Пациент"));
    // The pin is released so later tests run on the real clock.
    w.close();
    Clock::pin({});
}

// The settings point at a server that accepts but never answers. The query must give up after its
// two-second timeout, well within six seconds, and the window must stay visible and responsive
// meanwhile. Once the stored port names the real server, triggering the action again lists the day
// in the same window.
TEST(Worklist, AServerThatNeverAnswersIsGivenUpAndTheWindowStaysUsable) {
    Clock::pin(QDateTime(kToday, QTime(8, 0)));
    SilentServer silent;
    WorklistServer server;
    schedule(server);
    Department d({}, {}, settingsFor(silent.port()));
    TKalveroForm& f = d.f();
    f.show();
    // Started before the trigger, so the elapsed time covers the whole unanswered query.
    QElapsedTimer clock;
    clock.start();
    findControl<QAction>(f, "WorklistAction")->trigger();
    auto* w = findControl<TWorklistForm>(f, "WorklistForm");
    // The window answers while the server is asked.
    EXPECT_TRUE(w->Querying());
    EXPECT_TRUE(w->isVisible());
    // Refresh is disabled while a query runs and is enabled again once it has given up.
    EXPECT_FALSE(w->RefreshButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([w] { return !w->Querying(); }, 10000));
    EXPECT_LT(clock.elapsed(), 6000);
    ASSERT_EQ(d.prompts.count(Kind::Warning), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Warning)[0].contains(QStringLiteral("не ответил за 2 с")))
        << d.prompts.texts(Kind::Warning)[0].toStdString();
    // The status label keeps the same text as the warning, so the reason stays visible after the
    // prompt.
    EXPECT_EQ(w->StatusLabel->text(), d.prompts.texts(Kind::Warning)[0]);
    w->grab().save(shots() + QStringLiteral("/worklist-no-answer.png"));
    EXPECT_TRUE(w->RefreshButton->isEnabled());

    // The server named right, the same window lists the day.
    {
        // The writable program key. The block ends its lifetime before the action is triggered
        // again, and that second query reaches the real server.
        auto key = SettingsStore::programKey(true);
        key->setValue(QStringLiteral("DICOM/WorklistPort"), server.port());
    }
    // The earlier window pointer is reused here; the same window answers the second trigger.
    findControl<QAction>(f, "WorklistAction")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([w] { return !w->Querying(); }, 10000));
    EXPECT_EQ(w->Model->rowCount(), 2);
    EXPECT_EQ(w->StatusLabel->text(), QStringLiteral("Назначено: 2"));
    w->close();
    Clock::pin({});
}
