// kalvero-db's headless face of the verification: the same checks as the window, as JSON.
#include "clock.h"
#include "dictionary.h"
#include "kalverodatamodule.h"
#include "programfolders.h"
#include "protocoldata.h"
#include "recordfile.h"
#include "toolcommand.h"
#include "verification.h"
#include "wordsource.h"

#include <QCoreApplication>
#include <QFile>

namespace {

using namespace verificator;

// The message goes to the error stream with the tool's prefix, and 2 is returned as the exit
// status of a wrong command line.
int wrong(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << '\n';
    return 2;
}

int verify(const QStringList& args, QTextStream& out, QTextStream& err) {
    QString folder, connection, dictionary;
    VerificationScope scope;
    // The year defaults to the current one, and "--year" overrides it.
    scope.year = Clock::today().year();
    bool study = false, allStudies = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--all-studies") {
            allStudies = true;
            continue;
        }
        if (!a.startsWith(u"--")) {
            if (!folder.isEmpty())
                return wrong(err, QStringLiteral("verify takes one FOLDER"));
            folder = a;
            continue;
        }
        // Every option except "--all-studies" takes the next argument as its value, so an option
        // in last place is refused.
        if (i + 1 >= args.size())
            return wrong(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[++i];
        if (a == u"--connection") {
            connection = v;
        } else if (a == u"--dictionary") {
            dictionary = v;
        } else if (a == u"--study" || a == u"--patient" || a == u"--protocol" || a == u"--year") {
            const std::optional<int> n = WholeNumber(v);
            if (!n)
                return wrong(err, QStringLiteral("%1 takes a whole number").arg(a));
            if (a == u"--study") {
                scope.study = *n;
                study = true;
            } else if (a == u"--patient") {
                scope.patient = *n;
            } else if (a == u"--protocol") {
                scope.protocol = *n;
            } else {
                scope.year = *n;
            }
        } else {
            return wrong(err, QStringLiteral("unknown argument \"%1\"").arg(a));
        }
    }
    // Exactly one source is accepted: both empty and both given compare equal and are refused.
    if (folder.isEmpty() == connection.isEmpty())
        return wrong(err, QStringLiteral("verify takes either FOLDER or --connection"));
    if (!study)
        return wrong(err, QStringLiteral("verify needs --study"));
    // A zero patient or protocol counts as not given, so only two non-zero values conflict.
    if (scope.patient && scope.protocol)
        return wrong(err, QStringLiteral("verify takes --patient or --protocol, not both"));
    // Without "--all-studies", the conclusions are limited to the given study. With it,
    // filterStudy keeps its default.
    if (!allStudies)
        scope.filterStudy = scope.study;
    if (dictionary.isEmpty())
        dictionary = programFolders(QCoreApplication::applicationDirPath()).program +
                     QStringLiteral("VerificatorWords2.dic");

    TVerificatorDictionaryData words;
    words.LoadFromFile(dictionary);
    TVerificatorDataModule dm;
    // A folder is first opened through the main data module only to obtain its connection string,
    // so both sources reach TakeConnection the same way.
    if (connection.isEmpty()) {
        TKalveroDataModule main;
        if (!main.connect(folder))
            throw std::runtime_error("Невозможно установить соединение с базой данных!");
        connection = main.ADOConnection.connectionString();
    }
    dm.TakeConnection(connection);
    const QByteArray json = ResultToJson(dm.CheckAll(scope, words));
    // The text stream is flushed first so that anything it buffered comes out before the JSON. The
    // JSON is written as raw bytes through a QFile on stdout, bypassing the stream's encoding, and
    // a short write throws.
    out.flush();
    QFile stdOut;
    if (!stdOut.open(stdout, QIODevice::WriteOnly) || stdOut.write(json) != json.size())
        throw std::runtime_error("cannot write to the standard output");
    return 0;
}

int dictionary(const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 2)
        return wrong(err, QStringLiteral("dictionary takes SOURCE FILE"));
    QFile source(args[0]);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Невозможно открыть файл %1: %2")
                                     .arg(args[0], source.errorString())
                                     .toStdString());
    // The container starts as an empty dictionary and is replaced only by a source that parses
    // completely.
    recordstore::TRecordContainer words = recordstore::MakeVerificatorDictionaryData();
    try {
        words = DictionaryFromSource(QString::fromUtf8(source.readAll()));
    } catch (const recordstore::RecordStoreError& e) {
        throw std::runtime_error(
            QStringLiteral("Источник словаря %1 не принят, словарь не записан: "
                           "%2")
                .arg(args[0], QString::fromUtf8(e.what()))
                .toStdString());
    }
    recordstore::WriteRecordStoreFile(args[1], words);
    out << args[1] << ": written\n";
    return 0;
}

// Both commands are registered during static initialization of this file. With &&, the second is
// registered only if the first call returns true.
const bool registered =
    RegisterToolCommand(
        {"verify",
         "  kalvero-db verify (FOLDER | --connection STRING) --study ID\n"
         "                    [--patient ID | --protocol ID] [--all-studies] [--year Y]\n"
         "                    [--dictionary FILE]\n"
         "      Checks how protocols were filled in, as the verification window does, and\n"
         "      prints its findings as JSON: odd conclusions, this year's missing numbers of\n"
         "      the study type, conclusions listed in a wrong order. --all-studies checks\n"
         "      the conclusions of every study type; --year stands for the current year;\n"
         "      the dictionary is VerificatorWords2.dic of the program's folder unless given.\n",
         verify}) &&
    RegisterToolCommand(
        {"dictionary",
         "  kalvero-db dictionary SOURCE FILE\n"
         "      Writes the verification dictionary FILE (VerificatorWords2.dic) from its\n"
         "      readable source: one entry a line, the entry and then its weight.\n",
         dictionary});

} // namespace
