// One workstation of the concurrency tests: the real main window, offscreen.
//   kalvero-test-workstation FOLDER TAG COUNT [GATE]
//       adds COUNT patients and a protocol for each as fast as it can, each protocol with a
//       number of its own; prints "added P protocols Q errors E". With GATE, prints "ready"
//       once its window is up, begins when the file GATE.go appears and ends early when
//       GATE.stop does
//   kalvero-test-workstation FOLDER --numbers TAG COUNT
//       adds a patient TAG and protocols numbered 1 … COUNT for him, as another workstation
//       may be adding the same numbers; prints "stored S refused R errors E"
//   kalvero-test-workstation FOLDER --add-protocol FIO NUMBER
//   kalvero-test-workstation FOLDER --delete-protocol FIO NUMBER
//       one protocol of the patient FIO; prints "done" when it was stored or deleted
//   kalvero-test-workstation FOLDER --delete-patient FIO
//       deletes the patient FIO; prints "done" when he is gone
//   kalvero-test-workstation FOLDER --store-forever FIO NUMBER
//       opens that protocol and stores it again and again, its description changed each
//       time, until killed; prints "storing" after the first store
//   kalvero-test-workstation FOLDER --hold MILLISECONDS
//       takes the write turn, prints "holding", and keeps it that long without writing
// Every line shown to the user is printed as "shown: …".
#include "connection.h"
#include "control.h"
#include "errorbox.h"
#include "kalverodatamodule.h"
#include "kalveroform.h"
#include "prompts.h"
#include "startup.h"
#include "treenode.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QThread>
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

TreeNode patientNode(TKalveroForm& f, const QString& fio) {
    TreeNode root = rootNode(f);
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == fio)
            return root->child(i);
    return nullptr;
}

// A click on a node, as the tree's own handler takes it.
void select(TKalveroForm& f, TreeNode node) {
    selectNode(f, node);
    guarded(&f, [&f] { f.ProtocolTreeViewClick(); });
}

bool addPatient(TKalveroForm& f, const QString& fio) {
    select(f, rootNode(f));
    findControl<QLineEdit>(f, "PatsientEdit")->setText(fio);
    findControl<QComboBox>(f, "PolComboBox")->setCurrentText(QStringLiteral("М"));
    findControl<QLineEdit>(f, "KartaEdit")->setText(fio);
    findControl<QComboBox>(f, "PatsientGroupComboBox")->setCurrentIndex(0);
    return guarded(&f, [&f] { f.AddPatsientButtonClick(); }) && patientNode(f, fio);
}

// "Новый протокол" for the patient, filled in and added with `number`: true when stored.
bool addProtocol(TKalveroForm& f, const QString& fio, const QString& tag, int number) {
    TreeNode node = patientNode(f, fio);
    if (!node)
        return false;
    select(f, node);
    guarded(&f, [&f] { f.NewProtocolButtonClick(); });
    findControl<QLineEdit>(f, "VozrastMaskEdit")->setText(QStringLiteral("50"));
    findControl<QPlainTextEdit>(f, "AdresMemo")->setPlainText(QStringLiteral("Адрес"));
    findControl<QLineEdit>(f, "IstorEdit")->setText(fio);
    findControl<QComboBox>(f, "OtdelenieComboBox")->setEditText(QStringLiteral("Терапия"));
    findControl<QPlainTextEdit>(f, "AnamnezMemo")->setPlainText(QStringLiteral("Анамнез"));
    findControl<QComboBox>(f, "AnesteziaComboBox")->setEditText(QStringLiteral("Местная"));
    findControl<QComboBox>(f, "ApparatComboBox")->setEditText(QStringLiteral("Аппарат ") + tag);
    findControl<QPlainTextEdit>(f, "ProtocolMemo")->setPlainText(QStringLiteral("Описание ") + fio);
    findControl<QComboBox>(f, "ZakluchenieComboBox")
        ->setEditText(QStringLiteral("Первое %1. Второе %1. Третье %1.").arg(fio));
    findControl<QPushButton>(f, "ZakluchenieAddButton")->click();
    findControl<QComboBox>(f, "VrachComboBox")->setEditText(QStringLiteral("Врач ") + tag);
    findControl<QPushButton>(f, "VrachAddButton")->click();
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QString::number(number));
    return guarded(&f, [&f] { f.AddProtocolButtonClick(); }) && f.State().saved();
}

