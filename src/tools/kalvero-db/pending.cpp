// kalvero-db pending: the awaited laboratory results as CSV, for a scheduled weekly mail.
#include "clock.h"
#include "dberror.h"
#include "kalverodatamodule.h"
#include "laboratoryresults.h"
#include "toolcommand.h"

namespace {

// These help lines are added above main's help line. The window title quoted in them is the
// program's own caption.
const char* const kUsage =
    R"(  kalvero-db pending (FOLDER | --connection STRING) [--days N] [--study ID]
      Prints as CSV every biopsy marked "ДА" whose cytology or histology result
      has no date or no text, oldest first, as the window "Ожидаемые результаты"
      lists them; those waiting more than N days (14 without --days) are marked.
      Every study type, or study type ID alone.
)";

int usage(QTextStream& err, const QString& message) {
    err << "kalvero-db: " << message << "\n\n" << QString::fromUtf8(kUsage);
    return 2;
}

// study stays 0 unless --study is given, because the parser refuses values of 0 and below, and 0
// asks for every study type. The default number of days comes from kDefaultPendingDays.
int run(const QStringList& args, QTextStream& out, QTextStream& err) {
    QString folder, connection;
    int days = kDefaultPendingDays, study = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Any word not starting with "--" is the FOLDER, and a second such word is refused.
        if (!a.startsWith(u"--")) {
            if (!folder.isEmpty())
                return usage(err, QStringLiteral("pending takes one FOLDER"));
            folder = a;
            continue;
        }
        if (i + 1 >= args.size())
            return usage(err, QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[++i];
        bool ok = false;
        if (a == u"--connection") {
            connection = v;
        } else if (a == u"--days") {
            // 0 is a valid number of days. Only a word that is not a number, or a negative one, is
            // refused.
            days = v.toInt(&ok);
            if (!ok || days < 0)
                return usage(err, QStringLiteral("--days takes a number of days from 0 on"));
        } else if (a == u"--study") {
            study = v.toInt(&ok);
            if (!ok || study <= 0)
                return usage(err, QStringLiteral("--study takes a study type's number"));
        } else {
            return usage(err, QStringLiteral("unknown argument \"%1 %2\"").arg(a, v));
        }
    }
    // Exactly one of FOLDER and --connection is required: both or neither is a usage error.
    if (folder.isEmpty() == connection.isEmpty())
        return usage(err, QStringLiteral("pending takes either FOLDER or --connection"));

    TKalveroDataModule dm;
    if (!connection.isEmpty())
        dm.ADOConnection.setConnectionString(connection);
    else if (!dm.connect(folder))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных!"));
    // The waiting time is measured from Clock::today(), and the CSV goes straight to standard
    // output.
    out << PendingResultsCsv(LoadPendingResults(dm, study, Clock::today(), days));
    return 0;
}

// Registration runs during static initialisation, so "pending" is listed in the help and can be
// dispatched from main.
const bool registered = RegisterToolCommand({"pending", kUsage, run});

} // namespace
