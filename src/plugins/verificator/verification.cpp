/*
 * Checks the conclusion texts of protocols against the verification dictionary and reports three
 * things: conclusions with findings, places where a protocol's conclusions rise in weight, and
 * protocol numbers missing from a year's sequence. CheckAll opens the connection, then
 * FillConclusionList reads conclusions in batches ordered by identifier. Each text passes through
 * a Judge, which caches verdicts, weights and plainness per distinct text, and each record is fed
 * to OrderCheck. FillNames then reads patient names for the reported rows, and FindMissingNumbers
 * reads the year's numbers. ScopeFromHost turns the host's strings into the scope the statements
 * are built from, and ResultToJson writes the result.
 */
#include "verification.h"

#include "dberror.h"
#include "text.h"

#include <algorithm>
#include <limits>

namespace verificator {

namespace {

// Stored in place of a blank conclusion; the verdict weight is the dictionary weight of this text.
const QString kEmptyRecord = QStringLiteral("<Пустая запись>");

// Counts code points, a surrogate pair once; this count decides whether the text is cut at 255.
qsizetype characters(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()))
            ++n;
    return n;
}

// Covers Cyrillic А–Я and Latin A–Z only; Ё and lower-case letters are not capitals.
bool isCapital(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0410 && u <= 0x042F) || (u >= u'A' && u <= u'Z');
}

bool severalSentences(const QString& text) {
    if (!text.contains(u'.'))
        return false;
    QString s = text;
    // Drops the blank after each period, so "Ab. Cd" becomes "Ab.Cd". The period is then directly
    // followed by a capital.
    s.replace(QStringLiteral(". "), QStringLiteral("."));
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s[i] == u'.' && isCapital(s[i + 1]))
            return true;
    return false;
}

// The value after the first `key` of `filter`, up to the next blank.
std::optional<QString> valueAfter(const QString& filter, const QString& key, qsizetype from = 0) {
    // For example, key "OrganizatsiaID=" in "OrganizatsiaID=12 and x" yields "12". A value at the
    // end runs to the end of the filter, and an absent key gives nullopt. The search starts at
    // `from`, so a caller can step through repeated keys.
    const qsizetype at = filter.indexOf(key, from);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + key.size();
    const qsizetype blank = filter.indexOf(u' ', start);
    return filter.mid(start, blank < 0 ? -1 : blank - start);
}

void appendJsonString(QByteArray& out, const QString& s) {
    out += '"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += char(u);
        } else if (u < 0x20) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QChar(u'0')).toLatin1();
        } else {
            out += QString(c).toUtf8();
        }
    }
    out += '"';
}

// Surrogate pairs as one piece, so that each half is not encoded on its own.
void appendJsonText(QByteArray& out, const QString& s) {
    // Runs of characters that need no escape are converted to UTF-8 in one piece. Each character
    // that does need one goes through appendJsonString, and mid(1, size - 2) cuts off the quotes
    // it adds.
    QByteArray escaped;
    escaped.reserve(s.size() + 2);
    escaped += '"';
    qsizetype plain = 0;
    auto flush = [&](qsizetype to) {
        if (to > plain)
            escaped += QStringView(s).mid(plain, to - plain).toUtf8();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u == u'"' || u == u'\\' || u < 0x20) {
            flush(i);
            QByteArray one;
            appendJsonString(one, QString(s[i]));
            escaped += one.mid(1, one.size() - 2);
            plain = i + 1;
        }
    }
    // Converts the run after the last escaped character.
    flush(s.size());
    escaped += '"';
    out += escaped;
}

} // namespace

// Captions shown to the user, one per finding.
QString FindingCaption(Finding f) {
    switch (f) {
    case Finding::EmptyText:
        return QStringLiteral("Пустая строка");
    case Finding::TooLong:
        return QStringLiteral("Слишком длинная строка");
    case Finding::DoubleBlank:
        return QStringLiteral("Более одного пробела");
    case Finding::SeveralConclusions:
        return QStringLiteral("Несколько заключений");
    case Finding::LeadingBlank:
        return QStringLiteral("Пробел стоит первым");
    case Finding::DoubtfulText:
        return QStringLiteral("Возможно, данный текст не является заключением");
    }
    return QString();
}

