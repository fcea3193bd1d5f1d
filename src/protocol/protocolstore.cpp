/*
 * Reads and writes a protocol and its dependent rows through the prepared statements of the data
 * module given at construction; wherever an OrganizatsiaID or OtdelenieID is bound, it is 1. Load,
 * LoadResult and LoadOrder each bind a statement, open it, copy columns into a record and close
 * it. Store runs in one Transaction::run turn: it rechecks the patient, the protocol and the
 * number, adds missing reference-list names, and writes the protocol row. It then replaces
 * physicians and conclusions, writes results and, for a new protocol, its order. Store, Delete and
 * MarkPrinted each bracket their row changes with a HistoryAppender: before(), the changes,
 * changed(), write().
 */
#include "protocolstore.h"

#include "schema.h"

#include "connection.h"
#include "kalverodatamodule.h"
#include "protocolhistory.h"
#include "schema.h"
#include "text.h"

namespace {

// Turns an empty text into one space and passes others unchanged, e.g. "" gives " " and "x" stays
// "x"; readers use text::trimRight so the space reads back as empty.
QString blankWhenEmpty(const QString& s) {
    return s.isEmpty() ? QStringLiteral(" ") : s;
}

// The pieces of tissue: an empty field counts as none.
int zeroWhenEmpty(const QString& s) {
    // Surrounding spaces are dropped before conversion, so " 3 " gives 3; QString::toInt yields 0
    // for "" and also for any text that is not a number.
    return s.trimmed().toInt();
}

} // namespace

// Runs four statements in turn (protocol, apparatus, physicians, conclusions), closing each before
// the next, and fills the record from their results.
ProtocolRecord ProtocolStore::Load(int protocolID, int study) {
    ProtocolRecord p;
    p.protocolID = protocolID;
    p.study = study;
    Statement& q = m_dm.ADOQueryProtocol;
    // The protocol row is keyed only by identifier and organization here; `study` is used for the
    // physicians' lookup and is copied into the record.
    q.bind(QStringLiteral("ProtocolID"), protocolID).bind(QStringLiteral("OrganizatsiaID"), 1);
    q.open();
    int apparatID = 0;
    // Without a row, every column field keeps its default and apparatID stays 0.
    if (q.next()) {
        auto column = [&q](const char* name) { return q.text(QString::fromLatin1(name)); };
        p.patientID = q.integer(QStringLiteral("PatsientID"));
        p.text = text::trimRight(column("ProtocolText"));
        // Number and age are read as integers and turned into text, so the record always holds
        // digits here, e.g. 7 becomes "7".
        p.nomer = QString::number(q.integer(QStringLiteral("Nomer")));
        p.vozrast = QString::number(q.integer(QStringLiteral("Vozrast")));
        p.adres = column("Adres");
        p.istor = column("Istor");
        p.otdelenie = column("Otdelenie");
        p.anestezia = column("Anestezia");
        p.anamnez = column("Anamnez");
        p.date = q.date(QStringLiteral("ProtocolDate"));
        apparatID = q.integer(QStringLiteral("ApparatID"));
        // Procedure columns are copied in the order of kProcedureColumns, the same order Store
        // binds them back.
        for (size_t i = 0; i < kProcedureColumns.size(); ++i)
            p.procedures[i] = column(kProcedureColumns[i]);
    }
    q.close();

    // An apparatus that is no longer known is none.
    Statement& apparat = m_dm.ADOQueryApparat;
    // When no protocol row was read, apparatID 0 is looked up; the record's apparatus is set only
    // if that lookup returns a row.
    apparat.bind(QStringLiteral("ApparatID"), apparatID).open();
    if (apparat.next())
        p.apparat = apparat.text(QStringLiteral("ApparatName"));
    apparat.close();

    Statement& vrach = m_dm.ADOQueryVrach;
    vrach.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("IssledovanieID"), study)
        .open();
    // Physicians are appended in the order the statement returns them.
    while (vrach.next())
        p.physicians << vrach.text(QStringLiteral("FIO"));
    vrach.close();

    // Conclusions are keyed by protocol and organization only, not by study.
    Statement& zakl = m_dm.ADOQueryZakluchenie;
    zakl.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    while (zakl.next())
        p.conclusions << zakl.text(QStringLiteral("ZakluchenieText"));
    zakl.close();
    return p;
}

