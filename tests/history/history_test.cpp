// The change history of protocols: its writers, its chain and its check, without a window.
#include "dberror.h"
#include "protocoldata.h"
#include "protocolhistory.h"
#include "protocolstore.h"
#include "recordfile.h"
#include "swapletdata.h"
#include "swapletimport.h"
#include "testdatabase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Builds a protocol with every field given a value, so each field is stored and shows up in a
// history row's content. `nomer` is the only thing that differs between calls. It lets one
// department hold several protocols, as the tampering and import tests do with 8, 1 and 2.
ProtocolRecord complete(int nomer = 7) {
    ProtocolRecord p;
    p.patientID = 1;
    p.nomer = QString::number(nomer);
    p.date = QDate(2006, 3, 5);
    p.vozrast = QStringLiteral("40");
    p.pol = QStringLiteral("М");
    p.adres = QStringLiteral("ул. Лесная, 1");
    p.istor = QStringLiteral("И-1");
    p.otdelenie = QStringLiteral("Хирургия");
    p.anamnez = QStringLiteral("Кашель");
    p.anestezia = QStringLiteral("Местная");
    p.apparat = QStringLiteral("BF-1T");
    // Every procedure is first set to `kNo`, so none keeps a default value, and then exactly one
    // is set to `kYes`.
    p.procedures.fill(kNo);
    p.procedures[Tsitologia] = kYes;
    p.results[0].nomer = QStringLiteral("Ц-9");
    p.results[0].inDate = p.results[0].resultDate = p.date;
    p.text = QStringLiteral("Слизистая розовая");
    p.conclusions = {QStringLiteral("Норма."), QStringLiteral("Эмфизема.")};
    p.physicians = {QStringLiteral("Агеев"), QStringLiteral("Борисов")};
    return p;
}

// A test database holding one patient with identifier 1. That is the `patientID` `complete()`
// uses, so every protocol the tests add has a patient. `store` is built on `dm` after the base
// class has opened it.
struct Department : TestDatabase {
    ProtocolStore store{dm};
    Department() { sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Орлов','М','К-1',1,1)")); }
    // Returns the identifier the store gave the new protocol. `save`, the other writers and
    // `ReadHistory` all need it, and the history writer test records this call as the "add" row.
    int add(const ProtocolRecord& p) { return store.Store(p, true, false).protocolID; }
    // `p` is taken by value so the identifier can be set without changing the caller's record. Any
    // outcome other than `Stored` fails the test but does not stop it.
    void save(ProtocolRecord p, int id) {
        p.protocolID = id;
        EXPECT_EQ(store.Store(p, false, true).outcome, ProtocolStore::Outcome::Stored);
    }
    // A protocol missing from the map `ReadProtocolStates` returns gives the literal "null". The
    // comparisons with a history row's content then still have a string to compare.
    QString state(int id) {
        const auto states = ReadProtocolStates(dm.ADOConnection, {id});
        return states.count(id) ? states.at(id) : QStringLiteral("null");
    }
    // Change kinds of the protocol's history rows, in the order `ReadHistory` returns them.
    QStringList kinds(int id) {
        QStringList out;
        for (const HistoryVersion& v : ReadHistory(dm.ADOConnection, id))
            out << v.kind;
        return out;
    }
    // The tool's check of this database: its exit code and what it printed.
    std::pair<int, QString> verify() {
        // Merged channels put the tool's error output into the same text as its findings, so the
        // tests compare everything it printed.
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                   {QStringLiteral("history"), QStringLiteral("verify"), folder.path()});
        // If the tool is still running after 60 seconds, the expectation fails, but the exit code
        // and output are still read and returned.
        EXPECT_TRUE(tool.waitForFinished(60000));
        return {tool.exitCode(), QString::fromUtf8(tool.readAll())};
    }
    // What someone with the database's own rights does: the engine's guard taken off first.
    void unguarded(const QStringList& statements) {
        // On PostgreSQL the table's user triggers are switched off and back on around the
        // statements. On any other engine the two triggers are dropped and not recreated, so that
        // `Department` stays unguarded for the rest of its life.
        const bool server = dm.ADOConnection.engine() == Engine::PostgreSQL;
        if (server) {
            sql(QStringLiteral("ALTER TABLE ProtocolHistory DISABLE TRIGGER USER"));
        } else {
            sql(QStringLiteral("DROP TRIGGER ProtocolHistory_update"));
            sql(QStringLiteral("DROP TRIGGER ProtocolHistory_delete"));
        }
        for (const QString& s : statements)
            sql(s);
        if (server)
            sql(QStringLiteral("ALTER TABLE ProtocolHistory ENABLE TRIGGER USER"));
    }
};

} // namespace

