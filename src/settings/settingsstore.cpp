/*
 * Locates the two INI files under the user's generic configuration folder, opens them with
 * QSettings and turns stored text into typed values. Absent values come back as nothing or a fixed
 * default, while present but unparsable text raises SettingsError. Margins are stored in inches
 * with a point and shown in millimetres with a comma, both converters relying on parseDecimal.
 */
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace {

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Lumora");
}

std::unique_ptr<QSettings> open(const QString& file) {
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The shortest text of at most 15 significant digits, as the settings have always held it.
QString general(double v) {
    return QString::number(v, 'g', 15);
}

// The error quotes the caller's original text, not the rewritten one; empty text and results of
// infinity or NaN are rejected along with non-numeric text.
double parseDecimal(QString s, QChar separator, const QString& original) {
    if (separator != u'.')
        s.replace(separator, u'.');
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || s.isEmpty() || !std::isfinite(v))
        throw SettingsError(QStringLiteral("\"%1\" не является правильным числом").arg(original));
    return v;
}

} // namespace

QString SettingsStore::programFile() {
    return configFolder() + QStringLiteral("/Kalvero 1.1.ini");
}

QString SettingsStore::pageSetupFile() {
    return configFolder() + QStringLiteral("/PageSetup.ini");
}

std::unique_ptr<QSettings> SettingsStore::programKey(bool create) {
    const QString file = programFile();
    if (!QFileInfo::exists(file)) {
        if (!create)
            return nullptr;
        // The key exists from the first start on, even while it holds no value.
        QDir().mkpath(QFileInfo(file).path());
        // Opening for append creates the empty file so later calls find it; if it cannot be
        // created the caller gets nullptr.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return nullptr;
    }
    return open(file);
}

std::unique_ptr<QSettings> SettingsStore::pageSetupKey() {
    const QString file = pageSetupFile();
    return QFileInfo::exists(file) ? open(file) : nullptr;
}

std::optional<int> SettingsStore::readInteger(const QSettings& key, const QString& name) {
    if (!key.contains(name))
        return std::nullopt;
    // Trimmed, so " 12 " reads as 12.
    const QString text = key.value(name).toString().trimmed();
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw SettingsError(QStringLiteral("Значение \"%1\" параметра %2 не является целым числом")
                                .arg(text, name));
    return v;
}

std::optional<QString> SettingsStore::readString(const QSettings& key, const QString& name) {
    if (!key.contains(name))
        return std::nullopt;
    return key.value(name).toString();
}

QString SettingsStore::title() {
    const auto key = programKey(false);
    if (!key)
        return QString();
    return readString(*key, QStringLiteral("Title")).value_or(QString());
}

QString SettingsStore::paper() {
    static const QStringList known{QStringLiteral("A4"), QStringLiteral("A3"), QStringLiteral("A5"),
                                   QStringLiteral("Letter"), QStringLiteral("Legal")};
    const auto key = programKey(false);
    const QString v =
        key ? readString(*key, QStringLiteral("Paper")).value_or(QString()) : QString();
    // Matching ignores blanks and case and returns the canonical spelling, so " letter " gives
    // "Letter"; anything else falls to "A4".
    for (const QString& k : known)
        if (v.trimmed().compare(k, Qt::CaseInsensitive) == 0)
            return k;
    return known[0];
}

bool SettingsStore::landscape() {
    const auto key = pageSetupKey();
    // Only an exact "2" after trimming means landscape; a missing file or any other value means
    // portrait.
    return key && key->value(QStringLiteral("orientation")).toString().trimmed() == u"2";
}

const QString SettingsStore::kDefaultHeader = QStringLiteral("&w&bСтр. &p из &P");
const QString SettingsStore::kDefaultFooter = QStringLiteral("&b&d");

// Only these two exact older strings are replaced; everything else passes through unchanged.
QString SettingsStore::pageCode(const QString& stored) {
    if (stored == u"&w&bPage &p of &P")
        return kDefaultHeader;
    if (stored == u"&u&b&d") // the address was a temporary file's
        return kDefaultFooter;
    return stored;
}

QString marginToMillimetres(const QString& inches) {
    QString s = inches;
    s.replace(u'.', u',');
    // Example: "0.75" becomes "0,75", parses as 0.75, times 25.4 gives 19.05, shown as "19,05".
    const double mm = parseDecimal(s, u',', inches) * 25.4;
    return general(mm).replace(u'.', u',');
}

QString millimetresToMargin(const QString& millimetres) {
    QString s = millimetres;
    // Example: the mask text "19, " loses its blank and trailing comma, and 19 / 25.4 gives
    // "0.748031496062992".
    s.remove(u' ');
    if (s.endsWith(u',')) // the mask's empty fraction
        s.chop(1);
    const double inches = parseDecimal(s, u',', millimetres) / 25.4;
    return general(inches).replace(u',', u'.');
}
