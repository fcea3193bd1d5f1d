/*
 * The modal settings dialog with four tabs: the patient filter (letter and two check boxes, kept
 * in members for the caller to read after accept), the department's data (read by a query on each
 * show, the head saved in a transaction), the document (formats, title, page setup and pictures,
 * kept in program settings and a page-setup key) and the protocol editor's style, which is stored
 * and applied as soon as it is clicked. TRadioGroup turns a group box into radio buttons whose ids
 * are their positions, so stored integers map straight onto them. Initialise resets the filter and
 * loads both kinds of settings; showEvent reloads the document settings each time the dialog
 * appears, and SetPrinterButtonClick accepts before saving them. EachValue gathers read errors so
 * that one bad value keeps none of the others from loading.
 */
#include "settingsform.h"

#include "errorbox.h"
#include "kalverodatamodule.h"
#include "settingsstore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <tuple>

namespace {

// Sets the object name and hands the widget back, so it can wrap a new-expression in an
// assignment.
template <typename W> W* named(W* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

// The 32 letter captions, in the order CreateFilterPage lays them out on two rows.
const char* const kLetters[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К",
                                "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф", "Х",
                                "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я"};

const QString kOrientation = QStringLiteral("orientation");
const QString kHeader = QStringLiteral("header");
const QString kFooter = QStringLiteral("footer");
// A comma as the decimal separator, the form the margin validator accepts.
const QString kDefaultMargin = QStringLiteral("19,05");
// An index into the editor style group, whose items are built in CreateEditorPage.
const int kDefaultEditorStyle = 1; // "Две страницы"
// Two pictures of 60 mm to a row fill the width of A4 in portrait, beside the text's size.
const int kDefaultPicturesPerRow = 2;
const int kDefaultPictureHeight = 60;
// Program settings keys for the picture values, read in LoadDocumentSettings and written in
// SavePictureSettings.
const QString kPicturesPerRow = QStringLiteral("PicturesPerRow");
const QString kPictureHeight = QStringLiteral("PictureHeight");
const QString kPictureCaptions = QStringLiteral("PictureCaptions");

// Reads stored values one at a time: a value that cannot be read leaves its control at its
// default, and what went wrong is reported once the others have loaded, so that one bad value
// keeps no other from being read.
class EachValue {
public:
    // Only SettingsError is caught: the fallback puts the control back to its default and the
    // message is kept; any other exception leaves through the call.
    void operator()(const std::function<void()>& read, const std::function<void()>& fallback) {
        try {
            read();
        } catch (const SettingsError& e) {
            fallback();
            m_problems << QString::fromUtf8(e.what());
        }
    }
    // Throws one SettingsError with every message on its own line, or nothing when every read went
    // well; it must come after the last read so that none is skipped.
    void report() const {
        if (!m_problems.isEmpty())
            throw SettingsError(m_problems.join(u'\n'));
    }

private:
    QStringList m_problems;
};

} // namespace

// Each button's id is its position in items, so ItemIndex and SetItemIndex use the same 0-based
// numbers that are stored; the QButtonGroup is a child of the box and goes with it. Until
// something is set, no button is checked.
TRadioGroup::TRadioGroup(QGroupBox* b, const QStringList& items)
    : box(b), group(new QButtonGroup(b)) {
    auto* layout = new QVBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], box);
        group->addButton(radio, i);
        layout->addWidget(radio);
    }
}

// -1 when no button is checked.
int TRadioGroup::ItemIndex() const {
    return group->checkedId();
}

