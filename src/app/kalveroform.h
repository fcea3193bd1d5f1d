#pragma once

#include "kalverostate.h"
#include "patientstatements.h"
#include "patientstore.h"
#include "patsient.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TKalveroDataModule;
struct WorklistChoice;
struct PictureLayout;
class QAction;
class QMenu;
class QMenuBar;
class QSplitter;
class QToolBar;

// The main window: a shell over the tree, the patient panel and the protocol panel. It owns the
// state they share, the actions and bars, the windows it opens, the plug-ins and the published
// properties plug-ins read it through; it wires a choice in one panel to what the others show.
class TKalveroForm : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(QString KalveroText READ kalveroText WRITE setKalveroText)
    Q_PROPERTY(QObject* ProtocolZakluchenieListBox READ protocolZakluchenieListBox)
    Q_PROPERTY(QString PatsientFilter READ patsientFilter)
    Q_PROPERTY(QString CurrentProtocolID READ currentProtocolID)
    Q_PROPERTY(int _IssledovanieID READ issledovanieID)
    Q_PROPERTY(QString ExtendedPatsientFIO READ extendedPatsientFIO WRITE setExtendedPatsientFIO)
    Q_PROPERTY(int ExtendedSelectedPatsientID READ extendedSelectedPatsientID WRITE
                   setExtendedSelectedPatsientID)
    // A plug-in that wrote patients or protocols sets it, and the tree reads them.
    Q_PROPERTY(int RegisterChanged READ registerChanged WRITE setRegisterChanged)
    // The window's place and size under the names plug-ins know them by.
    Q_PROPERTY(int Left READ x)
    Q_PROPERTY(int Top READ y)
    Q_PROPERTY(int Width READ width)
    Q_PROPERTY(int Height READ height)

public:
    // `programFolder` is where the program looks for its plug-ins.
    TKalveroForm(TKalveroDataModule& dataModule, const QString& programFolder,
                 QWidget* parent = nullptr);
    ~TKalveroForm() override;

    // Window-wide state, shared with the panels.
    KalveroState& State() { return m_state; }
    const KalveroState& State() const { return m_state; }
    // Marks the window unsaved and remembers the node the change was made on.
    void FieldChange();
    void SetSaved(bool saved);

    // What a choice in the tree shows; the user's choices of patient, study and filter.
    void ProtocolTreeViewClick();
    void SelectPatientByID(int id, const QString& name);
    void IssledovanieComboBoxChange(const QString& name);
    // The settings dialog's OK result: a new filter (asks first when changes are pending).
    void ApplyFilterFromSettings(const QString& letter, bool studyOnly, bool notPrinted);
    // Marks `letter` on the settings dialog's letter buttons; set by the settings window.
    std::function<void(const QString&)> SelectFilterLetter;

    // The patient panel's buttons.
    void AddPatsientButtonClick();
    void EditButtonClick();
    void DeletePatsientButtonClick();
    void PatsientSearchButtonClick();
    // The patients a search finds, in the statement's order.
    std::vector<FoundPatient> FindPatients(const PatientSearch& search);

    // The protocol panel's buttons and "Новый протокол".
    void NewProtocolButtonClick();
    void SaveProtocolButtonClick();
    void AddProtocolButtonClick();
    void DelProtocolButtonClick();

    // The actions.
    void PrintActionExecute();
    // Fills the print record from the window and writes the document of the chosen format.
    void WritePrintDocument();
    // The pictures chosen for the protocol, ready for its document. What keeps them off it is
    // said once a session: a protocol prints all the same.
    std::vector<struct DocumentPicture> PrintPictures(int protocolID, int patientID);
    // "История изменений" of a protocol of the tree: the panel's, or a node's from its menu.
    void ShowProtocolHistory(const TProtocol* protocol);
    void ReportActionExecute();
    void ShowReport(const QString& path, int format);
    void PendingResultsActionExecute();
    // The hospital's worklist, and a new protocol of the examination chosen on it.
    void WorklistActionExecute();
    void NewProtocolFromWorklist(const WorklistChoice& choice);
    // Opens a protocol chosen outside the tree as a click on its node does, pending changes
    // kept unless the user lets them go.
    void OpenProtocolByID(int patientID, const QString& name, int protocolID);
    void SettingsActionExecute();
    void ExitActionExecute();
    void AboutActionExecute();
    void MainMenuVisibleActionExecute();
    void ToolBarVisibleActionExecute();

    // Sizes the window for the free part of a screen; warns when the screen is too small.
    void CheckScreen(const QSize& screen);

    // The plug-ins and the actions they added.
    std::unique_ptr<class PluginHost> Plugins;
    QList<QAction*> ExternalActionList;
    // Tells the plug-ins of a change ("ProtocolMemoChange", "ProtocolZakluchenieChange").
    void NotifyPlugins(const QString& message);

    // Published properties.
    QString kalveroText() const;
    void setKalveroText(const QString& text);
    QObject* protocolZakluchenieListBox() const;
    QString patsientFilter() const;
    QString currentProtocolID() const;
    int issledovanieID() const { return m_state.study(); }
    QString extendedPatsientFIO() const { return m_extendedPatsientFIO; }
    void setExtendedPatsientFIO(const QString& name) { m_extendedPatsientFIO = name; }
    int extendedSelectedPatsientID() const { return m_extendedSelectedPatsientID; }
    int registerChanged() const { return 0; }
    void setRegisterChanged(int);
    void setExtendedSelectedPatsientID(int id);

    // The context menu of the bars: the two bar toggles.
    QMenu* createPopupMenu() override;

