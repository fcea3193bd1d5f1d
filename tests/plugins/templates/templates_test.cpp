/*
 * Tests the templates plug-in end to end: applying a template to the protocol on screen, the
 * template editor, the checks on template files, database failures, which templates the store
 * returns, and the kalvero-db command-line tool. The WithTemplates fixture builds a department
 * that loads the plug-in, reaches the templates database directly through a fresh data module, and
 * finds plug-in actions by caption. Actions that open a modal window are run through inWindow. It
 * registers a handler for the modal before triggering, because the trigger does not return until
 * the window closes. Prompts are scripted, so questions, messages, answers and chosen file names
 * are recorded and checked afterwards.
 */
#include "clock.h"
#include "control.h"
#include "dberror.h"
#include "department.h"
#include "templatesdatamodule.h"
#include "templatewindows.h"
#include "win1251.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Kind = ScriptedPrompts::Shown::Kind;
using namespace kvtemplates;

// Absolute path of the built plug-in library; the fixture passes it as the only plug-in of the
// department.
const QString kPlugin = QStringLiteral(KALVERO_BIN_DIR "/KalveroTemplates.so");

// A department with the templates plug-in; on the server the templates live there too, as
// the README sets a department up.
struct WithTemplates : Department {
    // One patient row and the given protocol rows; the patient Орлов is what openProtocol later
    // finds by name.
    WithTemplates(std::initializer_list<ProtocolRow> protocols = {})
        : Department({{1, "Орлов", "М", 1}}, protocols, QByteArray(), {kPlugin}) {
        // The plug-in opens its database when an action runs.
        if (TestingPostgres()) {
            // Under PostgreSQL the local templates file is deleted, so that the plug-in cannot
            // open it instead of the server.
            QFile::remove(folder.file(QStringLiteral("KalveroTemplates.mdb")));
            // The host's connection file is copied under the plug-in's name, so the plug-in's
            // templates use the same server database as the department.
            QFile::copy(folder.file(QStringLiteral("ProtocolConnect.udl")),
                        folder.file(QStringLiteral("KalveroTemplates.udl")));
        }
    }

    // The templates database as the plug-in finds it.
    std::unique_ptr<TProtocolTemplatesDataModule> store() {
        // Every call builds and connects a separate data module, so each returned store is
        // independent of the plug-in's own connection.
        auto dm = std::make_unique<TProtocolTemplatesDataModule>();
        // A failed connect only records a non-fatal failure; the module is still opened and
        // returned.
        EXPECT_TRUE(dm->ConnectTemplates(folder.path()));
        dm->ADOConnection.open();
        return dm;
    }
    // Inserts through one store, then scans all templates through another and returns the largest
    // TemplateID. This takes the newest row to have the highest id; for example after ids 1 and 2
    // exist, the next add returns 3.
    int add(int org, int study, const QString& name, const QString& text, int kind) {
        store()->InsertTemplateFor(org, study, name, text, kind);
        int id = 0;
        for (const StoredTemplate& t : store()->AllTemplates())
            id = std::max(id, t.TemplateID);
        return id;
    }
    // Lists templates of one kind as "Name=text", in the order AllTemplates yields them; the
    // editor test compares this list in that order. The text is read back with LoadTemplateText,
    // so line endings are stored ones, not the editor's.
    QStringList stored(int kind) {
        QStringList out;
        auto dm = store();
        for (const StoredTemplate& t : dm->AllTemplates())
            if (t.TemplateType == kind)
                out << t.Name + u'=' + dm->LoadTemplateText(t.TemplateID);
        return out;
    }
    // Exact, case-sensitive match on the action caption; when none matches, a non-fatal failure
    // naming the caption is added and nullptr returned.
    QAction* action(const QString& caption) {
        for (QAction* a : f().ExternalActionList)
            if (a->text() == caption)
                return a;
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    }
    // Runs the action and `use` on its window once it shows.
    template <typename W> bool inWindow(const QString& caption, std::function<void(W&)> use) {
        bool shown = false;
        whenModal([&](QWidget* modal) {
            if (auto* w = qobject_cast<QDialog*>(modal); w && dynamic_cast<W*>(w)) {
                shown = true;
                use(*dynamic_cast<W*>(w));
            }
            if (QApplication::activeModalWidget() == modal)
                modal->close();
        });
        action(caption)->trigger();
        return shown;
    }
    // Opens the patient's branch and clicks its first child, which with one protocol row is that
    // protocol.
    void openProtocol() {
        TreeNode patient = patientNode(QStringLiteral("Орлов"));
        openPatient(patient);
        click(patient->child(0));
    }
};