// An index with no button, such as 5 in a group of two, clears the selection instead. An exclusive
// group does not let its checked button be unchecked, so exclusivity is lifted for that one step
// and put back; afterwards ItemIndex gives -1.
void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* b = group->button(index)) {
        b->setChecked(true);
        return;
    }
    if (QAbstractButton* checked = group->checkedButton()) {
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

// The pages are built in tab order; all four are in place before the currentChanged connection, so
// the caption switch runs only for a tab the user picks.
TSettingsForm::TSettingsForm(TKalveroDataModule& dataModule, QWidget* parent)
    : QDialog(parent), m_dm(dataModule) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Настройки"));
    setModal(true);

    SettingsPageControl = named(new QTabWidget(this), QStringLiteral("SettingsPageControl"));
    // All four pages in view: no page behind arrows, no caption cut short.
    SettingsPageControl->setUsesScrollButtons(false);
    SettingsPageControl->setElideMode(Qt::ElideNone);
    SettingsPageControl->addTab(CreateFilterPage(), QStringLiteral("Фильтрация пациентов"));
    SettingsPageControl->addTab(CreateOtdeleniePage(), QStringLiteral("Данные отделения"));
    SettingsPageControl->addTab(CreatePrintPage(), QStringLiteral("Документ"));
    SettingsPageControl->addTab(CreateEditorPage(), QStringLiteral("Редактор протокола"));

    CancelButton =
        named(new QPushButton(QStringLiteral("Отменить"), this), QStringLiteral("CancelButton"));
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // On the editor page a choice is stored the moment it is clicked, so there the button is
    // captioned as a close rather than a cancel.
    connect(SettingsPageControl, &QTabWidget::currentChanged, this, [this] {
        CancelButton->setText(SettingsPageControl->currentWidget() == EditorTabSheet
                                  ? QStringLiteral("Закрыть")
                                  : QStringLiteral("Отменить"));
    });
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SettingsPageControl, 1);
    layout->addLayout(bottom);
    // Every page at its natural size; the user may make the dialog larger, never so small
    // that a group or a caption is cut.
    resize(sizeHint());
    // Centred on the primary screen; with no screen the dialog stays where the window system puts
    // it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TSettingsForm::~TSettingsForm() = default;

