/*
 * Builds the two template dialogs and the tree display they share over
 * TProtocolTemplatesDataModule. ShowTemplateTree turns the branches from FillTemplateTree into
 * top-level items carrying a kind role and child items carrying an ID and a kind role;
 * TemplateIDOf and IsCommonBranch read those roles back, so a child item is a template and a
 * top-level item a branch. The apply dialog enables its button only on a template and hands the
 * choice to its OnApply callback. The edit dialog enables its buttons from the selection and the
 * name, writes through the data module and then rebuilds the tree. Selection and button handlers
 * run through guarded.
 */
#include "templatewindows.h"

#include "errorbox.h"
#include "prompts.h"
#include "templatesdatamodule.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kvtemplates {

namespace {

const QString kCaption = QStringLiteral("Шаблоны текста протокола");
// Both roles live in column 0; branches carry only the kind, templates both roles.
const int kIDRole = Qt::UserRole;
const int kKindRole = Qt::UserRole + 1;

// Sets the object name and returns the same pointer, so creating and naming fit in one expression.
template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The tool bar with "О программе", the same in both windows.
QToolBar* aboutBar(QDialog* window, QAction** about) {
    // Hands the action out through the out-parameter, so each window keeps it in its own
    // AboutAction field. The about box is modal and built anew at each click.
    auto* bar = named(new QToolBar(window), "ActionToolBar");
    *about = named(new QAction(window->style()->standardIcon(QStyle::SP_MessageBoxInformation),
                               QStringLiteral("О программе"), window),
                   "AboutAction");
    (*about)->setToolTip((*about)->text());
    bar->addAction(*about);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    QObject::connect(*about, &QAction::triggered, window, [window] {
        TTemplatesAboutBox box(window);
        box.exec();
    });
    return bar;
}

} // namespace

// Clears first, so a second call replaces the whole tree. Branches are expanded so that their
// templates show at once.
void ShowTemplateTree(QTreeWidget* tree, const std::vector<TemplateBranch>& branches) {
    tree->clear();
    for (const TemplateBranch& b : branches) {
        auto* branch = new QTreeWidgetItem(tree, QStringList{b.Caption});
        branch->setData(0, kKindRole, b.Kind);
        for (const TTemplateRecord& t : b.Templates) {
            auto* node = new QTreeWidgetItem(branch, QStringList{t.Name});
            node->setData(0, kIDRole, t.TemplateID);
            node->setData(0, kKindRole, t.TemplateType);
        }
        branch->setExpanded(true);
    }
}

// Null and top-level items give -1; the apply path keeps the current text on -1.
int TemplateIDOf(const QTreeWidgetItem* node) {
    return node && node->parent() ? node->data(0, kIDRole).toInt() : -1;
}

TTemplatesAboutBox::TTemplatesAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TemplatesAboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(kCaption, this));
    layout->addWidget(new QLabel(QStringLiteral("Версия 1.1"), this));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Apply starts disabled; the selection handler turns it on only for a template node.
