/*
 * Finds biopsies whose results have not come, exports that list as CSV, and counts the yield of
 * biopsies for each physician and study. resultMissing is the one SQL test for a missing result,
 * and both LoadPendingResults and BuildYieldReport use it. LoadPendingResults unions a cytology
 * and a histology query, joins patients and physicians, and folds adjacent rows into one entry per
 * protocol and kind. BuildYieldReport reads the period's protocols into a map, judges each arrived
 * result with IsDiagnostic against the words from LoadDiagnosticWords, then sums lines keyed by
 * physician and study and sorts them.
 */
#include "laboratoryresults.h"

#include "dberror.h"
#include "dialect.h"
#include "kalverodatamodule.h"
#include "win1251.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Every query here is limited to organization 1.
const int kOrganizatsiaID = 1;

// A result has come when it has a date and a text; the one place that says so, for the list
// and for the yield alike. Blanks stand for empty texts, and the embedded file keeps a date
// never given as an empty text.
QString resultMissing(const QString& n) {
    // %1 is the table alias; the test holds when the left join found no row (null ProtocolID), or
    // the date cast to text is empty, or the trimmed text is empty.
    return QStringLiteral("(%1.ProtocolID IS NULL OR coalesce(CAST(%1.ResultDate AS "
                          "VARCHAR(30)),'')='' OR coalesce(trim(%1.ResultText),'')='')")
        .arg(n);
}

// A biopsy of one kind and its result row, when there is one.
QString pendingBranch(int kind, const char* flag, int study) {
    // Kind 0 pairs with the Tsitologia flag and kind 1 with Gistologia; the join demands
    // NapravlenieTypeID equal to kind, so a cytology result never settles a histology biopsy, and
    // study 0 drops the study condition.
    return QStringLiteral("SELECT Protocol.ProtocolID, Protocol.PatsientID, "
                          "Protocol.IssledovanieID, Protocol.Nomer, Protocol.Year, "
                          "Protocol.ProtocolDate, %1 AS Kind FROM Protocol "
                          "LEFT JOIN Napravlenie ON Napravlenie.ProtocolID=Protocol.ProtocolID "
                          "AND Napravlenie.NapravlenieTypeID=%1 AND "
                          "Napravlenie.IssledovanieID=Protocol.IssledovanieID AND "
                          "Napravlenie.OrganizatsiaID=Protocol.OrganizatsiaID "
                          "WHERE Protocol.%2='ДА' AND Protocol.OrganizatsiaID=%3")
               .arg(kind)
               .arg(QString::fromLatin1(flag))
               .arg(kOrganizatsiaID) +
           (study ? QStringLiteral(" AND Protocol.IssledovanieID=%1").arg(study) : QString()) +
           QStringLiteral(" AND ") + resultMissing(QStringLiteral("Napravlenie"));
}

// Quotes only fields holding a comma, quote or line break, doubling inner quotes, so a,"b becomes
// "a,""b".
QString csvField(const QString& v) {
    if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\r'))
        return v;
    QString q = v;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// Folding case and ё to е lets a stem match however a text spells it.
QString foldLetters(const QString& s) {
    QString out = s.toLower();
    out.replace(u'ё', u'е');
    return out;
}

// Takes the vector by value because it sorts it; {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 =
// 2.5.
std::optional<double> median(std::vector<int> days) {
    if (days.empty())
        return std::nullopt;
    std::sort(days.begin(), days.end());
    const size_t m = days.size() / 2;
    return days.size() % 2 ? double(days[m]) : (days[m - 1] + days[m]) / 2.0;
}

} // namespace

// Any kind other than 0 is reported as histology.
QString ResultKindName(int kind) {
    return kind == 0 ? QStringLiteral("Цитология") : QStringLiteral("Гистология");
}

