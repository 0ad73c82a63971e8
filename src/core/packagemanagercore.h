#ifndef TESSEL_PACKAGEMANAGERCORE_H
#define TESSEL_PACKAGEMANAGERCORE_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>

#include "localpackagehub.h"

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

class Component;
class ComponentAlias;
class ComponentModel;
class ComponentSortFilterProxyModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;

// The engine facade. Its state lives in PackageManagerCorePrivate; the facade
// grows with the subsystems that use it.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(Tessel::PackageManagerCore::Status status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6,
        NoPackagesFound = 7,
        MetaDownloadFailure = 8
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    enum ComponentType {
        RootComponents = 0x1,
        DescendantComponents = 0x2,
        UpdaterDependencyComponents = 0x4,
        ReplacementComponents = 0x8,
        AllButReplacements = 0x7,
        AllComponents = 0xf
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    PackageManagerCore();
    ~PackageManagerCore() override;

    Status status() const;
    QString error() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isMaintainer() const;

    void setInstaller();
    void setUninstaller();
    void setUpdater();
    void setPackageManager();

    bool isCommandLineInstance() const;
    void setCommandLineInstance(bool commandLineInstance);
    bool isOfflineOnly() const;

    bool hasAdminRights() const;
    bool gainAdminRights();
    void dropAdminRights();

    bool isPackageViewer() const;
    void setPackageViewer();

    bool foundEssentialUpdate() const;
    void setFoundEssentialUpdate(bool found = true);

    QMap<QString, LumoUpdater::LocalPackage> localInstalledPackages();

    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);
    Q_INVOKABLE static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    Q_INVOKABLE static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    Q_INVOKABLE static bool noDefaultInstallation();
    static void setNoDefaultInstallation(bool value);

    void appendRootComponent(Tessel::Component *component);
    void appendUpdaterComponent(Tessel::Component *component);
    QList<Component *> components(ComponentTypes mask, const QString &regexp = QString()) const;
    Q_INVOKABLE Tessel::Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    static void parseNameAndVersion(const QString &requirement, QString *name, QString *version);
    static bool versionMatches(const QString &version, const QString &requirement);
    static QStringList parseNames(const QStringList &requirements);

    ComponentAlias *aliasByName(const QString &name) const;

    QList<Component *> componentsMarkedForInstallation() const;
    QList<ComponentAlias *> aliasesMarkedForInstallation() const;

    Q_INVOKABLE bool calculateComponentsToInstall() const;
    QList<Component *> orderedComponentsToInstall() const;
    QSet<QString> componentsToInstallNames() const;
    QString componentsToInstallError() const;
    QString installReason(Component *component) const;

    Q_INVOKABLE bool calculateComponentsToUninstall() const;
    QList<Component *> componentsToUninstall() const;
    QSet<QString> componentsToUninstallNames() const;
    QString componentsToUninstallError() const;
    QString uninstallReason(Component *component) const;

    QStringList localDependenciesToComponent(const Component *component) const;
    bool isDependencyForRequestedComponent(const Component *component) const;

    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;
    ComponentSortFilterProxyModel *componentSortFilterProxyModel();

    QList<Component *> dependees(const Component *component) const;
    void createLocalDependencyHash(const QString &component, const QString &dependencies) const;
    void createAutoDependencyHash(const QString &component, const QString &oldValue,
        const QString &newValue) const;

    Q_INVOKABLE bool removeWizardPage(Tessel::Component *component, const QString &name);
    Q_INVOKABLE bool removeWizardPageItem(Tessel::Component *component, const QString &name);

    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString(),
                              const int &format = 0) const;
    Q_INVOKABLE QStringList values(const QString &key,
                                   const QStringList &defaultValue = QStringList()) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE QString key(const QString &value) const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;
    QStringList replaceVariables(const QStringList &str) const;

    Settings &settings() const;

    // A new factory owned by the caller: a copy of the one set, else a fresh one.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership; null drops the factory held so far.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    void setPivraBinary(const QString &path);
    QString pivraBinary() const;

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

    void setGuiObject(QObject *gui);
    QObject *guiObject() const;

    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);
    Q_INVOKABLE void acceptMessageBoxDefaultButton();

    Q_INVOKABLE void setFileDialogAutomaticAnswer(const QString &identifier, const QString &value);
    Q_INVOKABLE void removeFileDialogAutomaticAnswer(const QString &identifier);
    Q_INVOKABLE bool containsFileDialogAutomaticAnswer(const QString &identifier) const;
    QHash<QString, QString> fileDialogAutomaticAnswers() const;

public Q_SLOTS:
    void setCanceled();

Q_SIGNALS:
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Tessel::PackageManagerCore::Status);
    void installerBinaryMarkerChanged(qint64 magicMarker);
    void guiObjectChanged(QObject *gui);
    void componentAdded(Tessel::Component *component);
    void unstableComponentFound(const QString &type, const QString &errorMessage,
        const QString &component);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetRemovalRequested(QWidget *widget);

    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;

    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Tessel::Component *> &rootComponents);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Tessel::Component *> &componentsWithUpdates);

private:
    ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName) const;

    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
    QHash<QString, QString> m_fileDialogAutomaticAnswers;
};

} // namespace Tessel

Q_DECLARE_OPERATORS_FOR_FLAGS(Tessel::PackageManagerCore::ComponentTypes)

#endif // TESSEL_PACKAGEMANAGERCORE_H
