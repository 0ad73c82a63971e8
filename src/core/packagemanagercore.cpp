/*
 * Public face of the installer engine: most calls forward to the private object d, which holds the
 * state of the run. run() picks the offline generator, installer, uninstaller or maintenance path,
 * and the mode setters change the binary marker or its supplement and announce it with
 * installerBinaryMarkerChanged. The long constructor initializes d before it sets up the helper
 * client and the progress output; the destructor writes the log while both are still there.
 * Performed operations are kept in two lists, older and current session, which
 * writeMaintenanceTool() joins and commitSessionOperations() merges.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "adminrightsscope.h"
#include "binarycontent.h"
#include "checkeddirectory.h"
#include "component.h"
#include "cutupdate.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "componentsortfilterproxymodel.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"
#include "errors.h"
#include "globals.h"
#include "loggingutils.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "remoteclient.h"
#include "remoteobject.h"
#include "repository.h"
#include "scriptengine.h"
#include "verbosewriteradminoutput.h"
#include "windowfrontend.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaType>

#include <unistd.h>

namespace Tessel {

namespace {

// These switches belong to the process and not to one engine: the static accessors below read and
// write them, so engines in the same process share their values.
bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sNoDefaultInstallation = false;
bool sCreateLocalRepositoryFromBinary = false;
int sMaxConcurrentOperations = 0;

} // namespace

// Makes the types known under their qualified names, which queued connections and QVariant need.
// Both constructors call it; registering a type again under the same name does no harm.
static void registerMetaTypes()
{
    qRegisterMetaType<Repository>("Tessel::Repository");
    qRegisterMetaType<PackageManagerCore::Status>("Tessel::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Tessel::PackageManagerCore::WizardPage");
    qRegisterMetaType<PackageManagerCore::SpaceInfo>("Tessel::PackageManagerCore::SpaceInfo");
}

// Makes a bare engine: no parameters are read, no helper client is set up and no progress output
// is connected.
PackageManagerCore::PackageManagerCore()
    : d(std::make_unique<PackageManagerCorePrivate>(this))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 magicmaker, const QList<OperationBlob> &operations,
    const QString &datFileName, const QString &socketName, const QString &key,
    Protocol::Mode mode, const QHash<QString, QString> &params, bool commandLineInstance)
    : d(std::make_unique<PackageManagerCorePrivate>(this, magicmaker, operations, datFileName))
{
    // Set ahead of initialize(), so the flag already holds while d reads the parameters.
    d->m_commandLineInstance = commandLineInstance;
    registerMetaTypes();
    d->initialize(params);

    // An updater skips this block, so neither the helper's connection data nor the question
    // handler is set here for it.
    if (!isUpdater()) {
        RemoteClient::instance().init(socketName, key, mode, Protocol::SuperUser);
        RemoteClient::instance().setAuthorizationFallbackDisabled(
            settings().disableAuthorizationFallback());
        // The handler below casts buttons between the two enums without a table. Should their
        // values ever differ, the build stops here instead of a wrong button being shown.
        static_assert(int(RemoteClient::Ok) == int(QMessageBox::Ok)
            && int(RemoteClient::Abort) == int(QMessageBox::Abort)
            && int(RemoteClient::Retry) == int(QMessageBox::Retry));
        // Shows the helper client's questions in the engine's own message boxes; buttons and
        // answer cross over as plain integers. The lambda captures nothing, so it holds no pointer
        // to this engine.
        RemoteClient::instance().setQuestionHandler([](const QString &identifier,
                const QString &title, const QString &text, int buttons, int defaultButton) {
            return int(MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                identifier, title, text, QMessageBox::StandardButtons(buttons),
                QMessageBox::StandardButton(defaultButton)));
        });
    }

    d->checkOperationsSanity();

    ProgressCoordinator *progress = ProgressCoordinator::instance();
    connect(this, &PackageManagerCore::metaJobProgress, progress,
        &ProgressCoordinator::printProgressPercentage);
    connect(this, &PackageManagerCore::metaJobInfoMessage, progress,
        &ProgressCoordinator::printProgressMessage);
}

PackageManagerCore::~PackageManagerCore()
{
    // Without a target directory there is no installation to log (an engine made
    // only for the meta-type system, a run that never chose one).
    if (!isUninstaller() && !(isInstaller() && status() == Canceled)
        && !d->targetDir().isEmpty()) {
        // Only the name is set here; the flush comes further down. An uninstaller and a canceled
        // installer skip this step, so they give the writer no new file name.
        QString error;
        const QString logFile = d->logFilePath(&error);
        if (logFile.isEmpty())
            qCWarning(lcInstallerInstallLog).noquote() << error;
        else if (VerboseWriter *writer = VerboseWriter::instance())
            writer->setFileName(logFile);
    }
    d->releaseContent();

    VerboseWriter *const writer = VerboseWriter::instance();
    if (writer && AdminAuthorization::hasAdminRights()) {
        // Root writes the log only below a folder it checked and holds open: the
        // target it made, or the one it finds now.
        const QString logFile = d->logFilePath();
        // Cleaned so that the text can be compared with the path of the folder checked during the
        // run.
        const QString directory = QDir::cleanPath(QFileInfo(logFile).absolutePath());
        const CheckedDirectory *folder = d->checkedTarget();
        CheckedDirectory found;
        // The folder checked during the run serves as long as it is the log's own folder. For
        // another one, or none, the log's folder is opened now; without a log path nothing is
        // opened. The object found is declared outside this block so that it outlives the output
        // that uses its descriptor.
        if (!logFile.isEmpty() && (!folder || folder->path() != directory)) {
            folder = found.open(directory, ::geteuid(), CheckedDirectory::Making::OpenExisting)
                ? &found : nullptr;
        }
        // The -1 stands for no folder. It is not written to, because the condition below stops at
        // its first part then and skips the flush.
        DirectoryVerboseWriterOutput output(folder ? folder->descriptor() : -1);
        // Nor does the writer's own flush at exit go by the path.
        // A target refused as found gets no log either.
        if (!folder || d->m_targetRefused || !writer->flush(&output))
            writer->setFileName(QString());
    } else if (writer) {
        // A log only the administrator may write goes through the privileged helper;
        // when the rights cannot be gained, the writer tries once more at exit.
        try {
            // The log is first written with the rights the process has. The helper comes in only
            // when that fails and the target was not refused. Anything thrown on the way is
            // swallowed, since an exception must not leave a destructor.
            PlainVerboseWriterOutput output;
            if (!writer->flush(&output) && !d->m_targetRefused) {
                VerboseWriterAdminOutput adminOutput(this);
                writer->flush(&adminOutput);
            }
        } catch (...) {
        }
    }
    // Released by hand, not at the end of the destructor, so the private object is gone before the
    // helper client is shut down. It cannot go earlier: the log path comes from it, and the
    // privileged output is given this engine.
    d.reset();

    RemoteClient::instance().setActive(false);
    RemoteClient::instance().destroy();

    // The font is a window setting and is kept with the windows.
    if (WindowFrontend *frontend = WindowFrontend::instance())
        frontend->resetVirtualComponentsFont();
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->m_status);
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

// Clears what a finished run leaves behind, so that the engine can run again. The binary marker,
// both lists of operations and the flag for a pending maintenance tool write are left as they are.
void PackageManagerCore::reset()
{
    d->m_completeUninstallation = false;
    d->m_needsHardRestart = false;
    d->m_status = Unfinished;
    d->m_pivraBinary.clear();
    d->m_coreCheckedHash.clear();
}

bool PackageManagerCore::finishedWithSuccess() const
{
    // Operations still waiting for the maintenance tool count as success only
    // when the run itself did not fail.
    if (d->m_status == Failure)
        return false;
    // A canceled run with the write still pending gives true; a canceled run with nothing pending
    // gives false.
    return d->m_status == Success || d->m_needToWriteMaintenanceTool;
}

// The offline generator is asked for first. It is set as a supplement and leaves the binary marker
// as it was, so such an engine could pass one of the later tests as well. If no mode fits, nothing
// runs and the result is false.
bool PackageManagerCore::run()
{
    if (isOfflineGenerator())
        return runOfflineGenerator();
    if (isInstaller())
        return runInstaller();
    if (isUninstaller())
        return runUninstaller();
    if (isMaintainer())
        return runPackageUpdater();
    return false;
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runOfflineGenerator()
{
    return d->runOfflineGenerator();
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setInstaller()
{
    d->m_magicBinaryMarker = InstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
    // Lookups by name must not return components that were entered before the switch of mode;
    // setPackageManager() clears the hash for the same reason.
    d->m_componentByNameHash.clear();
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
    d->m_componentByNameHash.clear();
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::isOfflineGenerator() const
{
    return d->isOfflineGenerator();
}

// The supplement holds one value, so this mode and the package viewer replace each other. The
// marker itself does not change, but the signal is sent with it all the same, so that listeners
// learn of the new mode.
void PackageManagerCore::setOfflineGenerator()
{
    d->m_magicMarkerSupplement = PackageManagerCorePrivate::OfflineGeneratorSupplement;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::resetBinaryMarkerSupplement()
{
    d->m_magicMarkerSupplement = PackageManagerCorePrivate::NoSupplement;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

// Also remembers that the marker was set this way, which isUserSetBinaryMarker() reports. The
// other mode setters leave that flag alone.
void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker)
{
    d->m_magicBinaryMarker = magicMarker;
    d->m_userSetBinaryMarker = true;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::isUserSetBinaryMarker() const
{
    return d->m_userSetBinaryMarker;
}

bool PackageManagerCore::isHybridInstaller() const
{
    return d->isHybridInstaller();
}

bool PackageManagerCore::isCommandLineDefaultInstall() const
{
    return d->m_defaultInstall;
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d->m_commandLineInstance;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->m_commandLineInstance = commandLineInstance;
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

// True when the process itself has the rights or when the helper is active, so a caller need not
// know which of the two does the work.
bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights() || RemoteClient::instance().isActive();
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

void PackageManagerCore::setPackageViewer()
{
    d->m_magicMarkerSupplement = PackageManagerCorePrivate::PackageViewerSupplement;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->m_foundEssentialUpdate;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->m_foundEssentialUpdate = found;
}

QMap<QString, LumoUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::noDefaultInstallation()
{
    return sNoDefaultInstallation;
}

void PackageManagerCore::setNoDefaultInstallation(bool value)
{
    sNoDefaultInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

int PackageManagerCore::maxConcurrentOperations()
{
    return sMaxConcurrentOperations;
}

void PackageManagerCore::setMaxConcurrentOperations(int count)
{
    sMaxConcurrentOperations = count;
}

// Only makes the helper client inactive. A process that has administrator rights itself keeps
// them, and hasAdminRights() stays true for it.
void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

// With a reason asked for, the caller reports the failure: the helper's text is not written here.
bool PackageManagerCore::writeMaintenanceTool(QString *reason)
{
    // Counts as success, just as a write that is not needed does. The pending flag stays set here,
    // so the write can still happen once writing is enabled again.
    if (d->m_disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return true;
    }
    if (!d->m_needToWriteMaintenanceTool)
        return true;
    // What the run stored on the way stays for the next run, and the write would
    // need the helper that is gone.
    if (RemoteClient::instance().isUnresponsive()) {
        if (reason)
            *reason = RemoteObject::lostHelperText();
        else
            qCWarning(lcInstallerInstallLog).noquote() << RemoteObject::lostHelperText();
        // The pending flag is not cleared on this path either, so the write remains outstanding.
        return false;
    }

    try {
        // The older operations come first and those of this session after them, so the stored list
        // keeps the order in which the steps were performed.
        d->writeMaintenanceTool(d->performedOperationsOld()
            + d->m_performedOperationsCurrentSession);

        {
            // Rights the run holds stay held after this write.
            const AdminRightsScope rights(this, !directoryWritable(d->targetDir()));
            // Written only after the maintenance tool: if that write throws, the list of installed
            // components on disk is not touched here.
            if (!d->m_localPackageHub.writeToDisk()) {
                throw Error(tr("Cannot write the installed components to \"%1\".")
                    .arg(QDir::toNativeSeparators(d->m_localPackageHub.fileName())));
            }
        }
        // Cleared last. An Error from either write skips this line, so a later call tries again.
        d->m_needToWriteMaintenanceTool = false;
    } catch (const Error &error) {
        qCCritical(lcInstallerInstallLog) << "Error writing Maintenance Tool: "
            << error.message();
        // The reason is optional; the message box below appears whether or not the caller asked
        // for one.
        if (reason)
            *reason = error.message();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("WriteError"), tr("Error writing Maintenance Tool"), error.message(),
            QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    return true;
}

void PackageManagerCore::disableWriteMaintenanceTool(bool disable)
{
    d->m_disableWriteMaintenanceTool = disable;
}

bool PackageManagerCore::directoryWritable(const QString &path) const
{
    return PackageManagerCorePrivate::directoryWritable(path);
}

// Moves the session's operations behind the older ones: 5 older and 2 new ones become 7 and 0.
// Without the clear, writeMaintenanceTool(), which joins both lists, would store those 2 twice.
void PackageManagerCore::commitSessionOperations()
{
    d->performedOperationsOld() += d->m_performedOperationsCurrentSession;
    d->m_performedOperationsCurrentSession.clear();
}

void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->m_checkAvailableSpace = check;
}

// Kept in this class and not in d, so reset() does not touch it.
void PackageManagerCore::saveGivenArguments(const QStringList &args)
{
    m_arguments = args;
}

QStringList PackageManagerCore::givenArguments() const
{
    return m_arguments;
}

bool PackageManagerCore::loadComponentScripts(const QList<Component *> &components,
    bool postScript)
{
    return d->loadComponentScripts(components, postScript);
}

bool PackageManagerCore::loadComponentScripts(const QHash<QString, Component *> &components,
    bool postScript)
{
    return d->loadComponentScripts(components, postScript);
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->m_needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->m_needsHardRestart = needsHardRestart;
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue,
                                  const int &format) const
{
    return d->m_data.value(key, defaultValue, QSettings::Format(format)).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toStringList();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // Variables are replaced when the value is set, so the stored text does not follow later
    // changes of the variables it named.
    const QString normalized = replaceVariables(value);
    // Listeners get the replaced text, and only when the data object reports that the value was
    // taken.
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

void PackageManagerCore::setRawValue(const QString &key, const QString &value)
{
    d->setRawValue(key, value);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->m_data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &str) const
{
    return d->replaceVariables(str);
}

// Replaces in each entry on its own: the result has as many entries as the input, in the same
// order, and an empty list gives an empty list.
QStringList PackageManagerCore::replaceVariables(const QStringList &str) const
{
    QStringList result;
    result.reserve(str.size());
    for (const QString &s : str)
        result.append(d->replaceVariables(s));
    return result;
}

Settings &PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    // The caller gets an object of its own either way: a clone of the factory that was set, or a
    // new default one. The default is created anew on each call and the engine keeps no pointer to
    // it, so the caller has to delete it.
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(settings(), isCommandLineInstance());
}

void PackageManagerCore::setPivraBinary(const QString &path)
{
    d->m_pivraBinary = path;
}

QString PackageManagerCore::pivraBinary() const
{
    return d->m_pivraBinary;
}

void PackageManagerCore::setOfflineBinaryName(const QString &name)
{
    // Stored as an ordinary value and not in a member, so the name goes through variable
    // replacement and a change of it is announced with valueChanged.
    setValue(QLatin1String("OfflineBinaryName"), name);
}

QString PackageManagerCore::installerBinaryPath() const
{
    return PackageManagerCorePrivate::installerBinaryPath();
}

void PackageManagerCore::setOfflineBaseBinary(const QString &path)
{
    // Stored as given: neither variables in the path nor the file itself are looked at here.
    d->m_offlineBaseBinary = path;
}

void PackageManagerCore::addResourcesForOfflineGeneration(const QString &path)
{
    d->m_offlineGeneratorResourceCollections.append(path);
}

void PackageManagerCore::addAliasSource(const AliasSource &source)
{
    d->m_aliasSources.insert(source);
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->m_dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed() const
{
    // The running installer binary is always on a local disk here.
    return true;
}

bool PackageManagerCore::isVerbose() const
{
    return LoggingHandler::instance().isVerbose();
}

void PackageManagerCore::setVerbose(bool on)
{
    // The logging handler is shared by the whole process, so this is not limited to one engine.
    LoggingHandler::instance().setVerbose(on);
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_maintenanceSettingsFile.filesForDelayedDeletion();
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_maintenanceSettingsFile.addFilesForDelayedDeletion(files);
}

// The cancel is carried out before the signal goes out, so a slot that asks for the status meets
// the canceled run.
void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setCanceled()
{
    // The metadata job is told to stop first, then the run is marked as canceled.
    cancelMetaInfoJob();
    d->setStatus(PackageManagerCore::Canceled);
}

void PackageManagerCore::languageChanged()
{
    // Takes all components and not just the selected ones, so that none keeps texts in the former
    // language.
    const QList<Component *> all = components(AllComponents);
    for (Component *component : all)
        component->languageChanged();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

// Stops the metadata job without setting the status here; setCanceled() is the call that does
// both.
void PackageManagerCore::cancelMetaInfoJob()
{
    d->m_metadataJob.cancel();
}

// Recalculates right away instead of marking the result as out of date.
void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    recalculateAllComponents();
}

void PackageManagerCore::clearComponentsToInstallCalculated()
{
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    // Setting the same object again sends no signal. A null pointer is stored and announced like
    // any other change.
    if (gui == d->m_guiObject)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject;
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    return d->componentScriptEngine();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    return d->controlScriptEngine();
}

void PackageManagerCore::recoverCutUpdate()
{
    // The pointer is only lent: the engine goes on owning its private object.
    CutUpdate::recoverUnderLock(d.get());
}

} // namespace Tessel
