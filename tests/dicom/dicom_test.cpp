// The DICOM link against real peers: DCMTK's worklist server, the Orthanc archive, a port that
// never answers.
#include "dicomassociation.h"
#include "dicompeers.h"
#include "worklist.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The day every scheduled examination is placed on or relative to.
const QDate kDay(2026, 3, 16);

// Loopback worklist at the server's own port and AE title, station ENDO1, and a 2-second timeout
// that the error tests below expect to see in the messages.
DicomSettings worklistSettings(const WorklistServer& server) {
    DicomSettings s;
    s.stationAE = QStringLiteral("ENDO1");
    s.worklist = {QStringLiteral("127.0.0.1"), server.port(), server.aeTitle()};
    s.timeoutSeconds = 2;
    return s;
}

// The day's three examinations, each in a character set of its own, and one of another day,
// another modality and another station.
void schedule(WorklistServer& server) {
    // Times are given in HHMMSS and in HHMM form (1100), and empty fields are passed as null
    // QStrings; the next-day examination is given no time.
    server.add({QStringLiteral("ISO_IR 192"), QStringLiteral("Иванов^Иван^Иванович"),
                QStringLiteral("К-1001"), QStringLiteral("19800215"), QStringLiteral("M"),
                QStringLiteral("Фибробронхоскопия"), QStringLiteral("Петров^Пётр^Петрович"),
                QStringLiteral("ACC1001"), QStringLiteral("1.2.826.0.1.3680043.2.1125.1001"), kDay,
                QStringLiteral("093000")});
    server.add({QStringLiteral("ISO_IR 144"), QStringLiteral("Щукина^Алёна^Юрьевна"),
                QStringLiteral("К-1002"), QStringLiteral("19660316"), QStringLiteral("F"),
                QStringLiteral("Санационная бронхоскопия"), QStringLiteral("Жуков^Эдуард"),
                QStringLiteral("ACC1002"), QString(), kDay, QStringLiteral("081500")});
    server.add({QString(), QStringLiteral("Smith^John"), QStringLiteral("P-1003"),
                QStringLiteral("19900101"), QStringLiteral("M"), QStringLiteral("Bronchoscopy"),
                QString(), QStringLiteral("ACC1003"), QString(), kDay, QStringLiteral("1100")});
    server.add({QStringLiteral("ISO_IR 192"), QStringLiteral("Завтрашний^Пациент"),
                QStringLiteral("К-2001"), QStringLiteral("19700101"), QStringLiteral("M"),
                QStringLiteral("Фибробронхоскопия"), QString(), QStringLiteral("ACC2001"),
                QString(), kDay.addDays(1)});
    // Modality and station are set as members after construction, and this examination is given no
    // time.
    ScheduledExam ct{QStringLiteral("ISO_IR 192"),
                     QStringLiteral("Томограф^Пациент"),
                     QStringLiteral("К-3001"),
                     QStringLiteral("19700101"),
                     QStringLiteral("F"),
                     QStringLiteral("КТ грудной клетки"),
                     QString(),
                     QStringLiteral("ACC3001"),
                     QString(),
                     kDay};
    ct.modality = QStringLiteral("CT");
    server.add(ct);
    ScheduledExam other{QStringLiteral("ISO_IR 192"),
                        QStringLiteral("Соседний^Кабинет"),
                        QStringLiteral("К-4001"),
                        QStringLiteral("19700101"),
                        QStringLiteral("F"),
                        QStringLiteral("Фибробронхоскопия"),
                        QString(),
                        QStringLiteral("ACC4001"),
                        QString(),
                        kDay,
                        QStringLiteral("120000")};
    other.station = QStringLiteral("ENDO2");
    server.add(other);
}

// Keeps the entries' order, so comparisons below also check ordering.
QStringList accessions(const std::vector<WorklistEntry>& entries) {
    QStringList out;
    for (const WorklistEntry& e : entries)
        out << e.accessionNumber;
    return out;
}

} // namespace

