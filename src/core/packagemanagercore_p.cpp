/*
 * Holds the state behind the package manager core from start to teardown: operations of earlier
 * runs, settings data, status, script engines and the target lock. Construction keeps the stored
 * operations as names and XML, and they become objects only when loadStoredOperations is called.
 * The data is filled by initialize, which outside an installer also points the local package hub
 * at the record in the target directory, so paths and variables depend on it. Uninstalling,
 * updating and offline generation are handed to run objects built on this one. A run's lock is
 * taken by lockTarget and given back by unlockTarget, at the latest in the destructor.
 */
#include "packagemanagercore_p.h"

#include "entrywriters.h"
#include "pathutils.h"
#include "packagemanagercore.h"

#include "adminrightsscope.h"
#include "binarycontent.h"
#include "checkeddirectorywrapper.h"
#include "component.h"
#include "cutupdate.h"
#include "missingentries.h"
#include "componentmodel.h"
#include "installercalculator.h"
#include "offlinegenerator.h"
#include "uninstallationrun.h"
#include "uninstallercalculator.h"
#include "errors.h"
#include "globals.h"
#include "lockfile.h"
#include "lockfilewrapper.h"
#include "pathutils.h"
#include "progresscoordinator.h"
#include "remotefileenginehandler.h"
#include "scriptengine.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "updaterun.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryFile>
#include <QtNetwork/QNetworkProxy>

#include <cmath>

#include <unistd.h>

namespace Tessel {

// There are no earlier operations to filter here, and the run signals are not forwarded to the
// core, as the longer constructor does.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core)
    : m_status(PackageManagerCore::Unfinished)
    , m_core(core)
    , m_magicBinaryMarker(0)
{
    setUpMetadataJob();
    // The hook is set through a static function and takes a plain function pointer, so it belongs
    // to no single object; both constructors set the same one.
    LumoUpdater::EntryWriters::setStoredSteps(&storedStepsOf);
}

// Filters the operations of earlier runs without building them. Those that pass are kept in their
// order, and their component names are collected beside them for storedOperationComponents.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core,
    qint64 magicInstallerMarker, const QList<OperationBlob> &performedOperations,
    const QString &datFileName)
    : m_status(PackageManagerCore::Unfinished)
    , m_core(core)
    , m_magicBinaryMarker(magicInstallerMarker)
    , m_datFileName(datFileName)
{
    setUpMetadataJob();
    LumoUpdater::EntryWriters::setStoredSteps(&storedStepsOf);
    m_remoteFileEngineHandler = std::make_unique<RemoteFileEngineHandler>();
    // Only what the sanity check needs is read now; the same operations are
    // refused, with the same warnings, as when they are built.
    const LumoUpdater::UpdateOperationFactory &factory
        = LumoUpdater::UpdateOperationFactory::instance();
    // A run killed between two whole writes of the data left the operations
    // it performed since in the journal beside it.
    QList<OperationBlob> operations = performedOperations;
    // Journalled operations are appended, not prepended, because they were performed after those
    // in the data. Without a data file name there is no journal to look for.
    if (!datFileName.isEmpty())
        operations += journalledOperations(datFileName);
    for (const OperationBlob &operation : std::as_const(operations)) {
        // An unregistered operation is dropped together with its component name, so the sanity
        // check does not count it for that component.
        if (!factory.isRegistered(operation.name)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load unknown operation"
                << operation.name;
            continue;
        }
        QVariant component;
        bool hasComponent = false;
        // Reads one value straight from the XML. A false return means the XML could not be read
        // and the operation is dropped, while hasComponent being false just means it names no
        // component. Of three operations, one unknown and one without a component, two are stored
        // and one name is collected.
        if (!LumoUpdater::UpdateOperation::storedValue(operation.xml,
                QLatin1String("component"), &component, &hasComponent)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation"
                << operation.name;
            continue;
        }
        m_storedOperations.append(operation);
        if (hasComponent)
            m_storedOperationComponents.append(component.toString());
    }

    // The run objects work on this private object, so its signals are passed on for listeners that
    // know only the core.
    connect(this, &PackageManagerCorePrivate::installationStarted,
        m_core, &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished,
        m_core, &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
        m_core, &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished,
        m_core, &PackageManagerCore::uninstallationFinished);
    connect(this, &PackageManagerCorePrivate::offlineGenerationStarted,
        m_core, &PackageManagerCore::offlineGenerationStarted);
    connect(this, &PackageManagerCorePrivate::offlineGenerationFinished,
        m_core, &PackageManagerCore::offlineGenerationFinished);
}

