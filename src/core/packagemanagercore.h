#ifndef TESSEL_PACKAGEMANAGERCORE_H
#define TESSEL_PACKAGEMANAGERCORE_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtGui/QFont>

#include "localpackagehub.h"
#include "protocol.h"

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace LumoUpdater {
class Update;
}

namespace Tessel {

class AliasSource;
class Component;
class ComponentAlias;
class ComponentModel;
class ComponentSortFilterProxyModel;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;
struct OperationBlob;

// The engine facade. Its state lives in PackageManagerCorePrivate; the facade
// grows with the subsystems that use it.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    // The meta-object's signatures need the complete component type.
    Q_MOC_INCLUDE("component.h")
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

    enum SpaceInfo {
        SpaceSufficient = 0,
        SpaceInsufficient = 1,
        SpaceExceedsExecutableLimit = 2,
        SpaceAboveRecommendation = 3
    };

    enum HybridInstaller {
        PlainOffline = 0,
        HybridOffline = 1
    };

    // Only for the meta-type system: no initialization, marker 0.
    PackageManagerCore();
    PackageManagerCore(qint64 magicmaker, const QList<OperationBlob> &operations,
        const QString &datFileName, const QString &socketName, const QString &key,
        Tessel::Protocol::Mode mode, const QHash<QString, QString> &params,
        bool commandLineInstance);
    ~PackageManagerCore() override;

    Status status() const;
    QString error() const;
    void reset();
    bool finishedWithSuccess() const;

    bool run();

    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE bool isPackageManager() const;
    bool isMaintainer() const;
    Q_INVOKABLE bool isOfflineGenerator() const;
    Q_INVOKABLE bool isOfflineOnly() const;
    bool isHybridInstaller() const;
    Q_INVOKABLE bool isUserSetBinaryMarker() const;
    Q_INVOKABLE bool isCommandLineDefaultInstall() const;

    Q_INVOKABLE void setInstaller();
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE void setPackageManager();
    void setOfflineGenerator();
    void resetBinaryMarkerSupplement();
    void setUserSetBinaryMarker(qint64 magicMarker);

    Q_INVOKABLE bool isCommandLineInstance() const;
    void setCommandLineInstance(bool commandLineInstance);

    Q_INVOKABLE bool hasAdminRights() const;
    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();

    // False when the maintenance tool or its record could not be written.
    bool writeMaintenanceTool(QString *reason = nullptr);
    void disableWriteMaintenanceTool(bool disable = true);
    bool directoryWritable(const QString &path) const;
    void commitSessionOperations();

    Q_INVOKABLE void setAutoAcceptLicenses();
    void setAutoConfirmCommand();
    void setCheckAvailableSpace(bool check);

    void saveGivenArguments(const QStringList &args);
    QStringList givenArguments() const;

    bool loadComponentScripts(const QList<Component *> &components, bool postScript = false);
    bool loadComponentScripts(const QHash<QString, Component *> &components,
        bool postScript = false);

