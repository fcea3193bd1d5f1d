#include "qtprint.h"
#include "settingsstore.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(SettingsStore, Margins) {
    const std::pair<const char*, const char*> shown[] = {
        {"0.75", "19,05"}, {"1", "25,4"}, {"0.5", "12,7"}, {"0,4", "10,16"}, {"0", "0"},
    };
    for (const auto& [stored, mm] : shown)
        EXPECT_EQ(marginToMillimetres(QString::fromLatin1(stored)), QString::fromUtf8(mm))
            << stored;
    const std::pair<const char*, const char*> written[] = {
        {"19,05", "0.75"}, {"19 ,05 ", "0.75"},         {"25,4", "1"},
        {"12,7", "0.5"},   {"5,", "0.196850393700787"},
    };
    for (const auto& [mm, stored] : written)
        EXPECT_EQ(millimetresToMargin(QString::fromUtf8(mm)), QString::fromLatin1(stored)) << mm;
    for (const char* bad : {",", "   ,   ", "abc", ""})
        EXPECT_THROW(millimetresToMargin(QString::fromLatin1(bad)), SettingsError) << bad;
    EXPECT_THROW(marginToMillimetres(QStringLiteral("wide")), SettingsError);
}

TEST(SettingsStore, KeysAndTypes) {
    QFile::remove(SettingsStore::programFile());
    EXPECT_EQ(SettingsStore::programKey(false), nullptr);
    EXPECT_EQ(SettingsStore::title(), QString());
    {
        auto key = SettingsStore::programKey(true);
        ASSERT_TRUE(key);
        key->setValue(QStringLiteral("ProtocolFormat"), 1);
        key->setValue(QStringLiteral("ReportFormat"), QStringLiteral("Excel"));
        key->setValue(QStringLiteral("Title"), QStringLiteral("Протокол \"ФБС\""));
    }
    auto key = SettingsStore::programKey(false);
    ASSERT_TRUE(key);
    EXPECT_EQ(SettingsStore::readInteger(*key, QStringLiteral("ProtocolFormat")), 1);
    EXPECT_EQ(SettingsStore::readInteger(*key, QStringLiteral("editor_style")), std::nullopt);
    EXPECT_THROW(SettingsStore::readInteger(*key, QStringLiteral("ReportFormat")), SettingsError);
    EXPECT_EQ(SettingsStore::title(), QStringLiteral("Протокол \"ФБС\""));
    EXPECT_EQ(SettingsStore::pageSetupKey(), nullptr); // never created here
}
