#ifndef TESSEL_PACKAGEMANAGERCORE_P_H
#define TESSEL_PACKAGEMANAGERCORE_P_H

// The engine spans several files in src/core, one concern each:
//   packagemanagercore.cpp              facade: life cycle, modes, rights, values, switches
//   packagemanagercore_components.cpp   facade: component lists, lookup, calculation, models
//   packagemanagercore_p.cpp            construction, initialization, teardown, status,
//                                       paths, script loading, maintenance settings
//   packagemanagercore_p_components.cpp component lists, lookup, calculation, models
//   secretvariables.cpp                 masking of secret variables in logs and traces
//   packagemanagercore_p_maintenancetool.cpp      maintenance tool paths and alias
//   packagemanagercore_repositories.cpp facade: repositories, categories, network settings
//   packagemanagercore_p_rollback.cpp   rolling back the operations of a failed run
//   packagemanagercore_space.cpp        disk space a run needs and the volume check
//   packagemanagercore_licenses.cpp     licences to accept, grouped by priority
//   packagemanagercore_answers.cpp      answers given in advance; what component scripts
//                                       may not do on the user's behalf
//   packagemanagercore_targetdir.cpp    checks of an installation directory
//   packagemanagercore_p_downloads.cpp  archive downloads of a run, proxy hand-over
//   packagemanagercore_componentdata.cpp component data, replacements, tree names while
//                                       a tree is built
//   packagemanagercore_p_tree.cpp       building the component tree; check states
//   packagemanagercore_p_aliases.cpp    component aliases
//   packagemanagercore_p_operations.cpp running single operations; packagemanagercore_scripting.cpp
//                                       script utilities (processes, files, operations)
//   packagemanagercore_p_packagesources.cpp  repository metadata into package sources,
//                                       the update finder, install actions
//   packagemanagercore_p_fetch.cpp      fetching the installed and the remote tree
//   packagemanagercore_p_createcomponents.cpp  components from repository records merged
//                                       with the installed packages
//   packagemanagercore_p_install.cpp    installing one component, shared by the runs
//   packagemanagercore_p_unpack.cpp     concurrent unpacking of components
//   packagemanagercore_p_undo.cpp       undoing stored operations
//   packagemanagercore_p_cmdline.cpp    command-line install of named components, licence and
//                                       confirmation questions
//   packagemanagercore_headless.cpp     facade: headless install, update and removal
//   packagemanagercore_listings.cpp     facade: console listings
//   packagemanagercore_scriptapi.cpp    facade: script-callable methods and page requests
// Classes of their own: the runs (InstallationRun, UpdateRun, UninstallationRun,
// OfflineGenerator), MaintenanceToolWriter, MaintenanceSettingsFile, AdminRightsScope,
// the operation runner, the tracers and the progress coordinator.

#include "binarycontent.h"
#include "checkeddirectory.h"
#include "component.h"
#include "componentalias.h"
#include "fileutils.h"
#include "localpackagehub.h"
#include "maintenancesettingsfile.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercoredata.h"
#include "packagemanagerproxyfactory.h"
#include "packagesource.h"
#include "sysinfo.h"
#include "updatefinder.h"
#include "updateoperation.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <utility>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
class QFileInfo;
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace LumoUpdater {
class Update;
class UpdateOperation;
}

namespace Tessel {

class CheckedDirectoryWrapper;
class ComponentModel;
class ComponentSortFilterProxyModel;
class InstallerCalculator;
class LockFileWrapper;
class PackageManagerCore;
class RemoteFileEngineHandler;
class RepositoryCategory;
class ScriptEngine;
class UninstallerCalculator;
class ProgressStore;
struct BinaryLayout;

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    enum MarkerSupplement {
        NoSupplement = 0,
        OfflineGeneratorSupplement = 1,
        PackageViewerSupplement = 2
    };

