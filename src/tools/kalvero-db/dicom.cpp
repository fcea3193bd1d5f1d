// kalvero-db dicom: the link with the hospital's DICOM servers, checked from a terminal, and a
// protocol sent to the image archive.
#include "archivesend.h"
#include "dberror.h"
#include "dicomassociation.h"
#include "dicomsettingspage.h"
#include "kalverodatamodule.h"
#include "pluginhost.h"
#include "programfolders.h"
#include "prompts.h"
#include "schema.h"
#include "settingsform.h"
#include "toolcommand.h"
#include "worklist.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace {

const char* const kUsage =
    R"(  kalvero-db dicom echo --host HOST --port PORT --aet AE [--calling AE] [--timeout S]
      Sends C-ECHO to a DICOM server and prints who answered as JSON, or says why none
      did (exit 1).
  kalvero-db dicom worklist --host HOST --port PORT --aet AE [--calling AE] [--timeout S]
                            [--date YYYY-MM-DD] [--modality ES] [--station AE]
      Prints as JSON the procedures the worklist server schedules for the day (today
      without --date) of the modality (ES without --modality), of station AE alone
      with --station, as the window "Рабочий список" lists them.
  kalvero-db dicom send (FOLDER | --connection STRING) --protocol ID [--again]
                        [--without-pictures] [--host HOST --port PORT --aet AE]
                        [--calling AE] [--timeout S]
      Sends the protocol's pictures and its document to the image archive of the
      program's settings (or the one named), as "Отправить в архив" does: only what
      the archive lacks, everything with --again. When the pictures cannot be read it
      sends nothing, unless --without-pictures. Prints what happened as JSON; exit 0
      when the archive holds everything, 1 when something was not sent.
)";

// Writes the message and then the whole usage text to the error stream, and returns 2 so that a
// wrong command line can be told apart from the 0 and 1 that send and echo/worklist return.
int usage(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n" << QString::fromUtf8(kUsage);
    return 2;
}

// The options that name a server and how it is called; false when `a` is none of them.
bool peerOption(const QString& a, const QString& v, DicomPeer& peer, DicomSettings& s, bool& ok) {
    // Both --calling here and --station in run write the same stationAE field, so whichever comes
    // last wins. --port and --timeout set `ok` to false when the value is not a whole number, and
    // the caller reports that. `peer` is s.archive when called from send and s.worklist when
    // called from run.
    if (a == u"--host")
        peer.host = v;
    else if (a == u"--port")
        peer.port = v.toInt(&ok);
    else if (a == u"--aet")
        peer.aeTitle = v;
    else if (a == u"--calling")
        s.stationAE = v;
    else if (a == u"--timeout")
        s.timeoutSeconds = v.toInt(&ok);
    else
        return false;
    return true;
}

// Indented output, so one field per line in the terminal.
void printJson(QTextStream& out, const QJsonObject& result) {
    out << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented));
}

// The tool's questions and messages go to the terminal: nobody is there to click.
class TerminalPrompts : public Prompts {
public:
    // Holds the stream by reference, so the stream must outlive this object for as long as it is
    // installed.
    explicit TerminalPrompts(QTextStream& err) : m_err(err) {}
    void message(QWidget*, const QString& text) override { say(text); }
    void warning(QWidget*, const QString& text) override { say(text); }
    void error(QWidget*, const QString& text) override { say(text); }
    // Always answers no and prints the question with " — нет" appended, so any path that needs a
    // yes is declined. The two file dialogs return an empty name, and beep does nothing.
    bool question(QWidget*, const QString& text) override {
        say(text + QStringLiteral(" — нет"));
        return false;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void beep() override {}

private:
    void say(const QString& text) { m_err << "kalvero-db: " << text << '\n' << Qt::flush; }
    QTextStream& m_err;
};

// args[0] is "send", so parsing starts at 1. Value-less flags are taken first, then the single
// positional FOLDER, then options that each consume the next argument. The settings start from the
// stored ones, so any --host/--port/--aet/--calling/--timeout given overrides only that field.
int send(const QStringList& args, QTextStream& out, QTextStream& err) {
    QString folder, connection;
    int protocolID = 0;
    bool again = false, withoutPictures = false;
    DicomSettings s = StoredDicomSettings();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--again" || a == u"--without-pictures") {
            (a == u"--again" ? again : withoutPictures) = true;
            continue;
        }
        // Any argument that does not start with "--" is the folder; a second one is refused.
        if (!a.startsWith(u"--")) {
            if (!folder.isEmpty())
                return usage(err, QStringLiteral("send takes one FOLDER"));
            folder = a;
            continue;
        }
        // An option given as the last argument has no value to take.
        if (i + 1 >= args.size())
            return usage(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[++i];
        bool ok = true;
        if (a == u"--connection")
            connection = v;
        else if (a == u"--protocol")
            protocolID = v.toInt(&ok);
        else if (!peerOption(a, v, s.archive, s, ok))
            return usage(err, QStringLiteral("unknown argument \"%1\"").arg(a));
        if (!ok)
            return usage(err, QStringLiteral("%1 does not take \"%2\"").arg(a, v));
    }
    // Exactly one source is allowed: folder and --connection together, or neither, both give usage
    // exit 2.
    if (folder.isEmpty() == connection.isEmpty())
        return usage(err, QStringLiteral("send takes either FOLDER or --connection"));
    if (protocolID <= 0)
        return usage(err, QStringLiteral("send needs --protocol ID"));
    // The archive must be configured by the stored settings or the options, and a timeout of zero
    // or less is refused here before any database work.
    if (!s.archive.configured() || s.timeoutSeconds <= 0)
        return usage(err, QStringLiteral("no image archive in the settings: give --host, --port "
                                         "and --aet"));

