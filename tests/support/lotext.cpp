#include "lotext.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

QString ConvertToText(const QString& path) {
    QTemporaryDir profile;
    QTemporaryDir out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    p.setProcessEnvironment(env);
    p.start(
        QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + profile.path() + QStringLiteral("/lo"),
         QStringLiteral("--headless"), QStringLiteral("--convert-to"),
         QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), out.path(), path});
    if (!p.waitForFinished(120000))
        return QString();
    QFile f(out.path() + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