// A count query decides first whether a result exists; only then is the row read, so a missing
// result costs one query and gives nullopt.
std::optional<LaboratoryResult> ProtocolStore::LoadResult(int protocolID, int study, int kind) {
    // Both statements name one result by protocol, organization, study and kind, so the key is
    // bound the same way for each.
    auto bindKey = [&](Statement& s) -> Statement& {
        return s.bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("NapravlenieTypeID"), kind);
    };
    if (bindKey(m_dm.ADOQueryNapravlenieCount).scalar(QStringLiteral("NapravlenieCount")) <= 0)
        return std::nullopt;
    Statement& q = bindKey(m_dm.ADOQueryNapravlenie);
    q.open();
    // A row that vanished between the count and the read also gives nullopt, and the statement is
    // still closed.
    if (!q.next()) {
        q.close();
        return std::nullopt;
    }
    // Blanks stored for empty fields come back empty.
    auto t = [&q](const char* column) {
        return text::trimRight(q.text(QString::fromLatin1(column)));
    };
    LaboratoryResult r;
    r.nomer = t("ResultNomer");
    r.inDate = q.date(QStringLiteral("InDate"));
    r.resultDate = q.date(QStringLiteral("ResultDate"));
    r.resultText = t("ResultText");
    // Only histology (kind 1) reads the time of receipt and the histology fields; for cytology
    // they keep their defaults.
    if (kind == 1) {
        r.inTime = q.dateTime(QStringLiteral("InTime")).time();
        r.zakluchenieText = t("ZakluchenieText");
        r.biopsiaDiadnostich = t("BiopsiaDiadnostich");
        r.biopsiaSrochnaya = t("BiopsiaSrochnaya");
        r.operatsMaterial = t("OperatsMaterial");
        r.kusochki1 = t("Kusochki1");
        r.kusochki2 = t("Kusochki2");
        r.methodika = t("Methodika");
        r.kod = t("Kod");
        r.fioPatolAnatom = t("FIOPatolAnatom");
        r.fioLaborant = t("FIOLaborant");
    }
    q.close();
    return r;
}

// Returns whatever ProtocolNumber the statement computes for this study and year; nothing is
// reserved, so Store checks the number again when it writes.
int ProtocolStore::ProposeNumber(int study, int year) {
    Statement& q = m_dm.ADOQueryProtocolNumber;
    q.bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("IssledovanieID"), study)
        .bind(QStringLiteral("Year"), year);
    return q.scalar(QStringLiteral("ProtocolNumber"));
}

// Counts protocols with the same number and study in the year of the protocol's date; any nonzero
// count means taken, including the protocol's own stored row.
bool ProtocolStore::NumberTaken(const ProtocolRecord& p) {
    Statement& find = m_dm.ADOQueryFindProtocol;
    find.bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("Nomer"), p.nomer.trimmed().toInt())
        .bind(QStringLiteral("IssledovanieID"), p.study)
        .bind(QStringLiteral("Year"), p.date.year());
    // A number that is not an integer was bound as 0, so it is compared as number 0.
    return find.scalar(QStringLiteral("ProtocolCount")) != 0;
}