// Runs add, store, print and delete in that order on one protocol. After each one the history has
// exactly one more row, numbered by its count. That row's content equals the protocol's state
// right then, and its `previousHash` is the hash of the row before it, or empty for the first.
TEST(History, EachWriterAppendsOneRowWithTheProtocolAsStored) {
    Department d;
    int id = 0;
    // The writers share `id` by reference, so "add" must run first to set it for the three that
    // follow.
    const struct {
        const char* kind;
        std::function<void()> write;
    } writers[] = {
        {"add", [&] { id = d.add(complete()); }},
        {"store",
         [&] {
             ProtocolRecord p = complete();
             p.text = QStringLiteral("Слизистая гиперемирована");
             p.conclusions = {QStringLiteral("Бронхит.")};
             // Changing a result field as well makes the "store" row cover the result tab, not
             // only the protocol text.
             p.results[0].resultText = QStringLiteral("Клетки эпителия"); // the result tab
             d.save(p, id);
         }},
        {"print", [&] { d.store.MarkPrinted(id, 1, 1); }},
        {"delete", [&] { d.store.Delete(id, 1, 1); }},
    };
    // `rows` is the expected history length and is incremented inside the assertion. With rows =
    // 3, the previous row checked below is `history[1]`.
    int rows = 0;
    for (const auto& w : writers) {
        w.write();
        const std::vector<HistoryVersion> history = ReadHistory(d.dm.ADOConnection, id);
        ASSERT_EQ(int(history.size()), ++rows) << w.kind;
        const HistoryVersion& last = history.back();
        EXPECT_EQ(last.kind, QString::fromLatin1(w.kind));
        EXPECT_EQ(last.version, rows);
        EXPECT_EQ(last.content, d.state(id)) << w.kind;
        EXPECT_EQ(last.previousHash, rows > 1 ? history[size_t(rows) - 2].hash : QString());
        EXPECT_FALSE(last.user.isEmpty());
        EXPECT_FALSE(last.workstation.isEmpty());
        // The role is empty exactly when the engine is SQLite and filled on every other engine.
        EXPECT_EQ(last.role.isEmpty(), d.dm.ADOConnection.engine() == Engine::SQLite);
    }
    // Index 1 is the "store" row. Its content carries the changed conclusions, and also the
    // physicians and apparatus from `complete()` that this write left unchanged.
    const QJsonObject stored =
        QJsonDocument::fromJson(ReadHistory(d.dm.ADOConnection, id)[1].content.toUtf8()).object();
    EXPECT_EQ(stored.value(u"conclusions").toVariant().toStringList(),
              QStringList{QStringLiteral("Бронхит.")});
    EXPECT_EQ(stored.value(u"physicians").toVariant().toStringList(),
              (QStringList{QStringLiteral("Агеев"), QStringLiteral("Борисов")}));
    EXPECT_EQ(stored.value(u"apparat").toString(), QStringLiteral("BF-1T"));
    // After all four writers, the delete included, the check finds nothing.
    EXPECT_TRUE(VerifyHistory(d.dm.ADOConnection).empty());
}

// The change and its row commit together: whichever statement fails, neither is there.
TEST(History, AFailedStatementLeavesNeitherTheChangeNorItsRow) {
    // Each pass breaks a different table that a write touches: the history table, or one of the
    // protocol's own tables. Either way `Store` and `MarkPrinted` must throw, and afterwards the
    // state and history are those right after the add.
    for (const char* broken : {"ProtocolHistory", "Zakluchenie"}) {
        Department d;
        const int id = d.add(complete());
        const QString before = d.state(id);
        // Renaming the table away makes any statement on it fail while its data stays in place for
        // the rename back.
        d.sql(QStringLiteral("ALTER TABLE %1 RENAME TO Gone").arg(QString::fromLatin1(broken)));
        ProtocolRecord p = complete();
        p.text = QStringLiteral("Не записано");
        p.protocolID = id;
        EXPECT_THROW(d.store.Store(p, false, true), DbError) << broken;
        EXPECT_THROW(d.store.MarkPrinted(id, 1, 1), DbError) << broken;
        // The table gets its name back before the reads below, which would otherwise fail for the
        // same reason.
        d.sql(QStringLiteral("ALTER TABLE Gone RENAME TO %1").arg(QString::fromLatin1(broken)));
        EXPECT_EQ(d.state(id), before) << broken;
        EXPECT_EQ(d.kinds(id), QStringList{QStringLiteral("add")}) << broken;
    }
}