    Q_INVOKABLE bool recalculateAllComponents();

    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);

    Q_INVOKABLE bool isPackageViewer() const;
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
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);
    static int maxConcurrentOperations();
    static void setMaxConcurrentOperations(int count);

    void appendRootComponent(Tessel::Component *component);
    void appendUpdaterComponent(Tessel::Component *component);
    QList<Component *> components(ComponentTypes mask, const QString &regexp = QString()) const;
    Q_INVOKABLE Tessel::Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    static void parseNameAndVersion(const QString &requirement, QString *name, QString *version);
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    static QStringList parseNames(const QStringList &requirements);

    ComponentAlias *aliasByName(const QString &name) const;

    QList<Component *> componentsMarkedForInstallation() const;
    QList<ComponentAlias *> aliasesMarkedForInstallation() const;

    Q_INVOKABLE bool calculateComponentsToInstall();
    QList<Component *> orderedComponentsToInstall() const;
    QSet<QString> componentsToInstallNames() const;
    QString componentsToInstallError() const;
    QString installReason(Component *component) const;

    Q_INVOKABLE bool calculateComponentsToUninstall();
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

    // Stores the text as it is, without replacing variable references in it (a
    // program's output); emits valueChanged when the value changed.
    void setRawValue(const QString &key, const QString &value);
    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;
    QStringList replaceVariables(const QStringList &str) const;

    Settings &settings() const;

    // A new factory owned by the caller: a copy of the one set, else a fresh one.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership; null drops the factory held so far. The downloaders
    // created from then on get copies of it.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    // Archive downloads of a run (packagemanagercore_p_downloads.cpp).
    // Downloads the archives of the components to install, as partProgressSize
    // of the progress; returns how many arrived. Throws Error on failure.
    int downloadNeededArchives(double partProgressSize);

    // Repositories, categories and network settings (packagemanagercore_repositories.cpp).
    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories,
        bool replace = false, bool compressed = false);
    bool addVorbRepositories(const QStringList &vorbPaths);
    bool validRepositoriesAvailable() const;
    Q_INVOKABLE void setAllowCompressedRepositoryInstall(bool allow);
    bool allowCompressedRepositoryInstall() const;
    bool showRepositoryCategories() const;
    QMap<QString, QVariant> organizedRepositoryCategories() const;
    void enableRepositoryCategory(const QString &displayName, bool enable);
    // Forgets what was fetched, stores the settings and renews the proxy factory.
    void networkSettingsChanged();

    void setOfflineBinaryName(const QString &name);
    QString installerBinaryPath() const;

    Q_INVOKABLE void setPivraBinary(const QString &path);
    QString pivraBinary() const;
    void setOfflineBaseBinary(const QString &path);
    void addResourcesForOfflineGeneration(const QString &path);
    void addAliasSource(const Tessel::AliasSource &source);
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed() const;

    bool isVerbose() const;
    void setVerbose(bool on);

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

    // Script utilities: processes, programs, files, libraries and single
    // operations (packagemanagercore_scripting.cpp).
    Q_INVOKABLE QList<QVariant> execute(const QString &program,
        const QStringList &arguments = QStringList(), const QString &stdIn = QString(),
        const QString &stdInCodec = QLatin1String("latin1"),
        const QString &stdOutCodec = QLatin1String("latin1")) const;
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath, int timeout = 30000) const;
    Q_INVOKABLE void setAllowedRunningProcesses(const QStringList &processes);
    Q_INVOKABLE QStringList allowedRunningProcesses() const;
    void runProgram();

    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    Q_INVOKABLE QString toNativeSeparators(const QString &path);
    Q_INVOKABLE QString fromNativeSeparators(const QString &path);
    Q_INVOKABLE static QString findPath(const QString &name,
        const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findLibrary(const QString &name,
        const QStringList &paths = QStringList());
    // Throws Tessel::Error when a console run has no terminal to read from.
    Q_INVOKABLE QString readConsoleLine(const QString &title = QString(), qint64 maxlen = 0) const;
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);

    // Run support: rollback, disk space, licences, target directory checks
    // (packagemanagercore_p_rollback.cpp, packagemanagercore_space.cpp,
    // packagemanagercore_licenses.cpp, packagemanagercore_targetdir.cpp).
    void rollBackInstallation();

    qint64 size(Tessel::Component *component, const QString &value) const;
    Q_INVOKABLE qint64 requiredDiskSpace() const;
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;
    bool checkAvailableSpace();
    QString availableSpaceMessage() const;

    void addLicenseItem(const QHash<QString, QVariantMap> &licenses);
    QHash<QString, QMap<QString, QString>> sortedLicenses();
    void clearLicenses();
    bool hasLicenses() const;

    QString targetDirWarning(const QString &targetDirectory) const;
    bool installationAllowedToDirectory(const QString &targetDirectory);

    // Maintenance settings (packagemanagercore_repositories.cpp): writes the
    // maintenance tool's settings file and network.xml below the target
    // directory. Throws Tessel::Error when they cannot be written.
    void writeMaintenanceConfigFiles();

    // Headless install, update and removal for the console commands
    // (packagemanagercore_headless.cpp). Each run returns a Status as int.
    int installSelectedComponentsSilently(const QStringList &components);
    int installDefaultComponentsSilently();
    int updateComponentsSilently(const QStringList &componentsToUpdate);
    int uninstallComponentsSilently(const QStringList &components);
    int removeInstallationSilently();
    int createOfflineInstaller(const QStringList &componentsToAdd,
        HybridInstaller hybridInstaller = PlainOffline);
    bool checkComponentsForInstallation(const QStringList &components, QString &errorMessage,
        bool &aliasCheckFailed, bool fallbackReposFetched);
    bool componentUninstallableFromCommandLine(const QString &componentName);

    // Component data, replacements, tree names and display versions while a tree
    // is built (packagemanagercore_componentdata.cpp).
    struct Data
    {
        LumoUpdater::Update *package = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const QMap<QString, LumoUpdater::LocalPackage> *installedPackages = nullptr;
        QHash<Component *, QStringList> replacements;
    };
    bool updateComponentData(Data &data, Component *component);
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data,
        QMap<QString, QString> *treeNameComponents = nullptr);
    void updateLocalComponent(Component *installed, const Component *remote);
    void createAutoTreeNames(QHash<QString, Component *> &components,
        const QMap<QString, QString> &treeNameComponents);
    void updateDisplayVersions(const QString &displayKey);
    static QString findDisplayVersion(const QString &componentName,
        const QHash<QString, Component *> &components, const QString &versionKey,
        QHash<QString, bool> &visited);
    void restoreCheckState();
    static QString checkableName(const QString &name);

    // Fetching the component tree and creating its components from repository
    // metadata (packagemanagercore_p_fetch.cpp, packagemanagercore_p_createcomponents.cpp).
    // All block until the metadata job has ended; on failure the status tells why.
    bool fetchLocalPackagesTree();
    bool fetchRemotePackagesTree(const QStringList &components = QStringList());
    bool fetchCompressedPackagesTree();
    // For a run that finds nothing to change: finishes or puts back an update an
    // earlier run left cut, as any run that changes the installation does first.
    void recoverCutUpdate();
    // fallBackReposFetched is only ever set to true: the second attempt with
    // every repository category on was tried.
    bool fetchPackagesWithFallbackRepositories(const QStringList &components,
        bool &fallBackReposFetched);
    bool fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
        const QMap<QString, LumoUpdater::LocalPackage> installed);
    // The records belong to the engine's update finder until the next computation.
    QList<LumoUpdater::Update *> remotePackages();
    bool fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
        const QMap<QString, LumoUpdater::LocalPackage> &locals);
    bool fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
        const QMap<QString, LumoUpdater::LocalPackage> &locals);

    // Console listings and cache (packagemanagercore_listings.cpp). The list
    // operations print through the logging handler; true when something was
    // printed. A false *loaded tells that the package data could not be read.
    bool listAvailablePackages(const QString &regexp = QString(),
        const QHash<QString, QString> &filters = QHash<QString, QString>(),
        bool *loaded = nullptr);
    bool listAvailableAliases(const QString &regexp = QString(), bool *loaded = nullptr);
    // False when the installed packages could not be read.
    bool listInstalledPackages(const QString &regexp = QString());
    int searchAvailableUpdates();
    bool resetLocalCache(bool init = false);
    bool clearLocalCache(QString *error = nullptr);
    // Whether the metadata cache of this run could be opened.
    bool isValidCache() const;
    QString offlineBinaryName() const;

    // Script-callable requests to the wizard and component selection
    // (packagemanagercore_scriptapi.cpp). Headless runs have no wizard: the page
    // requests then return false and emit nothing.
    Q_INVOKABLE QList<Tessel::Component *> components(const QString &regexp = QString()) const;
    Q_INVOKABLE bool addWizardPage(Tessel::Component *component, const QString &name, int page);
    Q_INVOKABLE bool addWizardPageItem(Tessel::Component *component, const QString &name,
        int page, int position = 100);
    Q_INVOKABLE bool addWizardPageWarning(const QString &message,
        Tessel::PackageManagerCore::WizardPage page, const QString &id, int position = 100);
    Q_INVOKABLE bool removeWizardPageWarning(const QString &id);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Tessel::Component *component, const QString &name,
        const QString &callbackName);
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

    // Why the last calculations install and remove what they do, as HTML
    // (packagemanagercore_components.cpp).
    QString componentResolveReasons() const;

