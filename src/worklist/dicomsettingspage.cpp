/*
 * Shows and stores this workstation's DICOM identity and its two peers, the worklist server and
 * the image archive, with the controls filled from the stored settings as soon as the page is
 * built. Load copies a stored DicomSettings into the controls. Collect reads them back, trimmed,
 * into a fresh DicomSettings and adds the timeout kept in m_timeout, which has no control of its
 * own. Save writes only when Problem finds nothing. Each echo button tests its own peer on a
 * background task through runAside, using the values on screen rather than the stored ones.
 * Problem and Echo share peerProblem for the host and AE-title checks.
 */
#include "dicomsettingspage.h"

#include "aside.h"
#include "dicomassociation.h"
#include "errorbox.h"
#include "named.h"
#include "prompts.h"
#include "settingsstore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// QSpinBox clamps setValue to its range, so a stored port outside 1..65535 shows as the nearest
// end, for example 0 shows as 1; the preset value is replaced by Load.
QSpinBox* portSpin(const char* name, QWidget* parent) {
    auto* s = named(new QSpinBox(parent), name);
    s->setRange(1, 65535);
    s->setValue(104);
    return s;
}

QLineEdit* aeEdit(const char* name, QWidget* parent) {
    auto* e = named(new QLineEdit(parent), name);
    e->setMaxLength(16);
    return e;
}

// Returns an empty string when the peer is usable, otherwise only its first problem: a host that
// is empty or only spaces comes first, then whatever aeTitleProblem says about the title, prefixed
// by `what`.
QString peerProblem(const DicomPeer& peer, const QString& what) {
    if (peer.host.trimmed().isEmpty())
        return QStringLiteral("Укажите адрес сервера (%1).").arg(what);
    if (const QString p = aeTitleProblem(peer.aeTitle); !p.isEmpty())
        return QStringLiteral("%1: %2").arg(what, p);
    return {};
}

} // namespace

TDicomSettingsPage::TDicomSettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DicomTabSheet"));
    auto* layout = new QVBoxLayout(this);

    auto* station = new QGroupBox(QStringLiteral("Эта станция"), this);
    auto* stationForm = new QFormLayout(station);
    StationAEEdit = aeEdit("StationAEEdit", station);
    StationAEEdit->setPlaceholderText(QStringLiteral("KALVERO"));
    StationNameEdit = named(new QLineEdit(station), "StationNameEdit");
    stationForm->addRow(QStringLiteral("AE-титул"), StationAEEdit);
    stationForm->addRow(QStringLiteral("Имя станции"), StationNameEdit);
    layout->addWidget(station);

    // Builds one peer box and hands its widgets back through the reference parameters, so the
    // named members are set. The prefix makes the object names, for example "Worklist" gives
    // WorklistHostEdit and WorklistPortSpin. The echo button is created but not placed; the caller
    // adds it last, after its own rows, using the returned form.
    auto peerBox = [this, layout](const QString& caption, QLineEdit*& host, QSpinBox*& port,
                                  QLineEdit*& ae, QPushButton*& echo, const char* prefix) {
        auto* box = new QGroupBox(caption, this);
        auto* form = new QFormLayout(box);
        const QByteArray p(prefix);
        host = named(new QLineEdit(box), (p + "HostEdit").constData());
        port = portSpin((p + "PortSpin").constData(), box);
        ae = aeEdit((p + "AEEdit").constData(), box);
        echo = button((p + "EchoButton").constData(), QStringLiteral("Проверить связь"), box);
        auto* address = new QHBoxLayout;
        address->addWidget(host, 1);
        address->addWidget(port);
        form->addRow(QStringLiteral("Адрес и порт"), address);
        form->addRow(QStringLiteral("AE-титул"), ae);
        layout->addWidget(box);
        return form;
    };
    QFormLayout* worklist =
        peerBox(QStringLiteral("Сервер рабочего списка"), WorklistHostEdit, WorklistPortSpin,
                WorklistAEEdit, WorklistEchoButton, "Worklist");
    ModalityEdit = named(new QLineEdit(this), "ModalityEdit");
    ModalityEdit->setMaxLength(16);
    OnlyThisStationCheckBox =
        named(new QCheckBox(QStringLiteral("Только назначенные этой станции"), this),
              "OnlyThisStationCheckBox");
    worklist->addRow(QStringLiteral("Модальность"), ModalityEdit);
    worklist->addRow(OnlyThisStationCheckBox);
    // Added after the modality and checkbox rows, so the button ends the worklist box.
    worklist->addRow(WorklistEchoButton);
    QFormLayout* archive = peerBox(QStringLiteral("Архив изображений (PACS)"), ArchiveHostEdit,
                                   ArchivePortSpin, ArchiveAEEdit, ArchiveEchoButton, "Archive");
    UIDRootEdit = named(new QLineEdit(this), "UIDRootEdit");
    UIDRootEdit->setMaxLength(kUidRootLength);
    UIDRootEdit->setPlaceholderText(QStringLiteral("корень UID больницы, например 1.2.643.5.1.13"));
    archive->addRow(QStringLiteral("Корень UID"), UIDRootEdit);
    archive->addRow(ArchiveEchoButton);
    layout->addStretch();

    DicomSaveButton = button("DicomSaveButton", QStringLiteral("Сохранить"), this);
    layout->addWidget(DicomSaveButton, 0, Qt::AlignRight);

    // Collect runs at click time, so the test uses unsaved edits; only the peer belonging to the
    // clicked button is passed on.
    connect(WorklistEchoButton, &QPushButton::clicked, this,
            [this] { Echo(WorklistEchoButton, Collect().worklist); });
    connect(ArchiveEchoButton, &QPushButton::clicked, this,
            [this] { Echo(ArchiveEchoButton, Collect().archive); });
    // Save throws SettingsError when the settings file cannot be opened for writing, so the click
    // goes through guarded.
    connect(DicomSaveButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { Save(); }); });
    // Must come last: Load dereferences every control member, and each one is null until built
    // above.
    Load();
}