    explicit PackageManagerCorePrivate(PackageManagerCore *core);
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicInstallerMarker,
        const QList<OperationBlob> &performedOperations, const QString &datFileName);
    ~PackageManagerCorePrivate() override;
    // Deletes components, aliases, calculators, operations and models while the
    // facade still reaches this object: they call back into it as they go.
    void releaseContent();

    static PackageManagerCorePrivate *get(PackageManagerCore *core);
    static const PackageManagerCorePrivate *get(const PackageManagerCore *core);

    void initialize(const QHash<QString, QString> &params);

    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isOfflineGenerator() const;
    bool isPackageViewer() const;
    bool isOfflineOnly() const;
    void setHybridInstaller(int value);
    bool isHybridInstaller() const;

    QString targetDir() const;
    QString configurationFileName() const;
    // Files the engine writes into the target directory under names the variables
    // choose; empty, with the reason in error, when a name is not a plain file name.
    QString componentsXmlPath(QString *error = nullptr) const;
    QString logFilePath(QString *error = nullptr) const;
    // One run per target: an exclusive lock beside the record of installed
    // components, held until unlockTarget() or the end of the process. Throws
    // Tessel::Error naming the target when another run holds it.
    void lockTarget();
    void unlockTarget();
    static bool directoryWritable(const QString &dir);
    static QString installerBinaryPath();

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;
    // Stores a value without replacing the variables in it and tells whether it changed.
    bool setRawValue(const QString &key, const QString &value);

    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    bool loadComponentScripts(const QList<Component *> &components, bool postScript = false);
    bool loadComponentScripts(const QHash<QString, Component *> &components,
        bool postScript = false);

    // For an exception that escaped event delivery: while a run goes on, the run
    // fails and is interrupted, so that the flows roll back rather than the
    // process ending half done. False when no run was going.
    bool failRunOnEventDispatchError(const QString &message);

    // Logs whether the stored operations and the installed packages agree.
    void checkOperationsSanity();
    // The components the stored operations name.
    QSet<QString> storedOperationComponents() const;
    // Components an update keeps on record while their successors come: they
    // have no stored operations in between. Kept in the maintenance settings.
    QStringList componentsBeingUpdated() const;
    void setComponentsBeingUpdated(QStringList names);

    // Maintenance settings files (MaintenanceSettingsFile).
    void writeMaintenanceConfigFiles();
    void readMaintenanceConfigFiles(const QString &targetDir);
    void processFilesForDelayedDeletion();
    // The proxy of an Ftp or Http element; a port outside 1..65535 leaves error set.
    static QNetworkProxy readProxy(QXmlStreamReader &reader, QString *error = nullptr);

    // The maintenance tool (packagemanagercore_p_maintenancetool.cpp, MaintenanceToolWriter).
    QString maintenanceToolName() const;
    QString maintenanceToolAliasPath() const;
    QString datFileName();
    QString offlineBinaryName() const;
    QString registerPath() { return QString(); }
    void registerMaintenanceTool() {}
    // Writes through MaintenanceToolWriter; throws Tessel::Error.
    void writeMaintenanceTool(const QList<LumoUpdater::UpdateOperation *> &performedOperations);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
        const QList<LumoUpdater::UpdateOperation *> &performed, const BinaryLayout &layout);
    void writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout);
    void writeMaintenanceToolAppBundle(QList<LumoUpdater::UpdateOperation *> &performedOperations);
    // Through OfflineGenerator.
    void writeOfflineBaseBinary();
    // Only a file inside one of the engine's temporary directories.
    bool isEngineTemporaryFile(const QString &path) const;
    void deleteMaintenanceToolAlias();
    void writeMaintenanceToolAlias(const QString &maintenanceToolName);
    void deferredRename(const QString &source, const QString &target, bool restart);
    // The argument vector of the external updater program, for tools that start it.
    static QStringList maintenanceToolUpdaterArguments(const QString &source,
        const QString &target, qint64 pid, bool restart, const QStringList &programArguments);
    // Test seams: the running program's path, and a step of the writer that fails.
    static void setRunningProgramPath(const QString &path);
    static void setMaintenanceToolFault(const QString &step);

    // Stores a copy of the category with the enabled flag changed.
    void enableRepositoryCategory(const RepositoryCategory &category, bool enable);

    // The runs, each a class of its own (InstallationRun, UninstallationRun,
    // UpdateRun, OfflineGenerator).
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();

    // Component lists, lookup and calculation (packagemanagercore_p_components.cpp).
    static bool componentMatches(const Component *component, const QString &name,
        const QString &version);
    QList<Component *> components(PackageManagerCore::ComponentTypes mask,
        const QString &regexp = QString()) const;
    Component *componentByName(const QString &name) const;
    QList<Component *> componentsMarkedForInstallation() const;
    QList<ComponentAlias *> aliasesMarkedForInstallation() const;
    bool calculateComponentsToInstall();
    bool calculateComponentsToUninstall();
    bool recalculateAllComponents();
    QStringList localDependenciesToComponent(const Component *component);
    bool isDependencyForRequestedComponent(const Component *component) const;
    QList<Component *> dependees(const Component *component) const;
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;
    QMap<QString, LumoUpdater::LocalPackage> localInstalledPackages();
    void createLocalDependencyHash(const QString &component, const QString &dependencies);
    void createAutoDependencyHash(const QString &component, const QString &oldValue,
        const QString &newValue);
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    void updateComponentInstallActions();
    QStringList localVirtualComponents();

    // Running single operations, progress wiring, registered paths and the
    // order of stored operations (packagemanagercore_p_operations.cpp).
    // One step on the global pool while the caller's events go on; a step's
    // exception comes out here.
    // Gains administrator rights for an operation marked "admin" when they are not
    // held yet; true when rights were gained here (the caller drops them).
    bool gainAdminRightsFor(const LumoUpdater::UpdateOperation *operation);
    static bool performOperationThreaded(LumoUpdater::UpdateOperation *operation,
        LumoUpdater::UpdateOperation::OperationType type);
    LumoUpdater::UpdateOperation *createOwnedOperation(const QString &type);
    LumoUpdater::UpdateOperation *takeOwnedOperation(LumoUpdater::UpdateOperation *operation);
    void callBeginInstallation(const QList<Component *> &components);
    static bool isProcessRunning(const QString &name,
        const QList<LumoUpdater::ProcessInfo> &processes);
    // Throws Tessel::Error when the user cancels or a console run retries too often.
    void stopProcessesForUpdates(const QList<Component *> &components);
    static int countProgressOperations(const QList<LumoUpdater::UpdateOperation *> &operations);
    int countProgressOperations(const QList<Component *> &components);
    void connectOperationToInstaller(LumoUpdater::UpdateOperation *const operation,
        double operationPartSize);
    LumoUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo,
        const QString &componentName);
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &pathsForUninstallation,
        const QString &componentName);
    // Throws Tessel::Error on a dependency cycle.
    QList<LumoUpdater::UpdateOperation *> sortOperationsBasedOnComponentDependencies(
        const QList<LumoUpdater::UpdateOperation *> &operationList) const;

    // Run support (packagemanagercore_p_rollback.cpp, packagemanagercore_space.cpp,
    // packagemanagercore_answers.cpp, packagemanagercore_targetdir.cpp).
    qint64 installationResourcesSpace();
    // True while a component script is running below the caller: such a caller
    // may not answer questions for the user or raise rights on its own.
    bool calledFromComponentScript() const;
    bool refuseFromComponentScript(const char *function) const;
    // Asks the user once per run whether a component script may raise rights.
    bool componentScriptMayRaiseRights();
    enum class Consent { NotAsked, Given, Refused };
    // Why nothing may be installed into the directory whatever anyone answers
    // (it holds an installation, or it is a file); empty otherwise.
    QString targetDirectoryRefusal(const QString &targetDirectory,
        QString *identifier = nullptr) const;
    // A run with administrator rights, or one that needs them to write the
    // directory (elevating says it will take them anyway), works in no directory
    // that another user could change; the refusal names the folder and its owner.
    // A folder on the way that cannot be looked into is refused too.
    QString untrustedDirectoryRefusal(const QString &directory, bool elevating = false) const;
    // The same for a target as a user or a script gave it, which with administrator
    // rights must also hold no "." or "..".
    QString givenTargetRefusal(const QString &directory, bool elevating = false) const;
    bool judgedWithRights(const QString &directory, bool elevating) const;
    // Root's install works in the target as it found or made it: opened through
    // folders only root can change, made without following a link and held open
    // for the run. Throws the refusal when that fails.
    void openCheckedTarget(const QString &target);
    // The same, made and held by the privileged helper, for a run that needs rights to
    // make or write the target; rights must be held.
    void openTargetThroughHelper(const QString &target);
    // Throws when the target's path no longer leads to the folder that was checked.
    void checkTargetInPlace() const;
    // Why the folder could not be opened as checked.
    QString checkedFolderRefusal(const CheckedDirectory &folder) const;
    QString checkedFolderRefusal(const CheckedDirectoryWrapper &folder) const;
    QString checkedFolderRefusal(CheckedDirectory::Failure failure, const QString &entry,
        const QString &owner, int error, const QString &path) const;
    // The checked target's refusal once the run could not lock it.
    QString unlockedTargetRefusal() const;
    const CheckedDirectory *checkedTarget() const { return m_checkedTarget.get(); }
    bool holdsTargetLock() const { return m_targetLock != nullptr; }
    // A fresh install of this program was killed there: only its end writes
    // the record whole, so the record's journal is there without it.
    bool isLeftByKilledInstall(const QString &targetDirectory) const;
    // A purge of an installation there was killed once its tool was gone: the
    // record of its undone steps is there without the tool. What is left of the
    // tool's own entries is the purge's to finish.
    bool isLeftByKilledPurge(const QString &targetDirectory) const;
    // The operations that such a killed install stored in the target, read only
    // when no other user could have changed them; false, with none, when one could.
    bool killedInstallOperations(const QString &targetDirectory, QList<OperationBlob> *blobs) const;
    // Of the target's entries, those that such a killed install put down as its
    // stored operations tell (all they hold included).
    QStringList killedInstallEntries(const QString &targetDirectory, const QStringList &entries) const;
    // The names that an install of this program puts directly into the target
    // for itself, with no component's files among them.
    QStringList ownTargetEntries() const;

    // Command-line install of named components, the console run, its licence and
    // confirmation questions (packagemanagercore_p_cmdline.cpp).
    int fetchComponentsAndInstall(const QStringList &components);
    bool installablePackagesFound(const QStringList &names);
    bool enableAllCategories();
    void setComponentSelection(const QString &id, Qt::CheckState state);
    bool calculateComponentsAndRun();
    bool acceptLicenseAgreements() const;
    bool askUserAcceptLicense(const QString &name, const QString &content) const;
    bool askUserConfirmCommand() const;
    // The status after a failed tree fetch tells of an error, not of names or
    // packages that were not found.
    bool fetchFailedWithError() const;
    // The last metadata fetch was stopped by a cancel.
    bool fetchCanceled() const { return m_fetchCanceled; }

    // The component tree: building, check states, clearing, replacement tables and
    // marks found while building (packagemanagercore_p_tree.cpp); aliases
    // (packagemanagercore_p_aliases.cpp).
    using ReplacementTable = QHash<QString, std::pair<Component *, Component *>>;
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript);
    void storeCheckState();
    void restoreCheckState();
    void clearAllComponentLists();
    void clearUpdaterComponentLists();
    void cleanUpComponentEnvironment();
    QList<Component *> &replacementDependencyComponents();
    ReplacementTable &componentsToReplace();
    bool packageNeedsUpdate(const LumoUpdater::LocalPackage &localPackage,
        const LumoUpdater::Update *update) const;
    void commitPendingUnstableComponents();
    // Status Failure with the text, and the "Error" box showing it as plain text.
    void failWithErrorBox(const QString &title, const QString &error);
    // Takes a component out of the replacement tables and keeps it until the
    // component lists are cleared.
    void dropComponentFromTree(Component *component);
    QList<ComponentAlias *> componentAliases();
    bool buildComponentAliases();


