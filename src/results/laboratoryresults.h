#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TKalveroDataModule;

// The laboratory results of biopsies: which are still awaited and what the biopsies gave. The
// window, the report and kalvero-db all count through here.

// Cytology (kind 0) or histology (kind 1), as the result tabs and the stored rows number them.
QString ResultKindName(int kind); // "Цитология", "Гистология"

inline constexpr int kDefaultPendingDays = 14;

struct PendingResult {
    int protocolID = 0;
    int patientID = 0;
    QString patient;
    int study = 0;
    int nomer = 0;
    int year = 0;
    QDate protocolDate;
    int kind = 0;
    QStringList physicians; // in their order on the protocol
    int daysWaited = 0;     // from the protocol's date to `today`
    bool overdue = false;   // waited longer than the threshold
};

// Every biopsy of `study` (0: of every study type) marked "ДА" whose result of its kind has no
// result date or no result text, oldest first; one statement. Throws DbError.
std::vector<PendingResult> LoadPendingResults(TKalveroDataModule& dm, int study, const QDate& today,
                                              int thresholdDays);

// The pending list for a mail: a header line, then a line per result; fields quoted as the
// spreadsheet reads them.
QString PendingResultsCsv(const std::vector<PendingResult>& pending);

// The findings that make a result diagnostic: stems that begin a word of the result's text.
struct DiagnosticWords {
    QStringList words;
    bool fromFile = false;
    QString path; // the file looked for
};

// The list file beside the program; read as UTF-8, or Windows-1251 when it is not.
inline constexpr char kDiagnosticWordsFile[] = "DiagnosticWords.txt";
// The file in `programFolder`, or the default list when it is missing. Throws DbError when a
// file that is there cannot be read.
DiagnosticWords LoadDiagnosticWords(const QString& programFolder);
QStringList DefaultDiagnosticWords();
// One entry a line; blank lines and lines from "#" on are left out.
QStringList ParseDiagnosticWords(const QString& text);
bool IsDiagnostic(const QString& text, const QStringList& words);

// A line of the diagnostic yield: a physician (the first of each protocol) and a study type.
struct YieldLine {
    QString physician; // empty: protocols without a physician
    int study = 0;
    QString studyName;
    int protocols = 0;
    int biopsies = 0;                 // cytologies and histologies asked for
    int received = 0;                 // of them, results with a date and a text
    int diagnostic = 0;               // of them, results holding a diagnostic finding
    std::optional<double> medianDays; // protocol to result, over results not dated before it
    // Diagnostic results per biopsy taken, in per cent; none without biopsies.
    std::optional<double> yieldPercent() const;
};

struct YieldReport {
    std::vector<YieldLine> lines; // physicians in Russian order, then study types in theirs
    YieldLine total;
};

// Protocols dated from `start` to `end`, read in one pass. Throws DbError.
YieldReport BuildYieldReport(TKalveroDataModule& dm, const QDate& start, const QDate& end,
                             const QStringList& diagnosticWords);