ProtocolStore::Result ProtocolStore::Store(const ProtocolRecord& p, bool adding,
                                           bool keepsNumberAndYear) {
    // Preset so that the caller gets the record's identifier if the lambda never assigns it.
    Result result;
    result.protocolID = p.protocolID;
    Transaction::run(m_dm.ADOConnection, [&] {
        // Reset each time the lambda runs, so outcome, flags and conclusions start from their
        // defaults.
        result = Result{Outcome::Stored, p.protocolID, false, {}};
        m_dm.ADOQueryPatsientCount.bind(QStringLiteral("PatsientID"), p.patientID)
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        // A patient deleted by another workstation stops the store before anything is written.
        if (m_dm.ADOQueryPatsientCount.scalar(QStringLiteral("PatsientCount")) == 0) {
            result.outcome = Outcome::PatientGone;
            return;
        }
        // Only an edit needs its protocol row to exist; an added protocol has no row yet.
        if (!adding) {
            m_dm.ADOQueryProtocolExists.bind(QStringLiteral("ProtocolID"), p.protocolID)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .bind(QStringLiteral("IssledovanieID"), p.study)
                .bind(QStringLiteral("PatsientID"), p.patientID);
            if (m_dm.ADOQueryProtocolExists.scalar(QStringLiteral("ProtocolCount")) == 0) {
                result.outcome = Outcome::ProtocolGone;
                return;
            }
        }
        // The number is tested when adding or when the number or year changed; an edited protocol
        // keeping both would otherwise find its own row and be refused.
        if (!(keepsNumberAndYear && !adding) && NumberTaken(p)) {
            result.outcome = Outcome::NumberTaken;
            return;
        }
        // A new protocol takes the highest stored identifier plus one, e.g. 41 gives 42, read
        // inside the same turn as the insert.
        const int id = adding
                           ? m_dm.ADOQueryMaxProtocolID.scalar(QStringLiteral("MaxProtocolID")) + 1
                           : p.protocolID;
        HistoryAppender history(m_dm.ADOConnection, adding ? ChangeKind::Add : ChangeKind::Store);
        // Only an edit has an earlier state to record before the change.
        if (!adding)
            history.before(id);
        int apparatID = 0;
        // Must run before the protocol row is bound: it yields the apparatus identifier that row
        // stores, and it adds the physicians' names that StorePhysicians later looks up.
        result.listsGrew = StoreReferenceLists(p, apparatID);
        Statement& s = adding ? m_dm.ADOQueryProtocolInsert : m_dm.ADOQueryProtocolUpdate;
        const QString age = p.vozrast.trimmed();
        // An empty age is stored as 0; a non-numeric age also becomes 0 through toInt.
        s.bind(QStringLiteral("Vozrast"), age.isEmpty() ? 0 : age.toInt())
            .bind(QStringLiteral("Nomer"), p.nomer.trimmed().toInt())
            .bind(QStringLiteral("Anestezia"), p.anestezia)
            .bind(QStringLiteral("Diagnos"), QStringLiteral("?"))
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("OtdelenieID"), 1)
            .bind(QStringLiteral("Adres"), text::withCrLf(p.adres))
            .bind(QStringLiteral("Istor"), p.istor)
            .bind(QStringLiteral("Otdelenie"), p.otdelenie)
            .bind(QStringLiteral("Anamnez"), text::withCrLf(p.anamnez))
            .bind(QStringLiteral("ProtocolText"), blankWhenEmpty(text::withCrLf(p.text)))
            .bind(QStringLiteral("ProtocolDate"), p.date)
            .bind(QStringLiteral("Year"), p.date.year())
            .bind(QStringLiteral("ApparatID"), apparatID)
            .bind(QStringLiteral("IssledovanieID"), p.study)
            .bind(QStringLiteral("PatsientID"), p.patientID);
        for (size_t i = 0; i < kProcedureColumns.size(); ++i)
            s.bind(QString::fromLatin1(kProcedureColumns[i]), p.procedures[i]);
        // Edits bind the identifier of the existing row; additions bind the newly computed one.
        s.bind(QStringLiteral("ProtocolID"), id);
        if (adding)
            s.bind(QStringLiteral("State"), 0);
        s.execute();
        StorePhysicians(id, p.study, p.physicians);
        // Read before StoreConclusions clears the rows, so the caller gets what was replaced.
        result.replacedConclusions = StoredConclusions(id);
        StoreConclusions(id, p.study, p.conclusions);
        // Kind 0 is cytology and kind 1 histology; each stored result goes in the slot of its
        // kind.
        for (int kind : {0, 1})
            if (p.hasResult(kind))
                StoreResult(id, p.study, kind, p.results[size_t(kind)]);
        // The worklist order is written only for a new protocol; an edit leaves the stored one
        // untouched.
        if (adding && p.order)
            StoreOrder(id, *p.order);
        history.changed(id);
        history.write();
        // Set only after everything was written, so an outcome returned earlier keeps the record's
        // identifier.
        result.protocolID = id;
    });
    return result;
}

