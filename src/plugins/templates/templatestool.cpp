// kalvero-db templates: the templates database without a window.
#include "connection.h"
#include "dberror.h"
#include "templatesdatamodule.h"
#include "toolcommand.h"

#include <QDir>
#include <QStringDecoder>

#include <dirent.h>

#include <algorithm>

namespace {

using namespace kvtemplates;

// The names in `folder` as the system keeps them, sorted: Qt's own listing leaves out a name
// that is not UTF-8, and such a file must be named too.
std::vector<QByteArray> namesIn(const QString& folder) {
    // Entries are taken as raw bytes from readdir. "." and ".." are dropped and the rest is sorted
    // bytewise, so imports run in a fixed order.
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    // run does not catch this, so a folder that cannot be opened ends the import with this error.
    if (!dir)
        throw DbError(QStringLiteral("Невозможно открыть папку ") + folder);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// FOLDER (the program folder's templates database) or --connection STRING.
bool connect(TProtocolTemplatesDataModule& dm, QStringList& args) {
    // --connection consumes two arguments and opens that connection string directly; otherwise the
    // first argument is a folder for ConnectTemplates. False means no database was named, and args
    // stays untouched then.
    if (args.size() >= 2 && args[0] == u"--connection") {
        dm.ADOConnection.setConnectionString(args[1]);
        dm.ADOConnection.open();
        args.remove(0, 2);
        return true;
    }
    if (args.isEmpty() || args[0].startsWith(u"--"))
        return false;
    if (!dm.ConnectTemplates(args.takeFirst()))
        throw DbError(QStringLiteral("Невозможно установить соединение с базой данных шаблонов"));
    return true;
}

// Returns 0 on success, 1 when any import failed and 2 on a usage error. The first argument is the
// verb; each verb parses the rest by its own rules.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    const QString verb = args.isEmpty() ? QString() : args.takeFirst();
    TProtocolTemplatesDataModule dm;
    if (verb == u"list") {
        if (!connect(dm, args) || !args.isEmpty()) {
            err << "kalvero-db: templates list takes FOLDER or --connection STRING\n";
            return 2;
        }
        // Tab-separated, one header line, rows in the order AllTemplates yields them.
        out << "ID\tName\tKind\tStudy\tOrganisation\tLength\n";
        for (const StoredTemplate& t : dm.AllTemplates())
            out << t.TemplateID << '\t' << t.Name << '\t'
                << (t.TemplateType == kCommonTemplate ? "common" : "user") << '\t'
                << t.IssledovanieID << '\t' << t.OrganizatsiaID << '\t' << t.Length << '\n';
        return 0;
    }
    // import needs exactly a source folder, a database, then --study and a number. Anything else
    // prints the usage; study stays false unless toInt succeeds.
    if (verb == u"import" && !args.isEmpty()) {
        const QString source = args.takeFirst();
        bool study = false;
        int studyID = 0;
        if (connect(dm, args) && args.size() == 2 && args[0] == u"--study")
            studyID = args[1].toInt(&study);
        if (!study) {
            err << "kalvero-db: templates import takes FOLDER_OF_TXT (FOLDER | --connection "
                   "STRING) --study ID\n";
            return 2;
        }
        int failed = 0;
        // The canonical source path is the reference for the link check below. A link counts as
        // inside only when its target lies directly in this folder, not in a subfolder.
        const QString folder = QFileInfo(source).canonicalFilePath();
        for (const QByteArray& name : namesIn(source)) {
            // Every file not taken is named with the reason.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8.decode(name);
            const QFileInfo file(QDir(source).filePath(decoded));
            QString skipped;
            if (utf8.hasError()) {
                // The name is printed as fromUtf8 renders it, replacement characters included.
                out << "skipped " << QString::fromUtf8(name)
                    << ": имя файла не в кодировке UTF-8\n";
                continue;
            }
            // Subfolders are passed over without a message.
            if (file.isDir())
                continue;
            // A file named only ".txt" has the suffix txt but an empty base name, so the second
            // test catches it.
            if (file.suffix().compare(u"txt", Qt::CaseInsensitive) != 0)
                skipped = QStringLiteral("не файл .txt");
            else if (file.completeBaseName().isEmpty())
                skipped = QStringLiteral("у файла нет имени, только расширение");
            else if (file.isSymLink() &&
                     QFileInfo(file.canonicalFilePath()).absolutePath() != folder)
                skipped = QStringLiteral("ссылка на файл вне папки");
            if (!skipped.isEmpty()) {
                out << "skipped " << file.fileName() << ": " << skipped << '\n';
                continue;
            }
            try {
                // Stored as a common template of organisation 1 and the given study, named after
                // the file without its last suffix: "a.b.txt" becomes "a.b".
                if (dm.InsertTemplateIfNew(1, studyID, file.completeBaseName(),
                                           ReadTemplateFile(file.absoluteFilePath()),
                                           kCommonTemplate))
                    out << "imported " << file.fileName() << '\n';
                else
                    out << "skipped " << file.fileName()
                        << ": такой шаблон с тем же текстом уже есть\n";
            } catch (const DbError& e) {
                // A refused file or a database error counts as a failure, and the loop goes on
                // with the next file.
                ++failed;
                err << "kalvero-db: " << e.message() << '\n';
            }
        }
        return failed ? 1 : 0;
    }
    err << "kalvero-db: templates takes list or import\n";
    return 2;
}

// Initialising this constant registers the command while the program starts.
const bool registered = RegisterToolCommand(
    {"templates",
     "  kalvero-db templates import FOLDER_OF_TXT (FOLDER | --connection STRING) --study ID\n"
     "      Loads every .txt file of FOLDER_OF_TXT (UTF-8, UTF-16 with its byte-order mark\n"
     "      or Windows-1251) as a common description template of study type ID, named\n"
     "      after the file. A template already there with the same name and text, and\n"
     "      every other file, is skipped and named; links out of the folder are not\n"
     "      followed.\n"
     "  kalvero-db templates list (FOLDER | --connection STRING)\n"
     "      Prints the stored templates: name, kind, study type, organisation, length.\n",
     run});

} // namespace
