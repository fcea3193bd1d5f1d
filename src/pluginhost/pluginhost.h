#pragma once

#include "documentpictures.h"
#include "kalvero_plugin.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QIcon;
class QLibrary;
class QWidget;

// One loaded plug-in library.
struct TExternalModule {
    QString FileName;
    std::unique_ptr<QLibrary> Handle;
    QString Comment;
    QStringList ActionNames;
    int ApiVersion = KALVERO_PLUGIN_API_VERSION; // the header it was built against
};

// The host side of the plug-in contract: loads the libraries of the program folder, keeps
// their actions, routes the user's choices and the change messages to them, and serves their
// property reads and writes. One host is active at a time (the libraries' callbacks carry
// no context).
class PluginHost {
public:
    // `placeAction` puts a new action into the menu and tool bar of `mainWindow`.
    PluginHost(QWidget* mainWindow, std::function<void(QAction*)> placeAction);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Opens every plug-in of `folder` in file-name order with the database's connection string.
    // A library that fails to open is reported in the error box and the rest still load.
    void LoadExternalModules(const QString& folder, const QString& connectionString);
    void NotifyPlugins(const QString& message);
    void CloseExternalModules();
    void ExternalActionExecute(QAction* action);
    // The pictures the plug-ins chose for the document of a protocol, in their order. When no
    // plug-in offers pictures, or one cannot read them, `why` says so for the user (what the
    // others gave is kept); otherwise it is left alone.
    std::vector<ProtocolPicture> ProtocolPictures(int protocolID, int patientID, int organisationID,
                                                  QString* why);

    // The image archive as the plug-ins may use it, set by the window that sends to it: sends a
    // protocol (false when no archive is configured), and the keys of the protocol's pictures
    // it holds (nothing when none is configured).
    std::function<bool(int protocolID, QWidget* parent)> SendToArchive;
    std::function<std::optional<QStringList>(int protocolID)> ArchivedPictures;

    const std::vector<std::unique_ptr<TExternalModule>>& ExternalModules() const {
        return m_modules;
    }
    const QList<QAction*>& ExternalActionList() const { return m_actions; }

    static PluginHost* current();

private:
    friend struct HostCallbacks;
    QWidget* m_mainWindow;
    std::function<void(QAction*)> m_placeAction;
    std::vector<std::unique_ptr<TExternalModule>> m_modules;
    QList<QAction*> m_actions;
    KvHostServices m_services; // handed to every library; lives as long as the host
};
