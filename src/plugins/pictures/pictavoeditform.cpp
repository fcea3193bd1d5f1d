/*
 * Shows the pictures stored for the current protocol and attaches new ones from files. The left
 * side lists the stored pictures. ImageIDs, Marks and the combo box items are parallel by index,
 * and m_markIndex is the entry whose mark the check box and caption edit show, or -1. The right
 * side holds one file read from disk, which AddButton stores through the data module before the
 * list is reread. Every edit of a mark stores the whole list, so list position becomes print
 * order. Picture hashes are compared with the archive's keys to draw the icons. TPictureViewForm
 * shows a picture at a zoom the user can change.
 */
#include "pictavoeditform.h"

#include "errorbox.h"
#include "moduleframe.h"
#include "pictavodatamodule.h"
#include "privatefile.h"
#include "prompts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace pictavo {

namespace {

// A file larger than this is no examination picture; reading it would only exhaust memory.
// A physician's largest still, 50 megapixels at the finest JPEG quality, is about 25 MB; a
// larger file is no examination picture, and would cost a server read of many seconds.
constexpr qint64 kMaxFileBytes = 32LL * 1024 * 1024;

// The size is checked before readAll, so an oversized file is never loaded. The limit is 33554432
// bytes, and a 40 MiB file is reported as "40.0" MB against a limit of 32.
QByteArray readPictureFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PictavoError(
            QStringLiteral("Невозможно прочитать файл %1:\n%2").arg(path, file.errorString()));
    if (file.size() > kMaxFileBytes)
        throw PictavoError(
            QStringLiteral("Файл %1 слишком велик для снимка: %2 МБ, а снимок может занимать не "
                           "больше %3 МБ.")
                .arg(path)
                .arg(double(file.size()) / (1024 * 1024), 0, 'f', 1)
                .arg(kMaxFileBytes / (1024 * 1024)));
    QByteArray bytes = file.readAll();
    // readAll can return fewer bytes than the file holds when a read fails, so the device error is
    // checked before the bytes are used.
    if (file.error() != QFileDevice::NoError)
        throw PictavoError(
            QStringLiteral("Невозможно прочитать файл %1:\n%2").arg(path, file.errorString()));
    return bytes;
}

// Marks in the list the pictures that go on the printed protocol.
// A check, and for a picture the archive holds a second one beside it (as a mail client marks
// a message delivered).
QIcon inProtocolIcon(bool archived) {
    // The archived icon is 6 pixels wider, so the second check, drawn 6 pixels to the right, fits
    // beside the first.
    QPixmap check(archived ? 18 : 12, 12);
    check.fill(Qt::transparent);
    QPainter p(&check);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 120, 50), 2));
    p.drawPolyline(QPolygonF({QPointF(2, 6.5), QPointF(5, 9.5), QPointF(10, 2.5)}));
    if (archived) {
        p.setPen(QPen(QColor(40, 90, 170), 2));
        p.drawPolyline(QPolygonF({QPointF(8, 6.5), QPointF(11, 9.5), QPointF(16, 2.5)}));
    }
    return QIcon(check);
}

} // namespace

// The glyph is drawn in 16×16 units and scaled to `side`; for side 32 every coordinate and pen
// width is doubled.
QImage PictavoGlyph(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 16.0, side / 16.0);
    p.setPen(QPen(QColor(40, 60, 90), 1));
    p.setBrush(QColor(90, 130, 190));
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
    p.drawRect(QRectF(5.5, 2.5, 5, 2));
    p.setBrush(QColor(230, 240, 250));
    p.drawEllipse(QPointF(8, 9), 3, 3);
    p.setBrush(QColor(200, 80, 70));
    p.drawEllipse(QPointF(8, 9), 1.2, 1.2);
    return image;
}

// The fixed size is kSide plus the frame on both sides, so a picture decoded to fit kSide×kSide
// shows without changing the layout.
TPictureBox::TPictureBox(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    const int frame = 2 * frameWidth();
    setFixedSize(kSide + frame, kSide + frame);
}

