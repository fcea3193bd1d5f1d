/*
 * Implements the main window: the constructor builds the actions and bars, then a splitter with
 * the patient tree on the left and, on the right, the patient panel stacked over the protocol
 * panel. It then sizes and places the window, opens the database, fills organisation, patient
 * groups, studies and filter, and selects the tree's root. KalveroState is shared with the tree
 * and protocol panel; its saved flag drives the title and is checked before closing or before a
 * plug-in moves the selection. Plug-ins load once the tree is filled and are released first when
 * the window goes. They read and write it through published properties.
 */
#include "kalveroform.h"

#include "aboutbox.h"
#include "appicons.h"
#include "clock.h"
#include "dialect.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "named.h"
#include "patientpanel.h"
#include "patientstatements.h"
#include "patienttree.h"
#include "patsientlistform.h"
#include "pluginhost.h"
#include "printform.h"
#include "prompts.h"
#include "protocolpanel.h"
#include "reportsettingsform.h"
#include "settingsform.h"
#include "settingsstore.h"
#include "text.h"
#include "treepictures.h"
#include "wheelguard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Bound as the OrganizatsiaID parameter when FillPatientGroups reads the groups.
const int kOrganizatsiaID = 1;

} // namespace

TKalveroForm::TKalveroForm(TKalveroDataModule& dataModule, const QString& programFolder,
                           QWidget* parent)
    : QMainWindow(parent), m_dm(dataModule), m_programFolder(programFolder) {
    setObjectName(QStringLiteral("KalveroForm"));
    setWindowTitle(QStringLiteral("Kalvero"));
    setWindowIcon(QIcon(QStringLiteral(":/app/kalvero.png")));
    // Connected before any SetSaved call, so each change the state signals reaches the title.
    connect(&m_state, &KalveroState::savedChanged, this, [this](bool saved) {
        setWindowTitle(saved ? QStringLiteral("Kalvero")
                             : QStringLiteral("Kalvero (изменения не сохранены)"));
    });
    CreateActions();
    CreateRegions();
    // Runs after both builders so it reaches every date edit the panels made.
    for (QDateEdit* d : findChildren<QDateEdit*>())
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    guardWheel(this);

    // With no primary screen, the window keeps its default size and place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        CheckScreen(screen->availableGeometry().size());
        move(screen->availableGeometry().topLeft());
    }
    // Comes after CheckScreen and move, so stored geometry, when there is any, replaces the
    // computed size and place.
    RestoreWindow();

    m_patientPanel->setSearchDates(Clock::today());

    SetSaved(true);

    // The connection must be open before any statement below; ShowDatabase then names what it
    // opened.
    m_dm.ADOConnection.open();
    ShowDatabase();

    // What the window shows at once, in as few statements as it can: on the server each is a
    // round trip. The protocol panel reads its lists when it first shows a protocol.
    Statement& names = m_dm.ADOQueryOrganizatsiaOtdelenie; // of organisation and department 1
    names.open();
    // Only the first row is read; with no row the organisation stays unset.
    if (names.next())
        m_state.setOrganisation(names.text(QStringLiteral("OrganName")),
                                names.text(QStringLiteral("OtdelenieName")));
    names.close();

    FillPatientGroups();
    // Starts with the study whose IssledovanieID is 1.
    FillStudySelector(1);

    m_state.setFilter({});
    m_tree->applyFilter(m_state.filter().letter, m_state.filter().studyOnly,
                        m_state.filter().notPrinted);
    m_tree->rebuild();

    // Runs the click handler as well, so the panels match the selected root.
    m_tree->selectRoot();
    ProtocolTreeViewClick();

    PrintAction->setEnabled(false);

    // Plug-ins load after the tree and panels are filled, and their actions land in the bars
    // CreateActions made.
    LoadExternalModules();

    PrintForm = new TPrintForm(this);
    AboutBox = named(new TAboutBox(this), "AboutBox");
    SettingsForm = named(new TSettingsForm(m_dm, this), "SettingsForm");
    // Assigned before Initialise() runs, so anything it applies can already reach the protocol
    // panel.
    SettingsForm->applyEditorStyle = [this](int style) {
        m_protocolPanel->applyEditorStyle(style);
    };
    SettingsForm->Initialise();
    ConnectWorklist();
    ConnectArchive();
    SelectFilterLetter = [this](const QString& letter) {
        SettingsForm->SelectFilterLetter(letter);
    };
    ReportSettingsForm = named(new TReportSettingsForm(m_dm, 0, this), "ReportSettingsForm");
    PatsientListForm = named(new TPatsientListForm(this), "PatsientListForm");
    ReportWordSettingsForm =
        named(new TReportSettingsForm(m_dm, 2, this), "ReportWordSettingsForm");
    // Both report forms hand the file they write, and its format, to ShowReport.
    for (TReportSettingsForm* form : {ReportSettingsForm, ReportWordSettingsForm}) {
        form->handOver = [this](const QString& path, int format) { ShowReport(path, format); };
        form->ProgramFolder = m_programFolder;
    }
}