// The lock goes back first, while everything it may need is still there; releaseContent then
// deletes what is held through raw pointers.
PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    LumoUpdater::EntryWriters::forget(m_core);
    unlockTarget();
    releaseContent();
}

// Turns the stored operations into objects, once: the stored list is empty afterwards, so later
// calls return at once. It is const because callers see the same operations before and after,
// merely in another form.
void PackageManagerCorePrivate::loadStoredOperations() const
{
    if (m_storedOperations.isEmpty())
        return;
    // The list is emptied before anything is built, so a call made from within the building finds
    // nothing to do and cannot build the operations twice.
    const QList<OperationBlob> stored = std::exchange(m_storedOperations, {});
    // The names are not lost: from here on storedOperationComponents reads them from the built
    // operations.
    m_storedOperationComponents.clear();
    const LumoUpdater::UpdateOperationFactory &factory
        = LumoUpdater::UpdateOperationFactory::instance();
    // With A and B stored and C added since, the old operations end up as A, B, C.
    QList<LumoUpdater::UpdateOperation *> operations;
    operations.reserve(stored.size());
    for (const OperationBlob &operation : stored) {
        // The smart pointer deletes an operation whose XML cannot be loaded. One that loads is
        // released into the list, and releaseContent deletes it in the end.
        std::unique_ptr<LumoUpdater::UpdateOperation> op(factory.create(operation.name, m_core));
        if (!op || !op->fromXml(operation.xml)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation"
                << operation.name;
            continue;
        }
        operations.append(op.release());
    }
    // Stored operations come first, before any added since.
    m_performedOperationsOld = operations + m_performedOperationsOld;
}

// Can be called more than once: the lists are emptied and the model pointers set to null, so
// nothing is deleted twice.
void PackageManagerCorePrivate::releaseContent()
{
    clearAllComponentLists();
    clearUpdaterComponentLists();
    m_aliasFinder.reset();
    m_updateFinder.reset();
    releaseMetadataJob();

    // Operations hand their leftover files to the core while they go, so they
    // go while the core still reaches this object.
    const QList<LumoUpdater::UpdateOperation *> operations = m_ownedOperations
        + m_performedOperationsOld + m_performedOperationsCurrentSession;
    // The lists are emptied before the operations are deleted, so code that runs in their
    // destructors finds no pointers to operations already gone.
    m_ownedOperations.clear();
    m_storedOperations.clear();
    m_performedOperationsOld.clear();
    m_performedOperationsCurrentSession.clear();
    // An operation may stand in only one of the three lists, and once there, or it would be
    // deleted twice.
    qDeleteAll(operations);

    m_proxyFactory.reset();
    delete m_defaultModel;
    m_defaultModel = nullptr;
    delete m_updaterModel;
    m_updaterModel = nullptr;
}

// Gives access to the private part of a core. The core keeps ownership, so the pointer must not be
// deleted or outlive it.
PackageManagerCorePrivate *PackageManagerCorePrivate::get(PackageManagerCore *core)
{
    return core->d.get();
}

const PackageManagerCorePrivate *PackageManagerCorePrivate::get(const PackageManagerCore *core)
{
    return core->d.get();
}

