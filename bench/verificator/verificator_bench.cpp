// kalvero-verificator-bench FOLDER [RUNS]
// Times the verification through the real plug-in in the real main window on the database of
// FOLDER, next to its floor (bench/floors/verify.c: the same findings in plain C on the
// engine's own client library, checked to be the same): "Проверить" with the tree's root
// selected until its window shows, and the check alone as `kalvero-db verify` runs it; and
// the order check of one conclusion-list change with a dictionary of 5,000 entries. The
// folder gets Verificator.so and that dictionary.
#include "../floorconnection.h"
#include "clock.h"
#include "connection.h"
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
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// Stands in for the program's dialogs so the bench runs without anyone at the screen. Messages and
// warnings are only counted, questions are answered yes, and file dialogs return an empty name. An
// error becomes an exception, which main catches and turns into exit status 1.
class CountingPrompts : public Prompts {
public:
    // Counts every message and warning since the prompts were installed, including those shown
    // while the program starts; main fails the bench if it is not zero at the end.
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

// Runs f the given number of times and returns the median in milliseconds. For an even count this
// is the upper of the two middle times, so 4 runs give the third smallest.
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
    // The made-up entries go into the container's first list, so the container must have at least
    // one list.
    TRecordList& list = c.Lists.front();
    const QString letters = QStringLiteral("абвгдежзиклмнопрстуфхцчшщэюя");
    // Adds entries only from the shipped count up to 4999. If the shipped file already has 5,000
    // or more, nothing is added. The IDs continue as i + 1 and the weights cycle from 1 to 9.
    for (int i = list.count(); i < 5000; ++i) {
        TDataSetRecord& r = list.add();
        QString word;
        // Builds a six-letter word from indices into the 28 letters. For i = 100 the indices are
        // 16, then 100/7+3+1 = 18, then 9, 11, 14 and 18, after which the size reaches 6 and the
        // loop stops.
        for (int n = i; word.size() < 6; n = n / 7 + 3 * word.size() + 1)
            word += letters[n % letters.size()];
        // Every tenth entry gets a second, one-letter word taken from the first 13 letters, for
        // example letters[9] for i = 100, so the dictionary also holds entries of two words.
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
    // Must be set before QApplication is built, because the platform is chosen there; offscreen
    // lets the main window and its modal windows run without a display.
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
    // Installed before startProgram, so every prompt from the start, the check and the
    // notifications reaches the counter.
    Prompts::install(&prompts);
    QTextStream out(stdout);
    try {
        const QString bin = QCoreApplication::applicationDirPath() + u'/';
        // Removed first because QFile::copy does not overwrite an existing file, and a failed copy
        // is reported as an error.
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
        // If several actions carry the text, the last one found is used.
        for (QAction* a : f.ExternalActionList)
            if (a->text() == u"Проверить")
                check = a;
        if (!check)
            throw std::runtime_error("the plug-in has no action");
        // Selects the root and calls the click handler as a click would, so that the plug-in sees
        // the whole tree as the current selection.
        f.findChild<TPatientTree*>(QStringLiteral("ProtocolTreeView"))->selectRoot();
        f.ProtocolTreeViewClick();

        // Until the window shows; it is closed as soon as it does.
        const double ours = timeIt(runs, [&] {
            bool shown = false;
            // Queued before the trigger. It runs inside the modal window's own event loop, and
            // closing the window ends that loop, so trigger returns and the timing stops as soon
            // as the window has shown. If no modal window opens, trigger returns with shown still
            // false and the run throws.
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

        // Loaded once and used by the program's check, by the floor's dictionary, and later by the
        // load timing.
        verificator::TVerificatorDictionaryData words;
        words.LoadFromFile(folder + QStringLiteral("VerificatorWords2.dic"));
        // What the window checks with the root selected: every study type's conclusions.
        verificator::VerificationScope scope;
        // Only the study and year are set; every other field of the scope keeps its default, and
        // the same scope is passed to the floor.
        scope.study = 1;
        scope.year = Clock::today().year();
        verificator::TVerificatorDataModule dm;
        // A separate verification module that connects with the running program's connection
        // string, so it checks the same database without going through the window.
        dm.TakeConnection(program.dataModule->ADOConnection.reportedConnectionString());
        verificator::VerificationResult result;
        // result keeps the last run's findings, which the digest below compares with the floor's.
        const double alone = timeIt(runs, [&] { result = dm.CheckAll(scope, words); });

        // The byte arrays are filled in full before any pointer is taken, and entries hold only
        // pointers into them, so utf8 must stay alive while entries are used. utf8[i] pairs with
        // record i because both loops walk the same list in order.
        std::vector<QByteArray> utf8;
        std::vector<kf_word> entries;
        for (const verificator::TZakluchenieWordRecord& w : words.ZakluchenieWordRecordList)
            utf8.push_back(w.ZakluchenieWord.toUtf8());
        for (size_t i = 0; i < utf8.size(); ++i)
            entries.push_back(
                {utf8[i].constData(), words.ZakluchenieWordRecordList[i].ZakluchenieWordWeight});
        kf_dictionary* bare = kf_dictionary_new(entries.data(), int(entries.size()));
        FloorConnection connection(program.dataModule->ADOConnection);
        kf_verify_result found{};
        // A nonzero return from kf_verify ends the bench with the floor's error; found keeps the
        // last run's counts and digest.
        const double floor = timeIt(runs, [&] {
            if (kf_verify(connection.get(), bare, scope.organisation, scope.study, 0, scope.year,
                          &found))
                throw std::runtime_error(std::string("the floor: ") + kf_error(connection.get()));
        });
        // Freed only after every floor run has finished.
        kf_dictionary_free(bare);

        // The floor must find what the program finds.
        Digest digest;
        // One line per finding: A for an anomaly, O for an order violation, M for a missing
        // number, with fields joined by '|'. Only the digests decide whether the two agree; the
        // counts appear only in the error message.
        const auto n = [](int v) { return QString::number(v); };
        for (const verificator::TZakluchenieRecord& r : result.anomalies)
            digest.line(QStringList{QStringLiteral("A"), n(r.ProtocolID), n(r.ZakluchenieID),
                                    n(int(r.Findings)), r.FIO, n(r.Nomer), n(r.Year),
                                    r.ZakluchenieText}
                            .join(u'|'));
        for (const verificator::OrderViolation& v : result.order)
            digest.line(QStringList{QStringLiteral("O"), n(v.conclusion.Year),
                                    n(v.conclusion.Nomer), v.conclusion.FIO, v.before,
                                    v.conclusion.ZakluchenieText}
                            .join(u'|'));
        for (const int m : result.missing)
            digest.line(QStringLiteral("M|") + n(m));
        out << "conclusions read: " << found.conclusions << "; findings " << found.anomalies
            << ", order violations " << found.order << ", missing numbers " << found.missing
            << '\n';
        if (!(digest.get() == found.digest))
            throw std::runtime_error(
                QStringLiteral("the floor found otherwise: %1 findings, %2 order violations, "
                               "%3 missing numbers (the program: %4, %5, %6)")
                    .arg(found.anomalies)
                    .arg(found.order)
                    .arg(found.missing)
                    .arg(result.anomalies.size())
                    .arg(result.order.size())
                    .arg(result.missing.size())
                    .toStdString());
        // The ratio is ours divided by the floor, so 120 ms against 40 ms prints 3.0.
        out << "| operation | ours ms | floor ms | ratio |\n|---|---:|---:|---:|\n";
        out << "| \"Проверить\" with the root selected, to the shown window | "
            << QString::number(ours, 'f', 1) << " | " << QString::number(floor, 'f', 1) << " | "
            << QString::number(ours / floor, 'f', 1) << " |\n";
        out << "| the check alone (as `kalvero-db verify`) | " << QString::number(alone, 'f', 1)
            << " | " << QString::number(floor, 'f', 1) << " | "
            << QString::number(alone / floor, 'f', 1) << " |\n";

        // A change of the conclusion list, the dictionary unchanged since the last read.
        f.findChild<QListWidget*>(QStringLiteral("ZakluchenieListBox"))->clear();
        // Three conclusions replace the list, giving the order check a fixed input for each
        // notification.
        f.findChild<QListWidget*>(QStringLiteral("ZakluchenieListBox"))
            ->addItems({QStringLiteral("Центральный рак правого бронха."),
                        QStringLiteral("Рубцовый стеноз."),
                        QStringLiteral("Диффузный эндобронхит 2 степени.")});
        // Twenty times the runs, because one notification takes far less time than the other
        // operations; the median is printed with two decimals.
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
        // Any message or warning shown during the run, not only during the order check, ends the
        // bench with status 1.
        if (prompts.shown)
            throw std::runtime_error("the order check warned about a right order");
    } catch (const std::exception& e) {
        // Errors exit with status 1, and a missing FOLDER argument exits with status 2.
        QTextStream(stderr) << "kalvero-verificator-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