TKalveroForm::~TKalveroForm() {
    Plugins.reset(); // the plug-ins are closed before anything of the window goes
}

void TKalveroForm::LoadExternalModules() {
    // For each action a plug-in adds: remembered, the "Дополнительно" menu shown (hidden until
    // then) with the action in it, and the action inserted on the tool bar before Exit so Exit
    // stays last.
    Plugins = std::make_unique<PluginHost>(this, [this](QAction* action) {
        ExternalActionList << action;
        Adition->setVisible(true);
        Adition->menu()->addAction(action);
        ActionToolBar->insertAction(ExitAction, action);
    });
    Plugins->LoadExternalModules(m_programFolder, m_dm.ADOConnection.reportedConnectionString());
}

void TKalveroForm::CreateActions() {
    // The caption is also the tool tip and status tip; the name becomes the object name.
    auto action = [this](const char* name, const QString& caption, const QIcon& icon) {
        auto* a = new QAction(icon, caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(caption);
        a->setStatusTip(caption);
        return a;
    };
    PrintAction = action("PrintAction", QStringLiteral("Просмотр и печать протокола"),
                         appIcon("document-print-preview"));
    ReportAction = action("ReportAction", QStringLiteral("Отчет"), appIcon("x-office-spreadsheet"));
    PendingResultsAction = action("PendingResultsAction", QStringLiteral("Ожидаемые результаты"),
                                  appIcon("x-office-calendar"));
    WorklistAction = action("WorklistAction", QStringLiteral("Рабочий список"),
                            appIcon("x-office-address-book"));
    ArchiveAction =
        action("ArchiveAction", QStringLiteral("Отправить в архив"), appIcon("network-server"));
    ExitAction = action("ExitAction", QStringLiteral("Выход"), appIcon("system-log-out"));
    SettingsAction =
        action("SettingsAction", QStringLiteral("Настройки"), appIcon("preferences-system"));
    AboutAction = action("AboutAction", QStringLiteral("О программе"), appIcon("help-browser"));
    Adition = action("Adition", QStringLiteral("Дополнительно"), QIcon());
    Files = action("Files", QStringLiteral("Файлы"), QIcon());
    HelpAction = action("HelpAction", QStringLiteral("Справка"), QIcon());
    MainMenuVisibleAction =
        action("MainMenuVisibleAction", QStringLiteral("Основное меню"), QIcon());
    ToolBarVisibleAction =
        action("ToolBarVisibleAction", QStringLiteral("Панель инструментов"), QIcon());
    // The check marks match the bars' first state: menu bar hidden, tool bar shown.
    MainMenuVisibleAction->setCheckable(true);
    MainMenuVisibleAction->setChecked(false);
    ToolBarVisibleAction->setCheckable(true);
    ToolBarVisibleAction->setChecked(true);

    connect(ExitAction, &QAction::triggered, this, &TKalveroForm::ExitActionExecute);
    connect(AboutAction, &QAction::triggered, this, &TKalveroForm::AboutActionExecute);
    // Report, pending results, worklist, print and settings run inside guarded(this, ...); exit,
    // about and the bar toggles connect directly.
    connect(ReportAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { ReportActionExecute(); }); });
    connect(PendingResultsAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { PendingResultsActionExecute(); }); });
    connect(WorklistAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { WorklistActionExecute(); }); });
    connect(PrintAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { PrintActionExecute(); }); });
    connect(SettingsAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { SettingsActionExecute(); }); });
    connect(MainMenuVisibleAction, &QAction::triggered, this,
            &TKalveroForm::MainMenuVisibleActionExecute);
    connect(ToolBarVisibleAction, &QAction::triggered, this,
            &TKalveroForm::ToolBarVisibleActionExecute);

    // Menu bar: its four items show no icon, and nothing shows a short-cut key.
    ActionMainMenuBar = named(new QMenuBar(this), "ActionMainMenuBar");
    setMenuBar(ActionMainMenuBar);
    auto* filesMenu = named(new QMenu(Files->text(), this), "FilesMenu");
    filesMenu->addAction(PrintAction);
    filesMenu->addAction(ReportAction);
    filesMenu->addAction(PendingResultsAction);
    filesMenu->addAction(WorklistAction);
    filesMenu->addAction(ArchiveAction);
    filesMenu->addAction(ExitAction);
    Files->setMenu(filesMenu);
    ActionMainMenuBar->addAction(Files);
    auto* settingsItem = named(new QAction(SettingsAction->text(), this), "SettingsMenuItem");
    // A separate action forwards to SettingsAction, so the menu bar shows the caption without
    // SettingsAction's icon.
    connect(settingsItem, &QAction::triggered, SettingsAction, &QAction::trigger);
    ActionMainMenuBar->addAction(settingsItem);
    auto* aditionMenu = named(new QMenu(Adition->text(), this), "AditionMenu");
    Adition->setMenu(aditionMenu);
    // Stays hidden until a plug-in adds its first action.
    Adition->setVisible(false);
    ActionMainMenuBar->addAction(Adition);
    auto* helpMenu = named(new QMenu(HelpAction->text(), this), "HelpMenu");
    helpMenu->addAction(AboutAction);
    HelpAction->setMenu(helpMenu);
    ActionMainMenuBar->addAction(HelpAction);
    ActionMainMenuBar->setVisible(false);

    ActionToolBar =
        named(new QToolBar(QStringLiteral("Панель инструментов"), this), "ActionToolBar");
    ActionToolBar->setMovable(false);
    ActionToolBar->setFloatable(false);
    ActionToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Hiding the bar's own view action leaves ToolBarVisibleAction as the only toggle, and that
    // one keeps at least one bar showing.
    ActionToolBar->toggleViewAction()->setVisible(false);
    for (QAction* a : {PrintAction, AboutAction, SettingsAction, ReportAction, PendingResultsAction,
                       WorklistAction, ArchiveAction, ExitAction})
        ActionToolBar->addAction(a);
    addToolBar(Qt::TopToolBarArea, ActionToolBar);

    BarsPopupMenu = named(new QMenu(this), "BarsPopupMenu");
    BarsPopupMenu->addAction(MainMenuVisibleAction);
    BarsPopupMenu->addAction(ToolBarVisibleAction);
    // A right click on the tool bar opens the two bar toggles at the clicked point.
    ActionToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ActionToolBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { BarsPopupMenu->popup(ActionToolBar->mapToGlobal(p)); });
}

