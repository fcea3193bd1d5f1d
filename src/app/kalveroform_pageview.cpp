/*
 * Switches the protocol editor between two layouts that share one set of widgets. The first is a
 * tabbed form: the header fields sit in a QFormLayout on HeaderBody, and the description and
 * conclusions sit on the text tab. The second is a single white sheet where the same widgets are
 * placed at fixed pixel positions. ApplyEditorStyle picks the layout, moves the widgets with
 * moveTo, repaints them and shows the matching tabs. In sheet mode, LayOutSheet runs again on
 * every resize of DocumentPanel. The sheet's labels are created once and reused, and a widget's
 * hidden flag is kept across each move.
 */
#include "kalveroform.h"

#include "entrylist.h"

#include "errorbox.h"
#include "settingsform.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

// The two editor styles: "Две страницы" keeps the header on "Шапка" and the text on "Текст";
// "Лист" moves the same controls onto one white page laid out like the printed form.

namespace {

enum Font { Normal, Bold, Underlined };

// Where a field sits on the sheet. A width of 0 means "to the right edge less `margin`".
struct SheetPlace {
    QWidget* field;
    // These are pixel coordinates on DocumentPanel. left is a minimum that LayOutSheet may push to
    // the right, and margin only matters when width is 0.
    int top, left, width, margin, height;
    const char* label; // page label beside the field, or nullptr
    int labelLeft;     // fixed left of the label, or -1 for "5 pixels before the field"
    Font font;
};

// This is the height of a one-line field on the sheet. The header rows sit 24 pixels apart (8, 32,
// 56, ...), so each 22-pixel field leaves a 2-pixel gap.
const int kLine = 22;
// This is the top of DocumentPanel1, the area below the procedure rows. The second procedure row
// ends at 440 + 22 = 462, which is above this line.
const int kLowerTop = 476;
const int kLowerHeight = 300;

// Gives a field the sheet look. Read-only fields get a white base like the paper, and editable
// ones get the palette's tooltip-base colour. Frames are dropped, except on multi-line editors,
// which get a one-pixel box.
void paintSheet(QWidget* field, bool readOnly) {
    QPalette p = field->palette();
    p.setColor(QPalette::Base, readOnly ? QColor(Qt::white) : p.color(QPalette::ToolTipBase));
    field->setPalette(p);
    if (auto* e = qobject_cast<QLineEdit*>(field))
        e->setFrame(false);
    else if (auto* b = qobject_cast<QComboBox*>(field))
        b->setFrame(false);
    else if (auto* d = qobject_cast<QDateEdit*>(field))
        d->setFrame(false);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(field)) {
        m->setFrameShape(QFrame::Box);
        m->setLineWidth(1);
    }
}

// Undoes paintSheet for the tabbed layout. The field gets the default palette, with read-only
// fields shaded in the button colour, and its frame back. Bold and underline are cleared, so fonts
// set for the sheet do not carry over.
void paintTwoPages(QWidget* field, bool readOnly) {
    field->setPalette(QPalette());
    if (readOnly) {
        QPalette p = field->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        field->setPalette(p);
    }
    if (auto* e = qobject_cast<QLineEdit*>(field))
        e->setFrame(true);
    else if (auto* b = qobject_cast<QComboBox*>(field))
        b->setFrame(true);
    else if (auto* d = qobject_cast<QDateEdit*>(field))
        d->setFrame(true);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(field))
        m->setFrameShape(QFrame::StyledPanel);
    QFont f = field->font();
    f.setBold(false);
    f.setUnderline(false);
    field->setFont(f);
}

// Moves a widget to another parent keeping whether it was hidden.
void moveTo(QWidget* w, QWidget* parent) {
    if (w->parentWidget() == parent)
        return;
    // setParent hides a widget, so the hidden flag is read first and restored afterwards. A field
    // hidden by the study's flags therefore stays hidden after the move.
    const bool hidden = w->isHidden();
    w->setParent(parent);
    w->setVisible(!hidden);
}

// Only a read-only QLineEdit counts. Combo boxes, date edits and memos are always painted as
// editable.
bool isReadOnly(QWidget* w) {
    auto* e = qobject_cast<QLineEdit*>(w);
    return e && e->isReadOnly();
}

} // namespace

