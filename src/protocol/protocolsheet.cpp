/*
 * Switches the protocol panel's header and text controls between two editor styles by moving the
 * same widgets between parents. In the two-page style they sit in a form layout on the header tab
 * and in the text tab's layout. In the sheet style they are placed at fixed coordinates on a white
 * page inside a scroll area. applyEditorStyle chooses the style, shows the matching tabs, and lays
 * out and repaints the fields. The event filter reruns layOutSheet on every resize of the page and
 * makes Page Up and Page Down jump to the sheet's ends. createDocumentTab must have run first,
 * since both styles use m_scroll, m_sheet and m_sheetLower.
 */
#include "protocolpanel.h"

#include "entrylist.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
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
    // Pixel positions on the sheet. `left` is where the printed form puts the field, and
    // layOutSheet may move it further right.
    int top, left, width, margin, height;
    const char* label; // page label beside the field, or nullptr
    int labelLeft;     // fixed left of the label, or -1 for "5 pixels before the field"
    Font font;
};

// Height of a one-line field on the sheet.
const int kLine = 22;
// The memo and conclusions panel starts here, so the page's minimum height is 476 + 300 + 8 = 784.
const int kLowerTop = 476;
const int kLowerHeight = 300;

// On the white page, read-only line edits are white and editable fields take the tooltip colour so
// they stand out. Frames are dropped, except on multi-line texts, which get a 1-pixel box.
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

void paintTwoPages(QWidget* field, bool readOnly) {
    // The palette is reset first so no sheet colour lingers; read-only fields then take the button
    // colour.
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
    // The sheet style sets bold and underline on some fields, so both are cleared here.
    QFont f = field->font();
    f.setBold(false);
    f.setUnderline(false);
    field->setFont(f);
}

// Moves a widget to another parent keeping whether it was hidden.
void moveTo(QWidget* w, QWidget* parent) {
    if (w->parentWidget() == parent)
        return;
    // setParent hides a widget, so its hidden state is read first and restored afterwards. The
    // early return skips this when the parent is already the right one.
    const bool hidden = w->isHidden();
    w->setParent(parent);
    w->setVisible(!hidden);
}

// Only line edits count as read-only; every other widget is painted as editable.
bool isReadOnly(QWidget* w) {
    auto* e = qobject_cast<QLineEdit*>(w);
    return e && e->isReadOnly();
}

} // namespace

QWidget* TProtocolPanel::createDocumentTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("DocumentTabSheet"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(tab);
    m_scroll->setObjectName(QStringLiteral("DocumentScroll"));
    // The sheet grows with the viewport but never below its minimum size; beyond that the
    // always-shown scroll bars take over.
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_scroll);
    m_sheet = new QWidget;
    m_sheet->setObjectName(QStringLiteral("DocumentPanel"));
    m_sheet->setAutoFillBackground(true);
    QPalette white = m_sheet->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_sheet->setPalette(white);
    m_sheet->setMinimumSize(600, kLowerTop + kLowerHeight + 8);
    m_scroll->setWidget(m_sheet);
    // It has no position until layOutSheet gives it one; in the sheet style it holds the memo and
    // the conclusions.
    m_sheetLower = new QWidget(m_sheet);
    m_sheetLower->setObjectName(QStringLiteral("DocumentPanel1"));
    auto* lower = new QVBoxLayout(m_sheetLower);
    lower->setContentsMargins(0, 0, 0, 0);
    // The sheet's resizes and the vertical bar's keys both reach eventFilter.
    m_sheet->installEventFilter(this);
    m_scroll->verticalScrollBar()->installEventFilter(this);
    return tab;
}

void TProtocolPanel::layOutHeaderTab() {
    // A widget can hold only one layout, so the old one is deleted first. Deleting a layout leaves
    // its widgets in place.
    delete m_headerBody->layout();
    auto* form = new QFormLayout(m_headerBody);
    // In the sheet style the age edit sits on the page by itself; here it goes back to the front
    // of its panel, before the years text.
    if (m_age->parentWidget() != m_agePanel) {
        moveTo(m_age, m_agePanel);
        static_cast<QHBoxLayout*>(m_agePanel->layout())->insertWidget(0, m_age);
    }
    for (const auto& [label, field] : m_headerRows) {
        // The field's hidden state is read before its row is added and then restored on both field
        // and label. A procedure hidden for this study thus stays hidden together with its label.
        const bool hidden = field->isHidden();
        moveTo(label, m_headerBody);
        form->addRow(label, field);
        field->setVisible(!hidden);
        label->setVisible(!hidden);
    }
}