// The main window's own context menu offers the same two toggles, built anew for each request.
QMenu* TKalveroForm::createPopupMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(MainMenuVisibleAction);
    menu->addAction(ToolBarVisibleAction);
    return menu;
}

void TKalveroForm::CreateRegions() {
    Splitter = named(new QSplitter(Qt::Horizontal, this), "Splitter");
    setCentralWidget(Splitter);

    m_tree = new TPatientTree(m_dm, m_state, Splitter);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // On a protocol's node the menu offers its history before the bars.
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QPoint at = m_tree->viewport()->mapToGlobal(p);
        // A persistent index, looked up again when the history action fires, so the protocol is
        // the one at that node at that moment.
        const QPersistentModelIndex node = m_tree->indexAt(p);
        if (!m_tree->nodes().protocolAt(node)) {
            BarsPopupMenu->popup(at);
            return;
        }
        auto* menu = named(new QMenu(this), "ProtocolPopupMenu");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* history = menu->addAction(QStringLiteral("История изменений"));
        history->setObjectName(QStringLiteral("ProtocolHistoryAction"));
        connect(history, &QAction::triggered, this, [this, node] {
            guarded(this, [&] { ShowProtocolHistory(m_tree->nodes().protocolAt(node)); });
        });
        menu->addSeparator();
        menu->addActions(BarsPopupMenu->actions());
        menu->popup(at);
    });
    connect(m_tree, &TPatientTree::nodeChosen, this,
            [this] { guarded(this, [this] { ProtocolTreeViewClick(); }); });
    auto* right = named(new QWidget(Splitter), "RightPanel");
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // Both panels are made without a parent; adding them to the right layout below gives them one.
    // Their signals are wired first.
    m_patientPanel = new TPatientPanel;
    ConnectPatientPanel();
    m_protocolPanel = new TProtocolPanel(m_dm, m_state);
    ConnectProtocolPanel();
    rightLayout->addWidget(m_patientPanel);
    rightLayout->addWidget(m_protocolPanel);
    // The patient panel shows at start; the protocol panel stays hidden.
    m_protocolPanel->hide();

    Splitter->addWidget(m_tree);
    FilterLabel = named(new QLabel(this), "FilterLabel");
    DatabaseLabel = named(new QLabel(this), "DatabaseLabel");
    statusBar()->addWidget(FilterLabel, 1);
    statusBar()->addPermanentWidget(DatabaseLabel);
    connect(m_tree, &TPatientTree::filterApplied, this, &TKalveroForm::ShowFilter);
    // The status text includes the study name, so a study change redraws it too.
    connect(&m_state, &KalveroState::studyChanged, this, &TKalveroForm::ShowFilter);
    Splitter->addWidget(right);
    // A wider window widens the tree too, a quarter of what it gains.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 3);
    // A first split of 241 to 559 pixels, 800 in all; RestoreWindow may replace it with the stored
    // split.
    Splitter->setSizes({241, 559});
}

