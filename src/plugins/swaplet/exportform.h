#pragma once

#include <QDialog>

#include <functional>

class QAction;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QToolBar;

namespace kvswaplet {

// The plug-in's About window.
class TSwapletAboutBox : public QDialog {
public:
    explicit TSwapletAboutBox(QWidget* parent);
};

// The About action with the hidden "Справка" menu and the tool bar that both exchange windows
// have; the action shows the About box.
struct AboutBars {
    QAction* about;
    QMenuBar* menu;
    QToolBar* bar;
};
AboutBars MakeAboutBars(QDialog* window);

// "Экспорт протоколов": collects when first shown and again after its About box, showing the
// progress; closing it ends the export.
class TProtocolExportForm : public QDialog {
public:
    // `collect` runs the collection with the gauge's handler; it throws on failure.
    TProtocolExportForm(std::function<void(std::function<void(int, int)>)> collect,
                        QWidget* parent);

    QToolBar* ActionToolBar = nullptr;
    QMenuBar* ActionMainMenuBar = nullptr;
    QAction* AboutAction = nullptr;
    QProgressBar* Gauge = nullptr;
    QPushButton* OK = nullptr;

    // True when the last collection ran to its end.
    bool Collected() const { return m_collected; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Collect();
    std::function<void(std::function<void(int, int)>)> m_collect;
    bool m_collected = false;
    bool m_shownOnce = false;
};

} // namespace kvswaplet
