// The real Pictavo.so in a real main window, driven as a physician does.
#include "connection.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "scriptedprompts.h"
#include "startup.h"
#include "testpictures.h"
#include "treenode.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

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
// watchdog closes what is left.
void whenModal(const QString& name, std::function<void(QWidget*)> act) {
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
    QTimer::singleShot(20000, [] {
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

    explicit PictavoDepartment(bool withPicturesDatabase = true) {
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

} // namespace

TEST(PictavoWindow, LoadAttachExportAndDelete) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    const QByteArray jpeg = MakeJpeg(TestPattern(800, 600));
    const QString scan = d.file(QStringLiteral("scan.jpeg"), jpeg);
    d.inWindow([&](const Window& w) {
        EXPECT_EQ(w.w->windowTitle(), QStringLiteral("Снимки"));
        EXPECT_EQ(w.list()->count(), 0);
        EXPECT_FALSE(w.button("SaveButton")->isEnabled());
        EXPECT_FALSE(w.button("DeleteButton")->isEnabled());
        EXPECT_FALSE(w.button("AddButton")->isEnabled());
        EXPECT_EQ(w.button("AddButton")->toolTip(), QStringLiteral("Привязать снимок к протоколу"));
        EXPECT_EQ(w.comment()->text(), QStringLiteral("Снимок"));

        d.load(w, scan);
        EXPECT_EQ(w.comment()->text(), QStringLiteral("scan.jpeg"));
        EXPECT_TRUE(w.button("AddButton")->isEnabled());
        EXPECT_TRUE(w.shows(1));
        EXPECT_EQ(w.image(1)->pixmap().size(), QSize(200, 150));

        w.button("AddButton")->click();
        EXPECT_EQ(w.items(), QStringList{QStringLiteral("scan.jpeg")});
        EXPECT_EQ(w.list()->currentIndex(), 0);
        EXPECT_TRUE(w.shows(2));
        EXPECT_TRUE(w.button("SaveButton")->isEnabled());
        EXPECT_TRUE(w.button("DeleteButton")->isEnabled());
        EXPECT_TRUE(w.button("AddButton")->isEnabled()); // the same picture can go again

        // Attached again under a comment of its own: last in the list, and shown.
        w.comment()->setText(QStringLiteral("Снимок"));
        w.button("AddButton")->click();
        EXPECT_EQ(w.items(), (QStringList{QStringLiteral("scan.jpeg"), QStringLiteral("Снимок")}));
        EXPECT_EQ(w.list()->currentIndex(), 1);
        EXPECT_EQ(d.exportSelected(w), jpeg);
        w.list()->setCurrentIndex(0);
        EXPECT_EQ(d.exportSelected(w), jpeg);

        w.button("DeleteButton")->click();
        EXPECT_EQ(w.items(), QStringList{QStringLiteral("Снимок")});
        EXPECT_EQ(w.list()->currentIndex(), 0);
        EXPECT_TRUE(w.shows(2));
        w.button("DeleteButton")->click();
        EXPECT_EQ(w.list()->count(), 0);
        EXPECT_EQ(w.list()->currentText(), QString());
        EXPECT_FALSE(w.shows(2));
        EXPECT_FALSE(w.button("SaveButton")->isEnabled());
        EXPECT_FALSE(w.button("DeleteButton")->isEnabled());
    });
    EXPECT_EQ(d.prompts.proposed,
              (QStringList{QStringLiteral("Снимок.jpg"), QStringLiteral("scan.jpeg")}));
    EXPECT_TRUE(d.prompts.texts(Kind::Error).isEmpty());
}

TEST(PictavoWindow, ProposedNamesAndPicturesOfOtherFormats) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    const QByteArray jpeg = MakeJpeg(TestPattern(320, 240));
    const QByteArray png = MakePng(TestPattern(300, 100));
    d.inWindow([&](const Window& w) {
        d.attach(w, d.file(QStringLiteral("a.jpg"), jpeg), QStringLiteral("БРОНХ.JPG"));
        d.exportSelected(w);
        d.attach(w, d.file(QStringLiteral("photo.png"), png));
        EXPECT_EQ(w.comment()->text(), QStringLiteral("photo.png"));
        EXPECT_TRUE(w.shows(2));
    });
    // Opened again: the PNG is shown from what was stored, and exported as it came.
    d.inWindow([&](const Window& w) {
        EXPECT_EQ(w.items(),
                  (QStringList{QStringLiteral("БРОНХ.JPG"), QStringLiteral("photo.png")}));
        EXPECT_EQ(w.list()->currentIndex(), 0);
        EXPECT_TRUE(w.shows(2));
        w.list()->setCurrentIndex(1);
        EXPECT_TRUE(w.shows(2));
        EXPECT_EQ(w.image(2)->pixmap().size(), QSize(200, 66));
        EXPECT_EQ(d.exportSelected(w), png);
    });
    EXPECT_EQ(d.prompts.proposed,
              (QStringList{QStringLiteral("БРОНХ.JPG"), QStringLiteral("photo.png.jpg")}));
}

TEST(PictavoWindow, PicturesOfAnotherProtocolPatientOrOrganisationNeverAppear) {
    PictavoDepartment d;
    const QByteArray jpeg = MakeJpeg(TestPattern(64, 48));
    for (const auto& [protocol, patient, org, comment] : {std::tuple{1, 1, 1, "свой"},
                                                          {2, 1, 1, "другой протокол"},
                                                          {1, 2, 1, "другой пациент"},
                                                          {1, 1, 2, "другая организация"}})
        d.picturesSql(QStringLiteral("INSERT INTO Pictavo (ProtocolID,PatsientID,OrganizatsiaID,"
                                     "Comment) VALUES (%1,%2,%3,'%4')")
                          .arg(protocol)
                          .arg(patient)
                          .arg(org)
                          .arg(QString::fromUtf8(comment)));
    d.selectProtocol("Орлов", 0);
    ASSERT_EQ(d.f().property("CurrentProtocolID").toString(), QStringLiteral("1"));
    d.inWindow([&](const Window& w) {
        EXPECT_EQ(w.items(), QStringList{QStringLiteral("свой")});
        EXPECT_FALSE(w.shows(2)); // stored without picture data
    });
    d.selectProtocol("Орлов", 1);
    d.inWindow([&](const Window& w) {
        EXPECT_EQ(w.items(), QStringList{QStringLiteral("другой протокол")});
    });
    d.selectProtocol("Зайцев", 0);
    d.inWindow([&](const Window& w) { EXPECT_TRUE(w.items().isEmpty()); });
}

TEST(PictavoWindow, WithoutAProtocolTheWindowDoesNotOpen) {
    PictavoDepartment d;
    d.click(d.patient("Орлов"));
    ASSERT_TRUE(d.picturesAction());
    d.picturesAction()->trigger();
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Выберите, пожалуйста, протокол!")});
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), QStringLiteral("PictavoEditForm"));
}

