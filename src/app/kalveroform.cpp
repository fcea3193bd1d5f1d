#include "kalveroform.h"

#include "aboutbox.h"
#include "clock.h"
#include "dialect.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "patientstatements.h"
#include "patsientlistform.h"
#include "prompts.h"
#include "text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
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
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const int kOrganizatsiaID = 1;
const int kOtdelenieID = 1;

// Tree node pictures, by role.
enum Picture { StudyPicture, MalePicture, FemalePicture, NotPrintedPicture, PrintedPicture };

QIcon pictureIcon(Picture p) {
    QStyle* s = QApplication::style();
    switch (p) {
    case StudyPicture:
        return s->standardIcon(QStyle::SP_DirHomeIcon);
    case MalePicture:
    case FemalePicture: {
        QPixmap pm(16, 16);
        pm.fill(p == MalePicture ? QColor(70, 120, 200) : QColor(210, 90, 130));
        return QIcon(pm);
    }
    case NotPrintedPicture:
        return s->standardIcon(QStyle::SP_FileIcon);
    case PrintedPicture:
        return s->standardIcon(QStyle::SP_DialogApplyButton);
    }
    return QIcon();
}

QPushButton* button(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

TKalveroForm::TKalveroForm(TKalveroDataModule& dataModule, const QString& programFolder,
                           QWidget* parent)
    : QMainWindow(parent), m_dm(dataModule), m_programFolder(programFolder) {
    setObjectName(QStringLiteral("KalveroForm"));
    setWindowTitle(QStringLiteral("Kalvero"));
    setWindowIcon(QIcon(QStringLiteral(":/app/kalvero.png")));
    CreateActions();
    CreateRegions();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        CheckScreen(screen->geometry().size());

    ProtocolDateFrom->setDate(Clock::today());
    ProtocolDateTo->setDate(Clock::today());

    SetTabVisible(DocumentTabSheet, false);
    SetTabVisible(TsitologiaTabSheet, false);
    SetTabVisible(GistologiaTabSheet, false);

    FSaved = true;

    m_dm.ADOConnection.open();

    Statement& org = m_dm.ADOQueryOrganizatsia;
    org.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID).open();
    FOrganizatsiaName = org.next() ? org.text(QStringLiteral("OrganName")) : QString();
    org.close();
    Statement& dep = m_dm.ADOQueryOtdelenie;
    dep.bind(QStringLiteral("OtdelenieID"), kOtdelenieID)
        .bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID)
        .open();
    FOtdelenieName = dep.next() ? dep.text(QStringLiteral("OtdelenieName")) : QString();
    dep.close();

    _IssledovanieID = 1;
    FillStudySelector();
    FillPatientGroups();

    Statement& study = m_dm.ADOQueryIssledovanie;
    study.bind(QStringLiteral("IssledovanieID"), _IssledovanieID).open();
    FIssledovanieName = study.next() ? study.text(QStringLiteral("Issledovanie")) : QString();
    study.close();
    IssledovanieComboBox->setCurrentIndex(IssledovanieComboBox->findText(FIssledovanieName));

    FFilterLetter = QStringLiteral("Все");
    FFilterStudyOnly = false;
    FFilterNotPrinted = false;
    ApplyPatientFilter(FFilterLetter, FFilterStudyOnly, FFilterNotPrinted);
    RebuildTree();

    SelectNode(RootNode());
    ProtocolTreeViewClick();

    PrintAction->setEnabled(false);
    FCurrentPatsient = nullptr;

    AboutBox = new TAboutBox(this);
    PatsientListForm = new TPatsientListForm(this);
}

TKalveroForm::~TKalveroForm() {
    ClearTree();
}

