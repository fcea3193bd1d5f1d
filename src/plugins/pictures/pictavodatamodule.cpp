/*
 * Keeps the protocol pictures and their print marks in a database of their own, reached through
 * one connection shared by eight prepared statements. ConnectImages settles that connection.
 * TakeIdentifiers turns the host's protocol text and patient filter into three numbers, which
 * ListImages and InsertImage then bind. ListImages reads two queries and merges them by ImageID
 * into one ordered list. StoreDocumentMarks writes that list's order and marks back. Writes run
 * inside Transaction::run, and each query is closed again even when it throws.
 */
#include "pictavodatamodule.h"

#include "dberror.h"
#include "schema.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace pictavo {

namespace {

// Parses base 10 and writes `value` only on success, so a failed parse leaves the target as it
// was: "42" gives true and 42, while "4x" gives false with the target untouched.
bool decimal(const QString& text, int& value) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (ok)
        value = n;
    return ok;
}

} // namespace

// Each definition is a function-local static built on first call and returned by reference, so
// every Statement built from it in the constructor sees the same object; the named parameters are
// bound by name in ListImages and the other methods.
const StatementDef& ImageListStatement() {
    static const StatementDef def{QStringLiteral("ImageListADOQuery"),
                                  {QStringLiteral("SELECT ImageID, Comment FROM Pictavo "),
                                   QStringLiteral("WHERE ProtocolID = :ProtocolID AND"),
                                   QStringLiteral("PatsientID = :PatsientID AND"),
                                   QStringLiteral("OrganizatsiaID=:OrgID")},
                                  {}};
    return def;
}

const StatementDef& LoadImageStatement() {
    static const StatementDef def{
        QStringLiteral("LoadImageADOQuery"),
        {QStringLiteral("SELECT Image FROM Pictavo WHERE ImageID = :ImageID")},
        {}};
    return def;
}

const StatementDef& InsertImageStatement() {
    static const StatementDef def{
        QStringLiteral("InsertImageADOCommand"),
        {QStringLiteral("INSERT INTO Pictavo (ProtocolID,PatsientID,OrganizatsiaID,Image,Comment) "
                        "VALUES (:ProtocolID,:PatsientID,:OrgID,:Image,:Comment)")},
        {QStringLiteral("ProtocolID"), QStringLiteral("PatsientID"), QStringLiteral("OrgID"),
         QStringLiteral("Image"), QStringLiteral("Comment")}};
    return def;
}

const StatementDef& DeleteImageStatement() {
    static const StatementDef def{QStringLiteral("DeleteImageADOCommand"),
                                  {QStringLiteral("DELETE FROM Pictavo WHERE ImageID = :ImageID")},
                                  {}};
    return def;
}

// PictavoDocument rows hold only ImageID, so the join on Pictavo is what limits the marks to the
// current protocol, patient and organisation.
const StatementDef& DocumentMarksStatement() {
    static const StatementDef def{
        QStringLiteral("DocumentMarksADOQuery"),
        {QStringLiteral("SELECT D.ImageID, D.InProtocol, D.Caption, D.PrintOrder"),
         QStringLiteral("FROM PictavoDocument D INNER JOIN Pictavo P ON P.ImageID = D.ImageID"),
         QStringLiteral("WHERE P.ProtocolID = :ProtocolID AND P.PatsientID = :PatsientID AND"),
         QStringLiteral("P.OrganizatsiaID = :OrgID")},
        {}};
    return def;
}

const StatementDef& InsertDocumentMarkStatement() {
    static const StatementDef def{
        QStringLiteral("InsertDocumentMarkADOCommand"),
        {QStringLiteral("INSERT INTO PictavoDocument (ImageID, InProtocol, Caption, PrintOrder) "
                        "VALUES (:ImageID, :InProtocol, :Caption, :PrintOrder)")},
        {}};
    return def;
}