// Sets up the data first, then everything that reads from it, such as the target directory. An
// error in the record's path does not stop it: the failure is left in the status for the caller to
// check.
void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    m_coreCheckedHash.clear();
    // Builds the data anew, so values set before this call do not survive it.
    m_data = PackageManagerCoreData(params, isInstaller());

    if (!isInstaller()) {
        // The directory that holds the maintenance tool's bundle.
        readMaintenanceConfigFiles(QFileInfo(installerBinaryPath()).absolutePath()
            + QLatin1String("/../../.."));
        // Variables given on the command line win over the stored ones.
        m_data.setUserDefinedVariables(params);
    }

    // This needs the target directory, so it comes after the stored configuration and the given
    // variables have been read.
    processFilesForDelayedDeletion();

    // Every flow starts from an empty progress; initializing again keeps one connection.
    using FlowSignal = void (PackageManagerCorePrivate::*)();
    const FlowSignal flowStarts[] = { &PackageManagerCorePrivate::installationStarted,
        &PackageManagerCorePrivate::uninstallationStarted,
        &PackageManagerCorePrivate::offlineGenerationStarted };
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    for (FlowSignal started : flowStarts) {
        disconnect(this, started, progress, &ProgressCoordinator::reset);
        connect(this, started, progress, &ProgressCoordinator::reset);
    }

    if (!isInstaller()) {
        QString error;
        const QString path = componentsXmlPath(&error);
        if (path.isEmpty()) {
            setStatus(PackageManagerCore::Failure, error);
        } else {
            m_localPackageHub.setFileName(path);
            // A killed run's lock goes with the next run of any kind that can tell
            // no process holds it.
            const QFileInfo record(path);
            // The lock name must be the one lockTarget builds, the record's name plus ".lock":
            // "components.xml" gives "components.xml.lock". With another name a stale lock would
            // stay behind.
            LumoUpdater::LockFile::removeStale(record.absolutePath(),
                record.fileName() + QLatin1String(".lock"));
            // The hub has to know its file first. The component names come from the operations
            // kept at construction, which need not be built for this.
            m_localPackageHub.setAsidePending(storedOperationComponents());
            // The result is kept because checkOperationsSanity skips its comparison while a cut
            // update is shown.
            m_cutUpdateShown = CutUpdate::show(this);
            UninstallationRun::showCut(this);
        }
    }
    // An installer always writes its own name and version into the hub. Other kinds keep what the
    // record holds and only fill in what is empty.
    if (isInstaller() || m_localPackageHub.applicationName().isEmpty())
        m_localPackageHub.setApplicationName(m_data.settings().applicationName());
    if (isInstaller() || m_localPackageHub.applicationVersion().isEmpty())
        m_localPackageHub.setApplicationVersion(QLatin1String("1.0.0"));

    // An installer brings its metadata along as a resource, so that is one of its package sources
    // from the start.
    if (isInstaller())
        m_packageSources.insert(PackageSource(QUrl(QLatin1String("resource://metadata/")), 1));

    const QString aliasFile = m_data.settings().aliasDefinitionsFile();
    if (!aliasFile.isEmpty())
        m_aliasSources.insert(AliasSource(AliasSource::Xml, aliasFile, -1));
}

// The text is replaced on every call, so an empty one clears the last error. The signal is sent
// only on a change: Failure set twice with different texts gives two warnings but one signal. The
// new value is stored before the signal, so listeners that ask for the status get it.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    // The text as written: its quotation marks are the text's own.
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << m_error;
    if (m_status != status) {
        m_status = status;
        emit m_core->statusChanged(PackageManagerCore::Status(m_status));
    }
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return m_status == PackageManagerCore::Canceled || m_status == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

// Read from a field of its own, not the marker the four checks above compare, so a package
// manager, for instance, can be an offline generator at the same time.
bool PackageManagerCorePrivate::isOfflineGenerator() const
{
    return m_magicMarkerSupplement == OfflineGeneratorSupplement;
}

bool PackageManagerCorePrivate::isPackageViewer() const
{
    return m_magicMarkerSupplement == PackageViewerSupplement;
}

// Other kinds of program return before the resource is opened. In an installer, a missing file or
// key counts as false.
bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    QSettings confInternal(QLatin1String(":/metadata/config/config-internal.ini"),
        QSettings::IniFormat);
    return confInternal.value(QLatin1String("offlineOnly"), false).toBool();
}

void PackageManagerCorePrivate::setHybridInstaller(int value)
{
    m_hybridInstaller = value;
}

bool PackageManagerCorePrivate::isHybridInstaller() const
{
    return m_hybridInstaller != 0;
}

QString PackageManagerCorePrivate::targetDir() const
{
    return m_core->value(QLatin1String("TargetDir"));
}

// Builds the full path of a file whose name a variable may override. Failure gives an empty
// string, with the reason in error unless that is null, so callers must test for an empty path. A
// target of "/opt/app/" and the name "components.xml" give "/opt/app/components.xml".
QString PackageManagerCorePrivate::targetDirFile(const QString &variable,
    const QString &defaultName, QString *error) const
{
    // Without a target there is no place for the file: never fall back to the
    // working directory.
    const QString target = targetDir();
    if (target.isEmpty()) {
        if (error) {
            *error = QCoreApplication::translate("PackageManagerCore",
                "Variable 'TargetDir' not set.");
        }
        return QString();
    }
    // One plain segment, so that the name cannot reach outside the target directory.
    const QString name = m_core->value(variable, defaultName);
    if (!isPlainPathSegment(name)) {
        if (error) {
            *error = QCoreApplication::translate("PackageManagerCore",
                "The installer variable %1 must name a file directly inside the target "
                "directory, not \"%2\".").arg(variable, name);
        }
        return QString();
    }
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(target)).absoluteFilePath(name));
}

