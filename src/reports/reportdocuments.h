#pragma once

#include "documents.h"
#include "laboratoryresults.h"
#include "reportmodel.h"

#include <QByteArray>
#include <QString>

// The report dialog's output formats, numbered as there.
enum class ReportFormat { Browser = 0, Sheet = 1, Rtf = 2 };

// The report pages: HTML laid out for the browser; HTML the spreadsheet reads cell for cell,
// one flat table; RTF for the word processor.
QString RenderWorkloadHtml(const WorkloadReport& report);
QString RenderNosologyHtml(const NosologyReport& report);
QString RenderWorkloadSheet(const WorkloadReport& report);
QString RenderNosologySheet(const NosologyReport& report);
// The word processor's page: paper and margins in twips.
struct RtfPage {
    int width = 11906, height = 16838, margin = 1134; // A4, 2 cm
    bool landscape = false;
    int textWidth() const { return (landscape ? height : width) - 2 * margin; }
};
RtfPage MakeRtfPage(const QString& paper, bool landscape);

// A table wider than the page comes in parts of its columns, each repeating the row headings.
QString RenderWorkloadRtf(const WorkloadReport& report, const RtfPage& page = {});
QString RenderNosologyRtf(const NosologyReport& report, const RtfPage& page = {});
// The yield's pages; `note` is said once under the table (the list of findings used).
QString RenderYieldHtml(const YieldReport& report, const QString& note);
QString RenderYieldSheet(const YieldReport& report, const QString& note);
QString RenderYieldRtf(const YieldReport& report, const QString& note, const RtfPage& page = {});
// What the yield's footer says of the list of findings: empty when the file was read.
QString DiagnosticWordsNote(const DiagnosticWords& words);

// Titles, period and department filled in.
QString FinishReport(const QString& page, DocumentFormat format, ReportKind kind,
                     const ReportPeriod& period, const DepartmentData& department);

// The whole document of a request, as bytes: what the dialogs and the administration tool
// write; the yield reads its list of diagnostic findings in `programFolder`. Throws DbError.
QByteArray ReportDocument(TKalveroDataModule& dm, const ReportRequest& request, ReportFormat format,
                          const QString& programFolder = QString());
