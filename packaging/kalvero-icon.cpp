// Draws the program's picture (src/app/kalvero.png: the view down a scope, a blue ring and its
// centre) for the icon theme: sharp at each size a desktop asks for, and as SVG.
//   kalvero-icon DIR    writes DIR/hicolor/<n>x<n>/apps/kalvero.png and scalable/apps/kalvero.svg
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// On a square of 48: the rings' radii from the centre, outside in, and their colours.
struct Disc {
    double radius;
    const char* colour;
};
const Disc kDiscs[] = {{19.5, "#1e5aa0"}, {15.5, "#dcebfa"}, {6.5, "#1e5aa0"}};
const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool writePng(const QString& dir, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.scale(size / 48.0, size / 48.0);
    for (const Disc& d : kDiscs) {
        p.setBrush(QColor(QString::fromLatin1(d.colour)));
        p.drawEllipse(QPointF(24, 24), d.radius, d.radius);
    }
    p.end();
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(dir).arg(size);
    return QDir().mkpath(folder) && image.save(folder + QStringLiteral("/kalvero.png"));
}

bool writeSvg(const QString& dir) {
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" "
                                 "height=\"48\" viewBox=\"0 0 48 48\">\n");
    for (const Disc& d : kDiscs)
        svg += QStringLiteral("  <circle cx=\"24\" cy=\"24\" r=\"%1\" fill=\"%2\"/>\n")
                   .arg(d.radius)
                   .arg(QString::fromLatin1(d.colour));
    svg += QStringLiteral("</svg>\n");
    const QString folder = dir + QStringLiteral("/hicolor/scalable/apps");
    QFile file(folder + QStringLiteral("/kalvero.svg"));
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(svg.toUtf8()) == svg.toUtf8().size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kalvero-icon DIR\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int size : kSizes)
        if (!writePng(dir, size)) {
            std::fprintf(stderr, "kalvero-icon: cannot write the %d pixel picture\n", size);
            return 1;
        }
    if (!writeSvg(dir)) {
        std::fputs("kalvero-icon: cannot write the SVG picture\n", stderr);
        return 1;
    }
    return 0;
}