// Names written to the JSON "findings" array.
QString FindingName(Finding f) {
    switch (f) {
    case Finding::EmptyText:
        return QStringLiteral("EmptyText");
    case Finding::TooLong:
        return QStringLiteral("TooLong");
    case Finding::DoubleBlank:
        return QStringLiteral("DoubleBlank");
    case Finding::SeveralConclusions:
        return QStringLiteral("SeveralConclusions");
    case Finding::LeadingBlank:
        return QStringLiteral("LeadingBlank");
    case Finding::DoubtfulText:
        return QStringLiteral("DoubtfulText");
    }
    return QString();
}

// Lists the findings in enum order, one for each set bit of the mask that Judge::verdict fills.
std::vector<Finding> TZakluchenieRecord::findings() const {
    std::vector<Finding> out;
    for (int f = 0; f < kFindingCount; ++f)
        if (has(Finding(f)))
            out.push_back(Finding(f));
    return out;
}

// Keeps the first 255 code points and never splits a surrogate pair, because the loop stops at the
// start of the 256th. For example, 300 plain characters give left(255), while text of 255 or fewer
// comes back unchanged.
QString Cut255(const QString& text) {
    qsizetype n = 0, i = 0;
    for (; i < text.size(); ++i) {
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            continue;
        if (n == 255)
            break;
        ++n;
    }
    return i == text.size() ? text : text.left(i);
}

// Cached per exact text, so a text repeated across conclusions reaches the dictionary once per
// Judge.
int Judge::weight(const QString& text) {
    auto it = m_weights.constFind(text);
    if (it == m_weights.constEnd())
        it = m_weights.insert(text, m_dictionary.ConclusionWeight(text));
    return *it;
}

// Cached per exact text, like weight.
bool Judge::plain(const QString& text) {
    auto it = m_plain.constFind(text);
    if (it == m_plain.constEnd())
        it = m_plain.insert(text, m_dictionary.IsPlainConclusion(text));
    return *it;
}

const Judge::Verdict& Judge::verdict(const QString& text) {
    // Cached per raw text, so a repeated conclusion reuses its stored text, findings and weight.
    auto it = m_verdicts.constFind(text);
    if (it != m_verdicts.constEnd())
        return *it;
    Verdict v;
    // Finding f sets bit unsigned(f) of the mask.
    const auto mark = [&v](Finding f) { v.findings |= 1u << unsigned(f); };
    // Text that is empty after trimming gets EmptyText only; no other check runs for it.
    if (text::trim(text).isEmpty()) {
        mark(Finding::EmptyText);
        v.stored = kEmptyRecord;
    } else {
        v.stored = characters(text) > 255 ? Cut255(text) : text;
        // The cut is detected by a change in UTF-16 size. The checks below still look at the full,
        // uncut text.
        if (v.stored.size() != text.size())
            mark(Finding::TooLong);
        if (text.contains(QStringLiteral("  ")))
            mark(Finding::DoubleBlank);
        if (text.startsWith(u' '))
            mark(Finding::LeadingBlank);
        if (severalSentences(text))
            mark(Finding::SeveralConclusions);
        if (!plain(text))
            mark(Finding::DoubtfulText);
    }
    // The weight is that of the stored text. A cut text is weighed without its tail, and an empty
    // one by the weight of kEmptyRecord.
    v.weight = weight(v.stored);
    return *m_verdicts.insert(text, v);
}

void CheckConclusion(const QString& text, Judge& judge, TZakluchenieRecord& r) {
    const Judge::Verdict& v = judge.verdict(text);
    r.Findings = v.findings;
    r.ZakluchenieText = v.stored;
}

QString OrderViolation::title() const {
    return QString::number(conclusion.Year) + QStringLiteral(" [") +
           QString::number(conclusion.Nomer) + QStringLiteral("] ") + conclusion.FIO;
}

// The weight comes through the judge's cache, from the record's stored text.
bool OrderCheck::add(const TZakluchenieRecord& r, OrderViolation& violation) {
    return add(r, m_judge.weight(r.ZakluchenieText), violation);
}