// On a 1920x1080 free area the window becomes 1280x800; on 1024x768 it becomes 1024x728 (768 less
// 40). Below 800x600, say 800x480, it warns, takes the screen's width and keeps its height.
void TKalveroForm::CheckScreen(const QSize& screen) {
    if (screen.width() < 800 || screen.height() < 600) {
        Prompts::instance().warning(this, QStringLiteral("Натройки области экрана меньше "
                                                         "необходимых (800x600) для нормальной "
                                                         "работы программы!"));
        resize(screen.width(), height());
    } else {
        // Room for the page view and every caption, within the screen less its title bar.
        const int titleBar = 40;
        resize(std::min(screen.width(), 1280), std::min(screen.height() - titleBar, 800));
    }
}

void TKalveroForm::RestoreWindow() {
    // When no key is returned, the size and place set in the constructor stand.
    const auto key = SettingsStore::programKey(false);
    if (!key)
        return;
    restoreGeometry(key->value(QStringLiteral("Window/Geometry")).toByteArray());
    // A window maximised on another screen is maximised on this one.
    if (key->value(QStringLiteral("Window/Maximized")).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    Splitter->restoreState(key->value(QStringLiteral("Window/Splitter")).toByteArray());
}

// Called only from closeEvent, once the close is accepted.
void TKalveroForm::SaveWindow() const {
    const auto key = SettingsStore::programKey(true);
    key->setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    key->setValue(QStringLiteral("Window/Maximized"), isMaximized());
    key->setValue(QStringLiteral("Window/Splitter"), Splitter->saveState());
}

void TKalveroForm::ShowFilter() {
    // Reads the filter the tree reports rather than the state's. With letter "К" and studyOnly
    // set, it shows "Фильтр: фамилии на «К», с протоколами: " and the study name; the letter "Все"
    // reads as all patients.
    const KalveroState::Filter shown = m_tree->filterShown();
    QStringList parts;
    parts << (shown.letter == QStringLiteral("Все")
                  ? QStringLiteral("все пациенты")
                  : QStringLiteral("фамилии на «") + shown.letter + QStringLiteral("»"));
    if (shown.studyOnly)
        parts << QStringLiteral("с протоколами: ") + m_state.studyName();
    if (shown.notPrinted)
        parts << QStringLiteral("с неотпечатанными протоколами");
    FilterLabel->setText(QStringLiteral("Фильтр: ") + parts.join(QStringLiteral(", ")));
}

void TKalveroForm::ShowDatabase() {
    // A SQLite file shows its path in native separators; a server shows its location passed
    // through withoutPasswords.
    const ConnectionTarget& target = m_dm.ADOConnection.target();
    DatabaseLabel->setText(target.kind == ConnectionTarget::SQLiteFile
                               ? QStringLiteral("База данных: ") +
                                     QDir::toNativeSeparators(target.location)
                               : QStringLiteral("Сервер: ") + withoutPasswords(target.location));
}

// The list of study types, `study` chosen: its name and procedures come from its row.
void TKalveroForm::FillStudySelector(int study) {
    // Every row's name goes into the list; only the first row matching `study` sets the state and
    // is handed to the panel while the statement still stands on that row, since the loop moves it
    // on. With no match, the state gets an empty name and the panel gets null.
    QStringList names;
    bool found = false;
    Statement& q = m_dm.ADOQueryIssledovanies;
    q.open();
    while (q.next()) {
        names << q.text(QStringLiteral("Issledovanie"));
        if (!found && q.integer(QStringLiteral("IssledovanieID")) == study) {
            found = true;
            m_state.setStudy(study, names.last());
            m_protocolPanel->showStudy(&q);
        }
    }
    q.close();
    if (!found) {
        m_state.setStudy(study, QString());
        m_protocolPanel->showStudy(nullptr);
    }
    m_patientPanel->setStudies(names, m_state.studyName());
}

void TKalveroForm::FillPatientGroups() {
    std::vector<std::pair<int, QString>> groups;
    Statement& q = m_dm.ADOQueryPatsientGroups;
    q.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID).open();
    // Groups keep the statement's order.
    while (q.next())
        groups.emplace_back(q.integer(QStringLiteral("PatsientGroupID")),
                            q.text(QStringLiteral("PatsientGroupName")));
    q.close();
    m_patientPanel->setGroups(groups);
}