// One line per top-level branch as "Branch: child, child", one level deep; a branch with no
// children gives "Branch: " with nothing after it.
QStringList children(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* branch = tree->topLevelItem(i);
        QStringList names;
        for (int j = 0; j < branch->childCount(); ++j)
            names << branch->child(j)->text(0);
        out << branch->text(0) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    }
    return out;
}

// Searches every level for an exact text match and returns the first found, or nullptr when there
// is none.
QTreeWidgetItem* node(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found[0];
}

// The ASSERT only leaves this helper; the calling lambda goes on after a missing node.
void select(QTreeWidget* tree, const QString& text) {
    QTreeWidgetItem* n = node(tree, text);
    ASSERT_TRUE(n) << text.toStdString();
    tree->setCurrentItem(n);
}

} // namespace

// Templates for organisation 2 and for study 2 are added so the window can be shown to leave them
// out.
TEST(Templates, ApplyingReplacesTheDescriptionAfterAskingWhenThereIsOne) {
    WithTemplates d({{1, 1, 1, 1, QDate(2026, 3, 5), 0}});
    TKalveroForm& f = d.f();
    f.show();
    d.add(1, 1, QStringLiteral("Норма"), QStringLiteral("Слизистая розовая.\r\nПросвет свободен."),
          kCommonTemplate);
    d.add(1, 1, QStringLiteral("Бронхит"), QStringLiteral("Гиперемия."), kUserTemplate);
    d.add(2, 1, QStringLiteral("Чужая организация"), QStringLiteral("x"), kCommonTemplate);
    d.add(1, 2, QStringLiteral("Другое исследование"), QStringLiteral("y"), kUserTemplate);

    // Without a protocol on screen there is nothing to apply to.
    d.click(d.patientNode(QStringLiteral("Орлов")));
    // With the patient node selected rather than a protocol, the action only shows a message and
    // opens no window.
    d.action(QStringLiteral("Применить шаблон"))->trigger();
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              QStringList{QStringLiteral("Выберите, пожалуйста, протокол!")});

    d.openProtocol();
    // The memo starts empty, which is why the first apply below asks no question.
    ASSERT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(), QString());
    // Opens the apply window, checks its parent, its title built from the current study, its tree
    // and the Apply button, then applies the template with the given name.
    auto apply = [&](const QString& name) {
        return d.inWindow<TFormApplyTemplate>(
            QStringLiteral("Применить шаблон"), [&](TFormApplyTemplate& w) {
                EXPECT_EQ(w.parentWidget(), &f);
                EXPECT_EQ(w.windowTitle(),
                          QStringLiteral("Шаблоны текста протокола (") +
                              findControl<QComboBox>(f, "IssledovanieComboBox")->currentText() +
                              u')');
                // Only the organisation 1, study 1 templates appear, one in each branch.
                EXPECT_EQ(children(w.TemplateTreeView),
                          (QStringList{QStringLiteral("Общие шаблоны: Норма"),
                                       QStringLiteral("Шаблоны пользователя: Бронхит")}));
                EXPECT_FALSE(w.ApplyButton->isEnabled());
                // A branch node is not a template, so selecting it keeps Apply disabled.
                select(w.TemplateTreeView, QStringLiteral("Общие шаблоны"));
                EXPECT_FALSE(w.ApplyButton->isEnabled());
                select(w.TemplateTreeView, name);
                EXPECT_TRUE(w.ApplyButton->isEnabled());
                w.ApplyButton->click();
                // Apply hides the window itself, so inWindow finds it no longer active and leaves
                // it alone.
                EXPECT_FALSE(w.isVisible());
            });
    };
    // An empty description is replaced without a question.
    ASSERT_TRUE(apply(QStringLiteral("Норма")));
    EXPECT_EQ(d.prompts.count(Kind::Question), 0);
    // The stored CR LF pair comes out in the memo as a single line feed.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Слизистая розовая.\nПросвет свободен."));
    // Applying a template counts as an unsaved change of the form.
    EXPECT_FALSE(f.State().saved());

    // A filled one only after Yes.
    d.prompts.answers = {false};
    // Answering No to the overwrite question leaves the memo as it was.
    ASSERT_TRUE(apply(QStringLiteral("Бронхит")));
    EXPECT_EQ(d.prompts.texts(Kind::Question),
              QStringList{QStringLiteral("Текст протокола уже заполнен. Переписать его заново?")});
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Слизистая розовая.\nПросвет свободен."));
    d.prompts.answers = {true};
    ASSERT_TRUE(apply(QStringLiteral("Бронхит")));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Гиперемия."));
}