    TerminalPrompts terminal(err);
    // Installed for the whole send; `restore` is declared after `terminal`, so its destructor
    // uninstalls the prompts before `terminal` is destroyed, also when a DbError is thrown below.
    Prompts::install(&terminal);
    struct Restore {
        ~Restore() { Prompts::install(nullptr); }
    } restore;
    // With --connection the string is used as given; with a folder, connect() must succeed or the
    // command stops with DbError before open().
    TKalveroDataModule dm;
    if (!connection.isEmpty())
        dm.ADOConnection.setConnectionString(connection);
    else if (!dm.connect(folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных!"));
    dm.ADOConnection.open();
    addLaterTables(dm.ADOConnection); // as the program does at start
    // The pictures come from the plug-ins, as in the program: those of the folder, or the
    // program's own with a server's connection.
    QWidget window;
    // The window only serves as a parent for the plug-ins; actions they offer are ignored.
    PluginHost plugins(&window, [](QAction*) {});
    plugins.LoadExternalModules(
        connection.isEmpty() ? folder
                             : programFolders(QCoreApplication::applicationDirPath()).program,
        dm.ADOConnection.reportedConnectionString());
    // The document settings supply the picture layout used by prepare().
    TSettingsForm documentSettings(dm);
    documentSettings.LoadDocumentSettings();

    ArchiveSending sending(dm, s, protocolID);
    // Captures `plugins` by reference, so it is valid only while `plugins` lives, which covers
    // every use below.
    const ArchivePicturesSource pictures = [&plugins](int id, int patientID, QString* why) {
        return plugins.ProtocolPictures(id, patientID, 1, why);
    };
    const PictureLayout layout{documentSettings.PicturesPerRow(), documentSettings.PictureHeight(),
                               documentSettings.PictureCaptions()};
    // The steps must run in this order: read collects pictures and fills noPictures, then prepare
    // builds the objects with the layout (all of them with --again, otherwise only those the
    // archive lacks), then send, then record.
    sending.read(pictures);
    // A document without the pictures it should show would stay in the archive so.
    if (!sending.noPictures().isEmpty() && !withoutPictures)
        throw DbError(QStringLiteral("Снимки протокола не прочитаны: %1. Протокол без снимков "
                                     "отправляется только с --without-pictures.")
                          .arg(sending.noPictures()));
    sending.prepare(layout, again);
    sending.send();
    sending.record();

    // Each object becomes one JSON entry: "picture" for ArchiveKind::Picture, "report" for any
    // other kind.
    QJsonArray objects;
    for (const ArchiveObject& o : sending.objects())
        objects.append(QJsonObject{{QStringLiteral("kind"), o.kind == ArchiveKind::Picture
                                                                ? QStringLiteral("picture")
                                                                : QStringLiteral("report")},
                                   {QStringLiteral("caption"), o.caption},
                                   {QStringLiteral("sha256"), o.key},
                                   {QStringLiteral("seriesInstanceUID"), o.seriesUID},
                                   {QStringLiteral("sopInstanceUID"), o.instanceUID},
                                   {QStringLiteral("instanceNumber"), o.instanceNumber},
                                   {QStringLiteral("stored"), o.stored},
                                   {QStringLiteral("failure"), o.failure}});
    QJsonObject result{{QStringLiteral("protocol"), protocolID},
                       {QStringLiteral("archive"), QStringLiteral("%1:%2 (%3)")
                                                       .arg(s.archive.host)
                                                       .arg(s.archive.port)
                                                       .arg(s.archive.aeTitle)},
                       {QStringLiteral("objects"), objects},
                       {QStringLiteral("summary"), sending.summary()}};
    // noPictures can be non-empty here only with --without-pictures, since otherwise the command
    // stopped after read.
    if (!sending.noPictures().isEmpty())
        result.insert(QStringLiteral("noPictures"), sending.noPictures());
    printJson(out, result);
    // 0 only when allStored() holds; any object left unsent gives 1.
    return sending.allStored() ? 0 : 1;
}

int run(const QStringList& args, QTextStream& out, QTextStream& err) {
    // send is parsed on its own because it has flags without values; echo and worklist take
    // options strictly in pairs (i += 2).
    if (!args.isEmpty() && args[0] == u"send")
        return send(args, out, err);
    if (args.isEmpty() || (args[0] != u"echo" && args[0] != u"worklist"))
        return usage(err, QStringLiteral("dicom takes echo, worklist or send"));
    const bool echo = args[0] == u"echo";
    // Default-constructed, unlike send's stored settings, so the server must come entirely from
    // the command line, and the check below refuses it otherwise.
    DicomSettings s;
    QDate date = QDate::currentDate();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        const QString& a = args[i];
        if (i + 1 >= args.size())
            return usage(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[i + 1];
        bool ok = true;
        // The empty branch means peerOption already consumed the pair.
        if (peerOption(a, v, s.worklist, s, ok)) {
        } else if (a == u"--date" && !echo) {
            // A text that is not an ISO date gives an invalid QDate, which becomes a "does not
            // take" error.
            date = QDate::fromString(v, Qt::ISODate);
            ok = date.isValid();
        } else if (a == u"--modality" && !echo) {
            s.modality = v;
        } else if (a == u"--station" && !echo) {
            s.stationAE = v;
            s.onlyThisStation = true;
        } else {
            return usage(err, QStringLiteral("unknown argument \"%1\"").arg(a));
        }
        if (!ok)
            return usage(err, QStringLiteral("%1 does not take \"%2\"").arg(a, v));
    }
    if (!s.worklist.configured() || s.timeoutSeconds <= 0)
        return usage(err, QStringLiteral("dicom needs --host, --port and --aet"));
    const QString peer = QStringLiteral("%1:%2 (%3)")
                             .arg(s.worklist.host)
                             .arg(s.worklist.port)
                             .arg(s.worklist.aeTitle);
    // Reached only after EchoPeer has returned its message, so "answered" is written as true
    // without further checks.
    if (echo) {
        printJson(out, QJsonObject{{QStringLiteral("server"), peer},
                                   {QStringLiteral("answered"), true},
                                   {QStringLiteral("message"),
                                    EchoPeer(s.worklist, s.callingAE(), s.timeoutSeconds)}});
        return 0;
    }
    QJsonArray entries;
    // The query is built from the settings (modality, station, onlyThisStation) and the date;
    // times are printed as hh:mm and birth dates in ISO form.
    for (const WorklistEntry& e : FindWorklist(s, worklistQuery(s, date)))
        entries.append(
            QJsonObject{{QStringLiteral("time"), e.time.toString(QStringLiteral("hh:mm"))},
                        {QStringLiteral("patient"), e.patientName},
                        {QStringLiteral("patientID"), e.patientID},
                        {QStringLiteral("birthDate"), e.birthDate.toString(Qt::ISODate)},
                        {QStringLiteral("sex"), e.sex},
                        {QStringLiteral("procedure"), e.requestedProcedure},
                        {QStringLiteral("referring"), e.referringPhysician},
                        {QStringLiteral("accession"), e.accessionNumber},
                        {QStringLiteral("studyInstanceUID"), e.studyInstanceUID}});
    printJson(out, QJsonObject{{QStringLiteral("server"), peer},
                               {QStringLiteral("date"), date.toString(Qt::ISODate)},
                               {QStringLiteral("procedures"), entries}});
    return 0;
}

// Runs during static initialisation and registers "dicom" with the usage text and run as its
// handler.
const bool registered = RegisterToolCommand({"dicom", kUsage, run});

} // namespace