// A protocol stored before the history began starts its chain with the state it had.
TEST(History, AProtocolStoredBeforeBeginsWithItsStoredState) {
    Department d;
    const int id = d.add(complete());
    // Removing the add row needs the guard off, because the engine refuses a `DELETE` on the
    // history table through the program's connection.
    d.unguarded({QStringLiteral("DELETE FROM ProtocolHistory")});
    const QString old = d.state(id);
    // Printing a protocol that has no rows writes two: a "baseline" holding the state read just
    // before, then the "print" row with the new state.
    d.store.MarkPrinted(id, 1, 1);
    const std::vector<HistoryVersion> history = ReadHistory(d.dm.ADOConnection, id);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].kind, QStringLiteral("baseline"));
    EXPECT_EQ(history[0].content, old);
    EXPECT_EQ(history[1].kind, QStringLiteral("print"));
    EXPECT_NE(history[1].content, old);
    EXPECT_TRUE(VerifyHistory(d.dm.ADOConnection).empty());
}

// Two workstations storing one protocol by turns make one chain.
TEST(History, TwoWorkstationsByTurnsMakeOneUnbrokenChain) {
    // A second data module opens the same folder, standing in for another workstation.
    Department d;
    TKalveroDataModule other;
    ASSERT_TRUE(other.connect(d.folder.path()));
    ProtocolStore second(other);
    const int id = d.add(complete());
    // With odd i on `d.store`, the stores alternate: second, first, second, first. With the add
    // that makes five rows, and both `VerifyHistory` on the other connection and the tool must
    // find one chain.
    for (int i = 0; i < 4; ++i) {
        ProtocolRecord p = complete();
        p.text = QStringLiteral("Правка %1").arg(i);
        p.protocolID = id;
        (i % 2 ? d.store : second).Store(p, false, true);
    }
    EXPECT_EQ(d.kinds(id).size(), 5);
    EXPECT_TRUE(VerifyHistory(other.ADOConnection).empty());
    EXPECT_EQ(d.verify(), (std::pair{0, QStringLiteral("история протоколов цела\n")}));
}

// Every kind of tampering is named, and the tool says so by its exit code.
TEST(History, VerifyNamesEveryKindOfTampering) {
    // Shared by two cases: removing the last row and editing the protocol directly both leave the
    // protocol unequal to its latest version.
    const QString changed =
        QStringLiteral("протокол изменён в обход истории: он не совпадает с последней версией");
    const struct {
        const char* name;
        // Cases that touch the history table run through `unguarded`, since the engine refuses
        // them otherwise. The two that touch only Protocol run directly.
        bool guarded; // done past the engine's guard
        QStringList statements;
        QString finding;
    } cases[] = {
        {"altered row",
         true,
         {QStringLiteral("UPDATE ProtocolHistory SET Content = replace(Content, 'Правка 0', "
                         "'Правка X') WHERE Version = 2 AND ProtocolID = %1")},
         QStringLiteral("версия 2 изменена")},
        {"removed middle row",
         true,
         {QStringLiteral("DELETE FROM ProtocolHistory WHERE Version = 2 AND ProtocolID = %1")},
         QStringLiteral("версия 2 удалена")},
        {"reordered rows",
         true,
         {QStringLiteral("UPDATE ProtocolHistory SET Version = 100 WHERE Version = 2 AND "
                         "ProtocolID = %1"),
          QStringLiteral("UPDATE ProtocolHistory SET Version = 2 WHERE Version = 3 AND "
                         "ProtocolID = %1"),
          QStringLiteral("UPDATE ProtocolHistory SET Version = 3 WHERE Version = 100 AND "
                         "ProtocolID = %1")},
         QStringLiteral("версия 2 изменена")},
        {"last row removed",
         true,
         {QStringLiteral("DELETE FROM ProtocolHistory WHERE Version = 4 AND ProtocolID = %1")},
         changed},
        {"protocol changed behind its back",
         false,
         {QStringLiteral("UPDATE Protocol SET ProtocolText = 'Подменено' WHERE ProtocolID = %1")},
         changed},
        {"protocol deleted behind its back",
         false,
         {QStringLiteral("DELETE FROM Protocol WHERE ProtocolID = %1")},
         QStringLiteral("протокол удалён в обход истории")},
    };
    // Each case starts from a fresh department. It has an untouched protocol, number 8, and the
    // tampered one with versions 1 to 4: the add, then three saves, of which version 2 holds the
    // text with "Правка 0".
    for (const auto& c : cases) {
        Department d;
        const int untouched = d.add(complete(8));
        const int id = d.add(complete());
        for (int i = 0; i < 3; ++i) {
            ProtocolRecord p = complete();
            p.text = QStringLiteral("Правка %1").arg(i);
            d.save(p, id);
        }
        // Fills the `%1` in each statement with the tampered protocol's identifier.
        QStringList statements;
        for (const QString& s : c.statements)
            statements << s.arg(id);
        if (c.guarded)
            d.unguarded(statements);
        else
            for (const QString& s : statements)
                d.sql(s);
        // The tool must exit with 3 and print one line naming only the tampered protocol. The
        // untouched one must keep its single add row.
        EXPECT_EQ(d.verify(),
                  (std::pair{3, QStringLiteral("протокол %1: %2\n").arg(id).arg(c.finding)}))
            << c.name;
        EXPECT_EQ(d.kinds(untouched), QStringList{QStringLiteral("add")});
    }
}