bool OrderCheck::add(const TZakluchenieRecord& r, int w, OrderViolation& violation) {
    bool violated = false;
    // The first record, and each record whose protocol differs from the one before, only sets the
    // baseline. A protocol is therefore compared only within an unbroken run of its rows.
    if (!m_started || r.ProtocolID != m_protocol) {
        m_started = true;
        m_protocol = r.ProtocolID;
        m_prev = w;
    } else if (w > 0 && m_prev > 0 && w > m_prev) {
        violation.conclusion = r;
        violation.before = m_prevText;
        violated = true;
        m_prev = w;
    } else if (w > 0) {
        m_prev = w;
    }
    m_prevText = r.ZakluchenieText;
    return violated;
}

std::vector<int> MissingNumbers(std::vector<int> numbers) {
    // Every number up to the largest that none holds: a number written twice, or a zero,
    // does not hide one that is missing.
    // A number mistyped far above the others would list a gap of billions: the list stops at
    // kMaxMissingNumbers.
    std::sort(numbers.begin(), numbers.end());
    // For example, {0, 2, 2, 5} gives [1, 3, 4]: 0 and the second 2 are skipped, 2 adds 1, and 5
    // adds 3 and 4. Negative numbers are skipped, and nothing above the largest number is listed.
    std::vector<int> missing;
    int k = 0;
    for (const int n : numbers) {
        if (n <= k)
            continue;
        for (++k; k < n; ++k) {
            if (missing.size() >= kMaxMissingNumbers)
                return missing;
            missing.push_back(k);
        }
    }
    return missing;
}

std::optional<int> WholeNumber(const QString& text) {
    // At most 11 characters, a sign plus ten digits, are accepted. Only digits and a leading minus
    // pass the loop, and toInt rejects values outside int, so "2147483648" and a lone "-" give
    // nullopt.
    if (text.isEmpty() || text.size() > 11)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i] >= u'0' && text[i] <= u'9') && !(i == 0 && text[i] == u'-'))
            return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<VerificationScope> ScopeFromHost(const QString& studyText,
                                               const QString& currentProtocolText,
                                               const QString& filterText, int year) {
    VerificationScope s;
    s.year = year;
    const std::optional<int> study = WholeNumber(studyText);
    const std::optional<int> organisation =
        WholeNumber(valueAfter(filterText, QStringLiteral("OrganizatsiaID=")).value_or(QString()));
    // The study and the filter's OrganizatsiaID are required. Each optional part is read only when
    // present, and a present value that is not a whole number rejects the whole scope.
    if (!study || !organisation)
        return std::nullopt;
    s.study = *study;
    s.organisation = *organisation;
    // An empty current protocol leaves the statements selecting by organisation; otherwise only
    // that protocol is read.
    if (!currentProtocolText.isEmpty()) {
        s.protocol = WholeNumber(currentProtocolText);
        if (!s.protocol)
            return std::nullopt;
    }
    if (const auto v = valueAfter(filterText, QStringLiteral("IssledovanieID="))) {
        s.filterStudy = WholeNumber(*v);
        if (!s.filterStudy)
            return std::nullopt;
    }
    // A value beginning with P is the list query's join of protocols to patients; the
    // selected patient's condition may follow it.
    const QString key = QStringLiteral("PatsientID=");
    // Moves to the next occurrence by searching from at + 1. The first value not starting with P
    // is taken, and the search stops there.
    for (qsizetype at = filterText.indexOf(key); at >= 0; at = filterText.indexOf(key, at + 1)) {
        const QString v = *valueAfter(filterText, key, at);
        if (v.startsWith(u'P'))
            continue;
        s.patient = WholeNumber(v);
        if (!s.patient)
            return std::nullopt;
        break;
    }
    return s;
}