const StatementDef& DeleteDocumentMarkStatement() {
    static const StatementDef def{
        QStringLiteral("DeleteDocumentMarkADOCommand"),
        {QStringLiteral("DELETE FROM PictavoDocument WHERE ImageID = :ImageID")},
        {}};
    return def;
}

// Only pictures whose InProtocol is nonzero are read, in PrintOrder, and ImageID breaks ties
// between pictures with an equal order.
const StatementDef& DocumentPicturesStatement() {
    static const StatementDef def{
        QStringLiteral("DocumentPicturesADOQuery"),
        {QStringLiteral("SELECT P.Image, D.Caption"),
         QStringLiteral("FROM Pictavo P INNER JOIN PictavoDocument D ON D.ImageID = P.ImageID"),
         QStringLiteral("WHERE P.ProtocolID = :ProtocolID AND P.PatsientID = :PatsientID AND"),
         QStringLiteral("P.OrganizatsiaID = :OrgID AND D.InProtocol <> 0"),
         QStringLiteral("ORDER BY D.PrintOrder, P.ImageID")},
        {}};
    return def;
}

// Worked examples: "a/b.JPEG" becomes "a_b.JPEG" and is returned as is, while "scan" becomes
// "scan.jpg".
QString ProposedFileName(const QString& comment) {
    QString name = comment;
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    if (name.endsWith(u".jpg", Qt::CaseInsensitive) || name.endsWith(u".jpeg", Qt::CaseInsensitive))
        return name;
    return name + QStringLiteral(".jpg");
}

// Every statement is built on the one connection; ADOImageConnection is declared first in the
// class, so it is constructed before the statements that take it.
TPictavoDataModule::TPictavoDataModule()
    : ADOImageConnection(QStringLiteral("Pictavo")),
      ImageListADOQuery(ADOImageConnection, ImageListStatement()),
      LoadImageADOQuery(ADOImageConnection, LoadImageStatement()),
      InsertImageADOCommand(ADOImageConnection, InsertImageStatement()),
      DeleteImageADOCommand(ADOImageConnection, DeleteImageStatement()),
      DocumentMarksADOQuery(ADOImageConnection, DocumentMarksStatement()),
      InsertDocumentMarkADOCommand(ADOImageConnection, InsertDocumentMarkStatement()),
      DeleteDocumentMarkADOCommand(ADOImageConnection, DeleteDocumentMarkStatement()),
      DocumentPicturesADOQuery(ADOImageConnection, DocumentPicturesStatement()) {}

void TPictavoDataModule::AddLaterTables() {
    createMissingTables(ADOImageConnection, imagesDatabaseFile());
}

QStringList TPictavoDataModule::ConnectionAttempts(const QString& folder) {
    return connectionAttempts(folder, kImagesFile, kImagesDataSource, kImagesDataLink);
}

// An open connection means the string was settled by an earlier call; otherwise the attempts are
// tried in the order ConnectionAttempts gives them.
void TPictavoDataModule::ConnectImages(const QString& folder) {
    if (ADOImageConnection.isOpen())
        return;
    if (chooseConnection(ADOImageConnection, ConnectionAttempts(folder)))
        return;
    throw PictavoError(
        QStringLiteral("Невозможно установить соединение с базой данных!\nИскали базу снимков: ") +
        describeAttempts(folder, kImagesFile, kImagesDataSource, kImagesDataLink) + u'.');
}