// When SettingsStore::programKey(false) yields no key, this returns a default-constructed
// DicomSettings instead of failing.
DicomSettings StoredDicomSettings() {
    const auto key = SettingsStore::programKey(false);
    return key ? DicomSettings::read(*key) : DicomSettings();
}

void TDicomSettingsPage::Load() {
    const DicomSettings s = StoredDicomSettings();
    StationAEEdit->setText(s.stationAE);
    StationNameEdit->setText(s.stationName);
    WorklistHostEdit->setText(s.worklist.host);
    WorklistPortSpin->setValue(s.worklist.port);
    WorklistAEEdit->setText(s.worklist.aeTitle);
    ModalityEdit->setText(s.modality);
    OnlyThisStationCheckBox->setChecked(s.onlyThisStation);
    ArchiveHostEdit->setText(s.archive.host);
    ArchivePortSpin->setValue(s.archive.port);
    ArchiveAEEdit->setText(s.archive.aeTitle);
    UIDRootEdit->setText(s.uidRoot);
    // Kept so that Collect, and therefore Save, writes the stored timeout back unchanged instead
    // of the member's initial 5.
    m_timeout = s.timeoutSeconds;
}

DicomSettings TDicomSettingsPage::Collect() const {
    DicomSettings s;
    s.stationAE = StationAEEdit->text().trimmed();
    s.stationName = StationNameEdit->text().trimmed();
    s.worklist = {WorklistHostEdit->text().trimmed(), WorklistPortSpin->value(),
                  WorklistAEEdit->text().trimmed()};
    s.modality = ModalityEdit->text().trimmed();
    s.onlyThisStation = OnlyThisStationCheckBox->isChecked();
    s.archive = {ArchiveHostEdit->text().trimmed(), ArchivePortSpin->value(),
                 ArchiveAEEdit->text().trimmed()};
    s.uidRoot = UIDRootEdit->text().trimmed();
    s.timeoutSeconds = m_timeout;
    return s;
}

// Checks in a fixed order and returns the first reason: the station AE title, then the UID root,
// then the worklist server, then the archive. A blank station AE title is allowed. The UID root is
// always passed to uidRootProblem, even when empty.
QString TDicomSettingsPage::Problem() const {
    const DicomSettings s = Collect();
    if (!s.stationAE.isEmpty())
        if (const QString p = aeTitleProblem(s.stationAE); !p.isEmpty())
            return QStringLiteral("Эта станция: ") + p;
    if (const QString p = uidRootProblem(s.uidRoot); !p.isEmpty())
        return QStringLiteral("Архив изображений: ") + p;
    // A server is either left out whole or named whole.
    const std::pair<const DicomPeer*, QString> peers[] = {
        {&s.worklist, QStringLiteral("сервер рабочего списка")},
        {&s.archive, QStringLiteral("архив изображений")}};
    // Collect has already trimmed the values, so a host made only of spaces counts as left out.
    // For example, host "pacs" with a blank AE title is still checked, and the result is whatever
    // aeTitleProblem says about an empty title.
    for (const auto& [peer, what] : peers)
        if (!peer->host.isEmpty() || !peer->aeTitle.isEmpty())
            if (const QString p = peerProblem(*peer, what); !p.isEmpty())
                return p;
    return {};
}

// A problem is reported and nothing is written. Failing to get a writable key throws instead, so
// guarded in the constructor's click handler receives it.
void TDicomSettingsPage::Save() {
    if (const QString problem = Problem(); !problem.isEmpty()) {
        Prompts::instance().message(this, problem);
        return;
    }
    const auto key = SettingsStore::programKey(true);
    if (!key)
        throw SettingsError(QStringLiteral("Не удалось записать настройки в файл ") +
                            SettingsStore::programFile());
    Collect().write(*key);
    // Flushed before saved is emitted, so the file already holds the new values when listeners
    // react.
    key->sync();
    emit saved();
}

void TDicomSettingsPage::Echo(QPushButton* button, const DicomPeer& peer) {
    // Chosen by the identity of the button: any button other than the worklist's is reported as
    // the archive.
    const QString what = button == WorklistEchoButton ? QStringLiteral("сервер рабочего списка")
                                                      : QStringLiteral("архив изображений");
    if (const QString problem = peerProblem(peer, what); !problem.isEmpty()) {
        Prompts::instance().message(this, problem);
        return;
    }
    const QString calling = Collect().callingAE();
    // Everything the worker needs is copied into locals, so the background lambda captures values
    // and not the page.
    const int timeout = m_timeout;
    const QString caption = button->text();
    // The button stays disabled until the answer arrives, so a second click cannot start another
    // test of the same peer; the saved caption is restored afterwards.
    button->setEnabled(false);
    button->setText(QStringLiteral("Проверяется…"));
    runAside<QString>(
        this, [peer, calling, timeout] { return EchoPeer(peer, calling, timeout); },
        [this, button, caption](std::optional<QString> answer, const QString& failure) {
            button->setText(caption);
            button->setEnabled(true);
            if (answer)
                Prompts::instance().message(this, *answer);
            else
                Prompts::instance().warning(this, failure);
        });
}