QByteArray ResultToJson(const VerificationResult& result) {
    // The text is built by hand as three arrays: anomalies, missing and order. Every string goes
    // through appendJsonText.
    QByteArray out = "{\"anomalies\": [";
    for (size_t i = 0; i < result.anomalies.size(); ++i) {
        const TZakluchenieRecord& r = result.anomalies[i];
        out += i ? ",\n  {" : "\n  {";
        out += "\"protocolId\": " + QByteArray::number(r.ProtocolID);
        out += ", \"zakluchenieId\": " + QByteArray::number(r.ZakluchenieID);
        out += ", \"text\": ";
        appendJsonText(out, r.ZakluchenieText);
        out += ", \"findings\": [";
        bool first = true;
        for (const Finding f : r.findings()) {
            out += first ? "\"" : ", \"";
            out += FindingName(f).toLatin1() + '"';
            first = false;
        }
        out += "], \"fio\": ";
        appendJsonText(out, r.FIO);
        out += ", \"nomer\": " + QByteArray::number(r.Nomer);
        out += ", \"year\": " + QByteArray::number(r.Year) + '}';
    }
    out += "],\n\"missing\": [";
    for (size_t i = 0; i < result.missing.size(); ++i)
        out += (i ? ", " : "") + QByteArray::number(result.missing[i]);
    out += "],\n\"order\": [";
    for (size_t i = 0; i < result.order.size(); ++i) {
        const OrderViolation& v = result.order[i];
        out += i ? ",\n  {\"title\": " : "\n  {\"title\": ";
        appendJsonText(out, v.title());
        out += ", \"before\": ";
        appendJsonText(out, v.before);
        out += ", \"after\": ";
        appendJsonText(out, v.conclusion.ZakluchenieText);
        out += '}';
    }
    out += "]}\n";
    return out;
}

QStringList ConclusionStatement(const VerificationScope& s) {
    QStringList lines{
        QStringLiteral("SELECT zk.OrganizatsiaID, zk.IssledovanieID, pr.PatsientID, zk.ProtocolID, "
                       "zk.ZakluchenieID, zk.ZakluchenieOrder, zk.ZakluchenieText,")};
    // Number, year and name as the protocol and the patient of the conclusion's own
    // organisation and study have them, read with the conclusions rather than per row.
    lines << QStringLiteral(
        " CASE WHEN pr.OrganizatsiaID=zk.OrganizatsiaID AND pr.IssledovanieID=zk.IssledovanieID "
        "THEN pr.Nomer ELSE 0 END AS Nomer,");
    lines << QStringLiteral(
        " CASE WHEN pr.OrganizatsiaID=zk.OrganizatsiaID AND pr.IssledovanieID=zk.IssledovanieID "
        "THEN pr.Year ELSE 0 END AS ProtocolYear");
    lines << QStringLiteral("from Zakluchenie as zk INNER JOIN Protocol as pr ON "
                            "pr.ProtocolID=zk.ProtocolID");
    // With a protocol, conclusions are selected by it and no zk organisation is bound. The patient
    // condition is added only when there is no protocol, while the pr organisation condition is
    // always added.
    QString where = s.protocol ? QStringLiteral("where zk.ProtocolID=:ProtocolID")
                               : QStringLiteral("where zk.OrganizatsiaID=:ZkOrganizatsiaID");
    if (s.filterStudy)
        where += QStringLiteral(" and zk.IssledovanieID=:ZkIssledovanieID");
    if (!s.protocol && s.patient)
        where += QStringLiteral(" and pr.PatsientID=:PatsientID");
    where += QStringLiteral(" and pr.OrganizatsiaID=:PrOrganizatsiaID");
    if (s.filterStudy)
        where += QStringLiteral(" and pr.IssledovanieID=:PrIssledovanieID");
    // Read a batch at a time from the last conclusion read: the server's driver holds a
    // statement's whole result, and a department's conclusions do not fit a constant. The
    // identifier is the key, so it alone orders them (a second key made the server sort).
    where += QStringLiteral(" and zk.ZakluchenieID>:AfterZakluchenieID");
    // At most kConclusionBatch rows per run; FillConclusionList repeats the statement with the
    // last identifier read.
    lines << where << QStringLiteral(" ORDER BY zk.ZakluchenieID LIMIT %1").arg(kConclusionBatch);
    return lines;
}

QStringList PatsientInfoStatement(const VerificationScope& s) {
    // The names are read apart from the conclusions: looked up per conclusion, a register's
    // patients are read at random and that costs most of the check.
    if (s.protocol)
        return {QStringLiteral("SELECT pa.OrganizatsiaID, pa.PatsientID, pa.FIO FROM Patsient as "
                               "pa, Protocol as pr WHERE pr.ProtocolID=:ProtocolID AND "
                               "pa.PatsientID=pr.PatsientID")};
    if (s.patient)
        return {QStringLiteral("SELECT OrganizatsiaID, PatsientID, FIO FROM Patsient WHERE "
                               "OrganizatsiaID=:OrganizatsiaID AND PatsientID=:PatsientID")};
    return {QStringLiteral("SELECT OrganizatsiaID, PatsientID, FIO FROM Patsient WHERE "
                           "OrganizatsiaID=:OrganizatsiaID")};
}

