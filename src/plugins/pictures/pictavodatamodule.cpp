#include "pictavodatamodule.h"

#include "dberror.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pictavo {

namespace {

bool decimal(const QString& text, int& value) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (ok)
        value = n;
    return ok;
}

} // namespace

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

QString ProposedFileName(const QString& comment) {
    QString name = comment;
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    if (name.endsWith(u".jpg", Qt::CaseInsensitive) || name.endsWith(u".jpeg", Qt::CaseInsensitive))
        return name;
    return name + QStringLiteral(".jpg");
}

TPictavoDataModule::TPictavoDataModule()
    : ADOImageConnection(QStringLiteral("Pictavo")),
      ImageListADOQuery(ADOImageConnection, ImageListStatement()),
      LoadImageADOQuery(ADOImageConnection, LoadImageStatement()),
      InsertImageADOCommand(ADOImageConnection, InsertImageStatement()),
      DeleteImageADOCommand(ADOImageConnection, DeleteImageStatement()) {}

QStringList TPictavoDataModule::ConnectionAttempts(const QString& folder) {
    return connectionAttempts(folder, kImagesFile, kImagesDataSource, kImagesDataLink);
}

void TPictavoDataModule::ConnectImages(const QString& folder) {
    if (ADOImageConnection.isOpen())
        return;
    if (chooseConnection(ADOImageConnection, ConnectionAttempts(folder)))
        return;
    throw PictavoError(
        QStringLiteral("Невозможно установить соединение с базой данных!\nИскали базу снимков: ") +
        describeAttempts(folder, kImagesFile, kImagesDataSource, kImagesDataLink) + u'.');
}

bool TPictavoDataModule::TakeIdentifiers() {
    if (CurrentProtocolID.isEmpty())
        return false;
    const QString orgKey = QStringLiteral("OrganizatsiaID=");
    const qsizetype org = PatsientFilter.indexOf(orgKey);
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
    return decimal(CurrentProtocolID, m_protocolID) && decimal(OrgID, m_orgID) &&
           decimal(PatsientID, m_patsientID);
}

void TPictavoDataModule::ListImages(QStringList& imageIDs, QStringList& items) {
    imageIDs.clear();
    items.clear();
    if (!TakeIdentifiers())
        return;
    // The engine's order is no order at all: a server may return a new row first. The list
    // keeps the order of attaching, so the picture just attached is the last item.
    std::vector<std::pair<int, QString>> rows;
    const auto fill = [&] {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, comment] : rows) {
            imageIDs << QString::number(id);
            items << comment;
        }
    };
    try {
        Statement& q = ImageListADOQuery;
        q.bind(QStringLiteral("ProtocolID"), m_protocolID)
            .bind(QStringLiteral("PatsientID"), m_patsientID)
            .bind(QStringLiteral("OrgID"), m_orgID);
        q.open();
        while (q.next())
            rows.emplace_back(q.integer(QStringLiteral("ImageID")),
                              q.text(QStringLiteral("Comment")));
        q.close();
    } catch (...) {
        ImageListADOQuery.close();
        fill();
        throw;
    }
    fill();
}

QByteArray TPictavoDataModule::LoadImage(const QString& imageID) {
    int id = 0;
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
    Transaction::run(ADOImageConnection,
                     [&] { DeleteImageADOCommand.bind(QStringLiteral("ImageID"), id).execute(); });
}

} // namespace pictavo
