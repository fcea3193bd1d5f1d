#pragma once

#include "documents.h"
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
QString RenderWorkloadRtf(const WorkloadReport& report);
QString RenderNosologyRtf(const NosologyReport& report);

// Titles, period and department filled in.
QString FinishReport(const QString& page, DocumentFormat format, ReportKind kind,
                     const ReportPeriod& period, const DepartmentData& department);

// The whole document of a request, as bytes: what the dialogs and the administration tool
// write. Throws DbError.
QByteArray ReportDocument(TKalveroDataModule& dm, const ReportRequest& request,
                          ReportFormat format);
