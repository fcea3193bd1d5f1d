// The examination's pictures and the protocol's document sent to the image archive, from the
// window, the pictures window of the real Pictavo.so and kalvero-db, against a real Orthanc
// read back through its REST interface.
#include "archivesend.h"
#include "dicompeers.h"
#include "dicomsettingspage.h"
#include "lotext.h"
#include "pictavodepartment.h"
#include "pluginhost.h"
#include "printform.h"
#include "settingsform.h"
#include "win1251.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <map>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

const char* const kRoot = "1.2.826.0.1.3680043.10";

QByteArray settingsFor(int port, const QString& ae = QStringLiteral("ARCHIVE")) {
    return QStringLiteral("[DICOM]\nStationAE=ENDO1\nStationName=BRONCHO1\nArchiveHost=127.0.0.1\n"
                          "ArchivePort=%1\nArchiveAE=%2\nUIDRoot=%3\nTimeout=3\n")
        .arg(port)
        .arg(ae, QLatin1String(kRoot))
        .toUtf8();
}

// Protocol 1 as the program stores one (an age, every procedure said), with two physicians and
// a conclusion.
void describeExamination(PictavoDepartment& d) {
    for (const char* sql :
         {"UPDATE Protocol SET Vozrast=44, Biopsia='НЕТ', Tsitologia='НЕТ', Gistologia='НЕТ', "
          "Lecheb='НЕТ', Sanats='НЕТ', Intybastia='НЕТ', PHMetr='НЕТ', Smiv='НЕТ' "
          "WHERE ProtocolID=1",
          "INSERT INTO VrachType (VrachTypeID, FIO, OrganizatsiaID) VALUES (1,'Лебедева А.В.',1)",
          "INSERT INTO VrachType (VrachTypeID, FIO, OrganizatsiaID) VALUES (2,'Соколов Д.Е.',1)",
          "INSERT INTO Vrach (VrachID, ProtocolID, VrachTypeID, OrganizatsiaID, IssledovanieID, "
          "VrachOrder) VALUES (1,1,1,1,1,1)",
          "INSERT INTO Vrach (VrachID, ProtocolID, VrachTypeID, OrganizatsiaID, IssledovanieID, "
          "VrachOrder) VALUES (2,1,2,1,1,2)",
          "INSERT INTO Zakluchenie (ZakluchenieID, ProtocolID, ZakluchenieText, "
          "ZakluchenieOrder, IssledovanieID, OrganizatsiaID) VALUES "
          "(1,1,'Двусторонний эндобронхит',1,1,1)"})
        d.folder.sql(QString::fromUtf8(sql));
}

// The patient's whole name and card, behind the window's back (its tree still shows "Орлов").
void nameThePatient(PictavoDepartment& d) {
    d.folder.sql(QStringLiteral("UPDATE Patsient SET FIO='Орлов Пётр Ильич', Karta='К-1001' "
                                "WHERE PatsientID=1"));
}

struct Shot {
    QString file;
    QByteArray bytes;
    QString caption;
};

// Attaches the pictures to the selected protocol in the pictures window, each checked for the
// document with its caption.
void attachForDocument(PictavoDepartment& d, const std::vector<Shot>& shots) {
    d.inWindow([&](const Window& w) {
        for (const Shot& s : shots) {
            d.attach(w, d.file(s.file, s.bytes));
            w.caption()->insert(s.caption);
            w.inProtocol()->click();
        }
    });
}

void sendFromWindow(PictavoDepartment& d) {
    d.f().findChild<QAction*>(QStringLiteral("ArchiveAction"))->trigger();
}

// The archive's instances, by SOP Instance UID: their tags as Orthanc reads them.
std::map<QString, QJsonObject> instancesOf(const ArchiveServer& archive) {
    std::map<QString, QJsonObject> out;
    for (const QJsonValue id : archive.json(QStringLiteral("/instances")).toArray()) {
        QJsonObject tags =
            archive.json(QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()))
                .toObject();
        tags.insert(QStringLiteral("OrthancID"), id);
        out[tags.value(u"SOPInstanceUID").toString()] = tags;
    }
    return out;
}

// The bytes of the first frame, as the archive keeps them; a fragment is padded to even.
QByteArray frameOf(const ArchiveServer& archive, const QJsonObject& instance) {
    return archive.get(
        QStringLiteral("/instances/%1/frames/0/raw").arg(instance.value(u"OrthancID").toString()));
}