void TKalveroForm::CreateActions() {
    QStyle* s = style();
    auto action = [this](const char* name, const QString& caption, const QIcon& icon) {
        auto* a = new QAction(icon, caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(caption);
        a->setStatusTip(caption);
        return a;
    };
    PrintAction = action("PrintAction", QStringLiteral("Просмотр и печать протокола"),
                         s->standardIcon(QStyle::SP_FileDialogDetailedView));
    ReportAction = action("ReportAction", QStringLiteral("Отчет"),
                          s->standardIcon(QStyle::SP_FileDialogInfoView));
    ExitAction = action("ExitAction", QStringLiteral("Выход"),
                        s->standardIcon(QStyle::SP_DialogCloseButton));
    SettingsAction = action("SettingsAction", QStringLiteral("Настройки"),
                            s->standardIcon(QStyle::SP_FileDialogContentsView));
    AboutAction = action("AboutAction", QStringLiteral("О программе"),
                         s->standardIcon(QStyle::SP_MessageBoxInformation));
    Adition = action("Adition", QStringLiteral("Дополнительно"), QIcon());
    Files = action("Files", QStringLiteral("Файлы"), QIcon());
    HelpAction = action("HelpAction", QStringLiteral("Справка"), QIcon());
    MainMenuVisibleAction =
        action("MainMenuVisibleAction", QStringLiteral("Основное меню"), QIcon());
    ToolBarVisibleAction =
        action("ToolBarVisibleAction", QStringLiteral("Панель инструментов"), QIcon());
    MainMenuVisibleAction->setCheckable(true);
    MainMenuVisibleAction->setChecked(false);
    ToolBarVisibleAction->setCheckable(true);
    ToolBarVisibleAction->setChecked(true);

    connect(ExitAction, &QAction::triggered, this, &TKalveroForm::ExitActionExecute);
    connect(AboutAction, &QAction::triggered, this, &TKalveroForm::AboutActionExecute);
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
    filesMenu->addAction(ExitAction);
    Files->setMenu(filesMenu);
    ActionMainMenuBar->addAction(Files);
    auto* settingsItem = named(new QAction(SettingsAction->text(), this), "SettingsMenuItem");
    connect(settingsItem, &QAction::triggered, SettingsAction, &QAction::trigger);
    ActionMainMenuBar->addAction(settingsItem);
    auto* aditionMenu = named(new QMenu(Adition->text(), this), "AditionMenu");
    Adition->setMenu(aditionMenu);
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
    ActionToolBar->toggleViewAction()->setVisible(false);
    for (QAction* a : {PrintAction, AboutAction, SettingsAction, ReportAction, ExitAction})
        ActionToolBar->addAction(a);
    addToolBar(Qt::TopToolBarArea, ActionToolBar);

    BarsPopupMenu = named(new QMenu(this), "BarsPopupMenu");
    BarsPopupMenu->addAction(MainMenuVisibleAction);
    BarsPopupMenu->addAction(ToolBarVisibleAction);
    ActionToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ActionToolBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { BarsPopupMenu->popup(ActionToolBar->mapToGlobal(p)); });
}

QMenu* TKalveroForm::createPopupMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(MainMenuVisibleAction);
    menu->addAction(ToolBarVisibleAction);
    return menu;
}

void TKalveroForm::CreateRegions() {
    Splitter = named(new QSplitter(Qt::Horizontal, this), "Splitter");
    setCentralWidget(Splitter);

    ProtocolTreeView = named(new QTreeWidget(Splitter), "ProtocolTreeView");
    ProtocolTreeView->setHeaderHidden(true);
    ProtocolTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProtocolTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ProtocolTreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        BarsPopupMenu->popup(ProtocolTreeView->viewport()->mapToGlobal(p));
    });
    // A move of the selection (mouse or keyboard) runs the click handler once; a click on
    // the node already selected runs it too.
    ProtocolTreeView->viewport()->installEventFilter(this);
    connect(ProtocolTreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { ProtocolTreeViewSelectionChanged(current); });
    connect(ProtocolTreeView, &QTreeWidget::itemClicked, this, [this] {
        if (m_selectionChangedByPress)
            m_selectionChangedByPress = false;
        else
            guarded(this, [this] { ProtocolTreeViewClick(); });
    });
    connect(ProtocolTreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (TPatsient* p = PatsientOf(node))
            guarded(this, [this, p] { LoadPatientProtocols(p, false, -1); });
    });

    auto* right = named(new QWidget(Splitter), "RightPanel");
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    PatsientEditPanel = CreatePatsientEditPanel();
    ProtocolPanel = CreateProtocolPanel();
    rightLayout->addWidget(PatsientEditPanel);
    rightLayout->addWidget(ProtocolPanel);
    ProtocolPanel->hide();

    Splitter->addWidget(ProtocolTreeView);
    Splitter->addWidget(right);
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({241, 559});
}