// Adds any physician, apparatus, anaesthesia or ward name the lists lack, reports whether any was
// added, and sets apparatID for the protocol row.
bool ProtocolStore::StoreReferenceLists(const ProtocolRecord& p, int& apparatID) {
    bool added = false;
    for (const QString& fio : p.physicians) {
        m_dm.ADOQueryVrachTypeCount.bind(QStringLiteral("FIO"), fio)
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        // Names already listed for the organization are skipped.
        if (m_dm.ADOQueryVrachTypeCount.scalar(QStringLiteral("VrachCount")) != 0)
            continue;
        // Each missing physician gets the highest stored type identifier plus one, queried anew
        // for every name.
        const int id = m_dm.ADOQueryMaxVrachTypeID.scalar(QStringLiteral("MaxVrachTypeID")) + 1;
        m_dm.ADOQueryVrachTypeInsert.bind(QStringLiteral("VrachTypeID"), id)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("FIO"), fio)
            .execute();
        added = true;
    }

    // A protocol without apparatus stores none, not the apparatus of an earlier one.
    apparatID = 0;
    // A new apparatus name gets the next identifier; a known one is looked up by name, so
    // apparatID always matches the stored list.
    if (!p.apparat.isEmpty()) {
        m_dm.ADOQueryApparatCount.bind(QStringLiteral("ApparatName"), p.apparat);
        if (m_dm.ADOQueryApparatCount.scalar(QStringLiteral("ApparatCount")) == 0) {
            apparatID = m_dm.ADOQueryMaxApparatID.scalar(QStringLiteral("MaxApparatID")) + 1;
            m_dm.ADOQueryApparatInsert.bind(QStringLiteral("ApparatID"), apparatID)
                .bind(QStringLiteral("ApparatName"), p.apparat)
                .execute();
            added = true;
        } else {
            m_dm.ADOQueryApparatID.bind(QStringLiteral("ApparatName"), p.apparat);
            apparatID = m_dm.ADOQueryApparatID.scalar(QStringLiteral("ApparatID"));
        }
    }

    // Anaesthesia and ward lists take only the name; empty names are never added.
    if (!p.anestezia.isEmpty()) {
        m_dm.ADOQueryAnesteziaCount.bind(QStringLiteral("Anestezia"), p.anestezia);
        if (m_dm.ADOQueryAnesteziaCount.scalar(QStringLiteral("AnesteziaCount")) == 0) {
            m_dm.ADOQueryAnesteziaInsert.bind(QStringLiteral("Anestezia"), p.anestezia).execute();
            added = true;
        }
    }
    if (!p.otdelenie.isEmpty()) {
        m_dm.ADOQueryOtdelenieTypeCount.bind(QStringLiteral("Otdelenie"), p.otdelenie);
        if (m_dm.ADOQueryOtdelenieTypeCount.scalar(QStringLiteral("OtdelenieCount")) == 0) {
            m_dm.ADOQueryOtdelenieTypeInsert.bind(QStringLiteral("Otdelenie"), p.otdelenie)
                .execute();
            added = true;
        }
    }
    return added;
}

// Replaces the protocol's physicians: every row for the protocol and study is deleted, then one
// row is inserted per name.
void ProtocolStore::StorePhysicians(int protocolID, int study, const QStringList& physicians) {
    m_dm.ADOQueryVrachClear.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("IssledovanieID"), study)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    // Identifiers continue from the highest stored one, read once after the clear.
    int m = m_dm.ADOQueryMaxVrachID.scalar(QStringLiteral("MaxVrachID"));
    for (int k = 1; k <= physicians.size(); ++k) {
        // The type identifier is found by name; StoreReferenceLists has already added any missing
        // name in this turn.
        m_dm.ADOQueryVrachTypeID.bind(QStringLiteral("FIO"), physicians[k - 1])
            .bind(QStringLiteral("OrganizatsiaID"), 1);
        const int vrachTypeID = m_dm.ADOQueryVrachTypeID.scalar(QStringLiteral("VrachTypeID"));
        // VrachOrder keeps the list position, 1 for the first name, so Load can return them in
        // order.
        m_dm.ADOQueryVrachInsert.bind(QStringLiteral("VrachID"), m + k)
            .bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("VrachTypeID"), vrachTypeID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("VrachOrder"), k)
            .execute();
        ++m; // identifiers M+1, M+3, M+5 …
    }
}

