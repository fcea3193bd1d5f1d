// The examination's pictures on the printed protocol: chosen in the pictures window of the real
// Pictavo.so, printed through the print window and the word processor's document.
#include "lotext.h"
#include "pictavodepartment.h"
#include "printform.h"
#include "settingsform.h"

#include <QButtonGroup>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

QString shotsFolder() {
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    return shots;
}

// Prints the selected protocol: the print window writes `pdf` (when given) and the user says
// it was not printed.
void print(PictavoDepartment& d, const QString& pdf = QString()) {
    if (!pdf.isEmpty()) {
        QFile::remove(pdf);
        whenModal(QStringLiteral("PrintForm"),
                  [pdf](QWidget* w) { qobject_cast<TPrintForm*>(w)->PrintToPdf(pdf); });
    }
    bool asked = false;
    whenModal(QStringLiteral("PrintResultForm"), [&asked](QWidget* w) {
        asked = true;
        qobject_cast<TPrintResultForm*>(w)->NoButton->click();
    });
    d.f().findChild<QAction*>(QStringLiteral("PrintAction"))->trigger();
    EXPECT_TRUE(asked);
}

QString documentPath(PictavoDepartment& d) {
    return d.f().findChild<TPrintForm*>(QStringLiteral("PrintForm"))->DocumentPath;
}

// The first page of `pdf` as a picture, for the eye.
void renderPage(const QString& pdf, const QString& name) {
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"),
             QStringLiteral("-singlefile"), pdf, shotsFolder() + u'/' + name});
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
}

// The captions stand under their pictures after the conclusions: the first two side by side,
// left to right, the third in the row below.
void expectCaptionsInPlace(const QString& pdf) {
    const QList<PdfWord> words = PdfWords(pdf);
    const auto find = [&](const char* text) {
        for (const PdfWord& w : words)
            if (w.text == QString::fromUtf8(text))
                return w;
        ADD_FAILURE() << text << " is not on the page\n" << PdfText(pdf).toStdString();
        return PdfWord();
    };
    const auto below = [](const PdfWord& a, const PdfWord& b) {
        return std::pair(a.page, a.box.top()) > std::pair(b.page, b.box.bottom());
    };
    const PdfWord conclusion = find("Заключение:"), first = find("Устье"), second = find("Правый"),
                  third = find("Шпора");
    EXPECT_TRUE(below(first, conclusion) && below(second, conclusion));
    EXPECT_EQ(first.page, second.page);
    EXPECT_LT(first.box.right(), second.box.left());
    EXPECT_TRUE(below(third, first) && below(third, second));
    EXPECT_TRUE(PdfText(pdf).simplified().contains(QStringLiteral("Устье B6 слева")));
}

QList<QSize> sizesOf(const QList<PdfImage>& images) {
    QList<QSize> out;
    for (const PdfImage& i : images)
        out << QSize(i.width, i.height);
    return out;
}

} // namespace