QWidget* TKalveroForm::CreatePatsientEditPanel() {
    auto* panel = named(new QWidget, "PatsientEditPanel");
    auto* layout = new QVBoxLayout(panel);

    auto* studyRow = new QHBoxLayout;
    studyRow->addWidget(new QLabel(QStringLiteral("Исследование"), panel));
    IssledovanieComboBox = named(new QComboBox(panel), "IssledovanieComboBox");
    studyRow->addWidget(IssledovanieComboBox, 1);
    layout->addLayout(studyRow);

    auto* fields = named(new QGroupBox(panel), "PatsientGroupBox");
    auto* form = new QFormLayout(fields);
    PatsientEdit = named(new QLineEdit(fields), "PatsientEdit");
    PolComboBox = named(new QComboBox(fields), "PolComboBox");
    PolComboBox->addItems({QStringLiteral("М"), QStringLiteral("Ж")});
    PolComboBox->setCurrentIndex(-1);
    KartaEdit = named(new QLineEdit(fields), "KartaEdit");
    PatsientGroupComboBox = named(new QComboBox(fields), "PatsientGroupComboBox");
    form->addRow(QStringLiteral("Ф.И.О."), PatsientEdit);
    form->addRow(QStringLiteral("Пол"), PolComboBox);
    form->addRow(QStringLiteral("Амб. карта №"), KartaEdit);
    form->addRow(QStringLiteral("Группа"), PatsientGroupComboBox);
    layout->addWidget(fields);

    DatePanel = named(new QWidget(panel), "DatePanel");
    QWidget* dates = DatePanel;
    auto* grid = new QGridLayout(dates);
    grid->setContentsMargins(0, 0, 0, 0);
    DateFromCheckBox = named(new QCheckBox(dates), "DateFromCheckBox");
    ProtocolDateFrom = named(new QDateEdit(dates), "ProtocolDateFrom");
    DateToCheckBox = named(new QCheckBox(dates), "DateToCheckBox");
    ProtocolDateTo = named(new QDateEdit(dates), "ProtocolDateTo");
    for (QDateEdit* d : {ProtocolDateFrom, ProtocolDateTo}) {
        d->setCalendarPopup(true);
        d->setEnabled(false);
    }
    grid->addWidget(new QLabel(QStringLiteral("Дата протокола с"), dates), 0, 0);
    grid->addWidget(DateFromCheckBox, 0, 1);
    grid->addWidget(ProtocolDateFrom, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Дата протокола по"), dates), 1, 0);
    grid->addWidget(DateToCheckBox, 1, 1);
    grid->addWidget(ProtocolDateTo, 1, 2);
    grid->setColumnStretch(3, 1);
    connect(DateFromCheckBox, &QCheckBox::clicked, ProtocolDateFrom,
            [this] { ProtocolDateFrom->setEnabled(!ProtocolDateFrom->isEnabled()); });
    connect(DateToCheckBox, &QCheckBox::clicked, ProtocolDateTo,
            [this] { ProtocolDateTo->setEnabled(!ProtocolDateTo->isEnabled()); });
    connect(ProtocolDateFrom, &QDateEdit::dateChanged, this, &TKalveroForm::FieldChange);
    connect(ProtocolDateTo, &QDateEdit::dateChanged, this, &TKalveroForm::FieldChange);
    layout->addWidget(dates);

    // Three positions; the selection decides which button of each position shows.
    auto* buttons = new QGridLayout;
    AddPatsientButton = button("AddPatsientButton", QStringLiteral("Добавить"), panel);
    EditButton = button("EditButton", QStringLiteral("Сохранить изменения"), panel);
    NewProtocolButton = button("NewProtocolButton", QStringLiteral("Новый протокол"), panel);
    PatsientSearchButton = button("PatsientSearchButton", QStringLiteral("Найти"), panel);
    DeletePatsientButton = button("DeletePatsientButton", QStringLiteral("Удалить"), panel);
    buttons->addWidget(AddPatsientButton, 0, 0, Qt::AlignLeft);
    buttons->addWidget(EditButton, 0, 0, Qt::AlignLeft);
    buttons->addWidget(NewProtocolButton, 0, 1, Qt::AlignLeft);
    buttons->addWidget(PatsientSearchButton, 0, 2, Qt::AlignLeft);
    buttons->addWidget(DeletePatsientButton, 0, 2, Qt::AlignLeft);
    for (QPushButton* b : {AddPatsientButton, EditButton, NewProtocolButton, PatsientSearchButton,
                           DeletePatsientButton})
        b->setFixedWidth(140);
    // An empty position keeps its place.
    buttons->setHorizontalSpacing(0);
    for (int column = 0; column < 3; ++column)
        buttons->setColumnMinimumWidth(column, 146);
    buttons->setColumnStretch(3, 1);
    for (QPushButton* b : {EditButton, NewProtocolButton, DeletePatsientButton})
        b->hide();
    layout->addLayout(buttons);
    layout->addStretch();

    connect(AddPatsientButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { AddPatsientButtonClick(); }); });
    connect(EditButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { EditButtonClick(); }); });
    connect(DeletePatsientButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { DeletePatsientButtonClick(); }); });
    connect(PatsientSearchButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { PatsientSearchButtonClick(); }); });
    connect(PatsientEdit, &QLineEdit::textChanged, this, &TKalveroForm::PatientFieldChange);
    connect(KartaEdit, &QLineEdit::textChanged, this, &TKalveroForm::PatientFieldChange);
    connect(PolComboBox, &QComboBox::currentIndexChanged, this, &TKalveroForm::PatientFieldChange);
    connect(PatsientGroupComboBox, &QComboBox::currentIndexChanged, this,
            &TKalveroForm::PatientFieldChange);
    connect(IssledovanieComboBox, &QComboBox::textActivated, this, [this](const QString& name) {
        guarded(this, [this, name] { IssledovanieComboBoxChange(name); });
    });
    return panel;
}

