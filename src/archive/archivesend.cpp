/*
 * Drives one sending of a stored protocol to the image archive. ArchiveSending must go read,
 * prepare, send and record, in that order. read gathers the study and the pictures; prepare builds
 * the objects and lets PlanArchiveObjects give identifiers and drop what the archive holds; send
 * stores them and writes each outcome into m_objects; record writes those outcomes to the
 * database. SendProtocolToArchive runs that order for the user, with send on a thread of its own
 * under a progress window that cannot be closed.
 */
#include "archivesend.h"

#include "archivestore.h"
#include "clock.h"
#include "historyform.h"
#include "kalverodatamodule.h"
#include "printform.h"
#include "prompts.h"
#include "protocoldocument.h"
#include "settingsstore.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <memory>

ArchiveSending::ArchiveSending(TKalveroDataModule& dm, const DicomSettings& settings,
                               int protocolID)
    : m_dm(dm), m_settings(settings), m_protocolID(protocolID) {}

void ArchiveSending::read(const ArchivePicturesSource& pictures) {
    m_study = ReadArchiveStudy(m_dm, m_protocolID, m_settings);
    // Both are emptied first, so a second read keeps no earlier reason or earlier pictures.
    m_noPictures.clear();
    m_pictures.clear();
    if (pictures)
        m_pictures = pictures(m_protocolID, m_study.registerID, &m_noPictures);
    else
        m_noPictures = QStringLiteral("модуль снимков не загружен");
}

void ArchiveSending::prepare(const PictureLayout& layout, bool again) {
    // Each prepare starts from nothing: one picture object per picture, in the source's order,
    // then the report last.
    m_objects.clear();
    for (const ProtocolPicture& p : m_pictures) {
        ArchiveObject o;
        o.kind = ArchiveKind::Picture;
        o.key = ArchiveKey(p.bytes);
        o.bytes = p.bytes;
        o.caption = p.caption;
        m_objects.push_back(std::move(o));
    }

    // The document the print window prints of what is stored, with the same pictures.
    HistoryVersion stateNow;
    // The protocol's stored state, read by its ID, becomes the print data; Version is emptied
    // before the text is rendered.
    stateNow.content = ReadProtocolStates(m_dm.ADOConnection, {m_protocolID})[m_protocolID];
    TProtocolData d = VersionPrintData(stateNow, {m_study.institution, m_study.department,
                                                  m_study.studyDescription, m_study.patientName,
                                                  m_study.sex, m_study.card, DocumentFormat::Html});
    d.Version.clear();
    QStringList leftOut;
    // The pictures that go as objects are the same ones laid out in the document, by the layout's
    // rules and per-row count.
    d.Pictures = PrepareDocumentPictures(m_pictures, layout, &leftOut);
    d.PicturesPerRow = layout.perRow;
    m_document =
        RenderProtocolText(d, StudyProcedureFlags(m_dm, d.IssledovanieID), SettingsStore::title());
    const QString& html = m_document;
    ArchiveObject report;
    report.kind = ArchiveKind::Report;
    // The key is the SHA-256 of the HTML in UTF-8, not of the PDF, so an unchanged text matches
    // the version already filed even though the PDF is made afresh. The bytes stay empty until
    // after planning.
    report.key = ArchiveKey(html.toUtf8());
    report.caption = QStringLiteral("Протокол исследования № %1").arg(d.ProtocolNomer);
    m_objects.push_back(std::move(report));

    // Afterwards m_objects holds only what is to go, each object with its UIDs and numbers; an
    // object dropped here is neither sent nor recorded.
    PlanArchiveObjects(m_dm, m_protocolID, m_settings, m_objects, again);
    // Only a version the archive lacks is worth printing.
    for (ArchiveObject& o : m_objects)
        if (o.kind == ArchiveKind::Report)
            o.bytes = DocumentPdf(html);
}

void ArchiveSending::send(const std::function<void(int done)>& progress) {
    SendArchiveObjects(m_settings, m_study, m_objects, progress);
}

void ArchiveSending::record() {
    RecordArchiveOutcome(m_dm, m_protocolID, m_objects, Clock::now());
}

// Also true when there are no objects at all.
bool ArchiveSending::allStored() const {
    return std::all_of(m_objects.begin(), m_objects.end(),
                       [](const ArchiveObject& o) { return o.stored; });
}

