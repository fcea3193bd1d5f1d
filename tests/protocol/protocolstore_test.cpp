// The protocol's rules and its store, without a window.
#include "protocolrecord.h"
#include "protocolstore.h"
#include "testdatabase.h"

#include <gtest/gtest.h>

namespace {

// A protocol every check accepts.
ProtocolRecord complete() {
    ProtocolRecord p;
    // Matches the one patient row the Store fixture inserts.
    p.patientID = 1;
    // A whole number, since a number with a letter in it fails the check below.
    p.nomer = QStringLiteral("7");
    p.date = QDate(2006, 3, 5);
    p.vozrast = QStringLiteral("40");
    p.pol = QStringLiteral("М");
    p.adres = QStringLiteral("ул. Лесная, 1");
    p.istor = QStringLiteral("НЕТ");
    p.otdelenie = QStringLiteral("Хирургия");
    p.anamnez = QStringLiteral("Кашель");
    p.anestezia = QStringLiteral("Местная");
    p.apparat = QStringLiteral("BF-1T");
    // Every procedure is answered kNo, so no laboratory result of this record is stored unless a
    // test sets its procedure to kYes.
    p.procedures.fill(kNo);
    p.text = QStringLiteral("Слизистая розовая");
    p.conclusions = {QStringLiteral("Норма.")};
    p.physicians = {QStringLiteral("Агеев")};
    return p;
}

// A register of one patient.
struct Store : TestDatabase {
    // Gives the store patient 1, whom complete() refers to; deleting this row later makes storing
    // report PatientGone.
    Store() { sql(QStringLiteral("INSERT INTO Patsient VALUES (1,'Орлов','М','К-1',1,1)")); }
};

} // namespace

// CheckProtocol returns an empty optional for a complete protocol, and otherwise one problem
// carrying a field name and a Russian message.
TEST(ProtocolRules, TheFirstMissingFieldIsNamedInTheOrderOfChecking) {
    EXPECT_FALSE(CheckProtocol(complete()));
    // Captureless lambdas convert to plain function pointers, so the cases fit in a constant array
    // of a local struct.
    const struct {
        void (*clear)(ProtocolRecord&);
        const char* field;
        const char* message;
    } cases[] = {
        {[](ProtocolRecord& p) { p.nomer.clear(); }, "ProtocolNomerEdit",
         "Заполните, пожалуйста, номер протокола."},
        {[](ProtocolRecord& p) { p.adres.clear(); }, "AdresMemo", "Заполните, пожалуйста, адрес."},
        {[](ProtocolRecord& p) { p.procedures[Gistologia].clear(); }, "GistologiaComboBox",
         "Заполните, пожалуйста, гистологию."},
        {[](ProtocolRecord& p) { p.procedures[7].clear(); }, "SmivComboBox",
         "Заполните, пожалуйста, смыв."},
        {[](ProtocolRecord& p) { p.conclusions.clear(); }, "ZakluchenieListBox",
         "Заполните, пожалуйста, заключение."},
        {[](ProtocolRecord& p) { p.physicians.clear(); }, "VrachListBox",
         "Заполните, пожалуйста, ФИО врача."},
        {[](ProtocolRecord& p) { p.nomer = QStringLiteral("7а"); }, "ProtocolNomerEdit",
         "Номер протокола должен быть целым числом."},
        // Two missing: the earlier one is named.
        {[](ProtocolRecord& p) {
             // Both are missing, yet the anamnesis is reported, so it is checked before the
             // description text.
             p.text.clear();
             p.anamnez.clear();
         },
         "AnamnezMemo", "Заполните, пожалуйста, анамнез."},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh complete protocol, so only its own change can fail the
        // check.
        ProtocolRecord p = complete();
        c.clear(p);
        const auto problem = CheckProtocol(p);
        // ASSERT_TRUE ends the whole test on failure, which keeps the lines below from
        // dereferencing an empty optional.
        ASSERT_TRUE(problem) << c.field;
        EXPECT_EQ(problem->field, QString::fromLatin1(c.field));
        EXPECT_EQ(problem->message, QString::fromUtf8(c.message));
    }
}

