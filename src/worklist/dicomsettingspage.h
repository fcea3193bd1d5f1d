#pragma once

#include "dicomsettings.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The workstation's DICOM settings as stored in the program's settings file.
DicomSettings StoredDicomSettings();

// The "DICOM" page of the settings: this workstation's AE title and station name, the worklist
// server and the image archive, each with "Проверить связь". Kept in the program's settings.
class TDicomSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TDicomSettingsPage(QWidget* parent = nullptr);

    // The stored settings into the controls (as it is made: only this page changes them).
    void Load();
    // The controls as settings; the Russian reason when they cannot be stored.
    DicomSettings Collect() const;
    QString Problem() const;

    QLineEdit* StationAEEdit = nullptr;
    QLineEdit* StationNameEdit = nullptr;
    QLineEdit* WorklistHostEdit = nullptr;
    QSpinBox* WorklistPortSpin = nullptr;
    QLineEdit* WorklistAEEdit = nullptr;
    QLineEdit* ModalityEdit = nullptr;
    QCheckBox* OnlyThisStationCheckBox = nullptr;
    QPushButton* WorklistEchoButton = nullptr;
    QLineEdit* ArchiveHostEdit = nullptr;
    QSpinBox* ArchivePortSpin = nullptr;
    QLineEdit* UIDRootEdit = nullptr;
    QLineEdit* ArchiveAEEdit = nullptr;
    QPushButton* ArchiveEchoButton = nullptr;
    QPushButton* DicomSaveButton = nullptr;

signals:
    void saved(); // the settings were stored

private:
    void Echo(QPushButton* button, const DicomPeer& peer);
    void Save();
    int m_timeout = 5;
};