// Each letter button and the last one (column -1) store their own caption in FilterLetter and
// highlight it; the buttons are named Button1 to Button33 in the order they are made. Column -1
// selects the wider button, placed at column 15 and spanning three columns.
QWidget* TSettingsForm::CreateFilterPage() {
    FilterTabSheet = named(new QWidget, QStringLiteral("FilterTabSheet"));
    auto* layout = new QVBoxLayout(FilterTabSheet);
    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    int n = 0;
    auto addLetter = [&](const QString& caption, int row, int column) {
        auto* b =
            named(new QPushButton(caption, FilterTabSheet), QStringLiteral("Button%1").arg(++n));
        b->setFixedSize(column < 0 ? QSize(50, 25) : QSize(25, 25));
        grid->addWidget(b, row, column < 0 ? 15 : column, 1, column < 0 ? 3 : 1);
        connect(b, &QPushButton::clicked, this, [this, caption] {
            FilterLetter = caption;
            SelectFilterLetter(caption);
        });
        LetterButtons << b;
    };
    // The first 17 letters fill row 0 at columns 0 to 16; the other 15 go to row 1 at columns 0 to
    // 14, so index 17 lands at row 1, column 0 and index 31 at row 1, column 14, leaving columns
    // 15 to 17 for the last button.
    for (int i = 0; i < 32; ++i)
        addLetter(QString::fromUtf8(kLetters[i]), i < 17 ? 0 : 1, i < 17 ? i : i - 17);
    addLetter(QStringLiteral("Все"), 1, -1);
    layout->addLayout(grid);
    IssledovanieCheckBox =
        named(new QCheckBox(QStringLiteral("Ограничиться текущим исследованием"), FilterTabSheet),
              QStringLiteral("IssledovanieCheckBox"));
    NotPrintedCheckBox =
        named(new QCheckBox(QStringLiteral("Ограничиться неотпечатанными"), FilterTabSheet),
              QStringLiteral("NotPrintedCheckBox"));
    // The check boxes write their members on every toggle; showEvent sets them back from the
    // members when the dialog appears.
    connect(IssledovanieCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { FilterStudyOnly = on; });
    connect(NotPrintedCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { FilterNotPrinted = on; });
    layout->addWidget(IssledovanieCheckBox);
    layout->addWidget(NotPrintedCheckBox);
    layout->addStretch();
    SetFilterButton = named(new QPushButton(QStringLiteral("Применить"), FilterTabSheet),
                            QStringLiteral("SetFilterButton"));
    // Apply only closes with accept; the caller reads FilterLetter, FilterStudyOnly and
    // FilterNotPrinted afterwards.
    connect(SetFilterButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(SetFilterButton, 0, Qt::AlignRight);
    return FilterTabSheet;
}

// The department's name is read-only and drawn with the button colour, like a disabled field; only
// the head is editable and only the head is saved by OKButtonClick.
QWidget* TSettingsForm::CreateOtdeleniePage() {
    OtdelenieTabSheet = named(new QWidget, QStringLiteral("OtdelenieTabSheet"));
    auto* layout = new QVBoxLayout(OtdelenieTabSheet);
    auto* form = new QFormLayout;
    OtdelenieNameEdit =
        named(new QLineEdit(OtdelenieTabSheet), QStringLiteral("OtdelenieNameEdit"));
    OtdelenieNameEdit->setReadOnly(true);
    QPalette grey = OtdelenieNameEdit->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Button));
    OtdelenieNameEdit->setPalette(grey);
    OtdelenieHeadEdit =
        named(new QLineEdit(OtdelenieTabSheet), QStringLiteral("OtdelenieHeadEdit"));
    form->addRow(QStringLiteral("Отделение"), OtdelenieNameEdit);
    form->addRow(QStringLiteral("Заведующий"), OtdelenieHeadEdit);
    layout->addLayout(form);
    layout->addStretch();
    OKButton = named(new QPushButton(QStringLiteral("Сохранить изменения"), OtdelenieTabSheet),
                     QStringLiteral("OKButton"));
    connect(OKButton, &QPushButton::clicked, this, &TSettingsForm::OKButtonClick);
    layout->addWidget(OKButton, 0, Qt::AlignRight);
    return OtdelenieTabSheet;
}