std::vector<PendingResult> LoadPendingResults(TKalveroDataModule& dm, int study, const QDate& today,
                                              int thresholdDays) {
    // The physicians joined to the biopsies: a protocol's rows follow each other in their order.
    // The patients are joined to the few biopsies found, not the biopsies looked up patient by
    // patient: that made the engine read the whole register first.
    Statement s(
        dm.ADOConnection,
        {QStringLiteral("PendingResults"),
         {QStringLiteral("SELECT Pending.*, Patsient.FIO, VrachType.FIO AS VrachFIO FROM ("),
          pendingBranch(0, "Tsitologia", study), QStringLiteral("UNION ALL"),
          pendingBranch(1, "Gistologia", study),
          QStringLiteral(") Pending INNER JOIN Patsient ON "
                         "Patsient.PatsientID=Pending.PatsientID AND "
                         "Patsient.OrganizatsiaID=%1 "
                         "LEFT JOIN Vrach ON Vrach.ProtocolID=Pending.ProtocolID "
                         "AND Vrach.IssledovanieID=Pending.IssledovanieID AND "
                         "Vrach.OrganizatsiaID=%1 LEFT JOIN VrachType ON "
                         "VrachType.VrachTypeID=Vrach.VrachTypeID AND "
                         "VrachType.OrganizatsiaID=Vrach.OrganizatsiaID")
              .arg(kOrganizatsiaID),
          QStringLiteral("ORDER BY Pending.ProtocolDate, Pending.ProtocolID, "
                         "Pending.Kind, Vrach.VrachOrder, Vrach.VrachID")},
         {}});
    std::vector<PendingResult> out;
    s.open();
    // The ORDER BY keeps a protocol's rows of one kind together, so a change of id or kind starts
    // a new entry; a protocol waiting for both kinds gives two entries.
    while (s.next()) {
        const int id = s.integer(QStringLiteral("ProtocolID"));
        const int kind = s.integer(QStringLiteral("Kind"));
        if (out.empty() || out.back().protocolID != id || out.back().kind != kind) {
            PendingResult r;
            r.protocolID = id;
            r.patientID = s.integer(QStringLiteral("PatsientID"));
            r.patient = s.text(QStringLiteral("FIO"));
            r.study = s.integer(QStringLiteral("IssledovanieID"));
            r.nomer = s.integer(QStringLiteral("Nomer"));
            r.year = s.integer(QStringLiteral("Year"));
            r.protocolDate = s.date(QStringLiteral("ProtocolDate"));
            r.kind = kind;
            // A protocol dated ahead (a typing slip) has not waited yet.
            r.daysWaited = r.protocolDate.isValid()
                               ? int(std::max<qint64>(0, r.protocolDate.daysTo(today)))
                               : 0;
            // Strictly greater: with a threshold of 14, 14 days is not overdue and 15 is; an
            // invalid protocol date counts as 0 days.
            r.overdue = r.daysWaited > thresholdDays;
            out.push_back(r);
        }
        // The physician joins are left joins, so a biopsy with no physician keeps an empty list.
        if (!s.isNull(QStringLiteral("VrachFIO")))
            out.back().physicians << s.text(QStringLiteral("VrachFIO"));
    }
    s.close();
    return out;
}

QString PendingResultsCsv(const std::vector<PendingResult>& pending) {
    // Rows end with CRLF, the header included.
    QString csv = QStringLiteral("ProtocolID,Nomer,Year,ProtocolDate,PatsientID,FIO,"
                                 "IssledovanieID,Kind,Vrach,DaysWaited,Overdue\r\n");
    // Only the patient and the "; "-joined physicians pass through csvField; the other fields are
    // numbers, an ISO date and a fixed kind name.
    for (const PendingResult& r : pending)
        csv += QStringList{QString::number(r.protocolID),
                           QString::number(r.nomer),
                           QString::number(r.year),
                           r.protocolDate.toString(Qt::ISODate),
                           QString::number(r.patientID),
                           csvField(r.patient),
                           QString::number(r.study),
                           ResultKindName(r.kind),
                           csvField(r.physicians.join(QStringLiteral("; "))),
                           QString::number(r.daysWaited),
                           r.overdue ? QStringLiteral("1") : QStringLiteral("0")}
                   .join(u',') +
               QStringLiteral("\r\n");
    return csv;
}

QStringList DefaultDiagnosticWords() {
    // The built-in list lives in the Qt resources and is read as UTF-8.
    QFile file(QStringLiteral(":/results/DiagnosticWords.txt"));
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Нет списка диагностических находок по умолчанию"));
    return ParseDiagnosticWords(QString::fromUtf8(file.readAll()));
}

QStringList ParseDiagnosticWords(const QString& text) {
    QStringList words;
    for (QString line : text.split(u'\n')) {
        line = line.left(line.indexOf(u'#')).trimmed(); // indexOf -1 keeps the line whole
        if (!line.isEmpty())
            words << foldLetters(line);
    }
    return words;
}

