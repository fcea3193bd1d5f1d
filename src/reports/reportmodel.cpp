/*
 * Builds the workload and nosology report models from the protocol tables of organisation 1 for
 * one period, plus the period's dates and title and the department's name and head. Each report
 * has two builders. The ByCells builders run one COUNT statement per cell through Counter. The
 * other builders read grouped counts in one or two passes into maps keyed by study, ward, patient
 * group and text, then fill the same rows and columns from them. Every Counter runs on the data
 * module's single ReportADOQuery, so statements run one after another, each bound to the period's
 * two dates.
 */
#include "reportmodel.h"

#include "dialect.h"
#include "kalverodatamodule.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

// Every statement is limited to this organisation, either as SQL text through kOrg or as a bound
// parameter.
const int kOrganizatsiaID = 1;

QString n(int v) {
    return QString::number(v);
}

// One count: the reusable report statement with the period's two parameters.
class Counter {
public:
    // Holds references only: each Counter made from the same data module uses that module's
    // ReportADOQuery, and the period must outlive the Counter.
    Counter(TKalveroDataModule& dm, const ReportPeriod& period)
        : m_q(dm.ReportADOQuery), m_period(period) {}

    // Binds both dates unconditionally, so it is only for statements that name :StartDate and
    // :EndDate; it returns the named result column as an int.
    int operator()(const QString& sql, const QString& column) {
        m_q.setText({sql});
        m_q.bind(QStringLiteral("StartDate"), m_period.start)
            .bind(QStringLiteral("EndDate"), m_period.end);
        return m_q.scalar(column);
    }

    // Every row of a grouped count: its key columns and its counts, NULL keys kept as NULL.
    // A statement about all the years has no period to bind.
    std::vector<QVariantList> rows(const QString& sql, int columns) {
        m_q.setText({sql});
        // Only StartDate is checked, and a statement naming it is taken to name EndDate too. The
        // UNION ALL probes of WorkloadColumns name neither, so they run unbound.
        if (m_q.params().contains(QStringLiteral("StartDate")))
            m_q.bind(QStringLiteral("StartDate"), m_period.start)
                .bind(QStringLiteral("EndDate"), m_period.end);
        m_q.open();
        std::vector<QVariantList> out;
        while (m_q.next()) {
            QVariantList row;
            for (int c = 0; c < columns; ++c)
                row << m_q.value(c);
            out.push_back(row);
        }
        m_q.close();
        return out;
    }

    // One text column from every row, in the statement's order; it reads the sorted texts of
    // conclusionsOf.
    QStringList texts(const QString& sql, const QString& column) {
        m_q.setText({sql});
        m_q.bind(QStringLiteral("StartDate"), m_period.start)
            .bind(QStringLiteral("EndDate"), m_period.end);
        m_q.open();
        QStringList out;
        while (m_q.next())
            out << m_q.text(column);
        m_q.close();
        return out;
    }

private:
    Statement& m_q;
    const ReportPeriod& m_period;
};

// kDates begins with AND, so it must follow another condition in the WHERE clause.
const QString kOrg = n(kOrganizatsiaID);
const QString kDates =
    QStringLiteral(" AND Protocol.ProtocolDate >=:StartDate AND Protocol.ProtocolDate <=:EndDate");

// Ward names and conclusion texts are placed in the SQL through this quoting.
QString q(const QString& text) {
    return quoteSqlText(text);
}

// Counts the period's protocols of one study in every ward, protocols with no ward included.
QString countStudies(int study) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol WHERE "
                          "Protocol.IssledovanieID=") +
           n(study) + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg + kDates;
}

// column is one of the procedure column names and goes into the SQL unquoted; a protocol counts
// when that column holds 'ДА'.
QString countProcedure(const QString& column) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol WHERE Protocol.") +
           column + QStringLiteral("='ДА' AND Protocol.OrganizatsiaID=") + kOrg + kDates;
}

// Needs Patsient in the FROM list. It joins each protocol to its patient and keeps one patient
// group.
QString groupCondition(int group) {
    return QStringLiteral(" AND Patsient.OrganizatsiaID=") + kOrg +
           QStringLiteral(" AND Patsient.PatsientGroupID=") + n(group) +
           QStringLiteral(" AND Patsient.PatsientID=Protocol.PatsientID");
}

