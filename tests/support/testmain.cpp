// Every test executable runs inside a QApplication on the offscreen platform, with its own
// configuration and ODBC folders, so nothing of the machine's leaks in or out.
#include "odbcsetup.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toUtf8());
    OdbcSetup::useFolder(home.path() + QStringLiteral("/odbc"));
    // Documents go to a temporary folder of the run's own.
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    qputenv("TMPDIR", (home.path() + QStringLiteral("/tmp")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvero"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