// Replaces the conclusions the same way as the physicians: clear, read the highest identifier
// once, then insert each text with its 1-based position.
void ProtocolStore::StoreConclusions(int protocolID, int study, const QStringList& conclusions) {
    m_dm.ADOQueryZakluchenieClear.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("IssledovanieID"), study)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .execute();
    int m = m_dm.ADOQueryMaxZakluchenieID.scalar(QStringLiteral("MaxZakluchenieID"));
    for (int k = 1; k <= conclusions.size(); ++k) {
        m_dm.ADOQueryZakluchenieInsert.bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("ZakluchenieID"), m + k)
            .bind(QStringLiteral("ZakluchenieText"), conclusions[k - 1])
            .bind(QStringLiteral("ZakluchenieOrder"), k)
            .bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .execute();
        ++m;
    }
}

// Returns the stored conclusion texts, an empty list when there are none, and nullopt as soon as
// one has no text.
std::optional<QStringList> ProtocolStore::StoredConclusions(int protocolID) {
    Statement& zakl = m_dm.ADOQueryZakluchenie;
    zakl.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .open();
    std::optional<QStringList> texts = QStringList();
    // Reading stops at the first null text, since the loop tests texts before the next row.
    while (zakl.next() && texts) {
        if (zakl.isNull(QStringLiteral("ZakluchenieText")))
            texts.reset();
        else
            *texts << zakl.text(QStringLiteral("ZakluchenieText"));
    }
    zakl.close();
    return texts;
}

// Inserts or updates the one result of this kind, depending on whether the count finds it.
void ProtocolStore::StoreResult(int protocolID, int study, int kind, const LaboratoryResult& r) {
    auto bindKey = [&](Statement& s) -> Statement& {
        return s.bind(QStringLiteral("ProtocolID"), protocolID)
            .bind(QStringLiteral("OrganizatsiaID"), 1)
            .bind(QStringLiteral("IssledovanieID"), study)
            .bind(QStringLiteral("NapravlenieTypeID"), kind);
    };
    const bool exists =
        bindKey(m_dm.ADOQueryNapravlenieCount).scalar(QStringLiteral("NapravlenieCount")) > 0;
    Statement& s =
        bindKey(exists ? m_dm.ADOQueryNapravlenieUpdate : m_dm.ADOQueryNapravlenieInsert);
    // The new result's own identifier is the protocol identifier; an update keeps the one it has.
    if (!exists)
        s.bind(QStringLiteral("NapravlenieID"), protocolID);

    // Cytology has none of histology's fields: they are stored blank.
    const bool cyt = kind == 0;
    auto histology = [cyt](const QString& v) {
        // Cytology binds a single space for every histology text and 0 for both tissue counts,
        // whatever the record holds.
        return cyt ? QStringLiteral(" ") : blankWhenEmpty(v);
    };
    // Empty number and result text are stored as one space; LoadResult trims them back to empty.
    s.bind(QStringLiteral("ResultNomer"), blankWhenEmpty(r.nomer))
        .bind(QStringLiteral("InDate"), r.inDate)
        // A time of day alone is stored on the zero date, as the column is a date and time.
        .bind(QStringLiteral("InTime"), QDateTime(QDate(1899, 12, 30), r.inTime))
        .bind(QStringLiteral("ResultDate"), r.resultDate)
        .bind(QStringLiteral("ResultText"), blankWhenEmpty(text::withCrLf(r.resultText)))
        .bind(QStringLiteral("ZakluchenieText"), histology(text::withCrLf(r.zakluchenieText)))
        .bind(QStringLiteral("BiopsiaDiadnostich"), histology(r.biopsiaDiadnostich))
        .bind(QStringLiteral("BiopsiaSrochnaya"), histology(r.biopsiaSrochnaya))
        .bind(QStringLiteral("OperatsMaterial"), histology(r.operatsMaterial))
        .bind(QStringLiteral("Kusochki1"), cyt ? 0 : zeroWhenEmpty(r.kusochki1))
        .bind(QStringLiteral("Kusochki2"), cyt ? 0 : zeroWhenEmpty(r.kusochki2))
        .bind(QStringLiteral("Methodika"), histology(r.methodika))
        .bind(QStringLiteral("Kod"), histology(r.kod))
        .bind(QStringLiteral("FIOPatolAnatom"), histology(r.fioPatolAnatom))
        .bind(QStringLiteral("FIOLaborant"), histology(r.fioLaborant));
    s.execute();
}