QWidget* TKalveroForm::CreateProtocolPanel() {
    auto* panel = named(new QWidget, "ProtocolPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    ProtocolPageControl = named(new QTabWidget(panel), "ProtocolPageControl");
    DocumentTabSheet = named(new QWidget, "DocumentTabSheet");
    HeaderTabSheet = named(new QWidget, "HeaderTabSheet");
    TextTabSheet = named(new QWidget, "TextTabSheet");
    TsitologiaTabSheet = named(new QWidget, "TsitologiaTabSheet");
    GistologiaTabSheet = named(new QWidget, "GistologiaTabSheet");
    ProtocolPageControl->addTab(DocumentTabSheet, QStringLiteral("Протокол"));
    ProtocolPageControl->addTab(HeaderTabSheet, QStringLiteral("Шапка"));
    ProtocolPageControl->addTab(TextTabSheet, QStringLiteral("Текст"));
    ProtocolPageControl->addTab(TsitologiaTabSheet, QStringLiteral("Рез. цитологического исслед."));
    ProtocolPageControl->addTab(GistologiaTabSheet,
                                QStringLiteral("Рез. патологогистологического исслед."));
    ProtocolPageControl->setTabToolTip(1, QStringLiteral("Шапка протокола"));

    auto* textLayout = new QVBoxLayout(TextTabSheet);
    ProtocolMemo = named(new QPlainTextEdit(TextTabSheet), "ProtocolMemo");
    ProtocolMemo->setFont(QFont(QStringLiteral("Times New Roman"), 12));
    ProtocolMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(ProtocolMemo, &QPlainTextEdit::textChanged, this, &TKalveroForm::FieldChange);
    textLayout->addWidget(ProtocolMemo, 1);
    MainZaklGroupBox =
        named(new QGroupBox(QStringLiteral("Заключение"), TextTabSheet), "MainZaklGroupBox");
    auto* zaklLayout = new QVBoxLayout(MainZaklGroupBox);
    ProtocolZakluchenieListBox =
        named(new QListWidget(MainZaklGroupBox), "ProtocolZakluchenieListBox");
    zaklLayout->addWidget(ProtocolZakluchenieListBox);
    textLayout->addWidget(MainZaklGroupBox);
    layout->addWidget(ProtocolPageControl, 1);

    VrachGroupBox = named(new QGroupBox(QStringLiteral("Врач"), panel), "VrachGroupBox");
    new QVBoxLayout(VrachGroupBox);
    layout->addWidget(VrachGroupBox);

    auto* buttons = new QHBoxLayout;
    SaveProtocolButton = button("SaveProtocolButton", QStringLiteral("Сохранить изменения"), panel);
    AddProtocolButton = button("AddProtocolButton", QStringLiteral("Добавить протокол"), panel);
    DelProtocolButton = button("DelProtocolButton", QStringLiteral("Удалить протокол"), panel);
    buttons->addWidget(SaveProtocolButton);
    buttons->addWidget(AddProtocolButton);
    buttons->addWidget(DelProtocolButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    return panel;
}

void TKalveroForm::SetTabVisible(QWidget* tab, bool visible) {
    ProtocolPageControl->setTabVisible(ProtocolPageControl->indexOf(tab), visible);
}

void TKalveroForm::CheckScreen(const QSize& screen) {
    if (screen.width() < 800 || screen.height() < 600) {
        Prompts::instance().warning(this, QStringLiteral("Натройки области экрана меньше "
                                                         "необходимых (800x600) для нормальной "
                                                         "работы программы!"));
        resize(screen.width(), height());
    } else {
        move(0, 0);
        resize(800, 575);
    }
}

void TKalveroForm::FillStudySelector() {
    IssledovanieComboBox->clear();
    Statement& q = m_dm.ADOQueryIssledovanies;
    q.open();
    while (q.next())
        IssledovanieComboBox->addItem(q.text(QStringLiteral("Issledovanie")));
    q.close();
}

void TKalveroForm::FillPatientGroups() {
    PatsientGroupComboBox->clear();
    FGroupIDs.clear();
    Statement& q = m_dm.ADOQueryPatsientGroups;
    q.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID).open();
    while (q.next()) {
        PatsientGroupComboBox->addItem(q.text(QStringLiteral("PatsientGroupName")));
        FGroupIDs << QString::number(q.integer(QStringLiteral("PatsientGroupID")));
    }
    q.close();
    PatsientGroupComboBox->setCurrentIndex(-1);
}

void TKalveroForm::FieldChange() {
    FSaved = false;
    FEditedNode = ProtocolTreeView->currentItem();
}

void TKalveroForm::ApplyPatientFilter(const QString& letter, bool studyOnly, bool notPrinted) {
    if (letter.isEmpty())
        return;
    m_patientListLines = {patientListStatement(letter, studyOnly, notPrinted, _IssledovanieID)};
    m_dm.ADOQueryPatsientList.setText(m_patientListLines);
    m_dm.ADOQueryPatsientList.open();
}

void TKalveroForm::ClearTree() {
    FEditedNode = nullptr;
    FCurrentPatsient = nullptr;
    ProtocolTreeView->clear();
    m_protocols.clear();
    m_patients.clear();
}

void TKalveroForm::RebuildTree() {
    Statement& list = m_dm.ADOQueryPatsientList;
    if (!list.isOpen())
        list.open();
    ClearTree();

    auto* root = new QTreeWidgetItem(QStringList{FIssledovanieName});
    root->setIcon(0, pictureIcon(StudyPicture));
    ProtocolTreeView->addTopLevelItem(root);

    QList<QTreeWidgetItem*> children;
    while (list.next()) {
        auto p = std::make_unique<TPatsient>();
        p->PatsientID = list.integer(QStringLiteral("PatsientID"));
        p->FIO = list.text(QStringLiteral("FIO"));
        p->Pol = list.text(QStringLiteral("Pol"));
        p->Karta = list.text(QStringLiteral("Karta"));
        p->PatsientGroupID = list.integer(QStringLiteral("PatsientGroupID"));
        p->node = new QTreeWidgetItem(QStringList{p->FIO});
        p->node->setIcon(0, pictureIcon(p->Pol == u"Ж" ? FemalePicture : MalePicture));
        p->node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(p.get()));
        p->node->addChild(new QTreeWidgetItem(QStringList{QStringLiteral("NIL")}));
        children << p->node;
        m_patients.push_back(std::move(p));
    }
    list.close();
    root->addChildren(children);
    root->setExpanded(true);

    FMaxPatsientID = m_dm.ADOQueryMaxPatsientID.scalar(QStringLiteral("MaxPatsientID"));
    ProtocolTreeView->setCurrentItem(nullptr);
}