// Worked example: with the filter "OrganizatsiaID=3 AND P.PatsientID=45", OrgID becomes "3" and
// PatsientID becomes "45". The patient text runs to the end of the filter, so anything after the
// number makes its parse fail.
bool TPictavoDataModule::TakeIdentifiers() {
    if (CurrentProtocolID.isEmpty())
        return false;
    const QString orgKey = QStringLiteral("OrganizatsiaID=");
    const qsizetype org = PatsientFilter.indexOf(orgKey);
    // OrgID runs from just after the key up to the next blank, or up to the end when no blank
    // follows.
    if (org >= 0) {
        const qsizetype from = org + orgKey.size();
        const qsizetype blank = PatsientFilter.indexOf(u' ', from);
        OrgID = PatsientFilter.mid(from, blank < 0 ? -1 : blank - from);
    } else {
        OrgID.clear();
    }
    const QString patientKey = QStringLiteral("P.PatsientID=");
    const qsizetype patient = PatsientFilter.indexOf(patientKey);
    PatsientID = patient < 0 ? QString() : PatsientFilter.mid(patient + patientKey.size());
    // Parsing stops at the first failure, so the members after it keep the values of an earlier
    // call; true only when all three parse.
    return decimal(CurrentProtocolID, m_protocolID) && decimal(OrgID, m_orgID) &&
           decimal(PatsientID, m_patsientID);
}

void TPictavoDataModule::ListImages(QStringList& imageIDs, QStringList& items,
                                    QList<DocumentMark>* marks) {
    // The lists are emptied first, so a call that stops at TakeIdentifiers leaves them empty
    // rather than showing another protocol's pictures.
    imageIDs.clear();
    items.clear();
    if (marks)
        marks->clear();
    if (!TakeIdentifiers())
        return;
    // The engine's order is no order at all: a server may return a new row first. The list
    // keeps the order given for the protocol, then that of attaching, so the picture just
    // attached is the last item.
    struct Row {
        int id;
        QString comment;
        DocumentMark mark;
        // Stays 0 when the picture has no mark row; fill sorts such rows after every ordered one.
        int order = 0; // 0: none given
    };
    std::vector<Row> rows;
    // Called both after a full read and in the catch path, so a read that fails partway still
    // hands over the rows read so far, sorted.
    const auto fill = [&] {
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            // Worked example: ids 5 (order 2), 7 (none), 3 (order 1) and 9 (none) give the keys
            // (f,2,5), (t,0,7), (f,1,3) and (t,0,9), so the list becomes 3, 5, 7, 9.
            const auto key = [](const Row& r) { return std::tuple(r.order == 0, r.order, r.id); };
            return key(a) < key(b);
        });
        for (const Row& r : rows) {
            imageIDs << QString::number(r.id);
            items << r.comment;
            if (marks)
                *marks << r.mark;
        }
    };
    // Both queries need the same three identifiers, which TakeIdentifiers has just parsed.
    const auto bindProtocol = [this](Statement& q) -> Statement& {
        return q.bind(QStringLiteral("ProtocolID"), m_protocolID)
            .bind(QStringLiteral("PatsientID"), m_patsientID)
            .bind(QStringLiteral("OrgID"), m_orgID);
    };
    try {
        Statement& q = ImageListADOQuery;
        bindProtocol(q).open();
        while (q.next())
            rows.push_back(
                {q.integer(QStringLiteral("ImageID")), q.text(QStringLiteral("Comment")), {}});
        q.close();
        Statement& m = DocumentMarksADOQuery;
        bindProtocol(m).open();
        // Each mark is matched by a linear search over the rows, and a mark whose ImageID is not
        // in the list is ignored. A negative PrintOrder is clamped to 0, so it counts as none
        // given.
        while (m.next()) {
            const int id = m.integer(QStringLiteral("ImageID"));
            for (Row& r : rows)
                if (r.id == id) {
                    r.mark = {m.integer(QStringLiteral("InProtocol")) != 0,
                              m.text(QStringLiteral("Caption"))};
                    r.order = std::max(0, m.integer(QStringLiteral("PrintOrder")));
                }
        }
        m.close();
    } catch (...) {
        // Both statements are closed before the rethrow, so the next call does not find a query
        // still open.
        ImageListADOQuery.close();
        DocumentMarksADOQuery.close();
        fill();
        throw;
    }
    fill();
}

