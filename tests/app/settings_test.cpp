/*
 * Exercises the settings dialog end to end through a Department fixture. Each test builds a
 * department database and main form, opens the dialog from the tool bar, acts in it from a modal
 * hook, then reads the INI files back with fresh QSettings objects or queries the database. Two
 * stores are checked: the program file, which holds the dialog's own values, and the page-setup
 * file, where only keys already present are rewritten. Errors surface through the fixture's
 * scripted prompts, counted by kind. The layout tests save screenshots while comparing widget
 * sizes with their size hints.
 */
#include "control.h"
#include "department.h"
#include "printform.h"
#include "protocolpanel.h"
#include "qtprint.h"
#include "settingsform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

using Kind = ScriptedPrompts::Shown::Kind;

// The folder is created first because the page-setup file may sit in a directory a fresh
// department does not have yet. Truncate makes the content replace any earlier file whole, so a
// test sees exactly the keys it wrote.
void writePageSetup(const QString& content) {
    QDir().mkpath(QFileInfo(SettingsStore::pageSetupFile()).path());
    QFile f(SettingsStore::pageSetupFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content.toUtf8());
}

// Each call makes a new QSettings, so it reads the file as it is on disk now and a check after the
// dialog closes sees what the dialog wrote.
QStringList keysOf(const QString& file) {
    QSettings s(file, QSettings::IniFormat);
    return s.allKeys();
}

// An absent key gives an empty string, because an invalid QVariant converts to empty. Tests that
// must tell absent from empty use keysOf instead.
QString valueOf(const QString& file, const QString& key) {
    QSettings s(file, QSettings::IniFormat);
    return s.value(key).toString();
}

// Opens the settings dialog from the tool bar and lets `act` work in it.
void inSettings(TKalveroForm& f, std::function<void(TSettingsForm&)> act) {
    // The hook is registered before the trigger because opening the dialog blocks in its modal
    // loop and the hook runs inside it. Every act lambda here ends with a click on one of the
    // dialog's buttons.
    whenModal([act](QWidget* modal) { act(*qobject_cast<TSettingsForm*>(modal)); });
    findControl<QAction>(f, "SettingsAction")->trigger();
}

void pick(TRadioGroup* group, int index) {
    // The index is the button's id in the Qt button group, not its position among the children.
    // click() goes through the same path a user click takes.
    group->group->button(index)->click();
}

// The caption must match exactly; when no button has it, the result is nullptr.
QPushButton* letterButton(TSettingsForm& s, const QString& letter) {
    for (QPushButton* b : s.LetterButtons)
        if (b->text() == letter)
            return b;
    return nullptr;
}

} // namespace

// A department opened for the first time: formats and title keep their defaults and the editor
// style is 1. Opening the main form writes no settings, creates no page-setup file and shows no
// prompt.
TEST(Settings, TheFirstStart) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->ProtocolFormat(), 0);
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->ReportFormat(), 0);
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->TitleEdit->text(), QString());
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->EditorStyle(), 1);
    // The program adds nothing to what the department was given.
    EXPECT_EQ(keysOf(SettingsStore::programFile()), QStringList{QStringLiteral("Backup/Copies")});
    EXPECT_FALSE(QFile::exists(SettingsStore::pageSetupFile()));
    // With no page-setup file every margin key is absent, so its edit stays disabled.
    EXPECT_FALSE(findControl<TSettingsForm>(f, "SettingsForm")->MaskEditLeft->isEnabled());
    EXPECT_TRUE(d.prompts.shown.empty());
}

TEST(Settings, GarbageIsReportedAndTheProgramStarts) {
    // ProtocolFormat holds a word where an integer is expected; the other two keys are valid.
    Department d({}, {},
                 QByteArray("[General]\nProtocolFormat=Word\nReportFormat=1\neditor_style=0\n"));
    ASSERT_TRUE(d.program.mainWindow);
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    // The program window exists and one error names the key that failed, so a bad value is
    // reported rather than stopping the start.
    EXPECT_TRUE(d.prompts.texts(Kind::Error)[0].contains(QStringLiteral("ProtocolFormat")));
    // The unparsable value falls back to 0, its default.
    EXPECT_EQ(findControl<TSettingsForm>(d.f(), "SettingsForm")->ProtocolFormat(), 0);
    EXPECT_EQ(findControl<TSettingsForm>(d.f(), "SettingsForm")->EditorStyle(),
              0); // the rest still loads
}