signals:
    void pluginMessage(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The print record's document written, and shown as the print window or the word
    // processor shows it.
    void WriteRecordDocument();
    void ShowPrintDocument();
    void CreateActions();
    void CreateRegions();
    void LoadExternalModules();
    void FillStudySelector(int study);
    void FillPatientGroups();
    void ShowPanel(bool protocolPanel);
    void ConnectPatientPanel();
    void ConnectProtocolPanel();
    // The current protocol's node still names the number and year on screen.
    bool KeepsNumberAndYear() const;
    void StoreProtocol(bool adding);
    // The panel's buttons and identifier for a stored protocol, or for one that failed to load
    // and must not be stored over.
    void ShowStoredProtocol(int protocolID);
    void ShowUnloadedProtocol();
    // The patient whose protocol or card the panels show.
    TPatsient* PanelPatient() const;
    // The window's size, place and split as the user left them, kept in the program's settings.
    void ConnectWorklist();
    void ShowDicomActions(); // each only while its server is configured
    void ConnectArchive();
    void ArchiveActionExecute();
    void SendToArchive(int protocolID, QWidget* parent);
    PictureLayout PictureSettings() const; // the "Документ" page's
    void RestoreWindow();
    void SaveWindow() const;
    // The status bar: the tree's filter and the database open.
    void ShowFilter();
    void ShowDatabase();

    KalveroState m_state;
    TKalveroDataModule& m_dm;
    QString m_programFolder;
    QStringList m_picturesNotices; // said this session
    QString m_extendedPatsientFIO;
    int m_extendedSelectedPatsientID = 0;

    // Actions, bars and regions, named as plug-ins and tests find them.
    QAction* PrintAction = nullptr;
    QAction* ReportAction = nullptr;
    QAction* PendingResultsAction = nullptr;
    QAction* WorklistAction = nullptr;
    QAction* ArchiveAction = nullptr; // "Отправить в архив"
    QAction* ExitAction = nullptr;
    QAction* SettingsAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* Adition = nullptr;
    QAction* Files = nullptr;
    QAction* HelpAction = nullptr;
    QAction* MainMenuVisibleAction = nullptr;
    QAction* ToolBarVisibleAction = nullptr;
    QMenuBar* ActionMainMenuBar = nullptr;
    QToolBar* ActionToolBar = nullptr;
    QMenu* BarsPopupMenu = nullptr;
    QSplitter* Splitter = nullptr;
    class QLabel* FilterLabel = nullptr;
    class QLabel* DatabaseLabel = nullptr;
    class TPatientTree* m_tree = nullptr;
    class TPatientPanel* m_patientPanel = nullptr;
    class TProtocolPanel* m_protocolPanel = nullptr;

    // The windows it opens.
    class TSettingsForm* SettingsForm = nullptr;
    class TPrintForm* PrintForm = nullptr;
    class TReportSettingsForm* ReportSettingsForm = nullptr;     // browser and spreadsheet
    class TReportSettingsForm* ReportWordSettingsForm = nullptr; // word processor
    class TPendingResultsForm* PendingResultsForm = nullptr;     // made when first opened
    class TWorklistForm* WorklistForm = nullptr;                 // made when first opened
    class TAboutBox* AboutBox = nullptr;
    class TPatsientListForm* PatsientListForm = nullptr;
};