// Group 0 adds neither the Patsient join nor a group condition. The cell then counts every
// protocol of the ward, including those without a registered patient.
QString countStudiesInWard(int study, const QString& ward, int group) {
    QString sql = QStringLiteral("SELECT count(*) as OtdelenieIssledovanieCount FROM Protocol") +
                  (group ? QStringLiteral(", Patsient") : QString()) +
                  QStringLiteral(" WHERE Protocol.IssledovanieID=") + n(study) +
                  QStringLiteral(" AND Protocol.Otdelenie=") + q(ward) + kDates +
                  QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg;
    return group ? sql + groupCondition(group) : sql;
}

// Derived table VrachInfo: for each protocol of the study, the number of Vrach rows that name it.
QString vrachInfo(int study) {
    return QStringLiteral("(SELECT ProtocolID, Count(ProtocolID) as ProtocolCount, OrganizatsiaID, "
                          "IssledovanieID FROM Vrach WHERE     Vrach.IssledovanieID=") +
           n(study) + QStringLiteral(" AND Vrach.OrganizatsiaID=") + kOrg +
           QStringLiteral(" GROUP BY ProtocolID, OrganizatsiaID, IssledovanieID) VrachInfo ");
}

// A protocol counts when more than one Vrach row names it; a protocol with no Vrach rows drops out
// of the join.
QString countMultiDoctor(int study) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol, ") +
           vrachInfo(study) + QStringLiteral("WHERE Protocol.IssledovanieID=") + n(study) +
           QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg + kDates +
           QStringLiteral(
               " AND Protocol.ProtocolID=VrachInfo.ProtocolID AND Protocol.OrganizatsiaID=") +
           kOrg + QStringLiteral(" AND VrachInfo.ProtocolCount>1");
}

// Unlike the other ward counts, this always joins Patsient and applies the group condition. Group
// 0 therefore counts patients whose group is 0, not every patient.
QString countMultiDoctorInWard(int study, const QString& ward, int group) {
    return QStringLiteral(
               "SELECT count(*) as OtdelenieIssledovanieCount FROM Protocol, Patsient, ") +
           vrachInfo(study) + QStringLiteral("WHERE Protocol.IssledovanieID=") + n(study) +
           QStringLiteral(" AND Protocol.Otdelenie=") + q(ward) + kDates +
           QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg + groupCondition(group) +
           QStringLiteral(
               " AND Protocol.ProtocolID=VrachInfo.ProtocolID AND Protocol.OrganizatsiaID=") +
           kOrg + QStringLiteral(" AND VrachInfo.ProtocolCount>1");
}

// Follows the same group-0 rule as countStudiesInWard.
QString countProcedureInWard(const QString& column, const QString& ward, int group) {
    QString sql = QStringLiteral("SELECT count(*) as IssledovanieNameCount FROM Protocol") +
                  (group ? QStringLiteral(", Patsient") : QString()) +
                  QStringLiteral(" WHERE Protocol.") + column +
                  QStringLiteral("='ДА' AND Protocol.OrganizatsiaID=") + kOrg +
                  QStringLiteral(" AND Protocol.Otdelenie=") + q(ward) + kDates;
    return group ? sql + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg +
                       groupCondition(group)
                 : sql;
}

// In text order: grouping alone leaves the order to the engine's plan.
QString conclusionsOf(int study, const QString& filter) {
    // filter is either empty or the main-diagnosis condition. The GROUP BY returns each distinct
    // text once.
    return QStringLiteral("SELECT Zakluchenie.ZakluchenieText FROM Zakluchenie, Protocol  WHERE "
                          "Zakluchenie.IssledovanieID=") +
           n(study) + filter + QStringLiteral(" AND Protocol.IssledovanieID=") + n(study) +
           QStringLiteral(
               " AND Zakluchenie.ProtocolID = Protocol.ProtocolID AND Protocol.OrganizatsiaID=") +
           kOrg + QStringLiteral(" AND Zakluchenie.OrganizatsiaID=") + kOrg + kDates +
           QStringLiteral(
               " GROUP BY Zakluchenie.ZakluchenieText ORDER BY Zakluchenie.ZakluchenieText");
}

