// kalvero-bench FOLDER [RUNS [ONLY]]
// Times the program's operations on the database of FOLDER ("Protocol2.mdb", or the server
// its "ProtocolConnect.udl" names) next to their floor: the bare engine doing the least work
// the operation needs. Prints medians in milliseconds and the ratio. With ONLY, just the
// operations whose name contains it (start-up is always timed).
// kalvero-bench FOLDER --start-once | --floor-once
// One start of a process to the main window painted, or to the floor's rows of that window
// painted in the least window, for the timing of a whole start.
#include "connection.h"
#include "dialect.h"
#include "documents.h"
#include "errorbox.h"
#include "floorconnection.h"
#include "floors.h"
#include "historyform.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "laboratoryresults.h"
#include "patientstatements.h"
#include "patienttree.h"
#include "pendingresultsform.h"
#include "printform.h"
#include "prompts.h"
#include "reportdocuments.h"
#include "startup.h"
#include "text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextStream>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

class QuietPrompts : public Prompts {
public:
    void message(QWidget*, const QString& t) override { fail(t); }
    void warning(QWidget*, const QString&) override {}
    void error(QWidget*, const QString& t) override { fail(t); }
    bool question(QWidget*, const QString&) override { return true; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void beep() override {}
    static void fail(const QString& t) {
        throw std::runtime_error("the program said: " + t.toStdString());
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeIt(int runs, const std::function<void()>& f) {
    QTextStream(stderr) << '.' << Qt::flush;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

long residentKilobytes() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The bare engine: one query read to its end.
class Floor {
public:
    explicit Floor(const QString& connection) {
        m_db.setConnectionString(connection);
        m_db.open();
    }
    int rows(const QString& sql) {
        QSqlQuery q(m_db.handle());
        q.setForwardOnly(true);
        if (!q.exec(adaptStatement(sql, m_db.engine())))
            throw std::runtime_error(q.lastError().text().toStdString());
        int n = 0;
        QStringList keep;
        const int columns = std::min(2, q.record().count());
        while (q.next()) {
            ++n;
            for (int i = 0; i < columns; ++i)
                keep << q.value(i).toString();
        }
        return n;
    }
    Database& db() { return m_db; }

private:
    Database m_db;
};

// The program's numbers of a report in the floors' checksum.
kf_report reportNumbers(TKalveroDataModule& dm, const ReportRequest& request,
                        const ReportPeriod& period, const QString& folder) {
    kf_report k{};
    auto count = [&k](const QString& row, const QString& column, qint64 v) {
        kf_count(&k, row.toUtf8(), column.toUtf8(), v);
    };
    if (request.kind == ReportKind::Workload) {
        const WorkloadReport r = BuildWorkloadReport(dm, period);
        auto line = [&](const QString& row, const ReportLine& l) {
            count(row, QString(), l.total);
            int i = 0;
            for (const TPatsientGroup& g : r.groups)
                for (const QString& w : g.Wards)
                    count(row, QStringLiteral("%1/%2").arg(g.GroupID).arg(w), l.wards.value(i++));
        };
        for (const ReportLine& l : r.studies)
            line(QStringLiteral("s:") + l.caption.value(0), l);
        for (size_t p = 0; p < r.procedures.size(); ++p)
            line(QStringLiteral("p:%1").arg(p), r.procedures[p]);
        for (const ReportLine& l : r.multiDoctor)
            line(QStringLiteral("m:") + l.caption.value(0), l);
    } else if (request.kind == ReportKind::Nosology) {
        const NosologyReport r = BuildNosologyReport(dm, period, request.mainDiagnosisOnly);
        for (const NosologyStudy& s : r.studies) {
            for (qsizetype w = 0; w < r.wards.size(); ++w)
                count(QStringLiteral("t:") + s.name, r.wards[w], s.wardTotals.value(w));
            for (const ReportLine& l : s.conclusions) {
                const QString row =
                    QStringLiteral("c:") + s.name + QChar(0x1e) + l.caption.value(0);
                count(row, QString(), l.total);
                for (qsizetype w = 0; w < r.wards.size(); ++w)
                    count(row, r.wards[w], l.wards.value(w));
            }
        }
    } else {
        const YieldReport r =
            BuildYieldReport(dm, period.start, period.end, LoadDiagnosticWords(folder).words);
        auto line = [&](const QString& row, const YieldLine& l) {
            count(row, QStringLiteral("protocols"), l.protocols);
            count(row, QStringLiteral("biopsies"), l.biopsies);
            count(row, QStringLiteral("received"), l.received);
            count(row, QStringLiteral("diagnostic"), l.diagnostic);
            count(row, QStringLiteral("median2"), l.medianDays ? qRound64(*l.medianDays * 2) : -1);
        };
        for (const YieldLine& l : r.lines)
            line(l.physician + QChar(0x1e) + QString::number(l.study), l);
        line(QStringLiteral("total"), r.total);
    }
    return k;
}

struct Row {
    QString name;
    double ours, floor;
};

// The start-up floor's own connection, made as a starting program makes its: the folder's file,
// or on the server the one libpq's environment names (bench/server.sh sets it).
kf_db openFloor(const QString& folder) {
    const QByteArray file = QDir(folder).filePath(QStringLiteral("Protocol2.mdb")).toUtf8();
    kf_db db{};
    if (QFile::exists(QString::fromUtf8(file)) ? kf_open_sqlite(&db, file.constData())
                                               : kf_open_pg(&db, "")) {
        const std::string message = std::string("the floor's connection: ") + kf_error(&db);
        kf_close(&db);
        throw std::runtime_error(message);
    }
    return db;
}

// The names a window shows at least: as many as the tallest window has rows.
constexpr int kFirstScreen = 100;

// The start-up's floor: the rows of the first window read in C (bench/floors/startup.c) and put
// into the least window that shows them: the study selector, the groups and the tree.
struct BareWindow {
    QWidget window;
    QComboBox* studies = new QComboBox(&window);
    QComboBox* groups = new QComboBox(&window);
    QTreeWidget* tree = new QTreeWidget(&window);
    QTreeWidgetItem* root = new QTreeWidgetItem(tree);
    floor_first_window rows{};
    kf_db db{};

    explicit BareWindow(const QString& folder) : db(openFloor(folder)) {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(tree);
        layout->addWidget(studies);
        layout->addWidget(groups);
        tree->setHeaderHidden(true);
        tree->setUniformRowHeights(true);
        auto shown = [](void* context, char kind, const char* name, int size) {
            auto* w = static_cast<BareWindow*>(context);
            const QString text = QString::fromUtf8(name, size);
            if (kind == 's')
                w->studies->addItem(text);
            else if (kind == 'g')
                w->groups->addItem(text);
            else
                new QTreeWidgetItem(w->root, {text});
        };
        if (floor_startup(&db, kFirstScreen, &rows, shown, this))
            throw std::runtime_error(std::string("the start-up's floor: ") + kf_error(&db));
        root->setText(0, studies->itemText(0));
        root->setExpanded(true);
    }
    ~BareWindow() { kf_close(&db); }
};

// What the program's first window shows, in the floor's terms.
floor_first_window firstWindowShown(TKalveroForm& f) {
    floor_first_window shown{};
    kf_digest_init(&shown.ordered);
    auto line = [&shown](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        kf_digest_line(&shown.ordered, bytes.constData());
    };
    const auto* studies = f.findChild<QComboBox*>(QStringLiteral("IssledovanieComboBox"));
    for (int i = 0; i < studies->count(); ++i, ++shown.studies)
        line(QStringLiteral("s|") + studies->itemText(i));
    const auto* groups = f.findChild<QComboBox*>(QStringLiteral("PatsientGroupComboBox"));
    for (int i = 0; i < groups->count(); ++i, ++shown.groups)
        line(QStringLiteral("g|") + groups->itemText(i));
    const auto& patients =
        f.findChild<TPatientTree*>(QStringLiteral("ProtocolTreeView"))->nodes().patients();
    for (size_t i = 0; i < patients.size() && shown.names < kFirstScreen; ++i, ++shown.names) {
        const TPatsient& p = *patients[i];
        line(QStringLiteral("p|") + p.FIO);
        const QByteArray row = QStringList{QString::number(p.PatsientID), p.FIO, p.Pol, p.Karta,
                                           QString::number(p.PatsientGroupID)}
                                   .join(u'|')
                                   .toUtf8();
        kf_digest d;
        kf_digest_init(&d);
        kf_digest_add(&d, row.constData(), row.size());
        shown.rows_sum += d.hash;
    }
    return shown;
}

int startOnce(const QString& folder, bool floorOnly) {
    if (floorOnly) {
        BareWindow bare(folder);
        bare.window.show();
        bare.window.grab(); // painted
        std::_Exit(0);
    }
    Program program = startProgram(folder);
    if (!program.mainWindow)
        return 1;
    program.mainWindow->show();
    program.mainWindow->grab(); // painted
    std::_Exit(0);              // what closing costs is no part of the start
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: kalvero-bench FOLDER [RUNS [ONLY]]\n";
        return 2;
    }
    const QString folder = args[1];
    if (args.value(2) == u"--start-once" || args.value(2) == u"--floor-once")
        return startOnce(folder, args[2] == u"--floor-once");
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    const QString only = args.value(3);
    QuietPrompts prompts;
    Prompts::install(&prompts);
    QTextStream out(stdout);
    std::vector<Row> table;

    try {
        const long before = residentKilobytes();
        Program program = startProgram(folder);
        if (!program.mainWindow)
            throw std::runtime_error("the program did not start");
        TKalveroForm& f = *program.mainWindow;
        const long rest = residentKilobytes();

        // Start-up: until the main window holds its tree, beside the floor's rows in the least
        // window that shows them, which must be what the program's window shows.
        {
            const floor_first_window ours = firstWindowShown(f);
            const BareWindow bare(folder);
            if (!(ours.ordered == bare.rows.ordered) || ours.rows_sum != bare.rows.rows_sum)
                throw std::runtime_error(
                    QStringLiteral("the start-up's floor shows other rows (%1 studies, %2 groups, "
                                   "%3 names; ours %4, %5, %6)")
                        .arg(bare.rows.studies)
                        .arg(bare.rows.groups)
                        .arg(bare.rows.names)
                        .arg(ours.studies)
                        .arg(ours.groups)
                        .arg(ours.names)
                        .toStdString());
        }
        std::vector<Program> started; // closing them is no part of the start
        const double startup = timeIt(runs, [&] { started.push_back(startProgram(folder)); });
        started.clear();
        std::vector<std::unique_ptr<BareWindow>> bareStarted;
        table.push_back({QStringLiteral("start-up to the tree"), startup, timeIt(runs, [&] {
                             bareStarted.push_back(std::make_unique<BareWindow>(folder));
                         })});
        bareStarted.clear();
        Floor floor(program.dataModule->ADOConnection.reportedConnectionString());
        // A whole start: a process of its own, to the window painted; the floor is a process
        // that reads the same rows in C and paints them in the least window.
        auto startProcess = [&](const char* mode) {
            if (QProcess::execute(QCoreApplication::applicationFilePath(),
                                  {folder, QString::fromLatin1(mode)}) != 0)
                throw std::runtime_error("a start failed");
        };
        table.push_back({QStringLiteral("a process started to the painted window"),
                         timeIt(runs, [&] { startProcess("--start-once"); }),
                         timeIt(runs, [&] { startProcess("--floor-once"); })});

        // `share`: the part of a run that is one operation, on both sides.
        auto measure = [&](const QString& name, int n, const std::function<void()>& ours,
                           const std::function<void()>& bare, double share = 1) {
            if (only.isEmpty() || name.contains(only))
                table.push_back({name, timeIt(n, ours) * share, timeIt(n, bare) * share});
        };

        // The patient with the most protocols of the first study.
        QSqlQuery busiest(floor.db().handle());
        busiest.exec(QStringLiteral(
            "SELECT PatsientID, count(*) FROM Protocol WHERE IssledovanieID=1 GROUP BY "
            "PatsientID ORDER BY count(*) DESC"));
        busiest.next();
        const int patientID = busiest.value(0).toInt();
        busiest.finish(); // an open read would hold the file against the stores below
        // The tree is rebuilt by some operations: the patient is looked up again after them.
        TPatientTree& tree = *f.findChild<TPatientTree*>(QStringLiteral("ProtocolTreeView"));
        auto findPatient = [&tree, patientID] {
            if (TPatsient* p = tree.findPatient(patientID))
                return p;
            throw std::runtime_error("no patient with protocols");
        };
        TPatsient* patient = findPatient();
        measure(
            QStringLiteral("opening a patient"), runs,
            [&] {
                tree.loadProtocols(patient, true, -1);
                tree.selectQuietly(tree.nodes().indexOf(patient));
                f.ProtocolTreeViewClick();
            },
            [&] {
                floor.rows(QStringLiteral(
                               "SELECT Nomer, ProtocolID, ProtocolDate, Year, State FROM Protocol "
                               "WHERE PatsientID=%1 AND IssledovanieID=1 ORDER BY Nomer")
                               .arg(patientID));
            });
        tree.loadProtocols(patient, false, -1);
        const QModelIndex protocolNode = tree.nodes().indexOf(patient->protocols[0].get());
        const int patientProtocolID = patient->protocols[0]->ProtocolID;
        measure(
            QStringLiteral("opening a protocol"), runs,
            [&] {
                tree.selectQuietly(protocolNode);
                f.ProtocolTreeViewClick();
            },
            [&] {
                const int id = patientProtocolID;
                floor.rows(QStringLiteral("SELECT * FROM Protocol WHERE ProtocolID=%1").arg(id));
                floor.rows(
                    QStringLiteral("SELECT ZakluchenieText, ZakluchenieID FROM Zakluchenie WHERE "
                                   "ProtocolID=%1 ORDER BY ZakluchenieID")
                        .arg(id));
            });
        measure(
            QStringLiteral("printing a protocol to HTML"), runs, [&] { f.WritePrintDocument(); },
            [&] {
                QFile file(QDir::tempPath() + QStringLiteral("/floor.html"));
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write(QByteArray(8000, 'x'));
            });

        tree.selectRoot();
        f.ProtocolTreeViewClick();
        // What a study change has to read: the study's row (its procedures) and its distinct
        // conclusions, which the index on study, organisation and text holds in order. SQLite
        // skips along that index for a DISTINCT; the server reads every conclusion of the
        // study for one, and a probe per text is its least work.
        const bool server = floor.db().engine() == Engine::PostgreSQL;
        auto suggestions = [&](int study) {
            floor.rows(QStringLiteral("SELECT * FROM IssledovanieType WHERE IssledovanieID=%1")
                           .arg(study));
            floor.rows((server ? QStringLiteral(
                                     "WITH RECURSIVE T (X) AS (SELECT min(ZakluchenieText) FROM "
                                     "Zakluchenie WHERE IssledovanieID=%1 AND OrganizatsiaID=1 "
                                     "UNION ALL SELECT (SELECT min(ZakluchenieText) FROM "
                                     "Zakluchenie WHERE IssledovanieID=%1 AND OrganizatsiaID=1 "
                                     "AND ZakluchenieText > T.X) FROM T WHERE T.X IS NOT NULL) "
                                     "SELECT X FROM T WHERE X IS NOT NULL")
                               : QStringLiteral("SELECT DISTINCT ZakluchenieText FROM Zakluchenie "
                                                "WHERE IssledovanieID=%1 AND OrganizatsiaID=1"))
                           .arg(study));
        };
        measure(
            QStringLiteral("switching the study type"), runs,
            [&] {
                f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
                f.IssledovanieComboBoxChange(QStringLiteral("Фибробронхоскопия"));
            },
            [&] { // the register is unchanged: the new study's conclusion suggestions
                for (int study : {2, 1})
                    suggestions(study);
            },
            0.5);
        // Another workstation's write makes the register be read again.
        auto writeElsewhere = [&] {
            static int card = 0; // a write that changes nothing is no write to the engine
            QSqlQuery q(floor.db().handle());
            if (!q.exec(QStringLiteral("UPDATE Patsient SET Karta='%1' WHERE PatsientID=1")
                            .arg(++card)))
                throw std::runtime_error(q.lastError().text().toStdString());
        };
        measure(
            QStringLiteral("switching the study type after a write elsewhere"), runs,
            [&] {
                writeElsewhere();
                f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
            },
            [&] {
                writeElsewhere();
                floor.rows(QString::asprintf(floor_first_names(server), kFirstScreen));
                suggestions(2);
            });
        f.IssledovanieComboBoxChange(QStringLiteral("Фибробронхоскопия"));

        PatientSearch byName;
        byName.name = QStringLiteral("Ива");
        // The names that begin with the three letters in any case: a range of the index on
        // organisation and name for each way of writing them, in the order of the list.
        QStringList caseRanges;
        for (const QString& a : {QStringLiteral("И"), QStringLiteral("и")})
            for (const QString& b : {QStringLiteral("В"), QStringLiteral("в")})
                for (const QString& c : {QStringLiteral("А"), QStringLiteral("а")})
                    caseRanges << QStringLiteral("FIO >= '%1' AND FIO < '%2'")
                                      .arg(a + b + c, a + b + QChar(c[0].unicode() + 1));
        measure(
            QStringLiteral("search by three letters"), runs, [&] { f.FindPatients(byName); },
            [&] {
                floor.rows(QStringLiteral("SELECT PatsientID, FIO, Pol, Karta FROM Patsient WHERE "
                                          "OrganizatsiaID=1 AND (%1) ORDER BY UCase(FIO)")
                               .arg(caseRanges.join(QStringLiteral(" OR "))));
            });
        PatientSearch byDate;
        byDate.from = QDate(2026, 3, 1);
        byDate.to = QDate(2026, 3, 31);
        measure(
            QStringLiteral("search by a date range"), runs, [&] { f.FindPatients(byDate); },
            [&] {
                floor.rows(QStringLiteral(
                    "SELECT DISTINCT Patsient.PatsientID, FIO FROM Patsient, Protocol "
                    "WHERE Protocol.PatsientID=Patsient.PatsientID AND "
                    "Protocol.ProtocolDate >= '2026-03-01' AND Protocol.ProtocolDate "
                    "<= '2026-03-31' ORDER BY FIO"));
            });

        patient = findPatient();
        tree.selectQuietly(tree.nodes().indexOf(patient));
        f.ProtocolTreeViewClick();
        // Numbers above every stored one, so that runs on the same database never collide
        // however soon they follow each other.
        int added = 0;
        {
            QSqlQuery highest(floor.db().handle());
            if (highest.exec(QStringLiteral("SELECT Max(Nomer) FROM Protocol")) && highest.next())
                added = highest.value(0).toInt();
        }
        auto storeNew = [&] {
            tree.selectQuietly(tree.nodes().indexOf(patient));
            f.ProtocolTreeViewClick();
            f.NewProtocolButtonClick();
            f.findChild<QPlainTextEdit*>(QStringLiteral("ProtocolMemo"))
                ->setPlainText(QStringLiteral("Описание"));
            f.findChild<QListWidget*>(QStringLiteral("ZakluchenieListBox"))
                ->addItems({QStringLiteral("Бронхит."), QStringLiteral("Эмфизема.")});
            if (f.findChild<QListWidget*>(QStringLiteral("VrachListBox"))->count() == 0)
                f.findChild<QListWidget*>(QStringLiteral("VrachListBox"))
                    ->addItem(QStringLiteral("Смирнова О.Н."));
            f.findChild<QLineEdit*>(QStringLiteral("ProtocolNomerEdit"))
                ->setText(QString::number(++added));
            f.AddProtocolButtonClick();
        };
        measure(QStringLiteral("proposing a number and storing a protocol"), runs, storeNew, [&] {
            // The new protocol's header from the patient's latest one, with its physicians,
            // and the proposed number.
            floor.rows(QStringLiteral("SELECT * FROM Protocol WHERE ProtocolID=%1")
                           .arg(patientProtocolID));
            floor.rows(QStringLiteral("SELECT VrachType.FIO FROM Vrach, VrachType WHERE "
                                      "Vrach.ProtocolID=%1 AND "
                                      "VrachType.VrachTypeID=Vrach.VrachTypeID")
                           .arg(patientProtocolID));
            floor.rows(QStringLiteral("SELECT Count(*)+1 FROM Protocol WHERE OtdelenieID=1 "
                                      "AND OrganizatsiaID=1 AND IssledovanieID=1 AND "
                                      "Year=2026"));
            // The whole protocol as ours writes it, in one turn that first makes sure the
            // patient is there and the number free. Dated: an undated one would be counted
            // apart by the reports measured later on the same database.
            Transaction t(floor.db());
            QSqlQuery q(floor.db().handle());
            auto run = [&q](const QString& sql) {
                if (!q.exec(sql))
                    throw std::runtime_error(q.lastError().text().toStdString());
            };
            auto value = [&](const QString& sql) {
                run(sql);
                q.next();
                return q.value(0).toInt();
            };
            const int number = ++added;
            value(QStringLiteral("SELECT Count(*) FROM Patsient WHERE PatsientID=%1 AND "
                                 "OrganizatsiaID=1")
                      .arg(patientID));
            value(QStringLiteral("SELECT Count(*) FROM Protocol WHERE OrganizatsiaID=1 AND "
                                 "OtdelenieID=1 AND Nomer=%1 AND IssledovanieID=1 AND "
                                 "Year=2026")
                      .arg(number));
            const int id = value(QStringLiteral("SELECT Max(ProtocolID) FROM Protocol")) + 1;
            // The header is the patient's latest one's, as ours takes it: a protocol with
            // no address or ward would fail the next run's store and slow the reports.
            run(QStringLiteral(
                    "INSERT INTO Protocol SELECT %1, PatsientID, Vozrast, OrganizatsiaID, "
                    "%2, '2026-12-13', Anestezia, ProtocolText, Diagnos, OtdelenieID, "
                    "Adres, Istor, ApparatID, Otdelenie, Anamnez, Biopsia, Tsitologia, "
                    "Gistologia, Lecheb, Sanats, Intybastia, PHMetr, Smiv, 1, 2026, 0 FROM "
                    "Protocol WHERE ProtocolID=%3")
                    .arg(id)
                    .arg(number)
                    .arg(patientProtocolID));
            const int vrach = value(QStringLiteral("SELECT Max(VrachID) FROM Vrach")) + 1;
            const int type = value(QStringLiteral("SELECT VrachTypeID FROM VrachType WHERE "
                                                  "FIO='Смирнова О.Н.' AND OrganizatsiaID=1"));
            run(QStringLiteral("INSERT INTO Vrach VALUES (%1, %2, %3, 1, 1, 1)")
                    .arg(vrach)
                    .arg(id)
                    .arg(type));
            const int zakl = value(QStringLiteral("SELECT Max(ZakluchenieID) FROM Zakluchenie"));
            run(QStringLiteral("INSERT INTO Zakluchenie VALUES (%1, %2, 'Бронхит.', 1, 1, "
                               "1), (%3, %2, 'Эмфизема.', 2, 1, 1)")
                    .arg(zakl + 1)
                    .arg(id)
                    .arg(zakl + 2));
            t.commit();
        });

        // The history of the last protocol stored by ours (the floor keeps none), written to
        // 50 versions, opened in its window until painted.
        const QString historyWindow =
            QStringLiteral("opening the history window of a protocol with 50 versions");
        if (only.isEmpty() || historyWindow.contains(only)) {
            storeNew();
            QSqlQuery last(floor.db().handle());
            if (!last.exec(QStringLiteral("SELECT Max(ProtocolID) FROM ProtocolHistory")) ||
                !last.next())
                throw std::runtime_error("no history");
            const int historyID = last.value(0).toInt();
            last.finish();
            for (int i = 2; i <= 50; ++i) {
                f.findChild<QPlainTextEdit*>(QStringLiteral("ProtocolMemo"))
                    ->setPlainText(QStringLiteral("Описание, версия %1").arg(i));
                f.SaveProtocolButtonClick();
            }
            measure(
                historyWindow, runs,
                [&] {
                    TProtocolHistoryForm form(program.dataModule->ADOConnection, historyID, {}, &f);
                    if (form.versionCount() != 50)
                        throw std::runtime_error("the history has not 50 versions");
                    form.show();
                    form.repaint();
                },
                [&] {
                    floor.rows(QStringLiteral("SELECT * FROM ProtocolHistory WHERE ProtocolID=%1 "
                                              "ORDER BY Version")
                                   .arg(historyID));
                });
        }

        TKalveroDataModule& dm = *program.dataModule;
        // A protocol written here: the register is no part of it.
        auto writeHere = [&] {
            QSqlQuery q(dm.ADOConnection.handle());
            if (!q.exec(QStringLiteral("UPDATE Protocol SET State=1-State WHERE ProtocolID=%1")
                            .arg(patientProtocolID)))
                throw std::runtime_error(q.lastError().text().toStdString());
        };
        measure(
            QStringLiteral("switching the study type after a protocol is stored"), runs,
            [&] {
                writeHere();
                f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
                writeHere();
                f.IssledovanieComboBoxChange(QStringLiteral("Фибробронхоскопия"));
            },
            [&] {
                for (int study : {2, 1}) {
                    writeHere();
                    suggestions(study);
                }
            },
            0.5);
        // The reports: each kind for a month and a year, beside its floor in C, which must give
        // the same numbers (checked once, before the timing).
        // The floors' connection, for the reports and the awaited results.
        FloorConnection floorDb(floor.db());
        const QString words = LoadDiagnosticWords(folder).words.join(u'\n');
        struct ReportCase {
            QString name;
            ReportRequest request;
        };
        const ReportCase reports[] = {
            {QStringLiteral("monthly workload report"), {ReportKind::Workload, false, 2026, 3}},
            {QStringLiteral("yearly workload report"), {ReportKind::Workload, true, 2026, 1}},
            // No group has any ward yet: every column comes from the other years.
            {QStringLiteral("monthly workload report, a month without protocols"),
             {ReportKind::Workload, false, 2027, 1}},
            {QStringLiteral("monthly nosology report"), {ReportKind::Nosology, false, 2026, 3}},
            {QStringLiteral("yearly nosology report"), {ReportKind::Nosology, true, 2026, 1}},
            {QStringLiteral("monthly diagnostic yield report"),
             {ReportKind::Yield, false, 2026, 3}},
            {QStringLiteral("yearly diagnostic yield report"), {ReportKind::Yield, true, 2026, 1}},
        };
        for (const ReportCase& c : reports) {
            if (!only.isEmpty() && !c.name.contains(only))
                continue;
            const ReportPeriod period = MakeReportPeriod(c.request);
            const QByteArray start = text::dateText(period.start).toUtf8();
            const QByteArray end = text::dateText(period.end).toUtf8();
            const QByteArray wordBytes = words.toUtf8();
            kf_report bare{};
            auto floorRun = [&] {
                const int failed =
                    c.request.kind == ReportKind::Workload
                        ? kf_workload_report(floorDb.get(), start, end, &bare)
                    : c.request.kind == ReportKind::Nosology
                        ? kf_nosology_report(floorDb.get(), start, end, 0, &bare)
                        : kf_yield_report(floorDb.get(), start, end, wordBytes, &bare);
                if (failed)
                    throw std::runtime_error(kf_error(floorDb.get()));
            };
            floorRun();
            const kf_report ours = reportNumbers(dm, c.request, period, folder);
            if (ours.cells != bare.cells || ours.sum != bare.sum || ours.hash != bare.hash)
                throw std::runtime_error(
                    QStringLiteral("%1: the floor's numbers differ (%2 cells, sum %3; ours %4, %5)")
                        .arg(c.name)
                        .arg(bare.cells)
                        .arg(bare.sum)
                        .arg(ours.cells)
                        .arg(ours.sum)
                        .toStdString());
            measure(
                c.name, c.request.yearly ? std::max(3, runs / 2) : runs,
                [&] { ReportDocument(dm, c.request, ReportFormat::Browser, folder); }, floorRun);
        }
        const ReportRequest workload{ReportKind::Workload, true, 2026, 1, false};
        // The print window keeps its document for the whole session: the yearly workload shown
        // ten times in a row, the first and the tenth timed to the end of their layout, beside
        // the same document read into a bare text document and laid out once on the window's
        // width.
        if (only.isEmpty() || QStringLiteral("print window").contains(only)) {
            const QString path = QDir::tempPath() + QStringLiteral("/bench-workload.html");
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error(file.errorString().toStdString());
            file.write(ReportDocument(dm, workload, ReportFormat::Browser));
            file.close();
            auto* print = f.findChild<TPrintForm*>(QStringLiteral("PrintForm"));
            std::vector<double> shown;
            for (int i = 0; i < 10; ++i)
                shown.push_back(timeIt(1, [&] {
                    f.ShowReport(path, 0);
                    print->WebBrowser->document()->documentLayout()->documentSize();
                    QApplication::processEvents();
                }));
            print->close();
            const double bare = timeIt(std::max(3, runs / 2), [&] {
                QFile in(path);
                in.open(QIODevice::ReadOnly);
                QTextDocument doc;
                QStringDecoder cp1251("windows-1251");
                doc.setHtml(cp1251(in.readAll()));
                doc.setPageSize(print->WebBrowser->viewport()->size());
                doc.documentLayout()->documentSize();
            });
            table.push_back(
                {QStringLiteral("yearly workload in the print window, 1st"), shown.front(), bare});
            table.push_back(
                {QStringLiteral("yearly workload in the print window, 10th"), shown.back(), bare});
        }
        // The awaited results: the floor is an anti-join per kind in plain C
        // (bench/floors/pending.c), checked to give the program's rows.
        auto pendingDigest = [](const std::vector<PendingResult>& rows) {
            Digest d;
            for (const PendingResult& r : rows)
                d.line(QStringList{QString::number(r.protocolID), QString::number(r.patientID),
                                   r.patient, QString::number(r.study), QString::number(r.nomer),
                                   QString::number(r.year), r.protocolDate.toString(Qt::ISODate),
                                   QString::number(r.kind), r.physicians.join(QStringLiteral("; "))}
                           .join(u'|'));
            return d.get();
        };
        auto pendingFloor = [&](int study) {
            kf_digest d;
            if (kf_pending(floorDb.get(), study, &d))
                throw std::runtime_error(std::string("the awaited results' floor: ") +
                                         kf_error(floorDb.get()));
            return d;
        };
        const bool awaited =
            only.isEmpty() || QStringLiteral("opening the awaited results").contains(only) ||
            QStringLiteral("the awaited results of every study type").contains(only);
        for (const int study : {1, 0})
            if (awaited)
                if (!(pendingDigest(LoadPendingResults(dm, study, QDate::currentDate(),
                                                       kDefaultPendingDays)) ==
                      pendingFloor(study)))
                    throw std::runtime_error("the awaited results' floor gives other rows");
        // The window opened from the tool bar, shown with its rows.
        measure(
            QStringLiteral("opening the awaited results"), runs,
            [&] {
                f.PendingResultsActionExecute();
                QApplication::processEvents();
            },
            [&] { pendingFloor(1); });
        // `kalvero-db pending` of every study type: the rows and their CSV.
        measure(
            QStringLiteral("the awaited results of every study type"), runs,
            [&] {
                PendingResultsCsv(
                    LoadPendingResults(dm, 0, QDate::currentDate(), kDefaultPendingDays));
            },
            [&] { pendingFloor(0); });

        out << QStringLiteral("%1 | %2 | %3 | %4\n")
                   .arg(QStringLiteral("operation"), -42)
                   .arg(QStringLiteral("ours ms"), 9)
                   .arg(QStringLiteral("floor ms"), 9)
                   .arg(QStringLiteral("ratio"), 7);
        out << QString(74, u'-') << '\n';
        for (const Row& r : table)
            out << QStringLiteral("%1 | %2 | %3 | %4\n")
                       .arg(r.name, -42)
                       .arg(r.ours, 9, 'f', 1)
                       .arg(r.floor, 9, 'f', 1)
                       .arg(r.floor > 0 ? r.ours / r.floor : 0, 7, 'f', 1);
        out << QStringLiteral("memory at rest after start-up: %1 MB (the process before: %2 MB)\n")
                   .arg(rest / 1024.0, 0, 'f', 0)
                   .arg(before / 1024.0, 0, 'f', 0);
    } catch (const std::exception& e) {
        QTextStream(stderr) << "kalvero-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