bool sameJpeg(const QByteArray& stored, const QByteArray& sent) {
    return stored == sent || (sent.size() % 2 == 1 && stored == sent + '\0');
}

QString pdfTextOf(const ArchiveServer& archive, const QJsonObject& instance) {
    QByteArray pdf = archive.get(QStringLiteral("/instances/%1/content/0042-0011")
                                     .arg(instance.value(u"OrthancID").toString()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    writeBytes(path, pdf);
    return PdfText(path).simplified();
}

QList<QVariantList> archiveRows(PictavoDepartment& d) {
    return rowsOf(d.folder.connectionString(),
                  QStringLiteral("SELECT Kind, Sent, InstanceNumber, SOPInstanceUID, Outcome "
                                 "FROM ProtocolArchive ORDER BY Kind, InstanceNumber"));
}

int sentRows(PictavoDepartment& d) {
    int sent = 0;
    for (const QVariantList& r : archiveRows(d))
        sent += r[1].toInt();
    return sent;
}

} // namespace

// Three pictures and the document go to the archive under the patient's Cyrillic name, the
// pictures' JPEG bytes unchanged, in one study of two series; the pictures window marks them.
// Sent again they stay one instance each; the protocol changed, its document goes again as a
// new version beside the first.
TEST(Archive, PicturesAndDocumentArriveWholeAndOnceHoweverOftenSent) {
    ArchiveServer archive;
    PictavoDepartment d(true, settingsFor(archive.port()));
    describeExamination(d);
    nameThePatient(d);
    // Begun from the worklist: the study is the hospital's.
    d.folder.sql(QStringLiteral("INSERT INTO ProtocolStudy (ProtocolID, AccessionNumber, "
                                "StudyInstanceUID, ReferringPhysician, PatientBirthDate) VALUES "
                                "(1,'ACC1001','1.2.826.0.1.3680043.2.1125.1001','Жуков Эдуард',"
                                "'1980-02-15')"));
    d.selectProtocol("Орлов", 0);
    const std::vector<Shot> shots = {
        {QStringLiteral("wide.jpg"), MakeJpeg(TestPattern(1920, 1080)),
         QStringLiteral("Шпора трахеи")},
        {QStringLiteral("gray.jpg"), MakeJpeg(TestPattern(640, 480), JpegKind::Gray),
         QStringLiteral("Устье B6 слева")},
        {QStringLiteral("small.jpg"), MakeJpeg(TestPattern(321, 241)), QString()}};
    attachForDocument(d, shots);
    QAction* action = d.f().findChild<QAction*>(QStringLiteral("ArchiveAction"));
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->isVisible() && action->isEnabled());

    sendFromWindow(d);
    ASSERT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Отправлено в архив: снимков: 3, протокол.")})
        << d.prompts.texts(Kind::Warning).join(u'\n').toStdString();

    std::map<QString, QJsonObject> held = instancesOf(archive);
    ASSERT_EQ(held.size(), 4u);
    QSet<QString> studies, pictureSeries, reportSeries;
    QList<QByteArray> frames;
    QString reportText;
    int colourChecked = 0;
    for (const auto& [uid, tags] : held) {
        EXPECT_TRUE(uid.startsWith(QLatin1String(kRoot) + u'.')) << uid.toStdString();
        EXPECT_EQ(tags.value(u"PatientName").toString(), QStringLiteral("Орлов^Пётр^Ильич"));
        EXPECT_EQ(tags.value(u"PatientID").toString(), QStringLiteral("К-1001"));
        EXPECT_EQ(tags.value(u"PatientSex").toString(), QStringLiteral("M"));
        EXPECT_EQ(tags.value(u"StudyDate").toString(), QStringLiteral("20240301"));
        EXPECT_EQ(tags.value(u"StudyDescription").toString(), QStringLiteral("Фибробронхоскопия"));
        EXPECT_EQ(tags.value(u"PerformingPhysicianName").toString(),
                  QStringLiteral("Лебедева^А.В.\\Соколов^Д.Е."));
        EXPECT_EQ(tags.value(u"AccessionNumber").toString(), QStringLiteral("ACC1001"));
        EXPECT_EQ(tags.value(u"ReferringPhysicianName").toString(), QStringLiteral("Жуков^Эдуард"));
        EXPECT_EQ(tags.value(u"PatientBirthDate").toString(), QStringLiteral("19800215"));
        studies << tags.value(u"StudyInstanceUID").toString();
        if (tags.value(u"SOPClassUID").toString() == u"1.2.840.10008.5.1.4.1.1.77.1.1") {
            EXPECT_EQ(tags.value(u"Modality").toString(), QStringLiteral("ES"));
            pictureSeries << tags.value(u"SeriesInstanceUID").toString();
            frames << frameOf(archive, tags);
            // The archive shows the colours: the pattern's red band is red on its screen.
            const QImage shown = QImage::fromData(archive.get(
                QStringLiteral("/instances/%1/preview").arg(tags.value(u"OrthancID").toString())));
            ASSERT_FALSE(shown.isNull());
            if (tags.value(u"Columns").toString() == u"1920") {
                ++colourChecked;
                const QColor red = shown.pixelColor(shown.width() / 8, shown.height() / 4);
                EXPECT_GT(red.red(), 200) << red.name().toStdString();
                EXPECT_LT(red.green() + red.blue(), 80) << red.name().toStdString();
            }
        } else {
            EXPECT_EQ(tags.value(u"SOPClassUID").toString(),
                      QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"));
            EXPECT_EQ(tags.value(u"MIMETypeOfEncapsulatedDocument").toString(),
                      QStringLiteral("application/pdf"));
            reportSeries << tags.value(u"SeriesInstanceUID").toString();
            reportText = pdfTextOf(archive, tags);
        }
    }
    EXPECT_EQ(studies, QSet<QString>{QStringLiteral("1.2.826.0.1.3680043.2.1125.1001")});
    EXPECT_EQ(pictureSeries.size(), 1);
    EXPECT_EQ(reportSeries.size(), 1);
    EXPECT_NE(*pictureSeries.begin(), *reportSeries.begin());
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(colourChecked, 1);
    for (const Shot& s : shots)
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const QByteArray& f) {
            return sameJpeg(f, s.bytes);
        })) << s.file.toStdString();
    EXPECT_TRUE(reportText.contains(QStringLiteral("Двусторонний эндобронхит")))
        << reportText.toStdString();
    EXPECT_TRUE(reportText.contains(QStringLiteral("Орлов Пётр Ильич")));
    EXPECT_EQ(sentRows(d), 4);

    // The pictures window marks them, and sends again on a "Yes": the same identifiers.
    d.prompts.answers = {true};
    d.inWindow([&](const Window& w) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(w.list()->itemData(i, Qt::ToolTipRole).toString(),
                      QStringLiteral("В протоколе, отправлен в архив"));
        QPushButton* send = w.button("ArchiveButton");
        EXPECT_TRUE(send->isVisible());
        const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
        QDir().mkpath(shots);
        w.list()->showPopup();
        w.w->grab().save(shots + QStringLiteral("/pictures-window-archived.png"));
        if (QWidget* popup = w.list()->view()->window(); popup != w.w)
            popup->grab().save(shots + QStringLiteral("/pictures-window-archived-list.png"));
        w.list()->hidePopup();
        send->click();
    });
    EXPECT_EQ(d.prompts.texts(Kind::Question),
              QStringList{QStringLiteral("Снимки и протокол уже в архиве. Отправить их ещё раз?")});
    EXPECT_EQ(d.prompts.count(Kind::Message), 2);
    EXPECT_EQ(instancesOf(archive).size(), 4u);
    EXPECT_EQ(archiveRows(d).size(), 4);

    // The conclusion corrected: the next sending carries the document's second version alone.
    d.folder.sql(QStringLiteral("UPDATE Zakluchenie SET ZakluchenieText='Катаральный "
                                "эндобронхит' WHERE ZakluchenieID=1"));
    sendFromWindow(d);
    EXPECT_EQ(d.prompts.texts(Kind::Message).last(),
              QStringLiteral("Отправлено в архив: протокол."));
    held = instancesOf(archive);
    ASSERT_EQ(held.size(), 5u);
    QStringList versions;
    for (const auto& [uid, tags] : held)
        if (tags.value(u"Modality").toString() == u"DOC") {
            EXPECT_EQ(tags.value(u"SeriesInstanceUID").toString(), *reportSeries.begin());
            versions << tags.value(u"InstanceNumber").toString() + u' ' +
                            (pdfTextOf(archive, tags).contains(u"Катаральный")
                                 ? QStringLiteral("new")
                                 : QStringLiteral("old"));
        }
    versions.sort();
    EXPECT_EQ(versions, (QStringList{QStringLiteral("1 old"), QStringLiteral("2 new")}));
    EXPECT_TRUE(d.prompts.texts(Kind::Warning).isEmpty());
}

