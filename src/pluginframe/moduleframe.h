#pragma once

#include "kalvero_plugin.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

// The frame of a plug-in library. Each plug-in defines PluginDefinition(); the frame does the
// rest of the contract with the host.
namespace kvframe {

// A failure in a plug-in's handler; the frame swallows it at the boundary.
class PluginError : public std::runtime_error {
public:
    explicit PluginError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TLocalObject;

// A picture of a protocol's document, as the plug-in stores it.
struct PluginPicture {
    QByteArray bytes;
    QSize size; // as the file's header says; empty when unknown
    QString caption;
};

// What a plug-in keeps while it is open: its windows and data module. Destroyed in the
// plug-in's own order by its destructor.
class PluginParts {
public:
    // May throw: the frame shows the failure and the host goes on.
    virtual ~PluginParts() noexcept(false) = default;
    virtual void TakeConnection(const QString& connectionString) { (void)connectionString; }
    virtual void Message(const QString& message) { (void)message; }
    // The pictures chosen for a protocol's document, in their order (GetProtocolPictures, of a
    // plug-in built with PICTURES). Throws with the reason the user is told.
    virtual std::vector<PluginPicture> ProtocolPictures(int protocolID, int patientID,
                                                        int organisationID) {
        (void)protocolID, (void)patientID, (void)organisationID;
        return {};
    }
};

struct PluginTable {
    QString libraryFileName; // the name the library is installed under
    QString comment;
    std::vector<QImage> glyphs; // 16x16, one per action
    std::function<std::unique_ptr<PluginParts>(TLocalObject&)> create;
    std::function<void(TLocalObject&)> registerActions;
};

const PluginTable& PluginDefinition();

struct TLocalAction {
    QString name; // the host's name for it
    std::function<void()> handler;
};

// The plug-in's root object while it is open.
class TLocalObject {
public:
    std::vector<TLocalAction> LocalActionList;
    KvHostAddAction addAction = nullptr;
    std::unique_ptr<PluginParts> parts;

    // Registers an action with the host: caption, glyph of the table, handler.
    void AddAction(const QString& caption, int glyphIndex, std::function<void()> handler);
};

// The host's published properties, for the plug-in's handlers. The reads give an int, a
// string or nothing; a write the host refuses throws PluginError.
QVariant GetHostProperty(const QString& component, const QString& property);
QString HostText(const QString& component, const QString& property);
int HostInteger(const QString& component, const QString& property);
void SetHostProperty(const QString& component, const QString& property, const QString& value);

// The items of an object-valued property (the conclusions list), rebuilt from its text form.
QStringList HostItems(const QString& component, const QString& property);

// The host's main window, the parent of the plug-in's windows (nullptr before the host has
// said), and the host's version (major * 10000 + minor * 100 + patch; 0 when not said).
QWidget* MainWindow();
int HostVersion();

// The hospital's image archive, through the host: sends the protocol as the host's own
// "Отправить в архив" does (false when the host has no archive), and the SHA-256 keys of the
// protocol's pictures the archive holds (nothing when the host has no archive).
bool SendToArchive(int protocolID, QWidget* parent);
std::optional<QStringList> ArchivedPictures(int protocolID);

// The folder the plug-in library was loaded from, with the files shipped beside it.
QString LibraryFolder();
// Where its databases and data link files live: the library's folder in a program folder that
// holds everything, the user's data folder of an installed program (see programfolders.h).
QString DataFolder();

// The text after the first "OrganizatsiaID=" of a patient filter, up to the next blank;
// empty when there is none.
QString OrganizatsiaOf(const QString& patsientFilter);

// State of the library, for the entry points.
struct LibraryState {
    bool opened = false;
    std::unique_ptr<TLocalObject> root;
    KvHostGetProperty getProperty = nullptr;
    KvHostSetProperty setProperty = nullptr;
    const KvHostServices* services = nullptr; // valid until the library is closed
};
LibraryState& State();

} // namespace kvframe