TEST(Settings, PageSetupValuesAreEditedOnlyWhereTheyExist) {
    Department d({}, {});
    // The page setup holds inches: left 0.75, top 1, a header, and an orientation that is no
    // number. Right, bottom and footer are missing.
    writePageSetup(
        QStringLiteral("[General]\nmargin_left=0.75\nmargin_top=1\nheader=&w&bPage &p of &P\n"
                       "orientation=x\n"));
    TKalveroForm& f = d.f();
    inSettings(f, [](TSettingsForm& s) {
        // Margins are shown in millimetres with a decimal comma. For example 0.75 × 25.4 = 19.05
        // shows as 19,05, and 1 × 25.4 shows as 25,4.
        EXPECT_EQ(s.MaskEditLeft->displayText(), QStringLiteral("19,05"));
        EXPECT_EQ(s.MaskEditTop->displayText(), QStringLiteral("25,4"));
        // The header's English words are shown in Russian; the & codes stay as they are.
        EXPECT_EQ(s.HeaderEdit->text(), QStringLiteral("&w&bСтр. &p из &P"));
        EXPECT_TRUE(s.MaskEditLeft->isEnabled());
        // Only keys present in the file get an enabled edit. Right is missing, and orientation,
        // not being a number, counts as missing too.
        EXPECT_FALSE(s.MaskEditRight->isEnabled());
        EXPECT_FALSE(s.OrientationRadioGroup->box->isEnabled()); // not a number: absent
        s.SettingsPageControl->setCurrentWidget(s.PrintTabSheet);
        s.MaskEditTop->setText(QStringLiteral("12,7"));
        s.TitleEdit->setText(QStringLiteral("ГКБ № 1"));
        // The default button resets the title to empty and the top margin to 19,05 mm, that is
        // 0.75 inch, without writing anything. The next lines put the values back before the save.
        s.SetDefaultButton->click();
        EXPECT_EQ(s.TitleEdit->text(), QString());
        EXPECT_EQ(s.MaskEditTop->text(), QStringLiteral("19,05"));
        s.TitleEdit->setText(QStringLiteral("ГКБ № 1"));
        s.MaskEditTop->setText(QStringLiteral("25,4"));
        // Saving rewrites only the keys that were present. 25,4 mm / 25.4 = 1, so margin_top stays
        // 1, and left was not touched and stays 0.75.
        s.SetPrinterButton->click();
    });
    const QString page = SettingsStore::pageSetupFile();
    EXPECT_EQ(valueOf(page, QStringLiteral("margin_left")), QStringLiteral("0.75"));
    EXPECT_EQ(valueOf(page, QStringLiteral("margin_top")), QStringLiteral("1"));
    // The header is written back in its shown, Russian form, not in the form the file held.
    EXPECT_EQ(valueOf(page, QStringLiteral("header")), QStringLiteral("&w&bСтр. &p из &P"));
    // Orientation had no editable value, so its text is left as it was.
    EXPECT_EQ(valueOf(page, QStringLiteral("orientation")), QStringLiteral("x"));
    // Absent keys stay absent after the save, even though their edits exist in the dialog.
    for (const char* absent : {"margin_right", "margin_bottom", "footer"})
        EXPECT_FALSE(keysOf(page).contains(QString::fromLatin1(absent))) << absent;
    EXPECT_EQ(valueOf(SettingsStore::programFile(), QStringLiteral("Title")),
              QStringLiteral("ГКБ № 1"));
    // The shown format is written along with the title, although it was never changed.
    EXPECT_EQ(valueOf(SettingsStore::programFile(), QStringLiteral("ProtocolFormat")),
              QStringLiteral("0"));
    // SettingsStore gives the new title at once, so the rest of the program sees it after the
    // dialog closes.
    EXPECT_EQ(SettingsStore::title(), QStringLiteral("ГКБ № 1"));
}