// Counts stored objects by kind and lists each distinct failure once. For example, with one
// picture refused and the other picture and the report stored, it reports one picture and the
// protocol sent, one of three not sent with its reason, and no later sending, since only a refused
// object stays behind.
QString ArchiveSending::summary() const {
    int pictures = 0, reports = 0;
    QStringList failures;
    for (const ArchiveObject& o : m_objects) {
        if (o.stored)
            ++(o.kind == ArchiveKind::Picture ? pictures : reports);
        else if (!failures.contains(o.failure))
            failures << o.failure;
    }
    QStringList lines;
    if (pictures || reports) {
        QStringList what;
        if (pictures)
            what << QStringLiteral("снимков: %1").arg(pictures);
        if (reports)
            what << QStringLiteral("протокол");
        lines << QStringLiteral("Отправлено в архив: %1.").arg(what.join(QStringLiteral(", ")));
    }
    if (!failures.isEmpty()) {
        const auto missing = std::count_if(m_objects.begin(), m_objects.end(),
                                           [](const ArchiveObject& o) { return !o.stored; });
        lines << QStringLiteral("Не отправлено в архив (%1 из %2):")
                     .arg(missing)
                     .arg(m_objects.size())
              << failures;
        if (std::any_of(m_objects.begin(), m_objects.end(),
                        [](const ArchiveObject& o) { return !o.stored && !o.refused; }))
            lines << QStringLiteral("Неотправленное уйдёт при следующей отправке.");
    }
    if (!m_noPictures.isEmpty())
        lines << QStringLiteral("Снимки не отправлены: %1.").arg(m_noPictures);
    return lines.join(u'\n');
}

namespace {

// A progress window the user cannot close: the program waits for the archive under it, and
// every step of that wait is bounded.
class SendingProgress : public QProgressDialog {
public:
    // The null cancel text gives the dialog no cancel button; the range runs from 0 to the object
    // count that the progress callback counts up to.
    SendingProgress(int objects, QWidget* parent)
        : QProgressDialog(QStringLiteral("Отправка в архив…"), QString(), 0, objects, parent) {
        setObjectName(QStringLiteral("ArchiveProgress"));
        setWindowTitle(QStringLiteral("Отправка в архив"));
        setWindowModality(Qt::ApplicationModal);
        setMinimumDuration(0);
        setValue(0);
    }
    // Escape and the window's close button both do nothing, so the wait below always ends with the
    // thread.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

void SendProtocolToArchive(QWidget* parent, TKalveroDataModule& dm, const DicomSettings& settings,
                           int protocolID, const ArchivePicturesSource& pictures,
                           const PictureLayout& layout) {
    // Shared, so the thread's lambda keeps the sending alive for as long as it runs.
    auto sending = std::make_shared<ArchiveSending>(dm, settings, protocolID);
    sending->read(pictures);
    // Declining here returns before prepare, so no archive rows are made for this try.
    if (!sending->noPictures().isEmpty() &&
        !Prompts::instance().question(
            parent, QStringLiteral("Снимки протокола не прочитаны: %1. Отправить протокол в "
                                   "архив без снимков?")
                        .arg(sending->noPictures())))
        return;
    sending->prepare(layout, false);
    // An empty list after planning means every object was sent before; only a yes plans again with
    // `again`, which keeps the same identifiers and sends everything.
    if (sending->objects().empty()) {
        if (!Prompts::instance().question(
                parent, QStringLiteral("Снимки и протокол уже в архиве. Отправить их ещё раз?")))
            return;
        sending->prepare(layout, true);
    }
    SendingProgress progress(int(sending->objects().size()), parent);
    QPointer<QProgressDialog> shown = &progress;
    // The sending owns what it works on, and is waited for whatever happens meanwhile.
    QThread* thread = QThread::create([sending, shown] {
        sending->send([shown](int done) {
            QMetaObject::invokeMethod(shown, [shown, done] {
                if (shown)
                    shown->setValue(done);
            });
        });
    });
    // A local loop keeps the interface responsive while the thread runs; finished quits it, and
    // the loop is entered again until the thread has actually finished.
    QEventLoop wait;
    QObject::connect(thread, &QThread::finished, &wait, &QEventLoop::quit);
    thread->start();
    while (!thread->isFinished())
        if (wait.exec() != 0)
            thread->wait(); // the program is ending: no loop runs any more
    delete thread;
    progress.hide();
    // Runs on this thread, after send, because record uses the database; failed tries are kept as
    // well.
    sending->record();
    if (sending->allStored() && sending->noPictures().isEmpty())
        Prompts::instance().message(parent, sending->summary());
    else
        Prompts::instance().warning(parent, sending->summary());
}