QWidget* TSettingsForm::CreatePrintPage() {
    PrintTabSheet = named(new QWidget, QStringLiteral("PrintTabSheet"));
    auto* layout = new QVBoxLayout(PrintTabSheet);
    auto* title = new QHBoxLayout;
    TitleEdit = named(new QLineEdit(PrintTabSheet), QStringLiteral("TitleEdit"));
    title->addWidget(new QLabel(QStringLiteral("Заголовок"), PrintTabSheet));
    title->addWidget(TitleEdit);
    layout->addLayout(title);

    // m_groups owns each TRadioGroup; the raw pointer returned is what the members keep, valid as
    // long as the dialog lives.
    auto group = [this](const char* name, const QString& caption, const QStringList& items,
                        QWidget* parent) {
        auto* box = named(new QGroupBox(caption, parent), QString::fromLatin1(name));
        m_groups.push_back(std::make_unique<TRadioGroup>(box, items));
        return m_groups.back().get();
    };
    auto* formats = new QHBoxLayout;
    // Named by what opens the document: the program's own print window, or LibreOffice.
    ProtocolFormatRadioGroup = group(
        "ProtocolFormatRadioGroup", QStringLiteral("Формат протокола"),
        {QStringLiteral("Просмотр и печать (HTML)"), QStringLiteral("LibreOffice Writer (RTF)")},
        PrintTabSheet);
    ReportFormatRadioGroup = group("ReportFormatRadioGroup", QStringLiteral("Формат отчета"),
                                   {QStringLiteral("Просмотр и печать (HTML)"),
                                    QStringLiteral("LibreOffice Calc (HTML)"),
                                    QStringLiteral("LibreOffice Writer (RTF)")},
                                   PrintTabSheet);
    // Both formats start at their first item until LoadDocumentSettings puts the stored ones in.
    ProtocolFormatRadioGroup->SetItemIndex(0);
    ReportFormatRadioGroup->SetItemIndex(0);
    formats->addWidget(ProtocolFormatRadioGroup->box);
    formats->addWidget(ReportFormatRadioGroup->box);
    layout->addLayout(formats);

    auto* page =
        new QGroupBox(QStringLiteral("Параметры страницы (для просмотра и печати)"), PrintTabSheet);
    auto* pageLayout = new QGridLayout(page);
    auto* headers = new QGroupBox(QStringLiteral("Колонтитулы"), page);
    auto* headersForm = new QFormLayout(headers);
    HeaderEdit = named(new QLineEdit(headers), QStringLiteral("HeaderEdit"));
    FooterEdit = named(new QLineEdit(headers), QStringLiteral("FooterEdit"));
    headersForm->addRow(QStringLiteral("Верхний колонтитул"), HeaderEdit);
    headersForm->addRow(QStringLiteral("Нижний колонтитул"), FooterEdit);
    auto* codes = new QLabel(QStringLiteral("&w — заголовок, &p — страница, &P — всего страниц,\n"
                                            "&d — дата, &t — время, && — знак &,\n"
                                            "&b — дальше по центру, ещё раз &b — справа"),
                             headers);
    // Plain text, so the codes are shown literally rather than read as rich text.
    codes->setTextFormat(Qt::PlainText);
    headersForm->addRow(codes);
    OrientationRadioGroup = group("OrientationRadioGroup", QStringLiteral("Ориентация"),
                                  {QStringLiteral("Книжная"), QStringLiteral("Альбомная")}, page);
    auto* margins = new QGroupBox(QStringLiteral("Поля (миллиметры)"), page);
    auto* marginsForm = new QGridLayout(margins);
    // Labels go into even grid columns and edits into the odd ones beside them: column 1 puts its
    // label at 2 and its edit at 3.
    auto margin = [&](const char* name, const QString& caption, int row, int column) {
        auto* e = named(new QLineEdit(margins), QString::fromLatin1(name));
        // A number as typed, not the blanks of a mask ("19 ,05").
        e->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("\\d{0,3}(,\\d{0,3})?")), e));
        e->setMaxLength(7);
        marginsForm->addWidget(new QLabel(caption, margins), row, column * 2);
        marginsForm->addWidget(e, row, column * 2 + 1);
        return e;
    };
    MaskEditLeft = margin("MaskEditLeft", QStringLiteral("Левое"), 0, 0);
    MaskEditRight = margin("MaskEditRight", QStringLiteral("Правое"), 0, 1);
    MaskEditTop = margin("MaskEditTop", QStringLiteral("Верхнее"), 1, 0);
    MaskEditBottom = margin("MaskEditBottom", QStringLiteral("Нижнее"), 1, 1);
    pageLayout->addWidget(headers, 0, 0, 1, 2);
    pageLayout->addWidget(OrientationRadioGroup->box, 1, 0);
    pageLayout->addWidget(margins, 1, 1);
    layout->addWidget(page);
    layout->addWidget(CreatePicturesBox(PrintTabSheet));
    // Page setup values exist only once the print window has written them.
    for (QWidget* w : {static_cast<QWidget*>(OrientationRadioGroup->box),
                       static_cast<QWidget*>(HeaderEdit), static_cast<QWidget*>(FooterEdit),
                       static_cast<QWidget*>(MaskEditLeft), static_cast<QWidget*>(MaskEditRight),
                       static_cast<QWidget*>(MaskEditTop), static_cast<QWidget*>(MaskEditBottom)})
        SetPageSetupEnabled(w, false);

    auto* buttons = new QHBoxLayout;
    SetDefaultButton = named(new QPushButton(QStringLiteral("По умолчанию"), PrintTabSheet),
                             QStringLiteral("SetDefaultButton"));
    SetPrinterButton = named(new QPushButton(QStringLiteral("Применить"), PrintTabSheet),
                             QStringLiteral("SetPrinterButton"));
    // Defaults only fill the controls; nothing is stored until Apply.
    connect(SetDefaultButton, &QPushButton::clicked, this, &TSettingsForm::SetDefaults);
    connect(SetPrinterButton, &QPushButton::clicked, this, &TSettingsForm::SetPrinterButtonClick);
    buttons->addStretch();
    buttons->addWidget(SetDefaultButton);
    buttons->addWidget(SetPrinterButton);
    layout->addLayout(buttons);
    return PrintTabSheet;
}