// The bare name, from the same variable and default as componentsXmlPath. The two must be changed
// together, or they would speak of different files.
QString PackageManagerCorePrivate::configurationFileName() const
{
    return m_core->value(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
}

QString PackageManagerCorePrivate::componentsXmlPath(QString *error) const
{
    return targetDirFile(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"),
        error);
}

// Takes the lock for a run and throws an Error when the run must not go on. A second call while
// the lock is held does nothing. It can return without a lock in one case: the target's folder
// does not exist and the run has no administrator rights.
void PackageManagerCorePrivate::lockTarget()
{
    if (m_targetLock)
        return;
    // A run that holds no rights is refused for what this user may do, not for
    // what a run with rights would refuse.
    if (!m_core->hasAdminRights() && !directoryWritable(targetDir())) {
        QString owner;
        int error = 0;
        // This check only supplies a clearer message that names the owner. If it finds no such
        // entry, or fails itself, the run goes on to the general checks below.
        const QString entry = entryOthersCanChange(targetDir(), ::geteuid(), &owner, &error);
        if (!entry.isEmpty() && error == 0) {
            throw Error(tr("The folder %1 belongs to %2: this user may not change it. Run as "
                           "that user, or install into a folder of your own.")
                            .arg(native(entry), owner));
        }
    }
    // Applies with or without rights, and comes before the lock file is created, so a refused
    // folder is not written to.
    const QString untrusted = untrustedDirectoryRefusal(targetDir());
    if (!untrusted.isEmpty())
        throw Error(untrusted);
    QString error;
    const QString record = componentsXmlPath(&error);
    if (record.isEmpty())
        throw Error(error);
    const QString directory = QFileInfo(record).absolutePath();
    const QString lockPath = record + QLatin1String(".lock");
    // A run with rights, or one that can work there only through the helper, never
    // goes on without its lock: nothing is written before the refusal.
    const auto refuse = [&directory](const QString &reason) {
        // Only builds the error; each caller throws it. All refusals then share one wording and
        // differ in the reason.
        return Error(tr("The run was stopped before it changed anything: it cannot lock %1: %2 "
                        "A run with administrator rights does not go on without its lock.")
                         .arg(native(directory), reason));
    };
    if (!QFileInfo(directory).isDir()) {
        if (m_core->hasAdminRights())
            throw refuse(tr("the folder does not exist."));
        qCDebug(lcInstallerInstallLog).noquote() << "No run lock in"
            << QDir::toNativeSeparators(directory) << ": the directory does not exist.";
        return;
    }
    auto lock = std::make_unique<LockFileWrapper>(lockPath);
    bool locked = false;
    // Where only the privileged helper may write, the helper holds the lock for
    // the run: the file is then root's alone, and no other user can take it.
    if (!m_core->hasAdminRights() && !directoryWritable(directory)) {
        // Both results are declared outside the try block because the rights end with it, and the
        // refusals are thrown only after that.
        bool gained = false;
        QString helperError;
        try {
            // The rights last as long as this object, so the lock has to be taken inside the same
            // block.
            const AdminRightsScope rights(m_core, true);
            gained = rights.gained();
            if (gained)
                locked = lock->lock();
        } catch (const Error &error) {
            helperError = error.message();
        }
        // Three outcomes are kept apart: an error from the helper, rights not given, and rights
        // given but the lock not taken. The last falls through to the message about another
        // running program.
        if (!helperError.isEmpty())
            throw refuse(helperError);
        if (!gained) {
            throw refuse(tr("only the privileged helper may write there, and administrator "
                            "rights were not given."));
        }
    } else {
        locked = lock->lock();
    }
    if (!locked) {
        throw Error(tr("Another installer or maintenance tool is working on \"%1\". Wait until "
            "it has finished and try again.\n%2")
                .arg(QDir::toNativeSeparators(targetDir()), lock->errorString()));
    }
    // The member is set only on success, so after a refusal a later call tries again from the
    // start.
    m_targetLock = std::move(lock);
}

// Does nothing when no lock is held, so the destructor can call it in any state. A failed unlock
// is only logged, and the lock object is dropped all the same.
void PackageManagerCorePrivate::unlockTarget()
{
    if (!m_targetLock)
        return;
    if (!m_targetLock->unlock())
        qCWarning(lcInstallerInstallLog).noquote() << m_targetLock->errorString();
    m_targetLock.reset();
}

QString PackageManagerCorePrivate::logFilePath(QString *error) const
{
    return targetDirFile(QLatin1String("LogFileName"), QLatin1String("InstallationLog.txt"), error);
}

// Tries it by creating a real file, since permission bits alone do not tell about read-only file
// systems. The file is removed when the object goes out of scope. A missing directory gives false.
bool PackageManagerCorePrivate::directoryWritable(const QString &dir)
{
    QTemporaryFile file(dir + QLatin1String("/tempFile.XXXXXX"));
    return file.open() && file.isWritable();
}

namespace {
// One path for the whole process, created on first use, so it can be set before any core exists.
QString &runningProgramPathOverride()
{
    static QString path;
    return path;
}
} // namespace

void PackageManagerCorePrivate::setRunningProgramPath(const QString &path)
{
    runningProgramPathOverride() = path;
}

// The path that was set wins; while it is empty, the running application's own path is used.
QString PackageManagerCorePrivate::installerBinaryPath()
{
    const QString &path = runningProgramPathOverride();
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return m_data.replaceVariables(str);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &str) const
{
    return m_data.replaceVariables(str);
}

// Listeners hear of a value only if the data accepted it. When setValue() returns false, no signal
// is sent and the caller gets false too.
bool PackageManagerCorePrivate::setRawValue(const QString &key, const QString &value)
{
    if (!m_data.setValue(key, value))
        return false;
    emit m_core->valueChanged(key, value);
    return true;
}

ScriptEngine *PackageManagerCorePrivate::componentScriptEngine() const
{
    // Created on first use, so a run without component scripts pays nothing for an engine. Control
    // scripts have a separate one, and the two do not share their global state.
    if (!m_componentScriptEngine)
        m_componentScriptEngine = new ScriptEngine(m_core);
    return m_componentScriptEngine;
}

ScriptEngine *PackageManagerCorePrivate::controlScriptEngine() const
{
    if (!m_controlScriptEngine)
        m_controlScriptEngine = new ScriptEngine(m_core);
    return m_controlScriptEngine;
}

bool PackageManagerCorePrivate::loadComponentScripts(const QList<Component *> &components,
    bool postScript)
{
    return loadComponentScriptsInOrder(components, postScript);
}

// The values of a hash come in no fixed order, so callers that depend on the order of the scripts
// need the list overload.
bool PackageManagerCorePrivate::loadComponentScripts(const QHash<QString, Component *> &components,
    bool postScript)
{
    return loadComponentScriptsInOrder(components.values(), postScript);
}

// Returns false as soon as a cancel or failure is seen, leaving the remaining scripts unloaded. An
// empty list returns true and never reaches the division by count.
bool PackageManagerCorePrivate::loadComponentScriptsInOrder(const QList<Component *> &components,
    bool postScript)
{
    emit m_core->metaJobInfoMessage(tr("Loading component scripts..."));
    const qsizetype count = components.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Events run between scripts, so a cancel may have arrived.
        if (statusCanceledOrFailed())
            return false;
        components.at(i)->loadComponentScript(postScript);
        // The division is done in doubles, as whole numbers would give 0 until the end. Three
        // scripts report 33, 67 and 100.
        emit m_core->metaJobProgress(int(std::lround(double(i + 1) / double(count) * 100.0)));
        // Keeps the window responsive and lets a cancel arrive, which the check at the top of the
        // next round then sees.
        QCoreApplication::processEvents();
    }
    return true;
}