// A picture that cannot be shown leaves its notice as the box text; the notice is the tooltip
// either way.
void TPictureBox::setPicture(const DecodedPicture& picture) {
    m_picture = picture.image;
    m_notice = picture.message;
    setToolTip(m_notice);
    if (picture.shown())
        setPixmap(QPixmap::fromImage(m_picture));
    else
        setText(m_notice);
}

void TPictureBox::clearPicture() {
    m_picture = QImage();
    m_notice.clear();
    setToolTip(QString());
    clear();
}

void TPictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

// Builds the widgets and layouts, wires each signal through guarded, then reads the list and
// selects its first entry.
TPictavoEditForm::TPictavoEditForm(TPictavoDataModule& dataModule, QWidget* parent)
    : QDialog(parent), m_dm(dataModule) {
    setObjectName(QStringLiteral("PictavoEditForm"));
    setWindowTitle(QStringLiteral("Снимки"));
    setWindowIcon(QIcon(QPixmap::fromImage(PictavoGlyph(32))));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    AboutAction = new QAction(style()->standardIcon(QStyle::SP_MessageBoxInformation),
                              QStringLiteral("О программе"), this);
    AboutAction->setObjectName(QStringLiteral("AboutAction"));
    AboutAction->setToolTip(QStringLiteral("О программе"));
    connect(AboutAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { AboutActionExecute(); }); });

    ActionMainMenuBar = new QMenuBar(this);
    ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    ActionMainMenuBar->addMenu(QStringLiteral("Справка"))->addAction(AboutAction);
    // The menu bar stays hidden; AboutAction is reached through the toolbar, which is the layout's
    // menu bar.
    ActionMainMenuBar->hide();

    ActionToolBar = new QToolBar(this);
    ActionToolBar->setObjectName(QStringLiteral("ActionToolBar"));
    ActionToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ActionToolBar->setMovable(false);
    ActionToolBar->addAction(AboutAction);

    Image2 = new TPictureBox(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    ImageListComboBox = new QComboBox(this);
    ImageListComboBox->setObjectName(QStringLiteral("ImageListComboBox"));
    ImageListComboBox->setEditable(true);
    ImageListComboBox->setInsertPolicy(QComboBox::NoInsert); // the text only proposes a name
    SaveButton = new QPushButton(QStringLiteral("Выгрузить снимок"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    DeleteButton = new QPushButton(QStringLiteral("Удалить снимок"), this);
    DeleteButton->setObjectName(QStringLiteral("DeleteButton"));
    AddButton = new QPushButton(QStringLiteral("<<"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    AddButton->setToolTip(QStringLiteral("Привязать снимок к протоколу"));
    // Stays disabled until LoadButtonClick has read a file that can be shown.
    AddButton->setEnabled(false);
    Image1 = new TPictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    CommentEdit = new QLineEdit(QStringLiteral("Снимок"), this);
    CommentEdit->setObjectName(QStringLiteral("CommentEdit"));
    LoadButton = new QPushButton(QStringLiteral("Загрузить снимок"), this);
    LoadButton->setObjectName(QStringLiteral("LoadButton"));
    ArchiveButton = new QPushButton(QStringLiteral("Отправить в архив"), this);
    ArchiveButton->setObjectName(QStringLiteral("ArchiveButton"));
    ArchiveButton->setToolTip(
        QStringLiteral("Отправить снимки протокола и сам протокол в архив изображений больницы"));
    // ReadArchived shows this button only when the archive answers.
    ArchiveButton->hide();

    InProtocolCheckBox = new QCheckBox(QStringLiteral("В протокол"), this);
    InProtocolCheckBox->setObjectName(QStringLiteral("InProtocolCheckBox"));
    InProtocolCheckBox->setToolTip(QStringLiteral("Печатать снимок в протоколе"));
    UpButton = new QPushButton(QStringLiteral("▲"), this);
    UpButton->setObjectName(QStringLiteral("UpButton"));
    UpButton->setToolTip(QStringLiteral("Выше в списке и в протоколе"));
    DownButton = new QPushButton(QStringLiteral("▼"), this);
    DownButton->setObjectName(QStringLiteral("DownButton"));
    DownButton->setToolTip(QStringLiteral("Ниже в списке и в протоколе"));
    for (QPushButton* b : {UpButton, DownButton})
        b->setFixedWidth(b->fontMetrics().height() * 2);
    CaptionEdit = new QLineEdit(this);
    CaptionEdit->setObjectName(QStringLiteral("CaptionEdit"));
    CaptionEdit->setPlaceholderText(QStringLiteral("Подпись в протоколе"));
    CaptionEdit->setMaxLength(200);

    auto* left = new QVBoxLayout;
    left->addWidget(Image2);
    left->addWidget(ImageListComboBox);
    auto* mark = new QHBoxLayout;
    mark->addWidget(InProtocolCheckBox);
    mark->addStretch();
    mark->addWidget(UpButton);
    mark->addWidget(DownButton);
    left->addLayout(mark);
    left->addWidget(CaptionEdit);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(SaveButton);
    listButtons->addWidget(DeleteButton);
    left->addLayout(listButtons);
    left->addWidget(ArchiveButton);
    auto* right = new QVBoxLayout;
    right->addWidget(Image1);
    right->addWidget(CommentEdit);
    right->addWidget(LoadButton);
    auto* pictures = new QHBoxLayout;
    pictures->addLayout(left);
    pictures->addStretch();
    pictures->addWidget(AddButton, 0, Qt::AlignVCenter);
    pictures->addStretch();
    pictures->addLayout(right);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setMenuBar(ActionToolBar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 6, 8, 8);
    body->addLayout(pictures);
    main->addLayout(body);
    setFixedSize(sizeHint().expandedTo(QSize(474, 307)));

    // Every handler runs inside guarded, the same wrapper the constructor uses around FillLists.
    connect(ImageListComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        guarded(this, [this, index] { ImageListComboBoxChange(index); });
    });
    connect(LoadButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { LoadButtonClick(); }); });
    connect(AddButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { AddButtonClick(); }); });
    connect(DeleteButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { DeleteButtonClick(); }); });
    connect(SaveButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { SaveButtonClick(); }); });
    connect(ArchiveButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { ArchiveButtonClick(); }); });
    connect(InProtocolCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        guarded(this, [this, checked] { InProtocolCheckBoxClick(checked); });
    });
    connect(CaptionEdit, &QLineEdit::editingFinished, this,
            [this] { guarded(this, [this] { CaptionEditExit(); }); });
    connect(UpButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { MoveButtonClick(-1); }); });
    connect(DownButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { MoveButtonClick(1); }); });
    // Double clicks open the bytes already held for each box, so no query runs to open the viewer.
    connect(Image2, &TPictureBox::doubleClicked, this, [this] {
        guarded(this, [this] { ImageDblClick(m_storedBytes, ImageListComboBox->currentText()); });
    });
    connect(Image1, &TPictureBox::doubleClicked, this, [this] {
        guarded(this, [this] { ImageDblClick(m_loadedBytes, CommentEdit->text()); });
    });

    // A list that fails half-way is shown as far as it came, and the window still opens.
    guarded(parent, [this] {
        FillLists();
        if (!ImageIDs.isEmpty())
            Select(0);
    });
    // Runs outside the guarded block, so the mark controls are set even when FillLists threw
    // before Select.
    ShowMark(ImageListComboBox->currentIndex());
}