// Builds the sheet tab: a scroll area holding the white DocumentPanel, with DocumentPanel1 inside
// it as the container for the description and conclusions. DocumentPanel1's layout starts empty
// and is filled by ApplyEditorStyle.
QWidget* TKalveroForm::CreateDocumentTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("DocumentTabSheet"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    DocumentScroll = new QScrollArea(tab);
    DocumentScroll->setObjectName(QStringLiteral("DocumentScroll"));
    DocumentScroll->setWidgetResizable(true);
    // Both bars are always shown, so the viewport, and with it the panel's width, does not change
    // when a bar would otherwise appear.
    DocumentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DocumentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(DocumentScroll);
    DocumentPanel = new QWidget;
    DocumentPanel->setObjectName(QStringLiteral("DocumentPanel"));
    DocumentPanel->setAutoFillBackground(true);
    QPalette white = DocumentPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    DocumentPanel->setPalette(white);
    // The panel is at least 600 by 784 pixels (476 + 300 + 8). The lower area therefore always
    // fits, and the bars scroll rather than squeeze the sheet.
    DocumentPanel->setMinimumSize(600, kLowerTop + kLowerHeight + 8);
    DocumentScroll->setWidget(DocumentPanel);
    DocumentPanel1 = new QWidget(DocumentPanel);
    DocumentPanel1->setObjectName(QStringLiteral("DocumentPanel1"));
    auto* lower = new QVBoxLayout(DocumentPanel1);
    lower->setContentsMargins(0, 0, 0, 0);
    // The form watches the panel's resizes and the vertical bar's keys. PageEvent tests for
    // exactly these two objects.
    DocumentPanel->installEventFilter(this);
    DocumentScroll->verticalScrollBar()->installEventFilter(this);
    return tab;
}

// Rebuilds the tabbed header. Deleting the old layout leaves its widgets as children of
// HeaderBody. A new form layout then takes every header row, in the order of m_headerRows.
void TKalveroForm::LayOutHeaderTab() {
    delete HeaderBody->layout();
    auto* form = new QFormLayout(HeaderBody);
    // In sheet mode the age edit sits on the sheet by itself. Here it goes back to index 0 of
    // VozrastPanel, before its unit label.
    if (VozrastMaskEdit->parentWidget() != VozrastPanel) {
        moveTo(VozrastMaskEdit, VozrastPanel);
        static_cast<QHBoxLayout*>(VozrastPanel->layout())->insertWidget(0, VozrastMaskEdit);
    }
    for (const auto& [label, field] : m_headerRows) {
        // addRow reparents the field into HeaderBody, which hides it. The flag is therefore read
        // before the move and applied to both field and label, so a label always follows its
        // field.
        const bool hidden = field->isHidden();
        moveTo(label, HeaderBody);
        form->addRow(label, field);
        field->setVisible(!hidden);
        label->setVisible(!hidden);
    }
}