// Tells the caller whether the error was taken as the end of a run. Only a running status counts,
// and it becomes Failure here, so a second error in the same run returns false and sends no second
// signal.
bool PackageManagerCorePrivate::failRunOnEventDispatchError(const QString &message)
{
    if (m_status != PackageManagerCore::Running)
        return false;
    setStatus(PackageManagerCore::Failure,
        tr("An unexpected error interrupted the run: %1").arg(message));
    emit m_core->installationInterrupted();
    return true;
}

// Compares the installed packages with the components named by the stored operations. It only logs
// what it finds: neither the status nor the record is changed.
void PackageManagerCorePrivate::checkOperationsSanity()
{
    // The stored operations are those of the cut update until the next run puts it back.
    if (m_cutUpdateShown)
        return;
    const QMap<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    // A purge cut short has said that files are gone.
    if (!UninstallationRun::cutRecorded(this))
        MissingEntries::warn(this, installed);
    QSet<QString> installedNames;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        installedNames.insert(it.key());

    const QSet<QString> operationComponents = storedOperationComponents();

    QSet<QString> beingUpdated;
    for (const QString &name : componentsBeingUpdated())
        beingUpdated.insert(name);
    // With A, B and C installed, operations for A and D, and B being updated, C is missing and D
    // is orphaned. If D were a cut package, nothing would be orphaned.
    QStringList missing = (installedNames - operationComponents - beingUpdated).values();
    // A cut install's operations wait for the next run to remove them.
    const QStringList cutNames = m_localPackageHub.cutPackageNames();
    const QSet<QString> cut(cutNames.cbegin(), cutNames.cend());
    QStringList orphaned = (operationComponents - installedNames - cut).values();
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "Operations sanity check succeeded.";
        return;
    }
    // Sets have no fixed order, so the names are sorted to keep the log readable and comparable
    // between runs.
    missing.sort();
    orphaned.sort();
    qCritical() << "Operations missing for installed packages" << missing;
    qCritical() << "Orphaned operations" << orphaned;
    qCritical() << "Your installation seems to be corrupted. Please consider re-installing from "
        "scratch, remove the packages from components.xml which operations are missing, or "
        "reinstall the packages.";
}

