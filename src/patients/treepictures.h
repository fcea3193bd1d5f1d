#pragma once

#include "appicons.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Tree node pictures, by role; a node shows the same picture selected or not.
enum Picture { StudyPicture, MalePicture, FemalePicture, NotPrintedPicture, PrintedPicture };

// A patient: head and shoulders outlined in dark grey, so that the picture stands out on
// white and on the selection's colour alike; the shirt tells the sex.
inline QIcon makePatientIcon(const QColor& shirt) {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        p.setPen(QPen(QColor(0x2e, 0x34, 0x36), 1.0));
        QPainterPath shoulders;
        shoulders.moveTo(2.5, 15.5);
        shoulders.lineTo(2.5, 13.0);
        shoulders.cubicTo(2.5, 10.0, 5.0, 9.0, 8.0, 9.0);
        shoulders.cubicTo(11.0, 9.0, 13.5, 10.0, 13.5, 13.0);
        shoulders.lineTo(13.5, 15.5);
        shoulders.closeSubpath();
        p.setBrush(shirt);
        p.drawPath(shoulders);
        p.setBrush(QColor(0xf7, 0xd4, 0xb0));
        p.drawEllipse(QRectF(4.5, 1.0, 7.0, 7.0));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

inline QIcon makePictureIcon(Picture p) {
    switch (p) {
    case StudyPicture:
        return appIcon("x-office-address-book");
    case MalePicture:
        return makePatientIcon(QColor(0x34, 0x65, 0xa4));
    case FemalePicture:
        return makePatientIcon(QColor(0xd0, 0x4f, 0x8e));
    case NotPrintedPicture:
        return appIcon("text-x-generic");
    case PrintedPicture:
        return appIcon("document-print");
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
