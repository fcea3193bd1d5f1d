// The real Pictavo.so in a real main window, driven as a physician does.
#include "pictavodepartment.h"

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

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