TEST(Worklist, ReadsTheDaysExaminationsInTheirCharacterSets) {
    WorklistServer server;
    schedule(server);
    const DicomSettings s = worklistSettings(server);
    // Ordered by time: 08:15, 09:30, 11:00, 12:00. ACC3001 (CT) and ACC2001 (next day) are left
    // out, and ACC4001 from ENDO2 stays because s does not set onlyThisStation.
    const std::vector<WorklistEntry> day = FindWorklist(s, worklistQuery(s, kDay));
    // Of the day and the modality, every station, in the order of their time.
    EXPECT_EQ(accessions(day), (QStringList{QStringLiteral("ACC1002"), QStringLiteral("ACC1001"),
                                            QStringLiteral("ACC1003"), QStringLiteral("ACC4001")}));
    ASSERT_EQ(day.size(), 4u);
    const WorklistEntry& cyrillic = day[0]; // ISO 8859-5 on the wire
    // DICOM name components separated by ^ are shown joined by spaces.
    EXPECT_EQ(cyrillic.patientName, QStringLiteral("Щукина Алёна Юрьевна"));
    EXPECT_EQ(cyrillic.patientID, QStringLiteral("К-1002"));
    EXPECT_EQ(cyrillic.birthDate, QDate(1966, 3, 16));
    // F is shown as Ж and M as М.
    EXPECT_EQ(cyrillic.sex, QStringLiteral("Ж"));
    EXPECT_EQ(cyrillic.requestedProcedure, QStringLiteral("Санационная бронхоскопия"));
    EXPECT_EQ(cyrillic.referringPhysician, QStringLiteral("Жуков Эдуард"));
    EXPECT_EQ(cyrillic.time, QTime(8, 15));
    EXPECT_EQ(cyrillic.date, kDay);
    // An absent Study Instance UID stays empty.
    EXPECT_TRUE(cyrillic.studyInstanceUID.isEmpty());
    const WorklistEntry& utf8 = day[1];
    EXPECT_EQ(utf8.patientName, QStringLiteral("Иванов Иван Иванович"));
    EXPECT_EQ(utf8.referringPhysician, QStringLiteral("Петров Пётр Петрович"));
    EXPECT_EQ(utf8.sex, QStringLiteral("М"));
    EXPECT_EQ(utf8.studyInstanceUID, QStringLiteral("1.2.826.0.1.3680043.2.1125.1001"));
    EXPECT_EQ(day[2].patientName, QStringLiteral("Smith John"));
    // The four-digit time 1100 reads as 11:00.
    EXPECT_EQ(day[2].time, QTime(11, 0));

    // Another day; this station's alone.
    EXPECT_EQ(accessions(FindWorklist(s, worklistQuery(s, kDay.addDays(1)))),
              QStringList{QStringLiteral("ACC2001")});
    DicomSettings mine = s;
    mine.onlyThisStation = true;
    // Limiting to this station drops ACC4001, leaving 3.
    EXPECT_EQ(accessions(FindWorklist(mine, worklistQuery(mine, kDay))).size(), 3);
    DicomSettings ct = s;
    // Changing the modality to CT yields only the CT examination.
    ct.modality = QStringLiteral("CT");
    EXPECT_EQ(accessions(FindWorklist(ct, worklistQuery(ct, kDay))),
              QStringList{QStringLiteral("ACC3001")});
}

TEST(Worklist, ServersThatCannotBeReachedAreSaidInRussianWithinTheBound) {
    WorklistServer worklist;
    ArchiveServer archive;
    SilentServer silent;
    // This server waits 30 seconds, far longer than the 2-second timeout, before answering
    // queries.
    WorklistServer asleep(QStringLiteral("WORKLIST"),
                          {QStringLiteral("--sleep-before"), QStringLiteral("30")});
    // A free port on which nobody listens.
    const int closed = freeTestPort();
    const QString host = QStringLiteral("127.0.0.1");
    // Each case names a peer, a fragment of the Russian message expected, and whether the echo
    // should succeed.
    struct Case {
        const char* what;
        DicomPeer peer;
        QString says; // a part of the answer
        bool answers;
    } cases[] = {
        {"worklist",
         {host, worklist.port(), QStringLiteral("WORKLIST")},
         QStringLiteral("Связь есть"),
         true},
        {"archive",
         {host, archive.port(), QStringLiteral("ARCHIVE")},
         QStringLiteral("Связь есть"),
         true},
        {"worklist, wrong AE",
         {host, worklist.port(), QStringLiteral("WRONG")},
         QStringLiteral("AE-титул «WRONG» ему не известен"),
         false},
        {"archive, wrong AE",
         {host, archive.port(), QStringLiteral("PACS")},
         QStringLiteral("AE-титул «PACS» ему не известен"),
         false},
        {"nobody listens",
         {host, closed, QStringLiteral("WORKLIST")},
         QStringLiteral("недоступен"),
         false},
        {"never answers",
         {host, silent.port(), QStringLiteral("WORKLIST")},
         QStringLiteral("не ответил за 2 с"),
         false},
        {"no such host",
         {QStringLiteral("no-such-host.invalid"), 104, QStringLiteral("WORKLIST")},
         QStringLiteral("не найден"),
         false},
    };
    // Each echo, given 2 seconds, either returns a message or throws DicomError; both paths are
    // checked against the case. The 6000 ms bound allows three times the timeout.
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        QString answer;
        try {
            answer = EchoPeer(c.peer, QStringLiteral("ENDO1"), 2);
            EXPECT_TRUE(c.answers) << c.what;
        } catch (const DicomError& e) {
            answer = QString::fromUtf8(e.what());
            EXPECT_FALSE(c.answers) << c.what;
        }
        EXPECT_TRUE(answer.contains(c.says)) << c.what << ": " << answer.toStdString();
        // The name under the .invalid domain never resolves, so that case tests the lookup failure
        // message.
        EXPECT_LT(clock.elapsed(), 6000) << c.what;
    }

    // A server that takes the association and never answers the query is given up too.
    QElapsedTimer clock;
    clock.start();
    // FindWorklist also gives up after the timeout when the association is accepted but the query
    // goes unanswered.
    DicomSettings s = worklistSettings(asleep);
    try {
        FindWorklist(s, worklistQuery(s, kDay));
        ADD_FAILURE() << "a server asleep answered";
    } catch (const DicomError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("не ответил за 2 с")))
            << e.what();
    }
    EXPECT_LT(clock.elapsed(), 6000);
}

