/*
 * Runs a backup of the database folder on a worker thread and reports how it went. start skips the
 * run when the newest listed copy is dated today or later, and otherwise hands backupFolder the
 * time at start and the stop flag. finish, reached through the thread's finished signal, reports
 * the result through setStatus, or through failed when an error was caught. The worker only writes
 * m_made and m_error, and they are read after the thread has ended.
 */
#include "dailybackup.h"

#include "backup.h"
#include "clock.h"

#include <QThread>

namespace {

QString takenText(const QDateTime& taken) {
    return QStringLiteral("Резервная копия: ") + taken.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

DailyBackup::DailyBackup(const QString& databaseFolder, const QString& toFolder, int keep,
                         QObject* parent)
    : QObject(parent), m_from(databaseFolder), m_to(toFolder), m_keep(keep) {}

DailyBackup::~DailyBackup() {
    // finish sets m_thread back to null, so a copy never started or already finished leaves
    // nothing to stop here.
    if (!m_thread)
        return;
    // The shared flag asks backupFolder to give up, and the wait keeps the thread from outliving
    // the members it uses.
    m_stop = true;
    m_thread->wait();
    delete m_thread;
}

void DailyBackup::setStatus(const QString& text) {
    m_status = text;
    emit statusChanged(text);
}

void DailyBackup::start() {
    if (m_thread)
        return;
    const std::vector<BackupCopy> copies = listBackups(m_to, false);
    // Only dates are compared, so a copy made earlier today counts as today's, and so does one
    // dated later under a pinned clock.
    if (!copies.empty() && copies.back().taken.date() >= Clock::today()) {
        setStatus(takenText(copies.back().taken));
        return;
    }
    setStatus(QStringLiteral("Резервная копия создаётся…"));
    m_error.clear();
    // The time is read here on the calling thread and is handed to backupFolder, however late the
    // thread gets to run.
    m_thread = QThread::create([this, now = Clock::now()] {
        try {
            m_made = backupFolder(m_from, m_to, m_keep, now, &m_stop);
        } catch (const std::exception& e) {
            m_error = QString::fromUtf8(e.what());
        }
    });
    connect(m_thread, &QThread::finished, this, &DailyBackup::finish);
    m_thread->start(QThread::LowPriority);
}

void DailyBackup::finish() {
    // The signal comes as the thread ends; waiting makes sure it has returned before m_made and
    // m_error are read.
    m_thread->wait();
    m_thread->deleteLater();
    m_thread = nullptr;
    if (!m_error.isEmpty()) {
        setStatus(QStringLiteral("Резервная копия не создана"));
        emit failed(m_error);
        return;
    }
    setStatus(takenText(m_made.taken));
}