namespace {

// The hospital's identifiers of a protocol and what the archive was given of it go with it:
// a later protocol given its identifier must not inherit them.
void clearRows(Database& db, const QString& table, int protocolID) {
    // The statement's name is the table name plus "Clear", e.g. ProtocolStudyClear, and the table
    // name is put into the SQL text.
    Statement clear(db, {table + QStringLiteral("Clear"),
                         {QStringLiteral("DELETE FROM %1 WHERE ProtocolID=:ProtocolID").arg(table)},
                         {QStringLiteral("ProtocolID")}});
    clear.bind(QStringLiteral("ProtocolID"), protocolID).execute();
}

// Clears the worklist order rows of one protocol.
void clearOrder(Database& db, int protocolID) {
    clearRows(db, QStringLiteral("ProtocolStudy"), protocolID);
}

// The key by which the statements name one protocol's row.
Statement& bindProtocolRow(Statement& s, int protocolID, int study, int patientID) {
    return s.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("OrganizatsiaID"), 1)
        .bind(QStringLiteral("IssledovanieID"), study)
        .bind(QStringLiteral("PatsientID"), patientID);
}

} // namespace

// A server whose workstation role could not add the later columns keeps the order without them.
bool ProtocolStore::OrderDetails() {
    // The column check runs once per store object; its answer is cached in m_orderDetails.
    if (!m_orderDetails)
        m_orderDetails = tableHasColumn(m_dm.ADOConnection, QStringLiteral("ProtocolStudy"),
                                        QStringLiteral("ReferringPhysician"));
    return *m_orderDetails;
}

// Clears the protocol's order rows first, so inserting leaves exactly one order row.
void ProtocolStore::StoreOrder(int protocolID, const StudyOrder& order) {
    clearOrder(m_dm.ADOConnection, protocolID);
    const bool details = OrderDetails();
    // The statement binds only the columns the server has: with details, the referring physician
    // and birth date as well.
    Statement insert(
        m_dm.ADOConnection,
        {details ? QStringLiteral("ProtocolStudyInsertDetails")
                 : QStringLiteral("ProtocolStudyInsert"),
         {details ? QStringLiteral("INSERT INTO ProtocolStudy (ProtocolID, AccessionNumber, "
                                   "StudyInstanceUID, ReferringPhysician, PatientBirthDate) VALUES "
                                   "(:ProtocolID, :AccessionNumber, :StudyInstanceUID, "
                                   ":ReferringPhysician, :PatientBirthDate)")
                  : QStringLiteral("INSERT INTO ProtocolStudy (ProtocolID, AccessionNumber, "
                                   "StudyInstanceUID) VALUES (:ProtocolID, :AccessionNumber, "
                                   ":StudyInstanceUID)")},
         details
             ? QStringList{QStringLiteral("ProtocolID"), QStringLiteral("AccessionNumber"),
                           QStringLiteral("StudyInstanceUID"), QStringLiteral("ReferringPhysician"),
                           QStringLiteral("PatientBirthDate")}
             : QStringList{QStringLiteral("ProtocolID"), QStringLiteral("AccessionNumber"),
                           QStringLiteral("StudyInstanceUID")}});
    insert.bind(QStringLiteral("ProtocolID"), protocolID)
        .bind(QStringLiteral("AccessionNumber"), order.accessionNumber)
        .bind(QStringLiteral("StudyInstanceUID"), order.studyInstanceUID);
    if (details)
        insert.bind(QStringLiteral("ReferringPhysician"), order.referringPhysician)
            .bind(QStringLiteral("PatientBirthDate"), order.patientBirthDate);
    insert.execute();
}