// Per row is limited to 2 or 3 and the height to 20 to 150 mm; the defaults are set here so the
// controls hold them before anything is loaded.
QWidget* TSettingsForm::CreatePicturesBox(QWidget* parent) {
    auto* box = named(new QGroupBox(QStringLiteral("Снимки в протоколе"), parent),
                      QStringLiteral("PicturesGroupBox"));
    auto* row = new QHBoxLayout(box);
    PicturesPerRowEdit = named(new QSpinBox(box), QStringLiteral("PicturesPerRowEdit"));
    PicturesPerRowEdit->setRange(2, 3);
    PictureHeightEdit = named(new QSpinBox(box), QStringLiteral("PictureHeightEdit"));
    PictureHeightEdit->setRange(20, 150);
    PictureHeightEdit->setSuffix(QStringLiteral(" мм"));
    PictureCaptionsCheckBox = named(new QCheckBox(QStringLiteral("Печатать подписи"), box),
                                    QStringLiteral("PictureCaptionsCheckBox"));
    row->addWidget(new QLabel(QStringLiteral("В ряду"), box));
    row->addWidget(PicturesPerRowEdit);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("Высота"), box));
    row->addWidget(PictureHeightEdit);
    row->addSpacing(12);
    row->addWidget(PictureCaptionsCheckBox);
    row->addStretch();
    SetPictureDefaults();
    return box;
}

void TSettingsForm::SetPictureDefaults() {
    PicturesPerRowEdit->setValue(kDefaultPicturesPerRow);
    PictureHeightEdit->setValue(kDefaultPictureHeight);
    PictureCaptionsCheckBox->setChecked(true);
}

// The caption flag is stored as 1 or 0, and LoadDocumentSettings takes any non-zero value as on.
void TSettingsForm::SavePictureSettings() {
    if (auto key = SettingsStore::programKey(true)) {
        key->setValue(kPicturesPerRow, PicturesPerRowEdit->value());
        key->setValue(kPictureHeight, PictureHeightEdit->value());
        key->setValue(kPictureCaptions, PictureCaptionsCheckBox->isChecked() ? 1 : 0);
    }
}

int TSettingsForm::PicturesPerRow() const {
    return PicturesPerRowEdit->value();
}
int TSettingsForm::PictureHeight() const {
    return PictureHeightEdit->value();
}
bool TSettingsForm::PictureCaptions() const {
    return PictureCaptionsCheckBox->isChecked();
}

// The group is made directly here, since the group helper is local to CreatePrintPage. idClicked
// comes only from a user's click, not from SetItemIndex, so loading the stored style does not
// write it back.
QWidget* TSettingsForm::CreateEditorPage() {
    EditorTabSheet = named(new QWidget, QStringLiteral("EditorTabSheet"));
    auto* layout = new QVBoxLayout(EditorTabSheet);
    auto* box = named(new QGroupBox(QStringLiteral("Стили"), EditorTabSheet),
                      QStringLiteral("EditorStyleRadioGroup"));
    m_groups.push_back(std::make_unique<TRadioGroup>(
        box, QStringList{QStringLiteral("Лист"), QStringLiteral("Две страницы")}));
    EditorStyleRadioGroup = m_groups.back().get();
    EditorStyleRadioGroup->SetItemIndex(kDefaultEditorStyle);
    connect(EditorStyleRadioGroup->group, &QButtonGroup::idClicked, this,
            [this] { guarded(this, [this] { EditorStyleChange(); }); });
    layout->addWidget(box);
    layout->addStretch();
    return EditorTabSheet;
}

