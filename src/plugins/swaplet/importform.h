#pragma once

#include <QDialog>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QToolBar;
class QTreeView;
class QAbstractItemModel;

namespace kvswaplet {

// "Импорт протоколов": the file's contents, and the two ways of writing them.
class TProtocolImportForm : public QDialog {
public:
    // `write(updateExisting, progress)` matches and writes; it throws on failure.
    TProtocolImportForm(QAbstractItemModel* tree,
                        std::function<void(bool, std::function<void(int, int)>)> write,
                        QWidget* parent);

    QMenuBar* ActionMainMenuBar = nullptr;
    QToolBar* ActionToolBar = nullptr;
    QAction* AboutAction = nullptr;
    QAction* MainMenuVisibleAction = nullptr;
    QAction* ToolBarVisibleAction = nullptr;
    QMenu* ActionBarPopupMenu = nullptr;
    QTreeView* TreeView = nullptr;
    QProgressBar* Gauge = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* OK = nullptr;

private:
    void Write(bool updateExisting);
    std::function<void(bool, std::function<void(int, int)>)> m_write;
};

} // namespace kvswaplet