public Q_SLOTS:
    void addPathForDeletion(const QString &path);

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();

private:
    QString targetDirFile(const QString &variable, const QString &defaultName,
        QString *error) const;
    // Empties the model when a rebuild starts, before components are deleted,
    // and refills it from the new components when the rebuild ends.
    void connectComponentModel(ComponentModel *model, void (PackageManagerCore::*resetStarted)(),
        void (PackageManagerCore::*resetFinished)(const QList<Component *> &)) const;
    bool loadComponentScriptsInOrder(const QList<Component *> &components, bool postScript);

public:
    // Repository metadata into package sources, the update finder
    // (packagemanagercore_p_packagesources.cpp).
    // True when the job ended without error or was not needed.
    bool fetchMetaInformationFromRepositories(DownloadType type = RepositoryMetadata);
    bool carriesPackages() const;
    void warnOfUnreadRepositories();
    bool addUpdateResourcesFromRepositories(bool compressedRepository = false);
    // One update per package name, owned by the update finder.
    QList<LumoUpdater::Update *> remotePackages();

    // Script-callable methods (packagemanagercore_scriptapi.cpp).
    // True while a script of the engine runs below the caller.
    static bool scriptOnStack(ScriptEngine *engine);

    // The job works for this engine and reports through the facade's signals.
    void setUpMetadataJob();
    // The settings go before the job does: it lets go of them and its cache here.
    void releaseMetadataJob();

    // Undoing stored operations and removing the installation
    // (packagemanagercore_p_undo.cpp, UninstallationRun).
    // Undoes in list order. An operation undone, or whose failure the user let
    // pass, leaves the stored lists (destroyed with releaseOperations, else
    // kept owned); one cut short by a cancel stays where it is. Leave the
    // operations stored while they are undone: on return or on an error the
    // stored lists hold exactly what is still done. Throws Tessel::Error after
    // the installed-components file has been written.
    // beforeUndo is told of each operation before its undo starts. Without
    // releaseOperations, notUndone gets those whose undo failed in the end; they
    // stay stored even when the user let them pass. One that undoneBefore
    // names counts as undone without being undone again; afterUndo is told of
    // each one undone here.
    void runUndoOperations(const QList<LumoUpdater::UpdateOperation *> &operations,
        double partSize, bool releaseOperations,
        const std::function<void(LumoUpdater::UpdateOperation *)> &beforeUndo = {},
        QList<LumoUpdater::UpdateOperation *> *notUndone = nullptr,
        const std::function<bool(LumoUpdater::UpdateOperation *)> &undoneBefore = {},
        const std::function<void(LumoUpdater::UpdateOperation *)> &afterUndo = {});
    void deleteMaintenanceTool();

    // What a removal names for an operation it could not undo, and its closing
    // error for all it left.
    static QString leftOverName(const LumoUpdater::UpdateOperation *operation);
    static QString notAllRemovedText(const QStringList &left);
    // An operation a rollback could not undo, taken back from the owned ones and
    // kept under no component, with what a folder it made holds: the list to store.
    QList<LumoUpdater::UpdateOperation *> keepLeftOver(LumoUpdater::UpdateOperation *operation);

