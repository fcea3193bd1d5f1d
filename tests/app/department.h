#pragma once

// A department's database with a few patients and protocols, and the program started on it.

#include "control.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "programfolder.h"
#include "scriptedprompts.h"
#include "settingsstore.h"
#include "startup.h"
#include "treenode.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

struct Patient {
    int id;
    const char* fio;
    const char* pol;
    int group;
};

struct ProtocolRow {
    int id, patient, study, nomer;
    QDate date;
    int state;
    // Further columns, written as given.
    std::vector<std::pair<const char*, QVariant>> columns = {};
};

// A department with a few patients and protocols, written as the program would store them.
struct Department {
    ProgramFolder folder;
    ScriptedPrompts prompts;
    Program program;
    std::unique_ptr<QAbstractItemModelTester> modelTester; // gone before the program

    Department(std::initializer_list<Patient> patients,
               std::initializer_list<ProtocolRow> protocols,
               const QByteArray& settings = QByteArray(), const QStringList& plugins = {}) {
        // Plug-ins copied into the program folder: "File.so" or "File.so=>Other" of the tests'
        // own, or a real one by its whole path.
        for (const QString& p : plugins) {
            const QStringList names = p.split(QStringLiteral("=>"));
            const QFileInfo from(QDir::isAbsolutePath(names[0])
                                     ? names[0]
                                     : QStringLiteral(KALVERO_TEST_PLUGIN_DIR "/") + names[0]);
            EXPECT_TRUE(QFile::copy(from.filePath(), folder.file(names.value(1, from.fileName()))))
                << p.toStdString();
        }
        // Each department starts from the settings given, or none. It makes no daily copy of
        // its databases, as a user may choose, unless its settings say how to make one.
        QFile::remove(SettingsStore::pageSetupFile());
        QDir().mkpath(QFileInfo(SettingsStore::programFile()).path());
        {
            QFile f(SettingsStore::programFile());
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(settings);
            if (!settings.contains("[Backup]"))
                f.write("\n[Backup]\nCopies=0\n");
        }
        {
            TKalveroDataModule dm;
            EXPECT_TRUE(dm.connect(folder.path()));
            dm.ADOConnection.open();
            QSqlQuery q(dm.ADOConnection.handle());
            for (const Patient& p : patients) {
                q.prepare(QStringLiteral("INSERT INTO Patsient VALUES (?,?,?,?,?,1)"));
                q.addBindValue(p.id);
                q.addBindValue(QString::fromUtf8(p.fio));
                q.addBindValue(QString::fromUtf8(p.pol));
                q.addBindValue(QStringLiteral("К-%1").arg(p.id));
                q.addBindValue(p.group);
                EXPECT_TRUE(q.exec());
            }
            for (const ProtocolRow& r : protocols) {
                QString names, marks;
                for (const auto& [name, value] : r.columns) {
                    names += QStringLiteral(", ") + QString::fromLatin1(name);
                    marks += QStringLiteral(",?");
                }
                // Dates as literals: the server takes a text for a date only when it is written in.
                q.prepare(
                    QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, "
                                   "IssledovanieID, Nomer, ProtocolDate, Year, State, "
                                   "OrganizatsiaID, OtdelenieID%1) VALUES (?,?,?,?,'%2',?,?,1,1%3)")
                        .arg(names, r.date.toString(Qt::ISODate), marks));
                q.addBindValue(r.id);
                q.addBindValue(r.patient);
                q.addBindValue(r.study);
                q.addBindValue(r.nomer);
                q.addBindValue(r.date.year());
                q.addBindValue(r.state);
                for (const auto& [name, value] : r.columns)
                    q.addBindValue(value);
                EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
            }
        }
        program = startProgram(folder.path());
        // Every step of every test keeps the tree's model consistent, or the test stops.
        if (program.mainWindow)
            modelTester = std::make_unique<QAbstractItemModelTester>(
                &treeOf(f())->nodes(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Runs a statement of the test's own on the department's database.
    void sql(const QString& statement) {
        QSqlQuery q(program.dataModule->ADOConnection.handle());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
    TKalveroForm& f() { return *program.mainWindow; }

    QStringList patientNames() {
        QStringList out;
        TreeNode root = rootNode(f());
        for (int i = 0; i < root->childCount(); ++i)
            out << root->child(i)->text(0);
        return out;
    }
    TreeNode patientNode(const QString& fio) {
        TreeNode root = rootNode(f());
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == fio)
                return root->child(i);
        return nullptr;
    }
    // A user's click on a node.
    void click(const TreeNode& node) {
        TPatientTree* tree = treeOf(f());
        tree->scrollTo(node.index());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualRect(node.index()).center());
    }
    void openPatient(const TreeNode& node) { node->setExpanded(true); }
};

// Runs `act` on the next modal window once it shows, from the event loop (never inside the
// poll itself, so a nested modal cannot hang); a watchdog closes that window if it is still
// open after a while, or whatever modal is open if none showed.
inline void whenModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    auto found = std::make_shared<QPointer<QWidget>>();
    auto done = std::make_shared<bool>(false);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act, found, done] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        *found = modal;
        *done = true;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(0, modal, [modal, act] { act(modal); });
    });
    poll->start();
    QTimer::singleShot(5000, [poll, found, done] {
        if (!*done) {
            delete poll;
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        } else if (*found && (*found)->isVisible()) {
            (*found)->close();
        }
    });
}

// The rows of a query of the test's own, dates written as the embedded file keeps them
// ("yyyy-mm-dd", with the time when it has one), so both engines give the same rows.
inline QList<QVariantList> rows(Department& d, const QString& select) {
    QSqlQuery q(d.program.dataModule->ADOConnection.handle());
    EXPECT_TRUE(q.exec(select)) << q.lastError().text().toStdString();
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i) {
            QVariant v = q.value(i);
            if (v.typeId() == QMetaType::QDateTime) {
                const QDateTime dt = v.toDateTime();
                v = dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("yyyy-MM-dd"))
                                             : dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            } else if (v.typeId() == QMetaType::LongLong) {
                v = QVariant(int(v.toLongLong()));
            }
            row << v;
        }
        out << row;
    }
    return out;
}