// The enabled state also decides what SaveDocumentSettings writes, so a control is enabled exactly
// when its value was found in the page setup; disabled line edits take the button colour as their
// background.
void TSettingsForm::SetPageSetupEnabled(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    if (qobject_cast<QLineEdit*>(control)) {
        QPalette p = control->palette();
        p.setColor(QPalette::Base, enabled ? QApplication::palette().color(QPalette::Base)
                                           : QApplication::palette().color(QPalette::Button));
        control->setPalette(p);
    }
}

// The two loads are guarded separately, so a failure in the document settings still lets the
// editor style load and be applied.
void TSettingsForm::Initialise() {
    FilterLetter.clear();
    FilterStudyOnly = false;
    FilterNotPrinted = false;
    SelectFilterLetter(QString());
    guarded(parentWidget(), [this] { LoadDocumentSettings(); });
    guarded(parentWidget(), [this] { LoadEditorStyle(); });
}

// Each program-key read goes through EachValue with a fallback to its control's default, so a
// value of the wrong type neither stops the others nor leaves the control half set.
void TSettingsForm::LoadDocumentSettings() {
    EachValue each;
    if (auto key = SettingsStore::programKey(false)) {
        each(
            [&] {
                if (auto v = SettingsStore::readInteger(*key, QStringLiteral("ProtocolFormat")))
                    ProtocolFormatRadioGroup->SetItemIndex(*v);
            },
            [this] { ProtocolFormatRadioGroup->SetItemIndex(0); });
        each(
            [&] {
                if (auto v = SettingsStore::readInteger(*key, QStringLiteral("ReportFormat")))
                    ReportFormatRadioGroup->SetItemIndex(*v);
            },
            [this] { ReportFormatRadioGroup->SetItemIndex(0); });
        // A value out of range takes the nearest the control allows.
        const std::tuple<QString, QSpinBox*, int> pictures[] = {
            {kPicturesPerRow, PicturesPerRowEdit, kDefaultPicturesPerRow},
            {kPictureHeight, PictureHeightEdit, kDefaultPictureHeight}};
        // The same read and fallback for both spin boxes, taken from the key names and defaults in
        // the table above.
        for (const auto& [name, edit, fallback] : pictures)
            each(
                [&] {
                    if (auto v = SettingsStore::readInteger(*key, name))
                        edit->setValue(*v);
                },
                [&] { edit->setValue(fallback); });
        each(
            [&] {
                if (auto v = SettingsStore::readInteger(*key, kPictureCaptions))
                    PictureCaptionsCheckBox->setChecked(*v != 0);
            },
            [this] { PictureCaptionsCheckBox->setChecked(true); });
    }
    if (auto key = SettingsStore::programKey(false))
        if (auto v = SettingsStore::readString(*key, QStringLiteral("Title")))
            TitleEdit->setText(*v);
    // Without a page-setup key, the page controls keep the state they had, and any read errors so
    // far are reported.
    const auto page = SettingsStore::pageSetupKey();
    if (!page) {
        each.report();
        return;
    }
    // An orientation that is no number counts as absent.
    bool orientationOk = false;
    // The orientation is stored as a 1-based number: "2" selects index 1. A value that is no
    // number counts as absent and disables the group; a number with no button, such as "3", clears
    // the selection.
    const int orientation = page->value(kOrientation).toString().trimmed().toInt(&orientationOk);
    const bool hasOrientation = page->contains(kOrientation) && orientationOk;
    if (hasOrientation)
        OrientationRadioGroup->SetItemIndex(orientation - 1);
    SetPageSetupEnabled(OrientationRadioGroup->box, hasOrientation);
    // Header and footer are shown as SettingsStore::pageCode gives them, and each edit is enabled
    // only when its key is present.
    for (auto [name, edit] : {std::pair{kHeader, HeaderEdit}, std::pair{kFooter, FooterEdit}}) {
        const bool has = page->contains(name);
        if (has)
            edit->setText(SettingsStore::pageCode(page->value(name).toString()));
        SetPageSetupEnabled(edit, has);
    }
    const std::pair<QString, QLineEdit*> margins[] = {
        {QStringLiteral("margin_left"), MaskEditLeft},
        {QStringLiteral("margin_right"), MaskEditRight},
        {QStringLiteral("margin_top"), MaskEditTop},
        {QStringLiteral("margin_bottom"), MaskEditBottom},
    };
    // Each margin is enabled by its key's presence; the conversion runs inside EachValue, so a
    // SettingsError from it puts the default margin in that edit and is reported with the rest.
    for (const auto& [name, edit] : margins) {
        const bool has = page->contains(name);
        SetPageSetupEnabled(edit, has);
        if (has)
            each([&] { edit->setText(marginToMillimetres(page->value(name).toString())); },
                 [edit] { edit->setText(kDefaultMargin); });
    }
    each.report();
}