// Reads the first order row only; none gives nullopt, and without the detail columns those fields
// keep their defaults.
std::optional<StudyOrder> ProtocolStore::LoadOrder(int protocolID) {
    const bool details = OrderDetails();
    Statement q(m_dm.ADOConnection,
                {details ? QStringLiteral("ProtocolStudyDetails") : QStringLiteral("ProtocolStudy"),
                 {details ? QStringLiteral("SELECT AccessionNumber, StudyInstanceUID, "
                                           "ReferringPhysician, PatientBirthDate FROM "
                                           "ProtocolStudy WHERE ProtocolID=:ProtocolID")
                          : QStringLiteral("SELECT AccessionNumber, StudyInstanceUID FROM "
                                           "ProtocolStudy WHERE ProtocolID=:ProtocolID")},
                 {QStringLiteral("ProtocolID")}});
    q.bind(QStringLiteral("ProtocolID"), protocolID).open();
    std::optional<StudyOrder> order;
    if (q.next()) {
        order = StudyOrder();
        order->accessionNumber = q.text(QStringLiteral("AccessionNumber"));
        order->studyInstanceUID = q.text(QStringLiteral("StudyInstanceUID"));
        if (details) {
            order->referringPhysician = q.text(QStringLiteral("ReferringPhysician"));
            order->patientBirthDate = q.date(QStringLiteral("PatientBirthDate"));
        }
    }
    q.close();
    return order;
}

// Tables whose presence is uncertain are looked up before the transaction, compared without regard
// to case.
void ProtocolStore::Delete(int protocolID, int study, int patientID) {
    // A database whose role could not add the tables keeps no rows in them to delete.
    const QStringList present = m_dm.ADOConnection.handle().tables();
    QStringList later;
    for (const QString& table :
         {QStringLiteral("ProtocolStudy"), QStringLiteral("ProtocolArchive")})
        if (present.contains(table, Qt::CaseInsensitive))
            later << table;
    Transaction::run(m_dm.ADOConnection, [&] {
        // Order and archive rows go first, then the results, conclusions and physicians, and the
        // protocol row last.
        for (const QString& table : later)
            clearRows(m_dm.ADOConnection, table, protocolID);
        HistoryAppender history(m_dm.ADOConnection, ChangeKind::Delete);
        // The history records the protocol before any of its rows is deleted.
        history.before(protocolID);
        for (Statement* clear : {&m_dm.ADOQueryNapravlenieClear, &m_dm.ADOQueryZakluchenieClear,
                                 &m_dm.ADOQueryVrachClear})
            clear->bind(QStringLiteral("ProtocolID"), protocolID)
                .bind(QStringLiteral("IssledovanieID"), study)
                .bind(QStringLiteral("OrganizatsiaID"), 1)
                .execute();
        // The protocol row is deleted only under the full key, including study and patient.
        bindProtocolRow(m_dm.ADOQueryProtocolDelete, protocolID, study, patientID).execute();
        history.changed(protocolID);
        history.write();
    });
}

// Sets State 1 on the protocol row in one transaction and records the change in the history as a
// print.
void ProtocolStore::MarkPrinted(int protocolID, int study, int patientID) {
    Transaction::run(m_dm.ADOConnection, [&] {
        HistoryAppender history(m_dm.ADOConnection, ChangeKind::Print);
        history.before(protocolID);
        bindProtocolRow(m_dm.ADOQueryProtocolPrint.bind(QStringLiteral("State"), 1), protocolID,
                        study, patientID)
            .execute();
        history.changed(protocolID);
        history.write();
    });
}