// The engine refuses to rewrite the history, whoever asks through the program's connection.
TEST(History, TheEngineRefusesToRewriteIt) {
    Department d;
    d.add(complete());
    for (const char* statement :
         {"UPDATE ProtocolHistory SET Hash = ''", "DELETE FROM ProtocolHistory"}) {
        // The query runs on the raw handle, past `ProtocolStore`, the way any statement through
        // the program's connection would reach the engine.
        QSqlQuery q(d.dm.ADOConnection.handle());
        EXPECT_FALSE(q.exec(QString::fromLatin1(statement))) << statement;
    }
    // Both statements failed, so the add row is still the only one.
    EXPECT_EQ(d.rows(QStringLiteral("SELECT count(*) FROM ProtocolHistory")),
              QList<QVariantList>{{1}});
}

// An import gives each protocol it changed one row, in its transaction; one it left as it was
// gets none.
TEST(History, TheImportRecordsWhatItChanged) {
    // The source department holds protocols numbered 1 and 2, both exported together.
    Department from;
    const int first = from.add(complete(1));
    from.add(complete(2));
    const QString file = from.folder.file(QStringLiteral("all.swp"));
    const QString all = QStringLiteral("SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM "
                                       "Patsient WHERE OrganizatsiaID=1");
    // Exports every patient of organisation 1 to the file and reads the file back as protocol
    // data. Each call exports again, so a change saved in between is included.
    auto exportAll = [&] {
        kvswaplet::ExportProtocols(from.dm.ADOConnection,
                                   kvswaplet::ParseExportSelection(all, QString()), file);
        recordstore::TRecordContainer data = recordstore::MakeProtocolData();
        recordstore::ReadRecordStoreFile(file, data);
        return data;
    };
    Department to;
    const auto rows = [&] {
        return to.rows(QStringLiteral("SELECT p.Nomer, h.Version, h.ChangeKind FROM "
                                      "ProtocolHistory h JOIN Protocol p ON p.ProtocolID = "
                                      "h.ProtocolID ORDER BY p.Nomer, h.Version"));
    };
    // The server's import numbers its rows a margin above the largest.
    const auto numbered = [&](int nomer) {
        // Finds the importing side's identifier by protocol number, since the import may number
        // rows differently from the source. With no matching row, the empty list's default values
        // give 0.
        return to
            .rows(QStringLiteral("SELECT ProtocolID FROM Protocol WHERE Nomer = %1").arg(nomer))
            .value(0)
            .value(0)
            .toInt();
    };
    // First import: each protocol arrives new and gets one row of kind "import", version 1.
    kvswaplet::ImportProtocols(to.dm.ADOConnection, exportAll(), false);
    EXPECT_EQ(rows(), (QList<QVariantList>{{1, 1, QStringLiteral("import")},
                                           {2, 1, QStringLiteral("import")}}));
    EXPECT_EQ(ReadHistory(to.dm.ADOConnection, numbered(1)).back().content, to.state(numbered(1)));

    ProtocolRecord changed = complete(1);
    changed.text = QStringLiteral("Исправлено");
    // Only protocol 1 changes before the second export, so the second import adds one version to
    // it and none to protocol 2.
    from.save(changed, first);
    kvswaplet::ImportProtocols(to.dm.ADOConnection, exportAll(), true);
    EXPECT_EQ(rows(), (QList<QVariantList>{{1, 1, QStringLiteral("import")},
                                           {1, 2, QStringLiteral("import")},
                                           {2, 1, QStringLiteral("import")}}));
    // The latest row of the re-imported protocol matches its stored state, and the whole history
    // still checks out.
    EXPECT_EQ(ReadHistory(to.dm.ADOConnection, numbered(1)).back().content, to.state(numbered(1)));
    EXPECT_TRUE(VerifyHistory(to.dm.ADOConnection).empty());
}
