#pragma once

#include "connection.h"
#include "dictionary.h"
#include "statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// How the protocols in view were filled in: odd conclusion texts, numbers missing from this
// year's sequence, conclusions listed lighter before heavier.
namespace verificator {

enum class Finding {
    EmptyText,
    TooLong,
    DoubleBlank,
    SeveralConclusions,
    LeadingBlank,
    DoubtfulText
};
constexpr int kFindingCount = 6;

QString FindingCaption(Finding finding); // as the window shows it
QString FindingName(Finding finding);    // as the command prints it

// One conclusion under check.
struct TZakluchenieRecord {
    qint32 OrganizatsiaID = 0, IssledovanieID = 0, PatsientID = 0, ProtocolID = 0,
           ZakluchenieID = 0, ZakluchenieOrder = 0;
    QString ZakluchenieText; // at most 255 characters
    unsigned Findings = 0;
    QString FIO;
    qint32 Nomer = 0, Year = 0;

    bool has(Finding f) const { return Findings & (1u << unsigned(f)); }
    std::vector<Finding> findings() const;
};

// The first 255 characters; a character outside the 16-bit range is never split.
QString Cut255(const QString& text);

// The dictionary's answers, remembered per text: a register repeats its conclusions.
class Judge {
public:
    explicit Judge(const TVerificatorDictionaryData& dictionary) : m_dictionary(dictionary) {}
    int weight(const QString& text);
    bool plain(const QString& text);

    // A conclusion's text as stored, its findings and the weight of the stored text.
    struct Verdict {
        QString stored;
        unsigned findings = 0;
        int weight = 0;
    };
    const Verdict& verdict(const QString& text);

private:
    const TVerificatorDictionaryData& m_dictionary;
    QHash<QString, int> m_weights;
    QHash<QString, bool> m_plain;
    QHash<QString, Verdict> m_verdicts;
};

// Sets the stored text and the findings of `r` from the conclusion's text.
void CheckConclusion(const QString& text, Judge& judge, TZakluchenieRecord& r);

struct OrderViolation {
    TZakluchenieRecord conclusion; // the heavier one, listed after a lighter
    QString before;                // the text of the conclusion just before it
    QString title() const;         // "Year [Nomer] FIO"
};

// Walks conclusions in list order; those of one protocol in a row are expected from the
// heaviest down. Conclusions without weight are not judged and do not break the comparison.
class OrderCheck {
public:
    explicit OrderCheck(Judge& judge) : m_judge(judge) {}
    // True when `r` is heavier than the weight it is compared with; `violation` then holds it.
    bool add(const TZakluchenieRecord& r, OrderViolation& violation);
    // The same with the weight of its text already known.
    bool add(const TZakluchenieRecord& r, int weight, OrderViolation& violation);

private:
    Judge& m_judge;
    bool m_started = false;
    qint32 m_protocol = 0;
    int m_prev = 0;
    QString m_prevText;
};

// Numbers from 1 to the largest of `numbers` that none of them holds, ascending.
std::vector<int> MissingNumbers(std::vector<int> numbers);
const size_t kMaxMissingNumbers = 10000;

// What a check covers: the organisation, the study type of the main window, the study the
// list is restricted to, a selected patient or protocol, and the current year.
struct VerificationScope {
    int organisation = 1;
    int study = 0;
    std::optional<int> filterStudy;
    std::optional<int> patient;
    std::optional<int> protocol;
    int year = 0;
};

// A whole number in decimal, as an identifier must be before it goes anywhere near SQL.
std::optional<int> WholeNumber(const QString& text);

// The scope of the host's texts: its study type, the protocol selected and the patient-list
// query in force. Nothing when a value taken from them is not a whole number.
std::optional<VerificationScope> ScopeFromHost(const QString& studyText,
                                               const QString& currentProtocolText,
                                               const QString& filterText, int year);

struct VerificationResult {
    std::vector<TZakluchenieRecord> anomalies;
    std::vector<int> missing;
    std::vector<OrderViolation> order;
};

// {"anomalies": [...], "missing": [...], "order": [...]}, in the order the window shows them.
QByteArray ResultToJson(const VerificationResult& result);

// The checks on the host's database.
class TVerificatorDataModule {
public:
    TVerificatorDataModule();
    Database ADOVerificatorConnection{QStringLiteral("Protocol")};

    void TakeConnection(const QString& connectionString);
    // Throws DbError; nothing of a failed check is kept.
    VerificationResult CheckAll(const VerificationScope& scope,
                                const TVerificatorDictionaryData& dictionary);
    // The conclusions in list order, judged as they are read: only those with findings are
    // kept, and the order violations among them all.
    void FillConclusionList(const VerificationScope& scope, Judge& judge,
                            VerificationResult& result);
    std::vector<int> FindMissingNumbers(const VerificationScope& scope);
    // The patients' names of the conclusions shown, in one statement.
    void FillNames(const VerificationScope& scope, VerificationResult& result);

private:
    Statement ADOQueryZakluchenieList;
    Statement ADOQueryPatsientInfo;
    Statement ADOQueryLeaveNumbers;
};

// The conclusions a statement reads at a time, in the order of their identifiers.
inline constexpr int kConclusionBatch = 20000;

// The conclusion statement of a scope, and the one reading this year's numbers.
QStringList ConclusionStatement(const VerificationScope& scope);
QStringList PatsientInfoStatement(const VerificationScope& scope);
QStringList LeaveNumbersStatement();

} // namespace verificator