TEST(PictavoWindow, BadFilesLoseNothingAndSayWhy) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    const QByteArray jpeg = MakeJpeg(TestPattern(640, 480));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool shown, attachable;
        const char* notice; // in the box, or in its hint when the picture is shown
    };
    // A picture of 12 bits a sample, which the decoder does not take.
    QByteArray twelveBits = jpeg;
    twelveBits[twelveBits.indexOf(QByteArray("\xFF\xC0", 2)) + 4] = 12;
    const Case cases[] = {
        {"notes.jpg", QByteArray("Это не снимок"), false, false, ""},
        {"half.jpg", jpeg.left(jpeg.size() / 2), true, true,
         "Файл half.jpg. Снимок повреждён, показано то, что удалось прочитать: файл обрывается "
         "раньше конца снимка"},
        {"huge.jpg", JpegClaiming(60000, 60000), false, false,
         "Файл huge.jpg. Снимок слишком велик"},
        {"broken.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x02", 6), false, false,
         "Файл broken.jpg. Снимок не прочитан: в файле нет снимка"},
        {"twelve.jpg", twelveBits, false, false,
         "Файл twelve.jpg. Снимок не прочитан: точность 12 бит на отсчёт не поддерживается"},
        {"broken.png", MakePng(TestPattern(64, 48)).left(40), false, false,
         "Файл broken.png. Снимок не прочитан: данные снимка повреждены или обрываются"},
    };
    d.inWindow([&](const Window& w) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            d.load(w, d.file(QStringLiteral("ok.jpg"), jpeg)); // something there before
            d.load(w, d.file(QString::fromLatin1(c.name), c.bytes));
            EXPECT_EQ(w.shows(1), c.shown);
            EXPECT_EQ(w.button("AddButton")->isEnabled(), c.attachable);
            const QString said = w.image(1)->toolTip();
            if (*c.notice) {
                EXPECT_TRUE(said.contains(QString::fromUtf8(c.notice))) << said.toStdString();
            } else {
                EXPECT_TRUE(said.isEmpty() && w.image(1)->text().isEmpty());
            }
            if (!c.shown) {
                EXPECT_EQ(w.image(1)->text(), said);
            }
        }
        // A file that cannot be read is an error the user sees.
        d.load(w, d.files.path() + QStringLiteral("/no-such-file.jpg"));
        EXPECT_EQ(d.prompts.count(Kind::Error), 1);
        // So is a file larger than any examination picture, with the limit.
        QByteArray tooBig = jpeg;
        tooBig.append(QByteArray(32 * 1024 * 1024, '\0'));
        d.load(w, d.file(QStringLiteral("video.jpg"), tooBig));
        ASSERT_EQ(d.prompts.count(Kind::Error), 2);
        EXPECT_TRUE(d.prompts.texts(Kind::Error)[1].endsWith(
            QStringLiteral("video.jpg слишком велик для снимка: 32.0 МБ, а снимок может "
                           "занимать не больше 32 МБ.")))
            << d.prompts.texts(Kind::Error)[1].toStdString();
        EXPECT_FALSE(w.button("AddButton")->isEnabled());
        // The damaged file is attached as it is, bytes unchanged.
        d.attach(w, d.file(QStringLiteral("half.jpg"), jpeg.left(jpeg.size() / 2)));
        EXPECT_TRUE(w.shows(2));
        EXPECT_EQ(d.exportSelected(w), jpeg.left(jpeg.size() / 2));
    });
    ASSERT_EQ(d.prompts.count(Kind::Error), 2);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("no-such-file.jpg")));
}