DiagnosticWords LoadDiagnosticWords(const QString& programFolder) {
    DiagnosticWords w;
    // The path is filled even when the defaults are used.
    w.path = QDir(programFolder).filePath(QString::fromLatin1(kDiagnosticWordsFile));
    QFile file(w.path);
    // An empty folder or an absent file falls back to the built-in list without setting fromFile.
    if (programFolder.isEmpty() || !file.exists()) {
        w.words = DefaultDiagnosticWords();
        return w;
    }
    // A file that exists but can't be opened throws rather than falling back.
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(
            QStringLiteral("Невозможно прочитать %1: %2").arg(w.path, file.errorString()));
    QByteArray bytes = file.readAll();
    // Drops a UTF-8 byte order mark so it doesn't stick to the first word.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // If any byte sequence is not valid UTF-8, the whole file is decoded again with
    // win1251::decode.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = win1251::decode(bytes);
    w.words = ParseDiagnosticWords(text);
    w.fromFile = true;
    return w;
}

// A stem matches only at the start of a word: "рак" counts in "Рак желудка" at 0, but in "барак"
// it sits after a letter, so the search goes on to later occurrences.
bool IsDiagnostic(const QString& text, const QStringList& words) {
    const QString t = foldLetters(text);
    for (const QString& w : words)
        for (qsizetype at = t.indexOf(w); at >= 0; at = t.indexOf(w, at + 1))
            if (at == 0 || !t[at - 1].isLetterOrNumber()) // a stem begins a word
                return true;
    return false;
}

// Null when no biopsy was taken; 3 diagnostic out of 4 biopsies gives 75.
std::optional<double> YieldLine::yieldPercent() const {
    if (biopsies == 0)
        return std::nullopt;
    return 100.0 * diagnostic / biopsies;
}