TEST(Settings, AMarginThatDoesNotParseStopsTheSaveThere) {
    Department d({}, {});
    // Left, right and top are present, bottom is missing, and a footer exists, so the save has
    // several keys to reach in turn.
    writePageSetup(
        QStringLiteral("[General]\nmargin_left=0.75\nmargin_right=0.75\nmargin_top=0.75\n"
                       "footer=a\n"));
    TKalveroForm& f = d.f();
    inSettings(f, [](TSettingsForm& s) {
        s.TitleEdit->setText(QStringLiteral("Новый"));
        s.FooterEdit->setText(QStringLiteral("&d"));
        s.MaskEditLeft->setText(QStringLiteral("25,4"));
        // A cleared margin does not parse, so the save stops at it with one error.
        s.MaskEditRight->clear();
        s.MaskEditTop->setText(QStringLiteral("12,7"));
        s.SetPrinterButton->click();
    });
    ASSERT_EQ(d.prompts.count(Kind::Error), 1);
    const QString page = SettingsStore::pageSetupFile();
    // The footer and the left margin are written before the right margin fails: 25,4 mm became 1
    // inch. Top keeps 0.75 instead of becoming 0.5 (12,7 mm), because the save stopped at the
    // right margin before reaching it.
    EXPECT_EQ(valueOf(page, QStringLiteral("footer")), QStringLiteral("&d"));
    EXPECT_EQ(valueOf(page, QStringLiteral("margin_left")), QStringLiteral("1"));
    EXPECT_EQ(valueOf(page, QStringLiteral("margin_right")), QStringLiteral("0.75"));
    EXPECT_EQ(valueOf(page, QStringLiteral("margin_top")), QStringLiteral("0.75"));
    // The title lives in the program file and is written even though the page-setup save stopped.
    EXPECT_EQ(valueOf(SettingsStore::programFile(), QStringLiteral("Title")),
              QStringLiteral("Новый"));
}

TEST(Settings, AFormatLeftWithCancelIsUsedUntilTheNextOpening) {
    Department d({}, {});
    TKalveroForm& f = d.f();
    inSettings(f, [](TSettingsForm& s) {
        // Button id 1 of the protocol format group is chosen, then the dialog is left with Cancel.
        pick(s.ProtocolFormatRadioGroup, 1);
        s.CancelButton->click();
    });
    // The choice stays on the form in memory although Cancel wrote nothing: the key is still
    // missing from the program file.
    EXPECT_EQ(findControl<TSettingsForm>(f, "SettingsForm")->ProtocolFormat(), 1);
    EXPECT_FALSE(keysOf(SettingsStore::programFile()).contains(QStringLiteral("ProtocolFormat")));
    inSettings(f, [](TSettingsForm& s) {
        EXPECT_EQ(s.ProtocolFormat(), 1); // nothing stored: the design default stays in memory
        s.CancelButton->click();
    });
}

TEST(Settings, TheFilterPage) {
    // Two patients whose surnames start with different letters, so a filter by one letter leaves
    // exactly one of them.
    Department d({{1, "Борисов", "М", 1}, {2, "Алексеев", "М", 1}}, {});
    TKalveroForm& f = d.f();
    inSettings(f, [](TSettingsForm& s) {
        // There are 33 buttons: one per letter plus a last one for all patients, which is bold
        // while no letter is chosen.
        EXPECT_EQ(s.LetterButtons.size(), 33);
        EXPECT_EQ(s.LetterButtons.last()->text(), QStringLiteral("Все"));
        EXPECT_TRUE(s.LetterButtons.last()->font().bold());
        letterButton(s, QStringLiteral("Б"))->click();
        // Choosing a letter underlines it and takes the bold from the all button, so the chosen
        // filter is marked.
        EXPECT_TRUE(letterButton(s, QStringLiteral("Б"))->font().underline());
        EXPECT_FALSE(s.LetterButtons.last()->font().bold());
        s.CancelButton->click();
    });
    // Cancel applies nothing: both patients are still listed.
    EXPECT_EQ(d.patientNames().size(), 2);
    inSettings(f, [](TSettingsForm& s) {
        letterButton(s, QStringLiteral("Б"))->click();
        s.SetFilterButton->click();
    });
    // Only the filter button applies the letter. The form's state keeps it, and the patient list
    // shrinks to the one surname starting with it.
    EXPECT_EQ(f.State().filter().letter, QStringLiteral("Б"));
    EXPECT_EQ(d.patientNames(), QStringList{QStringLiteral("Борисов")});

    // The department page stores the head and applies no filter.
    inSettings(f, [](TSettingsForm& s) {
        EXPECT_EQ(s.OtdelenieNameEdit->text(), QStringLiteral("Эндоскопическое отделение"));
        // A letter is picked here too, but OK on this page applies no filter, as the check after
        // the dialog shows.
        letterButton(s, QStringLiteral("А"))->click();
        s.OtdelenieHeadEdit->setText(QStringLiteral("Кузнецов И.И."));
        s.OKButton->click();
    });
    EXPECT_EQ(f.State().filter().letter, QStringLiteral("Б"));
    // The head is read straight from the Otdelenie table through the program's own connection, so
    // the check sees what was stored.
    QSqlQuery q(d.program.dataModule->ADOConnection.handle());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT OtdelenieHead FROM Otdelenie WHERE OtdelenieID=1")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("Кузнецов И.И."));
}

