// The register's writes and search, without a window.
#include "patientstore.h"
#include "testdatabase.h"

#include <gtest/gtest.h>

namespace {

QStringList names(const std::vector<FoundPatient>& rows) {
    QStringList out;
    for (const FoundPatient& r : rows)
        out << r.FIO;
    return out;
}

} // namespace

TEST(PatientStore, AddUpdateFindAndDelete) {
    TestDatabase r;
    PatientStore store(r.dm);
    int maxID = store.MaxID();
    EXPECT_EQ(maxID, 0);
    store.Add({QStringLiteral("О'Брайен Иван"), QStringLiteral("М"), QStringLiteral("1"), 1},
              maxID);
    // Another workstation took the next identifier meanwhile: the largest is read again.
    r.sql(QStringLiteral("INSERT INTO Patsient VALUES (2,'Орлов Олег','М','2',1,1)"));
    maxID = 1;
    store.Add({QStringLiteral("Белова Анна"), QStringLiteral("Ж"), QStringLiteral("3"), 2}, maxID);
    EXPECT_EQ(store.MaxID(), 3);

    PatientSearch byName;
    byName.name = QStringLiteral("О'");
    EXPECT_EQ(names(store.Find(byName)), QStringList{QStringLiteral("О'Брайен Иван")});
    PatientSearch all;
    EXPECT_EQ(names(store.Find(all)),
              (QStringList{QStringLiteral("Белова Анна"), QStringLiteral("О'Брайен Иван"),
                           QStringLiteral("Орлов Олег")}));

    store.Update(
        3, {QStringLiteral("Белова-Орлова Анна"), QStringLiteral("Ж"), QStringLiteral("3"), 2});
    byName.name = QStringLiteral("Белова-");
    EXPECT_EQ(store.Find(byName).size(), 1u);

    // A patient with a protocol stays.
    r.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, IssledovanieID, Nomer, "
                         "Year, OrganizatsiaID, OtdelenieID) VALUES (1, 2, 1, 1, 2026, 1, 1)"));
    EXPECT_TRUE(store.HasProtocols(2));
    EXPECT_FALSE(store.Delete(2));
    EXPECT_TRUE(store.Delete(3));
    EXPECT_EQ(names(store.Find(all)),
              (QStringList{QStringLiteral("О'Брайен Иван"), QStringLiteral("Орлов Олег")}));
}
