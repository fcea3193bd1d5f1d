#include "templatesdatamodule.h"

#include "dberror.h"
#include "win1251.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kvtemplates {

namespace {

// The parameters are read from the text.
StatementDef def(const char* name, const QStringList& lines) {
    return {QString::fromLatin1(name), lines, {}};
}

} // namespace

QString BranchCaption(int kind) {
    return kind == kCommonTemplate ? QStringLiteral("Общие шаблоны")
                                   : QStringLiteral("Шаблоны пользователя");
}

TProtocolTemplatesDataModule::TProtocolTemplatesDataModule()
    : ADOConnection(QStringLiteral("KalveroTemplate")),
      ADOConnectionMain(QStringLiteral("Protocol")),
      InsertTemplateADOCommand(
          ADOConnection,
          def("InsertTemplateADOCommand",
              {QStringLiteral("INSERT INTO KalveroTemplate (KalveroTemplateComment, "
                              "KalveroTemplate, OrganizatsiaID, IssledovanieID, "
                              "KalveroTemplateType) VALUES (:KalveroTemplateComment, "
                              ":KalveroTemplate, :OrganizatsiaID, :IssledovanieID, "
                              ":TemplateType)")})),
      UpdateTemplateADOCommand(
          ADOConnection, def("UpdateTemplateADOCommand",
                             {QStringLiteral("UPDATE KalveroTemplate SET KalveroTemplateComment = "
                                             ":KalveroTemplateComment, "),
                              QStringLiteral("KalveroTemplate = :KalveroTemplate"),
                              QStringLiteral("WHERE KalveroTemplateID = :KalveroTemplateID")})),
      DeleteTemplateADOCommand(
          ADOConnection,
          def("DeleteTemplateADOCommand",
              {QStringLiteral(
                  "DELETE FROM KalveroTemplate  WHERE KalveroTemplateID = :KalveroTemplateID")})),
      TemplateListADOQuery(ADOConnection,
                           def("TemplateListADOQuery",
                               {QStringLiteral("SELECT KalveroTemplateID, KalveroTemplateComment "),
                                QStringLiteral("FROM KalveroTemplate"),
                                QStringLiteral("WHERE IssledovanieID = :IssledovanieID AND"),
                                QStringLiteral("KalveroTemplateType = :TemplateType AND"),
                                QStringLiteral("OrganizatsiaID=:OrgID")})),
      LoadTemplateADOQuery(ADOConnection,
                           def("LoadTemplateADOQuery",
                               {QStringLiteral("SELECT KalveroTemplate FROM KalveroTemplate WHERE "
                                               "KalveroTemplateID = :KalveroTemplateID")})),
      ADOQueryIssledovanieType(
          ADOConnectionMain,
          def("ADOQueryIssledovanieType",
              {QStringLiteral(
                  "SELECT * FROM IssledovanieType WHERE IssledovanieID=:IssledovanieID")})) {}

bool TProtocolTemplatesDataModule::ConnectTemplates(const QString& folder) {
    const QStringList attempts = connectionAttempts(folder, QStringLiteral("KalveroTemplates.mdb"),
                                                    QStringLiteral("KalveroTemplates"),
                                                    QStringLiteral("KalveroTemplates.udl"));
    return chooseConnection(ADOConnection, attempts).has_value();
}

void TProtocolTemplatesDataModule::SetMainConnection(const QString& connectionString) {
    ADOConnectionMain.setConnectionString(connectionString);
}

std::optional<int> TProtocolTemplatesDataModule::OrgID() const {
    if (PatsientFilter.isEmpty())
        return std::nullopt;
    const QString key = QStringLiteral("OrganizatsiaID=");
    const qsizetype at = PatsientFilter.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + key.size();
    const qsizetype blank = PatsientFilter.indexOf(u' ', from);
    bool number = false;
    const int id = PatsientFilter.mid(from, blank < 0 ? -1 : blank - from).toInt(&number);
    return number ? std::optional<int>(id) : std::nullopt;
}

std::vector<TemplateBranch> TProtocolTemplatesDataModule::FillTemplateTree() {
    std::vector<TemplateBranch> tree;
    const std::optional<int> org = OrgID();
    for (int kind : {kCommonTemplate, kUserTemplate}) {
        TemplateBranch& branch = tree.emplace_back(TemplateBranch{kind, BranchCaption(kind), {}});
        if (!org)
            continue;
        try {
            Statement& list = TemplateListADOQuery;
            list.bind(QStringLiteral("IssledovanieID"), StudyID())
                .bind(QStringLiteral("TemplateType"), kind)
                .bind(QStringLiteral("OrgID"), *org)
                .open();
            while (list.next())
                branch.Templates.push_back({list.integer(QStringLiteral("KalveroTemplateID")), kind,
                                            list.text(QStringLiteral("KalveroTemplateComment"))});
            list.close();
        } catch (const DbError&) {
            TemplateListADOQuery.close(); // the branch stays as far as it got
        }
    }
    return tree;
}