void TKalveroForm::FieldChange() {
    SetSaved(false);
    m_tree->markEdited(m_tree->currentIndex());
}

void TKalveroForm::SetSaved(bool saved) {
    m_state.setSaved(saved);
}

QString TKalveroForm::kalveroText() const {
    // Any exception yields an empty string.
    try {
        return m_protocolPanel->descriptionMemo()->toPlainText();
    } catch (...) {
        return QString();
    }
}

void TKalveroForm::setKalveroText(const QString& text) {
    // A plug-in's write counts as the user's own edit; a failure changes nothing.
    try {
        m_protocolPanel->descriptionMemo()->setPlainText(text);
    } catch (...) {
    }
}

QObject* TKalveroForm::protocolZakluchenieListBox() const {
    return m_protocolPanel->conclusionList();
}

QString TKalveroForm::patsientFilter() const {
    // A current protocol's patient wins over the current patient; with neither, the filter gets ID
    // 0.
    const TPatsient* p = m_tree->currentPatient();
    if (const TProtocol* protocol = m_tree->currentProtocol())
        p = protocol->patsient;
    return patsientFilterText(m_tree->filterStatement(), p ? p->PatsientID : 0);
}

QString TKalveroForm::currentProtocolID() const {
    const TProtocol* p = m_tree->currentProtocol();
    // Empty when no protocol is current.
    return p ? QString::number(p->ProtocolID) : QString();
}

