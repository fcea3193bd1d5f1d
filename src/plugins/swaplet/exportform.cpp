/*
 * Builds the swaplet export dialog and its About box. MakeAboutBars gives a window one About
 * action, shared by a hidden menu bar and a tool bar. The export form places that tool bar above
 * its gauge. It runs the injected collect function once after it is first shown, and again after
 * each About, passing a callback that takes (max, position) and drives the gauge. A wait cursor is
 * held while collecting, and m_collected keeps what guarded returns.
 */
#include "exportform.h"

#include "errorbox.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace kvswaplet {

TSwapletAboutBox::TSwapletAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SwapletAboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Экспорт/Импорт протоколов"), this));
    layout->addWidget(new QLabel(QStringLiteral("Версия 1.1"), this));
    auto* comment = new QLabel(QStringLiteral("\tМодуль расширяет бызовый набор функций программы "
                                              "\"Kalvero\",\n\tдополняя его возможностями "
                                              "экспорта и импорта протоколов."),
                               this);
    comment->setObjectName(QStringLiteral("Comments"));
    layout->addWidget(comment);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

AboutBars MakeAboutBars(QDialog* window) {
    auto* about = new QAction(window->style()->standardIcon(QStyle::SP_MessageBoxInformation),
                              QStringLiteral("О программе"), window);
    about->setObjectName(QStringLiteral("AboutAction"));
    about->setToolTip(about->text());
    // The About box lives on the stack and runs modally, so the lambda returns only after the box
    // is closed.
    QObject::connect(about, &QAction::triggered, window, [window] {
        TSwapletAboutBox box(window);
        box.exec();
    });
    auto* menu = new QMenuBar(window);
    menu->setObjectName(QStringLiteral("ActionMainMenuBar"));
    menu->addMenu(QStringLiteral("Справка"))->addAction(about);
    // The menu bar stays hidden; the same action is reached through the tool bar.
    menu->hide();
    auto* bar = new QToolBar(window);
    bar->setObjectName(QStringLiteral("ActionToolBar"));
    bar->addAction(about);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return {about, menu, bar};
}

TProtocolExportForm::TProtocolExportForm(std::function<void(std::function<void(int, int)>)> collect,
                                         QWidget* parent)
    : QDialog(parent), m_collect(std::move(collect)) {
    setObjectName(QStringLiteral("ProtocolExportForm"));
    setWindowTitle(QStringLiteral("Экспорт протоколов"));
    auto* layout = new QVBoxLayout(this);
    const AboutBars bars = MakeAboutBars(this);
    AboutAction = bars.about;
    ActionMainMenuBar = bars.menu;
    ActionToolBar = bars.bar;
    // setMenuBar puts the tool bar at the top of the layout, above the gauge and the OK button.
    layout->setMenuBar(ActionToolBar);
    Gauge = new QProgressBar(this);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->setFixedSize(580, 28);
    Gauge->setValue(0);
    layout->addWidget(Gauge);
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("OK"));
    layout->addWidget(OK, 0, Qt::AlignRight);
    // The dialog takes the size of its contents, set by the 580×28 gauge, and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
    // Runs after the About box has closed, which activates the window again.
    connect(AboutAction, &QAction::triggered, this, [this] { Collect(); });
}

void TProtocolExportForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Collected once the window is on screen, not on every return of the focus.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // A zero-delay timer runs Collect only after showEvent returns, so the window appears
        // before the collection starts.
        QTimer::singleShot(0, this, [this] { Collect(); });
    }
}

void TProtocolExportForm::Collect() {
    // This is cleared first, so a rerun that fails leaves no earlier success behind.
    m_collected = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every way out of Collect.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    m_collected = guarded(this, [this] {
        m_collect([this](int max, int position) {
            // A max of 0 becomes a range of 0..1 with value 1, so the bar shows full instead of
            // Qt's busy indicator.
            Gauge->setMaximum(std::max(max, 1));
            Gauge->setValue(max > 0 ? position : 1);
            // repaint draws at once; update would wait for the event loop while m_collect is still
            // working.
            Gauge->repaint();
        });
    });
}

} // namespace kvswaplet
