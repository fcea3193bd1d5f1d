// The pictures plug-in: the preview of a camera-sized JPEG against libjpeg alone at the same
// scale, opening the window (the real Pictavo.so in the real main window, offscreen) on a
// protocol with 30 pictures, and printing a protocol with six pictures to the print window
// against libjpeg alone decoding and scaling them.
#include "connection.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "patienttree.h"
#include "picturedecoder.h"
#include "prompts.h"
#include "schema.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Takes the place of the program's dialogs so that none waits for a user. Messages and beeps do
// nothing, questions answer no and file choices come back empty. An error throws, and main's catch
// prints it and returns 1.
class QuietPrompts : public Prompts {
public:
    void message(QWidget*, const QString&) override {}
    void warning(QWidget*, const QString&) override {}
    void error(QWidget*, const QString& text) override {
        throw std::runtime_error(text.toStdString());
    }
    bool question(QWidget*, const QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void beep() override {}
};

// Takes its copy by value, so the caller's order stays. For an even count it gives the upper
// middle: 20 runs give the 11th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One untimed call first keeps one-time costs out of the numbers. Then `runs` timed calls follow,
// each turned from the timer's nanoseconds into milliseconds.
double timeIt(int runs, const std::function<void()>& f) {
    f(); // warm
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// A photograph's worth of detail: gradients under noise, so the entropy decoder works as hard
// as on a camera's picture.
QByteArray cameraJpeg(int width, int height, int seed) {
    // Each channel is a gradient plus the same noise 0..15 per pixel, masked to a byte, so near
    // the far edge a value can wrap to a small number. The fixed seed gives the same picture on
    // every run.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(16));
            line[x] = qRgb((x * 255 / width + n) & 255, (y * 255 / height + n) & 255,
                           ((x + y) * 128 / (width + height) + n) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 90; the throw covers a Qt build without a JPEG writer.
    if (!image.save(&buffer, "JPG", 90))
        throw std::runtime_error("no JPEG writer");
    return bytes;
}

// libjpeg alone: a picture decoded at `scale`/8 (the preview of a 4000×3000 picture takes 1/8)
// into one image.
QImage bareDecode(const QByteArray& bytes, int scale) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg scales by scale_num/scale_denom: scale 1 decodes 4000×3000 to 500×375, and scale 3
    // decodes 1920×1080 to 720×405.
    cinfo.scale_num = unsigned(scale);
    cinfo.scale_denom = 8;
    // JCS_EXT_BGRX, a libjpeg-turbo colour space, writes four bytes a pixel, the width of a
    // Format_RGB32 pixel, so each scanline is decoded straight into the image's own row.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// Runs one statement on `db`; a failure throws the driver's error text.
void exec(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
}

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is made, so Qt starts without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true); // the user's settings stay untouched
    QApplication app(argc, argv);
    // The first argument gives the number of timed runs, 20 without it.
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    QuietPrompts prompts;
    // Installed before the program starts, so its dialogs go to QuietPrompts.
    Prompts::install(&prompts);
    QTextStream out(stdout);
    try {
        const QByteArray big = cameraJpeg(4000, 3000, 1);
        // The floor is libjpeg alone at 1/8, which gives 500×375 for this picture; the next line
        // times the program's decoder asked for a 200×200 box.
        const double bare = timeIt(runs, [&] { bareDecode(big, 1); });
        const double ours = timeIt(runs, [&] { pictavo::DecodePicture(big, QSize(200, 200)); });
        std::vector<QByteArray> fullHd;
        // Seeds 100 to 105 give six different pictures, used both for the print floor and as the
        // second protocol's pictures.
        for (int i = 0; i < 6; ++i)
            fullHd.push_back(cameraJpeg(1920, 1080, 100 + i));
        // Two to a row: half the row at 200 pixels an inch, from libjpeg's 3/8 scale as ours.
        qint64 printFloorPixels = 0; // read, so that nothing is left out as unused
        // Each run decodes all six at 3/8 and scales each to fit 625×473 with its shape kept.
        // Adding up the bytes keeps the result in use.
        const double printFloor = timeIt(runs, [&] {
            for (const QByteArray& p : fullHd)
                printFloorPixels +=
                    bareDecode(p, 3)
                        .scaled(QSize(625, 473), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .sizeInBytes();
        });
        if (printFloorPixels == 0)
            throw std::runtime_error("libjpeg decoded nothing");

        // A protocol with 30 pictures of a camera's size; the window shows the first.
        QTemporaryDir dir;
        // Ends with a slash, so file names are appended to it directly.
        const QString folder = dir.path() + u'/';
        initFolder(folder);
        // The plug-in must lie beside the benchmark's executable; it is copied into the folder the
        // program is started on.
        if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/Pictavo.so"),
                         folder + QStringLiteral("Pictavo.so")))
            throw std::runtime_error("Pictavo.so is not beside the benchmark");
        {
            // The block ends both Database objects before startProgram opens the same files.
            Database main;
            main.setConnectionString(connectionStringOf(
                {ConnectionTarget::SQLiteFile, folder + QStringLiteral("Protocol2.mdb")}));
            main.open();
            exec(main.handle(),
                 QStringLiteral("INSERT INTO Patsient VALUES (1,'Орлов','М','К-1',1,1)"));
            // Protocols 1 and 2 of patient 1, each numbered like its id.
            for (int id : {1, 2})
                exec(main.handle(),
                     QStringLiteral("INSERT INTO Protocol (ProtocolID, PatsientID, "
                                    "IssledovanieID, Nomer, ProtocolDate, Year, State, "
                                    "OrganizatsiaID, OtdelenieID, ProtocolText) "
                                    "VALUES (%1,1,1,%1,'2024-03-0%1',2024,0,1,1,'Текст')")
                         .arg(id));
            Database pictures;
            pictures.setConnectionString(connectionStringOf(
                {ConnectionTarget::SQLiteFile, folder + QStringLiteral("Pictavos.mdb")}));
            pictures.open();
            for (int i = 0; i < 30; ++i) {
                QSqlQuery q(pictures.handle());
                q.prepare(
                    QStringLiteral("INSERT INTO Pictavo (ProtocolID,PatsientID,OrganizatsiaID,"
                                   "Image,Comment) VALUES (1,1,1,?,?)"));
                // The first picture is the one timed above; the other 29 come from seeds 2 to 30.
                q.addBindValue(i == 0 ? big : cameraJpeg(4000, 3000, i + 1));
                q.addBindValue(QStringLiteral("Снимок %1.jpg").arg(i + 1));
                if (!q.exec())
                    throw std::runtime_error(q.lastError().text().toStdString());
            }
            // The second protocol: six full-HD pictures, all of them on the printed page.
            for (int i = 0; i < 6; ++i) {
                QSqlQuery q(pictures.handle());
                q.prepare(
                    QStringLiteral("INSERT INTO Pictavo (ProtocolID,PatsientID,OrganizatsiaID,"
                                   "Image,Comment) VALUES (2,1,1,?,'Кадр')"));
                q.addBindValue(fullHd[size_t(i)]);
                if (!q.exec())
                    throw std::runtime_error(q.lastError().text().toStdString());
                // Each picture gets a print document row that points at its own inserted id, with
                // print order 1 to 6.
                exec(pictures.handle(),
                     QStringLiteral("INSERT INTO PictavoDocument (ImageID, InProtocol, Caption, "
                                    "PrintOrder) VALUES (%1,1,'Кадр %2',%2)")
                         .arg(q.lastInsertId().toInt())
                         .arg(i + 1));
            }
        }
        Program program = startProgram(folder);
        if (!program.mainWindow)
            throw std::runtime_error("the program did not start");
        TKalveroForm& f = *program.mainWindow;
        f.show();
        auto& tree = *f.findChild<TPatientTree*>(QStringLiteral("ProtocolTreeView"));
        // The first row under the tree's root is the patient. It is expanded so that its protocols
        // become rows, and then the first of them is selected, which the check below expects to
        // make protocol 1 current.
        const QModelIndex patient = tree.model()->index(0, 0, tree.nodes().rootIndex());
        tree.expand(patient);
        tree.setCurrentIndex(tree.model()->index(0, 0, patient));
        QAction* action = nullptr;
        // If several actions carry this text, the last one wins.
        for (QAction* a : f.ExternalActionList)
            if (a->text() == QStringLiteral("Снимки"))
                action = a;
        if (!action || f.property("CurrentProtocolID").toString() != QStringLiteral("1"))
            throw std::runtime_error("no protocol to open the pictures of");
        int items = 0;
        // From the choice of the action until the window is up with its first picture.
        const double window = timeIt(runs, [&] {
            QElapsedTimer t;
            // The zero-delay timer is queued before the action fires and runs once the window's
            // own event loop turns. It reads the picture list's count and closes the window, so
            // trigger returns and the run ends.
            QTimer::singleShot(0, [&] {
                if (QWidget* w = QApplication::activeModalWidget()) {
                    if (auto* list = w->findChild<QComboBox*>(QStringLiteral("ImageListComboBox")))
                        items = list->count();
                    w->close();
                }
            });
            action->trigger();
        });
        // items holds the count from the last run.
        if (items != 30)
            throw std::runtime_error("the window did not open on the 30 pictures");

        // From the choice of "Печать" until the print window shows the protocol with its six
        // pictures (the window and the question after it closed at once).
        tree.setCurrentIndex(tree.model()->index(1, 0, patient));
        // Selecting the second row under the patient must make protocol 2 current.
        if (f.property("CurrentProtocolID").toString() != QStringLiteral("2"))
            throw std::runtime_error("no protocol to print");
        QAction* printAction = f.findChild<QAction*>(QStringLiteral("PrintAction"));
        int printedPictures = 0;
        const double printing = timeIt(runs, [&] {
            // Reads the print window, then closes it. Before that it queues one more zero-delay
            // timer, which closes the question that comes up after the print window, so each run
            // ends without waiting.
            QTimer::singleShot(0, [&] {
                QWidget* w = QApplication::activeModalWidget();
                if (!w)
                    return;
                // Each "<img" in the browser's HTML counts as one printed picture.
                if (auto* browser = w->findChild<QTextBrowser*>(QStringLiteral("WebBrowser")))
                    printedPictures = int(browser->toHtml().count(QStringLiteral("<img")));
                QTimer::singleShot(0, [] {
                    if (QWidget* question = QApplication::activeModalWidget())
                        question->close();
                });
                w->close();
            });
            printAction->trigger();
        });
        if (printedPictures != 6)
            throw std::runtime_error("the print window did not show the six pictures");

        // The JPEG's size in mebibytes (bytes over 1048576), with one decimal.
        out << QStringLiteral("A camera picture of 4000×3000 as a JPEG of %1 MB")
                   .arg(big.size() / 1048576.0, 0, 'f', 1)
            << "\n\n";
        // The results go out as a Markdown table.
        out << "| operation | ours ms | floor ms | ratio | target |\n|---|---:|---:|---:|---|\n";
        out << QStringLiteral(
                   "| preview of a 4000×3000 JPEG in 200×200 | %1 | %2 | %3 | ≤ 40 ms, ≤ 3× |\n")
                   .arg(ours, 0, 'f', 1)
                   .arg(bare, 0, 'f', 1)
                   .arg(ours / bare, 0, 'f', 2);
        out << QStringLiteral("| opening the window on 30 pictures | %1 | | | ≤ 150 ms |\n")
                   .arg(window, 0, 'f', 1);
        out << QStringLiteral("| printing a protocol with six 1920×1080 pictures to the print "
                              "window | %1 | %2 | %3 | ≤ 300 ms |\n")
                   .arg(printing, 0, 'f', 1)
                   .arg(printFloor, 0, 'f', 1)
                   .arg(printing / printFloor, 0, 'f', 2);
        // Exits with 0 only when the preview takes at most 40 ms and at most three times its
        // floor, the window at most 150 ms and printing at most 300 ms. The print floor's ratio is
        // shown but not checked.
        return ours <= 40 && ours <= 3 * bare && window <= 150 && printing <= 300 ? 0 : 1;
    } catch (const std::exception& e) {
        QTextStream(stderr) << "kalvero-pictures-bench: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}