TreeNode protocolNode(TKalveroForm& f, const QString& fio, int number) {
    TreeNode patient = patientNode(f, fio);
    if (!patient)
        return nullptr;
    patient->setExpanded(true);
    for (int i = 0; i < patient->childCount(); ++i)
        if (patient->child(i)->text(0).startsWith(QString::number(number) + QStringLiteral(" [")))
            return patient->child(i);
    return nullptr;
}

// Holds the write turn as a workstation stopped in the middle of a store would.
int hold(const QString& folder, int milliseconds) {
    TKalveroDataModule dm;
    if (!dm.connect(folder))
        return 1;
    Transaction turn(dm.ADOConnection);
    QTextStream(stdout) << "holding" << Qt::endl;
    QThread::msleep(milliseconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args[2];
    if (mode == u"--hold")
        return hold(args[1], args[3].toInt());
    CountingPrompts prompts;
    Prompts::install(&prompts);
    Program program = startProgram(args[1]);
    if (!program.mainWindow)
        return 1;
    TKalveroForm& f = *program.mainWindow;
    QTextStream out(stdout);
    if (mode == u"--numbers" && args.size() == 5) {
        const QString tag = args[3];
        int stored = 0, refused = 0;
        if (addPatient(f, tag))
            for (int i = 1; i <= args[4].toInt(); ++i) {
                const qsizetype shown = prompts.texts.size();
                if (addProtocol(f, tag, tag, i))
                    ++stored;
                else if (prompts.texts.size() > shown &&
                         prompts.texts.last().endsWith(QStringLiteral("уже существует")))
                    ++refused;
            }
        out << "stored " << stored << " refused " << refused << " errors " << prompts.errors
            << '\n';
    } else if (mode == u"--add-protocol" && args.size() == 5) {
        if (addProtocol(f, args[3], QStringLiteral("X"), args[4].toInt()))
            out << "done\n";
    } else if (mode == u"--delete-protocol" && args.size() == 5) {
        if (TreeNode node = protocolNode(f, args[3], args[4].toInt())) {
            select(f, node);
            if (guarded(&f, [&f] { f.DelProtocolButtonClick(); }) && prompts.errors == 0)
                out << "done\n";
        }
    } else if (mode == u"--store-forever" && args.size() == 5) {
        TreeNode node = protocolNode(f, args[3], args[4].toInt());
        if (!node)
            return 1;
        select(f, node);
        auto* text = findControl<QPlainTextEdit>(f, "ProtocolMemo");
        for (int i = 1;; ++i) {
            text->setPlainText(QStringLiteral("Описание, запись %1").arg(i));
            if (!guarded(&f, [&f] { f.SaveProtocolButtonClick(); }) || !prompts.texts.isEmpty() ||
                !f.State().saved())
                break;
            if (i == 1)
                out << "storing" << Qt::endl;
        }
    } else if (mode == u"--delete-patient") {
        if (TreeNode node = patientNode(f, args[3])) {
            select(f, node);
            if (guarded(&f, [&f] { f.DeletePatsientButtonClick(); }) && prompts.errors == 0 &&
                !patientNode(f, args[3]))
                out << "done\n";
        }
    } else if (args.size() == 4 || args.size() == 5) {
        const QString tag = args[2];
        const int count = args[3].toInt();
        const QString gate = args.size() == 5 ? args[4] : QString();
        if (!gate.isEmpty()) {
            out << "ready" << Qt::endl;
            while (!QFile::exists(gate + QStringLiteral(".go")))
                QThread::msleep(10);
        }
        int patients = 0, protocols = 0;
        for (int i = 1; i <= count; ++i) {
            if (!gate.isEmpty() && QFile::exists(gate + QStringLiteral(".stop")))
                break;
            const QString fio = QStringLiteral("%1-%2").arg(tag).arg(i, 4, 10, QLatin1Char('0'));
            const int before = prompts.errors;
            if (!addPatient(f, fio) || prompts.errors != before)
                continue;
            ++patients;
            // A number of its own: this run is about identifiers, not about numbering.
            const int beforeProtocol = prompts.errors;
            if (addProtocol(f, fio, tag, i * 2 + (tag == u"A" ? 0 : 1)) &&
                prompts.errors == beforeProtocol)
                ++protocols;
        }
        out << "added " << patients << " protocols " << protocols << " errors " << prompts.errors
            << '\n';
    } else {
        return 2;
    }
    for (const QString& t : prompts.texts)
        out << "shown: " << t << '\n';
    return 0;
}