TEST(Settings, EditorStylesKeepEveryField) {
    // One protocol with text, age, address and a biopsy, plus one conclusion row below it, so each
    // kind of field has a value to keep across the style switch.
    Department d({{1, "Орлов Олег", "М", 1}},
                 {{1,
                   1,
                   1,
                   12,
                   QDate(2026, 3, 5),
                   0,
                   {{"ProtocolText", QStringLiteral("Слизистая розовая.")},
                    {"Vozrast", 61},
                    {"Adres", QStringLiteral("г. Тверь")},
                    {"Biopsia", QStringLiteral("ДА")}}}});
    d.sql(QStringLiteral("INSERT INTO Zakluchenie VALUES (1, 1, 'Норма.', 1, 1, 1)"));
    TKalveroForm& f = d.f();
    // 800 × 575 is the smallest size the form is made for. The screenshot records the two-page
    // layout before the switch.
    f.resize(800, 575);
    f.show();
    d.openPatient(d.patientNode(QStringLiteral("Орлов Олег")));
    d.click(d.patientNode(QStringLiteral("Орлов Олег"))->child(0));
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    f.grab().save(shots + QStringLiteral("/two-pages.png"));

    inSettings(f, [](TSettingsForm& s) {
        s.SettingsPageControl->setCurrentWidget(s.EditorTabSheet);
        EXPECT_EQ(s.CancelButton->text(), QStringLiteral("Закрыть"));
        // Picking style 0 writes editor_style at once, before the dialog is closed. On this page
        // the cancel button is captioned as a close button.
        pick(s.EditorStyleRadioGroup, 0);
        EXPECT_EQ(valueOf(SettingsStore::programFile(), QStringLiteral("editor_style")),
                  QStringLiteral("0"));
        s.CancelButton->click();
    });
    // A tab hidden with setTabVisible stays in the widget, so visibility is checked through its
    // index.
    auto tabShown = [&f](QWidget* tab) {
        return findControl<QTabWidget>(f, "ProtocolPageControl")
            ->isTabVisible(findControl<QTabWidget>(f, "ProtocolPageControl")->indexOf(tab));
    };
    // Style 0 shows the document page alone and moves the header fields and the protocol text into
    // its panel.
    EXPECT_TRUE(tabShown(findControl<QWidget>(f, "DocumentTabSheet")));
    EXPECT_FALSE(tabShown(findControl<QWidget>(f, "HeaderTabSheet")));
    EXPECT_FALSE(tabShown(findControl<QWidget>(f, "TextTabSheet")));
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->parentWidget(),
              findControl<QWidget>(f, "DocumentPanel"));
    EXPECT_TRUE(findControl<QWidget>(f, "DocumentPanel")
                    ->isAncestorOf(findControl<QPlainTextEdit>(f, "ProtocolMemo")));
    EXPECT_EQ(findControl<QPlainTextEdit>(f, "ProtocolMemo")->toPlainText(),
              QStringLiteral("Слизистая розовая."));
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->text(), QStringLiteral("61"));
    EXPECT_EQ(findControl<QListWidget>(f, "ZakluchenieListBox")->count(), 1);
    // Moving fields between pages does not count as a change of the protocol.
    EXPECT_TRUE(f.State().saved());
    // The sheet keeps the order of the printed form.
    EXPECT_LT(findControl<QLineEdit>(f, "IssledovanieEdit1")->y(),
              findControl<QLineEdit>(f, "FIOEdit")->y());
    // Fields on one printed line share their y; a field further down has a larger y.
    EXPECT_EQ(findControl<QLineEdit>(f, "VozrastMaskEdit")->y(),
              findControl<QLineEdit>(f, "PolEdit1")->y());
    EXPECT_EQ(findControl<QLineEdit>(f, "KartaEdit1")->y(),
              findControl<QLineEdit>(f, "IstorEdit")->y());
    EXPECT_EQ(findControl<QComboBox>(f, "BiopsiaComboBox")->y(),
              findControl<QComboBox>(f, "SanatsComboBox")->y());
    EXPECT_LT(findControl<QComboBox>(f, "BiopsiaComboBox")->y(),
              findControl<QComboBox>(f, "LechebComboBox")->y());
    QApplication::processEvents();
    f.grab().save(shots + QStringLiteral("/sheet.png"));

    // Nothing of the page is cut off or covered: each procedure box after its label, inside the
    // page, and the conclusions' buttons too (the view scrolls to them).
    f.resize(800, 575); // the smallest screen it is made for
    QApplication::processEvents();
    QWidget* page = findControl<QWidget>(f, "DocumentPanel");
    for (QComboBox* box : procedureBoxes(f)) {
        // Each procedure box's label is found from the box's name: BiopsiaComboBox gives Biopsia,
        // then BiopsiaSheetLabel.
        const QString name = box->objectName().replace(QStringLiteral("ComboBox"), QString());
        auto* label = findControl<QLabel>(f, (name + QStringLiteral("SheetLabel")).toLatin1());
        // The box must end inside the page, and its label must end before the box begins.
        EXPECT_LE(box->geometry().right(), page->width()) << name.toStdString();
        EXPECT_LE(label->geometry().right(), box->x()) << name.toStdString();
    }
    for (const char* name : {"ZakluchenieAddButton", "ZakluchenieDelButton"}) {
        auto* b = findControl<QPushButton>(f, name);
        // mapTo brings the button's right edge into page coordinates, since the buttons sit deeper
        // inside the panel.
        EXPECT_LE(b->mapTo(page, QPoint(b->width(), 0)).x(), page->width()) << name;
    }

    // Editing still works on the sheet, and a study without lavage hides its page label too.
    findControl<QLineEdit>(f, "ProtocolNomerEdit")->setText(QStringLiteral("13"));
    // Typing on the sheet marks the protocol unsaved, as typing on the tab pages does.
    EXPECT_FALSE(f.State().saved());
    auto* smivLabel = findControl<QLabel>(f, "SmivSheetLabel");
    EXPECT_FALSE(smivLabel->isHidden());
    // The protocol is marked saved here so the final check shows that switching styles does not
    // itself mark a change.
    f.SetSaved(true);
    // A study without lavage hides the lavage box, and on the sheet its label too.
    f.IssledovanieComboBoxChange(QStringLiteral("Фиброэзофагогастродуоденоскопия"));
    EXPECT_TRUE(smivLabel->isHidden());
    EXPECT_TRUE(findControl<QComboBox>(f, "SmivComboBox")->isHidden());

    // Back and forth: the page starts at the top again, nothing is lost.
    findControl<QScrollArea>(f, "DocumentScroll")
        ->verticalScrollBar()
        ->setValue(findControl<QScrollArea>(f, "DocumentScroll")->verticalScrollBar()->maximum());
    // The view was scrolled to the bottom first, so the return to style 0 below can show the
    // scroll reset.
    findControl<TProtocolPanel>(f, "ProtocolPanel")->applyEditorStyle(1);
    EXPECT_TRUE(tabShown(findControl<QWidget>(f, "HeaderTabSheet")));
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->parentWidget(),
              findControl<QWidget>(f, "HeaderBody"));
    // The typed number and the hidden lavage box survive the move back to the header tab; the
    // underline belongs to style 0 only.
    EXPECT_EQ(findControl<QLineEdit>(f, "ProtocolNomerEdit")->text(), QStringLiteral("13"));
    EXPECT_TRUE(findControl<QComboBox>(f, "SmivComboBox")->isHidden());
    EXPECT_FALSE(findControl<QLineEdit>(f, "ProtocolNomerEdit")->font().underline());
    findControl<TProtocolPanel>(f, "ProtocolPanel")->applyEditorStyle(0);
    // Applying style 0 puts the scroll position back at the top.
    EXPECT_EQ(findControl<QScrollArea>(f, "DocumentScroll")->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(findControl<QLineEdit>(f, "ProtocolNomerEdit")->font().underline());
    EXPECT_TRUE(f.State().saved());
}

