#pragma once

#include <QGroupBox>
#include <QStringList>

class QComboBox;
class QListWidget;
class QPushButton;

// A box to type or choose in, the list it fills and its buttons "Добавить", "Изменить",
// "Удалить": the protocol's conclusions ("Заключение") or its physicians ("Врач").
class TEntryList : public QGroupBox {
    Q_OBJECT

public:
    enum Kind { Conclusions, Physicians };
    explicit TEntryList(Kind kind, QWidget* parent = nullptr);

    QStringList entries() const;
    void setEntries(const QStringList& entries);
    // The box's choices, in the order given (conclusions sorted); what is typed stays.
    void setChoices(const QStringList& choices);
    // More choices among those there, as setChoices would show them all.
    void addChoices(const QStringList& choices);
    void clearTyped();
    // The list itself: plug-ins read the conclusions from it.
    QListWidget* list() const { return m_list; }

    // What the three buttons do.
    void add();
    void edit();
    void remove();

signals:
    void changed();       // an edit that asks before the protocol is left
    void entriesEdited(); // a conclusion added, changed or removed: the plug-ins hear of it

private:
    void updateButtons();
    void edited();
    Kind m_kind;
    QComboBox* m_box;
    QListWidget* m_list;
    QPushButton *m_add, *m_edit, *m_delete;
};
