// A protocol with six 1920×1080 pictures and its document sent to a real Orthanc: the whole
// `kalvero-db dicom send` (start, plug-ins, the document printed, the sending) and its C-STORE
// of the seven instances alone, against DCMTK's storescu sending the same seven files.
#include "archive.h"
#include "dicompeers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Sorts a copy and takes the element at size/2, which is the upper middle for an even count:
// {3,1,2,4} becomes {1,2,3,4} and gives 3. Every caller passes at least one time, because main
// keeps runs at 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Converts nanoseconds to fractional milliseconds, so 2 500 000 ns becomes 2.5.
double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Thrown, so that the archive started is stopped on the way out.
[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

// A camera's picture as far as size goes: gradients and noise, some hundreds of kilobytes.
QByteArray cameraJpeg(int seed) {
    // Red grows from 120 by one every 16 columns and green from 40 by one every 8 rows, each plus
    // the same noise n of 0 to 39, with red clamped to 255. At x = 1919 red would be 120 + 119 +
    // 39 = 278, so it is clamped; green peaks at 40 + 134 + 39 = 213 and blue stays between 60 and
    // 99. A fixed seed gives the same picture each time, and seeds 1 to 6 give six different ones.
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(40));
            line[x] = qRgb(std::min(255, 120 + x / 16 + n), std::min(255, 40 + y / 8 + n),
                           std::min(255, 60 + n));
        }
    }
    // The JPEG at quality 90 is written to memory only; the bytes go straight into the Image
    // column as a bound value.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Values are bound by position in the order given, so they must match the statement's ? marks one
// for one. A failing statement throws with its own SQL text attached.
void exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        fail(sql + QStringLiteral(": ") + q.lastError().text());
}

// Each connection is named so that the two files can be open at once and removed by name
// afterwards.
QSqlDatabase sqlite(const QString& name, const QString& file) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    if (!db.open())
        fail(db.lastError().text());
    return db;
}

// The clock starts before the process is launched, so process start-up counts toward the time.
// Standard output is read only after the elapsed time is taken. A run longer than 120 s, or a
// nonzero exit code, throws with the process's standard error.
double run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        fail(program + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError()));
    const double elapsed = ms(t);
    if (output)
        *output = p.readAllStandardOutput();
    return elapsed;
}

