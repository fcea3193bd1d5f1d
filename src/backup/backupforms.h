#pragma once

#include "connection.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QSpinBox;

// Where the program's daily copies go and how many are kept: the program's settings
// ("Backup/Folder", "Backup/Copies"), the data folder and 14 copies when absent or unreadable.
// No copies kept (0) is a workstation that makes no daily copy: its department copies its
// data otherwise.
QString BackupFolderSetting(const QString& dataFolder);
int BackupCopiesSetting();

// The settings dialog's page "Резервные копии".
class TBackupSettingsPage : public QWidget {
    Q_OBJECT
public:
    TBackupSettingsPage(const QString& dataFolder, QWidget* parent = nullptr);
    void SaveButtonClick();

    QLineEdit* BackupFolderEdit = nullptr;
    QSpinBox* BackupCopiesSpinEdit = nullptr;
    QLabel* BackupStatusLabel = nullptr;
    QPushButton* BackupSaveButton = nullptr;

private:
    QString m_dataFolder;
};

// The daily copy of a window that works on embedded databases: begun in the background, its
// status in the window's status bar and on the settings page, a failure told once. Nothing on
// a server, whose copies its administrator makes.
void AttachDailyBackup(QMainWindow& window, const ConnectionTarget& target,
                       const QString& dataFolder);
