#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Program program = startProgram(QCoreApplication::applicationDirPath());
    if (!program.mainWindow)
        return 1;
    program.mainWindow->show();
    return app.exec();
}