int bench(int runs) {
    ArchiveServer archive;
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString tool = QStringLiteral(KALVERO_BIN_DIR "/kalvero-db");
    // The tool's init runs on the empty temporary folder before its databases are opened and
    // filled below.
    run(tool, {QStringLiteral("init"), folder});
    if (!QFile::copy(QStringLiteral(KALVERO_BIN_DIR "/Pictavo.so"),
                     folder + QStringLiteral("Pictavo.so")))
        fail(QStringLiteral("no Pictavo.so"));
    {
        // The block ends the life of both QSqlDatabase handles before removeDatabase is called; Qt
        // warns when a connection is removed while still in use.
        QSqlDatabase main =
            sqlite(QStringLiteral("main"), folder + QStringLiteral("Protocol2.mdb"));
        for (const char* sql :
             {"INSERT INTO Patsient VALUES (1,'Орлов Пётр Ильич','М','К-1001',1,1)",
              "INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, ProtocolDate, "
              "Year, State, OrganizatsiaID, OtdelenieID, ProtocolText) VALUES "
              "(1,1,1,1,'2026-03-16',2026,0,1,1,'Слизистая розовая, шпора острая.')",
              "INSERT INTO VrachType (VrachTypeID, FIO, OrganizatsiaID) VALUES "
              "(1,'Лебедева А.В.',1)",
              "INSERT INTO Vrach (VrachID, ProtocolID, VrachTypeID, OrganizatsiaID, "
              "IssledovanieID, VrachOrder) VALUES (1,1,1,1,1,1)",
              "INSERT INTO Zakluchenie (ZakluchenieID, ProtocolID, ZakluchenieText, "
              "ZakluchenieOrder, IssledovanieID, OrganizatsiaID) VALUES "
              "(1,1,'Двусторонний эндобронхит',1,1,1)"})
            exec(main, QString::fromUtf8(sql));
        QSqlDatabase pictures =
            sqlite(QStringLiteral("pictures"), folder + QStringLiteral("Pictavos.mdb"));
        // Six pictures with ImageID 1 to 6. Each one is marked InProtocol with PrintOrder equal to
        // its number, so all six belong to the document of protocol 1.
        for (int i = 1; i <= 6; ++i) {
            exec(pictures,
                 QStringLiteral("INSERT INTO Pictavo (ImageID, ProtocolID, PatsientID, "
                                "OrganizatsiaID, Image, Comment) VALUES (?,1,1,1,?,?)"),
                 {i, cameraJpeg(i), QStringLiteral("снимок %1").arg(i)});
            exec(pictures,
                 QStringLiteral("INSERT INTO PictavoDocument (ImageID, InProtocol, Caption, "
                                "PrintOrder) VALUES (?,1,?,?)"),
                 {i, QStringLiteral("Сегмент B%1").arg(i), i});
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("main"));
    QSqlDatabase::removeDatabase(QStringLiteral("pictures"));

    // The same argument list is used again for every timed whole send. --again lets protocol 1 be
    // sent once more after this first send.
    const QStringList send = {
        QStringLiteral("dicom"),         QStringLiteral("send"),      folder,
        QStringLiteral("--protocol"),    QStringLiteral("1"),         QStringLiteral("--again"),
        QStringLiteral("--host"),        QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
        QString::number(archive.port()), QStringLiteral("--aet"),     archive.aeTitle(),
        QStringLiteral("--calling"),     QStringLiteral("ENDO1")};
    QByteArray sent;
    run(tool, send, &sent); // the archive has them all from here on
    const QJsonArray objects = QJsonDocument::fromJson(sent).object().value(u"objects").toArray();
    const QJsonArray held = archive.json(QStringLiteral("/instances")).toArray();
    // Seven means the six pictures plus one object of another kind, which is treated as the report
    // below. The count must match both in the tool's own list and in what the archive holds.
    if (objects.size() != 7 || held.size() != 7)
        fail(QStringLiteral("expected seven instances: ") + QString::fromUtf8(sent));

    // The same seven as files, for storescu, and as objects, for our sending alone.
    QStringList files;
    QDir().mkpath(folder + QStringLiteral("dcm"));
    QMap<QString, QString> orthancID; // by SOP Instance UID
    QString studyUID;
    // Files are named 0.dcm to 6.dcm by the list's size before each append. studyUID ends up as
    // the last instance's value, since all seven share one study.
    for (const QJsonValue id : held) {
        files << folder + QStringLiteral("dcm/%1.dcm").arg(files.size());
        QFile f(files.last());
        if (!f.open(QIODevice::WriteOnly))
            fail(f.errorString());
        f.write(archive.get(QStringLiteral("/instances/%1/file").arg(id.toString())));
        const QJsonObject tags =
            archive.json(QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()))
                .toObject();
        orthancID[tags.value(u"SOPInstanceUID").toString()] = id.toString();
        studyUID = tags.value(u"StudyInstanceUID").toString();
    }
    ArchiveStudy study;
    study.patientName = QStringLiteral("Орлов Пётр Ильич");
    study.patientID = QStringLiteral("К-1001");
    study.sex = QStringLiteral("М");
    study.studyDate = QDate(2026, 3, 16);
    study.studyInstanceUID = studyUID;
    study.studyDescription = QStringLiteral("Фибробронхоскопия");
    study.physicians = {QStringLiteral("Лебедева А.В.")};
    std::vector<ArchiveObject> prepared;
    // The objects are rebuilt from the tool's JSON output. Pictures carry the raw frame of their
    // stored instance, and the report carries the content of tag (0042,0011), the encapsulated
    // document. Pictures go in series 1 and the report in series 2.
    for (const QJsonValue v : objects) {
        const QJsonObject o = v.toObject();
        ArchiveObject a;
        a.kind =
            o.value(u"kind").toString() == u"picture" ? ArchiveKind::Picture : ArchiveKind::Report;
        a.caption = o.value(u"caption").toString();
        a.seriesUID = o.value(u"seriesInstanceUID").toString();
        a.instanceUID = o.value(u"sopInstanceUID").toString();
        a.instanceNumber = o.value(u"instanceNumber").toInt();
        a.seriesNumber = a.kind == ArchiveKind::Picture ? 1 : 2;
        const QString id = orthancID.value(a.instanceUID);
        a.bytes = archive.get(a.kind == ArchiveKind::Picture
                                  ? QStringLiteral("/instances/%1/frames/0/raw").arg(id)
                                  : QStringLiteral("/instances/%1/content/0042-0011").arg(id));
        prepared.push_back(a);
    }
    DicomSettings settings;
    settings.stationAE = QStringLiteral("ENDO1");
    settings.archive = {QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle()};

    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();
    std::vector<double> ours, whole, floor;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // Each run sends a fresh copy, so the stored flags and failures from the previous run
        // cannot carry over into the check below.
        std::vector<ArchiveObject> batch = prepared;
        SendArchiveObjects(settings, study, batch);
        ours.push_back(ms(t));
        for (const ArchiveObject& o : batch)
            if (!o.stored)
                fail(o.failure);
        // --propose-jpeg8 makes storescu offer the JPEG baseline transfer syntax, so the pictures'
        // files can be sent as they are.
        floor.push_back(
            run(QStringLiteral("storescu"),
                QStringList{QStringLiteral("--propose-jpeg8"), QStringLiteral("-aet"),
                            QStringLiteral("ENDO1"), QStringLiteral("-aec"), archive.aeTitle(),
                            QStringLiteral("127.0.0.1"), QString::number(archive.port())} +
                    files));
        whole.push_back(run(tool, send));
    }
    // Every run sends the same seven SOP Instance UIDs, so any count other than seven means some
    // send added instances instead of replacing them.
    if (archive.json(QStringLiteral("/instances")).toArray().size() != 7)
        fail(QStringLiteral("the archive holds more than the seven"));
    // MB here means 10^6 bytes.
    std::printf("seven instances, %.1f MB, %d runs each, medians:\n", double(bytes) / 1e6, runs);
    std::printf("  our C-STORE of the seven            %8.1f ms\n", median(ours));
    std::printf("  storescu of the same seven files    %8.1f ms  (floor)\n", median(floor));
    // The ratio is ours divided by the floor: medians of 300 ms and 200 ms print 1.50.
    std::printf("  ratio                               %8.2f\n", median(ours) / median(floor));
    std::printf("  kalvero-db dicom send, whole        %8.1f ms  (start, plug-ins, document, "
                "sending)\n",
                median(whole));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, so the QImage work and the application can run
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        // atoi gives 0 for a non-number and std::max raises that to 1. With no argument, 7 runs
        // are used.
        return bench(argc > 1 ? std::max(1, atoi(argv[1])) : 7);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive bench: %s\n", e.what());
        return 1;
    }
}