TEST(Templates, TheEditorAddsChangesDeletesAndLoads) {
    WithTemplates d({{1, 1, 1, 1, QDate(2026, 3, 5), 0}});
    TKalveroForm& f = d.f();
    f.show();
    d.openProtocol();
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Описание с экрана"));
    // A name with single and double quotes, a backslash, a percent sign and a character outside
    // the Basic Multilingual Plane; it must come back unchanged through the database.
    const QString odd = QStringLiteral("Имя 'в кавычках' \"и\" \\ 100% 😀");

    // Cyrillic with CR LF, in Windows-1251 and in UTF-8 with a byte-order mark.
    const QString text = QStringLiteral("Слизистая розовая.\r\nПросвет свободен.\r\n");
    const QString cp1251 = d.folder.file(QStringLiteral("norma.txt"));
    const QString utf8 = d.folder.file(QStringLiteral("norma-utf8.txt"));
    writeBytes(cp1251, win1251::encode(text));
    // The three bytes are the UTF-8 byte-order mark, which must not appear in the stored text.
    writeBytes(utf8, "\xEF\xBB\xBF" + text.toUtf8());
    // The scripted file dialog hands out these names in order: the first import gets the
    // Windows-1251 file, the second the UTF-8 one.
    d.prompts.fileNames = {cp1251, utf8};

    ASSERT_TRUE(d.inWindow<TFormEditTemplate>(
        QStringLiteral("Редактор шаблонов"), [&](TFormEditTemplate& w) {
            QTreeWidget* tree = w.TemplateTreeView;
            // Common templates: loaded from files only, once a name is typed.
            select(tree, QStringLiteral("Общие шаблоны"));
            // On the common branch templates can only come from files: Add stays disabled, and
            // Load is enabled only once a name is typed.
            EXPECT_FALSE(w.AddButton->isEnabled());
            EXPECT_EQ(w.ImportButton->text(), QStringLiteral("Загрузить"));
            EXPECT_FALSE(w.ImportButton->isEnabled());
            w.TemplateNameEdit->setText(QStringLiteral("Норма 1251"));
            ASSERT_TRUE(w.ImportButton->isEnabled());
            w.ImportButton->click();
            w.TemplateNameEdit->setText(QStringLiteral("Норма UTF-8"));
            w.ImportButton->click();
            // Both files became common templates, listed in the order they were loaded.
            EXPECT_EQ(children(tree).first(),
                      QStringLiteral("Общие шаблоны: Норма 1251, Норма UTF-8"));

            // User templates: typed in, or the protocol's text on screen.
            select(tree, QStringLiteral("Шаблоны пользователя"));
            // On the user branch Add is enabled and the same button reads "Импортировать".
            EXPECT_TRUE(w.AddButton->isEnabled());
            EXPECT_EQ(w.ImportButton->text(), QStringLiteral("Импортировать"));
            w.TemplateNameEdit->setText(odd);
            w.TemplateMemo->setPlainText(odd + QStringLiteral("\nвторая строка"));
            w.AddButton->click();
            w.TemplateNameEdit->setText(QStringLiteral("С экрана"));
            ASSERT_TRUE(w.ImportButton->isEnabled());
            // Import on the user branch takes the protocol text on screen, not a file; no file
            // name is used here.
            w.ImportButton->click();
            EXPECT_EQ(children(tree).last(), QStringLiteral("Шаблоны пользователя: ") + odd +
                                                 QStringLiteral(", С экрана"));

            // Changed: the node follows at once; deleted without a question.
            select(tree, QStringLiteral("С экрана"));
            // Selecting a template fills the memo with its stored text.
            EXPECT_EQ(w.TemplateMemo->toPlainText(), QStringLiteral("Описание с экрана"));
            EXPECT_TRUE(w.UpdateButton->isEnabled() && w.DeleteButton->isEnabled());
            w.TemplateNameEdit->setText(QStringLiteral("Взятое с экрана"));
            w.UpdateButton->click();
            // After Update the current node already shows the new name, without reselecting.
            EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("Взятое с экрана"));
            select(tree, odd);
            EXPECT_EQ(w.TemplateMemo->toPlainText(), odd + QStringLiteral("\nвторая строка"));
            // Delete asks nothing; the count of questions after the window closes confirms it.
            w.DeleteButton->click();
            EXPECT_EQ(children(tree).last(),
                      QStringLiteral("Шаблоны пользователя: Взятое с экрана"));
            select(tree, QStringLiteral("Норма 1251"));
            const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
            QDir().mkpath(shots);
            // The screenshot is saved under the test output folder for viewing; nothing checks it.
            w.grab().save(shots + QStringLiteral("/templates-editor.png"));
        }));
    EXPECT_EQ(d.prompts.count(Kind::Question), 0);
    EXPECT_EQ(d.prompts.count(Kind::Error), 0)
        << d.prompts.texts(Kind::Error).join(u' ').toStdString();
    // Both files decode to the same text, CR LF pairs and the trailing line break included, so
    // each stored text equals the original string exactly.
    EXPECT_EQ(d.stored(kCommonTemplate), (QStringList{QStringLiteral("Норма 1251=") + text,
                                                      QStringLiteral("Норма UTF-8=") + text}));
    EXPECT_EQ(d.stored(kUserTemplate),
              QStringList{QStringLiteral("Взятое с экрана=Описание с экрана")});
}

