/*
 * Builds a fixed-size modal About dialog: the program picture at top left, the product name in a
 * larger bold font with the version under it, and a centred OK button that accepts the dialog.
 * Each widget gets an object name.
 */
#include "aboutbox.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    setModal(true);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setPixmap(QPixmap(QStringLiteral(":/app/kalvero.png")));
    auto* product = new QLabel(QStringLiteral("Kalvero"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont big = product->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    product->setFont(big);
    // KALVERO_VERSION must expand to a string literal, since it is joined to the text by literal
    // concatenation inside QStringLiteral.
    auto* version = new QLabel(QStringLiteral("Версия " KALVERO_VERSION), this);
    version->setObjectName(QStringLiteral("Version"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is pressed by Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version);
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(16);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    setFixedSize(300, 160);
    // rect().center() is half the fixed size, so on a 1920x1080 screen the dialog goes to
    // (959-149, 539-79) = (810, 460).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}