void TProtocolPanel::layOutSheet() {
    const SheetPlace places[] = {
        {m_organisation, 8, 50, 0, 1, kLine, nullptr, -1, Normal},
        {m_department, 32, 10, 0, 1, kLine, nullptr, -1, Bold},
        {m_number, 56, 400, 0, 1, kLine, "Протокол №", -1, Underlined},
        {m_date, 80, 380, 0, 1, kLine, nullptr, -1, Normal},
        {m_study, 104, 150, 0, 1, kLine, nullptr, -1, Bold},
        {m_name, 128, 100, 0, 1, kLine, "Ф.И.О. больного", -1, Underlined},
        {m_age, 152, 56, 37, 0, kLine, "Возраст", -1, Normal},
        {m_sex, 152, 300, 37, 0, kLine, "Пол", -1, Underlined},
        {m_address, 180, 46, 0, 3, 50, "Адрес", -1, Underlined},
        {m_card, 236, 86, 169, 0, kLine, "Амб. карта №", -1, Underlined},
        {m_history, 236, 400, 0, 1, kLine, "История болезни №", -1, Underlined},
        {m_ward, 262, 70, 0, 1, kLine, "Отделение", -1, Normal},
        {m_anamnesis, 292, 60, 0, 3, 46, "Анамнез", -1, Underlined},
        {m_apparatus, 342, 104, 0, 1, kLine, "Модель аппарата", -1, Normal},
        {m_anaesthesia, 368, 70, 0, 1, kLine, "Анестезия", -1, Normal},
        {m_procedures[0].box, 404, 82, 50, 0, kLine, "Биопсия", 10, Normal},
        {m_procedures[1].box, 404, 199, 50, 0, kLine, "Цитология", 137, Normal},
        {m_procedures[2].box, 404, 327, 50, 0, kLine, "Гистология", -1, Normal},
        {m_procedures[4].box, 404, 465, 0, 1, kLine, "Санационная", -1, Normal},
        {m_procedures[3].box, 440, 82, 50, 0, kLine, "Лечебно-диаг ностическая", 10, Normal},
        {m_procedures[5].box, 440, 199, 50, 0, kLine, "Интубация", 137, Normal},
        {m_procedures[6].box, 440, 327, 50, 0, kLine, "Ph-метрия", -1, Normal},
        {m_procedures[7].box, 440, 465, 0, 1, kLine, "Бронх. смыв", -1, Normal},
    };
    // The page labels are made once, in the order of the table.
    if (m_sheetLabels.empty())
        for (const SheetPlace& p : places)
            if (p.label) {
                // adjustSize gives the label its text width, which the layout below uses to place
                // fields.
                auto* label = new QLabel(QString::fromUtf8(p.label), m_sheet);
                label->adjustSize();
                m_sheetLabels.push_back(label);
                // A procedure box gets its sheet label recorded on its ProcedureField, named after
                // its header label with "Label" replaced by "SheetLabel".
                for (ProcedureField& f : m_procedures)
                    if (f.box == p.field) {
                        f.sheetLabel = label;
                        label->setObjectName(f.label->objectName().replace(
                            QStringLiteral("Label"), QStringLiteral("SheetLabel")));
                    }
            }
    // The page is never narrower than its widest line: four procedures with their labels, or
    // the conclusions with their buttons; the view scrolls instead.
    int widestLabel = 0;
    for (const ProcedureField& f : m_procedures)
        if (f.sheetLabel)
            widestLabel = std::max(widestLabel, f.sheetLabel->width());
    // Example: with a widest label of 80, the page is at least 20 + 4 × (80 + 5 + 60 + 10) = 640
    // wide, unless the conclusions need more.
    m_sheet->setMinimumWidth(std::max({600, 20 + 4 * (widestLabel + 5 + 60 + 10),
                                       m_conclusions->minimumSizeHint().width() + 20}));
    // The sheet can still be narrower than its minimum before its first resize, so the larger of
    // the two widths is used.
    const int w = std::max(m_sheet->width(), m_sheet->minimumWidth());
    int labelIndex = 0;
    for (const SheetPlace& p : places) {
        moveTo(p.field, m_sheet);
        QLabel* label = p.label ? m_sheetLabels[labelIndex++] : nullptr;
        // The procedure boxes are exactly the rows at tops 404 and 440.
        const bool procedure = p.top >= 404;
        int left = p.left;
        if (procedure) {
            // Four boxes to a line, each after its label, in four equal columns.
            const int column = p.left < 100 ? 0 : p.left < 250 ? 1 : p.left < 400 ? 2 : 3;
            // Example: w = 800, column 2, label width 70 gives 10 + 390 + 70 + 5 = 475, so the
            // label lands at 400, the column's start.
            left = 10 + column * (w - 20) / 4 + label->width() + 5;
        } else if (label) {
            // Our fonts are wider than the form's: a field moves right rather than cover its label.
            const int gap = p.field == m_procedures[6].box ? 10 : 5;
            // Example: a label 120 wide before a field at 100 pushes the field to 4 + 120 + 5 =
            // 129.
            left = std::max(left, (p.labelLeft >= 0 ? p.labelLeft : 4) + label->width() + gap);
        }
        // Procedure boxes are 60 wide. A width given in the table is used as it is. Otherwise the
        // field runs to the right edge less its margin, but is never narrower than 40: at w = 600
        // the history field at 400 gets 199.
        const int width = procedure     ? 60
                          : p.width > 0 ? p.width
                                        : std::max(40, w - left - p.margin);
        p.field->setGeometry(left, p.top, width, p.height);
        // Brings the field above any sibling it overlaps.
        p.field->raise();
        if (!label)
            continue;
        // The label ends 5 pixels before its field and sits 3 pixels lower.
        label->move(left - 5 - label->width(), p.top + 3);
        label->setVisible(!p.field->isHidden());
    }
    // The lower panel spans the page less 10 pixels on each side, and is at least 100 wide.
    m_sheetLower->setGeometry(10, kLowerTop, std::max(100, w - 20), kLowerHeight);
}