TFormApplyTemplate::TFormApplyTemplate(TProtocolTemplatesDataModule& dm, QWidget* parent)
    : QDialog(parent), m_dm(dm) {
    setObjectName(QStringLiteral("FormApplyTemplate"));
    setWindowTitle(kCaption);
    resize(385, 338);
    auto* layout = new QVBoxLayout(this);
    ActionToolBar = aboutBar(this, &AboutAction);
    layout->setMenuBar(ActionToolBar);
    auto* row = new QHBoxLayout;
    TemplateTreeView = named(new QTreeWidget(this), "TemplateTreeView");
    TemplateTreeView->setHeaderHidden(true);
    row->addWidget(TemplateTreeView, 1);
    auto* buttons = new QVBoxLayout;
    ApplyButton = named(new QPushButton(QStringLiteral("Выбрать"), this), "ApplyButton");
    CancelButton = named(new QPushButton(QStringLiteral("Отказаться"), this), "CancelButton");
    ApplyButton->setEnabled(false);
    buttons->addWidget(ApplyButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);

    connect(TemplateTreeView, &QTreeWidget::currentItemChanged, this,
            [this] { guarded(this, [this] { TemplateTreeViewClick(); }); });
    connect(ApplyButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { ApplyButtonClick(); }); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

QTreeWidgetItem* TFormApplyTemplate::SelectedNode() const {
    return TemplateTreeView->currentItem();
}

void TFormApplyTemplate::TemplateTreeViewClick() {
    // A null current item leaves the button as it was.
    if (const QTreeWidgetItem* node = TemplateTreeView->currentItem())
        ApplyButton->setEnabled(node->parent() != nullptr);
}

// The destructor runs on a normal return and during stack unwinding alike, so the dialog is
// accepted before any exception from OnApply reaches guarded.
void TFormApplyTemplate::ApplyButtonClick() {
    // The window closes whatever the answer, and also when applying failed.
    struct Close {
        QDialog* d;
        ~Close() { d->accept(); }
    } close{this};
    if (OnApply)
        OnApply();
}

// The four action buttons start disabled; TemplateTreeViewClick and TemplateNameEditChange decide
// which are on. Close only accepts the dialog.
TFormEditTemplate::TFormEditTemplate(TProtocolTemplatesDataModule& dm, QWidget* parent)
    : QDialog(parent), m_dm(dm) {
    setObjectName(QStringLiteral("FormEditTemplate"));
    setWindowTitle(kCaption);
    resize(728, 435);
    auto* layout = new QVBoxLayout(this);
    ActionToolBar = aboutBar(this, &AboutAction);
    layout->setMenuBar(ActionToolBar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    TemplateTreeView = named(new QTreeWidget(splitter), "TemplateTreeView");
    TemplateTreeView->setHeaderHidden(true);
    auto* right = new QWidget(splitter);
    auto* grid = new QGridLayout(right);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(named(new QLabel(QStringLiteral("Имя шаблона"), right), "TemplateNameLabel"), 0,
                    0);
    TemplateNameEdit = named(new QLineEdit(right), "TemplateNameEdit");
    grid->addWidget(TemplateNameEdit, 1, 0);
    TemplateMemo = named(new QPlainTextEdit(right), "TemplateMemo");
    grid->addWidget(TemplateMemo, 2, 0);
    grid->setRowStretch(2, 1);
    splitter->addWidget(TemplateTreeView);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 480});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    AddButton = named(new QPushButton(QStringLiteral("Добавить"), this), "AddButton");
    UpdateButton = named(new QPushButton(QStringLiteral("Изменить"), this), "UpdateButton");
    DeleteButton = named(new QPushButton(QStringLiteral("Удалить"), this), "DeleteButton");
    ImportButton = named(new QPushButton(QStringLiteral("Загрузить"), this), "ImportButton");
    CloseButton = named(new QPushButton(QStringLiteral("Закрыть"), this), "CloseButton");
    for (QPushButton* b : {AddButton, UpdateButton, DeleteButton, ImportButton}) {
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);

    // Connects a button to a member function through guarded; the member pointer is captured by
    // value.
    auto handle = [this](QPushButton* b, void (TFormEditTemplate::*f)()) {
        connect(b, &QPushButton::clicked, this,
                [this, f] { guarded(this, [this, f] { (this->*f)(); }); });
    };
    handle(AddButton, &TFormEditTemplate::AddButtonClick);
    handle(UpdateButton, &TFormEditTemplate::UpdateButtonClick);
    handle(DeleteButton, &TFormEditTemplate::DeleteButtonClick);
    handle(ImportButton, &TFormEditTemplate::ImportButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(TemplateTreeView, &QTreeWidget::currentItemChanged, this,
            [this] { guarded(this, [this] { TemplateTreeViewClick(); }); });
    // Unlike the other handlers, this one is not wrapped in guarded.
    connect(TemplateNameEdit, &QLineEdit::textChanged, this, [this] { TemplateNameEditChange(); });
}

// True only for a top-level item of the common kind; a template node, even one under the common
// branch, gives false.
bool TFormEditTemplate::IsCommonBranch(const QTreeWidgetItem* node) const {
    return node && !node->parent() && node->data(0, kKindRole).toInt() == kCommonTemplate;
}

void TFormEditTemplate::RefreshTree() {
    ShowTemplateTree(TemplateTreeView, m_dm.FillTemplateTree());
}

// Resets the fields and buttons, then enables by selection: a template loads its text and allows
// Update and Delete, a branch allows Add only when it is not the common one. Clearing the name
// fires TemplateNameEditChange, which turns Import off; setting a template's name fires it again,
// and Import stays off because that node has a parent.
void TFormEditTemplate::TemplateTreeViewClick() {
    TemplateMemo->clear();
    TemplateNameEdit->clear();
    for (QPushButton* b : {AddButton, UpdateButton, DeleteButton, ImportButton})
        b->setEnabled(false);
    const QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (!node)
        return;
    if (node->parent()) {
        TemplateMemo->setPlainText(m_dm.LoadTemplateText(TemplateIDOf(node)));
        TemplateNameEdit->setText(node->text(0));
        UpdateButton->setEnabled(true);
        DeleteButton->setEnabled(true);
        ImportButton->setText(IsCommonBranch(node->parent()) ? QStringLiteral("Загрузить")
                                                             : QStringLiteral("Импортировать"));
        return;
    }
    const bool common = IsCommonBranch(node);
    AddButton->setEnabled(!common);
    ImportButton->setText(common ? QStringLiteral("Загрузить") : QStringLiteral("Импортировать"));
}

// Import needs a name. On the common branch it loads a file; on another top-level item it takes
// the protocol's text, so a current protocol is needed. On a template node it stays off.
void TFormEditTemplate::TemplateNameEditChange() {
    ImportButton->setEnabled(false);
    const QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (!node || TemplateNameEdit->text().isEmpty())
        return;
    if (IsCommonBranch(node) || (!node->parent() && !m_dm.CurrentProtocolID.isEmpty()))
        ImportButton->setEnabled(true);
}

// Rebuilding replaces every item. Selecting the branch of kind again runs TemplateTreeViewClick
// through currentItemChanged, and the edits are then emptied for a new entry.
void TFormEditTemplate::RefreshAndReturnTo(int kind) {
    RefreshTree();
    for (int i = 0; i < TemplateTreeView->topLevelItemCount(); ++i)
        if (TemplateTreeView->topLevelItem(i)->data(0, kKindRole).toInt() == kind)
            TemplateTreeView->setCurrentItem(TemplateTreeView->topLevelItem(i));
    TemplateNameEdit->clear();
    TemplateMemo->clear();
}

// Adds only under a top-level item that is not the common branch; InsertTemplate throws when the
// filter names no organisation.
void TFormEditTemplate::AddButtonClick() {
    const QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (!node || node->parent() || IsCommonBranch(node))
        return;
    m_dm.InsertTemplate(TemplateNameEdit->text(), TemplateMemo->toPlainText(), kUserTemplate);
    RefreshAndReturnTo(kUserTemplate);
}

// The node is renamed in place instead of rebuilding the tree, so it stays selected; when
// UpdateTemplate throws, the rename is skipped.
void TFormEditTemplate::UpdateButtonClick() {
    QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (!node || !node->parent())
        return;
    m_dm.UpdateTemplate(TemplateNameEdit->text(), TemplateMemo->toPlainText(), TemplateIDOf(node));
    node->setText(0, TemplateNameEdit->text());
}

void TFormEditTemplate::DeleteButtonClick() {
    const QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (!node || !node->parent())
        return;
    // The kind is read before the delete because RefreshAndReturnTo rebuilds the tree and destroys
    // node.
    const int kind = node->parent()->data(0, kKindRole).toInt();
    m_dm.DeleteTemplate(TemplateIDOf(node));
    RefreshAndReturnTo(kind);
}

// On the common branch a chosen .txt file becomes a common template; elsewhere OnTakeProtocolText
// fills ImportedText from the protocol and that becomes a user template. A cancelled file dialog
// returns with nothing changed, and a DbError from ReadTemplateFile stops before anything is
// written.
void TFormEditTemplate::ImportButtonClick() {
    const QTreeWidgetItem* node = TemplateTreeView->currentItem();
    if (IsCommonBranch(node)) {
        const QString path = Prompts::instance().openFileName(
            this, QString(), QString(), QStringLiteral("Текстовые файлы (*.txt)"));
        if (path.isEmpty())
            return;
        ImportedText = ReadTemplateFile(path);
        m_dm.InsertTemplate(TemplateNameEdit->text(), ImportedText, kCommonTemplate);
        RefreshAndReturnTo(kCommonTemplate);
        return;
    }
    // Without the callback the click does nothing.
    if (!OnTakeProtocolText)
        return;
    OnTakeProtocolText();
    m_dm.InsertTemplate(TemplateNameEdit->text(), ImportedText, kUserTemplate);
    RefreshAndReturnTo(kUserTemplate);
}

} // namespace kvtemplates
