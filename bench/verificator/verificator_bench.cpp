// kalvero-verificator-bench FOLDER [RUNS]
// Times the verification through the real plug-in in the real main window on the database of
// FOLDER, next to its floor: "Проверить" with the tree's root selected until its window shows,
// against one statement reading the same conclusions with number, year and patient name plus
// the dictionary's lookups; and the order check of one conclusion-list change with a
// dictionary of 5,000 entries. The folder gets Verificator.so and that dictionary.
#include "connection.h"
#include "dialect.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "patienttree.h"
#include "pluginhost.h"
#include "prompts.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "startup.h"
#include "verification.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

class CountingPrompts : public Prompts {
public:
    int shown = 0;
    void message(QWidget*, const QString&) override { ++shown; }
    void warning(QWidget*, const QString&) override { ++shown; }
    void error(QWidget*, const QString& t) override {
        throw std::runtime_error("the program said: " + t.toStdString());
    }
    bool question(QWidget*, const QString&) override { return true; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void beep() override {}
};

double timeIt(int runs, const std::function<void()>& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The shipped entries, then made-up ones up to 5,000.
void writeLargeDictionary(const QString& shipped, const QString& path) {
    using namespace recordstore;
    TRecordContainer c = MakeVerificatorDictionaryData();
    ReadRecordStoreFile(shipped, c);
    TRecordList& list = c.Lists.front();
    const QString letters = QStringLiteral("абвгдежзиклмнопрстуфхцчшщэюя");
    for (int i = list.count(); i < 5000; ++i) {
        TDataSetRecord& r = list.add();
        QString word;
        for (int n = i; word.size() < 6; n = n / 7 + 3 * word.size() + 1)
            word += letters[n % letters.size()];
        if (i % 10 == 0)
            word += QStringLiteral(" ") + letters[i % 13];
        r.setInteger(u"ZakluchenieWordID", i + 1);
        r.setText(u"ZakluchenieWord", word);
        r.setInteger(u"ZakluchenieWordWeight", 1 + i % 9);
    }
    WriteRecordStoreFile(path, c);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: kalvero-verificator-bench FOLDER [RUNS]\n";
        return 2;
    }
    const QString folder = args[1] + u'/';
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    CountingPrompts prompts;
    Prompts::install(&prompts);
    QTextStream out(stdout);
    try {
        const QString bin = QCoreApplication::applicationDirPath() + u'/';
        QFile::remove(folder + QStringLiteral("Verificator.so"));
        if (!QFile::copy(bin + QStringLiteral("Verificator.so"),
                         folder + QStringLiteral("Verificator.so")))
            throw std::runtime_error("cannot copy Verificator.so into the folder");
        writeLargeDictionary(bin + QStringLiteral("VerificatorWords2.dic"),
                             folder + QStringLiteral("VerificatorWords2.dic"));
        Program program = startProgram(folder);
        if (!program.mainWindow)
            throw std::runtime_error("the program did not start");
        TKalveroForm& f = *program.mainWindow;
        QAction* check = nullptr;
        for (QAction* a : f.ExternalActionList)
            if (a->text() == u"Проверить")
                check = a;
        if (!check)
            throw std::runtime_error("the plug-in has no action");
        f.findChild<TPatientTree*>(QStringLiteral("ProtocolTreeView"))->selectRoot();
        f.ProtocolTreeViewClick();

        // Until the window shows; it is closed as soon as it does.
        const double ours = timeIt(runs, [&] {
            bool shown = false;
            QTimer::singleShot(0, [&shown] {
                if (QWidget* w = QApplication::activeModalWidget()) {
                    shown = true;
                    w->close();
                }
            });
            check->trigger();
            if (!shown)
                throw std::runtime_error("the window did not show");
        });

        Database db;
        db.setConnectionString(program.dataModule->ADOConnection.reportedConnectionString());
        db.open();
        verificator::TVerificatorDictionaryData words;
        words.LoadFromFile(folder + QStringLiteral("VerificatorWords2.dic"));
        const QString sql = QStringLiteral(
            "SELECT zk.ProtocolID, zk.ZakluchenieText, pr.Nomer, pr.Year, pa.FIO FROM "
            "Zakluchenie zk INNER JOIN Protocol pr ON pr.ProtocolID=zk.ProtocolID INNER JOIN "
            "Patsient pa ON pa.PatsientID=pr.PatsientID AND pa.OrganizatsiaID=1 WHERE "
            "zk.OrganizatsiaID=1 ORDER BY zk.ZakluchenieID, zk.ZakluchenieOrder");
        int rows = 0;
        const double floor = timeIt(runs, [&] {
            verificator::Judge judge(words);
            QSqlQuery q(db.handle());
            q.setForwardOnly(true);
            if (!q.exec(adaptStatement(sql, db.engine())))
                throw std::runtime_error(q.lastError().text().toStdString());
            rows = 0;
            while (q.next()) {
                ++rows;
                const QString text = q.value(1).toString();
                judge.weight(text);
                judge.plain(text);
                q.value(0).toInt();
                q.value(2).toInt();
                q.value(3).toInt();
                q.value(4).toString();
            }
        });
        out << "conclusions read: " << rows << '\n';
        out << "| operation | ours ms | floor ms | ratio |\n|---|---:|---:|---:|\n";
        out << "| \"Проверить\" with the root selected, to the shown window | "
            << QString::number(ours, 'f', 1) << " | " << QString::number(floor, 'f', 1) << " | "
            << QString::number(ours / floor, 'f', 1) << " |\n";

        // A change of the conclusion list, the dictionary unchanged since the last read.
        f.findChild<QListWidget*>(QStringLiteral("ZakluchenieListBox"))->clear();
        f.findChild<QListWidget*>(QStringLiteral("ZakluchenieListBox"))
            ->addItems({QStringLiteral("Центральный рак правого бронха."),
                        QStringLiteral("Рубцовый стеноз."),
                        QStringLiteral("Диффузный эндобронхит 2 степени.")});
        const double message = timeIt(runs * 20, [&] {
            f.Plugins->NotifyPlugins(QStringLiteral("ProtocolZakluchenieChange"));
        });
        out << "| the order check of one conclusion-list change (5,000 entries) | "
            << QString::number(message, 'f', 2) << " | | |\n";
        // Reading and indexing that dictionary, as after the file has changed.
        const double load = timeIt(
            runs, [&] { words.LoadFromFile(folder + QStringLiteral("VerificatorWords2.dic")); });
        out << "| reading and indexing the dictionary of 5,000 entries | "
            << QString::number(load, 'f', 1) << " | | |\n";
        if (prompts.shown)
            throw std::runtime_error("the order check warned about a right order");
    } catch (const std::exception& e) {
        QTextStream(stderr) << "kalvero-verificator-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
