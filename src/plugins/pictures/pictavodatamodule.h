#pragma once

#include "connection.h"
#include "statement.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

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

const StatementDef& ImageListStatement();
const StatementDef& LoadImageStatement();
const StatementDef& InsertImageStatement();
const StatementDef& DeleteImageStatement();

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

    // The protocol's pictures in the order they were attached. On a database error the lists
    // keep what was read and the error is thrown.
    void ListImages(QStringList& imageIDs, QStringList& items);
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
