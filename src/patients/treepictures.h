#pragma once

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyle>

// Tree node pictures, by role; a node shows the same picture selected or not.
enum Picture { StudyPicture, MalePicture, FemalePicture, NotPrintedPicture, PrintedPicture };

inline QIcon makePictureIcon(Picture p) {
    QStyle* s = QApplication::style();
    switch (p) {
    case StudyPicture:
        return s->standardIcon(QStyle::SP_DirHomeIcon);
    case MalePicture:
    case FemalePicture: {
        QPixmap pm(16, 16);
        pm.fill(p == MalePicture ? QColor(70, 120, 200) : QColor(210, 90, 130));
        return QIcon(pm);
    }
    case NotPrintedPicture:
        return s->standardIcon(QStyle::SP_FileIcon);
    case PrintedPicture:
        return s->standardIcon(QStyle::SP_DialogApplyButton);
    }
    return QIcon();
}

// One icon per picture, shared by every node.
inline const QIcon& pictureIcon(Picture p) {
    static const QIcon icons[] = {
        makePictureIcon(StudyPicture), makePictureIcon(MalePicture), makePictureIcon(FemalePicture),
        makePictureIcon(NotPrintedPicture), makePictureIcon(PrintedPicture)};
    return icons[p];
}