// The key is opened with true, as for writes. The style is applied through the callback even when
// the read failed, in which case it is the default set by the fallback.
void TSettingsForm::LoadEditorStyle() {
    EachValue each;
    if (auto key = SettingsStore::programKey(true))
        each(
            [&] {
                if (auto v = SettingsStore::readInteger(*key, QStringLiteral("editor_style")))
                    EditorStyleRadioGroup->SetItemIndex(*v);
            },
            [this] { EditorStyleRadioGroup->SetItemIndex(kDefaultEditorStyle); });
    if (applyEditorStyle)
        applyEditorStyle(EditorStyleRadioGroup->ItemIndex());
    each.report();
}

// Formats, title and pictures go to program settings; in the page setup only values whose controls
// are enabled are written, that is those that were there when the settings were loaded.
void TSettingsForm::SaveDocumentSettings() {
    if (auto key = SettingsStore::programKey(true)) {
        key->setValue(QStringLiteral("ProtocolFormat"), ProtocolFormatRadioGroup->ItemIndex());
        key->setValue(QStringLiteral("ReportFormat"), ReportFormatRadioGroup->ItemIndex());
    }
    if (auto key = SettingsStore::programKey(true))
        key->setValue(QStringLiteral("Title"), TitleEdit->text());
    SavePictureSettings();
    auto page = SettingsStore::pageSetupKey();
    if (!page)
        return;
    if (OrientationRadioGroup->box->isEnabled())
        page->setValue(kOrientation, QString::number(OrientationRadioGroup->ItemIndex() + 1));
    if (HeaderEdit->isEnabled())
        page->setValue(kHeader, HeaderEdit->text());
    if (FooterEdit->isEnabled())
        page->setValue(kFooter, FooterEdit->text());
    const std::pair<QString, QLineEdit*> margins[] = {
        {QStringLiteral("margin_left"), MaskEditLeft},
        {QStringLiteral("margin_right"), MaskEditRight},
        {QStringLiteral("margin_top"), MaskEditTop},
        {QStringLiteral("margin_bottom"), MaskEditBottom},
    };
    // Margins are converted and written in the order left, right, top, bottom.
    for (const auto& [name, edit] : margins)
        if (edit->isEnabled()) {
            page->setValue(name, millimetresToMargin(edit->text()));
            page->sync(); // what came before a failing margin stays written
        }
}

