#include "kalverodatamodule.h"

TKalveroDataModule::TKalveroDataModule() = default;

bool TKalveroDataModule::connect(const QString& folder) {
    const QStringList attempts =
        connectionAttempts(folder, QStringLiteral("Protocol2.mdb"), QStringLiteral("Protocol2"),
                           QStringLiteral("ProtocolConnect.udl"));
    return chooseConnection(ADOConnection, attempts).has_value();
}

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