void TKalveroForm::ShowPanel(bool protocolPanel) {
    PatsientEditPanel->setVisible(!protocolPanel);
    ProtocolPanel->setVisible(protocolPanel);
}

TPatsient* TKalveroForm::PatsientOf(const QTreeWidgetItem* node) const {
    if (!node || !node->parent() || node->parent()->parent())
        return nullptr;
    return static_cast<TPatsient*>(node->data(0, Qt::UserRole).value<void*>());
}

TProtocol* TKalveroForm::ProtocolOf(const QTreeWidgetItem* node) const {
    if (!node || !node->parent() || !node->parent()->parent())
        return nullptr;
    return static_cast<TProtocol*>(node->data(0, Qt::UserRole).value<void*>());
}

QTreeWidgetItem* TKalveroForm::RootNode() const {
    return ProtocolTreeView->topLevelItem(0);
}

void TKalveroForm::SelectNode(QTreeWidgetItem* node) {
    m_selectingQuietly = true;
    ProtocolTreeView->setCurrentItem(node);
    m_selectingQuietly = false;
}

void TKalveroForm::LoadPatientProtocols(TPatsient* patient, bool force, int selectID) {
    if (patient->Loaded && !force)
        return;
    QTreeWidgetItem* node = patient->node;
    const bool wasOpen = node->isExpanded();
    for (QTreeWidgetItem* child : node->takeChildren()) {
        if (TProtocol* p = ProtocolOf(child))
            std::erase_if(m_protocols, [p](const auto& owned) { return owned.get() == p; });
        if (FEditedNode == child)
            FEditedNode = nullptr;
        delete child;
    }

    Statement& list = m_dm.ADOQueryProtocolList;
    list.bind(QStringLiteral("PatsientID"), patient->PatsientID)
        .bind(QStringLiteral("IssledovanieID"), _IssledovanieID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    TProtocol* latest = nullptr;
    QDateTime latestDate;
    QTreeWidgetItem* remembered = nullptr;
    while (list.next()) {
        auto p = std::make_unique<TProtocol>();
        p->ProtocolID = list.integer(QStringLiteral("ProtocolID"));
        p->patsient = patient;
        p->node = new QTreeWidgetItem(QStringList{protocolNodeText(
            list.integer(QStringLiteral("Nomer")), list.integer(QStringLiteral("Year")))});
        p->node->setIcon(0, pictureIcon(list.integer(QStringLiteral("State")) > 0
                                            ? PrintedPicture
                                            : NotPrintedPicture));
        p->node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(p.get()));
        node->addChild(p->node);
        // Among equal dates the first in number order stays the latest.
        const QDateTime date = list.dateTime(QStringLiteral("ProtocolDate"));
        if (!latest || date > latestDate) {
            latest = p.get();
            latestDate = date;
        }
        if (selectID >= 0 && selectID == p->ProtocolID)
            remembered = p->node;
        m_protocols.push_back(std::move(p));
    }
    list.close();
    patient->Loaded = true;
    patient->LatestProtocol = latest;
    if (force && wasOpen)
        node->setExpanded(true);
    if (remembered) {
        SelectNode(remembered);
    }
}

