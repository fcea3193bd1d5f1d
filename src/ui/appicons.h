#pragma once

#include <QIcon>
#include <QString>

// A picture of the program's own set (icons/README), in each size it comes in. The set lives in
// this static library's resources, which start-up registers.
inline QIcon appIcon(const char* name) {
    QIcon icon;
    for (int size : {16, 24, 32})
        icon.addFile(QStringLiteral(":/ui/icons/%1/%2.png").arg(size).arg(QLatin1String(name)),
                     QSize(size, size));
    return icon;
}
