#pragma once

#include <QDialog>

#include <functional>

class QAction;
class QLabel;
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
    // `write(updateExisting, progress)` matches and writes and says what it did; it throws on
    // failure.
    using WriteFn = std::function<QString(bool, std::function<void(int, int)>)>;
    TProtocolImportForm(QAbstractItemModel* tree, WriteFn write, QWidget* parent);
    // Whether a write went through.
    bool Written() const { return m_written; }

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
    QLabel* ResultLabel = nullptr;

private:
    void Write(bool updateExisting);
    WriteFn m_write;
    bool m_written = false;
};

} // namespace kvswaplet
