/*
 * Builds the "Импорт протоколов" dialog: the About menu and tool bar with a context menu that
 * shows or hides them, a tree of the file's contents, a gauge, a result label, two write buttons
 * and a close button. Both write buttons go through Write, which runs the injected write function
 * with or without updating existing rows. Write feeds that function's progress into the gauge and
 * shows its returned text in the label. Written() becomes true only after a write returns
 * normally.
 */
#include "importform.h"

#include "errorbox.h"
#include "exportform.h"
#include "prompts.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace kvswaplet {

TProtocolImportForm::TProtocolImportForm(QAbstractItemModel* tree, WriteFn write, QWidget* parent)
    : QDialog(parent), m_write(std::move(write)) {
    setObjectName(QStringLiteral("ProtocolImportForm"));
    setWindowTitle(QStringLiteral("Импорт протоколов"));
    auto* layout = new QVBoxLayout(this);
    auto* bars = new QVBoxLayout;
    const AboutBars about = MakeAboutBars(this);
    AboutAction = about.about;
    ActionMainMenuBar = about.menu;
    ActionToolBar = about.bar;
    bars->addWidget(ActionMainMenuBar);
    bars->addWidget(ActionToolBar);
    // A plain widget carries the two bars so that QLayout::setMenuBar keeps them above the tree,
    // outside the stretching area.
    layout->setMenuBar(new QWidget(this));
    layout->menuBar()->setLayout(bars);

    MainMenuVisibleAction = new QAction(QStringLiteral("Основное меню"), this);
    ToolBarVisibleAction = new QAction(QStringLiteral("Панель инструментов"), this);
    MainMenuVisibleAction->setObjectName(QStringLiteral("MainMenuVisibleAction"));
    ToolBarVisibleAction->setObjectName(QStringLiteral("ToolBarVisibleAction"));
    for (QAction* a : {MainMenuVisibleAction, ToolBarVisibleAction})
        a->setCheckable(true);
    // Only the tool bar starts checked, so the check marks begin in line with one bar being on.
    ToolBarVisibleAction->setChecked(true);
    ActionBarPopupMenu = new QMenu(this);
    ActionBarPopupMenu->setObjectName(QStringLiteral("ActionBarPopupMenu"));
    ActionBarPopupMenu->addAction(MainMenuVisibleAction);
    ActionBarPopupMenu->addAction(ToolBarVisibleAction);
    // One bar always stays: hiding the last one beeps instead.
    auto toggle = [this](QAction* own, QAction* other, QWidget* bar) {
        connect(own, &QAction::triggered, this, [own, other, bar] {
            // The click has already flipped own. Both actions unchecked means the user just turned
            // off the only bar left, so own is checked again and the bar stays as it was.
            if (!own->isChecked() && !other->isChecked()) {
                own->setChecked(true);
                Prompts::instance().beep();
                return;
            }
            bar->setVisible(own->isChecked());
        });
    };
    toggle(MainMenuVisibleAction, ToolBarVisibleAction, ActionMainMenuBar);
    toggle(ToolBarVisibleAction, MainMenuVisibleAction, ActionToolBar);
    for (QWidget* bar :
         {static_cast<QWidget*>(ActionMainMenuBar), static_cast<QWidget*>(ActionToolBar)}) {
        // Right-clicking either bar opens the same popup, placed at the click point mapped to
        // screen coordinates.
        bar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(bar, &QWidget::customContextMenuRequested, this,
                [this, bar](const QPoint& p) { ActionBarPopupMenu->popup(bar->mapToGlobal(p)); });
    }

    TreeView = new QTreeView(this);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setIndentation(19);
    TreeView->setUniformRowHeights(true); // a department's file holds many thousand nodes
    TreeView->setMinimumSize(592, 209);
    TreeView->setModel(tree);
    // The view becomes the model's Qt parent, so the model is deleted with the view.
    tree->setParent(TreeView);
    // The organisations open at once; the rest opens as the user goes.
    for (int i = 0; i < tree->rowCount(); ++i)
        TreeView->expand(tree->index(i, 0));
    layout->addWidget(TreeView, 1);
    Gauge = new QProgressBar(this);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->setFixedSize(580, 28);
    Gauge->setValue(0);
    layout->addWidget(Gauge);
    ResultLabel = new QLabel(this);
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    ResultLabel->setWordWrap(true);
    layout->addWidget(ResultLabel);
    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Добавить новые"), this);
    Button2 = new QPushButton(QStringLiteral("Добавить новые и обновить существующие"), this);
    OK = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2->setObjectName(QStringLiteral("Button2"));
    OK->setObjectName(QStringLiteral("OK"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    buttons->addWidget(OK);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { Write(false); });
    connect(Button2, &QPushButton::clicked, this, [this] { Write(true); });
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
}

void TProtocolImportForm::Write(bool updateExisting) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every exit from Write, including an exception that
    // leaves guarded.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    guarded(this, [this, updateExisting] {
        // The old text is cleared first, so a write that throws leaves the label empty instead of
        // showing the previous result.
        ResultLabel->clear();
        ResultLabel->setText(m_write(updateExisting, [this](int max, int position) {
            // A maximum of 0 would turn QProgressBar into a busy indicator; with 1 the gauge still
            // shows a plain bar, for example 0 of 1.
            Gauge->setMaximum(std::max(max, 1));
            Gauge->setValue(position);
            // The write runs without returning to the event loop, so the gauge is painted at once
            // rather than at the end.
            Gauge->repaint();
        }));
        // This is reached only when m_write returned, so a failed write leaves Written() false.
        m_written = true;
    });
}

} // namespace kvswaplet