void TPictavoDataModule::StoreDocumentMarks(const QStringList& imageIDs,
                                            const QList<DocumentMark>& marks) {
    std::vector<int> ids;
    for (const QString& text : imageIDs) {
        int id = 0;
        if (decimal(text, id))
            ids.push_back(id);
    }
    // A text that does not parse is dropped from `ids`, so the count check also rejects a list
    // holding any such text.
    if (ids.size() != size_t(marks.size()))
        return; // the window's lists are parallel; anything else is no list of ours
    // Each picture's mark row is deleted and inserted again, and its PrintOrder is its 1-based
    // list position. The stored order is never 0, the value ListImages reads as none given.
    Transaction::run(ADOImageConnection, [&] {
        for (size_t i = 0; i < ids.size(); ++i) {
            DeleteDocumentMarkADOCommand.bind(QStringLiteral("ImageID"), ids[i]).execute();
            InsertDocumentMarkADOCommand.bind(QStringLiteral("ImageID"), ids[i])
                .bind(QStringLiteral("InProtocol"), marks[qsizetype(i)].inProtocol ? 1 : 0)
                .bind(QStringLiteral("Caption"), marks[qsizetype(i)].caption)
                .bind(QStringLiteral("PrintOrder"), int(i) + 1)
                .execute();
        }
    });
}

std::vector<StoredPicture> TPictavoDataModule::DocumentPictures(int protocolID, int patientID,
                                                                int orgID) {
    // CloseAfter closes the connection on every exit, a throw included. It is destroyed at the end
    // of the function, after q.close().
    ADOImageConnection.open();
    struct CloseAfter {
        Database& db;
        ~CloseAfter() { db.close(); }
    } closeAfter{ADOImageConnection};
    Statement& q = DocumentPicturesADOQuery;
    q.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("PatsientID"), patientID)
        .bind(QStringLiteral("OrgID"), orgID)
        .open();
    std::vector<StoredPicture> out;
    try {
        while (q.next())
            if (!q.isNull(QStringLiteral("Image")))
                out.push_back(
                    {q.binary(QStringLiteral("Image")), q.text(QStringLiteral("Caption"))});
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
    return out;
}

QByteArray TPictavoDataModule::LoadImage(const QString& imageID) {
    int id = 0;
    // An identifier that does not parse returns empty without running a query, just as a missing
    // row does.
    if (!decimal(imageID, id))
        return QByteArray();
    Statement& q = LoadImageADOQuery;
    q.bind(QStringLiteral("ImageID"), id);
    q.open();
    QByteArray bytes;
    try {
        if (q.next() && !q.isNull(QStringLiteral("Image")))
            bytes = q.binary(QStringLiteral("Image"));
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
    return bytes;
}

void TPictavoDataModule::InsertImage(const QByteArray& bytes, const QString& comment) {
    // TakeIdentifiers also refreshes m_protocolID, m_patsientID and m_orgID, which the insert
    // binds.
    if (!TakeIdentifiers())
        throw PictavoError(QStringLiteral("Снимок не привязан: протокол не выбран"));
    Transaction::run(ADOImageConnection, [&] {
        InsertImageADOCommand.bind(QStringLiteral("ProtocolID"), m_protocolID)
            .bind(QStringLiteral("PatsientID"), m_patsientID)
            .bind(QStringLiteral("OrgID"), m_orgID)
            .bind(QStringLiteral("Image"), bytes)
            .bind(QStringLiteral("Comment"), comment)
            .execute();
    });
}

void TPictavoDataModule::DeleteImage(const QString& imageID) {
    int id = 0;
    if (!decimal(imageID, id))
        return;
    // The picture and its mark row are removed in one transaction, so no mark is left behind for a
    // deleted picture.
    Transaction::run(ADOImageConnection, [&] {
        DeleteImageADOCommand.bind(QStringLiteral("ImageID"), id).execute();
        DeleteDocumentMarkADOCommand.bind(QStringLiteral("ImageID"), id).execute();
    });
}

} // namespace pictavo
