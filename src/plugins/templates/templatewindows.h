#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace kvtemplates {

class TProtocolTemplatesDataModule;
struct TemplateBranch;

// Fills a tree with the two branches and their templates, each template node carrying its
// identifier and kind.
void ShowTemplateTree(QTreeWidget* tree, const std::vector<TemplateBranch>& branches);
// The template of a node: its identifier, or -1 for a branch or no node.
int TemplateIDOf(const QTreeWidgetItem* node);

// The plug-in's About window.
class TTemplatesAboutBox : public QDialog {
public:
    explicit TTemplatesAboutBox(QWidget* parent);
};

// "Применить шаблон": choose a template for the protocol on screen.
class TFormApplyTemplate : public QDialog {
public:
    TFormApplyTemplate(TProtocolTemplatesDataModule& dm, QWidget* parent);

    QToolBar* ActionToolBar = nullptr;
    QAction* AboutAction = nullptr;
    QTreeWidget* TemplateTreeView = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CancelButton = nullptr;
    std::function<void()> OnApply;

    // The template node chosen, if any.
    QTreeWidgetItem* SelectedNode() const;

private:
    void TemplateTreeViewClick();
    void ApplyButtonClick();
    TProtocolTemplatesDataModule& m_dm;
};

// "Редактор шаблонов": add, change, delete and load templates.
class TFormEditTemplate : public QDialog {
public:
    TFormEditTemplate(TProtocolTemplatesDataModule& dm, QWidget* parent);

    QToolBar* ActionToolBar = nullptr;
    QAction* AboutAction = nullptr;
    QTreeWidget* TemplateTreeView = nullptr;
    QLineEdit* TemplateNameEdit = nullptr;
    QPlainTextEdit* TemplateMemo = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* UpdateButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* ImportButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QString ImportedText;
    std::function<void()> OnTakeProtocolText;

    void RefreshTree();

private:
    void TemplateTreeViewClick();
    void TemplateNameEditChange();
    void AddButtonClick();
    void UpdateButtonClick();
    void DeleteButtonClick();
    void ImportButtonClick();
    // Refills the tree, selects the branch of `kind` again and empties the fields.
    void RefreshAndReturnTo(int kind);
    bool IsCommonBranch(const QTreeWidgetItem* node) const;
    TProtocolTemplatesDataModule& m_dm;
};

} // namespace kvtemplates