QStringList LeaveNumbersStatement() {
    // Returns the protocol numbers of one organisation, study and year; MissingNumbers sorts them
    // again anyway.
    return {QStringLiteral("SELECT Nomer From Protocol WHERE     OrganizatsiaID=:OrganizatsiaID "
                           "AND IssledovanieID=:IssledovanieID AND Year=:ProtocolYear ORDER BY "
                           "Nomer")};
}

// The two list statements start as "SELECT 1" and get their real text from setText before each
// use. The numbers statement is fixed here.
TVerificatorDataModule::TVerificatorDataModule()
    : ADOQueryZakluchenieList(
          ADOVerificatorConnection,
          {QStringLiteral("ADOQueryZakluchenieList"), {QStringLiteral("SELECT 1")}, {}}),
      ADOQueryPatsientInfo(
          ADOVerificatorConnection,
          {QStringLiteral("ADOQueryPatsientInfo"), {QStringLiteral("SELECT 1")}, {}}),
      ADOQueryLeaveNumbers(ADOVerificatorConnection,
                           {QStringLiteral("ADOQueryLeaveNumbers"), LeaveNumbersStatement(), {}}) {}

void TVerificatorDataModule::TakeConnection(const QString& connectionString) {
    ADOVerificatorConnection.setConnectionString(connectionString);
}

VerificationResult TVerificatorDataModule::CheckAll(const VerificationScope& scope,
                                                    const TVerificatorDictionaryData& dictionary) {
    // The connection is opened on first use and kept open. The PostgreSQL setting is sent only
    // when the connection is opened here.
    if (!ADOVerificatorConnection.isOpen()) {
        ADOVerificatorConnection.open();
        // Each batch of conclusions is a short statement: on the server, workers started for
        // every batch cost more than the batch itself.
        if (ADOVerificatorConnection.engine() == Engine::PostgreSQL)
            Statement(ADOVerificatorConnection,
                      {QStringLiteral("SerialPlans"),
                       {QStringLiteral("SET max_parallel_workers_per_gather = 0")},
                       {}})
                .execute();
    }
    VerificationResult result;
    // A new Judge is made on each call, so its caches last for one check and follow the dictionary
    // given.
    Judge judge(dictionary);
    FillConclusionList(scope, judge, result);
    result.missing = FindMissingNumbers(scope);
    return result;
}

void TVerificatorDataModule::FillConclusionList(const VerificationScope& scope, Judge& judge,
                                                VerificationResult& result) {
    Statement& q = ADOQueryZakluchenieList;
    q.setText(ConclusionStatement(scope));
    // Binds a name only if params() lists it, because which parameters the statement holds depends
    // on the scope.
    const auto bindIf = [&q](const QString& name, int value) {
        if (q.params().contains(name))
            q.bind(name, value);
    };
    bindIf(QStringLiteral("ProtocolID"), scope.protocol.value_or(0));
    bindIf(QStringLiteral("ZkOrganizatsiaID"), scope.organisation);
    bindIf(QStringLiteral("PrOrganizatsiaID"), scope.organisation);
    bindIf(QStringLiteral("ZkIssledovanieID"), scope.filterStudy.value_or(0));
    bindIf(QStringLiteral("PrIssledovanieID"), scope.filterStudy.value_or(0));
    bindIf(QStringLiteral("PatsientID"), scope.patient.value_or(0));
    // A null column reads as 0.
    const auto integer = [&q](int column) {
        const QVariant v = q.value(column);
        return v.isNull() ? 0 : int(v.toLongLong());
    };
    OrderCheck order(judge);
    OrderViolation violation;
    TZakluchenieRecord r;
    // The identifiers are whole numbers: the first batch starts below any of them.
    qint64 after = std::numeric_limits<int>::min();
    // Runs on while a batch comes back full. When the total is an exact multiple of
    // kConclusionBatch, one last query returns no rows.
    for (int read = kConclusionBatch; read == kConclusionBatch;) {
        q.bind(QStringLiteral("AfterZakluchenieID"), int(after));
        q.open();
        for (read = 0; q.next(); ++read) {
            r.OrganizatsiaID = integer(0);
            r.IssledovanieID = integer(1);
            r.PatsientID = integer(2);
            r.ProtocolID = integer(3);
            r.ZakluchenieID = integer(4);
            r.ZakluchenieOrder = integer(5);
            // Column 6 is the text. The verdict supplies stored text, findings and the weight
            // OrderCheck uses, with no second lookup.
            const Judge::Verdict& verdict = judge.verdict(q.value(6).toString());
            r.Findings = verdict.findings;
            r.ZakluchenieText = verdict.stored;
            r.Nomer = integer(7);
            r.Year = integer(8);
            if (order.add(r, verdict.weight, violation))
                result.order.push_back(violation);
            // Only records with at least one finding are kept, each as a copy of r.
            if (r.Findings)
                result.anomalies.push_back(r);
            // The next batch starts after this identifier; rows arrive ordered by it.
            after = r.ZakluchenieID;
        }
        q.close();
    }
    FillNames(scope, result);
}

