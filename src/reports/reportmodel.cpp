#include "reportmodel.h"

#include "dialect.h"
#include "kalverodatamodule.h"

namespace {

const int kOrganizatsiaID = 1;

QString n(int v) {
    return QString::number(v);
}

// One count: the reusable report statement with the period's two parameters.
class Counter {
public:
    Counter(TKalveroDataModule& dm, const ReportPeriod& period)
        : m_q(dm.ReportADOQuery), m_period(period) {}

    int operator()(const QString& sql, const QString& column) {
        m_q.setText({sql});
        m_q.bind(QStringLiteral("StartDate"), m_period.start)
            .bind(QStringLiteral("EndDate"), m_period.end);
        return m_q.scalar(column);
    }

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

const QString kOrg = n(kOrganizatsiaID);
const QString kDates =
    QStringLiteral(" AND Protocol.ProtocolDate >=:StartDate AND Protocol.ProtocolDate <=:EndDate");

QString q(const QString& text) {
    return quoteSqlText(text);
}

QString countStudies(int study) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol WHERE "
                          "Protocol.IssledovanieID=") +
           n(study) + QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg + kDates;
}

QString countProcedure(const QString& column) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol WHERE Protocol.") +
           column + QStringLiteral("='ДА' AND Protocol.OrganizatsiaID=") + kOrg + kDates;
}

QString groupCondition(int group) {
    return QStringLiteral(" AND Patsient.OrganizatsiaID=") + kOrg +
           QStringLiteral(" AND Patsient.PatsientGroupID=") + n(group) +
           QStringLiteral(" AND Patsient.PatsientID=Protocol.PatsientID");
}

QString countStudiesInWard(int study, const QString& ward, int group) {
    QString sql = QStringLiteral("SELECT count(*) as OtdelenieIssledovanieCount FROM Protocol") +
                  (group ? QStringLiteral(", Patsient") : QString()) +
                  QStringLiteral(" WHERE Protocol.IssledovanieID=") + n(study) +
                  QStringLiteral(" AND Protocol.Otdelenie=") + q(ward) + kDates +
                  QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg;
    return group ? sql + groupCondition(group) : sql;
}

QString vrachInfo(int study) {
    return QStringLiteral("(SELECT ProtocolID, Count(ProtocolID) as ProtocolCount, OrganizatsiaID, "
                          "IssledovanieID FROM Vrach WHERE     Vrach.IssledovanieID=") +
           n(study) + QStringLiteral(" AND Vrach.OrganizatsiaID=") + kOrg +
           QStringLiteral(" GROUP BY ProtocolID, OrganizatsiaID, IssledovanieID) VrachInfo ");
}

QString countMultiDoctor(int study) {
    return QStringLiteral("SELECT count(*) as IssledovanieCount FROM Protocol, ") +
           vrachInfo(study) + QStringLiteral("WHERE Protocol.IssledovanieID=") + n(study) +
           QStringLiteral(" AND Protocol.OrganizatsiaID=") + kOrg + kDates +
           QStringLiteral(
               " AND Protocol.ProtocolID=VrachInfo.ProtocolID AND Protocol.OrganizatsiaID=") +
           kOrg + QStringLiteral(" AND VrachInfo.ProtocolCount>1");
}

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

QString conclusionsOf(int study, const QString& filter) {
    return QStringLiteral("SELECT Zakluchenie.ZakluchenieText FROM Zakluchenie, Protocol  WHERE "
                          "Zakluchenie.IssledovanieID=") +
           n(study) + filter + QStringLiteral(" AND Protocol.IssledovanieID=") + n(study) +
           QStringLiteral(
               " AND Zakluchenie.ProtocolID = Protocol.ProtocolID AND Protocol.OrganizatsiaID=") +
           kOrg + QStringLiteral(" AND Zakluchenie.OrganizatsiaID=") + kOrg + kDates +
           QStringLiteral(" GROUP BY Zakluchenie.ZakluchenieText");
}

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
    const QString column = ward ? QStringLiteral("OtdelenieZakluchenieIssledovanieCount")
                                : QStringLiteral("ZakluchenieIssledovanieCount");
    return QStringLiteral("SELECT count(*) as ") + column + QStringLiteral(" FROM (") + inner +
           u')';
}

struct Study {
    int id;
    QString name;
    int group;
    bool visible;
};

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

QString MonthName(int month) {
    static const char* const names[] = {"январь",   "февраль", "март",   "апрель",
                                        "май",      "июнь",    "июль",   "август",
                                        "сентябрь", "октябрь", "ноябрь", "декабрь"};
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

ReportPeriod MakeReportPeriod(const ReportRequest& r) {
    if (r.yearly)
        return {QDate(r.year, 1, 1), QDate(r.year + 1, 1, 1).addDays(-1),
                QStringLiteral("За %1 г.").arg(r.year)};
    const QDate first(r.year, r.month, 1);
    return {first, first.addMonths(1).addDays(-1),
            QStringLiteral("За %1 %2 г.").arg(MonthName(r.month)).arg(r.year)};
}

int WorkloadReport::wardCount() const {
    int total = 0;
    for (const TPatsientGroup& g : groups)
        total += int(g.Wards.size());
    return total;
}

WorkloadReport BuildWorkloadReport(TKalveroDataModule& dm, const ReportPeriod& period) {
    WorkloadReport report;
    Statement& groups = dm.ADOQueryPatsientGroups;
    groups.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID).open();
    while (groups.next())
        report.groups.push_back({groups.integer(QStringLiteral("PatsientGroupID")),
                                 groups.text(QStringLiteral("PatsientGroupName")),
                                 {}});
    groups.close();
    for (TPatsientGroup& g : report.groups) {
        Statement& wards = dm.ADOQueryPatsientGroupOtdelenie;
        wards.bind(QStringLiteral("OrganizatsiaID"), kOrganizatsiaID)
            .bind(QStringLiteral("PatsientGroupID"), g.GroupID)
            .open();
        while (wards.next())
            g.Wards << wards.text(QStringLiteral("Otdelenie"));
        wards.close();
        if (g.Wards.isEmpty())
            g.Wards << QString(); // a group without protocols still has its column
    }

    Counter count(dm, period);
    auto perWard = [&](const std::function<QString(const QString&, int)>& sql,
                       const QString& column) {
        QList<int> out;
        for (const TPatsientGroup& g : report.groups)
            for (const QString& ward : g.Wards)
                out << count(sql(ward, g.GroupID), column);
        return out;
    };
    const std::vector<Study> all = studies(dm.ADOQueryIssledovaniasOrder);
    const QString wardColumn = QStringLiteral("OtdelenieIssledovanieCount");
    for (const Study& s : all)
        if (s.visible)
            report.studies.push_back(
                {{s.name},
                 count(countStudies(s.id), QStringLiteral("IssledovanieCount")),
                 perWard([&](const QString& w, int g) { return countStudiesInWard(s.id, w, g); },
                         wardColumn)});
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

NosologyReport BuildNosologyReport(TKalveroDataModule& dm, const ReportPeriod& period,
                                   bool mainDiagnosisOnly) {
    NosologyReport report;
    Statement& wards = dm.ADOQueryOtdelenieType;
    wards.open();
    while (wards.next())
        report.wards << wards.text(QStringLiteral("Otdelenie"));
    wards.close();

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
