/*
 * Starts real DICOM peers as child processes for the tests and stops each one when its object is
 * destroyed. A peer gets its port from freeTestPort, which probes the range by binding. startOn
 * then launches the program and polls with a loopback connect until it accepts, trying a new port
 * up to ten times if the process exits or never listens. WorklistServer writes each exam as dump
 * text, turns it into a DICOM file with dump2dcm, and converts it with dcmconv when another
 * character set is asked for, into the folder wlmscpfs serves. ArchiveServer writes a fresh
 * Orthanc configuration on each attempt and reads the REST interface over HTTP; SmallArchive
 * configures dcmqrscp with a quota; SilentServer only binds and listens.
 */
#include "dicompeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The tests' ports: 31100–31199, tried from a random place so that suites running side by side
// seldom meet.
const int kFirstPort = 31100, kPorts = 100;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// True when a fresh socket can bind the port right now; SO_REUSEADDR lets a port whose old
// connections linger in TIME_WAIT count as free. The socket is closed at once, so another process
// can still take the port before the caller binds it, and startOn's retries cover that case.
bool canBind(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in a = loopback(port);
    const bool free = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return free;
}

// True once something listens on the port: a plain connect that succeeds and is closed straight
// away without sending anything.
bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The PATH lookup comes first, then the sbin folders, where a server binary may sit outside a
// normal user's PATH.
QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

// ASSERT macros only return from this function, so a failure here does not stop the calling test
// by itself. Merged channels put the tool's error text into the failure message.
void runTool(const QString& name, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool(name), args);
    ASSERT_TRUE(p.waitForFinished(30000)) << name.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << name.toStdString() << ": " << p.readAll().toStdString();
}

// Starts `program` with the arguments `args(port)` on free ports until it listens there.
void startOn(QProcess& process, const QString& program, const std::function<QStringList(int)>& args,
             int& port) {
    const QString path = tool(program);
    ASSERT_FALSE(path.isEmpty()) << program.toStdString() << " is not installed";
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Each attempt takes a fresh port, because a port probed free may be taken between canBind and
    // the program's own bind.
    for (int attempt = 0; attempt < 10; ++attempt) {
        port = freeTestPort();
        process.start(path, args(port));
        ASSERT_TRUE(process.waitForStarted(10000)) << program.toStdString();
        const QDeadlineTimer deadline(20000);
        // Polls every 50 ms for up to 20 s, and stops early if the process exits or starts
        // accepting.
        while (!deadline.hasExpired() && process.state() == QProcess::Running && !accepts(port))
            QThread::msleep(50);
        // Checked again after the loop, so an expired deadline or an exited process leads to a
        // retry, not to success.
        if (process.state() == QProcess::Running && accepts(port))
            return;
        process.kill();
        process.waitForFinished(5000); // the port was taken meanwhile: another one
    }
    // Reached only after all ten attempts fail; the output read here is the last attempt's, and
    // port keeps the last port tried.
    FAIL() << program.toStdString() << " did not start: " << process.readAll().toStdString();
}

// Sends a terminate request first and waits up to 10 s, then kills the process. A process that
// never started or has already exited is left alone.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// Starts at a random offset and wraps around the 100 ports. With start 37 it probes 31137 to
// 31199, then 31100 to 31136, and returns the first port that binds. Returns 0 after recording a
// non-fatal failure when every port is taken.
int freeTestPort() {
    const int start = int(QRandomGenerator::global()->bounded(kPorts));
    for (int i = 0; i < kPorts; ++i) {
        const int port = kFirstPort + (start + i) % kPorts;
        if (canBind(port))
            return port;
    }
    ADD_FAILURE() << "no free port in 31100–31199";
    return 0;
}