// The archive down, or refusing the name it is called by: nothing is marked as sent, the user
// is told why, and the next sending to an archive that answers sends everything.
TEST(Archive, AFailedSendingMarksNothingAndSaysWhy) {
    const struct {
        const char* name;
        bool down;
        const char* reason;
    } cases[] = {
        {"archive down", true, "соединение не принимается"},
        {"wrong AE title", false, "AE-титул «NOTARCHIVE» ему не известен"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveServer archive;
        PictavoDepartment d(true, c.down
                                      ? settingsFor(freeTestPort())
                                      : settingsFor(archive.port(), QStringLiteral("NOTARCHIVE")));
        d.selectProtocol("Орлов", 0);
        attachForDocument(d, {{QStringLiteral("a.jpg"), MakeJpeg(TestPattern(800, 600)),
                               QStringLiteral("Карина")}});
        sendFromWindow(d);
        ASSERT_EQ(d.prompts.count(Kind::Warning), 1);
        const QString said = d.prompts.texts(Kind::Warning).first();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Не отправлено в архив (2 из 2):")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.reason))) << said.toStdString();
        EXPECT_EQ(sentRows(d), 0);
        for (const QVariantList& r : archiveRows(d))
            EXPECT_TRUE(r[4].toString().contains(QString::fromUtf8(c.reason)));
        d.inWindow(
            [&](const Window& w) { EXPECT_TRUE(w.list()->itemData(0, Qt::ToolTipRole).isNull()); });
        EXPECT_TRUE(instancesOf(archive).empty());

        // The archive set right: what is missing goes.
        writeBytes(SettingsStore::programFile(), settingsFor(archive.port()));
        sendFromWindow(d);
        EXPECT_EQ(d.prompts.texts(Kind::Message).last(),
                  QStringLiteral("Отправлено в архив: снимков: 1, протокол."));
        EXPECT_EQ(sentRows(d), 2);
        EXPECT_EQ(instancesOf(archive).size(), 2u);
    }
}

// kalvero-db sends what the window would: the pictures the archive can take unchanged, each
// other one refused with its reason, and says it all as JSON.
TEST(Archive, TheToolSendsBaselineJpegsAndRefusesOtherPicturesWithTheirReasons) {
    ArchiveServer archive;
    PictavoDepartment d(true, settingsFor(archive.port()));
    describeExamination(d);
    nameThePatient(d);
    d.selectProtocol("Орлов", 0);
    const QByteArray baseline = MakeJpeg(TestPattern(1920, 1080));
    attachForDocument(
        d,
        {{QStringLiteral("baseline.jpg"), baseline, QStringLiteral("Базовый")},
         {QStringLiteral("progressive.jpg"), MakeJpeg(TestPattern(640, 480), JpegKind::Progressive),
          QStringLiteral("Прогрессивный")},
         {QStringLiteral("cmyk.jpg"), MakeJpeg(TestPattern(640, 480), JpegKind::Cmyk),
          QStringLiteral("Печатный")},
         {QStringLiteral("scan.png"), MakePng(TestPattern(640, 480)), QStringLiteral("Скан")}});

    const auto send = [&](const QStringList& more) {
        QProcess tool;
        tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
                   QStringList{QStringLiteral("dicom"), QStringLiteral("send"), d.folder.path(),
                               QStringLiteral("--protocol"), QStringLiteral("1")} +
                       more);
        EXPECT_TRUE(tool.waitForFinished(120000));
        const QJsonObject result = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
        EXPECT_FALSE(result.isEmpty()) << tool.readAllStandardError().toStdString();
        return std::pair(tool.exitCode(), result);
    };
    const auto [code, result] = send({});
    EXPECT_EQ(code, 1); // not everything went
    std::map<QString, QJsonObject> objects;
    for (const QJsonValue o : result.value(u"objects").toArray())
        objects[o[u"caption"].toString()] = o.toObject();
    ASSERT_EQ(objects.size(), 5u) << QJsonDocument(result).toJson().toStdString();
    const struct {
        const char* caption;
        bool stored;
        const char* reason;
    } expected[] = {
        {"Базовый", true, ""},
        {"Прогрессивный", false, "прогрессивный"},
        {"Печатный", false, "CMYK"},
        {"Скан", false, "это не файл JPEG"},
        {"Протокол исследования № 1", true, ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.caption);
        const QJsonObject o = objects[QString::fromUtf8(e.caption)];
        EXPECT_EQ(o.value(u"stored").toBool(), e.stored);
        EXPECT_TRUE(o.value(u"failure").toString().contains(QString::fromUtf8(e.reason)))
            << o.value(u"failure").toString().toStdString();
        EXPECT_TRUE(o.value(u"sopInstanceUID").toString().startsWith(QLatin1String(kRoot)));
    }
    std::map<QString, QJsonObject> held = instancesOf(archive);
    ASSERT_EQ(held.size(), 2u);
    const QJsonObject picture =
        held[objects[QStringLiteral("Базовый")].value(u"sopInstanceUID").toString()];
    EXPECT_TRUE(sameJpeg(frameOf(archive, picture), baseline));
    EXPECT_EQ(sentRows(d), 2);
    // Not begun from the worklist: the protocol was given a study of its own, and keeps it.
    const QList<QVariantList> study =
        rowsOf(d.folder.connectionString(),
               QStringLiteral("SELECT AccessionNumber, StudyInstanceUID FROM ProtocolStudy"));
    ASSERT_EQ(study.size(), 1);
    EXPECT_TRUE(study[0][1].toString().startsWith(QLatin1String(kRoot)));
    EXPECT_EQ(picture.value(u"StudyInstanceUID").toString(), study[0][1].toString());

    // Again: what the archive holds stays, the refused ones are tried again and refused again.
    const auto [again, second] = send({});
    EXPECT_EQ(again, 1);
    EXPECT_EQ(second.value(u"objects").toArray().size(), 3);
    // Said once each, and not promised for the next sending: they never go as they are.
    const QString summary = second.value(u"summary").toString();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Не отправлено в архив (3 из 3):")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("при следующей отправке")));
    EXPECT_EQ(instancesOf(archive).size(), 2u);
}