TEST(Templates, WithoutAProtocolNothingIsTakenFromTheScreen) {
    WithTemplates d;
    d.f().show();
    ASSERT_TRUE(d.inWindow<TFormEditTemplate>(
        QStringLiteral("Редактор шаблонов"), [&](TFormEditTemplate& w) {
            // No protocol was opened, so Import has no text to take: it stays disabled while Add
            // works.
            select(w.TemplateTreeView, QStringLiteral("Шаблоны пользователя"));
            w.TemplateNameEdit->setText(QStringLiteral("Имя"));
            EXPECT_FALSE(w.ImportButton->isEnabled());
            EXPECT_TRUE(w.AddButton->isEnabled());
        }));
}

TEST(Templates, FilesThatCannotBeTemplatesAreRefused) {
    ProgramFolder folder;
    struct Case {
        const char* what;
        QByteArray bytes;
        bool refused;
        // Most cases expect this text; a case that decodes to something else gives its own.
        QString text = QStringLiteral("Трахея\r\nБронхи");
    };
    const QString text = QStringLiteral("Трахея\r\nБронхи");
    // Builds UTF-16 bytes with a leading mark, FF FE for little-endian or FE FF for big-endian.
    // Each character is split into its low and high byte in that order. The text holds only
    // single-unit characters, so one QChar is one code unit.
    auto utf16 = [&](bool little) {
        QByteArray out(little ? "\xFF\xFE" : "\xFE\xFF", 2);
        for (const QChar c : text) {
            const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
            out.append(little ? low : high).append(little ? high : low);
        }
        return out;
    };
    const Case cases[] = {
        {"Windows-1251", win1251::encode(text), false},
        {"Windows-1251 in capitals with Ё", win1251::encode(u"ПРИЁМ ВСЁ"_s), false, u"ПРИЁМ ВСЁ"_s},
        {"UTF-8", text.toUtf8(), false},
        {"UTF-16 with its mark", utf16(true), false},
        {"UTF-16, big end first, with its mark", utf16(false), false},
        {"UTF-16 without a mark", utf16(true).mid(2), true},
        {"UTF-16 with a mark and half a letter", utf16(true).chopped(1), true},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11), true},
        {"binary without a NUL", QByteArray("\x7F\x45\x4C\x46\x02\x01\x01\x03\xC8\xE0"), true},
        {"a Windows-1251 word in UTF-8", text.toUtf8() + win1251::encode(u" Норма"_s), true},
        {"false byte-order mark", QByteArray("\xEF\xBB\xBF\xC0\xC1"), true},
        {"larger than a template can be", QByteArray(kMaxTemplateFileBytes + 1, 'a'), true},
    };
    // Every case overwrites the same file, so the path in each refusal is the same.
    for (const Case& c : cases) {
        const QString path = folder.file(QStringLiteral("case.txt"));
        writeBytes(path, c.bytes);
        try {
            const QString read = ReadTemplateFile(path);
            EXPECT_FALSE(c.refused) << c.what;
            EXPECT_EQ(read, c.text) << c.what;
        } catch (const DbError& e) {
            EXPECT_TRUE(c.refused) << c.what << ": " << e.what();
            EXPECT_TRUE(e.message().contains(path)) << c.what;
        }
    }

    // Through the editor: the message, and nothing stored.
    WithTemplates d;
    d.f().show();
    // Binary bytes including NULs, under a .txt name, to show that the extension alone does not
    // make a file a template.
    writeBytes(d.folder.file(QStringLiteral("picture.txt")), QByteArray("\xFF\xD8\xFF\0\0", 5));
    d.prompts.fileNames = {d.folder.file(QStringLiteral("picture.txt"))};
    ASSERT_TRUE(d.inWindow<TFormEditTemplate>(
        QStringLiteral("Редактор шаблонов"), [&](TFormEditTemplate& w) {
            select(w.TemplateTreeView, QStringLiteral("Общие шаблоны"));
            w.TemplateNameEdit->setText(QStringLiteral("Снимок"));
            w.ImportButton->click();
            // The refused import leaves the editor open.
            EXPECT_TRUE(w.isVisible());
        }));
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("не является текстовым")));
    // Nothing was stored from the refused file.
    EXPECT_TRUE(d.stored(kCommonTemplate).isEmpty());
}