TEST(PictavoWindow, ADatabaseErrorWhileAttachingOrDeletingLeavesTheWindowUsable) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    const QString scan = d.file(QStringLiteral("scan.jpg"), MakeJpeg(TestPattern(64, 48)));
    d.inWindow([&](const Window& w) {
        d.attach(w, scan);
        d.picturesSql(QStringLiteral("ALTER TABLE Pictavo RENAME TO PictavoAway"));
        w.button("AddButton")->click();
        w.button("DeleteButton")->click();
        EXPECT_EQ(d.prompts.count(Kind::Error), 2);
        EXPECT_EQ(w.items(), QStringList{QStringLiteral("scan.jpg")});
        EXPECT_TRUE(w.shows(2));
        EXPECT_TRUE(w.button("DeleteButton")->isEnabled());
        d.picturesSql(QStringLiteral("ALTER TABLE PictavoAway RENAME TO Pictavo"));
        w.button("AddButton")->click();
        EXPECT_EQ(w.items(), (QStringList{QStringLiteral("scan.jpg"), QStringLiteral("scan.jpg")}));
    });
    // A list that cannot be read is said, and the window opens all the same.
    d.picturesSql(QStringLiteral("ALTER TABLE Pictavo RENAME COLUMN Comment TO Note"));
    d.inWindow([&](const Window& w) {
        EXPECT_TRUE(w.items().isEmpty());
        EXPECT_FALSE(w.button("DeleteButton")->isEnabled());
        EXPECT_TRUE(w.button("LoadButton")->isEnabled());
    });
    EXPECT_EQ(d.prompts.count(Kind::Error), 3);
}

TEST(PictavoWindow, ADoubleClickShowsThePictureAtFullSizeWithZoom) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    const QString scan = d.file(QStringLiteral("scan.jpg"), MakeJpeg(TestPattern(1600, 1200)));
    bool viewed = false, about = false;
    d.inWindow([&](const Window& w) {
        d.attach(w, scan);
        whenModal(QStringLiteral("PictureViewForm"), [&](QWidget* view) {
            viewed = true;
            EXPECT_EQ(view->windowTitle(), QStringLiteral("scan.jpg"));
            auto* label = view->findChild<QLabel*>(QStringLiteral("PictureLabel"));
            ASSERT_TRUE(label);
            const QSize fitted = label->pixmap().size();
            EXPECT_LE(fitted.width(), 1600);
            EXPECT_LE(view->width(), view->screen()->availableGeometry().width());
            EXPECT_LE(view->height(), view->screen()->availableGeometry().height());
            view->findChild<QAction*>(QStringLiteral("ActualSizeAction"))->trigger();
            EXPECT_EQ(label->pixmap().size(), QSize(1600, 1200));
            view->findChild<QAction*>(QStringLiteral("ZoomInAction"))->trigger();
            EXPECT_EQ(label->pixmap().size(), QSize(2000, 1500));
            view->findChild<QAction*>(QStringLiteral("FitAction"))->trigger();
            EXPECT_EQ(label->pixmap().size(), fitted);
        });
        QTest::mouseDClick(w.image(2), Qt::LeftButton);
        whenModal(QStringLiteral("PictavoAboutBox"), [&](QWidget* box) {
            about = true;
            QStringList texts;
            for (QLabel* l : box->findChildren<QLabel*>())
                texts << l->text();
            EXPECT_TRUE(texts.contains(QStringLiteral("Привязка снимков к протоколам")));
            EXPECT_TRUE(texts.contains(QStringLiteral("Версия 1.0")));
        });
        w.get<QToolBar>("ActionToolBar")->actions().value(0)->trigger();
    });
    EXPECT_TRUE(viewed);
    EXPECT_TRUE(about);
}

TEST(PictavoWindow, WithoutItsDatabaseTheProgramRunsOnWithoutPictures) {
    PictavoDepartment d(false);
    ASSERT_TRUE(d.program.mainWindow);
    EXPECT_EQ(d.picturesAction(), nullptr);
    const QStringList errors = d.prompts.texts(Kind::Error);
    ASSERT_FALSE(errors.isEmpty());
    const QStringList lines = errors[0].split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Невозможно установить соединение с базой данных!"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Pictavos.mdb")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("PictavoConnect.udl")));
}