void TVerificatorDataModule::FillNames(const VerificationScope& scope, VerificationResult& result) {
    // Only the names of what is shown are kept.
    const auto key = [](qint64 organisation, qint64 patient) {
        // Organisation in the upper 32 bits and patient in the lower: organisation 2 and patient 5
        // give 0x200000005.
        return quint64(organisation) << 32 | quint32(patient);
    };
    // A null QString marks a name not yet read. Rows for patients outside the map are ignored, and
    // the first row for a key wins.
    QHash<quint64, QString> names;
    for (const TZakluchenieRecord& r : result.anomalies)
        names.insert(key(r.OrganizatsiaID, r.PatsientID), QString());
    for (const OrderViolation& v : result.order)
        names.insert(key(v.conclusion.OrganizatsiaID, v.conclusion.PatsientID), QString());
    if (names.isEmpty())
        return;
    Statement& q = ADOQueryPatsientInfo;
    q.setText(PatsientInfoStatement(scope));
    if (q.params().contains(QStringLiteral("ProtocolID")))
        q.bind(QStringLiteral("ProtocolID"), scope.protocol.value_or(0));
    if (q.params().contains(QStringLiteral("OrganizatsiaID")))
        q.bind(QStringLiteral("OrganizatsiaID"), scope.organisation);
    if (q.params().contains(QStringLiteral("PatsientID")))
        q.bind(QStringLiteral("PatsientID"), scope.patient.value_or(0));
    q.open();
    while (q.next()) {
        const auto it = names.find(key(q.value(0).toLongLong(), q.value(1).toLongLong()));
        if (it != names.end() && it->isNull())
            *it = Cut255(q.value(2).isNull() ? QStringLiteral("") : q.value(2).toString());
    }
    q.close();
    // A patient with no row gets an empty name from names.value.
    for (TZakluchenieRecord& r : result.anomalies)
        r.FIO = names.value(key(r.OrganizatsiaID, r.PatsientID));
    for (OrderViolation& v : result.order)
        v.conclusion.FIO = names.value(key(v.conclusion.OrganizatsiaID, v.conclusion.PatsientID));
}

std::vector<int> TVerificatorDataModule::FindMissingNumbers(const VerificationScope& scope) {
    // Uses scope.study and scope.year from the host, not filterStudy; null numbers are dropped
    // before MissingNumbers.
    Statement& q = ADOQueryLeaveNumbers;
    q.bind(QStringLiteral("OrganizatsiaID"), scope.organisation);
    q.bind(QStringLiteral("IssledovanieID"), scope.study);
    q.bind(QStringLiteral("ProtocolYear"), scope.year);
    q.open();
    std::vector<int> numbers;
    while (q.next()) {
        const QVariant v = q.value(0);
        if (!v.isNull())
            numbers.push_back(int(v.toLongLong()));
    }
    q.close();
    return MissingNumbers(std::move(numbers));
}

} // namespace verificator