TEST(Templates, ADatabaseErrorIsShownAndTheWindowStays) {
    WithTemplates d;
    d.f().show();
    ASSERT_TRUE(d.inWindow<TFormEditTemplate>(
        QStringLiteral("Редактор шаблонов"), [&](TFormEditTemplate& w) {
            auto dm = d.store();
            // Renaming the table while the editor is open makes the next insert fail inside the
            // plug-in.
            QSqlQuery(dm->ADOConnection.handle())
                .exec(QStringLiteral("ALTER TABLE KalveroTemplate RENAME TO KalveroTemplateGone"));
            select(w.TemplateTreeView, QStringLiteral("Шаблоны пользователя"));
            w.TemplateNameEdit->setText(QStringLiteral("Имя"));
            w.AddButton->click();
            // The failure is shown as an error and the editor stays open.
            EXPECT_TRUE(w.isVisible());
            // The table is renamed back inside the callback, before the window closes.
            QSqlQuery(dm->ADOConnection.handle())
                .exec(QStringLiteral("ALTER TABLE KalveroTemplateGone RENAME TO KalveroTemplate"));
        }));
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    // The single error message names the missing table, in any letter case.
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("KalveroTemplate"),
                                                         Qt::CaseInsensitive));
}

TEST(Templates, AMissingDatabaseEndsTheActionNotTheProgram) {
    WithTemplates d({{1, 1, 1, 1, QDate(2026, 3, 5), 0}});
    TKalveroForm& f = d.f();
    f.show();
    // With neither the database file nor its connection file present, the plug-in cannot connect
    // to anything.
    QFile::remove(d.folder.file(QStringLiteral("KalveroTemplates.mdb")));
    QFile::remove(d.folder.file(QStringLiteral("KalveroTemplates.udl")));
    d.openProtocol();
    findControl<QPlainTextEdit>(f, "ProtocolMemo")
        ->setPlainText(QStringLiteral("Несохранённый текст"));
    for (const QString& caption :
         {QStringLiteral("Применить шаблон"), QStringLiteral("Редактор шаблонов")})
        d.action(caption)->trigger();
    EXPECT_EQ(d.prompts.texts(Kind::Message),
              (QStringList{QStringLiteral("Невозможно установить соединение с базой данных!"),
                           QStringLiteral("Невозможно установить соединение с базой данных!")}));
    EXPECT_TRUE(f.isVisible());
    // The unsaved protocol text is untouched and the main form is still shown.
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Несохранённый текст"));
}