TEST(ProtocolStore, AStoredProtocolReadsBackAsTyped) {
    Store s;
    ProtocolStore store(s.dm);
    // A year with no protocols proposes 1.
    EXPECT_EQ(store.ProposeNumber(1, 2006), 1);
    ProtocolRecord p = complete();
    // Quotes, a bare line feed, braces and a backslash must survive storing; the read-back below
    // shows the line feed returning as CR LF.
    p.adres = QStringLiteral("Дом \"у моста\"\n{кв. 5} \\");
    p.procedures[Biopsia] = kYes;
    p.procedures[Gistologia] = kYes;
    // results[1] is the histology entry, written because its procedure is set to kYes above.
    p.results[1].nomer = QStringLiteral("Г-3");
    p.results[1].inDate = QDate(2006, 3, 5);
    p.results[1].resultDate = QDate(2006, 3, 9);
    p.results[1].inTime = QTime(10, 20, 30);
    p.results[1].kusochki1 = QStringLiteral("3");
    p.results[0].nomer = QStringLiteral("Ц-1"); // cytology is "НЕТ": not written

    // The first protocol stored in an empty database gets identifier 1.
    const ProtocolStore::Result r = store.Store(p, true, false);
    ASSERT_EQ(r.outcome, ProtocolStore::Outcome::Stored);
    EXPECT_EQ(r.protocolID, 1);
    EXPECT_TRUE(r.listsGrew);
    // The proposal is 2, not 8, although the stored protocol's number is 7.
    EXPECT_EQ(store.ProposeNumber(1, 2006), 2); // one more than the year holds

    const ProtocolRecord back = store.Load(r.protocolID, 1);
    EXPECT_EQ(back.nomer, p.nomer);
    EXPECT_EQ(back.date, p.date);
    EXPECT_EQ(back.adres, QStringLiteral("Дом \"у моста\"\r\n{кв. 5} \\"));
    EXPECT_EQ(back.apparat, p.apparat);
    EXPECT_EQ(back.procedures, p.procedures);
    EXPECT_EQ(back.conclusions, p.conclusions);
    EXPECT_EQ(back.physicians, p.physicians);
    // Cytology's number was set, but its procedure is kNo, so no row exists and LoadResult returns
    // nothing.
    EXPECT_FALSE(store.LoadResult(r.protocolID, 1, 0));
    const auto histology = store.LoadResult(r.protocolID, 1, 1);
    ASSERT_TRUE(histology);
    EXPECT_EQ(histology->nomer, QStringLiteral("Г-3"));
    EXPECT_EQ(histology->inTime, QTime(10, 20, 30));
    EXPECT_EQ(histology->kusochki1, QStringLiteral("3"));
    // kod was never set; it is stored as a single blank, which reads back as an empty string.
    EXPECT_EQ(histology->kod, QString()); // stored blank, read back empty

    // The same number again, another protocol or a move into the year: taken. Keeping its own
    // number and year, the stored protocol is stored again.
    EXPECT_EQ(store.Store(p, true, false).outcome, ProtocolStore::Outcome::NumberTaken);
    // Only with the stored protocol's own identifier and the flags (false, true) is the same
    // number accepted again; (false, false) still reports NumberTaken.
    p.protocolID = r.protocolID;
    p.text = QStringLiteral("Изменено");
    EXPECT_EQ(store.Store(p, false, false).outcome, ProtocolStore::Outcome::NumberTaken);
    EXPECT_EQ(store.Store(p, false, true).outcome, ProtocolStore::Outcome::Stored);
    // The changed text reached the stored row.
    EXPECT_EQ(store.Load(r.protocolID, 1).text, QStringLiteral("Изменено"));

    // Deleted with everything that belongs to it, the hospital's identifiers and what the
    // archive was given of it too (a later protocol given its identifier must not inherit
    // them); storing it again finds it gone.
    s.sql(QStringLiteral("INSERT INTO ProtocolStudy (ProtocolID, AccessionNumber, "
                         "StudyInstanceUID) VALUES (%1, 'ACC1', '1.2.3')")
              .arg(r.protocolID));
    s.sql(QStringLiteral("INSERT INTO ProtocolArchive (ProtocolID, Kind, ContentKey, "
                         "SOPInstanceUID, Sent) VALUES (%1, 'report', 'k', '1.2.3.4', 1)")
              .arg(r.protocolID));
    store.Delete(r.protocolID, 1, 1);
    // Every table touched by the protocol must be empty after Delete; on failure the table's name
    // is printed.
    for (const char* table :
         {"Protocol", "Vrach", "Zakluchenie", "Napravlenie", "ProtocolStudy", "ProtocolArchive"})
        EXPECT_EQ(s.rows(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1StringView(table)),
                  (QList<QVariantList>{{0}}))
            << table;
    // The deleted identifier is no longer found, so the update reports ProtocolGone instead of
    // inserting a row.
    EXPECT_EQ(store.Store(p, false, true).outcome, ProtocolStore::Outcome::ProtocolGone);
    s.sql(QStringLiteral("DELETE FROM Patsient"));
    // Without its patient the new protocol is refused, and the count below confirms that no
    // Protocol row was written.
    EXPECT_EQ(store.Store(p, true, false).outcome, ProtocolStore::Outcome::PatientGone);
    EXPECT_EQ(s.rows(QStringLiteral("SELECT COUNT(*) FROM Protocol")), (QList<QVariantList>{{0}}));
}

