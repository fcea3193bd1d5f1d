#pragma once

#include "documents.h"
#include "reportmodel.h"

#include <QByteArray>
#include <QString>

// The report pages: HTML for the browser and the spreadsheet, RTF for the word processor.
QString RenderWorkloadHtml(const WorkloadReport& report);
QString RenderNosologyHtml(const NosologyReport& report);
QString RenderWorkloadRtf(const WorkloadReport& report);
QString RenderNosologyRtf(const NosologyReport& report);

// Titles, period and department filled in.
QString FinishReport(const QString& page, DocumentFormat format, ReportKind kind,
                     const ReportPeriod& period, const DepartmentData& department);

// The whole document of a request, as bytes: what the dialogs and the administration tool
// write. Throws DbError.
QByteArray ReportDocument(TKalveroDataModule& dm, const ReportRequest& request,
                          DocumentFormat format);