YieldReport BuildYieldReport(TKalveroDataModule& dm, const QDate& start, const QDate& end,
                             const QStringList& diagnosticWords) {
    // The data module's shared report statement: setText replaces whatever it ran before.
    Statement& s = dm.ReportADOQuery;
    // Every protocol of the period with its first physician and its result rows, one pass. A
    // row is read from its first column on, so what decides whether a row counts comes first
    // and what only a counted result needs last. The dates come as text: a driver's date value
    // is a local time, and converting one asks the time zone, which costs more than the row.
    s.setText({QStringLiteral("SELECT Protocol.ProtocolID, Napravlenie.NapravlenieTypeID, "
                              "CASE WHEN %1 THEN 0 ELSE 1 END AS Arrived, Protocol.IssledovanieID, "
                              "Protocol.Tsitologia, Protocol.Gistologia, VrachType.FIO, "
                              "CAST(Protocol.ProtocolDate AS VARCHAR(30)) AS ProtocolDate, "
                              "CAST(Napravlenie.ResultDate AS VARCHAR(30)) AS ResultDate, "
                              "Napravlenie.ResultText, Napravlenie.ZakluchenieText FROM Protocol")
                   .arg(resultMissing(QStringLiteral("Napravlenie"))),
               QStringLiteral(
                   "LEFT JOIN Vrach ON Vrach.ProtocolID=Protocol.ProtocolID AND "
                   "Vrach.IssledovanieID=Protocol.IssledovanieID AND Vrach.OrganizatsiaID=%1 AND "
                   "Vrach.VrachOrder=(SELECT min(FirstVrach.VrachOrder) FROM Vrach FirstVrach "
                   "WHERE FirstVrach.ProtocolID=Protocol.ProtocolID AND "
                   "FirstVrach.IssledovanieID=Protocol.IssledovanieID AND "
                   "FirstVrach.OrganizatsiaID=%1)")
                   .arg(kOrganizatsiaID),
               QStringLiteral("LEFT JOIN VrachType ON VrachType.VrachTypeID=Vrach.VrachTypeID "
                              "AND VrachType.OrganizatsiaID=Vrach.OrganizatsiaID"),
               QStringLiteral("LEFT JOIN Napravlenie ON Napravlenie.ProtocolID=Protocol.ProtocolID "
                              "AND Napravlenie.IssledovanieID=Protocol.IssledovanieID AND "
                              "Napravlenie.OrganizatsiaID=Protocol.OrganizatsiaID"),
               QStringLiteral("WHERE Protocol.OrganizatsiaID=%1 AND Protocol.ProtocolDate "
                              ">=:StartDate AND Protocol.ProtocolDate <=:EndDate")
                   .arg(kOrganizatsiaID)});
    // Both bounds are inclusive.
    s.bind(QStringLiteral("StartDate"), start).bind(QStringLiteral("EndDate"), end);

    // One per kind: taken comes from the protocol's flag, received and diagnostic from an arrived
    // result, and days only when both dates allow it.
    struct Biopsy {
        bool taken = false, received = false, diagnostic = false;
        std::optional<int> days;
    };
    struct Protocol {
        int study = 0;
        QString physician;
        Biopsy biopsies[2];
    };
    // A protocol comes back once per result row, so the map gathers its rows by id, and the
    // per-protocol fields are filled only on its first row.
    std::map<int, Protocol> protocols;
    s.open();
    while (s.next()) {
        const int id = s.integer(QStringLiteral("ProtocolID"));
        // A null NapravlenieTypeID means the protocol has no result row; the kind read beside it
        // is then not used.
        const bool result = !s.isNull(QStringLiteral("NapravlenieTypeID"));
        const int kind = s.integer(QStringLiteral("NapravlenieTypeID"));
        const bool arrived = s.integer(QStringLiteral("Arrived")) == 1;
        auto [it, first] = protocols.try_emplace(id);
        Protocol& p = it->second;
        if (first) {
            p.study = s.integer(QStringLiteral("IssledovanieID"));
            p.biopsies[0].taken = s.text(QStringLiteral("Tsitologia")) == u"ДА";
            p.biopsies[1].taken = s.text(QStringLiteral("Gistologia")) == u"ДА";
            p.physician = s.text(QStringLiteral("FIO")).trimmed();
        }
        // Skips rows with no result, a kind other than 0 or 1, a biopsy whose flag is not set, or
        // a result that has not arrived; the protocol stays counted.
        if (!result || (kind != 0 && kind != 1) || !p.biopsies[kind].taken || !arrived)
            continue;
        Biopsy& b = p.biopsies[kind];
        b.received = true;
        const QDate protocolDate = s.date(QStringLiteral("ProtocolDate"));
        const QDate resultDate = s.date(QStringLiteral("ResultDate"));
        // A finding in either the result text or the conclusion makes the biopsy diagnostic.
        b.diagnostic = IsDiagnostic(s.text(QStringLiteral("ResultText")), diagnosticWords) ||
                       IsDiagnostic(s.text(QStringLiteral("ZakluchenieText")), diagnosticWords);
        // A result dated before its protocol is a slip of the keyboard: it counts, its days not.
        if (protocolDate.isValid() && resultDate.isValid() && resultDate >= protocolDate)
            b.days = int(protocolDate.daysTo(resultDate));
    }
    s.close();

    // Gives each study its position in the ordered study query, used to sort lines.
    std::map<int, std::pair<QString, int>> studies; // id -> name, order
    Statement& types = dm.ADOQueryIssledovaniasOrder;
    types.open();
    for (int order = 0; types.next(); ++order)
        studies[types.integer(QStringLiteral("IssledovanieID"))] = {
            types.text(QStringLiteral("Issledovanie")), order};
    types.close();

    struct Sums {
        YieldLine line;
        std::vector<int> days;
    };
    // Adds one protocol and up to two biopsies; each biopsy with a day count adds that count to
    // the median's sample.
    auto add = [](Sums& sums, const Protocol& p) {
        ++sums.line.protocols;
        for (const Biopsy& b : p.biopsies) {
            sums.line.biopsies += b.taken;
            sums.line.received += b.received;
            sums.line.diagnostic += b.diagnostic;
            if (b.days)
                sums.days.push_back(*b.days);
        }
    };
    // Keyed by trimmed physician name and study, so an empty name, when no physician row joined,
    // forms its own lines.
    std::map<std::pair<QString, int>, Sums> lines;
    Sums total;
    for (const auto& [id, p] : protocols) {
        // The total's median is taken over every day count pooled, not from the lines' medians.
        add(lines[{p.physician, p.study}], p);
        add(total, p);
    }

    YieldReport report;
    for (auto& [key, sums] : lines) {
        YieldLine l = sums.line;
        l.physician = key.first;
        l.study = key.second;
        const auto study = studies.find(l.study);
        // A study missing from the study query is shown by its id.
        l.studyName = study == studies.end() ? QString::number(l.study) : study->second.first;
        l.medianDays = median(sums.days);
        report.lines.push_back(l);
    }
    // Unknown studies sort after the known ones: with 5 known studies, id 12 gets 17.
    auto order = [&studies](int id) {
        const auto it = studies.find(id);
        return it == studies.end() ? int(studies.size()) + id : it->second.second;
    };
    std::sort(report.lines.begin(), report.lines.end(),
              [&order](const YieldLine& a, const YieldLine& b) {
                  // Protocols without a physician close the list.
                  if (a.physician.isEmpty() != b.physician.isEmpty())
                      return b.physician.isEmpty();
                  // Names are compared first; the study's order breaks ties between lines of one
                  // physician.
                  if (const int c = compareRussianNames(a.physician, b.physician))
                      return c < 0;
                  return order(a.study) < order(b.study);
              });
    // The total line keeps an empty physician and study name.
    report.total = total.line;
    report.total.medianDays = median(total.days);
    return report;
}