// Only the controls change: page-setup edits that are disabled get the defaults too but stay
// disabled, so SaveDocumentSettings does not write them.
void TSettingsForm::SetDefaults() {
    TitleEdit->clear();
    OrientationRadioGroup->SetItemIndex(0);
    HeaderEdit->setText(SettingsStore::kDefaultHeader);
    FooterEdit->setText(SettingsStore::kDefaultFooter);
    for (QLineEdit* e : {MaskEditLeft, MaskEditRight, MaskEditTop, MaskEditBottom})
        e->setText(kDefaultMargin);
    ProtocolFormatRadioGroup->SetItemIndex(0);
    ReportFormatRadioGroup->SetItemIndex(0);
    SetPictureDefaults();
}

// The button whose caption matches is made bold and underlined and all others plain; an empty
// letter leaves none marked.
void TSettingsForm::SelectFilterLetter(const QString& letter) {
    for (QPushButton* b : LetterButtons) {
        QFont f = b->font();
        const bool current = !letter.isEmpty() && b->text() == letter;
        f.setBold(current);
        f.setUnderline(current);
        b->setFont(f);
    }
}

// These return -1 when the group has nothing checked.
int TSettingsForm::ProtocolFormat() const {
    return ProtocolFormatRadioGroup->ItemIndex();
}
int TSettingsForm::ReportFormat() const {
    return ReportFormatRadioGroup->ItemIndex();
}
int TSettingsForm::EditorStyle() const {
    return EditorStyleRadioGroup->ItemIndex();
}

// The style is stored and applied at once, with no Apply needed.
void TSettingsForm::EditorStyleChange() {
    if (auto key = SettingsStore::programKey(true))
        key->setValue(QStringLiteral("editor_style"), EditorStyleRadioGroup->ItemIndex());
    if (applyEditorStyle)
        applyEditorStyle(EditorStyleRadioGroup->ItemIndex());
}

// Each time the dialog appears, the check boxes are set from the filter members, the department is
// read for OtdelenieID with OrganizatsiaID 1 (both fields empty when no row comes back), and the
// document settings are loaded again, so edits not applied before the last close are replaced by
// what is stored.
void TSettingsForm::showEvent(QShowEvent* event) {
    IssledovanieCheckBox->setChecked(FilterStudyOnly);
    NotPrintedCheckBox->setChecked(FilterNotPrinted);
    guarded(this, [this] {
        Statement& q = m_dm.ADOQueryOtdelenie;
        q.bind(QStringLiteral("OtdelenieID"), OtdelenieID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .open();
        const bool found = q.next();
        OtdelenieNameEdit->setText(found ? q.text(QStringLiteral("OtdelenieName")) : QString());
        OtdelenieHeadEdit->setText(found ? q.text(QStringLiteral("OtdelenieHead")) : QString());
        q.close();
    });
    SelectFilterLetter(FilterLetter);
    guarded(this, [this] { LoadDocumentSettings(); });
    QDialog::showEvent(event);
}

void TSettingsForm::OKButtonClick() {
    guarded(parentWidget(), [this] {
        // The head's update runs inside a transaction on the module's connection, bound to the
        // same OtdelenieID that showEvent read.
        Transaction::run(m_dm.ADOConnection, [this] {
            m_dm.ADOQueryOtdelenieUdate
                .bind(QStringLiteral("OtdelenieHead"), OtdelenieHeadEdit->text())
                .bind(QStringLiteral("OtdelenieID"), OtdelenieID)
                .execute();
        });
    });
    // Ends the dialog with Yes, a result distinct from accept, after the guarded update has run.
    done(Yes);
}

void TSettingsForm::SetPrinterButtonClick() {
    // The dialog closes with OK even when a margin cannot be stored.
    accept();
    // Saving comes after accept, so the errors are guarded against the parent widget instead of
    // the dialog that has just closed.
    guarded(parentWidget(), [this] { SaveDocumentSettings(); });
}
