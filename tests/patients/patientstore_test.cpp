// The register's writes and search, without a window.
#include "dialect.h"
#include "patientstatements.h"
#include "patientstore.h"
#include "statement.h"
#include "testdatabase.h"

#include <gtest/gtest.h>

namespace {

// Patient names in the order `Find` returned them.
QStringList names(const std::vector<FoundPatient>& rows) {
    QStringList out;
    for (const FoundPatient& r : rows)
        out << r.FIO;
    return out;
}

// Each row as "identifier name".
QStringList rowsOf(const std::vector<FoundPatient>& rows) {
    QStringList out;
    for (const FoundPatient& r : rows)
        out << QString::number(r.PatsientID) + u' ' + r.FIO;
    return out;
}

} // namespace

// Covers the whole lifecycle of a patient: adding, updating, searching, and deleting with and
// without a protocol.
TEST(PatientStore, AddUpdateFindAndDelete) {
    TestDatabase r;
    PatientStore store(r.dm);
    // An empty register reports 0 as its largest identifier.
    int maxID = store.MaxID();
    EXPECT_EQ(maxID, 0);
    store.Add({QStringLiteral("О'Брайен Иван"), QStringLiteral("М"), QStringLiteral("1"), 1},
              maxID);
    // Another workstation took the next identifier meanwhile: the largest is read again.
    r.sql(QStringLiteral("INSERT INTO Patsient VALUES (2,'Орлов Олег','М','2',1,1)"));
    // `maxID` is left one behind the row just inserted, yet the new patient still gets identifier
    // 3, as `Update(3, ...)` and `MaxID()` below show.
    maxID = 1;
    store.Add({QStringLiteral("Белова Анна"), QStringLiteral("Ж"), QStringLiteral("3"), 2}, maxID);
    EXPECT_EQ(store.MaxID(), 3);

    PatientSearch byName;
    // A typed prefix containing an apostrophe matches the one name beginning with it.
    byName.name = QStringLiteral("О'");
    EXPECT_EQ(names(store.Find(byName)), QStringList{QStringLiteral("О'Брайен Иван")});
    PatientSearch all;
    // An empty search returns every patient, ordered by name.
    EXPECT_EQ(names(store.Find(all)),
              (QStringList{QStringLiteral("Белова Анна"), QStringLiteral("О'Брайен Иван"),
                           QStringLiteral("Орлов Олег")}));

    store.Update(
        3, {QStringLiteral("Белова-Орлова Анна"), QStringLiteral("Ж"), QStringLiteral("3"), 2});
    // Only the updated name starts with this prefix, so exactly one match shows the update took
    // effect.
    byName.name = QStringLiteral("Белова-");
    EXPECT_EQ(store.Find(byName).size(), 1u);

    // A patient with a protocol stays.
    r.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                         "Year, OrganizatsiaID, OtdelenieID) VALUES (1, 2, 1, 1, 2026, 1, 1)"));
    // Patient 2 now has a protocol, so `Delete(2)` refuses and returns false, while patient 3, who
    // has none, is removed.
    EXPECT_TRUE(store.HasProtocols(2));
    EXPECT_FALSE(store.Delete(2));
    EXPECT_TRUE(store.Delete(3));
    EXPECT_EQ(names(store.Find(all)),
              (QStringList{QStringLiteral("О'Брайен Иван"), QStringLiteral("Орлов Олег")}));
}

