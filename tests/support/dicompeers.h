#pragma once

// Real DICOM peers on 127.0.0.1 for the tests, each on a free port of its own and stopped with
// the object: DCMTK's worklist server over worklist files made with dump2dcm, the Orthanc
// image archive with a configuration of the test's own, and a port that accepts connections
// and never answers.

#include <QDate>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One scheduled procedure as a worklist file holds it. `charset` is the Specific Character Set
// the file declares ("ISO_IR 192", "ISO_IR 144"; empty: plain ASCII); the texts are given in
// UTF-8 and the file is converted to that character set by DCMTK's own tool.
struct ScheduledExam {
    QString charset;
    QString name; // "Фамилия^Имя^Отчество"
    QString patientID;
    QString birthDate; // "yyyyMMdd"
    QString sex;       // "M", "F"
    QString procedure;
    QString referring;
    QString accession;
    QString studyUID; // none: the worklist gives none
    QDate date;
    QString time = QStringLiteral("090000");
    QString modality = QStringLiteral("ES");
    QString station = QStringLiteral("ENDO1");
};

class WorklistServer {
public:
    // `options` go to wlmscpfs before the port ("--sleep-before 30": a server that never
    // answers the query).
    explicit WorklistServer(const QString& aeTitle = QStringLiteral("WORKLIST"),
                            const QStringList& options = {});
    ~WorklistServer();
    WorklistServer(const WorklistServer&) = delete;
    WorklistServer& operator=(const WorklistServer&) = delete;

    void add(const ScheduledExam& exam); // a new worklist file
    int port() const { return m_port; }
    QString aeTitle() const { return m_ae; }

private:
    QTemporaryDir m_dir;
    QString m_ae;
    QProcess m_process;
    int m_port = 0;
    int m_files = 0;
};

class ArchiveServer {
public:
    explicit ArchiveServer(const QString& aeTitle = QStringLiteral("ARCHIVE"));
    ~ArchiveServer();
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    int port() const { return m_port; }
    int httpPort() const { return m_httpPort; }
    QString aeTitle() const { return m_ae; }

    // What the archive's REST interface answers to a GET of `path` ("/instances", …); the
    // test fails on an error.
    QByteArray get(const QString& path) const;
    QJsonValue json(const QString& path) const;

private:
    QTemporaryDir m_dir;
    QString m_ae;
    QProcess m_process;
    int m_port = 0, m_httpPort = 0;
};

// DCMTK's image archive, which keeps at most `quota` ("1mb") of a study and refuses a bigger
// object with "out of resources".
class SmallArchive {
public:
    explicit SmallArchive(const QString& quota, const QString& aeTitle = QStringLiteral("ARCHIVE"));
    ~SmallArchive();
    SmallArchive(const SmallArchive&) = delete;
    SmallArchive& operator=(const SmallArchive&) = delete;
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// A port that takes connections into its queue and never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A port of the tests' range that nothing listens on now.
int freeTestPort();