public Q_SLOTS:
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    void componentsToInstallNeedsRecalculation();
    void clearComponentsToInstallCalculated();

Q_SIGNALS:
    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;
    void componentAdded(Tessel::Component *comp);
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Tessel::PackageManagerCore::Status);
    void defaultTranslationsLoadedForLanguage(QLocale lang);
    void currentPageChanged(int page);
    void finishButtonClicked();
    void metaJobProgress(int progress);
    void metaJobTotalProgress(int progress);
    void metaJobInfoMessage(const QString &message);
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Tessel::Component *> &rootComponents);
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Tessel::Component *> &componentsWithUpdates);
    void installationStarted();
    void installationInterrupted();
    void installationFinished();
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();
    void titleMessageChanged(const QString &title);
    void downloadArchivesFinished();
    void wizardPageInsertionRequested(QWidget *widget, Tessel::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Tessel::PackageManagerCore::WizardPage page, int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageWarningInsertionRequested(const QString &message,
        Tessel::PackageManagerCore::WizardPage page, const QString &id, int position);
    void wizardPageWarningRemovalRequested(const QString &id);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Tessel::Component *component, const QString &name,
        const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);
    void unstableComponentFound(const QString &type, const QString &errorMessage,
        const QString &component);
    void installerBinaryMarkerChanged(qint64 magicMarker);
    void componentsRecalculated();
    void guiElementsReady();
    void installDirectoryChanged(const QString &newDirectory);
    void availableSpaceChanged(Tessel::PackageManagerCore::SpaceInfo spaceInfo);
    void metadataDownloadFailed();

private:
    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
    QHash<QString, QString> m_fileDialogAutomaticAnswers;
    QStringList m_arguments;
    QString m_availableSpaceMessage;

    // A new, empty component model with the six column headers; the caller
    // connects it (packagemanagercore_components.cpp).
    ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName) const;
};

} // namespace Tessel

Q_DECLARE_OPERATORS_FOR_FLAGS(Tessel::PackageManagerCore::ComponentTypes)

#endif // TESSEL_PACKAGEMANAGERCORE_H
