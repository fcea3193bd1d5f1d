#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// A stored setting that cannot be read as what it must be.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The program's own settings ("Lumora/Kalvero 1.1") and the page setup that the print window
// uses, each a file under the user's configuration folder (XDG_CONFIG_HOME).
class SettingsStore {
public:
    static QString programFile();
    static QString pageSetupFile();

    // The program key: nullptr when it does not exist and `create` is false.
    static std::unique_ptr<QSettings> programKey(bool create);
    // The page-setup key: nullptr when it does not exist; it is never created here.
    static std::unique_ptr<QSettings> pageSetupKey();

    // An integer value, or nothing when absent. Throws SettingsError for another type.
    static std::optional<int> readInteger(const QSettings& key, const QString& name);
    // A string value, or nothing when absent.
    static std::optional<QString> readString(const QSettings& key, const QString& name);

    // The title printed on protocols; empty when there is none.
    static QString title();

    // The paper documents are laid out for: the program key's "Paper" ("A4", "A3", "A5",
    // "Letter", "Legal"), A4 when it is absent or unknown.
    static QString paper();
    // Whether the page setup turns the page ("orientation" 2).
    static bool landscape();

    // The page header and footer codes a print window starts with.
    static const QString kDefaultHeader, kDefaultFooter;
    // A stored header or footer as it is used: the English defaults of earlier versions read
    // as today's.
    static QString pageCode(const QString& stored);
};

// Inches as stored ("0.75") to millimetres as shown ("19,05"). Throws SettingsError.
QString marginToMillimetres(const QString& inches);
// Millimetres as typed ("19,05", blanks of the mask allowed) to inches ("0.75"). Throws.
QString millimetresToMargin(const QString& millimetres);