// Every page of the dialog at the size it opens with, as pictures under build/tests/screenshots:
// each group as tall as its contents need, no caption cut, every page's tab in view.
TEST(Settings, EveryPageFitsTheDialog) {
    Department d({}, {});
    // Every margin, header, footer and orientation key is present, so every page-setup edit is
    // enabled and takes its full size.
    writePageSetup(QStringLiteral("[General]\norientation=2\nheader=&w\nfooter=&d\n"
                                  "margin_left=0.75\nmargin_right=0.75\nmargin_top=0.75\n"
                                  "margin_bottom=0.75\n"));
    TKalveroForm& f = d.f();
    f.show();
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    // The flag is set inside the hook, so the test fails if the dialog never opened and none of
    // the checks ran.
    bool opened = false;
    inSettings(f, [&](TSettingsForm& s) {
        opened = true;
        EXPECT_LT(s.minimumWidth(), s.maximumWidth()) << "the user can make it wider";
        EXPECT_LT(s.minimumHeight(), s.maximumHeight()) << "the user can make it taller";
        // The minimum size is at least what the layout asks for and below the maximum, so the
        // dialog opens whole and can still grow.
        EXPECT_GE(s.minimumWidth(), s.minimumSizeHint().width());
        EXPECT_GE(s.minimumHeight(), s.minimumSizeHint().height());
        QTabWidget* pages = s.SettingsPageControl;
        auto* bar = pages->findChild<QTabBar*>();
        ASSERT_TRUE(bar);
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            const QPixmap shot = s.grab(); // lays the page out as it is shown
            const QString page = pages->widget(i)->objectName();
            shot.save(shots + QStringLiteral("/settings-%1.png").arg(page));
            // Each tab's rectangle must lie within the bar and be at least as wide as its
            // caption's text.
            const QRect tab = bar->tabRect(i);
            EXPECT_TRUE(bar->rect().contains(tab)) << page.toStdString();
            EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(pages->tabText(i)))
                << page.toStdString();
            // Group boxes must reach their size hint in height and their minimum hint in width.
            // Push buttons need 8 pixels beyond their text's advance, while radio buttons and
            // check boxes need their size hint, indicator included.
            for (QGroupBox* box : pages->widget(i)->findChildren<QGroupBox*>()) {
                const std::string name = (page + u'/' + box->title()).toStdString();
                EXPECT_GE(box->height(), box->sizeHint().height()) << name;
                EXPECT_GE(box->width(), box->minimumSizeHint().width()) << name;
            }
            // Radio buttons and check boxes whole; push buttons with room for their texts.
            for (QAbstractButton* b : pages->widget(i)->findChildren<QAbstractButton*>())
                EXPECT_GE(b->width(), qobject_cast<QPushButton*>(b)
                                          ? b->fontMetrics().horizontalAdvance(b->text()) + 8
                                          : b->sizeHint().width())
                    << b->text().toStdString();
            for (QLabel* l : pages->widget(i)->findChildren<QLabel*>())
                EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
        }
        // The tab bar shows its scroll arrows only when the tabs do not fit, so hidden arrows mean
        // every tab is in view.
        for (auto* scroll : bar->findChildren<QToolButton*>())
            EXPECT_FALSE(scroll->isVisible()) << "a page hidden behind the tab bar's arrows";
        // The formats say what opens the document: the print window or LibreOffice.
        for (QRadioButton* r : s.PrintTabSheet->findChildren<QRadioButton*>())
            EXPECT_FALSE(r->text().contains(QStringLiteral("Microsoft")))
                << r->text().toStdString();
        s.CancelButton->click();
    });
    EXPECT_TRUE(opened);
}

