/*
 * Builds the group box in which a protocol's conclusions or physicians are typed, chosen and
 * listed, and keeps that list in step with its three buttons. Physicians are added and changed as
 * whole lines. Conclusions pass through SplitConclusionText and AddConclusionPieces, so one typed
 * text may become several entries. Button states follow the typed text and the list selection
 * through updateButtons. Changes are reported by changed, and for conclusions also by
 * entriesEdited, which edited sends together with it.
 */
#include "entrylist.h"

#include "conclusions.h"
#include "named.h"
#include "text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>

TEntryList::TEntryList(Kind kind, QWidget* parent) : QGroupBox(parent), m_kind(kind) {
    const bool conclusions = kind == Conclusions;
    setTitle(conclusions ? QStringLiteral("Заключение") : QStringLiteral("Врач"));
    setObjectName(conclusions ? QStringLiteral("MainZaklGroupBox")
                              : QStringLiteral("VrachGroupBox"));
    m_box = named(new QComboBox(this), conclusions ? "ZakluchenieComboBox" : "VrachComboBox");
    m_box->setEditable(true);
    // Typed text never becomes a choice by itself; Enter is handled by the line edit's
    // returnPressed connection below.
    m_box->setInsertPolicy(QComboBox::NoInsert);
    m_list = named(new QListWidget(this), conclusions ? "ZakluchenieListBox" : "VrachListBox");
    m_add = button(conclusions ? "ZakluchenieAddButton" : "VrachAddButton",
                   QStringLiteral("Добавить"), this);
    m_edit = button(conclusions ? "ZakluchenieEditButton" : "VrachEditButton",
                    QStringLiteral("Изменить"), this);
    m_delete = button(conclusions ? "ZakluchenieDelButton" : "VrachDelButton",
                      QStringLiteral("Удалить"), this);
    auto* grid = new QGridLayout(this);
    if (conclusions) {
        grid->addWidget(m_box, 0, 0);
        grid->addWidget(m_list, 1, 0, 3, 1);
        grid->addWidget(m_add, 1, 1);
        grid->addWidget(m_edit, 2, 1);
        grid->addWidget(m_delete, 3, 1);
    } else {
        m_list->setMaximumHeight(70);
        m_box->setMinimumWidth(200);
        grid->addWidget(m_box, 0, 0, Qt::AlignTop);
        grid->addWidget(m_list, 0, 1, 3, 1);
        grid->addWidget(m_add, 0, 2);
        grid->addWidget(m_edit, 1, 2);
        grid->addWidget(m_delete, 2, 2);
    }
    connect(m_add, &QPushButton::clicked, this, &TEntryList::add);
    connect(m_edit, &QPushButton::clicked, this, &TEntryList::edit);
    connect(m_delete, &QPushButton::clicked, this, &TEntryList::remove);
    connect(m_box, &QComboBox::editTextChanged, this, &TEntryList::updateButtons);
    // Enter in the box adds what it holds, as "Добавить" does.
    connect(m_box->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (m_add->isEnabled())
            add();
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &TEntryList::updateButtons);
    // Nothing is typed or selected yet, so all three buttons start disabled.
    updateButtons();
}

QStringList TEntryList::entries() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

void TEntryList::setEntries(const QStringList& entries) {
    m_list->clear();
    m_list->addItems(entries);
}

void TEntryList::setChoices(const QStringList& choices) {
    refill(m_box, choices);
    if (m_kind == Conclusions)
        m_box->model()->sort(0);
}

void TEntryList::addChoices(const QStringList& choices) {
    const QString shown = m_box->currentText();
    // While blocked, the box sends no signals, so the interim texts from adding and sorting reach
    // no listener; the text restored at the end equals the one shown before.
    const QSignalBlocker block(m_box);
    m_box->addItems(choices);
    if (m_kind == Conclusions && !choices.isEmpty())
        m_box->model()->sort(0);
    // Sorting may move the current row; dropping the choice and writing `shown` back keeps the
    // visible text unchanged.
    m_box->setCurrentIndex(-1);
    m_box->setEditText(shown);
}

void TEntryList::clearTyped() {
    m_box->setEditText(QString());
}

void TEntryList::updateButtons() {
    // A text made only of blanks counts as nothing typed.
    const bool typed = !text::trim(m_box->currentText()).isEmpty();
    m_add->setEnabled(typed);
    m_edit->setEnabled(typed);
    m_delete->setEnabled(!m_list->selectedItems().isEmpty());
}

void TEntryList::edited() {
    if (m_kind == Conclusions)
        emit entriesEdited();
    emit changed();
}

void TEntryList::add() {
    const QString typed = m_box->currentText();
    if (m_kind == Physicians) {
        // An exact, case-sensitive duplicate is ignored, and no signal is sent.
        if (!m_list->findItems(typed, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
            return;
        m_list->addItem(typed);
        emit changed();
        return;
    }
    // The list is rebuilt from its entries, so any selection is lost. edited runs once per
    // appended piece, and not at all when every piece was already present or blank: typing "А. Б."
    // over a list holding "А." appends "Б." and runs edited once.
    QStringList list = entries();
    const int appended = AddConclusionPieces(list, SplitConclusionText(typed));
    setEntries(list);
    for (int i = 0; i < appended; ++i)
        edited();
}

void TEntryList::edit() {
    QListWidgetItem* selected = m_list->currentItem();
    // Both the current item and its selection are required, since a current item can remain after
    // the selection is cleared.
    if (!selected || !selected->isSelected())
        return;
    const QString typed = m_box->currentText();
    if (m_kind == Physicians) {
        if (selected->text() == typed)
            return;
        selected->setText(typed);
        emit changed();
        return;
    }
    // One piece replaces the selected entry in place. Any other count removes the entry and goes
    // through add, which splits, merges and signals once per appended piece; edited then signals
    // once more for the change itself.
    if (SplitConclusionText(typed).size() == 1) {
        if (selected->text() == typed)
            return;
        selected->setText(text::removeLeadingBlanks(typed));
    } else {
        delete m_list->takeItem(m_list->row(selected));
        add();
    }
    edited();
}

void TEntryList::remove() {
    QListWidgetItem* selected = m_list->currentItem();
    if (!selected || !selected->isSelected())
        return;
    delete m_list->takeItem(m_list->row(selected));
    // Taking a physician away is no change that asks before the protocol is left.
    if (m_kind == Conclusions)
        edited();
    // Taking the item away changes the selection, so the delete button's state is checked again.
    updateButtons();
}