TEST(ProtocolStore, ResultsAreSavedOnceAndUpdatedAfterwards) {
    Store s;
    ProtocolStore store(s.dm);
    LaboratoryResult cytology;
    cytology.nomer = QStringLiteral("Ц-15");
    cytology.inDate = QDate(2006, 3, 5);
    cytology.resultDate = QDate(2006, 3, 9);
    cytology.inTime = QTime(10, 20, 30);
    // Stored twice under identifier 7 and type 0; the query below finds a single row, so the
    // second call updated the first.
    store.StoreResult(7, 1, 0, cytology);
    cytology.resultText = QStringLiteral("Клетки \"цилиндрического\" эпителия\n");
    store.StoreResult(7, 1, 0, cytology);
    // Text columns never set hold a single blank, and unset piece counts hold 0.
    EXPECT_EQ(
        s.rows(QStringLiteral("SELECT NapravlenieID, NapravlenieTypeID, ResultNomer, ResultText, "
                              "ZakluchenieText, Kod, Kusochki1, Kusochki2 FROM Napravlenie")),
        (QList<QVariantList>{{7, 0, QStringLiteral("Ц-15"),
                              QStringLiteral("Клетки \"цилиндрического\" эпителия\r\n"),
                              QStringLiteral(" "), QStringLiteral(" "), 0, 0}}));
    const auto back = store.LoadResult(7, 1, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inDate, QDate(2006, 3, 5));
    EXPECT_EQ(back->resultDate, QDate(2006, 3, 9));
    // The line feed was stored as CR LF, and the trailing line break is gone on reading.
    EXPECT_EQ(back->resultText, QStringLiteral("Клетки \"цилиндрического\" эпителия"));

    // Histology beside it shares the identifier; empty fields go in as a blank and "0".
    LaboratoryResult histology;
    histology.kusochki1 = QStringLiteral("3");
    // An empty count goes in as 0, while "3" goes in as the integer 3.
    histology.kusochki2.clear();
    store.StoreResult(7, 1, 1, histology);
    EXPECT_EQ(s.rows(QStringLiteral("SELECT NapravlenieID, ResultNomer, Kusochki1, Kusochki2 FROM "
                                    "Napravlenie WHERE NapravlenieTypeID=1")),
              (QList<QVariantList>{{7, QStringLiteral(" "), 3, 0}}));
    // ResultNomer was stored as a blank and reads back empty.
    EXPECT_EQ(store.LoadResult(7, 1, 1)->nomer, QString());
}
