#ifndef TESSEL_PACKAGEMANAGERCOREDATA_H
#define TESSEL_PACKAGEMANAGERCOREDATA_H

#include "settings.h"

#include <QtCore/QHash>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace Tessel {

// The installer variables: user-given, predefined and configured values, and
// the replacement of @Name@ references in texts.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData() = default;
    PackageManagerCoreData(const QHash<QString, QString> &variables, bool isInstaller);

    void clear();

    Settings &settings() const;
    QString settingsFilePath() const { return m_settingsFile; }
    // Whether the configuration file as read holds a password; later changes of
    // the settings (stored repositories replacing the configured ones) leave it.
    bool configurationHoldsSecret() const { return m_configurationHoldsSecret; }

    QStringList keys() const;
    bool contains(const QString &key) const;
    bool setValue(const QString &key, const QString &normalizedValue);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant(),
                   QSettings::Format format = QSettings::NativeFormat) const;
    QString key(const QString &value) const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;

    void setUserDefinedVariables(const QHash<QString, QString> &variables);

    void addDynamicPredefinedVariables();
    void addNewVariable(const QString &key, const QString &value);

private:
    QString configuredTargetDir(const QVariant &defaultValue) const;

    mutable Settings m_settings;
    QString m_settingsFile;
    QHash<QString, QString> m_variables;
    bool m_configurationHoldsSecret = false;
    // Set while a configured TargetDir is being resolved, so that a TargetDir
    // that refers to itself stays unreplaced instead of recursing.
    mutable bool m_resolvingTargetDir = false;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERCOREDATA_H
