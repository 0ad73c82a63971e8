/*
 * Holds the table of installer variables and replaces @Name@ references in texts with their
 * values. The constructor fills the table from the caller's values, then the predefined ones, then
 * the configuration, and the first value stored for a name wins. Lookups ask the table first and
 * fall back to the settings, and text replacement goes through the same lookup. TargetDir takes a
 * path of its own: it can be resolved on demand from the configuration, with a flag that stops it
 * from resolving itself again.
 */
#include "packagemanagercoredata.h"

#include "variablereplacement.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QStandardPaths>

namespace Tessel {

static const QString scTargetDir = QStringLiteral("TargetDir");

// The order of the steps matters, because a reference can be replaced only once its name has a
// value. An exception from reading the settings file leaves through this constructor.
PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables,
                                               bool isInstaller)
{
    // Stored first, so that the addNewVariable calls below cannot displace a value given by the
    // caller.
    setUserDefinedVariables(variables);
    addDynamicPredefinedVariables();

    addNewVariable(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    addNewVariable(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
    addNewVariable(QStringLiteral("os"), QStringLiteral("mac"));

    m_settingsFile = QStringLiteral(":/metadata/installer-config/config.xml");
    // Tolerant mode logs unknown elements instead of failing; an unreadable or malformed file
    // still throws.
    m_settings = Settings::fromFileAndPrefix(m_settingsFile,
        QFileInfo(m_settingsFile).absolutePath(), Settings::Tolerant);
    m_configurationHoldsSecret = m_settings.holdsSecret();

    addNewVariable(QStringLiteral("ProductName"), m_settings.applicationName());
    addNewVariable(QStringLiteral("ProductVersion"), replaceVariables(m_settings.version()));
    // ProductName and ProductVersion are in the table by now, so a title "@ProductName@
    // @ProductVersion@" with the values Demo and 1.2 becomes "Demo 1.2".
    addNewVariable(QStringLiteral("Title"), replaceVariables(m_settings.title()));
    addNewVariable(QStringLiteral("Publisher"), m_settings.publisher());
    addNewVariable(QStringLiteral("Url"), m_settings.url());
    addNewVariable(QStringLiteral("Logo"), m_settings.logo());
    addNewVariable(QStringLiteral("Watermark"), m_settings.watermark());
    addNewVariable(QStringLiteral("Banner"), m_settings.banner());
    addNewVariable(QStringLiteral("PageListPixmap"), m_settings.pageListPixmap());
    const QString description = m_settings.runProgramDescription();
    // The entries above are stored even when empty; this one is left out.
    if (!description.isEmpty())
        addNewVariable(QStringLiteral("RunProgramDescription"), description);

    // An installer takes the target from the configuration, while a maintenance tool derives it
    // from its own place: /Applications/Demo/Tool.app/Contents/MacOS goes up three levels to
    // /Applications/Demo.
    if (isInstaller) {
        if (!m_variables.contains(scTargetDir)) {
            // With the flag set, a reference to TargetDir inside its own text finds no value.
            // Without it, "/opt/@TargetDir@" would be resolved a second time within itself and put
            // into its own result.
            QScopedValueRollback<bool> guard(m_resolvingTargetDir, true);
            addNewVariable(scTargetDir, replaceVariables(m_settings.targetDir()));
        }
        addNewVariable(QStringLiteral("TargetConfigurationFile"), m_settings.configurationFileName());
        addNewVariable(QStringLiteral("StartMenuDir"), replaceVariables(m_settings.startMenuDir()));
    } else {
        // The maintenance tool lies in <bundle>/Contents/MacOS; the target holds the bundle.
        addNewVariable(scTargetDir, QDir::cleanPath(QFileInfo(QCoreApplication::applicationDirPath())
            .absoluteFilePath() + QLatin1String("/../../..")));
    }
    addNewVariable(QStringLiteral("RemoveTargetDir"), replaceVariables(m_settings.removeTargetDir()));
}

void PackageManagerCoreData::clear()
{
    // The settings file path is kept, so settingsFilePath() still answers after a clear.
    m_variables.clear();
    m_settings = Settings();
    m_configurationHoldsSecret = false;
}

// Hands out the live settings even from a const object. Changes made through it show up in the
// fallback of value(), but entries already copied into the table keep their earlier text.
Settings &PackageManagerCoreData::settings() const
{
    return m_settings;
}

void PackageManagerCoreData::addDynamicPredefinedVariables()
{
    const QString root = QDir::rootPath();
    const QString home = QDir::homePath();
    addNewVariable(QStringLiteral("rootDir"), root);
    addNewVariable(QStringLiteral("homeDir"), home);
    addNewVariable(QStringLiteral("RootDir"), root);
    addNewVariable(QStringLiteral("HomeDir"), home);

    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    const QString user = locations.value(0);
    // The first location is taken as the user's and the second as the system-wide one. With fewer
    // than two, or an empty second, both variables get the first; an empty list gives empty texts.
    const QString system = (locations.size() < 2 || locations.at(1).isEmpty()) ? user : locations.at(1);
    addNewVariable(QStringLiteral("ApplicationsDir"), system);
    addNewVariable(QStringLiteral("ApplicationsDirUser"), user);
    addNewVariable(QStringLiteral("ApplicationsDirX86"), system);
    addNewVariable(QStringLiteral("ApplicationsDirX64"), system);

    addNewVariable(QStringLiteral("FrameworkVersion"), QStringLiteral(ORVO_VERSION_STR));
    addNewVariable(QStringLiteral("ORVO_VERSION_STR"), QStringLiteral(ORVO_VERSION_STR));
}

// Keeps an existing entry, even an empty one; setUserDefinedVariables and setValue overwrite.
void PackageManagerCoreData::addNewVariable(const QString &key, const QString &value)
{
    if (!m_variables.contains(key))
        m_variables.insert(key, value);
}

void PackageManagerCoreData::setUserDefinedVariables(const QHash<QString, QString> &variables)
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_variables.insert(it.key(), it.value());
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    return m_variables.contains(key) || m_settings.containsValue(key);
}

// Returns whether the table changed. A key known only to the settings counts as a change, even if
// the text is the same, because it is then stored here and hides the configured value.
bool PackageManagerCoreData::setValue(const QString &key, const QString &normalizedValue)
{
    const auto it = m_variables.constFind(key);
    if (it != m_variables.cend() && it.value() == normalizedValue)
        return false;
    m_variables.insert(key, normalizedValue);
    return true;
}

QString PackageManagerCoreData::configuredTargetDir(const QVariant &defaultValue) const
{
    // A configured TargetDir that names @TargetDir@ finds no value for it here,
    // so the whole text comes back with its references unreplaced.
    if (m_resolvingTargetDir)
        return QString();
    QScopedValueRollback<bool> guard(m_resolvingTargetDir, true);
    // The default goes through the replacement too when the settings have no TargetDir.
    return replaceVariables(m_settings.value(scTargetDir, defaultValue).toString());
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue,
                                       QSettings::Format format) const
{
    Q_UNUSED(format)
    if (key == scTargetDir) {
        // An empty TargetDir counts as unset and falls back to the configured one, unlike other
        // keys. A leading "~/" is expanded at lookup, so "~/Demo" comes back as the home directory
        // plus "/Demo" while the table keeps the short form.
        QString dir = m_variables.value(scTargetDir);
        if (dir.isEmpty())
            dir = configuredTargetDir(defaultValue);
        if (dir.startsWith(QLatin1String("~/")))
            return QString(QDir::homePath() + QLatin1Char('/') + dir.mid(2));
        return dir;
    }

    // An entry that exists but is empty is returned as it is and hides the value in the settings.
    const auto it = m_variables.constFind(key);
    if (it != m_variables.cend())
        return it.value();
    return m_settings.value(key, defaultValue);
}

// Reverse lookup in the table alone. Where several names share a value, as rootDir and RootDir do
// by default, the hash order decides which is returned.
QString PackageManagerCoreData::key(const QString &value) const
{
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it) {
        if (it.value() == value)
            return it.key();
    }
    return QString();
}

// A name without a value leaves the whole text as it was, every at sign
// included: a half-replaced text would be neither the original nor the result.
QString PackageManagerCoreData::replaceVariables(const QString &str) const
{
    return replaceDelimited(str, QLatin1Char('@'), [this](const QString &name) {
        const QString value = this->value(name).toString();
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }).value_or(str);
}

QByteArray PackageManagerCoreData::replaceVariables(const QByteArray &str) const
{
    return replaceDelimited(str, '@', [this](const QByteArray &name) {
        // Names and values pass through the local 8-bit encoding, so the bytes around a reference
        // are expected to be in it too.
        const QByteArray value = this->value(QString::fromLocal8Bit(name)).toString().toLocal8Bit();
        return value.isEmpty() ? std::nullopt : std::optional<QByteArray>(value);
    }).value_or(str);
}

} // namespace Tessel