TEST(Templates, TheStoreReadsOnlyItsOwnAndNullAsEmpty) {
    WithTemplates d;
    const int own = d.add(1, 1, QStringLiteral("Своя"), QStringLiteral("текст"), kUserTemplate);
    d.add(2, 1, QStringLiteral("Чужая организация"), QStringLiteral("x"), kUserTemplate);
    d.add(1, 3, QStringLiteral("Другое исследование"), QStringLiteral("y"), kUserTemplate);
    auto dm = d.store();
    QSqlQuery(dm->ADOConnection.handle())
        .exec(QStringLiteral("UPDATE KalveroTemplate SET KalveroTemplate = NULL WHERE "
                             "KalveroTemplateID = %1")
                  .arg(own));
    // A NULL text loads as an empty string, the same as an id that does not exist.
    EXPECT_EQ(dm->LoadTemplateText(own), QString());
    EXPECT_EQ(dm->LoadTemplateText(own + 1000), QString());
    dm->IssledovanieID = QStringLiteral("1");
    struct Case {
        const char* filter;
        QStringList users;
    };
    // The user branch follows the organisation in the patient filter. With filter 1 only the own
    // template is listed, with 2 only the other organisation's, and with an empty filter none. The
    // study 3 template never appears, because the study is 1.
    const Case cases[] = {
        {"SELECT * FROM Patsient WHERE OrganizatsiaID=1 ORDER BY FIO", {QStringLiteral("Своя")}},
        {"", {}},
        {"SELECT * FROM Patsient WHERE OrganizatsiaID=2", {QStringLiteral("Чужая организация")}},
    };
    for (const Case& c : cases) {
        dm->PatsientFilter = QString::fromUtf8(c.filter);
        const auto tree = dm->FillTemplateTree();
        // The tree always has two branches, the common one first, whatever the filter.
        ASSERT_EQ(tree.size(), 2u);
        EXPECT_EQ(tree[0].Caption, QStringLiteral("Общие шаблоны"));
        QStringList users;
        for (const TTemplateRecord& t : tree[1].Templates)
            users << t.Name;
        EXPECT_EQ(users, c.users) << c.filter;
    }
}