// The document the archive gets is the one the print window prints, pictures and all.
TEST(Archive, TheDocumentSentIsTheOneThePrintWindowPrints) {
    ArchiveServer archive;
    PictavoDepartment d(true, settingsFor(archive.port()));
    describeExamination(d);
    d.selectProtocol("Орлов", 0);
    attachForDocument(d, {{QStringLiteral("a.jpg"), MakeJpeg(TestPattern(1920, 1080)),
                           QStringLiteral("Шпора трахеи")},
                          {QStringLiteral("b.jpg"), MakeJpeg(TestPattern(900, 1200)), QString()}});
    bool asked = false;
    whenModal(QStringLiteral("PrintForm"), [](QWidget*) {});
    whenModal(QStringLiteral("PrintResultForm"), [&asked](QWidget* w) {
        asked = true;
        qobject_cast<TPrintResultForm*>(w)->NoButton->click();
    });
    d.f().findChild<QAction*>(QStringLiteral("PrintAction"))->trigger();
    ASSERT_TRUE(asked);
    const QString printed = win1251::decode(
        readBytes(d.f().findChild<TPrintForm*>(QStringLiteral("PrintForm"))->DocumentPath));
    ASSERT_TRUE(printed.contains(QStringLiteral("Двусторонний эндобронхит")));

    ArchiveSending sending(*d.program.dataModule, StoredDicomSettings(), 1);
    sending.read([&d](int id, int patientID, QString* why) {
        return d.f().Plugins->ProtocolPictures(id, patientID, 1, why);
    });
    EXPECT_TRUE(sending.noPictures().isEmpty());
    sending.prepare(PictureLayout(), false); // the "Документ" page's defaults, the department's

    EXPECT_EQ(sending.document(), printed);
    ASSERT_EQ(sending.objects().size(), 3u);
    EXPECT_TRUE(sending.objects().back().bytes.startsWith("%PDF"));
}

