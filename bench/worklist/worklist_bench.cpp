// The worklist window on a day of 200 scheduled examinations from the real worklist server,
// against DCMTK's findscu asking the same.
#include "clock.h"
#include "dicompeers.h"
#include "kalverodatamodule.h"
#include "schema.h"
#include "worklist.h"
#include "worklistform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The day on which every examination is scheduled, which the query asks for and to which the clock
// is pinned.
const QDate kDay(2026, 3, 16);
const int kExams = 200;

// Takes its argument by value and sorts the copy; with an even count it returns the upper of the
// two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Ten runs by default; a zero, negative or unreadable argument becomes 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    WorklistServer server;
    const char* const names[] = {"Иванов^Иван^Иванович", "Щукина^Алёна^Юрьевна",
                                 "Петров^Пётр^Петрович", "Жукова^Эльвира"};
    // Cycles through the four names. Patient IDs run from К-1000 to К-1199 and accession numbers
    // from ACC0 to ACC199. The time is HHMM00 with the hour 8 + i/60, so i = 75 gives 091500 and i
    // = 199 gives 111900.
    for (int i = 0; i < kExams; ++i)
        server.add({QStringLiteral("ISO_IR 192"), QString::fromUtf8(names[i % 4]),
                    QStringLiteral("К-%1").arg(1000 + i), QStringLiteral("19700101"),
                    QStringLiteral("M"), QStringLiteral("Фибробронхоскопия"),
                    QStringLiteral("Врачев^Врач"), QStringLiteral("ACC%1").arg(i), QString(), kDay,
                    QStringLiteral("%1%200")
                        .arg(8 + i / 60, 2, 10, QChar(u'0'))
                        .arg(i % 60, 2, 10, QChar(u'0'))});
    // A GoogleTest failure recorded while the server was set up ends the bench before any timing.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "the worklist server could not be set up\n");
        return 1;
    }

    DicomSettings s;
    s.worklist = {QStringLiteral("127.0.0.1"), server.port(), server.aeTitle()};
    const WorklistQuery query = worklistQuery(s, kDay);

    // The floor: findscu with the same keys, the whole process, its output to a file.
    QTemporaryDir dir;
    // Written in findscu's dump format with the same keys: modality ES and the scheduled date set
    // to kDay as yyyyMMdd, the other keys empty so that they are returned.
    const QString keys = dir.filePath(QStringLiteral("keys.dump"));
    {
        QFile f(keys);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral(
                    "(0008,0050) SH []\n(0008,0090) PN []\n(0010,0010) PN []\n(0010,0020) LO []\n"
                    "(0010,0030) DA []\n(0010,0040) CS []\n(0020,000d) UI []\n(0032,1060) LO []\n"
                    "(0040,1001) SH []\n(0040,0100) SQ\n(fffe,e000) -\n(0008,0060) CS [ES]\n"
                    "(0040,0001) AE []\n(0040,0002) DA [%1]\n(0040,0003) TM []\n"
                    "(0040,0007) LO []\n(0040,0009) SH []\n(fffe,e00d) -\n(fffe,e0dd) -\n")
                    .arg(kDay.toString(QStringLiteral("yyyyMMdd")))
                    .toUtf8());
    }
    std::vector<double> floor, find, window, shown;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The time includes starting and ending the findscu process. It waits up to 60 s, and
        // neither the exit status nor the output is checked.
        p.start(QStringLiteral("findscu"),
                {QStringLiteral("-W"), QStringLiteral("-X"), QStringLiteral("-aec"),
                 server.aeTitle(), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                 keys});
        p.waitForFinished(60000);
        floor.push_back(ms(t));
    }
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const auto entries = FindWorklist(s, query);
        find.push_back(ms(t));
        // Every run must return all 200 examinations, or the timings would not be comparable.
        if (int(entries.size()) != kExams) {
            std::fprintf(stderr, "the server gave %d examinations\n", int(entries.size()));
            return 1;
        }
    }

    QTemporaryDir programFolder;
    initFolder(programFolder.path());
    TKalveroDataModule dm;
    if (!dm.connect(programFolder.path())) {
        std::fprintf(stderr, "no database in %s\n", qPrintable(programFolder.path()));
        return 1;
    }
    // Pinned at 08:00 on kDay, so the window opens on the scheduled day without a date being
    // passed.
    Clock::pin(QDateTime(kDay, QTime(8, 0))); // the window opens on the day scheduled
    TWorklistForm w(dm);
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        w.Open(s);
        // Processes events until the window's query ends, giving up after 30 s; repaint then draws
        // the rows synchronously inside the timing.
        if (!QTest::qWaitFor([&w] { return !w.Querying(); }, 30000)) {
            std::fprintf(stderr, "the window got no answer\n");
            return 1;
        }
        w.repaint(); // the rows drawn
        window.push_back(ms(t));
        if (w.Model->rowCount() != kExams) {
            std::fprintf(stderr, "the window lists %d: %s\n", w.Model->rowCount(),
                         qPrintable(w.StatusLabel->text()));
            return 1;
        }
    }
    // Pairs each window run with the C-FIND run of the same index to estimate the window's own
    // cost. For example, 150 ms for the window minus 40 ms for the query gives 110 ms.
    for (size_t r = 0; r < window.size(); ++r)
        shown.push_back(window[r] - find[r]);

    std::printf("| operation | ours ms | floor ms | target |\n|---|---:|---:|---|\n");
    std::printf("| C-FIND of 200 examinations (findscu: the whole process) | %.1f | %.1f | |\n",
                median(find), median(floor));
    std::printf("| the window: asked, listed and drawn | %.1f | | |\n", median(window));
    std::printf("| the window after the answer | %.1f | | ≤ 300 ms |\n", median(shown));
    // The exit status is 1 when the median time after the answer is above 300 ms.
    return median(shown) <= 300 ? 0 : 1;
}