void TKalveroForm::ProtocolTreeViewSelectionChanged(QTreeWidgetItem* current) {
    if (m_selectingQuietly || !current || current == FEditedNode)
        return;
    m_selectionChangedByPress = true;
    guarded(this, [this] { ProtocolTreeViewClick(); });
}

bool TKalveroForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ProtocolTreeView->viewport() && event->type() == QEvent::MouseButtonPress)
        m_selectionChangedByPress = false;
    return QMainWindow::eventFilter(watched, event);
}

void TKalveroForm::ProtocolTreeViewClick() {
    if (!FSaved) {
        if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите перейти на "
                                                               "другую запись, не сохранив "
                                                               "последние изменения?"))) {
            SelectNode(FEditedNode);
            return;
        }
        FSaved = true;
    }
    QTreeWidgetItem* node = ProtocolTreeView->currentItem();
    if (node && !node->parent()) {
        ShowPanel(false);
        AddPatsientButton->setVisible(true);
        PatsientSearchButton->setVisible(true);
        EditButton->setVisible(false);
        NewProtocolButton->setVisible(false);
        DeletePatsientButton->setVisible(false);
        PatsientEdit->clear();
        KartaEdit->clear();
        PatsientGroupComboBox->setCurrentIndex(-1);
        PrintAction->setEnabled(false);
        IssledovanieComboBox->setEnabled(true);
        DatePanel->setVisible(true);
    } else if (TPatsient* patient = PatsientOf(node)) {
        ShowPanel(false);
        ShowPatient(*patient);
        FPatsientID = patient->PatsientID;
        EditButton->setVisible(true);
        NewProtocolButton->setVisible(true);
        DeletePatsientButton->setVisible(true);
        AddPatsientButton->setVisible(false);
        PatsientSearchButton->setVisible(false);
        PrintAction->setEnabled(false);
        FCurrentPatsient = patient;
        IssledovanieComboBox->setEnabled(false);
        DatePanel->setVisible(false);
    } else if (TProtocol* protocol = ProtocolOf(node)) {
        ShowPanel(true);
        SaveProtocolButton->setVisible(true);
        DelProtocolButton->setVisible(true);
        FPatsientID = protocol->patsient->PatsientID;
        FProtocolID = protocol->ProtocolID;
        PrintAction->setEnabled(true);
        FCurrentPatsient = protocol->patsient;
        IssledovanieComboBox->setEnabled(false);
    }
    FSaved = true;
}

void TKalveroForm::ShowPatient(const TPatsient& patient) {
    PatsientEdit->setText(patient.FIO);
    const int pol = PolComboBox->findText(patient.Pol);
    if (pol >= 0)
        PolComboBox->setCurrentIndex(pol);
    KartaEdit->setText(patient.Karta);
    const int group = int(FGroupIDs.indexOf(QString::number(patient.PatsientGroupID)));
    if (group >= 0)
        PatsientGroupComboBox->setCurrentIndex(group);
}

int TKalveroForm::SelectedGroupID() const {
    const int i = PatsientGroupComboBox->currentIndex();
    return i < 0 || i >= FGroupIDs.size() ? -1 : FGroupIDs[i].toInt();
}

void TKalveroForm::PatientFieldChange() {
    if (PatsientOf(ProtocolTreeView->currentItem()))
        FieldChange();
}

void TKalveroForm::ReloadPatients() {
    const TPatsient* selected = PatsientOf(ProtocolTreeView->currentItem());
    const int id = selected ? selected->PatsientID : -1;
    m_dm.ADOQueryPatsientList.close();
    RebuildTree();
    if (id < 0)
        return;
    for (const auto& p : m_patients)
        if (p->PatsientID == id) {
            SelectNode(p->node);
            return;
        }
}

