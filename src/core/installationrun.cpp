/*
 * Carries a fresh installation from an empty or half-used target to a finished one. run() holds
 * the whole attempt: install() goes through the steps in order, and an Error thrown by one of them
 * ends in rollBack(). The target is made and locked first, leftovers of killed runs are cleared
 * next, and a first maintenance tool is written before the components go in. The steps share the
 * session list of performed operations, which the tool stores and the rollback undoes. Two members
 * noted at the tool's first write decide how much of that list is undone while the tool still
 * stands.
 */
#include "installationrun.h"

#include "adminauthorization.h"
#include "adminrightsscope.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "component.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "pathutils.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "repository.h"
#include "settings.h"
#include "sysinfo.h"
#include "uninstallationrun.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrl>

#include <unistd.h>

namespace Tessel {

namespace {

ProgressCoordinator *progress()
{
    return ProgressCoordinator::instance();
}

} // namespace

// The text goes to the progress store with its %1 still open, so the reason can be filled in when
// a write fails.
InstallationRun::InstallationRun(PackageManagerCorePrivate *d)
    : d(d)
    , m_core(d->core())
    , m_progress(d, tr("Cannot write the maintenance tool: %1"))
{
}

InstallationRun::~InstallationRun() = default;

bool InstallationRun::run()
{
    // Made before the try block, so it runs after the catch block too: the target stays locked
    // until the rollback is through, and is unlocked on each way out.
    const auto unlock = qScopeGuard([this] { d->unlockTarget(); });
    try {
        install();
        return true;
    } catch (const Error &error) {
        // The storing ends before the rollback starts to take operations out of the session list.
        // An Error from the early steps gets here with the store not yet started, so stop() has to
        // bear that.
        m_progress.stop();
        rollBack(error.message());
        progress()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Installation aborted!"));
        // Comes after the rollback, which may still need the rights to undo what was done with
        // them.
        dropGainedRights();
        emit d->installationFinished();
        return false;
    }
}

void InstallationRun::install()
{
    d->setStatus(PackageManagerCore::Running);
    emit d->installationStarted();
    progress()->addReservePercentagePoints(1);

    // Has to come first: it makes and locks the folder that the later steps work in, and throws
    // when that folder cannot be used.
    const QString target = prepareTargetDirectory();
    progress()->addManualPercentagePoints(1);
    progress()->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

    const QList<Component *> components = m_core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Install size:" << components.size() << "components";
    checkBeforeInstalling(components);

    // The downloads take up to the first third of the progress; the return value tells below
    // whether that third was used.
    const int downloaded = m_core->downloadNeededArchives(1.0 / 3.0);
    // The downloads take a while: the target is checked again before anything goes in.
    d->checkTargetInPlace();
    // Both clean-ups must run before this run opens its own records and writes its own tool into
    // the same folder, or old and new entries would mix.
    finishKilledPurge(target);
    rollBackKilledInstall(target);
    openComponentRecords();
    startStoringProgress();

    // One share for each counted component operation, and one more for the local repository.
    const int progressOperations = d->countProgressOperations(components)
        + (PackageManagerCore::createLocalRepositoryFromBinary() ? 1 : 0);
    // With 19 component operations and the repository there are 20 shares: 1/20 = 0.05 each when
    // nothing was downloaded, or (2/3)/20 = 0.033 each when the downloads had their third.
    const double operationPortion = (downloaded == 0 ? 1.0 : 2.0 / 3.0) / progressOperations;

    d->unpackAndInstallComponents(components, operationPortion, d->maintenanceToolWritingDisabled());
    // The checkpoints end with the components. The repository step comes before the tool's last
    // write, so that its operation is in the list that write hands over.
    m_progress.stop();

    if (m_core->isOfflineOnly() && PackageManagerCore::createLocalRepositoryFromBinary())
        createLocalRepository(target, operationPortion);

    emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
    d->checkTargetInPlace();
    writeMaintenanceTool();
    d->checkTargetInPlace();

    d->completeRunProgress(tr("Installation finished!"));

    dropGainedRights();
    d->setStatus(PackageManagerCore::Success);
    emit d->installationFinished();
}

// A kill from the first component's operations on must leave a maintenance tool
// that finds them in its data and removes them.
void InstallationRun::startStoringProgress()
{
    // Leaving here keeps m_toolWriteStarted false, so a failure later takes the short way through
    // rollBack(), which looks for no tool.
    if (d->maintenanceToolWritingDisabled())
        return;
    // Set before the first write, not after it: a write that fails halfway may have left parts of
    // the tool, and rollBack() must then deal with them.
    m_toolWriteStarted = true;
    // Runs when start() returns and also when it throws, so the count takes in what the first
    // write itself added. If the target's Mkdir and two operations of the tool are listed by then,
    // the count is 3 and the components' operations begin at index 3.
    const auto mark = qScopeGuard([this] {
        m_operationsBeforeComponents = d->performedOperationsCurrentSession().size();
    });
    m_progress.start();
}

// Without a maintenance tool the installation could never be removed, so a
// failed write fails the run and rolls it back.
void InstallationRun::writeMaintenanceTool()
{
    if (d->maintenanceToolWritingDisabled()) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }
    d->setNeedToWriteMaintenanceTool(true);
    // A copy, since the write moves the session's operations into the committed list; its size is
    // needed afterwards to tell the two apart.
    const QList<LumoUpdater::UpdateOperation *> committedBefore = d->performedOperationsOld();
    try {
        d->writeMaintenanceTool(committedBefore + d->performedOperationsCurrentSession());
    } catch (const Error &error) {
        throw Error(tr("Cannot write the maintenance tool: %1").arg(error.message()));
    }
    // The whole record comes last: until it is there, a killed run's folder is
    // known as one and the same command rolls it back and installs again.
    const AdminRightsScope rights(m_core,
        !PackageManagerCorePrivate::directoryWritable(d->targetDir()));
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    if (!hub.writeToDisk()) {
        // The tool took the run's operations as done: they are the run's to roll back.
        QList<LumoUpdater::UpdateOperation *> &committed = d->performedOperationsOld();
        // With 2 operations committed before and 14 now, mid(2) gives the 12 of this run. They go
        // in front of what the session still holds, which keeps the order in which they were
        // performed.
        d->performedOperationsCurrentSession() = committed.mid(committedBefore.size())
            + d->performedOperationsCurrentSession();
        // Only now is the committed list cut back; the line before still had to read this run's
        // part from it.
        committed = committedBefore;
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
}

void InstallationRun::rollBack(const QString &message)
{
    // No tool was begun, so there is nothing to keep for a later removal and the whole session is
    // undone in one go.
    if (!m_toolWriteStarted) {
        d->rollBackFailedRun(message);
        return;
    }
    QList<LumoUpdater::UpdateOperation *> &session = d->performedOperationsCurrentSession();
    // The session may hold fewer operations than were counted, once a tool write has committed
    // them; the smaller number keeps the split inside the list.
    const qsizetype first = std::min(m_operationsBeforeComponents, session.size());
    const QList<LumoUpdater::UpdateOperation *> early = session.mid(0, first);
    // The target directory and the tool's own operations are taken out, so that only the
    // components are undone now. Until that is done the tool stays, and can still remove the rest
    // after a kill.
    session.remove(0, first);
    d->rollBackFailedRun(message);
    d->setNeedToWriteMaintenanceTool(false);
    // What the rollback could not undo.
    const bool leftOver = !session.isEmpty();
    // The early operations go back in front, in their old order. Whether something was left over
    // had to be settled before this, as they would make the list look unfinished.
    session = early + session;
    if (leftOver) {
        keepToolForLeftOvers();
        return;
    }
    // Each operation was undone, yet packages are still recorded as installed: the tool is kept
    // for them, and the early operations stay in the list.
    if (d->localPackageHub().packageInfoCount() > 0) {
        qCWarning(lcInstallerInstallLog) << "The maintenance tool stays in place to remove"
            << d->localPackageHub().packageNames() << "which the rollback left behind.";
        return;
    }
    // Reached only when neither operations nor packages are left. The tool goes before the target
    // directory, since it lies inside it.
    UninstallationRun(d).deleteMaintenanceTool(d->maintenanceToolName());
    d->deleteMaintenanceToolAlias();
    d->setMaintenanceToolPlaced(false);
    // Then the tool's directory and the target, as far as the run made them.
    m_core->rollBackInstallation();
}

void InstallationRun::keepToolForLeftOvers()
{
    qCWarning(lcInstallerInstallLog) << "The maintenance tool stays in place to remove what "
        "the rollback could not undo.";
    // The errors end here because rollBack() is called from the catch block of run(): one thrown
    // on from there would leave run() before it reports the end of the installation.
    try {
        LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
        const AdminRightsScope rights(m_core,
            !PackageManagerCorePrivate::directoryWritable(d->targetDir()));
        // Lists nothing, but is there: the tool starts from it.
        hub.clearPackageInfos();
        // The record is written before the tool. When it fails, the throw skips the tool's write
        // and the failure is logged below.
        if (!hub.writeToDisk()) {
            throw Error(tr("Cannot write the installed components to \"%1\".")
                .arg(QDir::toNativeSeparators(hub.fileName())));
        }
        d->writeMaintenanceTool(d->performedOperationsOld()
            + d->performedOperationsCurrentSession());
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote()
            << tr("Cannot write the maintenance tool: %1").arg(error.message());
    }
    // Reached after success and failure alike, so no further write of the tool stays pending.
    d->setNeedToWriteMaintenanceTool(false);
}

QString InstallationRun::prepareTargetDirectory()
{
    // Turns backslashes into slashes, then removes doubled and trailing slashes and resolves "..":
    // "/opt/app/../tool/" becomes "/opt/tool". The later steps build their paths on this form.
    const QString target = QDir::cleanPath(d->targetDir().replace(QLatin1Char('\\'),
        QLatin1Char('/')));
    if (target.isEmpty())
        throw Error(tr("Variable 'TargetDir' not set."));
    // Whatever was answered before, nothing goes into another installation or a file.
    const QString refusal = d->targetDirectoryRefusal(target);
    if (!refusal.isEmpty())
        throw Error(refusal);

    // Root makes the target itself, below folders it checked, and works in that folder;
    // so does the helper where this user could not make or write it. The user's own
    // folders the user makes.
    const bool asRoot = AdminAuthorization::hasAdminRights();
    LumoUpdater::UpdateOperation *const mkdirTarget
        = d->createOwnedOperation(QStringLiteral("Mkdir"));
    mkdirTarget->setValue(QStringLiteral("forceremoval"), true);
    // rollBackKilledInstall() knows the target's own Mkdir by this value and takes "forceremoval"
    // from it again.
    mkdirTarget->setValue(QStringLiteral("uninstall-only"), true);
    mkdirTarget->setArguments({ target });
    // The backup step comes before anything makes the folder, whichever of the three ways below
    // makes it.
    PackageManagerCorePrivate::performOperationThreaded(mkdirTarget,
        LumoUpdater::UpdateOperation::Backup);
    // Without root there are four cases. Rights already held lead to the helper; a folder that is
    // there and writable, or that this user can make and write, does not; one that is there but
    // not writable does; so does one that this user cannot make. The operation is performed only
    // when the folder is missing and no rights are held.
    bool throughHelper = false;
    if (!asRoot) {
        // With rights held, the operation would make the folder through the helper by path.
        throughHelper = m_core->hasAdminRights()
            || !((QFileInfo(target).isDir() || PackageManagerCorePrivate::performOperationThreaded(
                      mkdirTarget, LumoUpdater::UpdateOperation::Perform))
                && PackageManagerCorePrivate::directoryWritable(target));
    }
    if (asRoot) {
        d->openCheckedTarget(target);
    } else if (throughHelper) {
        // The member is set only when this run asked for the rights itself, so dropGainedRights()
        // leaves alone those held before the run.
        if (!m_core->hasAdminRights())
            m_gotAdminRights = m_core->gainAdminRights();
        if (!m_core->hasAdminRights())
            throw Error(tr("Cannot create directory \"%1\": administrator rights are needed and "
                "were not given.").arg(QDir::toNativeSeparators(target)));
        d->openTargetThroughHelper(target);
    }
    // The lock is a file in the target, so the folder has to be there by now.
    d->lockTarget();
    if (asRoot || throughHelper) {
        // A run that could not lock the folder it checked would go on by path alone.
        if (!d->holdsTargetLock())
            throw Error(d->unlockedTargetRefusal());
        d->checkTargetInPlace();
    }
    setDefaultFilePermissions(target, ExecutableFile);

    // Only an operation in the session list is undone later, so without this setting the folder
    // stays after a rollback or a removal. An empty text, "0" and "false" count as no.
    if (QVariant(m_core->value(QStringLiteral("RemoveTargetDir"))).toBool())
        d->performedOperationsCurrentSession().append(d->takeOwnedOperation(mkdirTarget));
    return target;
}

void InstallationRun::checkBeforeInstalling(const QList<Component *> &components)
{
    d->callBeginInstallation(components);
    d->stopProcessesForUpdates(components);

    if (d->dependsOnLocalInstallerBinary()
        && !LumoUpdater::pathIsOnLocalDevice(PackageManagerCorePrivate::installerBinaryPath())) {
        throw Error(tr("It is not possible to install from network location"));
    }

    // Nobody has to be asked when the rights are held already.
    if (m_core->hasAdminRights())
        return;
    // Anything but the exact text "false" counts as a need, "no" or an empty value included; a
    // component without the value needs none. One such component is enough, hence the break.
    for (Component *component : components) {
        if (component->value(QStringLiteral("RequiresAdminRights"),
                QStringLiteral("false")) != QLatin1String("false")) {
            // The helper works in the target from now on.
            const QString untrusted = d->givenTargetRefusal(d->targetDir(), true);
            if (!untrusted.isEmpty())
                throw Error(untrusted);
            // Asks once up front rather than in the middle of the run.
            m_core->gainAdminRights();
            m_core->dropAdminRights();
            break;
        }
    }
}

void InstallationRun::rollBackKilledInstall(const QString &target)
{
    if (!d->isLeftByKilledInstall(target))
        return;
    QList<OperationBlob> blobs;
    // Without readable operations there is nothing to undo, and the run goes on with the target as
    // it is.
    if (!d->killedInstallOperations(target, &blobs))
        return;
    QList<LumoUpdater::UpdateOperation *> operations;
    for (const OperationBlob &blob : std::as_const(blobs)) {
        LumoUpdater::UpdateOperation *const operation = d->createOwnedOperation(blob.name);
        // Stored paths are relative to the killed run's tool in the target, not to this program.
        if (operation)
            operation->setRelocationBase(target);
        // An operation of an unknown kind or with unreadable data is left out, and the others are
        // still undone.
        if (!operation || !operation->fromXml(blob.xml)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << blob.name;
            continue;
        }
        // The target may have held the user's files before: it stays.
        if (operation->name() == QLatin1String("Mkdir")
            && operation->value(QStringLiteral("uninstall-only")).toBool()) {
            operation->setValue(QStringLiteral("forceremoval"), false);
        }
        // Stored order A, B, C becomes C, B, A, so each operation is undone before those it was
        // built on.
        operations.prepend(operation);
    }
    qCInfo(lcInstallerInstallLog).noquote() << "Rolling back the install that a killed run left in"
        << QDir::toNativeSeparators(target) << ":" << operations.size() << "operations.";
    for (LumoUpdater::UpdateOperation *operation : std::as_const(operations)) {
        // The rights are gained for a single operation and dropped after it, unless they were held
        // already.
        const bool gained = d->gainAdminRightsFor(operation);
        if (!PackageManagerCorePrivate::performOperationThreaded(operation,
                LumoUpdater::UpdateOperation::Undo)) {
            // Such as a folder that still holds the user's files.
            qCDebug(lcInstallerInstallLog).noquote() << "Cannot undo" << operation->name()
                << ":" << operation->errorString();
        }
        if (gained)
            m_core->dropAdminRights();
    }
}

void InstallationRun::finishKilledPurge(const QString &target)
{
    if (!d->isLeftByKilledPurge(target))
        return;
    qCInfo(lcInstallerInstallLog).noquote() << "Finishing the removal that a killed run left in"
        << QDir::toNativeSeparators(target) + QLatin1Char('.');
    const QString record = d->configurationFileName() + QLatin1String(".purge");
    QStringList own = d->ownTargetEntries();
    // The record of the purge goes last; the log and the resources were steps, and
    // the lock is this run's.
    own.removeAll(record);
    own.removeAll(d->configurationFileName() + QLatin1String(".lock"));
    own.removeAll(QFileInfo(d->logFilePath()).fileName());
    own.removeAll(QStringLiteral("installerResources"));
    own.append(record);
    for (const QString &name : std::as_const(own)) {
        const QString path = target + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // exists() follows links and is false for one whose target is gone, so such a link needs
        // the second test to be removed as well.
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link to a folder goes on to the plain removal below, which takes the link and leaves
        // the folder behind it alone.
        if (info.isDir() && !info.isSymLink()) {
            removeDirectoryThreaded(path, false);
            continue;
        }
        QFile file(path);
        // An entry that cannot be removed ends the run before the component records are opened and
        // a new tool is begun.
        if (!file.remove()) {
            throw Error(tr("Cannot remove \"%1\" that a removal cut short left: %2")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
    }
}

void InstallationRun::openComponentRecords()
{
    QString recordError;
    const QString recordFile = d->componentsXmlPath(&recordError);
    if (recordFile.isEmpty())
        throw Error(recordError);
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    hub.setFileName(recordFile);
    // This run's record starts without packages, so none from before gets into what is written at
    // the end.
    hub.clearPackageInfos();
    hub.setApplicationName(d->data().value(QStringLiteral("ProductName"),
        d->data().settings().applicationName()).toString());
    hub.setApplicationVersion(QStringLiteral("1.0.0"));
}

void InstallationRun::dropGainedRights()
{
    if (m_gotAdminRights)
        m_core->dropAdminRights();
}

void InstallationRun::createLocalRepository(const QString &target, double operationPortion)
{
    emit m_core->titleMessageChanged(tr("Creating local repository"));
    progress()->emitLabelAndDetailTextChanged(QString());
    progress()->emitLabelAndDetailTextChanged(tr("Creating local repository"));

    LumoUpdater::UpdateOperation *const operation
        = d->createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;
    // A program in "/x/Contents/MacOS" gives "/x/Contents/Resources/installer.dat" once the ".."
    // is resolved below.
    const QString payload = QFileInfo(PackageManagerCorePrivate::installerBinaryPath())
        .absolutePath() + QLatin1String("/../Resources/installer.dat");
    operation->setArguments({ QDir::cleanPath(payload), target + QLatin1String("/repository") });
    operation->setValue(QStringLiteral("uninstall-only"), true);
    d->connectOperationToInstaller(operation, operationPortion);

    bool created = PackageManagerCorePrivate::performOperationThreaded(operation,
        LumoUpdater::UpdateOperation::Perform);
    // The first try uses the rights at hand; only its failure asks for more. They are held until
    // dropGainedRights() at the end of the run.
    if (!created) {
        m_gotAdminRights = m_core->gainAdminRights();
        created = PackageManagerCorePrivate::performOperationThreaded(operation,
            LumoUpdater::UpdateOperation::Perform);
    }
    if (!created) {
        // The installation itself is complete; it only goes without the repository.
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationError"), tr("Error"), operation->errorString(),
            QMessageBox::Ok, QMessageBox::NoButton);
        // Removes what the failed tries made. The operation does not enter the session list, so
        // neither the tool nor a rollback will see it.
        operation->undoOperation();
        return;
    }

    Settings &settings = m_core->settings();
    QSet<Repository> repositories;
    const QSet<Repository> defaults = settings.defaultRepositories();
    // The former defaults stay in the list but are switched off, and the local repository joins
    // them switched on. With two remote defaults, three are stored. The loop works on copies, as
    // the elements of a set cannot be changed in place.
    for (Repository repository : defaults) {
        repository.setEnabled(false);
        repositories.insert(repository);
    }
    Repository local(QUrl::fromUserInput(operation->value(QStringLiteral("local-repo")).toString()),
        true, false);
    local.setEnabled(true);
    repositories.insert(local);
    settings.setDefaultRepositories(repositories);
    // Puts the repository among the operations that the tool's last write stores, so a removal
    // undoes it too.
    d->performedOperationsCurrentSession().append(d->takeOwnedOperation(operation));
}

} // namespace Tessel