void TProtocolPanel::applyEditorStyle(int style) {
    // Any value other than 1 selects the sheet, 0 and -1 included.
    m_sheetStyle = style != 1; // no style chosen counts as the sheet
    // These are the header rows' fields, with the age edit taking its panel's place, because the
    // edit is what gets placed and painted.
    const QList<QWidget*> fields = [this] {
        QList<QWidget*> out;
        for (const auto& row : m_headerRows)
            out << (row.second == m_agePanel ? m_age : row.second);
        return out;
    }();
    if (m_sheetStyle) {
        scrollToTop();
        setTabVisible(m_documentTab, true);
        setTabVisible(m_textTab, false);
        setTabVisible(m_headerTab, false);
        m_pages->setCurrentWidget(m_documentTab);
        layOutSheet();
        for (QWidget* f : fields)
            paintSheet(f, isReadOnly(f));
        const std::pair<QWidget*, Font> fonts[] = {
            {m_department, Bold}, {m_study, Bold},         {m_number, Underlined},
            {m_name, Underlined}, {m_sex, Underlined},     {m_address, Underlined},
            {m_card, Underlined}, {m_history, Underlined}, {m_anamnesis, Underlined},
        };
        for (const auto& [field, font] : fonts) {
            QFont f = field->font();
            f.setBold(font == Bold);
            f.setUnderline(font == Underlined);
            field->setFont(f);
        }
        // The sheet shows the date written out as on the printed form; the two-page style uses
        // dd.MM.yyyy.
        m_date->setDisplayFormat(QStringLiteral("d MMMM yyyy 'г.'"));
        auto* lower = static_cast<QVBoxLayout*>(m_sheetLower->layout());
        moveTo(m_memo, m_sheetLower);
        moveTo(m_conclusions, m_sheetLower);
        lower->addWidget(m_memo, 1);
        lower->addWidget(m_conclusions);
        for (QWidget* w :
             {static_cast<QWidget*>(m_memo), static_cast<QWidget*>(m_conclusions->list()),
              static_cast<QWidget*>(m_physicians->list())})
            paintSheet(w, false);
        // The memo's box from paintSheet is replaced by a styled panel frame.
        m_memo->setFrameShape(QFrame::StyledPanel);
    } else {
        setTabVisible(m_documentTab, false);
        setTabVisible(m_headerTab, true);
        setTabVisible(m_textTab, true);
        layOutHeaderTab();
        for (QWidget* f : fields)
            paintTwoPages(f, isReadOnly(f));
        m_date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        moveTo(m_memo, m_textTab);
        moveTo(m_conclusions, m_textTab);
        // The memo goes first in the text tab and takes the spare height; the conclusions follow
        // it.
        m_textLayout->insertWidget(0, m_memo, 1);
        m_textLayout->addWidget(m_conclusions);
        for (QWidget* w :
             {static_cast<QWidget*>(m_memo), static_cast<QWidget*>(m_conclusions->list())}) {
            // A default-constructed palette with a white base replaces the sheet's tooltip colour.
            QPalette p;
            p.setColor(QPalette::Base, Qt::white);
            w->setPalette(p);
        }
        m_physicians->list()->setPalette(QPalette());
    }
}

bool TProtocolPanel::eventFilter(QObject* watched, QEvent* event) {
    // Resizes are relaid out only in the sheet style, and false lets the sheet handle the resize
    // as usual.
    if (watched == m_sheet && event->type() == QEvent::Resize && m_sheetStyle) {
        layOutSheet();
        return false;
    }
    // Page Up goes back to the top of the sheet, Page Down to its end.
    QScrollBar* bar = m_scroll ? m_scroll->verticalScrollBar() : nullptr;
    // Page Up acts on release and Page Down on press. Both press and release are consumed, so the
    // bar's own paging never runs.
    if (watched == bar &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            if (key == Qt::Key_PageUp && event->type() == QEvent::KeyRelease)
                bar->setValue(0);
            if (key == Qt::Key_PageDown && event->type() == QEvent::KeyPress)
                bar->setValue(bar->maximum());
            return true;
        }
    }
    // Every other event goes on to its target unchanged.
    return false;
}
