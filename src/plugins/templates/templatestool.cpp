// kalvero-db templates: the templates database without a window.
#include "connection.h"
#include "dberror.h"
#include "templatesdatamodule.h"
#include "toolcommand.h"

#include <QDir>

namespace {

using namespace kvtemplates;

// FOLDER (the program folder's templates database) or --connection STRING.
bool connect(TProtocolTemplatesDataModule& dm, QStringList& args) {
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

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    const QString verb = args.isEmpty() ? QString() : args.takeFirst();
    TProtocolTemplatesDataModule dm;
    if (verb == u"list") {
        if (!connect(dm, args) || !args.isEmpty()) {
            err << "kalvero-db: templates list takes FOLDER or --connection STRING\n";
            return 2;
        }
        out << "ID\tName\tKind\tStudy\tOrganisation\tLength\n";
        for (const StoredTemplate& t : dm.AllTemplates())
            out << t.TemplateID << '\t' << t.Name << '\t'
                << (t.TemplateType == kCommonTemplate ? "common" : "user") << '\t'
                << t.IssledovanieID << '\t' << t.OrganizatsiaID << '\t' << t.Length << '\n';
        return 0;
    }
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
        const QFileInfoList files = QDir(source).entryInfoList(
            {QStringLiteral("*.txt"), QStringLiteral("*.TXT")}, QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            try {
                dm.InsertTemplateFor(1, studyID, file.completeBaseName(),
                                     ReadTemplateFile(file.absoluteFilePath()), kCommonTemplate);
                out << "imported " << file.fileName() << '\n';
            } catch (const DbError& e) {
                ++failed;
                err << "kalvero-db: " << e.message() << '\n';
            }
        }
        return failed ? 1 : 0;
    }
    err << "kalvero-db: templates takes list or import\n";
    return 2;
}

const bool registered = RegisterToolCommand(
    {"templates",
     "  kalvero-db templates import FOLDER_OF_TXT (FOLDER | --connection STRING) --study ID\n"
     "      Loads every .txt file of FOLDER_OF_TXT (UTF-8 or Windows-1251) as a common\n"
     "      description template of study type ID, named after the file.\n"
     "  kalvero-db templates list (FOLDER | --connection STRING)\n"
     "      Prints the stored templates: name, kind, study type, organisation, length.\n",
     run});

} // namespace
