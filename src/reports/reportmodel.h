#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class TKalveroDataModule;

enum class ReportKind { Workload = 0, Nosology = 1, Yield = 2 };

// What the user asked for in the report dialog.
struct ReportRequest {
    ReportKind kind = ReportKind::Workload;
    bool yearly = false;
    int year = 2000;
    int month = 1; // 1..12, ignored for a yearly report
    bool mainDiagnosisOnly = false;
    // The page a word processor's document is laid out for.
    QString paper = QStringLiteral("A4"); // A4, A3, A5, Letter, Legal
    bool landscape = false;
};

// Both bounds are whole days; the text is what the report's third title says.
struct ReportPeriod {
    QDate start, end;
    QString text;
};

ReportPeriod MakeReportPeriod(const ReportRequest& request);

// "январь" … "декабрь", as the month list shows them.
QString MonthName(int month);

// A column group: a patient group and the wards its patients came from.
struct TPatsientGroup {
    int GroupID = 0; // 0: no patient-group condition
    QString GroupName;
    QStringList Wards;
};

struct ReportLine {
    QStringList caption; // one entry per line of the caption
    int total = 0;
    QList<int> wards;
};

struct WorkloadReport {
    std::vector<TPatsientGroup> groups;
    std::vector<ReportLine> studies, procedures, multiDoctor;
    int wardCount() const;
};

struct NosologyStudy {
    QString name;
    QList<int> wardTotals;
    std::vector<ReportLine> conclusions;
};

struct NosologyReport {
    QStringList wards;
    std::vector<NosologyStudy> studies;
};

struct DepartmentData {
    QString name, head;
};

// Counts everything the report shows in one pass over the period's protocols. Throws
// DbError.
WorkloadReport BuildWorkloadReport(TKalveroDataModule& dm, const ReportPeriod& period);
NosologyReport BuildNosologyReport(TKalveroDataModule& dm, const ReportPeriod& period,
                                   bool mainDiagnosisOnly);

// The same reports counted the long way, one count query per cell exactly as the reports have
// always been defined; the fast ones must give every number these give.
WorkloadReport BuildWorkloadReportByCells(TKalveroDataModule& dm, const ReportPeriod& period);
NosologyReport BuildNosologyReportByCells(TKalveroDataModule& dm, const ReportPeriod& period,
                                          bool mainDiagnosisOnly);
DepartmentData ReadDepartment(TKalveroDataModule& dm);