namespace {
const QLatin1String scComponentsBeingUpdated("ComponentsBeingUpdated");
}

// Joins both forms an operation can have, stored XML and built object, so the answer does not
// depend on whether loadStoredOperations has run. Operations without a component add nothing.
QSet<QString> PackageManagerCorePrivate::storedOperationComponents() const
{
    QSet<QString> names(m_storedOperationComponents.cbegin(), m_storedOperationComponents.cend());
    for (const LumoUpdater::UpdateOperation *operation : std::as_const(m_performedOperationsOld)) {
        if (operation->hasValue(QLatin1String("component")))
            names.insert(operation->value(QLatin1String("component")).toString());
    }
    return names;
}

// Empty parts are skipped, so an unset or cleared value gives an empty list and not a list with
// one empty name.
QStringList PackageManagerCorePrivate::componentsBeingUpdated() const
{
    return m_data.value(scComponentsBeingUpdated).toString().split(QLatin1Char(','),
        Qt::SkipEmptyParts);
}

// The names are kept as one text joined by commas, so no name may contain a comma. The list is
// passed by value because it is sorted here.
void PackageManagerCorePrivate::setComponentsBeingUpdated(QStringList names)
{
    // Clearing a value that was never set would only add an empty entry to the data. An existing
    // one is overwritten with an empty text.
    if (names.isEmpty() && !m_data.contains(scComponentsBeingUpdated))
        return;
    names.sort();
    m_data.setValue(scComponentsBeingUpdated, names.join(QLatin1Char(',')));
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    m_maintenanceSettingsFile.write(targetDir());
}

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    m_maintenanceSettingsFile.read(targetDir);
}

void PackageManagerCorePrivate::processFilesForDelayedDeletion()
{
    m_maintenanceSettingsFile.processDelayedDeletions(targetDir());
}

QNetworkProxy PackageManagerCorePrivate::readProxy(QXmlStreamReader &reader, QString *error)
{
    return MaintenanceSettingsFile::readProxy(reader, error);
}

// The four flags describe one state of the fetched data and are set together, so that none is left
// over from an earlier fetch. With updates set, listAvailablePackages reuses what was loaded.
void PackageManagerCorePrivate::setFetchState(bool repoFetched, bool updates, bool aliases,
    bool updateSourcesAdded)
{
    m_repoFetched = repoFetched;
    m_updates = updates;
    m_aliases = aliases;
    m_updateSourcesAdded = updateSourcesAdded;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    return UninstallationRun(this).run();
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    UninstallationRun(this).deleteMaintenanceTool();
}

// A complete uninstallation can be chosen in the same program that updates packages, so the choice
// is made here and callers need only this one entry.
bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();
    return UpdateRun(this).run();
}

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    return OfflineGenerator(this).run();
}

void PackageManagerCorePrivate::addPathForDeletion(const QString &path)
{
    m_tempDirDeleter.add(path);
}

} // namespace Tessel
