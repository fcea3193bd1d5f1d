#pragma once

#include "backup.h"

#include <QObject>
#include <QString>

#include <atomic>

class QThread;

// The program's own copy of the embedded databases: at its first start of a day it copies the
// databases of their folder in the background, keeping the newest copies, and tells how it
// went. Nothing here waits for the copy but the end of the program.
class DailyBackup : public QObject {
    Q_OBJECT
public:
    DailyBackup(const QString& databaseFolder, const QString& toFolder, int keep,
                QObject* parent = nullptr);
    ~DailyBackup() override; // a copy under way is stopped, and leaves nothing behind

    // Begins today's copy unless the folder holds one of today already.
    void start();
    bool running() const { return m_thread != nullptr; }
    // What the status bar says: when the last copy was made, that one is being made, or that
    // it failed.
    QString status() const { return m_status; }

signals:
    void statusChanged(const QString& text);
    // Once for each failed copy, with the reason.
    void failed(const QString& why);

private:
    void finish();
    void setStatus(const QString& text);

    QString m_from, m_to;
    int m_keep;
    QString m_status;
    QThread* m_thread = nullptr;
    std::atomic_bool m_stop{false};
    // Written by the copy's thread, read once it has ended.
    QString m_error;
    BackupCopy m_made;
};
