#include "kalveroform.h"

#include "archivesend.h"
#include "archivestore.h"
#include "dicomsettingspage.h"
#include "errorbox.h"
#include "pluginhost.h"
#include "prompts.h"
#include "settingsform.h"

#include <QAction>

// The hospital's image archive: the protocol's pictures and document sent from the window and
// from the plug-ins' windows through the host.

void TKalveroForm::ConnectArchive() {
    // What can be printed can be sent: a stored protocol.
    ArchiveAction->setEnabled(PrintAction->isEnabled());
    connect(PrintAction, &QAction::enabledChanged, ArchiveAction, &QAction::setEnabled);
    connect(ArchiveAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { ArchiveActionExecute(); }); });
    ShowDicomActions();
    if (Plugins) {
        Plugins->SendToArchive = [this](int protocolID, QWidget* parent) {
            if (!StoredDicomSettings().archive.configured())
                return false;
            guarded(parent, [&] { SendToArchive(protocolID, parent); });
            return true;
        };
        Plugins->ArchivedPictures = [this](int protocolID) -> std::optional<QStringList> {
            if (!StoredDicomSettings().archive.configured())
                return std::nullopt;
            return ArchivedPictureKeys(m_dm, protocolID);
        };
    }
}

void TKalveroForm::ArchiveActionExecute() {
    SendToArchive(m_state.protocolID(), this);
}

void TKalveroForm::SendToArchive(int protocolID, QWidget* parent) {
    // The archive gets what is stored: edits on screen would be missing from it.
    if (protocolID == m_state.protocolID() && !m_state.saved()) {
        Prompts::instance().message(
            parent, QStringLiteral("Нельзя отправить протокол в архив, не сохранив последние "
                                   "изменения!"));
        return;
    }
    SendProtocolToArchive(
        parent, m_dm, StoredDicomSettings(), protocolID,
        [this](int id, int patientID, QString* why) -> std::vector<ProtocolPicture> {
            if (!Plugins) {
                *why = QStringLiteral("модуль снимков не загружен");
                return {};
            }
            return Plugins->ProtocolPictures(id, patientID, 1, why);
        },
        PictureSettings());
}