// Counts distinct (protocol, text) pairs through the grouped inner select, so a protocol that
// gives the same text twice counts once. A null ward counts all wards; otherwise the protocol's
// ward must equal *ward.
QString countConclusion(int study, const QString& text, const QString& filter,
                        const QString* ward) {
    QString inner =
        QStringLiteral(
            "SELECT Zakluchenie.ProtocolID, Zakluchenie.ZakluchenieText FROM Zakluchenie, "
            "Protocol WHERE Zakluchenie.IssledovanieID=") +
        n(study) + QStringLiteral(" AND Protocol.IssledovanieID=") + n(study) +
        QStringLiteral(" AND ZakluchenieText=") + q(text) + filter;
    if (ward)
        inner += QStringLiteral(" AND Zakluchenie.ProtocolID = Protocol.ProtocolID AND "
                                "Zakluchenie.OrganizatsiaID=") +
                 kOrg + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg +
                 QStringLiteral(" AND Protocol.Otdelenie=") + q(*ward);
    else
        inner +=
            QStringLiteral(" AND Zakluchenie.OrganizatsiaID=") + kOrg +
            QStringLiteral(
                " AND Zakluchenie.ProtocolID = Protocol.ProtocolID AND Protocol.OrganizatsiaID=") +
            kOrg;
    inner +=
        kDates + QStringLiteral(" GROUP BY Zakluchenie.ProtocolID, Zakluchenie.ZakluchenieText");
    // The caller must pass this same column name to Counter.
    const QString column = ward ? QStringLiteral("OtdelenieZakluchenieIssledovanieCount")
                                : QStringLiteral("ZakluchenieIssledovanieCount");
    return QStringLiteral("SELECT count(*) as ") + column + QStringLiteral(" FROM (") + inner +
           u')';
}

// visible is true only when the Visible column is exactly 1. group holds IssledovanieGroupID, and
// group 1 selects the multi-doctor rows.
struct Study {
    int id;
    QString name;
    int group;
    bool visible;
};

// Reads every row of a data-module statement already prepared, in that statement's order.
std::vector<Study> studies(Statement& s) {
    std::vector<Study> out;
    s.open();
    while (s.next())
        out.push_back({s.integer(QStringLiteral("IssledovanieID")),
                       s.text(QStringLiteral("Issledovanie")),
                       s.integer(QStringLiteral("IssledovanieGroupID")),
                       s.integer(QStringLiteral("Visible")) == 1});
    s.close();
    return out;
}

} // namespace

// Gives the nominative month name for 1 to 12 and an empty string for any other number.
QString MonthName(int month) {
    static const char* const names[] = {"январь",   "февраль", "март",   "апрель",
                                        "май",      "июнь",    "июль",   "август",
                                        "сентябрь", "октябрь", "ноябрь", "декабрь"};
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

// Both ends are inclusive. A yearly period runs from the first of January to the day before the
// next year's first; a monthly one ends one day before the next month's first, so February of a
// leap year ends on the 29th.
ReportPeriod MakeReportPeriod(const ReportRequest& r) {
    if (r.yearly)
        return {QDate(r.year, 1, 1), QDate(r.year + 1, 1, 1).addDays(-1),
                QStringLiteral("За %1 г.").arg(r.year)};
    const QDate first(r.year, r.month, 1);
    return {first, first.addMonths(1).addDays(-1),
            QStringLiteral("За %1 %2 г.").arg(MonthName(r.month)).arg(r.year)};
}

// Equals the number of ward columns. Both column loaders give each group at least one ward,
// possibly empty.
int WorkloadReport::wardCount() const {
    int total = 0;
    for (const TPatsientGroup& g : groups)
        total += int(g.Wards.size());
    return total;
}

// Ward columns in one order on every engine: the server's own collation is not ours.
static void SortWards(QStringList& wards) {
    // A stable sort, so wards that compare equal keep the order they were read in.
    std::stable_sort(wards.begin(), wards.end(), [](const QString& a, const QString& b) {
        return compareRussianNames(a, b) < 0;
    });
}

// The patient groups of the workload's columns, their wards not yet read.
static std::vector<TPatsientGroup> LoadPatientGroups(TKalveroDataModule& dm) {
    // Groups keep the statement's order; each group's ward list starts empty.
    std::vector<TPatsientGroup> columns;
    Statement& groups = dm.ADOQueryPatsientGroups;
    groups.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID).open();
    while (groups.next())
        columns.push_back({groups.integer(QStringLiteral("PatsientGroupID")),
                           groups.text(QStringLiteral("PatsientGroupName")),
                           {}});
    groups.close();
    return columns;
}

// The workload's columns: each patient group with the wards its patients came from.
static std::vector<TPatsientGroup> LoadWorkloadColumns(TKalveroDataModule& dm) {
    // One data-module statement is rebound for each group. It is closed before the next group
    // binds it.
    std::vector<TPatsientGroup> columns = LoadPatientGroups(dm);
    for (TPatsientGroup& g : columns) {
        Statement& wards = dm.ADOQueryPatsientGroupOtdelenie;
        wards.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID)
            .bind(QStringLiteral("PatsientGroupID"), g.GroupID)
            .open();
        while (wards.next())
            g.Wards << wards.text(QStringLiteral("Otdelenie"));
        wards.close();
        SortWards(g.Wards);
        // With an empty ward name, the per-cell statements compare Otdelenie with the empty text.
        if (g.Wards.isEmpty())
            g.Wards << QString(); // a group without protocols still has its column
    }
    return columns;
}

