// One workstation of the concurrency test: the real main window, offscreen, adding patients
// and a protocol for each as fast as it can. Prints "added P protocols Q errors E".
//   kalvero-test-workstation FOLDER TAG COUNT
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "prompts.h"
#include "startup.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Every question is answered Yes; what is shown is counted.
class CountingPrompts : public Prompts {
public:
    int errors = 0;
    QStringList texts;
    void message(QWidget*, const QString& t) override { texts << t; }
    void warning(QWidget*, const QString& t) override { texts << t; }
    void error(QWidget*, const QString& t) override {
        ++errors;
        texts << t;
    }
    bool question(QWidget*, const QString&) override { return true; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void beep() override {}
};

QTreeWidgetItem* patientNode(TKalveroForm& f, const QString& fio) {
    QTreeWidgetItem* root = f.RootNode();
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == fio)
            return root->child(i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString tag = args[2];
    const int count = args[3].toInt();
    CountingPrompts prompts;
    Prompts::install(&prompts);
    Program program = startProgram(args[1]);
    if (!program.mainWindow)
        return 1;
    TKalveroForm& f = *program.mainWindow;
    int patients = 0, protocols = 0;
    for (int i = 1; i <= count; ++i) {
        const QString fio = QStringLiteral("%1-%2").arg(tag).arg(i, 4, 10, QLatin1Char('0'));
        f.SelectNode(f.RootNode());
        f.ProtocolTreeViewClick();
        f.PatsientEdit->setText(fio);
        f.PolComboBox->setCurrentIndex(0);
        f.KartaEdit->setText(fio);
        f.PatsientGroupComboBox->setCurrentIndex(0);
        const int before = prompts.errors;
        guarded(&f, [&f] { f.AddPatsientButtonClick(); });
        QTreeWidgetItem* node = patientNode(f, fio);
        if (prompts.errors != before || !node)
            continue;
        ++patients;
        f.SelectNode(node);
        f.ProtocolTreeViewClick();
        guarded(&f, [&f] { f.NewProtocolButtonClick(); });
        f.VozrastMaskEdit->setText(QStringLiteral("50"));
        f.AdresMemo->setPlainText(QStringLiteral("Адрес"));
        f.IstorEdit->setText(fio);
        f.OtdelenieComboBox->setEditText(QStringLiteral("Терапия"));
        f.AnamnezMemo->setPlainText(QStringLiteral("Анамнез"));
        f.AnesteziaComboBox->setEditText(QStringLiteral("Местная"));
        f.ApparatComboBox->setEditText(QStringLiteral("Аппарат ") + tag);
        f.ProtocolMemo->setPlainText(QStringLiteral("Описание ") + fio);
        f.ZakluchenieComboBox->setEditText(
            QStringLiteral("Первое %1. Второе %1. Третье %1.").arg(fio));
        f.ZakluchenieAddButtonClick();
        f.VrachComboBox->setEditText(QStringLiteral("Врач ") + tag);
        f.VrachAddButtonClick();
        // A number of its own: the test is about identifiers, not about numbering.
        f.ProtocolNomerEdit->setText(QString::number(i * 2 + (tag == u"A" ? 0 : 1)));
        const int beforeProtocol = prompts.errors;
        guarded(&f, [&f] { f.AddProtocolButtonClick(); });
        if (prompts.errors == beforeProtocol && f.FSaved)
            ++protocols;
    }
    QTextStream out(stdout);
    out << "added " << patients << " protocols " << protocols << " errors " << prompts.errors
        << '\n';
    for (const QString& t : prompts.texts)
        out << "shown: " << t << '\n';
    return 0;
}