private:
    // Takes an undone operation out of the stored lists, destroying it or
    // keeping it owned, so that the maintenance tool records what is left.
    void forgetUndoneOperation(LumoUpdater::UpdateOperation *operation, bool release);

public:
    // Installing components, shared by the installation and the update run
    // (packagemanagercore_p_install.cpp, packagemanagercore_p_unpack.cpp). The
    // passes throw Tessel::Error on a cancel or a failure the user did not let pass.
    // writeRecord false leaves the record in its journal, for a run that writes it last.
    void unpackAndInstallComponents(const QList<Component *> &components, double operationPortion,
        bool writeRecord = true);
    void unpackComponents(const QList<Component *> &components, double operationPortion);
    void installComponent(Component *component, double operationPortion);
    // Lets an operation on a pool thread have one of its methods run on the main thread.
    void connectOperationCallMethodRequest(LumoUpdater::UpdateOperation *operation);
    enum class RetryOutcome { Succeeded, Ignored, Canceled };
    // The Retry/Ignore/Cancel question for a failed perform step.
    RetryOutcome askAboutFailedOperation(LumoUpdater::UpdateOperation *operation,
        const QString &componentName);
    // Records a performed operation for the rollback when it may have changed files;
    // the engine owns it from then on.
    void recordOperationOutcome(LumoUpdater::UpdateOperation *operation, bool succeeded,
        Component *component);
    // The ends of a run: progress to 100 with the closing label; or, after an
    // error, the error box unless canceled and the rollback.
    void completeRunProgress(const QString &closingLabel);
    void rollBackFailedRun(const QString &message);
    // The checkpoint after every step that changes the installation: while a
    // run stores its progress, the maintenance tool's data is written; throws
    // when it cannot be.
    void storeProgressOfRun();
    ProgressStore *progressStore() const { return m_progressStore; }
    // The maintenance tool's data grows between two whole writes by a journal
    // of operations beside it: one record per operation, read at start-up.
    static QByteArray operationRecord(const LumoUpdater::UpdateOperation *operation);
    static QList<OperationBlob> journalledOperations(const QString &datFileName);
    void setProgressStore(ProgressStore *store) { m_progressStore = store; }
    // Developer setting for the crash tests: with ORVO_TEST_STOP_AT_CHECKPOINT=k
    // the process ends at once (exit code 86) when it reaches its k-th checkpoint.
    static void passCheckpoint();
    // Components whose record an undo leaves in place: an update keeps the
    // earlier version listed until its successor is recorded.
    QSet<QString> &recordsKeptThroughUndo() { return m_recordsKeptThroughUndo; }
    // The record of an installed component in the installed-components file;
    // storeComponentRecord also stores it on disk (the checkpoint after each
    // installed component, appended to the file's journal) and throws
    // Tessel::Error when it cannot.
    void addComponentRecord(Component *component);
    void storeComponentRecord(Component *component);

    // Shared state, for the engine's classes and for tests.
    PackageManagerCore *core() const { return m_core; }
    PackageManagerCoreData &data() { return m_data; }
    const PackageManagerCoreData &data() const { return m_data; }
    MaintenanceSettingsFile &maintenanceSettingsFile() { return m_maintenanceSettingsFile; }
    LumoUpdater::LocalPackageHub &localPackageHub() { return m_localPackageHub; }
    const LumoUpdater::LocalPackageHub &localPackageHub() const { return m_localPackageHub; }
    MetadataJob &metadataJob() { return m_metadataJob; }
    const LumoUpdater::UpdateFinder *updateFinder() const { return m_updateFinder.get(); }
    const AliasFinder *aliasFinder() const { return m_aliasFinder.get(); }
    bool hasInstallerCalculator() const { return bool(m_installerCalculator); }
    bool hasUninstallerCalculator() const { return bool(m_uninstallerCalculator); }
    bool hasProxyFactory() const { return bool(m_proxyFactory); }

    QList<LumoUpdater::UpdateOperation *> &ownedOperations() { return m_ownedOperations; }
    QList<LumoUpdater::UpdateOperation *> &performedOperationsOld()
    { loadStoredOperations(); return m_performedOperationsOld; }
    QList<LumoUpdater::UpdateOperation *> &performedOperationsCurrentSession()
    { return m_performedOperationsCurrentSession; }
    const QList<LumoUpdater::UpdateOperation *> &performedOperationsOld() const
    { loadStoredOperations(); return m_performedOperationsOld; }
    const QList<LumoUpdater::UpdateOperation *> &performedOperationsCurrentSession() const
    { return m_performedOperationsCurrentSession; }
    int progressOperationCount() const { return m_progressOperationCount; }
    // What EntryWriters asks for: the stored steps still in place, in the order they ran.
    static QList<LumoUpdater::UpdateOperation *> storedStepsOf(const PackageManagerCore *core);

    QSet<PackageSource> &packageSources() { return m_packageSources; }
    QSet<PackageSource> &compressedPackageSources() { return m_compressedPackageSources; }
    const QSet<AliasSource> &aliasSources() const { return m_aliasSources; }
    QList<Component *> &rootComponents() { return m_rootComponents; }
    QList<Component *> &rootDependencyReplacements() { return m_rootDependencyReplacements; }
    QList<Component *> &updaterComponentsDeps() { return m_updaterComponentsDeps; }
    QList<Component *> &deletedReplacedComponents() { return m_deletedReplacedComponents; }
    ReplacementTable &componentsToReplaceUpdaterMode() { return m_componentsToReplaceUpdaterMode; }
    QHash<QString, ComponentAlias *> &componentAliasTable() { return m_componentAliases; }
    QHash<QString, std::pair<Component::UnstableError, QString>> &pendingUnstableComponents()
    { return m_pendingUnstableComponents; }
    QStringList &componentsToBeInstalled() { return m_componentsToBeInstalled; }
    QHash<QString, QStringList> &autoDependencyComponentHash()
    { return m_autoDependencyComponentHash; }
    QHash<QString, QStringList> &localDependencyComponentHash()
    { return m_localDependencyComponentHash; }
    const QHash<QString, QStringList> &autoDependencyComponentHash() const
    { return m_autoDependencyComponentHash; }
    const QHash<QString, QStringList> &localDependencyComponentHash() const
    { return m_localDependencyComponentHash; }
    const QHash<QString, Component *> &componentByNameCache() const
    { return m_componentByNameHash; }
    const QHash<Component *, Qt::CheckState> &coreCheckedHash() const { return m_coreCheckedHash; }

    bool needToWriteMaintenanceTool() const { return m_needToWriteMaintenanceTool; }
    void setNeedToWriteMaintenanceTool(bool need) { m_needToWriteMaintenanceTool = need; }
    bool maintenanceToolWritingDisabled() const { return m_disableWriteMaintenanceTool; }
    // Whether this installer has put its maintenance tool's executable in place:
    // later writes of the run then write the data and settings only.
    bool maintenanceToolPlaced() const { return m_maintenanceToolPlaced; }
    void setMaintenanceToolPlaced(bool placed) { m_maintenanceToolPlaced = placed; }
    bool needsHardRestart() const { return m_needsHardRestart; }
    void setDatFileName(const QString &name) { m_datFileName = name; }
    bool dependsOnLocalInstallerBinary() const { return m_dependsOnLocalInstallerBinary; }
    bool foundEssentialUpdate() const { return m_foundEssentialUpdate; }
    bool completeUninstallation() const { return m_completeUninstallation; }
    bool autoAcceptLicenses() const { return m_autoAcceptLicenses; }
    QString offlineBaseBinary() const { return m_offlineBaseBinary; }
    QStringList offlineGeneratorResourceCollections() const
    { return m_offlineGeneratorResourceCollections; }
    void setVolumeLookup(const std::function<LumoUpdater::VolumeInfo(const QString &)> &lookup)
    { m_volumeLookup = lookup; }
    // What the repository fetches have done so far; a change of network settings
    // clears it.
    bool repoFetched() const { return m_repoFetched; }
    bool updateSourcesAdded() const { return m_updateSourcesAdded; }
    bool updatesFetched() const { return m_updates; }
    bool aliasesFetched() const { return m_aliases; }
    void setFetchState(bool repoFetched, bool updates, bool aliases, bool updateSourcesAdded);

