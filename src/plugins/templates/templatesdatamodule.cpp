/*
 * Reads and writes protocol description templates kept in their own database, and turns template
 * text files into strings. The constructor prepares six named statements: five on the templates
 * connection and one on the program's main connection, which only looks up the study type's name.
 * The organisation comes from PatsientFilter through OrgID and the study from IssledovanieID, so
 * the host's values must be stored before FillTemplateTree, InsertTemplate or StudyTypeName run.
 * Writes go through Transaction::run on the templates connection. Reads bind, open, step and close
 * a member or local statement; FillTemplateTree and LoadTemplateText also close it when a DbError
 * comes out and keep what they had read.
 */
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
    // Wraps a fixed name and its SQL lines into a StatementDef whose third member is left empty.
    return {QString::fromLatin1(name), lines, {}};
}

} // namespace

// Any kind other than kCommonTemplate gets the user caption, not only kUserTemplate.
QString BranchCaption(int kind) {
    return kind == kCommonTemplate ? QStringLiteral("Общие шаблоны")
                                   : QStringLiteral("Шаблоны пользователя");
}

// The two Database objects are constructed with the names of the databases they stand for. Each
// statement is tied to one of them here and is reused, bound afresh, on every later call. Only
// ADOQueryIssledovanieType runs on the main connection. In both the insert and the list query the
// :TemplateType marker fills the KalveroTemplateType column.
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

// Builds the attempts for the .mdb file, the data source name and the .udl file of folder, and
// reports whether chooseConnection settled on one of them for ADOConnection.
bool TProtocolTemplatesDataModule::ConnectTemplates(const QString& folder) {
    const QStringList attempts = connectionAttempts(folder, QStringLiteral("KalveroTemplates.mdb"),
                                                    QStringLiteral("KalveroTemplates"),
                                                    QStringLiteral("KalveroTemplates.udl"));
    return chooseConnection(ADOConnection, attempts).has_value();
}

// Only stores the string; among the code here, StudyTypeName is the only user of the main
// connection.
void TProtocolTemplatesDataModule::SetMainConnection(const QString& connectionString) {
    ADOConnectionMain.setConnectionString(connectionString);
}

// Takes the text right after the first "OrganizatsiaID=" up to the next space, or to the end when
// no space follows. For "OrganizatsiaID=12 AND X=3" the key is found, from is its index plus 15,
// the text up to the blank is "12", and 12 comes back. "OrganizatsiaID=12)" fails toInt and gives
// none, as does "OrganizatsiaID= 5", where the text before the blank is empty.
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
    // A length of -1 makes mid take the rest of the string.
    const int id = PatsientFilter.mid(from, blank < 0 ? -1 : blank - from).toInt(&number);
    return number ? std::optional<int>(id) : std::nullopt;
}

// Both branches are always returned, common first. Without an organisation they stay empty and no
// query runs. The same member statement serves both passes with new bindings, so it is closed on
// both the normal and the error path before the second kind opens it.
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
            // Each row becomes a record tagged with the branch's kind, in the order the query
            // yields them; the query has no ORDER BY.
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

// Returns the KalveroTemplate column of the matching row. A missing row and a DbError both leave
// the empty string, so the caller cannot tell them apart.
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

// Files the template under the current organisation and study. With no organisation in the filter
// it throws before the database is touched.
void TProtocolTemplatesDataModule::InsertTemplate(const QString& name, const QString& text,
                                                  int kind) {
    const std::optional<int> org = OrgID();
    if (!org)
        throw DbError(QStringLiteral("Не выбрана организация: шаблон не записан."));
    InsertTemplateFor(*org, StudyID(), name, text, kind);
}

namespace {

// A template's branch, name and text, as the statements that write or look for one take them.
Statement& bindTemplate(Statement& s, int organisation, int study, const QString& name,
                        const QString& text, int kind) {
    // Binds all five markers of the insert; the count query in InsertTemplateIfNew uses the same
    // marker names, so one helper serves both.
    return s.bind(QStringLiteral("KalveroTemplateComment"), name)
        .bind(QStringLiteral("KalveroTemplate"), text)
        .bind(QStringLiteral("OrganizatsiaID"), organisation)
        .bind(QStringLiteral("IssledovanieID"), study)
        .bind(QStringLiteral("TemplateType"), kind);
}

} // namespace

// The insert runs inside Transaction::run on the templates connection, and nothing here catches
// its errors.
void TProtocolTemplatesDataModule::InsertTemplateFor(int organisation, int study,
                                                     const QString& name, const QString& text,
                                                     int kind) {
    Transaction::run(ADOConnection, [&] {
        bindTemplate(InsertTemplateADOCommand, organisation, study, name, text, kind).execute();
    });
}

// The count and the insert run in one transaction. A match needs all five columns equal, text
// included, so a file with the same name but changed text is added as a second template. Returns
// true only when the insert ran.
bool TProtocolTemplatesDataModule::InsertTemplateIfNew(int organisation, int study,
                                                       const QString& name, const QString& text,
                                                       int kind) {
    // A local statement made for this call only; no member holds this query.
    Statement same(
        ADOConnection,
        def("SameTemplate", {QStringLiteral("SELECT count(*) AS Same FROM KalveroTemplate WHERE "
                                            "OrganizatsiaID=:OrganizatsiaID AND "
                                            "IssledovanieID=:IssledovanieID AND "
                                            "KalveroTemplateType=:TemplateType AND "
                                            "KalveroTemplateComment=:KalveroTemplateComment AND "
                                            "KalveroTemplate=:KalveroTemplate")}));
    bool added = false;
    Transaction::run(ADOConnection, [&] {
        added = bindTemplate(same, organisation, study, name, text, kind)
                    .scalar(QStringLiteral("Same")) == 0;
        if (added)
            bindTemplate(InsertTemplateADOCommand, organisation, study, name, text, kind).execute();
    });
    return added;
}