void TKalveroForm::SelectPatientByID(int id, const QString& name) {
    auto select = [this, id] {
        for (const auto& p : m_patients)
            if (p->PatsientID == id) {
                FSaved = true;
                SelectNode(p->node);
                ProtocolTreeViewClick();
                return true;
            }
        return false;
    };
    if (select())
        return;
    QString letter = name.left(1);
    if (letter.size() == 1 && letter[0] >= u'a' && letter[0] <= u'z')
        letter = letter.toUpper();
    ApplyPatientFilter(letter, FFilterStudyOnly, FFilterNotPrinted);
    if (SelectFilterLetter)
        SelectFilterLetter(letter);
    ReloadPatients();
    select();
}

void TKalveroForm::IssledovanieComboBoxChange(const QString& name) {
    Statement& q = m_dm.ADOQueryIssledovanieID;
    q.bind(QStringLiteral("Issledovanie"), name).open();
    if (!q.next()) {
        q.close();
        return;
    }
    _IssledovanieID = q.integer(QStringLiteral("IssledovanieID"));
    q.close();
    FIssledovanieName = name;
    if (QTreeWidgetItem* root = RootNode())
        root->setText(0, name);
    ApplyPatientFilter(FFilterLetter, FFilterStudyOnly, FFilterNotPrinted);
    RebuildTree();
}

void TKalveroForm::ApplyFilterFromSettings(const QString& letter, bool studyOnly, bool notPrinted) {
    if (!FSaved) {
        if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите настроить "
                                                               "фильтр, не сохранив последние "
                                                               "изменения?")))
            return;
        FSaved = true;
    }
    ApplyPatientFilter(letter, studyOnly, notPrinted);
    ReloadPatients();
    FFilterLetter = letter;
    FFilterStudyOnly = studyOnly;
    FFilterNotPrinted = notPrinted;
    SelectNode(RootNode());
    ProtocolTreeViewClick();
}

bool TKalveroForm::CheckPatientFields() {
    PatsientEdit->setText(text::normalisePersonName(PatsientEdit->text()));
    const std::pair<QString, QString> checks[] = {
        {PatsientEdit->text(), QStringLiteral("Заполните, пожалуйста, Ф.И.О.")},
        {PolComboBox->currentText(), QStringLiteral("Укажите, пожалуйста, пол.")},
        {KartaEdit->text(), QStringLiteral("Ведите, пожалуйста, номер амбулаторной карты.")},
        {PatsientGroupComboBox->currentText(),
         QStringLiteral("Ведите, пожалуйста, группу, к которой относится пациент.")},
    };
    for (const auto& [value, message] : checks)
        if (value.isEmpty()) {
            Prompts::instance().message(this, message);
            return false;
        }
    return true;
}

void TKalveroForm::AddPatsientButtonClick() {
    if (SelectedGroupID() < 0) {
        Prompts::instance().message(this, QStringLiteral("Следует сначала выбрать группу (канал "
                                                         "госпистализации), к которой относится "
                                                         "пациент!"));
        return;
    }
    if (!CheckPatientFields())
        return;
    m_dm.ADOQueryPatsientInsert.bind(QStringLiteral("PatsientID"), FMaxPatsientID + 1)
        .bind(QStringLiteral("FIO"), PatsientEdit->text())
        .bind(QStringLiteral("Pol"), PolComboBox->currentText())
        .bind(QStringLiteral("Karta"), KartaEdit->text())
        .bind(QStringLiteral("PatsientGroupID"), SelectedGroupID())
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    FSaved = true;
    ReloadPatients();
}