TEST(Worklist, NamesAgesAndStudyTypes) {
    const struct {
        const char* dicom;
        const char* shown;
    } names[] = {{"Иванов^Иван^Иванович", "Иванов Иван Иванович"},
                 {"Петров^Пётр", "Петров Пётр"},
                 {"Сидоров", "Сидоров"},
                 {"Ли^Мин=李^明", "Ли Мин"},
                 {"", ""}};
    // ^ separators become spaces, only the part before the first = is kept (so Ли^Мин=李^明 shows as
    // Ли Мин), and an empty name stays empty.
    for (const auto& n : names)
        EXPECT_EQ(personName(QString::fromUtf8(n.dicom)), QString::fromUtf8(n.shown)) << n.dicom;

    const QDate day(2026, 3, 16);
    // Age counts completed years: born 1966-03-16, age 60 on 2026-03-16 but 59 if born a day
    // later. Born 2000-02-29, age 25 on 2026-02-28. An invalid date or a birth after the day gives
    // -1.
    EXPECT_EQ(ageOn(QDate(1966, 3, 16), day), 60); // the birthday itself
    EXPECT_EQ(ageOn(QDate(1966, 3, 17), day), 59);
    EXPECT_EQ(ageOn(QDate(2000, 2, 29), QDate(2026, 2, 28)), 25);
    EXPECT_EQ(ageOn(QDate(), day), -1);
    EXPECT_EQ(ageOn(day.addDays(1), day), -1);

    const std::vector<std::pair<int, QString>> studies = {
        {1, QStringLiteral("Фибробронхоскопия")},
        {4, QStringLiteral("Ригидная бронхоскопия")},
        {5, QStringLiteral("Санационная бронхоскопия")}};
    // Matching ignores case, treats the double space like one, and accepts extra words after a
    // study's name. 0 means no single study matched.
    EXPECT_EQ(matchStudy(QStringLiteral("ФИБРОБРОНХОСКОПИЯ"), studies), 1);
    EXPECT_EQ(matchStudy(QStringLiteral("Санационная  бронхоскопия под наркозом"), studies), 5);
    EXPECT_EQ(matchStudy(QStringLiteral("Фибробронхоскопия с биопсией"), studies), 1);
    EXPECT_EQ(matchStudy(QStringLiteral("Бронхоскопия"), studies), 0); // three could be meant
    EXPECT_EQ(matchStudy(QStringLiteral("КТ"), studies), 0);
    EXPECT_EQ(matchStudy(QString(), studies), 0);
}