// The caption is saved in its own guarded call, so a failed save does not keep the dialog from
// closing.
void TPictavoEditForm::done(int result) {
    // A caption typed and the window closed at once is kept all the same.
    guarded(this, [this] { CaptionEditExit(); });
    QDialog::done(result);
}

QString TPictavoEditForm::OpenFilter() {
    return QStringLiteral("*.jpg (*.jpg *.JPG);;*.jpeg (*.jpeg *.JPEG);;All (*)");
}

void TPictavoEditForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the parent's screen when there is a parent, otherwise on the primary screen.
    if (const QScreen* screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    guarded(this, [this] { FormShow(); });
}

void TPictavoEditForm::FormShow() {
    if (ImageIDs.isEmpty())
        SetListButtons(false);
}

void TPictavoEditForm::SetListButtons(bool enabled) {
    SaveButton->setEnabled(enabled);
    DeleteButton->setEnabled(enabled);
}

// Also sets m_markIndex, which the mark handlers check before writing. Worked example: with 3
// entries, index 0 disables Up only and index 2 disables Down only; -1 disables every mark
// control.
void TPictavoEditForm::ShowMark(int index) {
    const bool shown = index >= 0 && index < Marks.size();
    m_markIndex = shown ? index : -1;
    const QSignalBlocker quiet(InProtocolCheckBox);
    InProtocolCheckBox->setChecked(shown && Marks[index].inProtocol);
    CaptionEdit->setText(shown ? Marks[index].caption : QString());
    InProtocolCheckBox->setEnabled(shown);
    CaptionEdit->setEnabled(shown);
    UpButton->setEnabled(shown && index > 0);
    DownButton->setEnabled(shown && index + 1 < Marks.size());
}