void TKalveroForm::EditButtonClick() {
    if (!CheckPatientFields())
        return;
    m_dm.ADOQueryPatsientUpdate.bind(QStringLiteral("FIO"), PatsientEdit->text())
        .bind(QStringLiteral("Pol"), PolComboBox->currentText())
        .bind(QStringLiteral("Karta"), KartaEdit->text())
        .bind(QStringLiteral("PatsientGroupID"), SelectedGroupID())
        .bind(QStringLiteral("PatsientID"), FPatsientID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    FSaved = true;
    ReloadPatients();
}

void TKalveroForm::DeletePatsientButtonClick() {
    TPatsient* patient = PatsientOf(ProtocolTreeView->currentItem());
    if (!patient)
        return;
    Statement& count = m_dm.ADOQueryProtocolCount;
    count.bind(QStringLiteral("PatsientID"), patient->PatsientID)
        .bind(QStringLiteral("OrganizatsiaID"), 1);
    if (count.scalar(QStringLiteral("ProtocolCount")) != 0) {
        Prompts::instance().message(this, QStringLiteral("Пациент ") + patient->FIO +
                                              QStringLiteral(" не может быть удален, \n для него "
                                                             "имеются протоколы!"));
        return;
    }
    if (!Prompts::instance().question(this, QStringLiteral("Вы уверены, что хотите удалить "
                                                           "реквизиты пациента ") +
                                                patient->FIO + u'?'))
        return;
    m_dm.ADOQueryPatsientDelete.bind(QStringLiteral("PatsientID"), patient->PatsientID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    // Whatever was pending belonged to the patient just deleted; there is no node to return to.
    FSaved = true;
    FEditedNode = nullptr;
    FCurrentPatsient = nullptr;
    m_selectingQuietly = true;
    delete patient->node;
    m_selectingQuietly = false;
    std::erase_if(m_patients, [patient](const auto& owned) { return owned.get() == patient; });
    Prompts::instance().message(this, QStringLiteral("Пациент ") + PatsientEdit->text() +
                                          QStringLiteral(" удален!"));
    ProtocolTreeViewClick();
}

void TKalveroForm::PatsientSearchButtonClick() {
    PatientSearch search;
    search.name = PatsientEdit->text();
    search.pol = PolComboBox->currentText();
    search.karta = KartaEdit->text();
    search.groupID = SelectedGroupID();
    if (ProtocolDateFrom->isEnabled())
        search.from = ProtocolDateFrom->date();
    if (ProtocolDateTo->isEnabled())
        search.to = ProtocolDateTo->date();

    std::vector<TPatsientListForm::Row> rows;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        Statement& find = m_dm.ADOQueryPatsientFind;
        find.setText({patientSearchStatement(search)});
        if (search.from.isValid())
            find.bind(QStringLiteral("ProtocolDateFrom"), search.from);
        if (search.to.isValid())
            find.bind(QStringLiteral("ProtocolDateTo"), search.to);
        find.open();
        while (find.next())
            rows.push_back({find.integer(QStringLiteral("PatsientID")),
                            find.text(QStringLiteral("PatsientFIO")),
                            find.text(QStringLiteral("PatsientPol")),
                            find.text(QStringLiteral("PatsientKarta"))});
        find.close();
    }
    PatsientListForm->setRows(std::move(rows));
    if (PatsientListForm->exec() == QDialog::Accepted)
        SelectPatientByID(PatsientListForm->ChosenPatsientID, PatsientListForm->ChosenPatsientFIO);
}

QString TKalveroForm::kalveroText() const {
    try {
        return ProtocolMemo->toPlainText();
    } catch (...) {
        return QString();
    }
}

void TKalveroForm::setKalveroText(const QString& text) {
    // A plug-in's write counts as the user's own edit; a failure changes nothing.
    try {
        ProtocolMemo->setPlainText(text);
    } catch (...) {
    }
}

QObject* TKalveroForm::protocolZakluchenieListBox() const {
    return ProtocolZakluchenieListBox;
}

QString TKalveroForm::patsientFilter() const {
    QString line;
    for (const QString& l : m_patientListLines)
        line += u' ' + l;
    const QTreeWidgetItem* node = ProtocolTreeView->currentItem();
    const TPatsient* p = PatsientOf(node);
    if (const TProtocol* protocol = ProtocolOf(node))
        p = protocol->patsient;
    if (!p)
        return line;
    return QStringLiteral("SELECT * FROM (") + line + QStringLiteral(" ) P WHERE P.PatsientID=") +
           QString::number(p->PatsientID);
}

QString TKalveroForm::currentProtocolID() const {
    const TProtocol* p = ProtocolOf(ProtocolTreeView->currentItem());
    return p ? QString::number(p->ProtocolID) : QString();
}

void TKalveroForm::setExtendedSelectedPatsientID(int id) {
    m_extendedSelectedPatsientID = id;
    // A plug-in's choice drops pending changes without a question.
    try {
        FSaved = true;
        SelectPatientByID(id, m_extendedPatsientFIO);
    } catch (...) {
    }
}

void TKalveroForm::ExitActionExecute() {
    if (!FSaved && !Prompts::instance().question(
                       this, QStringLiteral("Вы уверены, что хотите выйти, не сохранив последние "
                                            "изменения?")))
        return;
    close();
}

void TKalveroForm::closeEvent(QCloseEvent* event) {
    // The window's own close button ends the program without a question.
    event->accept();
}

void TKalveroForm::AboutActionExecute() {
    AboutBox->exec();
}

void TKalveroForm::MainMenuVisibleActionExecute() {
    if (ActionMainMenuBar->isHidden()) {
        ActionMainMenuBar->show();
    } else if (!ActionToolBar->isHidden()) {
        ActionMainMenuBar->hide();
    } else {
        Prompts::instance().beep();
    }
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
    ToolBarVisibleAction->setChecked(!ActionToolBar->isHidden());
}