// Places every widget in the table below at positions that depend on the panel's current width. It
// runs on each switch to the sheet and on each resize of DocumentPanel.
void TKalveroForm::LayOutSheet() {
    const SheetPlace places[] = {
        {OrganizatsiaEdit1, 8, 50, 0, 1, kLine, nullptr, -1, Normal},
        {OtdelenieEdit1, 32, 10, 0, 1, kLine, nullptr, -1, Bold},
        {ProtocolNomerEdit, 56, 400, 0, 1, kLine, "Протокол №", -1, Underlined},
        {ProtocolDateTimePicker, 80, 380, 0, 1, kLine, nullptr, -1, Normal},
        {IssledovanieEdit1, 104, 150, 0, 1, kLine, nullptr, -1, Bold},
        {FIOEdit, 128, 100, 0, 1, kLine, "Ф.И.О. больного", -1, Underlined},
        {VozrastMaskEdit, 152, 56, 37, 0, kLine, "Возраст", -1, Normal},
        {PolEdit1, 152, 300, 37, 0, kLine, "Пол", -1, Underlined},
        {AdresMemo, 180, 46, 0, 3, 50, "Адрес", -1, Underlined},
        {KartaEdit1, 236, 86, 169, 0, kLine, "Амб. карта №", -1, Underlined},
        {IstorEdit, 236, 400, 0, 1, kLine, "История болезни №", -1, Underlined},
        {OtdelenieComboBox, 262, 70, 0, 1, kLine, "Отделение", -1, Normal},
        {AnamnezMemo, 292, 60, 0, 3, 46, "Анамнез", -1, Underlined},
        {ApparatComboBox, 342, 104, 0, 1, kLine, "Модель аппарата", -1, Normal},
        {AnesteziaComboBox, 368, 70, 0, 1, kLine, "Анестезия", -1, Normal},
        {BiopsiaComboBox, 404, 82, 50, 0, kLine, "Биопсия", 10, Normal},
        {TsitologiaComboBox, 404, 199, 50, 0, kLine, "Цитология", 137, Normal},
        {GistologiaComboBox, 404, 327, 50, 0, kLine, "Гистология", -1, Normal},
        {SanatsComboBox, 404, 465, 0, 1, kLine, "Санационная", -1, Normal},
        {LechebComboBox, 440, 82, 50, 0, kLine, "Лечебно-диаг ностическая", 10, Normal},
        {IntybastiaComboBox, 440, 199, 50, 0, kLine, "Интубация", 137, Normal},
        {PHMetrComboBox, 440, 327, 50, 0, kLine, "Ph-метрия", -1, Normal},
        {SmivComboBox, 440, 465, 0, 1, kLine, "Бронх. смыв", -1, Normal},
    };
    // This width sets the procedure columns and the width of every field whose width is 0.
    const int w = DocumentPanel->width();
    // The page labels are made once, in the order of the table.
    if (m_sheetLabels.empty())
        for (const SheetPlace& p : places)
            if (p.label) {
                auto* label = new QLabel(QString::fromUtf8(p.label), DocumentPanel);
                label->adjustSize();
                m_sheetLabels.push_back(label);
                // Each procedure box learns its sheet label, so ApplyStudyFlags and the biopsy
                // handler can hide the label together with the box.
                for (ProcedureField& f : ProcedureFields)
                    if (f.box == p.field)
                        f.documentLabel = label;
            }
    int labelIndex = 0;
    for (const SheetPlace& p : places) {
        moveTo(p.field, DocumentPanel);
        // labelIndex walks the table in the same order the labels were created, so each row gets
        // its own label back.
        QLabel* label = p.label ? m_sheetLabels[labelIndex++] : nullptr;
        // Rows at 404 and 440 are the procedure rows, and every one of them has a label.
        const bool procedure = p.top >= 404;
        int left = p.left;
        if (procedure) {
            // Four boxes to a line, each after its label, in four equal columns.
            const int column = p.left < 100 ? 0 : p.left < 250 ? 1 : p.left < 400 ? 2 : 3;
            // For example, with w = 620 and a 70-pixel label, Gistologia (left 327, column 2) gets
            // 10 + 2 * 600 / 4 + 70 + 5 = 385.
            left = 10 + column * (w - 20) / 4 + label->width() + 5;
        } else if (label) {
            // Our fonts are wider than the form's: a field moves right rather than cover its label.
            const int gap = p.field == PHMetrComboBox ? 10 : 5;
            // With no fixed label left, a 90-pixel label puts the minimum at 4 + 90 + 5 = 99. A
            // field with left 100 then stays put, while one with left 50 moves to 99.
            left = std::max(left, (p.labelLeft >= 0 ? p.labelLeft : 4) + label->width() + gap);
        }
        // Procedure boxes are 60 wide. Other fields take their fixed width or the rest of the
        // line: with w = 620, left 100 and margin 1 that is 519, and never less than 40.
        const int width = procedure     ? 60
                          : p.width > 0 ? p.width
                                        : std::max(40, w - left - p.margin);
        p.field->setGeometry(left, p.top, width, p.height);
        // Brings the field to the top of DocumentPanel's children, above any label it overlaps.
        p.field->raise();
        if (!label)
            continue;
        // The label ends 5 pixels before the field and sits 3 pixels lower. For procedures this
        // puts it at the column's start, 10 + column * (w - 20) / 4.
        label->move(left - 5 - label->width(), p.top + 3);
        // The label follows whether the field is hidden at this moment, for example by the study's
        // flags.
        label->setVisible(!p.field->isHidden());
    }
    // The lower area spans the sheet less 10 pixels on each side, and is at least 100 pixels wide.
    DocumentPanel1->setGeometry(10, kLowerTop, std::max(100, w - 20), kLowerHeight);
}

