// The program's own copy of the embedded databases: made in the background at the first start
// of a day, shown in the status bar, a failure told once.
#include "backup.h"
#include "backupforms.h"
#include "clock.h"
#include "department.h"
#include "settingsform.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// Waits, with the window working, until `done`; false when it did not come in time.
bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString backupStatus(TKalveroForm& f) {
    return findControl<QLabel>(f, "BackupLabel")->text();
}

// The copies the window's folder holds.
std::vector<BackupCopy> copiesOf(const ProgramFolder& folder) {
    return listBackups(folder.path(), false);
}

struct PinnedClock {
    explicit PinnedClock(const QDateTime& at) { Clock::pin(at); }
    ~PinnedClock() { Clock::pin(QDateTime()); }
};

} // namespace

TEST(DailyBackup, TheFirstStartOfADayCopiesTheDatabasesInTheBackground) {
    PinnedClock clock(QDateTime(QDate(2026, 3, 2), QTime(8, 15)));
    Department d({{1, "Орлов Олег", "М", 1}}, {{1, 1, 1, 12, QDate(2026, 3, 2), 0}},
                 "[Backup]\nCopies=2\n");
    ASSERT_TRUE(d.program.mainWindow);
    TKalveroForm& f = d.f();
    if (TestingPostgres()) {
        // The server's copies are its administrator's: the window makes none.
        EXPECT_EQ(f.findChild<QLabel*>(QStringLiteral("BackupLabel")), nullptr);
        EXPECT_TRUE(copiesOf(d.folder).empty());
        return;
    }
    f.show();
    ASSERT_TRUE(waitFor([&] { return backupStatus(f).startsWith(u"Резервная копия: "); }))
        << backupStatus(f).toStdString();
    EXPECT_EQ(backupStatus(f), QStringLiteral("Резервная копия: 02.03.2026 08:15"));
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    f.statusBar()->grab().save(shots + QStringLiteral("/status-bar-backup.png"));
    ASSERT_EQ(copiesOf(d.folder).size(), 1u);
    const QString copy = copiesOf(d.folder)[0].path + QStringLiteral("/Protocol2.mdb");
    Database copied;
    copied.setConnectionString(connectionStringOf({ConnectionTarget::SQLiteFile, copy}));
    copied.open();
    QSqlQuery q(copied.handle());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT FIO FROM Patsient")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("Орлов Олег"));
    copied.close();
    // The user may work meanwhile: the window was never held.
    EXPECT_TRUE(d.prompts.shown.empty());

    // A second start that day finds the day's copy; the next days make one each, two kept.
    const struct {
        QDateTime at;
        size_t copies;
        const char* status;
    } starts[] = {
        {QDateTime(QDate(2026, 3, 2), QTime(17, 40)), 1, "Резервная копия: 02.03.2026 08:15"},
        {QDateTime(QDate(2026, 3, 3), QTime(8, 5)), 2, "Резервная копия: 03.03.2026 08:05"},
        {QDateTime(QDate(2026, 3, 4), QTime(9, 0)), 2, "Резервная копия: 04.03.2026 09:00"},
    };
    for (const auto& s : starts) {
        Clock::pin(s.at);
        Program again = startProgram(d.folder.path());
        ASSERT_TRUE(again.mainWindow);
        ASSERT_TRUE(waitFor([&] {
            return backupStatus(*again.mainWindow) == QString::fromUtf8(s.status);
        })) << backupStatus(*again.mainWindow).toStdString();
        EXPECT_EQ(copiesOf(d.folder).size(), s.copies) << s.status;
    }
    EXPECT_EQ(copiesOf(d.folder).front().taken, QDateTime(QDate(2026, 3, 3), QTime(8, 5)));
}

TEST(DailyBackup, AFailedCopySaysWhyOnceAndTheProgramGoesOn) {
    if (TestingPostgres())
        GTEST_SKIP() << "the window copies only embedded databases";
    // Nobody, not even the superuser, makes a folder there.
    Department d({{1, "Орлов Олег", "М", 1}}, {}, "[Backup]\nFolder=/proc/kalvero-copies\n");
    ASSERT_TRUE(d.program.mainWindow);
    TKalveroForm& f = d.f();
    ASSERT_TRUE(waitFor([&] { return d.prompts.count(Kind::Warning) > 0; }));
    EXPECT_EQ(backupStatus(f), QStringLiteral("Резервная копия не создана"));
    const QString told = d.prompts.texts(Kind::Warning).value(0);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Резервная копия баз данных не создана:\n"
                                               "Невозможно создать папку резервных копий "
                                               "/proc/kalvero-copies")))
        << told.toStdString();
    EXPECT_TRUE(findControl<QLabel>(f, "BackupLabel")->toolTip().contains(u"/proc/kalvero-copies"));
    QTest::qWait(300);
    EXPECT_EQ(d.prompts.shown.size(), 1u);
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Орлов Олег")});
}

// The settings page names the folder and the number kept (none: no daily copy); a folder must
// be a whole path.
TEST(DailyBackup, TheSettingsPageKeepsTheFolderAndTheNumberOfCopies) {
    if (TestingPostgres())
        GTEST_SKIP() << "the window copies only embedded databases";
    Department d({}, {}, "[Backup]\nCopies=0\n");
    ASSERT_TRUE(d.program.mainWindow);
    TKalveroForm& f = d.f();
    EXPECT_EQ(backupStatus(f), QStringLiteral("Резервная копия не делается"));
    auto* settings = findControl<TSettingsForm>(f, "SettingsForm");
    auto* page = findControl<TBackupSettingsPage>(*settings, "BackupTabSheet");
    EXPECT_EQ(settings->SettingsPageControl->tabText(settings->SettingsPageControl->indexOf(page)),
              QStringLiteral("Резервные копии"));
    EXPECT_EQ(page->BackupFolderEdit->placeholderText(), QDir::toNativeSeparators(d.folder.path()));
    EXPECT_EQ(page->BackupCopiesSpinEdit->text(), QStringLiteral("не делать копий"));
    EXPECT_EQ(page->BackupStatusLabel->text(), QStringLiteral("Резервная копия не делается"));
    const QString elsewhere = d.folder.file(QStringLiteral("Копии"));
    whenModal([&](QWidget*) {
        settings->SettingsPageControl->setCurrentWidget(page);
        page->BackupFolderEdit->setText(QStringLiteral("Копии"));
        page->BackupSaveButton->click(); // refused: not a whole path
        page->BackupFolderEdit->setText(elsewhere);
        page->BackupCopiesSpinEdit->setValue(30);
        settings->grab().save(
            QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots/settings-backup.png"));
        page->BackupSaveButton->click();
    });
    findControl<QAction>(f, "SettingsAction")->trigger();
    EXPECT_EQ(settings->result(), TSettingsForm::Yes);
    EXPECT_EQ(d.prompts.texts(Kind::Warning),
              QStringList{QStringLiteral("Папку резервных копий укажите полным путём, например "
                                         "/home/user/Копии.")});
    EXPECT_EQ(BackupFolderSetting(d.folder.path()), elsewhere);
    EXPECT_EQ(BackupCopiesSetting(), 30);
    // Nothing said: the data folder and 14 copies.
    QFile::remove(SettingsStore::programFile());
    EXPECT_EQ(BackupFolderSetting(d.folder.path()), d.folder.path());
    EXPECT_EQ(BackupCopiesSetting(), kDefaultBackupCopies);
}