// Runs one statement per row total and one per ward column of each row, so a row costs 1 +
// wardCount() statements. The cells follow report.groups group by group and ward by ward, the
// order of the column headers.
WorkloadReport BuildWorkloadReportByCells(TKalveroDataModule& dm, const ReportPeriod& period) {
    WorkloadReport report;
    report.groups = LoadWorkloadColumns(dm);

    Counter count(dm, period);
    // Takes a statement maker of (ward, group ID) and gives one row's ward cells in column order.
    auto perWard = [&](const std::function<QString(const QString&, int)>& sql,
                       const QString& column) {
        QList<int> out;
        for (const TPatsientGroup& g : report.groups)
            for (const QString& ward : g.Wards)
                out << count(sql(ward, g.GroupID), column);
        return out;
    };
    // Read once. Only visible studies make study rows, while multi-doctor rows take group 1
    // studies whether visible or not.
    const std::vector<Study> all = studies(dm.ADOQueryIssledovaniasOrder);
    const QString wardColumn = QStringLiteral("OtdelenieIssledovanieCount");
    for (const Study& s : all)
        if (s.visible)
            report.studies.push_back(
                {{s.name},
                 count(countStudies(s.id), QStringLiteral("IssledovanieCount")),
                 perWard([&](const QString& w, int g) { return countStudiesInWard(s.id, w, g); },
                         wardColumn)});
    // Pairs each procedure column with its row caption. The order is the same as kProcedureColumns
    // and the captions of BuildWorkloadReport, so both builders give the same rows.
    const std::pair<const char*, QStringList> procedures[] = {
        {"Tsitologia", {QStringLiteral("БИОПСИЯ"), QStringLiteral("ЦИТОЛОГИЯ")}},
        {"Gistologia", {QStringLiteral("БИОПСИЯ"), QStringLiteral("ГИСТОЛОГИЯ")}},
        {"Lecheb",
         {QStringLiteral("ФИБРОБРОНХОСКОПИЯ"), QStringLiteral("ЛЕЧЕБНО-ДИАГНОСТИЧЕСКАЯ")}},
        {"Sanats", {QStringLiteral("ФИБРОБРОНХОСКОПИЯ"), QStringLiteral("САНАЦИОННАЯ")}},
        {"Intybastia", {QStringLiteral("ИНТУБАЦИЯ"), QStringLiteral("ПО БРОНХОСКОПУ")}},
        {"PHMetr", {QStringLiteral("РН-МЕТРИЯ")}},
        {"Smiv", {QStringLiteral("БРОНХИАЛЬНЫЙ СМЫВ"), QStringLiteral("НА АТИПИЧНЫЕ КЛЕТКИ")}},
    };
    for (const auto& [column, caption] : procedures) {
        const QString c = QString::fromLatin1(column);
        report.procedures.push_back(
            {caption, count(countProcedure(c), QStringLiteral("IssledovanieCount")),
             perWard([&](const QString& w, int g) { return countProcedureInWard(c, w, g); },
                     QStringLiteral("IssledovanieNameCount"))});
    }
    for (const Study& s : all)
        if (s.group == 1)
            report.multiDoctor.push_back(
                {{s.name},
                 count(countMultiDoctor(s.id), QStringLiteral("IssledovanieCount")),
                 perWard(
                     [&](const QString& w, int g) { return countMultiDoctorInWard(s.id, w, g); },
                     wardColumn)});
    return report;
}

// The nosology's columns: every ward of the ward list.
static QStringList LoadNosologyColumns(TKalveroDataModule& dm) {
    QStringList columns;
    Statement& wards = dm.ADOQueryOtdelenieType;
    wards.open();
    while (wards.next())
        columns << wards.text(QStringLiteral("Otdelenie"));
    wards.close();
    SortWards(columns);
    return columns;
}