// Style 1 gives the tabbed form. For the sheet, this resets the scroll position, shows only the
// sheet tab, lays out and paints the fields, and applies the printed form's fonts and date format.
// It then moves the description and conclusions into DocumentPanel1. The other branch reverses
// each of these steps.
void TKalveroForm::ApplyEditorStyle(int style) {
    m_sheet = style != 1; // no style chosen counts as the sheet
    // These are the widgets to repaint: every header field, with the age edit standing in for
    // VozrastPanel, because on the sheet the edit is placed without its panel.
    const QList<QWidget*> fields = [this] {
        QList<QWidget*> out;
        for (const auto& row : m_headerRows)
            out << (row.second == VozrastPanel ? VozrastMaskEdit : row.second);
        return out;
    }();
    if (m_sheet) {
        // Scrolling back to the origin shows the top of the page after the switch.
        DocumentScroll->verticalScrollBar()->setValue(0);
        DocumentScroll->horizontalScrollBar()->setValue(0);
        SetTabVisible(DocumentTabSheet, true);
        SetTabVisible(TextTabSheet, false);
        SetTabVisible(HeaderTabSheet, false);
        ProtocolPageControl->setCurrentWidget(DocumentTabSheet);
        LayOutSheet();
        for (QWidget* f : fields)
            paintSheet(f, isReadOnly(f));
        // Only these rows get bold or underline, and the rest keep their current font.
        // paintTwoPages clears both again in the tabbed layout.
        const std::pair<QWidget*, Font> fonts[] = {
            {OtdelenieEdit1, Bold},   {IssledovanieEdit1, Bold}, {ProtocolNomerEdit, Underlined},
            {FIOEdit, Underlined},    {PolEdit1, Underlined},    {AdresMemo, Underlined},
            {KartaEdit1, Underlined}, {IstorEdit, Underlined},   {AnamnezMemo, Underlined},
        };
        for (const auto& [field, font] : fonts) {
            QFont f = field->font();
            f.setBold(font == Bold);
            f.setUnderline(font == Underlined);
            field->setFont(f);
        }
        ProtocolDateTimePicker->setDisplayFormat(QStringLiteral("d MMMM yyyy 'г.'"));
        // Stretch 1 gives the description all the spare height, while the conclusions keep their
        // own height.
        auto* lower = static_cast<QVBoxLayout*>(DocumentPanel1->layout());
        moveTo(ProtocolMemo, DocumentPanel1);
        moveTo(m_conclusions, DocumentPanel1);
        lower->addWidget(ProtocolMemo, 1);
        lower->addWidget(m_conclusions);
        // The physicians' list stays outside the sheet but gets the sheet look too.
        for (QWidget* w :
             {static_cast<QWidget*>(ProtocolMemo), static_cast<QWidget*>(m_conclusions->list()),
              static_cast<QWidget*>(m_physicians->list())})
            paintSheet(w, false);
        // Replaces paintSheet's one-pixel box with the styled frame, for the description only.
        ProtocolMemo->setFrameShape(QFrame::StyledPanel);
    } else {
        SetTabVisible(DocumentTabSheet, false);
        SetTabVisible(HeaderTabSheet, true);
        SetTabVisible(TextTabSheet, true);
        LayOutHeaderTab();
        for (QWidget* f : fields)
            paintTwoPages(f, isReadOnly(f));
        ProtocolDateTimePicker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        moveTo(ProtocolMemo, TextTabSheet);
        moveTo(m_conclusions, TextTabSheet);
        // The description goes back to the top of the text tab's layout, with the conclusions
        // after it.
        TextLayout->insertWidget(0, ProtocolMemo, 1);
        TextLayout->addWidget(m_conclusions);
        // A fresh palette with a white base replaces the sheet colours on the two text widgets.
        // The physicians' list returns to the default palette.
        for (QWidget* w :
             {static_cast<QWidget*>(ProtocolMemo), static_cast<QWidget*>(m_conclusions->list())}) {
            QPalette p;
            p.setColor(QPalette::Base, Qt::white);
            w->setPalette(p);
        }
        m_physicians->list()->setPalette(QPalette());
    }
}

// Event hook for DocumentPanel and the sheet's vertical bar. Returning true swallows the event.
bool TKalveroForm::PageEvent(QObject* watched, QEvent* event) {
    // Resizes are handled only in sheet mode. Returning false lets the panel handle the resize as
    // usual.
    if (watched == DocumentPanel && event->type() == QEvent::Resize && m_sheet) {
        LayOutSheet();
        return false;
    }
    // Page Up goes back to the top of the sheet, Page Down to its end.
    QScrollBar* bar = DocumentScroll ? DocumentScroll->verticalScrollBar() : nullptr;
    if (watched == bar &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            // Page Up jumps on release and Page Down on press. Both the press and the release are
            // swallowed, so the bar's own one-page step never runs.
            if (key == Qt::Key_PageUp && event->type() == QEvent::KeyRelease)
                bar->setValue(0);
            if (key == Qt::Key_PageDown && event->type() == QEvent::KeyPress)
                bar->setValue(bar->maximum());
            return true;
        }
    }
    return false;
}

// Hands the current filter to the settings dialog. The three filter values are applied only when
// the dialog returns Ok; Cancel leaves the filter unchanged.
void TKalveroForm::SettingsActionExecute() {
    SettingsForm->FilterLetter = m_state.filter().letter;
    SettingsForm->FilterStudyOnly = m_state.filter().studyOnly;
    SettingsForm->FilterNotPrinted = m_state.filter().notPrinted;
    // The department is fixed at 1, as are the IDs passed by the report and physician code.
    SettingsForm->OtdelenieID = 1;
    if (SettingsForm->exec() != TSettingsForm::Ok)
        return;
    ApplyFilterFromSettings(SettingsForm->FilterLetter, SettingsForm->FilterStudyOnly,
                            SettingsForm->FilterNotPrinted);
}