// The question after printing: its title readable in the window's title bar, its buttons with
// room around their texts.
TEST(Settings, TheConfirmationIsReadable) {
    Department d({}, {});
    // The print-result confirmation is created over the main form and shown modeless, so its
    // geometry can be measured.
    TPrintResultForm confirmation(&d.f());
    confirmation.show();
    const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(shots);
    confirmation.grab().save(shots + QStringLiteral("/confirmation.png"));
    // A title bar gives the title what its icon and buttons leave: four of their squares less.
    QFont title = confirmation.font();
    // The title is measured in bold. For example, a width of 400 pixels leaves 400 − 4 × 30 = 280
    // pixels for it.
    title.setBold(true);
    EXPECT_GE(confirmation.width() - 4 * 30,
              QFontMetrics(title).horizontalAdvance(confirmation.windowTitle()));
    // Two buttons of their own size with room between and around them, not a wall of buttons.
    for (QPushButton* b : {confirmation.YesButton, confirmation.NoButton})
        EXPECT_GE(b->width(), b->sizeHint().width());
    // Both buttons together may take at most three quarters of the width: at 400 pixels their
    // widths sum to at most 300.
    EXPECT_LE(4 * (confirmation.YesButton->width() + confirmation.NoButton->width()),
              3 * confirmation.width());
    // The comment label must be wide enough for its whole text.
    EXPECT_GE(confirmation.ResultCommentLabel->width(),
              confirmation.ResultCommentLabel->sizeHint().width());
}

