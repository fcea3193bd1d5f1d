#pragma once

#include "connection.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

// The change history of protocols: every write of a protocol appends, in its own transaction,
// a row with the whole protocol as stored after it, chained to the row before by SHA-256.

enum class ChangeKind { Baseline, Add, Store, Print, Delete, Import };

QString changeKindName(ChangeKind kind); // as stored: "add", "store", …
std::optional<ChangeKind> changeKindFromName(const QString& name);
QString changeKindCaption(ChangeKind kind); // for a person, in Russian

// One row of a protocol's history.
struct HistoryVersion {
    int protocolID = 0;
    int version = 0;
    QString changedAt; // "yyyy-MM-ddThh:mm:ss.zzz", the program's clock
    QString workstation, user, role;
    QString kind;    // changeKindName
    QString content; // the protocol as stored after the change (compact JSON, sorted keys);
                     // "null" once it is deleted
    QString previousHash, hash;

    // The hash the row must carry: of the previous row's hash and of everything else here.
    QString expectedHash() const;
    QJsonObject json() const;
};

// The stored state of each protocol of `ids` that is there, as the history keeps it: every
// column of the protocol, its apparatus, physicians and conclusions in order and both
// laboratory results. A handful of statements per 500 protocols.
std::map<int, QString> ReadProtocolStates(Database& db, const std::vector<int>& ids);

// Appends the history of one write. Inside the write's transaction: `before` ahead of the
// writes for protocols that may have been stored without a history, so that their chain
// begins with the state they had; `changed` for each protocol written; `write` once after the
// writes.
class HistoryAppender {
public:
    HistoryAppender(Database& db, ChangeKind kind);
    void before(const std::vector<int>& protocolIDs);
    void before(int protocolID) { before(std::vector<int>{protocolID}); }
    void changed(int protocolID) { m_changed.insert(protocolID); }
    // A protocol whose stored state is its last version's gets no row (an import that found
    // nothing new); the window's writes are recorded whatever they changed.
    void skipUnchanged() { m_skipUnchanged = true; }
    void write();

private:
    struct Last {
        int version = 0;
        QString hash, content;
    };
    void readLast(const std::vector<int>& ids);
    Database& m_db;
    ChangeKind m_kind;
    bool m_skipUnchanged = false;
    std::set<int> m_changed;
    std::map<int, Last> m_last;         // protocols whose history has been looked up
    std::map<int, QString> m_baselines; // the state before, of protocols without a history
    QString m_role;
};

// Every version of a protocol, oldest first.
std::vector<HistoryVersion> ReadHistory(Database& db, int protocolID);

// What verification found wrong with one protocol's history.
struct HistoryProblem {
    int protocolID;
    QString what;
};
// Walks every chain: a row altered, removed or moved breaks it, and the last version must be
// the protocol as it is stored now (none when it was deleted).
std::vector<HistoryProblem> VerifyHistory(Database& db);
