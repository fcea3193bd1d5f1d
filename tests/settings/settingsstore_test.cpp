/*
 * Tests the settings helpers: the conversion between stored margins and the millimetre text shown,
 * typed reads from the program key, and how the settings form loads when one value is bad. Margins
 * are stored in inches with a dot and shown in millimetres with a comma, converted by 25.4. The
 * tests write and remove the real program and page-setup files at SettingsStore's paths, so each
 * case has to clear or rewrite them first. TSettingsForm loads through LoadDocumentSettings and
 * LoadEditorStyle, and each may throw SettingsError after loading what it can.
 */
#include "kalverodatamodule.h"
#include "qtprint.h"
#include "settingsform.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <functional>

#include <gtest/gtest.h>

// For example, 0.75 inches times 25.4 gives 19,05. A stored comma, as in 0,4, is read too and
// gives 10,16.
TEST(SettingsStore, Margins) {
    const std::pair<const char*, const char*> shown[] = {
        {"0.75", "19,05"}, {"1", "25,4"}, {"0.5", "12,7"}, {"0,4", "10,16"}, {"0", "0"},
    };
    for (const auto& [stored, mm] : shown)
        EXPECT_EQ(marginToMillimetres(QString::fromLatin1(stored)), QString::fromUtf8(mm))
            << stored;
    // Spaces are ignored and a trailing comma is allowed. 5 divided by 25.4 is stored to fifteen
    // significant digits as 0.196850393700787.
    const std::pair<const char*, const char*> written[] = {
        {"19,05", "0.75"}, {"19 ,05 ", "0.75"},         {"25,4", "1"},
        {"12,7", "0.5"},   {"5,", "0.196850393700787"},
    };
    for (const auto& [mm, stored] : written)
        EXPECT_EQ(millimetresToMargin(QString::fromUtf8(mm)), QString::fromLatin1(stored)) << mm;
    // Input with no digits, the empty string included, throws instead of storing zero.
    for (const char* bad : {",", "   ,   ", "abc", ""})
        EXPECT_THROW(millimetresToMargin(QString::fromLatin1(bad)), SettingsError) << bad;
    EXPECT_THROW(marginToMillimetres(QStringLiteral("wide")), SettingsError);
}

TEST(SettingsStore, KeysAndTypes) {
    // With the program file removed, programKey(false) returns null instead of creating the file,
    // and the title reads empty.
    QFile::remove(SettingsStore::programFile());
    EXPECT_EQ(SettingsStore::programKey(false), nullptr);
    EXPECT_EQ(SettingsStore::title(), QString());
    {
        // The inner scope destroys the writing key before the key is opened again for reading.
        auto key = SettingsStore::programKey(true);
        ASSERT_TRUE(key);
        key->setValue(QStringLiteral("ProtocolFormat"), 1);
        key->setValue(QStringLiteral("ReportFormat"), QStringLiteral("Excel"));
        key->setValue(QStringLiteral("Title"), QStringLiteral("Протокол \"ФБС\""));
    }
    auto key = SettingsStore::programKey(false);
    ASSERT_TRUE(key);
    EXPECT_EQ(SettingsStore::readInteger(*key, QStringLiteral("ProtocolFormat")), 1);
    // A missing value gives nullopt, while a value that is no integer throws.
    EXPECT_EQ(SettingsStore::readInteger(*key, QStringLiteral("editor_style")), std::nullopt);
    EXPECT_THROW(SettingsStore::readInteger(*key, QStringLiteral("ReportFormat")), SettingsError);
    EXPECT_EQ(SettingsStore::title(), QStringLiteral("Протокол \"ФБС\""));
    EXPECT_EQ(SettingsStore::pageSetupKey(), nullptr); // never created here
}

namespace {

// Parent folders are created first. A failed ASSERT_TRUE returns only from this helper, so the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

} // namespace