private Q_SLOTS:
    void handleMethodInvocationRequest(const QString &invokableMethodName);

private:
    // The facade is the other half of this object.
    friend class PackageManagerCore;

    int m_progressOperationCount = 0;
    // Where the disk-space check reads its volumes from; tests put in their own.
    std::function<LumoUpdater::VolumeInfo(const QString &path)> m_volumeLookup;
    qint64 m_installationResourcesSpace = 0;
    QHash<QString, QVariantMap> m_licenseItems;
    Consent m_componentScriptRightsConsent = Consent::NotAsked;
    MetadataJob m_metadataJob;
    QHash<QString, std::pair<Component::UnstableError, QString>> m_pendingUnstableComponents;
    // Replaced components taken out of the tree, and components that left the
    // component table under a conflicting automatic tree name: both may still be
    // named by the replacement tables. Owned.
    QList<Component *> m_deletedReplacedComponents;
    ReplacementTable m_componentsToReplaceAllMode;
    ReplacementTable m_componentsToReplaceUpdaterMode;
    std::unique_ptr<AliasFinder> m_aliasFinder;
    QStringList m_componentsToBeInstalled;
    QSet<PackageSource> m_packageSources;
    QSet<PackageSource> m_compressedPackageSources;
    QSet<AliasSource> m_aliasSources;
    // Shared so that an update finder can hold it weakly; the reference keeps
    // the callers' spelling.
    std::shared_ptr<LumoUpdater::LocalPackageHub> m_packageHub
        = std::make_shared<LumoUpdater::LocalPackageHub>();
    LumoUpdater::LocalPackageHub &m_localPackageHub = *m_packageHub;
    int m_status;
    QString m_error;
    bool m_needsHardRestart = false;
    bool m_commandLineInstance = false;
    bool m_defaultInstall = false;
    bool m_userSetBinaryMarker = false;
    bool m_checkAvailableSpace = true;
    bool m_completeUninstallation = false;
    bool m_needToWriteMaintenanceTool = false;
    bool m_fetchCanceled = false;
    PackageManagerCoreData m_data;
    MaintenanceSettingsFile m_maintenanceSettingsFile { m_data };
    QString m_pivraBinary;
    QString m_offlineBaseBinary;
    QStringList m_offlineGeneratorResourceCollections;

    QList<Component *> m_rootComponents;
    QList<Component *> m_rootDependencyReplacements;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterComponentsDeps;
    QList<Component *> m_updaterDependencyReplacements;
    // The engine's aliases by name, owned.
    QHash<QString, ComponentAlias *> m_componentAliases;

    std::unique_ptr<LockFileWrapper> m_targetLock;
    std::unique_ptr<CheckedDirectory> m_checkedTarget;
    std::unique_ptr<CheckedDirectoryWrapper> m_helperTarget;
    // The run refused its target as it found it: no log goes there.
    bool m_targetRefused = false;
    QList<LumoUpdater::UpdateOperation *> m_ownedOperations;
    // The stored operations become objects when first asked for: a run that only
    // reads the installation (list, search) never builds them.
    void loadStoredOperations() const;
    mutable QList<LumoUpdater::UpdateOperation *> m_performedOperationsOld;
    mutable QList<OperationBlob> m_storedOperations;
    // The "component" value of each stored operation that loads, for the sanity check.
    mutable QStringList m_storedOperationComponents;
    QList<LumoUpdater::UpdateOperation *> m_performedOperationsCurrentSession;

    bool m_dependsOnLocalInstallerBinary = false;
    QStringList m_allowedRunningProcesses;
    bool m_autoAcceptLicenses = false;
    bool m_disableWriteMaintenanceTool = false;
    bool m_maintenanceToolPlaced = false;
    bool m_autoConfirmCommand = false;

    PackageManagerCore *m_core;
    // The repository metadata job joins here with the metadata download code.
    TempPathDeleter m_tempDirDeleter;

    bool m_updates = false;
    bool m_aliases = false;
    bool m_repoFetched = false;
    bool m_updateSourcesAdded = false;

    qint64 m_magicBinaryMarker;
    int m_magicMarkerSupplement = NoSupplement;
    bool m_foundEssentialUpdate = false;

    // Created on first use; children of the core.
    mutable ScriptEngine *m_componentScriptEngine = nullptr;
    mutable ScriptEngine *m_controlScriptEngine = nullptr;

    // The calculators of the last calculation, created on first use.
    mutable std::unique_ptr<InstallerCalculator> m_installerCalculator;
    mutable std::unique_ptr<UninstallerCalculator> m_uninstallerCalculator;
    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;

    // Children of the core, created on first use.
    mutable ComponentModel *m_defaultModel = nullptr;
    mutable ComponentModel *m_updaterModel = nullptr;
    ComponentSortFilterProxyModel *m_componentSortFilterProxyModel = nullptr;
    QObject *m_guiObject = nullptr;

    QHash<Component *, Qt::CheckState> m_coreCheckedHash;
    QHash<QString, QStringList> m_autoDependencyComponentHash;
    QHash<QString, QStringList> m_localDependencyComponentHash;
    mutable QHash<QString, Component *> m_componentByNameHash;

    QString m_datFileName;
    // While remote mode is on, file access of the whole process goes through the helper.
    std::unique_ptr<RemoteFileEngineHandler> m_remoteFileEngineHandler;
    int m_hybridInstaller = 0;

    bool m_allowCompressedRepositoryInstall = false;
    // One update per package name.
    std::unique_ptr<LumoUpdater::UpdateFinder> m_updateFinder;
    // What storeProgressOfRun() writes at each checkpoint, while a run has one.
    ProgressStore *m_progressStore = nullptr;
    QSet<QString> m_recordsKeptThroughUndo;
    // The record lists what a cut update found, until the next run puts it back.
    bool m_cutUpdateShown = false;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERCORE_P_H