// The whole list is written each time, so each picture's position becomes its PrintOrder; the
// icons are then redrawn from Marks.
void TPictavoEditForm::StoreMarks() {
    m_dm.StoreDocumentMarks(ImageIDs, Marks);
    ShowInProtocolIcons();
}

void TPictavoEditForm::InProtocolCheckBoxClick(bool checked) {
    if (m_markIndex < 0)
        return;
    Marks[m_markIndex].inProtocol = checked;
    // The caption typed goes with the check, whichever the user did last.
    Marks[m_markIndex].caption = CaptionEdit->text().trimmed();
    StoreMarks();
}

// Nothing is stored when the trimmed text equals the stored caption, so losing focus without an
// edit writes nothing.
void TPictavoEditForm::CaptionEditExit() {
    if (m_markIndex < 0 || m_markIndex >= Marks.size())
        return;
    const QString caption = CaptionEdit->text().trimmed();
    if (caption == Marks[m_markIndex].caption)
        return;
    Marks[m_markIndex].caption = caption;
    StoreMarks();
}

// Worked example: Up on entry 1 swaps entries 1 and 0 and selects 0. The pending caption is saved
// first, so it stays with its picture. The combo box's signals are blocked, so the picture is not
// reloaded; the selection still names the same picture.
void TPictavoEditForm::MoveButtonClick(int step) {
    const int from = m_markIndex, to = from + step;
    if (from < 0 || to < 0 || to >= Marks.size() || to >= ImageIDs.size())
        return;
    CaptionEditExit();
    ImageIDs.swapItemsAt(from, to);
    Marks.swapItemsAt(from, to);
    {
        const QSignalBlocker quiet(ImageListComboBox);
        const QString moved = ImageListComboBox->itemText(from);
        ImageListComboBox->setItemText(from, ImageListComboBox->itemText(to));
        ImageListComboBox->setItemText(to, moved);
        ImageListComboBox->setCurrentIndex(to);
    }
    ShowMark(to);
    StoreMarks();
}

// ImageIDs, Marks and the combo texts are filled from the same ListImages call, which keeps the
// three lists parallel.
void TPictavoEditForm::FillLists() {
    // A caption typed belongs to the picture it was typed for, before the list changes.
    CaptionEditExit();
    m_markIndex = -1;
    const QSignalBlocker quiet(ImageListComboBox);
    QStringList items;
    // A failure keeps what was read and is shown; the window stays usable.
    const auto refill = [&] {
        ImageListComboBox->clear();
        ImageListComboBox->addItems(items);
        // Nothing is selected afterwards; the caller chooses the entry with Select.
        ImageListComboBox->setCurrentIndex(-1);
        ShowInProtocolIcons();
        ShowMark(-1);
    };
    try {
        m_dm.ListImages(ImageIDs, items, &Marks);
        ReadArchived();
    } catch (...) {
        refill();
        throw;
    }
    refill();
}

