#include "archivesend.h"

#include "archivestore.h"
#include "aside.h"
#include "clock.h"
#include "historyform.h"
#include "kalverodatamodule.h"
#include "printform.h"
#include "prompts.h"
#include "protocoldocument.h"
#include "settingsstore.h"

#include <QEventLoop>
#include <QProgressDialog>

#include <algorithm>
#include <memory>

ArchiveSending::ArchiveSending(TKalveroDataModule& dm, const DicomSettings& settings,
                               int protocolID)
    : m_dm(dm), m_settings(settings), m_protocolID(protocolID) {}

void ArchiveSending::prepare(const ArchivePicturesSource& pictures, const PictureLayout& layout,
                             bool again) {
    m_study = ReadArchiveStudy(m_dm, m_protocolID, m_settings);
    m_objects.clear();
    m_noPictures.clear();
    std::vector<ProtocolPicture> stored;
    if (pictures)
        stored = pictures(m_protocolID, m_study.registerID, &m_noPictures);
    else
        m_noPictures = QStringLiteral("модуль снимков не загружен");
    for (const ProtocolPicture& p : stored) {
        ArchiveObject o;
        o.kind = ArchiveKind::Picture;
        o.key = ArchiveKey(p.bytes);
        o.bytes = p.bytes;
        o.caption = p.caption;
        m_objects.push_back(std::move(o));
    }

    // The document the print window prints of what is stored, with the same pictures.
    HistoryVersion stateNow;
    stateNow.content = ReadProtocolStates(m_dm.ADOConnection, {m_protocolID})[m_protocolID];
    TProtocolData d = VersionPrintData(stateNow, {m_study.institution, m_study.department,
                                                  m_study.studyDescription, m_study.patientName,
                                                  m_study.sex, m_study.card, DocumentFormat::Html});
    d.Version.clear();
    QStringList leftOut;
    d.Pictures = PrepareDocumentPictures(stored, layout, &leftOut);
    d.PicturesPerRow = layout.perRow;
    m_document =
        RenderProtocolText(d, StudyProcedureFlags(m_dm, d.IssledovanieID), SettingsStore::title());
    const QString& html = m_document;
    ArchiveObject report;
    report.kind = ArchiveKind::Report;
    report.key = ArchiveKey(html.toUtf8());
    report.caption = QStringLiteral("Протокол исследования № %1").arg(d.ProtocolNomer);
    m_objects.push_back(std::move(report));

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

bool ArchiveSending::allStored() const {
    return std::all_of(m_objects.begin(), m_objects.end(),
                       [](const ArchiveObject& o) { return o.stored; });
}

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

void SendProtocolToArchive(QWidget* parent, TKalveroDataModule& dm, const DicomSettings& settings,
                           int protocolID, const ArchivePicturesSource& pictures,
                           const PictureLayout& layout) {
    auto sending = std::make_shared<ArchiveSending>(dm, settings, protocolID);
    sending->prepare(pictures, layout, false);
    if (sending->objects().empty()) {
        if (!Prompts::instance().question(
                parent, QStringLiteral("Снимки и протокол уже в архиве. Отправить их ещё раз?")))
            return;
        sending->prepare(pictures, layout, true);
    }
    QProgressDialog progress(QStringLiteral("Отправка в архив…"), QString(), 0,
                             int(sending->objects().size()), parent);
    progress.setObjectName(QStringLiteral("ArchiveProgress"));
    progress.setWindowTitle(QStringLiteral("Отправка в архив"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    QEventLoop wait;
    QProgressDialog* shown = &progress;
    // The sending owns what it works on: it never outlives the window's objects by reference.
    runAside<bool>(
        &wait,
        [sending, shown] {
            sending->send([shown](int done) {
                QMetaObject::invokeMethod(shown, [shown, done] { shown->setValue(done); });
            });
            return true;
        },
        [&wait](std::optional<bool>, const QString&) { wait.quit(); });
    wait.exec();
    progress.close();
    sending->record();
    if (sending->allStored() && sending->noPictures().isEmpty())
        Prompts::instance().message(parent, sending->summary());
    else
        Prompts::instance().warning(parent, sending->summary());
}
