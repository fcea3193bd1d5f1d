// kalvero-db history: the versions of a protocol as JSON, and the check of every chain.
#include "dberror.h"
#include "kalverodatamodule.h"
#include "protocolhistory.h"
#include "toolcommand.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// These lines are the command's part of the help text, indented as main's own are; main's
// printUsage puts them just above the "kalvero-db help" line.
const char* const kUsage =
    R"(  kalvero-db history verify (FOLDER | --connection STRING)
      Checks the history of every protocol: a version altered, removed or put out
      of order, or a protocol changed or deleted without its history, is named.
      Exits with 0 when every history is whole, 3 when one is not.
  kalvero-db history (FOLDER | --connection STRING) --protocol ID
      Prints the versions of protocol ID as JSON, oldest first.
)";

// This exit code belongs to verify alone: 0 means every history is whole and 3 means at least one
// problem was printed. 2 is left for wrong arguments, and 1 for a thrown error that main catches.
constexpr int kTampered = 3;

int usage(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n" << QString::fromUtf8(kUsage);
    return 2;
}

// "verify" counts only as the first word. Later on, any word not starting with "--" is taken as
// the FOLDER. For example, "history D --protocol 7" sets folder D and protocol 7, while "history D
// verify" fails because it names two folders.
int run(const QStringList& args, QTextStream& out, QTextStream& err) {
    QString folder, connection;
    bool verify = false;
    int protocol = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i == 0 && a == u"verify") {
            verify = true;
            continue;
        }
        if (!a.startsWith(u"--")) {
            if (!folder.isEmpty())
                return usage(err, QStringLiteral("history takes one FOLDER"));
            folder = a;
            continue;
        }
        // Each "--" option takes the next word as its value, so an option given last with no value
        // is a usage error.
        if (i + 1 >= args.size())
            return usage(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[++i];
        if (a == u"--connection") {
            connection = v;
        } else if (a == u"--protocol") {
            bool ok = false;
            protocol = v.toInt(&ok);
            if (!ok || protocol <= 0)
                return usage(err, QStringLiteral("--protocol takes a protocol's identifier"));
        } else {
            return usage(err, QStringLiteral("unknown argument \"%1 %2\"").arg(a, v));
        }
    }
    // Exactly one source is allowed: if both are empty or both are given, the two isEmpty()
    // results match and the call is refused.
    if (folder.isEmpty() == connection.isEmpty())
        return usage(err, QStringLiteral("history takes either FOLDER or --connection"));
    // Exactly one mode is allowed. The parser refuses identifiers of 0 or below, so protocol > 0
    // means --protocol was given, and verify together with it is refused just as neither is.
    if (verify == (protocol > 0))
        return usage(err, QStringLiteral("history takes verify or --protocol ID"));

    TKalveroDataModule dm;
    if (!connection.isEmpty())
        dm.ADOConnection.setConnectionString(connection);
    else if (!dm.connect(folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных!"));
    if (verify) {
        const std::vector<HistoryProblem> problems = VerifyHistory(dm.ADOConnection);
        for (const HistoryProblem& p : problems)
            out << QStringLiteral("протокол %1: %2\n").arg(p.protocolID).arg(p.what);
        if (problems.empty())
            out << "история протоколов цела\n";
        return problems.empty() ? 0 : kTampered;
    }
    QJsonArray versions;
    // Each version keeps its own JSON fields and gains a caption. A kind name that
    // changeKindFromName does not recognise is captioned as ChangeKind::Store.
    for (const HistoryVersion& v : ReadHistory(dm.ADOConnection, protocol)) {
        QJsonObject o = v.json();
        o.insert(QStringLiteral("kindCaption"),
                 changeKindCaption(changeKindFromName(v.kind).value_or(ChangeKind::Store)));
        // The stored content text is parsed into an object. Text that is not a JSON object comes
        // out as an empty object, so the literal text "null" is then overwritten with a JSON null.
        o.insert(QStringLiteral("content"), QJsonDocument::fromJson(v.content.toUtf8()).object());
        if (v.content == u"null")
            o.insert(QStringLiteral("content"), QJsonValue::Null);
        versions.append(o);
    }
    // The output is one indented object holding the protocolID and its versions array, in the
    // order ReadHistory returned them.
    out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("protocolID"), protocol},
                                                       {QStringLiteral("versions"), versions}})
                                 .toJson(QJsonDocument::Indented));
    return 0;
}

// The bool exists so that the call runs during static initialisation, which adds "history" to the
// tool before main looks up commands.
const bool registered = RegisterToolCommand({"history", kUsage, run});

} // namespace
