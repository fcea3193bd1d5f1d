#pragma once

#include "connection.h"
#include "statement.h"

#include <QString>

#include <optional>
#include <vector>

// The templates of the protocol description, in a database of their own.
namespace kvtemplates {

const int kCommonTemplate = 0; // loaded from a text file
const int kUserTemplate = 1;   // typed in, or taken from a protocol's text

QString BranchCaption(int kind); // "Общие шаблоны", "Шаблоны пользователя"

// A template as the tree shows it.
struct TTemplateRecord {
    int TemplateID = 0;
    int TemplateType = 0;
    QString Name;
};

// One branch of the template tree: its kind and its templates in the database's order.
struct TemplateBranch {
    int Kind = 0;
    QString Caption;
    std::vector<TTemplateRecord> Templates;
};

// A stored template as an administrator lists it.
struct StoredTemplate {
    int TemplateID = 0;
    QString Name;
    int OrganizatsiaID = 0, IssledovanieID = 0, TemplateType = 0;
    int Length = 0; // characters of its text
};

class TProtocolTemplatesDataModule {
public:
    TProtocolTemplatesDataModule();

    Database ADOConnection;     // the templates database
    Database ADOConnectionMain; // the program's database, for the study type's name
    Statement InsertTemplateADOCommand;
    Statement UpdateTemplateADOCommand;
    Statement DeleteTemplateADOCommand;
    Statement TemplateListADOQuery;
    Statement LoadTemplateADOQuery;
    Statement ADOQueryIssledovanieType;

    // Taken from the host by the actions.
    QString PatsientFilter;
    QString CurrentProtocolID;
    QString IssledovanieID;

    // Chooses the templates database of `folder` (file, data source, data link file); false
    // when none can be opened.
    bool ConnectTemplates(const QString& folder);
    // The program's database, as the host reports it.
    void SetMainConnection(const QString& connectionString);

    // The organisation of the patient filter; none when the filter names none.
    std::optional<int> OrgID() const;

    // Both branches with the templates of the organisation and study type; a failing query
    // leaves its branch as far as it got.
    std::vector<TemplateBranch> FillTemplateTree();
    // Empty when the template is gone, its text is null or the query fails.
    QString LoadTemplateText(int templateID);
    void InsertTemplate(const QString& name, const QString& text, int kind); // throws DbError
    void InsertTemplateFor(int organisation, int study, const QString& name, const QString& text,
                           int kind);
    // The same, unless the branch already holds a template of that name and text: false then.
    bool InsertTemplateIfNew(int organisation, int study, const QString& name, const QString& text,
                             int kind);
    std::vector<StoredTemplate> AllTemplates();
    void UpdateTemplate(const QString& name, const QString& text, int templateID); // throws
    void DeleteTemplate(int templateID); // a failure changes nothing and says nothing
    QString StudyTypeName();

private:
    int StudyID() const { return IssledovanieID.trimmed().toInt(); }
};

// The text of a template file: UTF-8 (with or without a byte-order mark) or Windows-1251,
// line breaks as they are. Throws DbError with a message for the user when the file cannot
// be a template (no text, too large, unreadable).
QString ReadTemplateFile(const QString& path);

// Templates larger than this are refused: a description is a page, not a book.
const qint64 kMaxTemplateFileBytes = 1024 * 1024;

} // namespace kvtemplates
