#pragma once

#include "pictavodatamodule.h"
#include "picturedecoder.h"

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QToolBar;

namespace pictavo {

class TPictavoDataModule;

// A picture in a framed box, scaled down to fit; a picture that cannot be shown leaves its
// reason in the box instead.
class TPictureBox : public QLabel {
    Q_OBJECT
public:
    static constexpr int kSide = 200;
    explicit TPictureBox(QWidget* parent = nullptr);
    void setPicture(const DecodedPicture& picture);
    void clearPicture();
    const QImage& picture() const { return m_picture; }
    const QString& notice() const { return m_notice; }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    QString m_notice;
};

class TPictavoEditForm : public QDialog {
    Q_OBJECT
public:
    TPictavoEditForm(TPictavoDataModule& dataModule, QWidget* parent);

    QToolBar* ActionToolBar;
    QMenuBar* ActionMainMenuBar;
    QAction* AboutAction;
    TPictureBox* Image2;
    QComboBox* ImageListComboBox;
    QPushButton* SaveButton;
    QPushButton* DeleteButton;
    QPushButton* AddButton;
    TPictureBox* Image1;
    QLineEdit* CommentEdit;
    QPushButton* LoadButton;
    // The selected stored picture on the printed protocol: whether, its caption, its place.
    QCheckBox* InProtocolCheckBox;
    QLineEdit* CaptionEdit;
    QPushButton* UpButton;
    QPushButton* DownButton;
    // Shown while the host has an image archive.
    QPushButton* ArchiveButton;

    QStringList ImageIDs;      // parallel to the items of ImageListComboBox
    QList<DocumentMark> Marks; // likewise

    // What the two boxes show, as bytes: the stored picture and the file just loaded.
    const QByteArray& StoredBytes() const { return m_storedBytes; }
    const QByteArray& LoadedBytes() const { return m_loadedBytes; }

    // The open-dialog filter of the loaded file.
    static QString OpenFilter();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void ImageListComboBoxChange(int index);
    void LoadButtonClick();
    void AddButtonClick();
    void DeleteButtonClick();
    void SaveButtonClick();
    void AboutActionExecute();
    void ImageDblClick(const QByteArray& bytes, const QString& caption);
    void InProtocolCheckBoxClick(bool checked);
    // Stores the caption typed for the picture whose mark the controls show, if it changed.
    void CaptionEditExit();
    void MoveButtonClick(int step);
    void StoreMarks();
    void ShowMark(int index);
    void ShowInProtocolIcons();
    // Which pictures of the document the archive holds, asked of the host.
    void ReadArchived();
    void ArchiveButtonClick();

    // Fills the list again; selects nothing.
    void FillLists();
    void Select(int index);
    void SetListButtons(bool enabled);

    TPictavoDataModule& m_dm;
    int m_markIndex = -1; // whose mark the controls show
    QByteArray m_storedBytes;
    QByteArray m_loadedBytes;
    QStringList m_archivedIDs;
    QHash<QString, QString> m_keys; // the SHA-256 of each stored picture read so far
};

class TPictavoAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TPictavoAboutBox(QWidget* parent);
};

// A picture at full size in a window of its own, fitted to the screen, with zoom: a lesion
// cannot be judged in 200×200 pixels.
class TPictureViewForm : public QDialog {
    Q_OBJECT
public:
    TPictureViewForm(const QByteArray& bytes, const QString& caption, QWidget* parent);
    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    void FitToWindow();
    const QImage& Picture() const { return m_picture; }
    QLabel* PictureLabel;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QImage m_picture;
    double m_zoom = 1.0;
    double m_fitZoom = 1.0;
};

// The glyph of the action and the window's icon.
QImage PictavoGlyph(int side);

} // namespace pictavo