QString TProtocolTemplatesDataModule::LoadTemplateText(int templateID) {
    QString text;
    try {
        Statement& load = LoadTemplateADOQuery;
        load.bind(QStringLiteral("KalveroTemplateID"), templateID).open();
        if (load.next())
            text = load.text(QStringLiteral("KalveroTemplate"));
        load.close();
    } catch (const DbError&) {
        LoadTemplateADOQuery.close();
    }
    return text;
}

void TProtocolTemplatesDataModule::InsertTemplate(const QString& name, const QString& text,
                                                  int kind) {
    const std::optional<int> org = OrgID();
    if (!org)
        throw DbError(QStringLiteral("Не выбрана организация: шаблон не записан."));
    InsertTemplateFor(*org, StudyID(), name, text, kind);
}

void TProtocolTemplatesDataModule::InsertTemplateFor(int organisation, int study,
                                                     const QString& name, const QString& text,
                                                     int kind) {
    Transaction::run(ADOConnection, [&] {
        InsertTemplateADOCommand.bind(QStringLiteral("KalveroTemplateComment"), name)
            .bind(QStringLiteral("KalveroTemplate"), text)
            .bind(QStringLiteral("OrganizatsiaID"), organisation)
            .bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("TemplateType"), kind)
            .execute();
    });
}

std::vector<StoredTemplate> TProtocolTemplatesDataModule::AllTemplates() {
    Statement all(
        ADOConnection,
        def("AllTemplates", {QStringLiteral("SELECT KalveroTemplateID, KalveroTemplateComment, "
                                            "KalveroTemplate, OrganizatsiaID, IssledovanieID, "
                                            "KalveroTemplateType FROM KalveroTemplate"),
                             QStringLiteral("ORDER BY OrganizatsiaID, IssledovanieID, "
                                            "KalveroTemplateType, KalveroTemplateID")}));
    std::vector<StoredTemplate> out;
    all.open();
    while (all.next())
        out.push_back({all.integer(QStringLiteral("KalveroTemplateID")),
                       all.text(QStringLiteral("KalveroTemplateComment")),
                       all.integer(QStringLiteral("OrganizatsiaID")),
                       all.integer(QStringLiteral("IssledovanieID")),
                       all.integer(QStringLiteral("KalveroTemplateType")),
                       int(all.text(QStringLiteral("KalveroTemplate")).size())});
    all.close();
    return out;
}

void TProtocolTemplatesDataModule::UpdateTemplate(const QString& name, const QString& text,
                                                  int templateID) {
    Transaction::run(ADOConnection, [&] {
        UpdateTemplateADOCommand.bind(QStringLiteral("KalveroTemplateComment"), name)
            .bind(QStringLiteral("KalveroTemplate"), text)
            .bind(QStringLiteral("KalveroTemplateID"), templateID)
            .execute();
    });
}

void TProtocolTemplatesDataModule::DeleteTemplate(int templateID) {
    try {
        Transaction::run(ADOConnection, [&] {
            DeleteTemplateADOCommand.bind(QStringLiteral("KalveroTemplateID"), templateID)
                .execute();
        });
    } catch (const DbError&) {
        // The tree is read again afterwards: a template that stayed still shows.
    }
}

QString TProtocolTemplatesDataModule::StudyTypeName() {
    Statement& q = ADOQueryIssledovanieType;
    q.bind(QStringLiteral("IssledovanieID"), StudyID()).open();
    const QString name = q.next() ? q.text(QStringLiteral("Issledovanie")) : QString();
    q.close();
    return name;
}

QString ReadTemplateFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Невозможно открыть файл ") + path + u'\n' +
                      file.errorString());
    if (file.size() > kMaxTemplateFileBytes)
        throw DbError(QStringLiteral("Файл %1 слишком велик для шаблона (больше %2 КБ).")
                          .arg(path)
                          .arg(kMaxTemplateFileBytes / 1024));
    QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        throw DbError(QStringLiteral("Файл %1 не является текстовым.").arg(path));
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (bom)
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (bom)
        throw DbError(QStringLiteral("Файл %1 повреждён: он объявлен как UTF-8, но не является им.")
                          .arg(path));
    return win1251::decode(bytes); // the departments' existing files
}

} // namespace kvtemplates