// The two icons are built once. The double check appears only for a picture that is marked for the
// protocol and also found in the archive.
void TPictavoEditForm::ShowInProtocolIcons() {
    static const QIcon check = inProtocolIcon(false), archived = inProtocolIcon(true);
    for (int i = 0; i < Marks.size() && i < ImageListComboBox->count(); ++i) {
        const bool held =
            Marks[i].inProtocol && i < ImageIDs.size() && m_archivedIDs.contains(ImageIDs[i]);
        ImageListComboBox->setItemIcon(i, held ? archived : Marks[i].inProtocol ? check : QIcon());
        ImageListComboBox->setItemData(
            i, held ? QStringLiteral("В протоколе, отправлен в архив") : QVariant(),
            Qt::ToolTipRole);
    }
}

// Each marked picture's SHA-256 hex digest is compared with the keys the archive returns. m_keys
// caches the digest by image ID, so each picture's bytes are loaded at most once per window. When
// no value is returned, the archive button is hidden.
void TPictavoEditForm::ReadArchived() {
    m_archivedIDs.clear();
    const int protocolID = m_dm.CurrentProtocolID.toInt();
    const std::optional<QStringList> keys = kvframe::ArchivedPictures(protocolID);
    // Without an archive the window shows nothing of it.
    ArchiveButton->setVisible(keys.has_value());
    if (!keys || keys->isEmpty())
        return;
    // Only pictures of the document are sent: only theirs are looked at.
    for (int i = 0; i < Marks.size() && i < ImageIDs.size(); ++i) {
        if (!Marks[i].inProtocol)
            continue;
        QString& key = m_keys[ImageIDs[i]]; // a stored picture's bytes never change
        if (key.isEmpty())
            key = QString::fromLatin1(
                QCryptographicHash::hash(m_dm.LoadImage(ImageIDs[i]), QCryptographicHash::Sha256)
                    .toHex());
        if (keys->contains(key))
            m_archivedIDs << ImageIDs[i];
    }
}

// The pending caption is saved before sending; afterwards the archive is read again, so the icons
// show what it now holds.
void TPictavoEditForm::ArchiveButtonClick() {
    CaptionEditExit();
    kvframe::SendToArchive(m_dm.CurrentProtocolID.toInt(), this);
    ReadArchived();
    ShowInProtocolIcons();
}

// The change handler is called directly with signals blocked, so it runs exactly once, even when
// the index is already current.
void TPictavoEditForm::Select(int index) {
    {
        const QSignalBlocker quiet(ImageListComboBox);
        ImageListComboBox->setCurrentIndex(index);
    }
    ImageListComboBoxChange(index);
}

// Out-of-range indexes, -1 included, leave the picture box empty and the stored bytes cleared.
void TPictavoEditForm::ImageListComboBoxChange(int index) {
    // The caption typed for the picture left behind is kept, whatever happens to the new one.
    if (m_markIndex != index)
        guarded(this, [this] { CaptionEditExit(); });
    ShowMark(index);
    m_storedBytes.clear();
    Image2->clearPicture();
    if (index < 0 || index >= ImageIDs.size())
        return;
    m_storedBytes = m_dm.LoadImage(ImageIDs[index]);
    Image2->setPicture(DecodePicture(m_storedBytes, QSize(TPictureBox::kSide, TPictureBox::kSide)));
}