// Studies come from the diagnosis statement with no Visible filter. For each study it counts the
// ward totals, then reads its texts, then counts each text's total and ward cells. That is 2 +
// wards + texts × (1 + wards) statements.
NosologyReport BuildNosologyReportByCells(TKalveroDataModule& dm, const ReportPeriod& period,
                                          bool mainDiagnosisOnly) {
    NosologyReport report;
    report.wards = LoadNosologyColumns(dm);

    // Applied to every conclusion statement but not to the ward totals. The lines then count only
    // conclusions whose ZakluchenieOrder is 1.
    const QString filter =
        mainDiagnosisOnly ? QStringLiteral(" AND Zakluchenie.ZakluchenieOrder=1 ") : QString();
    Counter count(dm, period);
    for (const Study& s : studies(dm.ADOQueryIssledovaniesDiag)) {
        NosologyStudy study{s.name, {}, {}};
        for (const QString& w : report.wards)
            study.wardTotals << count(countStudiesInWard(s.id, w, 0),
                                      QStringLiteral("OtdelenieIssledovanieCount"));
        for (const QString& text :
             count.texts(conclusionsOf(s.id, filter), QStringLiteral("ZakluchenieText"))) {
            ReportLine line{{text},
                            count(countConclusion(s.id, text, filter, nullptr),
                                  QStringLiteral("ZakluchenieIssledovanieCount")),
                            {}};
            for (const QString& w : report.wards)
                line.wards << count(countConclusion(s.id, text, filter, &w),
                                    QStringLiteral("OtdelenieZakluchenieIssledovanieCount"));
            study.conclusions.push_back(line);
        }
        report.studies.push_back(study);
    }
    return report;
}

// Reads department 1 of the organisation. With no row, the default DepartmentData is returned.
DepartmentData ReadDepartment(TKalveroDataModule& dm) {
    Statement& s = dm.ADOQueryOtdelenie;
    s.bind(QStringLiteral("OtdelenieID"), 1)
        .bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID)
        .open();
    DepartmentData d;
    if (s.next())
        d = {s.text(QStringLiteral("OtdelenieName")), s.text(QStringLiteral("OtdelenieHead"))};
    s.close();
    return d;
}

