#ifndef TESSEL_PACKAGEMANAGERCORE_P_H
#define TESSEL_PACKAGEMANAGERCORE_P_H

#include "localpackagehub.h"
#include "packagemanagercoredata.h"
#include "packagemanagerproxyfactory.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

namespace Tessel {

class Component;
class ComponentAlias;
class ComponentModel;
class ComponentSortFilterProxyModel;
class InstallerCalculator;
class PackageManagerCore;
class UninstallerCalculator;
class ScriptEngine;

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    explicit PackageManagerCorePrivate(PackageManagerCore *core);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core);

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;

    bool isPackageViewer() const;

    QMap<QString, LumoUpdater::LocalPackage> localInstalledPackages();
    void createLocalDependencyHash(const QString &component, const QString &dependencies);
    void createAutoDependencyHash(const QString &component, const QString &oldValue,
        const QString &newValue);

    QStringList m_filesForDelayedDeletion;
    int m_status;
    QString m_error;
    PackageManagerCoreData m_data;
    QString m_pivraBinary;
    PackageManagerCore *m_core;
    qint64 m_magicBinaryMarker;
    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;

    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    // Created on first use; children of the core.
    mutable ScriptEngine *m_componentScriptEngine = nullptr;
    mutable ScriptEngine *m_controlScriptEngine = nullptr;
    bool m_commandLineInstance = false;
    QObject *m_guiObject = nullptr;
    int m_magicMarkerSupplement = 0;
    bool m_foundEssentialUpdate = false;

    LumoUpdater::LocalPackageHub m_localPackageHub;
    QList<Component *> m_rootComponents;
    QList<Component *> m_rootDependencyReplacements;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterComponentsDeps;
    QList<Component *> m_updaterDependencyReplacements;
    mutable QHash<QString, Component *> m_componentByNameHash;
    QHash<QString, QStringList> m_localDependencyComponentHash;
    QHash<QString, QStringList> m_autoDependencyComponentHash;

    // The calculators of the last calculation, created on first use.
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    void updateComponentInstallActions();
    QStringList localVirtualComponents();

    mutable std::unique_ptr<InstallerCalculator> m_installerCalculator;
    mutable std::unique_ptr<UninstallerCalculator> m_uninstallerCalculator;

    // The engine's aliases by name, owned.
    QHash<QString, ComponentAlias *> m_componentAliases;

    // Children of the core, created on first use.
    mutable ComponentModel *m_defaultModel = nullptr;
    mutable ComponentModel *m_updaterModel = nullptr;
    ComponentSortFilterProxyModel *m_componentSortFilterProxyModel = nullptr;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERCORE_P_H
