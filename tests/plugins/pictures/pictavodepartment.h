#pragma once

// A department with the real Pictavo.so in its program folder and the program started on it,
// and the pictures window as a physician drives it.
#include "connection.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "scriptedprompts.h"
#include "settingsstore.h"
#include "startup.h"
#include "testpictures.h"
#include "treenode.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

// Also keeps the name each save dialog proposed.
struct RecordingPrompts : ScriptedPrompts {
    QStringList proposed;
    QString saveFileName(QWidget* w, const QString& c, const QString& d,
                         const QString& f) override {
        proposed << d;
        return ScriptedPrompts::saveFileName(w, c, d, f);
    }
};

// Runs `act` on the first modal window named `name` once it shows, from the event loop; a
// watchdog closes what is left when it never shows.
inline void whenModal(const QString& name, std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, name, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != name)
            return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(0, modal, [modal, act] {
            act(modal);
            modal->close();
        });
    });
    poll->start();
    // Only while this one waits: a test that ran long must not close the next test's windows.
    QTimer::singleShot(20000, poll, [poll] {
        poll->deleteLater();
        while (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
}

struct Window {
    QWidget* w;
    template <class T> T* get(const char* name) const {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    QComboBox* list() const { return get<QComboBox>("ImageListComboBox"); }
    QLabel* image(int n) const { return get<QLabel>(n == 1 ? "Image1" : "Image2"); }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QLineEdit* comment() const { return get<QLineEdit>("CommentEdit"); }
    QCheckBox* inProtocol() const { return get<QCheckBox>("InProtocolCheckBox"); }
    QLineEdit* caption() const { return get<QLineEdit>("CaptionEdit"); }
    QStringList items() const {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->itemText(i);
        return out;
    }
    bool shows(int n) const { return !image(n)->pixmap().isNull(); }
};

// A department with two patients of organisation 1 and their protocols, the real pictures
// plug-in in its folder, and the program started.
struct PictavoDepartment {
    ProgramFolder folder;
    RecordingPrompts prompts;
    Program program;
    QTemporaryDir files;

    // `settings`: the program's settings file it starts with (none when empty).
    explicit PictavoDepartment(bool withPicturesDatabase = true,
                               const QByteArray& settings = QByteArray()) {
        QFile::remove(SettingsStore::pageSetupFile());
        QFile::remove(SettingsStore::programFile());
        if (!settings.isEmpty()) {
            QDir().mkpath(QFileInfo(SettingsStore::programFile()).path());
            writeBytes(SettingsStore::programFile(), settings);
        }
        EXPECT_TRUE(QFile::copy(QStringLiteral(KALVERO_BIN_DIR "/Pictavo.so"),
                                folder.file(QStringLiteral("Pictavo.so"))));
        PutPicturesOnEngine(folder);
        if (!withPicturesDatabase)
            for (const char* name : {"Pictavos.mdb", "PictavoConnect.udl"})
                QFile::remove(folder.file(QString::fromLatin1(name)));
        for (const char* row : {"INSERT INTO Patsient VALUES (1,'Орлов','М','К-1',1,1)",
                                "INSERT INTO Patsient VALUES (2,'Зайцев','М','К-2',1,1)"})
            folder.sql(QString::fromUtf8(row));
        for (const auto& [id, patient, nomer] : {std::tuple{1, 1, 1}, {2, 1, 2}, {3, 2, 3}})
            folder.sql(QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, "
                                      "IssledovanieID, Nomer, ProtocolDate, Year, State, "
                                      "OrganizatsiaID, OtdelenieID) VALUES "
                                      "(%1,%2,1,%3,'2024-03-0%3',2024,0,1,1)")
                           .arg(id)
                           .arg(patient)
                           .arg(nomer));
        program = startProgram(folder.path());
        if (program.mainWindow)
            program.mainWindow->show();
    }
    TKalveroForm& f() { return *program.mainWindow; }
    QAction* picturesAction() {
        for (QAction* a : f().ExternalActionList)
            if (a->text() == QStringLiteral("Снимки"))
                return a;
        return nullptr;
    }
    TreeNode patient(const char* fio) {
        TreeNode root = rootNode(f());
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == QString::fromUtf8(fio))
                return root->child(i);
        return nullptr;
    }
    void click(TreeNode node) {
        TPatientTree* tree = treeOf(f());
        tree->scrollTo(node.index());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualRect(node.index()).center());
    }
    // Selects the protocol with the given number of a patient in the tree.
    void selectProtocol(const char* fio, int index) {
        TreeNode p = patient(fio);
        ASSERT_TRUE(p);
        p->setExpanded(true);
        ASSERT_GT(p->childCount(), index);
        click(p->child(index));
        ASSERT_FALSE(f().property("CurrentProtocolID").toString().isEmpty());
    }
    // Chooses "Снимки" and runs `act` on the window.
    void inWindow(const std::function<void(const Window&)>& act) {
        bool opened = false;
        whenModal(QStringLiteral("PictavoEditForm"), [&](QWidget* w) {
            opened = true;
            act(Window{w});
        });
        QAction* a = picturesAction();
        ASSERT_TRUE(a);
        a->trigger();
        EXPECT_TRUE(opened);
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files.path() + u'/' + name;
        writeBytes(path, bytes);
        return path;
    }
    // Loads `path` into the right-hand picture.
    void load(const Window& w, const QString& path) {
        prompts.fileNames.push_back(path);
        w.button("LoadButton")->click();
    }
    void attach(const Window& w, const QString& path, const QString& comment = QString()) {
        load(w, path);
        if (!comment.isNull())
            w.comment()->setText(comment);
        w.button("AddButton")->click();
    }
    // Exports the selected picture and returns the bytes written.
    QByteArray exportSelected(const Window& w) {
        const QString out = files.path() + QStringLiteral("/export-%1").arg(++m_exports);
        prompts.fileNames.push_back(out);
        w.button("SaveButton")->click();
        EXPECT_EQ(fileMode(out), 0600); // a picture of a patient is the user's alone
        return readBytes(out);
    }
    // The pictures' database out of reach behind the plug-in's back: the file gone, or on the
    // server one that no longer answers.
    void losePicturesDatabase() {
        if (TestingPostgres()) {
            const QString udl = folder.file(QStringLiteral("PictavoConnect.udl"));
            QString link = QString::fromUtf8(readBytes(udl));
            const QRegularExpression port(QStringLiteral("(?i)(?<=port=)\\d+"));
            ASSERT_TRUE(link.contains(port)) << link.toStdString();
            writeBytes(udl, link.replace(port, QStringLiteral("1")).toUtf8());
        } else {
            ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("Pictavos.mdb"))));
        }
    }
    // Runs a statement on the pictures database through a connection of the test's own.
    void picturesSql(const QString& statement) {
        Database db;
        db.setConnectionString(
            TestingPostgres()
                ? QStringLiteral("FILE NAME=") + folder.file(QStringLiteral("PictavoConnect.udl"))
                : connectionStringOf(
                      {ConnectionTarget::SQLiteFile, folder.file(QStringLiteral("Pictavos.mdb"))}));
        db.open();
        QSqlQuery q(db.handle());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }

private:
    int m_exports = 0;
};