namespace {

// A grouped count's key: study or procedure, ward, patient group, conclusion text.
using CountKey = std::tuple<int, QString, int, QString>;
using Counts = std::map<CountKey, int>;

// A key with no grouped row gives 0, the same as a per-cell COUNT that matches nothing.
int countOf(const Counts& counts, int key, const QString& ward, int group,
            const QString& text = QString()) {
    const auto it = counts.find({key, ward, group, text});
    return it == counts.end() ? 0 : it->second;
}

// A ward or a conclusion as the engine groups it: NULL apart from the empty text, which QString
// does not keep apart. Both give a column or line of their own, whose cells count the empty
// text: a cell's condition compares with text, so it never counts NULL.
using Grouped = std::pair<bool, QString>; // is NULL, text
// As a key, pair ordering puts every non-NULL value before NULL. {} is the smallest value, which
// WorkloadColumns relies on for lower_bound.
Grouped grouped(const QVariant& v) {
    return {v.isNull(), v.toString()};
}

// Needs Patsient in the FROM list and must follow another condition.
const QString kJoinPatsient = QStringLiteral(" AND Patsient.OrganizatsiaID=") +
                              QString::number(kOrganizatsiaID) +
                              QStringLiteral(" AND Patsient.PatsientID=Protocol.PatsientID");
// A unary plus keeps the engine from walking an index by organisation (every protocol has
// the same one) instead of the date's.
const QString kOrgDates =
    QStringLiteral(" +Protocol.OrganizatsiaID=") + QString::number(kOrganizatsiaID) + kDates;

// Index c of a procedure is the same everywhere: in procedureSums, in result columns 4 + c of
// workloadCells, in the procedureWards keys and in the captions of BuildWorkloadReport.
const int kProcedures = 7;
const char* const kProcedureColumns[kProcedures] = {"Tsitologia", "Gistologia", "Lecheb", "Sanats",
                                                    "Intybastia", "PHMetr",     "Smiv"};

// Gives, for example, "sum(CASE WHEN Protocol.Tsitologia='ДА' THEN 1 ELSE 0 END) as Tsitologia",
// joined by commas in kProcedureColumns order.
QString procedureSums() {
    QStringList sums;
    for (const char* c : kProcedureColumns)
        sums << QStringLiteral("sum(CASE WHEN Protocol.%1='ДА' THEN 1 ELSE 0 END) as %1")
                    .arg(QString::fromLatin1(c));
    return sums.join(QStringLiteral(", "));
}

// Every cell of the workload in one pass over the period's protocols: per study, ward and
// patient group, the protocols, those with each procedure and those written by more than one
// physician of the study. A protocol without a patient in the register has no group.
QString workloadCells() {
    // Result columns by position: 0 study, 1 ward, 2 patient group (NULL without a patient), 3
    // protocols, 4 to 10 the procedures, 11 multi-doctor. The correlated Vrach count applies the
    // same more-than-one test as vrachInfo.
    return QStringLiteral("SELECT Protocol.IssledovanieID, Protocol.Otdelenie, "
                          "Patsient.PatsientGroupID, count(*), ") +
           procedureSums() +
           QStringLiteral(", sum(CASE WHEN (SELECT count(*) FROM Vrach WHERE "
                          "Vrach.ProtocolID=Protocol.ProtocolID AND "
                          "Vrach.IssledovanieID=Protocol.IssledovanieID AND "
                          "Vrach.OrganizatsiaID=") +
           kOrg +
           QStringLiteral(")>1 THEN 1 ELSE 0 END) FROM Protocol LEFT JOIN Patsient ON "
                          "Patsient.PatsientID=Protocol.PatsientID AND Patsient.OrganizatsiaID=") +
           kOrg + QStringLiteral(" WHERE") + kOrgDates +
           QStringLiteral(" GROUP BY Protocol.IssledovanieID, Protocol.Otdelenie, "
                          "Patsient.PatsientGroupID");
}

using GroupWard = std::pair<int, Grouped>;

// Every ward of every protocol, NULL too, where a DISTINCT reads the whole index on the server.
const QString kWardsOfProtocols =
    distinctByIndexProbes(QStringLiteral("Protocol"), QStringLiteral("Otdelenie"), QString());

// The workload's columns as LoadWorkloadColumns gives them, the wards of each group over all
// the years, without reading all the years: `seen` holds the period's pairs, and a pair the
// period does not show is looked for in the other years by a probe that stops at its first
// protocol, all of them in one statement.
std::vector<TPatsientGroup> WorkloadColumns(TKalveroDataModule& dm, Counter& count,
                                            std::set<GroupWard> seen) {
    // seen arrives by value and only grows. wards holds each ward once, and a probe returns a
    // ward's index into it instead of its text.
    std::vector<TPatsientGroup> columns = LoadPatientGroups(dm);
    std::vector<Grouped> wards;
    QStringList probes;
    // Each ward appears once in this list. For every group not yet paired with the ward, one probe
    // is added. Example: groups 1 and 2, wards A and B, seen {(1,A)} give three probes: (2,A),
    // (1,B), (2,B).
    for (const QVariantList& r : count.rows(kWardsOfProtocols, 1)) {
        const Grouped ward = grouped(r[0]);
        for (const TPatsientGroup& g : columns)
            if (!seen.count({g.GroupID, ward}))
                probes << QStringLiteral("SELECT %1, %2 WHERE EXISTS (SELECT 1 FROM Protocol, "
                                         "Patsient WHERE %3")
                                  .arg(g.GroupID)
                                  .arg(wards.size())
                                  .arg(ward.first ? QStringLiteral("Protocol.Otdelenie IS NULL")
                                                  : QStringLiteral("Protocol.Otdelenie=") +
                                                        q(ward.second)) +
                              kJoinPatsient + QStringLiteral(" AND +Protocol.OrganizatsiaID=") +
                              kOrg + QStringLiteral(" AND Patsient.PatsientGroupID=") +
                              n(g.GroupID) + u')';
        wards.push_back(ward);
    }
    // When every pair has already been seen, no statement runs.
    if (!probes.isEmpty())
        for (const QVariantList& r : count.rows(probes.join(QStringLiteral(" UNION ALL ")), 2))
            seen.insert({r[0].toInt(), wards[r[1].toInt()]});
    for (TPatsientGroup& g : columns) {
        // The set orders by group, then by Grouped, so lower_bound with the smallest Grouped lands
        // on the group's first pair. A NULL ward and an empty ward both add an empty name, which
        // gives two columns.
        for (auto it = seen.lower_bound({g.GroupID, {}});
             it != seen.end() && it->first == g.GroupID; ++it)
            g.Wards << it->second.second;
        SortWards(g.Wards);
        if (g.Wards.isEmpty())
            g.Wards << QString(); // a group without protocols still has its column
    }
    return columns;
}

} // namespace

