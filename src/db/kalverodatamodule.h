/*
 * Holds the main database connection and one Statement per named statement, each bound to that
 * connection when the data module is built. C++ builds members in declaration order, so
 * ADOConnection exists before any Statement receives it. Most statements take their definition
 * from statementDef() by a string equal to the member's name and are listed by namedStatements().
 * The last three get a definition with only a name, are filled before each use, and are left out
 * of that list. Nothing is opened until connect() succeeds.
 */
#pragma once

#include <optional>
#include <utility>

#include "catalogue.h"
#include "connection.h"
#include "statement.h"

#include <vector>

// The main database: its connection and every named statement the program runs on it.
class TKalveroDataModule {
public:
    // Creating the data module only builds it; connect() chooses the connection string.
    TKalveroDataModule();

    // Probes the four connection strings from `folder` and keeps the first that opens, open.
    // False when none opens.
    bool connect(const QString& folder);
    // What connect() looked for in `folder`, for a person.
    static QString describeAttempts(const QString& folder);
    // When `folder` holds a data link file, its path and why the server it names does not
    // answer (passwords left out); nothing when there is no such file.
    static std::optional<std::pair<QString, QString>> serverFailure(const QString& folder);

    // Every named statement of the catalogue, in its order.
    std::vector<Statement*> namedStatements();

    // Keep this declared before every Statement. Each Statement is constructed with this member,
    // and a member declared later would still be unbuilt at that point.
    Database ADOConnection{QStringLiteral("Protocol")};