TEST(Templates, TheToolImportsAFolderAndListsIt) {
    ProgramFolder folder;
    const QString source = folder.file(QStringLiteral("collection"));
    QDir().mkpath(source);
    writeBytes(source + QStringLiteral("/Норма.txt"), win1251::encode(QStringLiteral("Норма\r\n")));
    writeBytes(source + QStringLiteral("/Бронхит.txt"), QStringLiteral("Бронхит").toUtf8());
    // Two NUL bytes make this file unreadable as a template; it is the one refusal behind exit
    // code 1.
    writeBytes(source + QStringLiteral("/Снимок.txt"), QByteArray("\0\0", 2));
    // Files that are not taken, each named with its reason: no name but the extension, a
    // name not in UTF-8, another kind of file, a link to a file outside the folder.
    writeBytes(source + QStringLiteral("/.txt"), QByteArray("Текст"));
    // The name is built from raw bytes that are not valid UTF-8. It is created with POSIX open,
    // because such a name cannot be written through a QString.
    const QByteArray oddName = QFile::encodeName(source) + "/\xCD\xEE\xF0\xEC\xE0.txt";
    const int fd = ::open(oddName.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    writeBytes(source + QStringLiteral("/readme.md"), QByteArray("#"));
    writeBytes(folder.file(QStringLiteral("outside.txt")), QByteArray("secret"));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("outside.txt")),
                            source + QStringLiteral("/Чужой.txt")));
    // Runs kalvero-db, waits up to sixty seconds, stores its exit code through code and returns
    // its standard output read as UTF-8.
    auto tool = [&](const QStringList& args, int* code) {
        QProcess p;
        p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The tool is pointed at the folder, or under PostgreSQL at "--connection" followed by the
    // connection string.
    const QString where = TestingPostgres() ? QStringLiteral("--connection") : folder.path();
    QStringList target{where};
    if (TestingPostgres())
        target << folder.connectionString();
    int code = 0;
    // Imports the folder as templates for study 2.
    const QStringList import =
        QStringList{QStringLiteral("templates"), QStringLiteral("import"), source} + target +
        QStringList{QStringLiteral("--study"), QStringLiteral("2")};
    const QString said = tool(import, &code);
    EXPECT_EQ(code, 1); // one file was refused, the others are in
    // The undecodable name is printed with one replacement character for each of its five bytes.
    for (const QString& line :
         {u"skipped .txt: у файла нет имени, только расширение"_s,
          u"skipped \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.txt: имя файла не в кодировке UTF-8"_s,
          u"skipped readme.md: не файл .txt"_s, u"skipped Чужой.txt: ссылка на файл вне папки"_s})
        EXPECT_TRUE(said.contains(line)) << said.toStdString();
    // A second import of the folder adds nothing twice.
    const QString again = tool(import, &code);
    // The second run skips a template whose name and text are already stored.
    EXPECT_TRUE(again.contains(u"skipped Норма.txt: такой шаблон с тем же текстом уже есть"_s))
        << again.toStdString();
    ::unlink(oddName.constData()); // the temporary folder cannot remove what it cannot name
    const QString listed =
        tool(QStringList{QStringLiteral("templates"), QStringLiteral("list")} + target, &code);
    EXPECT_EQ(code, 0);
    // The header line is dropped and each row's leading numeric id and tab removed. Only the two
    // readable templates were stored, listed here with Бронхит first.
    EXPECT_EQ(listed.split(u'\n', Qt::SkipEmptyParts)
                  .mid(1)
                  .replaceInStrings(QRegularExpression(QStringLiteral("^\\d+\t")), QString()),
              (QStringList{QStringLiteral("Бронхит\tcommon\t2\t1\t7"),
                           QStringLiteral("Норма\tcommon\t2\t1\t7")}));
}
