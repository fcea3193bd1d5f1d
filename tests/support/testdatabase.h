#pragma once

#include "kalverodatamodule.h"
#include "programfolder.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

// A department's database opened through the data module, for tests of rules without a
// window.
struct TestDatabase {
    ProgramFolder folder;
    TKalveroDataModule dm;
    TestDatabase() {
        EXPECT_TRUE(dm.connect(folder.path()));
        dm.ADOConnection.open();
    }
    void sql(const QString& statement) {
        QSqlQuery q(dm.ADOConnection.handle());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
    // The rows of a query of the test's own, whole numbers as int on both engines.
    QList<QVariantList> rows(const QString& select) {
        QSqlQuery q(dm.ADOConnection.handle());
        EXPECT_TRUE(q.exec(select)) << q.lastError().text().toStdString();
        return rowsOf(q);
    }
};