// The old file is dropped before the read, so a failed read leaves nothing to attach. A file that
// is not a picture returns without changing the box. A picture that cannot be shown puts its
// notice in the box, but the Add button stays disabled.
void TPictavoEditForm::LoadButtonClick() {
    const QString path = Prompts::instance().openFileName(this, QStringLiteral("Загрузить снимок"),
                                                          QString(), OpenFilter());
    if (path.isEmpty())
        return;
    // What cannot be attached is never kept: the box and the button say the same.
    m_loadedBytes.clear();
    Image1->clearPicture();
    AddButton->setEnabled(false);
    const QByteArray bytes = readPictureFile(path);
    DecodedPicture picture = DecodePicture(bytes, QSize(TPictureBox::kSide, TPictureBox::kSide));
    if (!picture.message.isEmpty())
        picture.message =
            QStringLiteral("Файл %1. %2").arg(QFileInfo(path).fileName(), picture.message);
    if (picture.status == DecodedPicture::NotAPicture)
        return;
    Image1->setPicture(picture);
    if (!picture.shown())
        return;
    m_loadedBytes = bytes;
    CommentEdit->setText(QFileInfo(path).fileName());
    AddButton->setEnabled(true);
}

// Selects the last entry, relying on ListImages placing the picture just attached last.
void TPictavoEditForm::AddButtonClick() {
    m_dm.InsertImage(m_loadedBytes, CommentEdit->text());
    FillLists();
    Select(int(ImageIDs.size()) - 1);
    SetListButtons(true);
}

// After a deletion the first entry is selected, or everything is cleared when none remain.
void TPictavoEditForm::DeleteButtonClick() {
    const int index = ImageListComboBox->currentIndex();
    if (index < 0 || index >= ImageIDs.size())
        return;
    m_dm.DeleteImage(ImageIDs[index]);
    FillLists();
    if (ImageIDs.isEmpty()) {
        m_storedBytes.clear();
        Image2->clearPicture();
        ImageListComboBox->setEditText(QString());
        SetListButtons(false);
    } else {
        Select(0);
    }
}

// The name proposed comes from the combo text, which the user may have edited, through
// ProposedFileName.
void TPictavoEditForm::SaveButtonClick() {
    if (ImageListComboBox->currentIndex() < 0)
        return; // no stored picture is selected: there is nothing to write
    const QString path = Prompts::instance().saveFileName(
        this, QStringLiteral("Выгрузить снимок"),
        ProposedFileName(ImageListComboBox->currentText()), QString());
    if (path.isEmpty())
        return;
    // The stored bytes as they are: the file exported is the file attached.
    if (const QString why = WritePrivateFile(path, m_storedBytes); !why.isEmpty())
        throw PictavoError(QStringLiteral("Невозможно записать файл %1:\n%2").arg(path, why));
}

void TPictavoEditForm::AboutActionExecute() {
    TPictavoAboutBox box(this);
    box.exec();
}

// The viewer opens only when there are bytes and they decode to a picture.
void TPictavoEditForm::ImageDblClick(const QByteArray& bytes, const QString& caption) {
    if (bytes.isEmpty())
        return;
    TPictureViewForm view(bytes, caption, this);
    if (!view.Picture().isNull())
        view.exec();
}