TEST(Worklist, TheAdministrationToolChecksAndLists) {
    WorklistServer server;
    schedule(server);
    // Runs kalvero-db dicom with the given arguments, waits up to 30 seconds, and returns the exit
    // code with stdout and stderr joined, so a message is found wherever it was printed.
    auto tool = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                QStringList{QStringLiteral("dicom")} + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return std::pair{p.exitCode(),
                         QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    };
    const QStringList peer = {QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
                              QStringLiteral("--port"),    QString::number(server.port()),
                              QStringLiteral("--timeout"), QStringLiteral("2")};
    auto [code, text] = tool(QStringList{QStringLiteral("echo")} + peer +
                             QStringList{QStringLiteral("--aet"), QStringLiteral("WORKLIST")});
    EXPECT_EQ(code, 0) << text.toStdString();
    // Echo prints a JSON object with answered and message.
    const QJsonObject echo = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_TRUE(echo.value(u"answered").toBool()) << text.toStdString();
    EXPECT_TRUE(echo.value(u"message").toString().startsWith(QStringLiteral("Связь есть")));
    std::tie(code, text) = tool(QStringList{QStringLiteral("echo")} + peer +
                                QStringList{QStringLiteral("--aet"), QStringLiteral("WRONG")});
    // An unknown AE title exits with 1 and the Russian message.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("AE-титул «WRONG» ему не известен")))
        << text.toStdString();
    // The date goes in ISO form, and --station ENDO1 excludes ACC4001, leaving 3 procedures.
    std::tie(code, text) = tool(QStringList{QStringLiteral("worklist")} + peer +
                                QStringList{QStringLiteral("--aet"), QStringLiteral("WORKLIST"),
                                            QStringLiteral("--date"), kDay.toString(Qt::ISODate),
                                            QStringLiteral("--station"), QStringLiteral("ENDO1")});
    EXPECT_EQ(code, 0) << text.toStdString();
    const QJsonArray procedures =
        QJsonDocument::fromJson(text.toUtf8()).object().value(u"procedures").toArray();
    ASSERT_EQ(procedures.size(), 3) << text.toStdString();
    // Time is HH:mm, the birth date is ISO, and an absent UID is an empty string.
    EXPECT_EQ(
        procedures[0].toObject(),
        (QJsonObject{{QStringLiteral("time"), QStringLiteral("08:15")},
                     {QStringLiteral("patient"), QStringLiteral("Щукина Алёна Юрьевна")},
                     {QStringLiteral("patientID"), QStringLiteral("К-1002")},
                     {QStringLiteral("birthDate"), QStringLiteral("1966-03-16")},
                     {QStringLiteral("sex"), QStringLiteral("Ж")},
                     {QStringLiteral("procedure"), QStringLiteral("Санационная бронхоскопия")},
                     {QStringLiteral("referring"), QStringLiteral("Жуков Эдуард")},
                     {QStringLiteral("accession"), QStringLiteral("ACC1002")},
                     {QStringLiteral("studyInstanceUID"), QString()}}));
}

// The identifiers a workstation makes hang under the root its settings name, once it is one.
TEST(Dicom, UidRootsAndTheIdentifiersUnderThem) {
    const struct {
        const char* root;
        bool good;
    } roots[] = {{"", true},
                 {"1.2.643.5.1.13", true},
                 {"1.2.826.0.1.3680043.10", true},
                 {"1.2.276.0.7230010.3.1.4", true},    // as long as the toolkit's own
                 {"1.2.643.05", false},                // a leading zero
                 {"1.2..3", false},                    // an empty number
                 {"1.2.643.", false},                  // ends in a dot
                 {"1.2.x", false},                     // not a number
                 {"1.2.826.0.1.3680043.10.1", false}}; // the generator would cut its counter
    for (const auto& r : roots) {
        SCOPED_TRACE(r.root);
        // An empty result from uidRootProblem means the root is accepted; an empty root is
        // accepted too.
        EXPECT_EQ(uidRootProblem(QString::fromLatin1(r.root)).isEmpty(), r.good);
        DicomSettings s;
        s.uidRoot = QString::fromLatin1(r.root);
        QSet<QString> made;
        // For every root, good or not, 1000 UIDs from one settings object must each be at most 64
        // characters, the DICOM limit, and all differ.
        for (int i = 0; i < 1000; ++i) {
            const QString uid = s.newUID();
            EXPECT_LE(uid.size(), 64);
            made << uid;
        }
        EXPECT_EQ(made.size(), 1000); // one second, one process: only the counter differs
        const QString uid = *made.begin();
        // Only a good, non-empty root is required as the prefix, followed by a dot.
        if (r.good && *r.root) {
            EXPECT_TRUE(uid.startsWith(QString::fromLatin1(r.root) + u'.')) << uid.toStdString();
        }
    }
}