// Lists every template of every organisation, sorted by organisation, study, kind and ID. The text
// is read only to count its characters. Errors are not caught here.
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

// Changes the name and text of one template by ID; organisation, study and kind stay as they were.
// A failure is not caught here.
void TProtocolTemplatesDataModule::UpdateTemplate(const QString& name, const QString& text,
                                                  int templateID) {
    Transaction::run(ADOConnection, [&] {
        UpdateTemplateADOCommand.bind(QStringLiteral("KalveroTemplateComment"), name)
            .bind(QStringLiteral("KalveroTemplate"), text)
            .bind(QStringLiteral("KalveroTemplateID"), templateID)
            .execute();
    });
}

// Only DbError is caught, and the function returns normally whether or not the row went away.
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

// Reads the Issledovanie column of the first IssledovanieType row for the current study, on the
// main connection. No row gives an empty name; a DbError is not caught here.
QString TProtocolTemplatesDataModule::StudyTypeName() {
    Statement& q = ADOQueryIssledovanieType;
    q.bind(QStringLiteral("IssledovanieID"), StudyID()).open();
    const QString name = q.next() ? q.text(QStringLiteral("Issledovanie")) : QString();
    q.close();
    return name;
}

namespace {

// Whether `bytes` hold two Cyrillic letters in a row as UTF-8 writes them: Windows-1251 text
// (where such a pair would be "Р" or "С" and a sign, twice) practically never does.
bool holdsUtf8Word(const QByteArray& bytes) {
    // letter(i) holds when byte i is 0xD0 or 0xD1 and byte i+1 has the form 10xxxxxx, a two-byte
    // UTF-8 sequence of the kind the comment above means. For the bytes D0 9F D1 80 both letter(0)
    // and letter(2) hold and the function returns true. A single such pair is not enough.
    auto letter = [&](qsizetype i) {
        return i + 1 < bytes.size() && (uchar(bytes[i]) == 0xD0 || uchar(bytes[i]) == 0xD1) &&
               (uchar(bytes[i + 1]) & 0xC0) == 0x80;
    };
    // i + 3 < size keeps both pairs inside the array, so fewer than four bytes never match.
    for (qsizetype i = 0; i + 3 < bytes.size(); ++i)
        if (letter(i) && letter(i + 2))
            return true;
    return false;
}

} // namespace

// The steps run in order: open, size limit, read, decode according to the byte-order mark, then
// refuse any character that is not text. The size is checked before readAll, so a file over
// kMaxTemplateFileBytes is refused unread; the message gives the limit as 1024 KB.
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
    auto notText = [&] {
        return DbError(QStringLiteral("Файл %1 не является текстовым.").arg(path));
    };
    auto damaged = [&](const QString& encoding) {
        return DbError(QStringLiteral("Файл %1 повреждён: он объявлен как %2, но не является им.")
                           .arg(path, encoding));
    };
    QString text;
    // A byte-order mark says the encoding: the usual "Unicode" save is UTF-16 with one.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The first byte gives the byte order: FF FE is little-endian, FE FF big-endian. The two
        // mark bytes are cut off before decoding.
        QStringDecoder utf16(bytes[0] == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless);
        text = utf16.decode(QByteArrayView(bytes).sliced(2));
        // An odd byte count is refused even when the decoder reports no error, since UTF-16 code
        // units are two bytes each.
        if (utf16.hasError() || bytes.size() % 2)
            throw damaged(QStringLiteral("UTF-16"));
    } else {
        // Outside UTF-16 a zero byte means binary content, and the file is refused before any
        // decoding.
        if (bytes.contains('\0'))
            throw notText();
        // The UTF-8 mark is removed so that it does not reach the text as a character.
        const bool bom = bytes.startsWith("\xEF\xBB\xBF");
        if (bom)
            bytes.remove(0, 3);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        // A decoding failure picks the outcome. With a UTF-8 mark the file is called damaged; with
        // UTF-8 Cyrillic pairs it is refused as mixed; only otherwise is the whole file read as
        // Windows-1251.
        if (utf8.hasError()) {
            if (bom)
                throw damaged(QStringLiteral("UTF-8"));
            // A file partly in UTF-8 and partly in Windows-1251 reads right in neither.
            if (holdsUtf8Word(bytes))
                throw DbError(QStringLiteral("Файл %1 не принят: в нём есть и текст в UTF-8, и "
                                             "байты, недопустимые в UTF-8 (другая кодировка?). "
                                             "Сохраните его целиком в одной кодировке.")
                                  .arg(path));
            text = win1251::decode(bytes); // the departments' existing files
        }
    }
    // What decodes but is not text: control characters, or a byte no letter stands for.
    for (const QChar c : std::as_const(text))
        if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') ||
            (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c.unicode() == 0xFFFD ||
            c.unicode() == 0)
            throw notText();
    // Line breaks come back as they stand in the file; turning "\r\n" into "\n" is left to the
    // caller.
    return text;
}

} // namespace kvtemplates