// The pictures of the printed protocol: stored with the document's settings, read at start; a
// value out of range takes the nearest allowed, one that is no number its default and is named.
TEST(Settings, ThePicturesOfTheProtocol) {
    {
        Department d({}, {});
        TKalveroForm& f = d.f();
        auto* form = findControl<TSettingsForm>(f, "SettingsForm");
        // With no key stored, the defaults are two pictures per row, height 60, and captions on.
        EXPECT_EQ(form->PicturesPerRow(), 2);
        EXPECT_EQ(form->PictureHeight(), 60);
        EXPECT_TRUE(form->PictureCaptions());
        inSettings(f, [](TSettingsForm& s) {
            s.SettingsPageControl->setCurrentWidget(s.PrintTabSheet);
            // The dialog is resized to its size hint before the screenshot, so the picture shows
            // the page at its natural size.
            s.resize(s.sizeHint());
            const QString shots = QStringLiteral(KALVERO_TEST_OUTPUT_DIR "/screenshots");
            QDir().mkpath(shots);
            s.grab().save(shots + QStringLiteral("/settings-document.png"));
            s.PicturesPerRowEdit->setValue(3);
            s.PictureHeightEdit->setValue(45);
            // Clicking the check box turns captions off, which is stored as 0.
            s.PictureCaptionsCheckBox->click();
            s.SetPrinterButton->click();
        });
        const QString file = SettingsStore::programFile();
        EXPECT_EQ(valueOf(file, QStringLiteral("PicturesPerRow")), QStringLiteral("3"));
        EXPECT_EQ(valueOf(file, QStringLiteral("PictureHeight")), QStringLiteral("45"));
        EXPECT_EQ(valueOf(file, QStringLiteral("PictureCaptions")), QStringLiteral("0"));
        // The form in memory takes the new height at once.
        EXPECT_EQ(form->PictureHeight(), 45);
    }
    // The first department was destroyed at the closing brace; this one starts with its own
    // program file. Seven pictures per row is above the range, and the height is no integer.
    Department d({}, {}, "[General]\nPicturesPerRow=7\nPictureHeight=abc\nPictureCaptions=0\n");
    auto* form = findControl<TSettingsForm>(d.f(), "SettingsForm");
    // Out of range, the value takes the nearest allowed one, here 3. The non-integer height keeps
    // its default of 60 and is named in the only error, while captions 0 still loads.
    EXPECT_EQ(form->PicturesPerRow(), 3);
    EXPECT_EQ(form->PictureHeight(), 60);
    EXPECT_FALSE(form->PictureCaptions());
    EXPECT_EQ(d.prompts.texts(Kind::Error),
              QStringList{QStringLiteral(
                  "Значение \"abc\" параметра PictureHeight не является целым числом")});
}