// m_dir is declared before the other members, so its folder exists before the served folder is
// made and the server started. The lambda runs synchronously inside startOn, so capturing options
// and this by reference holds.
WorklistServer::WorklistServer(const QString& aeTitle, const QStringList& options) : m_ae(aeTitle) {
    // wlmscpfs serves the files of the folder named as the AE title it is called by, and
    // wants a lock file there.
    const QString folder = m_dir.filePath(aeTitle);
    QDir().mkpath(folder);
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(folder + QStringLiteral("/lockfile")).open(QIODevice::WriteOnly);
    // The argument list is rebuilt on each attempt, so every retry passes its new port last, after
    // the caller's options.
    startOn(
        m_process, QStringLiteral("wlmscpfs"),
        [&](int port) {
            // One process: nothing outlives the test. The files' character set is returned;
            // a file without a Study Instance UID is served too.
            return QStringList{QStringLiteral("--single-process"),
                               QStringLiteral("--keep-char-set"),
                               QStringLiteral("--disable-file-reject"),
                               QStringLiteral("--data-files-path"), m_dir.path()} +
                   options + QStringList{QString::number(port)};
        },
        m_port);
}

WorklistServer::~WorklistServer() {
    stop(m_process);
}

// Each call makes a new numbered exam. With m_files at 2 it writes exam3.dump and exam3.dcm in the
// temporary folder and serves exam3.wl, with SPS3 and RP3 as its step and procedure IDs, so files
// and IDs never repeat within one server.
void WorklistServer::add(const ScheduledExam& e) {
    const QString base = m_dir.filePath(QStringLiteral("exam%1").arg(++m_files));
    QStringList lines;
    // Each line is in dump2dcm's text form: the tag in parentheses, the VR, then the value in
    // brackets.
    auto line = [&lines](const char* tag, const char* vr, const QString& value) {
        lines << QStringLiteral("(%1) %2 [%3]").arg(QLatin1String(tag), QLatin1String(vr), value);
    };
    // With an empty charset no Specific Character Set element is written, so the file declares the
    // default repertoire.
    if (!e.charset.isEmpty())
        line("0008,0005", "CS", QStringLiteral("ISO_IR 192")); // written in UTF-8, converted below
    line("0008,0050", "SH", e.accession);
    line("0008,0090", "PN", e.referring);
    line("0010,0010", "PN", e.name);
    line("0010,0020", "LO", e.patientID);
    line("0010,0030", "DA", e.birthDate);
    line("0010,0040", "CS", e.sex);
    // Without a study UID the element is left out entirely rather than written empty.
    if (!e.studyUID.isEmpty())
        line("0020,000d", "UI", e.studyUID);
    line("0032,1060", "LO", e.procedure);
    // Opens the Scheduled Procedure Step Sequence with one item. The item and sequence delimiters
    // below close it, so the lines in between are that step's attributes.
    lines << QStringLiteral("(0040,0100) SQ") << QStringLiteral("(fffe,e000) -");
    line("0008,0060", "CS", e.modality);
    line("0040,0001", "AE", e.station);
    line("0040,0002", "DA", e.date.toString(QStringLiteral("yyyyMMdd")));
    line("0040,0003", "TM", e.time);
    line("0040,0007", "LO", e.procedure);
    line("0040,0009", "SH", QStringLiteral("SPS%1").arg(m_files));
    lines << QStringLiteral("(fffe,e00d) -") << QStringLiteral("(fffe,e0dd) -");
    // The Requested Procedure ID, back at the top level after the sequence.
    line("0040,1001", "SH", QStringLiteral("RP%1").arg(m_files));
    QFile dump(base + QStringLiteral(".dump"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    // Always written as UTF-8, which matches the ISO_IR 192 declared above whenever a charset is
    // set.
    dump.write(lines.join(u'\n').toUtf8() + '\n');
    dump.close();
    const QString made = base + QStringLiteral(".dcm");
    runTool(QStringLiteral("dump2dcm"), {dump.fileName(), made});
    const QString served = m_dir.filePath(m_ae + QStringLiteral("/exam%1.wl").arg(m_files));
    // A UTF-8 or plain file is served exactly as dump2dcm made it. Any other charset goes through
    // dcmconv, which rewrites both the text values and the declared set.
    if (e.charset.isEmpty() || e.charset == u"ISO_IR 192")
        ASSERT_TRUE(QFile::copy(made, served));
    else
        runTool(QStringLiteral("dcmconv"),
                {QStringLiteral("--convert-to-charset"), e.charset, made, served});
}

// Orthanc reads one configuration file, and it is rewritten on every start attempt because the
// DICOM port and the HTTP port both change with each retry.
ArchiveServer::ArchiveServer(const QString& aeTitle) : m_ae(aeTitle) {
    const QString config = m_dir.filePath(QStringLiteral("orthanc.json"));
    startOn(
        m_process, QStringLiteral("Orthanc"),
        [&](int port) {
            // The HTTP port is the next port when that stays in the range and binds, e.g. 31150
            // gives 31151. At 31199 the next port would leave the range, so another random free
            // port is drawn. Nothing reserves it before Orthanc starts.
            m_httpPort =
                port + 1 < kFirstPort + kPorts && canBind(port + 1) ? port + 1 : freeTestPort();
            QFile f(config);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            // Storage and index share one folder inside the temporary directory. Remote access and
            // authentication are off, so get needs no credentials, and the called AE title is
            // checked against m_ae.
            f.write(QStringLiteral(
                        R"({"Name": "KalveroTestArchive", "StorageDirectory": "%1",
"IndexDirectory": "%1", "DicomAet": "%2", "DicomPort": %3, "HttpPort": %4,
"RemoteAccessAllowed": false, "AuthenticationEnabled": false, "DicomCheckCalledAet": true,
"HttpServerEnabled": true, "Plugins": [], "DicomServerEnabled": true})")
                        .arg(m_dir.filePath(QStringLiteral("storage")), m_ae)
                        .arg(port)
                        .arg(m_httpPort)
                        .toUtf8());
            f.close();
            return QStringList{config};
        },
        m_port);
}

ArchiveServer::~ArchiveServer() {
    stop(m_process);
}

// A blocking GET: a local event loop runs until the reply finishes or 20 s pass. The manager lives
// only for this call, so the reply is deleted here, before the manager goes away.
QByteArray ArchiveServer::get(const QString& path) const {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path))));
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(20000, &wait, &QEventLoop::quit);
    wait.exec();
    // On a timeout the reply is still unfinished, so the expectation fails and the body holds only
    // what had arrived.
    EXPECT_TRUE(reply->isFinished() && reply->error() == QNetworkReply::NoError)
        << path.toStdString() << ": " << reply->errorString().toStdString();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// An array document is returned as an array, and anything else as its object; a body that does not