// Reads one grouped pass over the period, then the columns, then the study list. Totals sum every
// row, NULL wards and protocols without patients included, as countStudies does; ward cells skip
// NULL wards.
WorkloadReport BuildWorkloadReport(TKalveroDataModule& dm, const ReportPeriod& period) {
    Counter count(dm, period);
    std::map<int, int> studyTotals, multiTotals;
    int procedureTotals[kProcedures] = {};
    // Group 0 is a column without a group condition, but in the multi-doctor rows the
    // patients whose group is 0.
    Counts studyWards, procedureWards, multiWards;
    std::set<GroupWard> seen;
    // Twelve columns, read by the positions listed at workloadCells.
    for (const QVariantList& r : count.rows(workloadCells(), 4 + kProcedures + 1)) {
        const int study = r[0].toInt(), protocols = r[3].toInt();
        const int byMany = r[4 + kProcedures].toInt();
        studyTotals[study] += protocols;
        multiTotals[study] += byMany;
        for (int c = 0; c < kProcedures; ++c)
            procedureTotals[c] += r[4 + c].toInt();
        // Only rows with a patient give pairs, NULL ward included. These are the columns the
        // period itself shows.
        if (!r[2].isNull())
            seen.insert({r[2].toInt(), grouped(r[1])});
        if (r[1].isNull())
            continue;
        const QString ward = r[1].toString();
        // Each row adds to the group-0 cell (any patient, or none) and to its own group's cell. A
        // row of group 0 adds only once. Example: study 5, ward A, group 3 and 4 protocols: keys
        // (5,A,0) and (5,A,3) each gain 4.
        QList<int> groups{0};
        if (!r[2].isNull() && r[2].toInt() != 0)
            groups << r[2].toInt();
        for (int g : groups) {
            studyWards[{study, ward, g, {}}] += protocols;
            for (int c = 0; c < kProcedures; ++c)
                procedureWards[{c, ward, g, {}}] += r[4 + c].toInt();
        }
        // Keyed only by the patient's real group, so key 0 holds patients of group 0, as
        // countMultiDoctorInWard counts. Rows without a patient reach multiTotals but no ward
        // cell.
        if (!r[2].isNull())
            multiWards[{study, ward, r[2].toInt(), {}}] += byMany;
    }

    WorkloadReport report;
    // The columns are built after the pass because they need its pairs.
    report.groups = WorkloadColumns(dm, count, std::move(seen));
    // Looks cells up in column order. A column with an empty name reads the empty-text ward's
    // counts, so the NULL-ward column shows those too.
    auto perWard = [&report](const Counts& counts, int key) {
        QList<int> out;
        for (const TPatsientGroup& g : report.groups)
            for (const QString& w : g.Wards)
                out << countOf(counts, key, w, g.GroupID);
        return out;
    };
    const std::vector<Study> all = studies(dm.ADOQueryIssledovaniasOrder);
    for (const Study& s : all)
        if (s.visible)
            report.studies.push_back({{s.name}, studyTotals[s.id], perWard(studyWards, s.id)});
    const QList<QStringList> captions = {
        {QStringLiteral("БИОПСИЯ"), QStringLiteral("ЦИТОЛОГИЯ")},
        {QStringLiteral("БИОПСИЯ"), QStringLiteral("ГИСТОЛОГИЯ")},
        {QStringLiteral("ФИБРОБРОНХОСКОПИЯ"), QStringLiteral("ЛЕЧЕБНО-ДИАГНОСТИЧЕСКАЯ")},
        {QStringLiteral("ФИБРОБРОНХОСКОПИЯ"), QStringLiteral("САНАЦИОННАЯ")},
        {QStringLiteral("ИНТУБАЦИЯ"), QStringLiteral("ПО БРОНХОСКОПУ")},
        {QStringLiteral("РН-МЕТРИЯ")},
        {QStringLiteral("БРОНХИАЛЬНЫЙ СМЫВ"), QStringLiteral("НА АТИПИЧНЫЕ КЛЕТКИ")},
    };
    for (int c = 0; c < kProcedures; ++c)
        report.procedures.push_back({captions[c], procedureTotals[c], perWard(procedureWards, c)});
    for (const Study& s : all)
        if (s.group == 1)
            report.multiDoctor.push_back({{s.name}, multiTotals[s.id], perWard(multiWards, s.id)});
    return report;
}

