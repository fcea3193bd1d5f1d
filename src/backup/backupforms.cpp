/*
 * Reads and writes the backup settings and attaches the daily copy to the main window.
 * BackupFolderSetting and BackupCopiesSetting read the program's settings key, falling back to the
 * data folder and kDefaultBackupCopies. TBackupSettingsPage shows these values and writes them
 * back on save. For an embedded database only, AttachDailyBackup adds the page to the settings
 * dialog; unless copies are set to 0, it starts a DailyBackup whose status reaches the status-bar
 * label and the page, and whose failure raises a warning.
 */
#include "backupforms.h"

#include "backup.h"
#include "dailybackup.h"
#include "named.h"
#include "prompts.h"
#include "settingsform.h"
#include "settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kFolderKey = QStringLiteral("Backup/Folder");
const QString kCopiesKey = QStringLiteral("Backup/Copies");
// Both the spin box's top and the clamp on a stored value use this bound.
const int kMostCopies = 365;

} // namespace

QString BackupFolderSetting(const QString& dataFolder) {
    // The key is only looked up, not made; an empty or blank folder counts as not set.
    if (const auto key = SettingsStore::programKey(false))
        if (const auto v = SettingsStore::readString(*key, kFolderKey);
            v && !v->trimmed().isEmpty())
            return *v;
    return dataFolder;
}

int BackupCopiesSetting() {
    // A stored number out of range is clamped: -3 reads as 0 (no copies) and 500 as 365.
    try {
        if (const auto key = SettingsStore::programKey(false))
            if (const auto v = SettingsStore::readInteger(*key, kCopiesKey))
                return std::clamp(*v, 0, kMostCopies);
    } catch (const SettingsError&) {
        // A value that is no number: the default, as for a missing one.
    }
    return kDefaultBackupCopies;
}

TBackupSettingsPage::TBackupSettingsPage(const QString& dataFolder, QWidget* parent)
    : QWidget(parent), m_dataFolder(dataFolder) {
    setObjectName(QStringLiteral("BackupTabSheet"));
    auto* layout = new QVBoxLayout(this);
    auto* about = new QLabel(QStringLiteral("Копия баз данных делается в фоне при первом запуске "
                                            "программы за день. Хранятся последние копии, более "
                                            "старые удаляются. Если данные копирует отдел ИТ, "
                                            "выберите «не делать копий»."),
                             this);
    about->setWordWrap(true);
    layout->addWidget(about);
    auto* form = new QFormLayout;
    BackupFolderEdit = named(new QLineEdit(this), "BackupFolderEdit");
    BackupFolderEdit->setPlaceholderText(QDir::toNativeSeparators(dataFolder));
    const QString folder = BackupFolderSetting(dataFolder);
    // The data folder shows only as the placeholder, so saving the page unchanged keeps the folder
    // unset, and it goes on following the data folder.
    if (folder != dataFolder)
        BackupFolderEdit->setText(folder);
    BackupCopiesSpinEdit = named(new QSpinBox(this), "BackupCopiesSpinEdit");
    BackupCopiesSpinEdit->setRange(0, kMostCopies);
    // At 0 the box shows this text instead of the number; 0 is what AttachDailyBackup reads as no
    // daily copy.
    BackupCopiesSpinEdit->setSpecialValueText(QStringLiteral("не делать копий"));
    BackupCopiesSpinEdit->setValue(BackupCopiesSetting());
    BackupStatusLabel = named(new QLabel(this), "BackupStatusLabel");
    form->addRow(QStringLiteral("Папка копий"), BackupFolderEdit);
    form->addRow(QStringLiteral("Хранить копий"), BackupCopiesSpinEdit);
    form->addRow(BackupStatusLabel);
    layout->addLayout(form);
    layout->addStretch();
    BackupSaveButton =
        named(new QPushButton(QStringLiteral("Сохранить"), this), "BackupSaveButton");
    connect(BackupSaveButton, &QPushButton::clicked, this, &TBackupSettingsPage::SaveButtonClick);
    layout->addWidget(BackupSaveButton, 0, Qt::AlignRight);
}

void TBackupSettingsPage::SaveButtonClick() {
    const QString folder = BackupFolderEdit->text().trimmed();
    // An empty field is allowed and means the data folder; a relative path is refused with focus
    // returned and nothing saved.
    if (!folder.isEmpty() && !QDir::isAbsolutePath(folder)) {
        Prompts::instance().warning(this, QStringLiteral("Папку резервных копий укажите полным "
                                                         "путём, например /home/user/Копии."));
        BackupFolderEdit->setFocus();
        return;
    }
    // Clearing the field removes the value, so BackupFolderSetting falls back; a path is stored
    // cleaned, so "/home/user/Копии/" becomes "/home/user/Копии".
    if (auto key = SettingsStore::programKey(true)) {
        if (folder.isEmpty())
            key->remove(kFolderKey);
        else
            key->setValue(kFolderKey, QDir::cleanPath(folder));
        key->setValue(kCopiesKey, BackupCopiesSpinEdit->value());
    }
    // Closes the dialog only when the page sits in one. The running DailyBackup was given its
    // folder and count when it started, so saved values apply from the next AttachDailyBackup.
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->done(TSettingsForm::Yes);
}

void AttachDailyBackup(QMainWindow& window, const ConnectionTarget& target,
                       const QString& dataFolder) {
    // Server connections get neither the page nor a copy.
    if (target.kind != ConnectionTarget::SQLiteFile)
        return;
    auto* label = named(new QLabel(&window), "BackupLabel");
    window.statusBar()->addPermanentWidget(label);
    // Without a settings dialog the page is still made, hidden under the window, so the status
    // handler below always has a page to write to.
    auto* page = new TBackupSettingsPage(dataFolder);
    if (auto* settings = window.findChild<TSettingsForm*>(QStringLiteral("SettingsForm"))) {
        settings->SettingsPageControl->addTab(page, QStringLiteral("Резервные копии"));
        settings->resize(settings->size().expandedTo(settings->sizeHint()));
    } else {
        page->setParent(&window);
        page->hide();
    }
    // Read once here; a count of 0 shows the status and starts nothing.
    const int keep = BackupCopiesSetting();
    if (keep == 0) {
        label->setText(QStringLiteral("Резервная копия не делается"));
        page->BackupStatusLabel->setText(label->text());
        return;
    }
    // The databases' folder is the folder of the connection's file.
    auto* daily = new DailyBackup(QFileInfo(target.location).absolutePath(),
                                  BackupFolderSetting(dataFolder), keep, &window);
    daily->setObjectName(QStringLiteral("DailyBackup"));
    QObject::connect(daily, &DailyBackup::statusChanged, label, [label, page](const QString& text) {
        label->setText(text);
        page->BackupStatusLabel->setText(text);
    });
    // The reason also stays as the label's tooltip after the warning is closed.
    QObject::connect(daily, &DailyBackup::failed, &window, [&window, label](const QString& why) {
        label->setToolTip(why);
        Prompts::instance().warning(
            &window, QStringLiteral("Резервная копия баз данных не создана:\n%1\n\nПрограмма "
                                    "работает дальше; копия будет сделана при следующем запуске. "
                                    "Папку копий можно указать в настройках, на странице "
                                    "«Резервные копии».")
                         .arg(why));
    });
    daily->start();
}