// parse gives an empty object.
QJsonValue ArchiveServer::json(const QString& path) const {
    const QJsonDocument doc = QJsonDocument::fromJson(get(path));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Writes a dcmqrscp configuration with a single AE title whose storage folder carries the given
// quota, then starts the server on a test port.
SmallArchive::SmallArchive(const QString& quota, const QString& aeTitle) {
    const QString storage = m_dir.filePath(QStringLiteral("storage"));
    QDir().mkpath(storage);
    const QString config = m_dir.filePath(QStringLiteral("dcmqrscp.cfg"));
    QFile f(config);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                           "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                           "AETable BEGIN\n%1 %2 RW (10, %3) ANY\nAETable END\n")
                .arg(aeTitle, storage, quota)
                .toUtf8());
    f.close();
    // JPEG Baseline accepted beside the uncompressed syntaxes.
    startOn(
        m_process, QStringLiteral("dcmqrscp"),
        [&](int port) {
            // The configuration is written once, before startOn, because only the port changes
            // between attempts and it goes on the command line.
            return QStringList{QStringLiteral("--single-process"), QStringLiteral("-c"), config,
                               QStringLiteral("+xy"), QString::number(port)};
        },
        m_port);
}

SmallArchive::~SmallArchive() {
    stop(m_process);
}

// Binds and listens but never accepts, so connections wait in a backlog of 8 and clients get no
// answer. The same socket is reused across attempts, because a failed bind leaves it unbound and
// free for the next port.
SilentServer::SilentServer() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_port = freeTestPort();
        const sockaddr_in a = loopback(m_port);
        if (bind(m_socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
            listen(m_socket, 8) == 0)
            return;
    }
    // After ten failed ports a non-fatal failure is recorded, and m_port holds the last port
    // tried.
    ADD_FAILURE() << "no port to listen on";
}

SilentServer::~SilentServer() {
    close(m_socket);
}
