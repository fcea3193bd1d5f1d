#pragma once

#include "connection.h"
#include "statement.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// The pictures of the protocols, kept in a database of their own. Nothing here needs a
// window: the plug-in, kalvero-db and the tests share it.
namespace pictavo {

// A failure the user can act on; the window shows its text.
class PictavoError : public std::runtime_error {
public:
    explicit PictavoError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The file, data source and data link file of the pictures database.
inline const QString kImagesFile = QStringLiteral("Pictavos.mdb");
inline const QString kImagesDataSource = QStringLiteral("Pictavo");
inline const QString kImagesDataLink = QStringLiteral("PictavoConnect.udl");

// How a picture goes on the printed protocol.
struct DocumentMark {
    bool inProtocol = false;
    QString caption;
    bool operator==(const DocumentMark&) const = default;
};

// A picture chosen for the printed protocol, as stored.
struct StoredPicture {
    QByteArray bytes;
    QString caption;
};

const StatementDef& ImageListStatement();
const StatementDef& LoadImageStatement();
const StatementDef& InsertImageStatement();
const StatementDef& DeleteImageStatement();
const StatementDef& DocumentMarksStatement();
const StatementDef& InsertDocumentMarkStatement();
const StatementDef& DeleteDocumentMarkStatement();
const StatementDef& DocumentPicturesStatement();

// The name proposed when a picture is exported: the comment itself when it ends in ".jpg" or
// ".jpeg" (any case), otherwise the comment and ".jpg". A comment comes from the database, so
// it never names another folder: separators and control characters become "_".
QString ProposedFileName(const QString& comment);

class TPictavoDataModule {
public:
    TPictavoDataModule();
    TPictavoDataModule(const TPictavoDataModule&) = delete;
    TPictavoDataModule& operator=(const TPictavoDataModule&) = delete;

    Database ADOImageConnection;
    Statement ImageListADOQuery;
    Statement LoadImageADOQuery;
    Statement InsertImageADOCommand;
    Statement DeleteImageADOCommand;
    Statement DocumentMarksADOQuery;
    Statement InsertDocumentMarkADOCommand;
    Statement DeleteDocumentMarkADOCommand;
    Statement DocumentPicturesADOQuery;

    // Read from the host by the action, and taken out of the filter.
    QString PatsientFilter;
    QString CurrentProtocolID;
    QString OrgID;
    QString PatsientID;

    // The four connection strings of the pictures database of `folder`, in the order tried.
    static QStringList ConnectionAttempts(const QString& folder);
    // Settles the connection string once. Throws PictavoError naming what was looked for.
    void ConnectImages(const QString& folder);

    // False when no protocol is selected or the filter holds no organisation and patient
    // written as numbers: the host's texts are outside input and reach no statement unchecked.
    bool TakeIdentifiers();

    // Gives a database of an earlier version the tables made since. Throws DbError (a role
    // without the right to create them).
    void AddLaterTables();

    // The protocol's pictures: those given an order for the printed protocol in that order,
    // the others after them in the order they were attached; `marks` (when given) tells how
    // each goes on the protocol. On a database error the lists keep what was read and the
    // error is thrown.
    void ListImages(QStringList& imageIDs, QStringList& items,
                    QList<DocumentMark>* marks = nullptr);
    // Stores the list's order and each picture's mark, all in one transaction.
    void StoreDocumentMarks(const QStringList& imageIDs, const QList<DocumentMark>& marks);
    // The pictures chosen for a protocol's document in their order; the connection is opened
    // for the reading and closed after it. Throws DbError.
    std::vector<StoredPicture> DocumentPictures(int protocolID, int patientID, int orgID);
    // The stored bytes, unchanged; empty for a null picture or an identifier not found.
    QByteArray LoadImage(const QString& imageID);
    // Stores `bytes` unchanged. Throws PictavoError without a protocol, DbError on failure.
    void InsertImage(const QByteArray& bytes, const QString& comment);
    void DeleteImage(const QString& imageID);

private:
    int m_protocolID = 0;
    int m_patsientID = 0;
    int m_orgID = 0;
};

} // namespace pictavo