// A physician checks three of four pictures with captions, puts the last one attached first,
// and prints: the print window's page (in both orientations) and the word processor's document
// hold the three, scaled for the page, in that order, with their captions.
TEST(ProtocolPictures, CheckedPicturesPrintInTheirOrderWithTheirCaptions) {
    PictavoDepartment d(true, "[General]\nWordProcessor=true\n");
    d.selectProtocol("Орлов", 0);
    const struct {
        const char* file;
        QSize size;
        const char* caption;
    } shots[] = {
        {"wide.jpg", {1920, 1080}, "Правый главный бронх"},
        {"tall.jpg", {900, 1200}, "Шпора трахеи"},
        {"small.jpg", {320, 240}, ""}, // stays off the protocol
        {"camera.jpg", {4000, 3000}, "Устье B6 слева"},
    };
    d.inWindow([&](const Window& w) {
        EXPECT_FALSE(w.inProtocol()->isEnabled()); // nothing stored yet
        for (const auto& s : shots)
            d.attach(w, d.file(QString::fromLatin1(s.file),
                               MakeJpeg(TestPattern(s.size.width(), s.size.height()))));
        // The camera's picture goes first.
        EXPECT_EQ(w.list()->currentIndex(), 3);
        EXPECT_FALSE(w.button("DownButton")->isEnabled());
        for (int i = 0; i < 3; ++i)
            w.button("UpButton")->click();
        EXPECT_FALSE(w.button("UpButton")->isEnabled());
        EXPECT_EQ(w.items(),
                  (QStringList{QStringLiteral("camera.jpg"), QStringLiteral("wide.jpg"),
                               QStringLiteral("tall.jpg"), QStringLiteral("small.jpg")}));
        // Captions typed before the check, and for the last one after it.
        const int order[] = {3, 0, 1};
        for (int i = 0; i < 3; ++i) {
            w.list()->setCurrentIndex(i);
            const QString caption = QString::fromUtf8(shots[order[i]].caption);
            if (i < 2)
                w.caption()->insert(caption);
            w.inProtocol()->click();
            if (i == 2)
                w.caption()->insert(caption); // and the window closed at once
        }
    });
    d.inWindow([&](const Window& w) {
        EXPECT_EQ(w.items(),
                  (QStringList{QStringLiteral("camera.jpg"), QStringLiteral("wide.jpg"),
                               QStringLiteral("tall.jpg"), QStringLiteral("small.jpg")}));
        const QStringList captions = {QStringLiteral("Устье B6 слева"),
                                      QStringLiteral("Правый главный бронх"),
                                      QStringLiteral("Шпора трахеи"), QString()};
        for (int i = 0; i < 4; ++i) {
            w.list()->setCurrentIndex(i);
            EXPECT_EQ(w.inProtocol()->isChecked(), i < 3) << i;
            EXPECT_EQ(w.caption()->text(), captions[i]) << i;
        }
        w.list()->setCurrentIndex(1);
        w.w->grab().save(shotsFolder() + QStringLiteral("/pictures-window-protocol.png"));
    });

    // Two to a row, 60 mm high at most, 200 pixels an inch: the camera's 4000×3000 and the
    // wide picture as wide as half the row, the tall one as high as the setting.
    const QList<QSize> printed = {{625, 468}, {625, 351}, {354, 473}};
    for (const char* orientation : {"portrait", "landscape"}) {
        SCOPED_TRACE(orientation);
        if (QByteArray(orientation) == "landscape")
            QSettings(SettingsStore::pageSetupFile(), QSettings::IniFormat)
                .setValue(QStringLiteral("orientation"), QStringLiteral("2"));
        const QString pdf =
            shotsFolder() +
            QStringLiteral("/protocol-pictures-%1.pdf").arg(QLatin1String(orientation));
        print(d, pdf);
        const QList<PdfImage> images = PdfImages(pdf);
        EXPECT_EQ(sizesOf(images), printed);
        for (const PdfImage& i : images) {
            EXPECT_NEAR(i.xPpi, 200, 2);
            EXPECT_NEAR(i.yPpi, 200, 2);
        }
        expectCaptionsInPlace(pdf);
        renderPage(pdf, QStringLiteral("protocol-pictures-%1").arg(QLatin1String(orientation)));
    }
    // The HTML is one file: its pictures are inside it.
    EXPECT_EQ(readBytes(documentPath(d)).count("src=\"data:image/jpeg;base64,"), 3);
    EXPECT_TRUE(d.prompts.shown.empty());

    // The word processor's document, as Writer prints it.
    bool set = false;
    whenModal(QStringLiteral("SettingsForm"), [&set](QWidget* w) {
        auto* s = qobject_cast<TSettingsForm*>(w);
        s->ProtocolFormatRadioGroup->group->button(1)->click();
        s->SetPrinterButton->click();
        set = s->ProtocolFormat() == 1;
    });
    d.f().findChild<QAction*>(QStringLiteral("SettingsAction"))->trigger();
    ASSERT_TRUE(set);
    d.selectProtocol("Орлов", 0); // the settings applied read the tree again
    print(d);
    const QString rtf = documentPath(d);
    ASSERT_TRUE(rtf.endsWith(QStringLiteral(".rtf")));
    EXPECT_LT(QFileInfo(rtf).size(), 1024 * 1024); // the camera's 3 MB are not in it
    QTemporaryDir out;
    const QString pdf = ConvertWithLibreOffice(rtf, QStringLiteral("pdf"), out.path());
    ASSERT_FALSE(pdf.isEmpty()) << "LibreOffice could not read the document";
    EXPECT_EQ(sizesOf(PdfImages(pdf)), printed);
    expectCaptionsInPlace(pdf);
    renderPage(pdf, QStringLiteral("protocol-pictures-writer"));
    EXPECT_TRUE(d.prompts.shown.empty());
}

// The pictures' database out of reach after start: the protocol prints without its pictures,
// and the user is told once, not at every print.
TEST(ProtocolPictures, ThePicturesDatabaseOutOfReachPrintsWithoutThemAndSaysSoOnce) {
    PictavoDepartment d;
    d.selectProtocol("Орлов", 0);
    d.inWindow([&](const Window& w) {
        d.attach(w, d.file(QStringLiteral("a.jpg"), MakeJpeg(TestPattern(640, 480))));
        w.inProtocol()->click();
    });
    d.losePicturesDatabase();
    const QString pdf = QDir::tempPath() + QStringLiteral("/without-pictures.pdf");
    for (int i = 0; i < 2; ++i) {
        print(d, pdf);
        EXPECT_TRUE(PdfImages(pdf).isEmpty());
        EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("Заключение")));
    }
    const QStringList said = d.prompts.texts(Kind::Warning);
    ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(
        QStringLiteral("Протокол печатается без снимков: база снимков недоступна: ")))
        << said[0].toStdString();
    EXPECT_FALSE(said[0].contains(QStringLiteral("PWD=")));
}