// The search reads names through the index on them; it finds exactly the patients, in the
// same order, that the engine's LIKE alone finds: any case of any alphabet, Ё apart from Е,
// and '%', '_', '!' and quotes typed taken as they are.
TEST(PatientStore, FindsTheSamePatientsAsLikeAlone) {
    // The names vary case across alphabets, Ё against Е, the characters '%', '_', '!' and an
    // apostrophe, letters whose case mapping is unusual, and a letter outside the Basic
    // Multilingual Plane.
    TestDatabase r;
    const QStringList stored = {QStringLiteral("Иванов Иван"),
                                QStringLiteral("иванов пётр"),
                                QStringLiteral("ИВАНОВА АННА"),
                                QStringLiteral("иВанько"),
                                QStringLiteral("Ивченко"),
                                QStringLiteral("Иванов Иван"),
                                QStringLiteral("ИвАнОвА"),
                                QStringLiteral("Ёлкин"),
                                QStringLiteral("ёлкина"),
                                QStringLiteral("Елкин"),
                                QStringLiteral("елена"),
                                QStringLiteral("Петров 100%"),
                                QStringLiteral("Петров 1000"),
                                QStringLiteral("Петров_1"),
                                QStringLiteral("ПетровА1"),
                                QStringLiteral("Петров!1"),
                                QStringLiteral("петров%"),
                                QStringLiteral("О'Брайен"),
                                QStringLiteral("Smith"),
                                QStringLiteral("SMITH"),
                                QStringLiteral("\u017Fmith"),
                                QStringLiteral("\u212Aarl"), // long s, Kelvin sign
                                QStringLiteral("karl"),
                                QStringLiteral("Karl"),
                                QStringLiteral("\u01C5emal"),
                                QStringLiteral("\u01C4EMAL"), // Dž as title and capital
                                QStringLiteral("𝐀нна"),
                                QStringLiteral("Яна"),
                                QStringLiteral("я"),
                                QStringLiteral("!важно"),
                                QStringLiteral("_Иван"),
                                QStringLiteral("%Иван")};
    // Patient i+1 gets card number i+1 and one protocol with the same identifier, dated after
    // `search.from` below. The date-filtered search can then return any patient.
    for (int i = 0; i < stored.size(); ++i) {
        r.sql(QStringLiteral("INSERT INTO Patsient VALUES (%1, %2, 'М', '%1', 1, 1)")
                  .arg(i + 1)
                  .arg(quoteSqlText(stored[i])));
        r.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                             "Year, OrganizatsiaID, OtdelenieID, ProtocolDate) VALUES (%1, %1, 1, "
                             "%1, 2026, 1, 1, '2026-01-05')")
                  .arg(i + 1));
    }
    PatientStore store(r.dm);
    // The statement of LIKE alone, as the search ran it before it used the index.
    Statement likeAlone(r.dm.ADOConnection, {QStringLiteral("LikeAlone"), {}, {}});
    // Runs the engine-neutral statement for the same search and returns "identifier name" rows,
    // the shape `rowsOf` produces, so both the set and the order are compared. The date is bound
    // only when the search has one.
    auto expected = [&](const PatientSearch& search) {
        likeAlone.setText({patientSearchStatement(search, Engine::Other)});
        if (search.from.isValid())
            likeAlone.bind(QStringLiteral("ProtocolDateFrom"), search.from);
        QStringList out;
        likeAlone.open();
        while (likeAlone.next())
            out << likeAlone.text(QStringLiteral("PatsientID")) + u' ' +
                       likeAlone.text(QStringLiteral("PatsientFIO"));
        likeAlone.close();
        return out;
    };
    // The typed names cover case variants of one prefix, Ё and Е typed either way, wildcard and
    // quote characters typed literally, Latin letters that match the unusual stored letters, the
    // letter outside the Basic Multilingual Plane, and a name longer than any stored one.
    const QStringList typed = {QStringLiteral("Ива"),
                               QStringLiteral("ива"),
                               QStringLiteral("ИВА"),
                               QStringLiteral("иВа"),
                               QStringLiteral("и"),
                               QStringLiteral("Иванов Иван"),
                               QStringLiteral("иванов"),
                               QStringLiteral("иванова"),
                               QStringLiteral("Ё"),
                               QStringLiteral("ё"),
                               QStringLiteral("Е"),
                               QStringLiteral("е"),
                               QStringLiteral("ёлк"),
                               QStringLiteral("Елк"),
                               QStringLiteral("Петров 1"),
                               QStringLiteral("Петров 100%"),
                               QStringLiteral("Петров_"),
                               QStringLiteral("Петров!"),
                               QStringLiteral("петров%"),
                               QStringLiteral("%"),
                               QStringLiteral("_"),
                               QStringLiteral("!"),
                               QStringLiteral("'"),
                               QStringLiteral("О'Б"),
                               QStringLiteral("s"),
                               QStringLiteral("S"),
                               QStringLiteral("smith"),
                               QStringLiteral("SMI"),
                               QStringLiteral("k"),
                               QStringLiteral("K"),
                               QStringLiteral("\u212A"),
                               QStringLiteral("\u01C6"),
                               QStringLiteral("\u01C4e"),
                               QStringLiteral("𝐀"),
                               QStringLiteral("𝐀н"),
                               QStringLiteral("я"),
                               QStringLiteral("Я"),
                               QStringLiteral("Z"),
                               QStringLiteral("ИВАНОВА АННА И ЕЩЁ")};
    // Each name is checked twice: by name alone, then joined with the protocols through their
    // dates.
    for (const QString& name : typed) {
        PatientSearch search;
        search.name = name;
        EXPECT_EQ(rowsOf(store.Find(search)), expected(search)) << name.toStdString();
        search.from = QDate(2026, 1, 1); // through the protocols' dates
        EXPECT_EQ(rowsOf(store.Find(search)), expected(search)) << name.toStdString();
    }
    // The comparison is not an empty one.
    PatientSearch search;
    search.name = QStringLiteral("иванова");
    EXPECT_EQ(names(store.Find(search)),
              (QStringList{QStringLiteral("ИвАнОвА"), QStringLiteral("ИВАНОВА АННА")}));
    search.name = QStringLiteral("ё");
    EXPECT_EQ(names(store.Find(search)),
              (QStringList{QStringLiteral("Ёлкин"), QStringLiteral("ёлкина")}));
    search.name = QStringLiteral("Петров_");
    EXPECT_EQ(names(store.Find(search)), QStringList{QStringLiteral("Петров_1")});
}
