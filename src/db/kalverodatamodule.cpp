/*
 * Opens the main database for a program folder by trying, in turn, connection strings built from
 * one file name, one data source name and one data link file name. It also reports what was tried
 * and why a server named by the data link did not answer. connect() keeps the first connection
 * that opens in ADOConnection. The probe in serverFailure() uses a Database of its own, so it
 * leaves that connection alone. namedStatements() hands out the statements bound to ADOConnection.
 */
#include "kalverodatamodule.h"

#include "dberror.h"

#include <QFileInfo>

namespace {

// connect() and describeAttempts() pass the same three names, so the description always matches
// what was tried.
const QString kFile = QStringLiteral("Protocol2.mdb");
const QString kDataSource = QStringLiteral("Protocol2");
const QString kDataLink = QStringLiteral("ProtocolConnect.udl");

} // namespace

TKalveroDataModule::TKalveroDataModule() = default;

bool TKalveroDataModule::connect(const QString& folder) {
    const QStringList attempts = connectionAttempts(folder, kFile, kDataSource, kDataLink);
    // Only whether something opened is returned; the open connection itself stays in
    // ADOConnection.
    return openFirstConnection(ADOConnection, attempts).has_value();
}

QString TKalveroDataModule::describeAttempts(const QString& folder) {
    return ::describeAttempts(folder, kFile, kDataSource, kDataLink);
}

std::optional<std::pair<QString, QString>>
TKalveroDataModule::serverFailure(const QString& folder) {
    const QString link = programFolder(folder) + kDataLink;
    // Without a data link file there is no server to ask, so no failure is reported.
    if (!QFileInfo::exists(link))
        return std::nullopt;
    Database server(QStringLiteral("Protocol"));
    try {
        server.setConnectionString(QStringLiteral("FILE NAME=") + link);
        server.open();
        server.close();
        // An open that succeeds here still yields the link, together with a message that the
        // server answered only now.
        return std::pair{link, QStringLiteral("сервер ответил только сейчас")};
    } catch (const DbError& e) {
        return std::pair{link, e.message()};
    }
}

// The three statements built before each use (ADOQueryPatsientList, ADOQueryPatsientFind,
// ReportADOQuery) are not in this list, so code that walks it never sees them.
std::vector<Statement*> TKalveroDataModule::namedStatements() {
    return {
        &ADOQueryPatsientInsert,
        &ADOQueryPatsientUpdate,
        &ADOQueryMaxPatsientID,
        &ADOQueryProtocolCount,
        &ADOQueryPatsientCount,
        &ADOQueryProtocolExists,
        &ADOQueryPatsientDelete,
        &ADOQueryPatsientGroups,
        &ADOQueryProtocolList,
        &ADOQueryProtocol,
        &ADOQueryProtocolUpdate,
        &ADOQueryProtocolInsert,
        &ADOQueryMaxProtocolID,
        &ADOQueryFindProtocol,
        &ADOQueryProtocolNumber,
        &ADOQueryProtocolDelete,
        &ADOQueryProtocolPrint,
        &ADOQueryZakluchenie,
        &ADOQueryZakluchenies,
        &ADOQueryZakluchenieClear,
        &ADOQueryZakluchenieInsert,
        &ADOQueryMaxZakluchenieID,
        &ADOQueryVrachs,
        &ADOQueryVrach,
        &ADOQueryVrachClear,
        &ADOQueryMaxVrachID,
        &ADOQueryVrachInsert,
        &ADOQueryVrachTypeCount,
        &ADOQueryMaxVrachTypeID,
        &ADOQueryVrachTypeInsert,
        &ADOQueryVrachTypeID,
        &ADOQueryApparats,
        &ADOQueryApparat,
        &ADOQueryApparatCount,
        &ADOQueryApparatID,
        &ADOQueryMaxApparatID,
        &ADOQueryApparatInsert,
        &ADOQueryAnestezias,
        &ADOQueryAnesteziaCount,
        &ADOQueryAnesteziaInsert,
        &ADOQueryOtdelenieType,
        &ADOQueryOtdelenieTypeCount,
        &ADOQueryOtdelenieTypeInsert,
        &ADOQueryIssledovanies,
        &ADOQueryIssledovanie,
        &ADOQueryIssledovanieID,
        &ADOQueryIssledovaniesDiag,
        &ADOQueryIssledovaniasOrder,
        &ADOQueryOrganizatsia,
        &ADOQueryOrganizatsiaOtdelenie,
        &ADOQueryOtdelenie,
        &ADOQueryOtdelenieUdate,
        &ADOQueryNapravlenie,
        &ADOQueryNapravlenieCount,
        &ADOQueryNapravlenieInsert,
        &ADOQueryNapravlenieUpdate,
        &ADOQueryNapravlenieClear,
        &ADOQueryPatsientGroupOtdelenie,
    };
}