TPictavoAboutBox::TPictavoAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PictavoAboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(PictavoGlyph(32)));
    auto* title = new QLabel(QStringLiteral("Привязка снимков к протоколам"), this);
    title->setObjectName(QStringLiteral("ProductName"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* version = new QLabel(QStringLiteral("Версия 1.0"), this);
    version->setObjectName(QStringLiteral("Version"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(title, 0, 1);
    layout->addWidget(version, 1, 1);
    layout->addWidget(ok, 2, 0, 1, 2, Qt::AlignHCenter);
    setFixedSize(sizeHint());
}

// Decodes the bytes at full size, with no size passed, and adds four actions for zoom in, zoom
// out, fit and actual size. Each action's tooltip shows its shortcut.
TPictureViewForm::TPictureViewForm(const QByteArray& bytes, const QString& caption, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("PictureViewForm"));
    setWindowTitle(caption);
    const DecodedPicture picture = DecodePicture(bytes);
    m_picture = picture.image;

    auto* bar = new QToolBar(this);
    const auto add = [&](const QString& text, QKeySequence key, auto slot) {
        QAction* a = bar->addAction(text);
        a->setShortcut(key);
        a->setToolTip(text + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + u')');
        connect(a, &QAction::triggered, this,
                [this, slot] { guarded(this, [this, slot] { slot(); }); });
        return a;
    };
    add(QStringLiteral("Крупнее"), QKeySequence(Qt::Key_Plus), [this] {
        SetZoom(m_zoom * 1.25);
    })->setObjectName(QStringLiteral("ZoomInAction"));
    add(QStringLiteral("Мельче"), QKeySequence(Qt::Key_Minus), [this] {
        SetZoom(m_zoom / 1.25);
    })->setObjectName(QStringLiteral("ZoomOutAction"));
    add(QStringLiteral("По размеру окна"), QKeySequence(Qt::Key_0), [this] {
        FitToWindow();
    })->setObjectName(QStringLiteral("FitAction"));
    add(QStringLiteral("Исходный размер"), QKeySequence(Qt::Key_1), [this] {
        SetZoom(1.0);
    })->setObjectName(QStringLiteral("ActualSizeAction"));

    PictureLabel = new QLabel;
    PictureLabel->setObjectName(QStringLiteral("PictureLabel"));
    PictureLabel->setAlignment(Qt::AlignCenter);
    if (m_picture.isNull())
        PictureLabel->setText(picture.message);
    auto* scroll = new QScrollArea(this);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setWidget(PictureLabel);
    scroll->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(bar);
    layout->addWidget(scroll);

    // The window takes what the screen offers, and the picture fits in it at first.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Without any screen a 1024×768 area is assumed.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize room = available.size() * 9 / 10;
    const QSize chrome(8, bar->sizeHint().height() + 8);
    if (!m_picture.isNull()) {
        const QSize inside = (room - chrome).expandedTo({1, 1});
        // Worked example: a 1920×1080 area gives room 1728×972; with a 30-pixel toolbar, chrome is
        // 8×38 and inside is 1720×934. A 4000×3000 picture gets min(1, 0.43, 0.311) = 0.311. The
        // window is then about 1253×972. A picture smaller than the room keeps zoom 1.
        m_fitZoom = std::min({1.0, double(inside.width()) / m_picture.width(),
                              double(inside.height()) / m_picture.height()});
        resize((m_picture.size() * m_fitZoom + chrome).boundedTo(room));
        SetZoom(m_fitZoom);
    } else {
        resize(room / 2);
    }
    move(available.center() - rect().center());
}

// Worked example: 20 is clamped to 8 and 0.01 to 0.0625. At exactly 1.0 the image is used
// unscaled; smaller zooms use smooth scaling and larger ones use fast scaling.
void TPictureViewForm::SetZoom(double zoom) {
    if (m_picture.isNull())
        return;
    // Between a sixteenth and eight times, and never a picture of zero pixels.
    m_zoom = std::clamp(zoom, 1.0 / 16, 8.0);
    const QSize size = (m_picture.size() * m_zoom).expandedTo({1, 1});
    PictureLabel->setPixmap(QPixmap::fromImage(
        m_zoom == 1.0
            ? m_picture
            : m_picture.scaled(size, Qt::IgnoreAspectRatio,
                               m_zoom < 1.0 ? Qt::SmoothTransformation : Qt::FastTransformation)));
    PictureLabel->resize(size);
}

void TPictureViewForm::FitToWindow() {
    SetZoom(m_fitZoom);
}

// Each step of vertical wheel movement multiplies or divides the zoom by 1.25; an event with no
// vertical movement goes to the base class.
void TPictureViewForm::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() == 0)
        return QDialog::wheelEvent(event);
    SetZoom(event->angleDelta().y() > 0 ? m_zoom * 1.25 : m_zoom / 1.25);
    event->accept();
}

} // namespace pictavo