void TKalveroForm::setExtendedSelectedPatsientID(int id) {
    // The ID is stored even when the user then keeps the pending changes.
    m_extendedSelectedPatsientID = id;
    // A plug-in's choice moves the selection as a click would: pending changes are kept
    // unless the user lets them go.
    try {
        if (!m_state.saved() &&
            !Prompts::instance().question(this, KalveroState::LeaveUnsavedQuestion()))
            return;
        // Agreeing discards the changes by marking the state saved. The name comes from
        // ExtendedPatsientFIO, so a plug-in sets that first. Exceptions are swallowed.
        SetSaved(true);
        SelectPatientByID(id, m_extendedPatsientFIO);
    } catch (...) {
    }
}

void TKalveroForm::setRegisterChanged(int) {
    // The selection and the edits on screen stay; the tree lists what is stored now. A register
    // that cannot be read says why, as any click would.
    guarded(this, [this] { m_tree->reloadPatients(); });
}

void TKalveroForm::ExitActionExecute() {
    // close() runs closeEvent, so the exit action asks about pending changes as any other close
    // does.
    close();
}

void TKalveroForm::closeEvent(QCloseEvent* event) {
    // However the window is closed, pending changes are not dropped without a question.
    if (!m_state.saved() &&
        !Prompts::instance().question(
            this, QStringLiteral("Вы уверены, что хотите выйти, не сохранив последние "
                                 "изменения?"))) {
        event->ignore();
        return;
    }
    // Geometry is saved only once the close is accepted.
    SaveWindow();
    event->accept();
}

void TKalveroForm::AboutActionExecute() {
    AboutBox->exec();
}

void TKalveroForm::MainMenuVisibleActionExecute() {
    // At least one bar stays visible: hiding the menu bar while the tool bar is hidden only beeps.
    if (ActionMainMenuBar->isHidden()) {
        ActionMainMenuBar->show();
    } else if (!ActionToolBar->isHidden()) {
        ActionMainMenuBar->hide();
    } else {
        Prompts::instance().beep();
    }
    // The action toggles its own check on trigger, so it is set back to the bar's real state,
    // which matters after a beep.
    MainMenuVisibleAction->setChecked(!ActionMainMenuBar->isHidden());
}

void TKalveroForm::ToolBarVisibleActionExecute() {
    if (ActionToolBar->isHidden()) {
        ActionToolBar->show();
    } else if (!ActionMainMenuBar->isHidden()) {
        ActionToolBar->hide();
    } else {
        Prompts::instance().beep();
    }
    // Resynced to the tool bar as the menu toggle is to the menu bar.
    ToolBarVisibleAction->setChecked(!ActionToolBar->isHidden());
}

void TKalveroForm::SettingsActionExecute() {
    // The dialog opens with the current filter and department 1; only an Ok result applies what it
    // returns.
    SettingsForm->FilterLetter = m_state.filter().letter;
    SettingsForm->FilterStudyOnly = m_state.filter().studyOnly;
    SettingsForm->FilterNotPrinted = m_state.filter().notPrinted;
    SettingsForm->OtdelenieID = 1;
    if (SettingsForm->exec() != TSettingsForm::Ok)
        return;
    ApplyFilterFromSettings(SettingsForm->FilterLetter, SettingsForm->FilterStudyOnly,
                            SettingsForm->FilterNotPrinted);
}