// Uses two grouped passes: ward totals per study, then every conclusion cell. Statements no longer
// grow with the number of texts.
NosologyReport BuildNosologyReport(TKalveroDataModule& dm, const ReportPeriod& period,
                                   bool mainDiagnosisOnly) {
    NosologyReport report;
    report.wards = LoadNosologyColumns(dm);

    const QString filter =
        mainDiagnosisOnly ? QStringLiteral(" AND Zakluchenie.ZakluchenieOrder=1 ") : QString();
    Counter count(dm, period);
    Counts studyWards;
    // The ward is kept as stored, so lookups by the ward list's names match exactly. Group key 0
    // stands for no group condition.
    for (const QVariantList& r : count.rows(
             QStringLiteral("SELECT Protocol.IssledovanieID, Protocol.Otdelenie, count(*) FROM "
                            "Protocol WHERE") +
                 kOrgDates +
                 QStringLiteral(" GROUP BY Protocol.IssledovanieID, Protocol.Otdelenie"),
             3))
        if (!r[1].isNull())
            studyWards[{r[0].toInt(), r[1].toString(), 0, {}}] += r[2].toInt();
    // Every conclusion cell in one pass: the distinct protocols per study, text and ward (a
    // protocol that gives a conclusion twice counts once), the texts of a study in the order
    // of conclusionsOf. The conclusions are reached through their protocol's key, not
    // through the study's index. Each text's line is counted as its rows come, into the ward
    // columns: a month has thousands of lines.
    QHash<QString, QList<int>> wardColumns; // a ward's name -> its columns
    // A ward name listed twice fills each of its columns.
    for (int w = 0; w < report.wards.size(); ++w)
        wardColumns[report.wards[w]] << w;
    // total covers every ward, NULL included. wards gets the size of report.wards on the text's
    // first row.
    struct TextCounts {
        int total = 0;
        QList<int> wards;
    };
    // texts keeps each study's text order, NULL included; lines holds the counts by text.
    std::map<int, std::vector<Grouped>> texts;
    std::map<int, QHash<QString, TextCounts>> lines;
    for (const QVariantList& r : count.rows(
             QStringLiteral("SELECT Zakluchenie.IssledovanieID, Zakluchenie.ZakluchenieText, "
                            "Protocol.Otdelenie, count(DISTINCT Zakluchenie.ProtocolID) FROM "
                            "Zakluchenie, Protocol WHERE "
                            "+Zakluchenie.IssledovanieID=Protocol.IssledovanieID") +
                 filter + QStringLiteral(" AND +Zakluchenie.OrganizatsiaID=") + kOrg +
                 QStringLiteral(" AND Zakluchenie.ProtocolID = Protocol.ProtocolID AND") +
                 kOrgDates +
                 QStringLiteral(
                     " GROUP BY Zakluchenie.IssledovanieID, Zakluchenie.ZakluchenieText, "
                     "Protocol.Otdelenie ORDER BY Zakluchenie.IssledovanieID, "
                     "Zakluchenie.ZakluchenieText, Protocol.Otdelenie"),
             4)) {
        const int study = r[0].toInt(), protocols = r[3].toInt();
        std::vector<Grouped>& list = texts[study];
        // The rows are sorted by study, text and ward, so a text's rows are adjacent and each text
        // is added once. NULL and empty text differ as Grouped, so both get a line.
        if (list.empty() || list.back() != grouped(r[1]))
            list.push_back(grouped(r[1]));
        // A NULL text line is filled later from the empty text's counts.
        if (r[1].isNull())
            continue;
        TextCounts& line = lines[study][r[1].toString()];
        if (line.wards.isEmpty())
            line.wards.resize(report.wards.size());
        // Each row counts the distinct protocols of one ward, and a protocol row has one ward. The
        // sum is therefore the text's distinct protocols, as in countConclusion.
        line.total += protocols;
        // A NULL ward, or one not in the list, adds only to the total.
        if (!r[2].isNull())
            for (int w : wardColumns.value(r[2].toString()))
                line.wards[w] += protocols;
    }

    // Lines follow the pass's text order. Conclusions of a study missing from the diagnosis
    // statement are not shown.
    for (const Study& s : studies(dm.ADOQueryIssledovaniesDiag)) {
        NosologyStudy study{s.name, {}, {}};
        for (const QString& w : report.wards)
            study.wardTotals << countOf(studyWards, s.id, w, 0);
        const QHash<QString, TextCounts>& counted = lines[s.id];
        for (const Grouped& conclusion : texts[s.id]) {
            const QString& text = conclusion.second;
            const auto it = counted.find(text);
            // A text with no counts, such as NULL without an empty text, gives 0 and a row of
            // zeros.
            ReportLine line{{text}, it == counted.end() ? 0 : it->total, {}};
            line.wards = it == counted.end() ? QList<int>(report.wards.size()) : it->wards;
            study.conclusions.push_back(line);
        }
        report.studies.push_back(study);
    }
    return report;
}