// A value that cannot be read takes its default and is reported; every other value still loads.
TEST(SettingsStore, OneBadValueHidesNoOther) {
    // An empty margin string means that edit is expected disabled. An empty pageSetup means no
    // page-setup file is written.
    const struct {
        const char* what;
        const char* program;
        const char* pageSetup;
        const char* reported; // named in the error, or nullptr for none
        int protocolFormat, reportFormat;
        const char* title;
        const char* margins[4]; // left, right, top, bottom shown
        int editorStyle;        // applied
    } cases[] = {
        {"a format of the wrong type",
         "[General]\nProtocolFormat=Word\nReportFormat=2\nTitle=ГКБ № 1\neditor_style=0\n",
         "[General]\nmargin_left=0.75\nmargin_bottom=1\n",
         "ProtocolFormat",
         0,
         2,
         "ГКБ № 1",
         {"19,05", "", "", "25,4"},
         0},
        {"both formats of the wrong type",
         "[General]\nProtocolFormat=x\nReportFormat=y\nTitle=T\n",
         "[General]\nmargin_top=0.5\n",
         "ReportFormat",
         0,
         0,
         "T",
         {"", "", "12,7", ""},
         1},
        {"a margin that is no number",
         "[General]\nProtocolFormat=1\n",
         "[General]\nmargin_left=wide\nmargin_right=1\nmargin_top=0.5\n",
         "wide",
         1,
         0,
         "",
         {"19,05", "25,4", "12,7", ""},
         1},
        {"an editor style of the wrong type",
         "[General]\nReportFormat=1\neditor_style=Лист\n",
         "",
         "editor_style",
         0,
         1,
         "",
         {"", "", "", ""},
         1},
    };
    for (const auto& c : cases) {
        // Removing the page-setup file keeps an earlier case's file out of a case that writes
        // none. The program file is overwritten every time.
        QFile::remove(SettingsStore::pageSetupFile());
        writeFile(SettingsStore::programFile(), QByteArray(c.program));
        if (*c.pageSetup)
            writeFile(SettingsStore::pageSetupFile(), QByteArray(c.pageSetup));
        TKalveroDataModule dm;
        TSettingsForm form(dm);
        // The value -1 shows whether applyEditorStyle ran at all. The cases expect style 1 when
        // the value is absent or unreadable, and the stored 0 otherwise.
        int applied = -1;
        form.applyEditorStyle = [&applied](int style) { applied = style; };
        QStringList errors;
        // Each load runs in its own try, so an error from the document settings still lets the
        // editor style load.
        for (const auto& load : {std::function<void()>([&form] { form.LoadDocumentSettings(); }),
                                 std::function<void()>([&form] { form.LoadEditorStyle(); })}) {
            try {
                load();
            } catch (const SettingsError& e) {
                errors << QString::fromUtf8(e.what());
            }
        }
        // One error per case: with both formats bad, the single message names ReportFormat. A bad
        // left margin names the stored text, and the edit still shows 19,05.
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1) << c.what;
            EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.reported))) << c.what;
        } else {
            EXPECT_TRUE(errors.isEmpty()) << c.what;
        }
        EXPECT_EQ(form.ProtocolFormat(), c.protocolFormat) << c.what;
        EXPECT_EQ(form.ReportFormat(), c.reportFormat) << c.what;
        EXPECT_EQ(form.TitleEdit->text(), QString::fromUtf8(c.title)) << c.what;
        const QLineEdit* edits[] = {form.MaskEditLeft, form.MaskEditRight, form.MaskEditTop,
                                    form.MaskEditBottom};
        // Margins missing from the page setup leave their edit disabled, and only enabled edits
        // have their text checked.
        for (int m = 0; m < 4; ++m) {
            EXPECT_EQ(edits[m]->isEnabled(), *c.margins[m] != 0) << c.what << ' ' << m;
            if (*c.margins[m]) {
                EXPECT_EQ(edits[m]->text(), QString::fromUtf8(c.margins[m])) << c.what << ' ' << m;
            }
        }
        EXPECT_EQ(applied, c.editorStyle) << c.what;
    }
}