// An archive that takes the association and refuses one object with its status: that object
// stays unsent with the archive's reason, the rest goes on the same association.
TEST(Archive, AnObjectTheArchiveRefusesStaysUnsentWithItsReason) {
    SmallArchive archive(QStringLiteral("1mb"));
    PictavoDepartment d(true, settingsFor(archive.port()));
    d.selectProtocol("Орлов", 0);
    // A camera's noise compresses badly: some megabytes, over the archive's quota.
    QImage noise(2400, 1800, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    const QByteArray big = MakeJpeg(noise, JpegKind::Rgb, 95);
    ASSERT_GT(big.size(), 1024 * 1024);
    attachForDocument(d, {{QStringLiteral("big.jpg"), big, QStringLiteral("Большой")},
                          {QStringLiteral("small.jpg"), MakeJpeg(TestPattern(320, 240)),
                           QStringLiteral("Малый")}});
    sendFromWindow(d);
    ASSERT_EQ(d.prompts.count(Kind::Warning), 1);
    const QString said = d.prompts.texts(Kind::Warning).first();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Отправлено в архив: снимков: 1, протокол.\n"
                                               "Не отправлено в архив (1 из 3):")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("не принял объект: в архиве нет места (код 0xa700")))
        << said.toStdString();
    EXPECT_EQ(sentRows(d), 2);
    d.inWindow([&](const Window& w) {
        EXPECT_TRUE(w.list()->itemData(0, Qt::ToolTipRole).isNull()); // the big one
        EXPECT_EQ(w.list()->itemData(1, Qt::ToolTipRole).toString(),
                  QStringLiteral("В протоколе, отправлен в архив"));
    });
}