    // A new catalogue statement follows this pattern: the member's name as the statementDef()
    // string, and an entry in namedStatements() in the catalogue's order.
    Statement ADOQueryPatsientInsert{ADOConnection, statementDef(u"ADOQueryPatsientInsert")};
    Statement ADOQueryPatsientUpdate{ADOConnection, statementDef(u"ADOQueryPatsientUpdate")};
    Statement ADOQueryMaxPatsientID{ADOConnection, statementDef(u"ADOQueryMaxPatsientID")};
    Statement ADOQueryProtocolCount{ADOConnection, statementDef(u"ADOQueryProtocolCount")};
    // Whether a patient or protocol is still there, read inside a write.
    Statement ADOQueryPatsientCount{ADOConnection, statementDef(u"ADOQueryPatsientCount")};
    Statement ADOQueryProtocolExists{ADOConnection, statementDef(u"ADOQueryProtocolExists")};
    Statement ADOQueryPatsientDelete{ADOConnection, statementDef(u"ADOQueryPatsientDelete")};
    Statement ADOQueryPatsientGroups{ADOConnection, statementDef(u"ADOQueryPatsientGroups")};
    Statement ADOQueryProtocolList{ADOConnection, statementDef(u"ADOQueryProtocolList")};
    Statement ADOQueryProtocol{ADOConnection, statementDef(u"ADOQueryProtocol")};
    Statement ADOQueryProtocolUpdate{ADOConnection, statementDef(u"ADOQueryProtocolUpdate")};
    Statement ADOQueryProtocolInsert{ADOConnection, statementDef(u"ADOQueryProtocolInsert")};
    Statement ADOQueryMaxProtocolID{ADOConnection, statementDef(u"ADOQueryMaxProtocolID")};
    Statement ADOQueryFindProtocol{ADOConnection, statementDef(u"ADOQueryFindProtocol")};
    Statement ADOQueryProtocolNumber{ADOConnection, statementDef(u"ADOQueryProtocolNumber")};
    Statement ADOQueryProtocolDelete{ADOConnection, statementDef(u"ADOQueryProtocolDelete")};
    Statement ADOQueryProtocolPrint{ADOConnection, statementDef(u"ADOQueryProtocolPrint")};
    Statement ADOQueryZakluchenie{ADOConnection, statementDef(u"ADOQueryZakluchenie")};
    Statement ADOQueryZakluchenies{ADOConnection, statementDef(u"ADOQueryZakluchenies")};
    Statement ADOQueryZakluchenieClear{ADOConnection, statementDef(u"ADOQueryZakluchenieClear")};
    Statement ADOQueryZakluchenieInsert{ADOConnection, statementDef(u"ADOQueryZakluchenieInsert")};
    Statement ADOQueryMaxZakluchenieID{ADOConnection, statementDef(u"ADOQueryMaxZakluchenieID")};
    Statement ADOQueryVrachs{ADOConnection, statementDef(u"ADOQueryVrachs")};
    Statement ADOQueryVrach{ADOConnection, statementDef(u"ADOQueryVrach")};
    Statement ADOQueryVrachClear{ADOConnection, statementDef(u"ADOQueryVrachClear")};
    Statement ADOQueryMaxVrachID{ADOConnection, statementDef(u"ADOQueryMaxVrachID")};
    Statement ADOQueryVrachInsert{ADOConnection, statementDef(u"ADOQueryVrachInsert")};
    Statement ADOQueryVrachTypeCount{ADOConnection, statementDef(u"ADOQueryVrachTypeCount")};
    Statement ADOQueryMaxVrachTypeID{ADOConnection, statementDef(u"ADOQueryMaxVrachTypeID")};
    Statement ADOQueryVrachTypeInsert{ADOConnection, statementDef(u"ADOQueryVrachTypeInsert")};
    Statement ADOQueryVrachTypeID{ADOConnection, statementDef(u"ADOQueryVrachTypeID")};
    Statement ADOQueryApparats{ADOConnection, statementDef(u"ADOQueryApparats")};
    Statement ADOQueryApparat{ADOConnection, statementDef(u"ADOQueryApparat")};
    Statement ADOQueryApparatCount{ADOConnection, statementDef(u"ADOQueryApparatCount")};
    Statement ADOQueryApparatID{ADOConnection, statementDef(u"ADOQueryApparatID")};
    Statement ADOQueryMaxApparatID{ADOConnection, statementDef(u"ADOQueryMaxApparatID")};
    Statement ADOQueryApparatInsert{ADOConnection, statementDef(u"ADOQueryApparatInsert")};
    Statement ADOQueryAnestezias{ADOConnection, statementDef(u"ADOQueryAnestezias")};
    Statement ADOQueryAnesteziaCount{ADOConnection, statementDef(u"ADOQueryAnesteziaCount")};
    Statement ADOQueryAnesteziaInsert{ADOConnection, statementDef(u"ADOQueryAnesteziaInsert")};
    Statement ADOQueryOtdelenieType{ADOConnection, statementDef(u"ADOQueryOtdelenieType")};
    Statement ADOQueryOtdelenieTypeCount{ADOConnection,
                                         statementDef(u"ADOQueryOtdelenieTypeCount")};
    Statement ADOQueryOtdelenieTypeInsert{ADOConnection,
                                          statementDef(u"ADOQueryOtdelenieTypeInsert")};
    Statement ADOQueryIssledovanies{ADOConnection, statementDef(u"ADOQueryIssledovanies")};
    Statement ADOQueryIssledovanie{ADOConnection, statementDef(u"ADOQueryIssledovanie")};
    Statement ADOQueryIssledovanieID{ADOConnection, statementDef(u"ADOQueryIssledovanieID")};
    Statement ADOQueryIssledovaniesDiag{ADOConnection, statementDef(u"ADOQueryIssledovaniesDiag")};
    Statement ADOQueryIssledovaniasOrder{ADOConnection,
                                         statementDef(u"ADOQueryIssledovaniasOrder")};
    Statement ADOQueryOrganizatsia{ADOConnection, statementDef(u"ADOQueryOrganizatsia")};
    Statement ADOQueryOrganizatsiaOtdelenie{ADOConnection,
                                            statementDef(u"ADOQueryOrganizatsiaOtdelenie")};
    Statement ADOQueryOtdelenie{ADOConnection, statementDef(u"ADOQueryOtdelenie")};
    // The member name and its statementDef() string are spelled alike here, as everywhere;
    // renaming one alone breaks that pairing.
    Statement ADOQueryOtdelenieUdate{ADOConnection, statementDef(u"ADOQueryOtdelenieUdate")};
    Statement ADOQueryNapravlenie{ADOConnection, statementDef(u"ADOQueryNapravlenie")};
    Statement ADOQueryNapravlenieCount{ADOConnection, statementDef(u"ADOQueryNapravlenieCount")};
    Statement ADOQueryNapravlenieInsert{ADOConnection, statementDef(u"ADOQueryNapravlenieInsert")};
    Statement ADOQueryNapravlenieUpdate{ADOConnection, statementDef(u"ADOQueryNapravlenieUpdate")};
    Statement ADOQueryNapravlenieClear{ADOConnection, statementDef(u"ADOQueryNapravlenieClear")};
    // Last of the catalogue statements. namedStatements() ends with it too, and the members below
    // are not in that list.
    Statement ADOQueryPatsientGroupOtdelenie{ADOConnection,
                                             statementDef(u"ADOQueryPatsientGroupOtdelenie")};

    // Built before each use.
    Statement ADOQueryPatsientList{ADOConnection,
                                   StatementDef{QStringLiteral("ADOQueryPatsientList"), {}, {}}};
    // Like ADOQueryPatsientList, this gets a definition of a name only, empty otherwise, and is
    // absent from namedStatements().
    Statement ADOQueryPatsientFind{ADOConnection,
                                   StatementDef{QStringLiteral("ADOQueryPatsientFind"), {}, {}}};
    // Same empty definition and same absence from namedStatements(). It shares ADOConnection with
    // every other statement here.
    Statement ReportADOQuery{ADOConnection, StatementDef{QStringLiteral("ReportADOQuery"), {}, {}}};
};