// Pictures that cannot be read: the document would go without them and stay so in the archive,
// so the user is asked first, and the tool wants to be told.
TEST(Archive, WithoutItsPicturesTheDocumentGoesOnlyWhenTheUserSaysSo) {
    ArchiveServer archive;
    PictavoDepartment d(true, settingsFor(archive.port()));
    d.selectProtocol("Орлов", 0);
    attachForDocument(
        d, {{QStringLiteral("a.jpg"), MakeJpeg(TestPattern(640, 480)), QStringLiteral("Карина")}});
    d.losePicturesDatabase();
    d.prompts.answers = {false};
    sendFromWindow(d);
    ASSERT_EQ(d.prompts.count(Kind::Question), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Question)[0].startsWith(
        QStringLiteral("Снимки протокола не прочитаны: база снимков недоступна")))
        << d.prompts.texts(Kind::Question)[0].toStdString();
    EXPECT_TRUE(archiveRows(d).isEmpty());
    EXPECT_TRUE(instancesOf(archive).empty());

    QProcess tool;
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"),
               {QStringLiteral("dicom"), QStringLiteral("send"), d.folder.path(),
                QStringLiteral("--protocol"), QStringLiteral("1")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(tool.readAllStandardError())
                    .contains(QStringLiteral("только с --without-pictures")));
    EXPECT_TRUE(archiveRows(d).isEmpty());

    d.prompts.answers = {true};
    sendFromWindow(d);
    const QString said = d.prompts.texts(Kind::Warning).last();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Отправлено в архив: протокол.\nСнимки не "
                                               "отправлены: база снимков недоступна")))
        << said.toStdString();
    EXPECT_EQ(instancesOf(archive).size(), 1u);
}

// An archive that never answers: the progress window stays whatever the user presses, and the
// sending ends within the bound with the reason.
TEST(Archive, TheProgressWindowStaysUntilTheSendingEnds) {
    SilentServer silent;
    PictavoDepartment d(true, settingsFor(silent.port()));
    d.selectProtocol("Орлов", 0);
    bool stayed = false;
    whenModal(QStringLiteral("ArchiveProgress"), [&stayed](QWidget* w) {
        const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
        QDir().mkpath(shots);
        w->grab().save(shots + QStringLiteral("/archive-progress.png"));
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        stayed = w->isVisible();
    });
    QElapsedTimer took;
    took.start();
    sendFromWindow(d);
    EXPECT_TRUE(stayed);
    EXPECT_LT(took.elapsed(), 20000);
    ASSERT_EQ(d.prompts.count(Kind::Warning), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Warning)[0].contains(QStringLiteral("не ответил за 3 с")))
        << d.prompts.texts(Kind::Warning)[0].toStdString();
    EXPECT_EQ(sentRows(d), 0);
}
