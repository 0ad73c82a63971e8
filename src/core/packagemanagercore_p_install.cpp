// The installation run: target directory, downloads, the unpack and install
// passes over the components, the local repository and the maintenance tool.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "repository.h"
#include "settings.h"
#include "sysinfo.h"
#include "updateoperationfactory.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrl>

namespace Tessel {

namespace {

bool isTrue(const QString &value)
{
    return value == QLatin1String("true");
}

ProgressCoordinator *progress()
{
    return ProgressCoordinator::instance();
}

} // namespace

namespace {

// The operation's perform step, and once more after raising the rights when
// the first attempt fails; throws the operation's error after the second.
void performWithRightsRetry(PackageManagerCore *core, LumoUpdater::UpdateOperation *operation,
    bool *gotAdminRights)
{
    if (PackageManagerCorePrivate::performOperationThreaded(operation,
            LumoUpdater::UpdateOperation::Perform)) {
        return;
    }
    *gotAdminRights = core->gainAdminRights();
    if (!PackageManagerCorePrivate::performOperationThreaded(operation,
            LumoUpdater::UpdateOperation::Perform)) {
        throw Error(operation->errorString());
    }
}

} // namespace

bool PackageManagerCorePrivate::runInstaller()
{
    bool gotAdminRights = false;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        progress()->addReservePercentagePoints(1);

        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
            QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        // Whatever was answered before, nothing goes into another installation or a file.
        const QString refusal = targetDirectoryRefusal(target);
        if (!refusal.isEmpty())
            throw Error(refusal);

        if (QFileInfo(target).isDir()) {
            if (!directoryWritable(targetDir()))
                gotAdminRights = m_core->gainAdminRights();
        } else {
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
                // Made for this run only: a rollback never removes it.
                LumoUpdater::UpdateOperation *const mkdirParent
                    = createOwnedOperation(QStringLiteral("Mkdir"));
                mkdirParent->setArguments({ parent });
                performWithRightsRetry(m_core, mkdirParent, &gotAdminRights);
            }
        }

        LumoUpdater::UpdateOperation *const mkdirTarget
            = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdirTarget->setValue(QStringLiteral("forceremoval"), true);
        mkdirTarget->setValue(QStringLiteral("uninstall-only"), true);
        mkdirTarget->setArguments({ target });
        performOperationThreaded(mkdirTarget, LumoUpdater::UpdateOperation::Backup);
        performWithRightsRetry(m_core, mkdirTarget, &gotAdminRights);
        setDefaultFilePermissions(target, ExecutableFile);

        if (QVariant(m_core->value(QStringLiteral("RemoveTargetDir"))).toBool())
            m_performedOperationsCurrentSession.append(takeOwnedOperation(mkdirTarget));

        progress()->addManualPercentagePoints(1);
        progress()->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        const QList<Component *> components = m_core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Install size:" << components.size() << "components";

        callBeginInstallation(components);
        stopProcessesForUpdates(components);

        if (m_dependsOnLocalInstallerBinary
            && !LumoUpdater::pathIsOnLocalDevice(installerBinaryPath())) {
            throw Error(tr("It is not possible to install from network location"));
        }

        if (!m_core->hasAdminRights()) {
            for (Component *component : components) {
                if (component->value(QStringLiteral("RequiresAdminRights"),
                        QStringLiteral("false")) != QLatin1String("false")) {
                    m_core->gainAdminRights();
                    m_core->dropAdminRights();
                    break;
                }
            }
        }

        const int downloaded = m_core->downloadNeededArchives(1.0 / 3.0);

        QString recordError;
        const QString recordFile = componentsXmlPath(&recordError);
        if (recordFile.isEmpty())
            throw Error(recordError);
        m_localPackageHub.setFileName(recordFile);
        m_localPackageHub.clearPackageInfos();
        m_localPackageHub.setApplicationName(m_data.value(QStringLiteral("ProductName"),
            m_data.settings().applicationName()).toString());
        m_localPackageHub.setApplicationVersion(QStringLiteral("1.0.0"));

        const int progressOperations = countProgressOperations(components)
            + (PackageManagerCore::createLocalRepositoryFromBinary() ? 1 : 0);
        const double operationPortion = (downloaded == 0 ? 1.0 : 2.0 / 3.0) / progressOperations;

        unpackAndInstallComponents(components, operationPortion);

        if (m_core->isOfflineOnly() && PackageManagerCore::createLocalRepositoryFromBinary())
            createLocalRepository(target, operationPortion, &gotAdminRights);

        emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        m_needToWriteMaintenanceTool = true;
        m_core->writeMaintenanceTool();

        completeRunProgress(tr("Installation finished!"));

        if (gotAdminRights)
            m_core->dropAdminRights();
        setStatus(PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const Error &error) {
        rollBackFailedRun(error.message());
        progress()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Installation aborted!"));
        if (gotAdminRights)
            m_core->dropAdminRights();
        emit installationFinished();
        return false;
    }
}

void PackageManagerCorePrivate::completeRunProgress(const QString &closingLabel)
{
    const int percentage = progress()->progressInPercentage();
    if (percentage < 100)
        progress()->addManualPercentagePoints(100 - percentage);
    progress()->emitLabelAndDetailTextChanged(QLatin1Char('\n') + closingLabel);
}

void PackageManagerCorePrivate::rollBackFailedRun(const QString &message)
{
    // A canceled run says nothing more: the user knows.
    if (m_core->status() != PackageManagerCore::Canceled) {
        setStatus(PackageManagerCore::Failure);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationError"), tr("Error"), message,
            QMessageBox::Ok, QMessageBox::NoButton);
        qCDebug(lcInstallerInstallLog) << "ROLLING BACK operations="
            << m_performedOperationsCurrentSession.size();
    }
    m_core->rollBackInstallation();
}

void PackageManagerCorePrivate::createLocalRepository(const QString &target,
    double operationPortion, bool *gotAdminRights)
{
    emit m_core->titleMessageChanged(tr("Creating local repository"));
    progress()->emitLabelAndDetailTextChanged(QString());
    progress()->emitLabelAndDetailTextChanged(tr("Creating local repository"));

    LumoUpdater::UpdateOperation *const operation
        = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;
    const QString payload = QFileInfo(installerBinaryPath()).absolutePath()
        + QLatin1String("/../Resources/installer.dat");
    operation->setArguments({ QDir::cleanPath(payload), target + QLatin1String("/repository") });
    operation->setValue(QStringLiteral("uninstall-only"), true);
    connectOperationToInstaller(operation, operationPortion);

    bool created = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Perform);
    if (!created) {
        *gotAdminRights = m_core->gainAdminRights();
        created = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Perform);
    }
    if (!created) {
        // The installation itself is complete; it only goes without the repository.
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationError"), tr("Error"), operation->errorString(),
            QMessageBox::Ok, QMessageBox::NoButton);
        operation->undoOperation();
        return;
    }

    Settings &settings = m_core->settings();
    QSet<Repository> repositories;
    const QSet<Repository> defaults = settings.defaultRepositories();
    for (Repository repository : defaults) {
        repository.setEnabled(false);
        repositories.insert(repository);
    }
    Repository local(QUrl::fromUserInput(operation->value(QStringLiteral("local-repo")).toString()),
        true, false);
    local.setEnabled(true);
    repositories.insert(local);
    settings.setDefaultRepositories(repositories);
    m_performedOperationsCurrentSession.append(takeOwnedOperation(operation));
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(
    LumoUpdater::UpdateOperation *operation)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object || object->metaObject()->indexOfSignal(
            QMetaObject::normalizedSignature("requestBlockingExecution(QString)")) < 0) {
        return;
    }
    // The operation's pool thread waits until the main thread has run the method.
    connect(object, SIGNAL(requestBlockingExecution(QString)), this,
        SLOT(handleMethodInvocationRequest(QString)),
        Qt::ConnectionType(Qt::BlockingQueuedConnection | Qt::UniqueConnection));
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    if (QObject *const object = sender())
        QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData());
}

PackageManagerCorePrivate::RetryOutcome PackageManagerCorePrivate::askAboutFailedOperation(
    LumoUpdater::UpdateOperation *operation, const QString &componentName)
{
    // Answers without a person behind them would retry a lasting failure forever.
    const bool unattended = m_core->isCommandLineInstance()
        || MessageBoxHandler::instance()->defaultAction() != MessageBoxHandler::NoDefaultAction;
    int questions = 0;
    while (m_status != PackageManagerCore::Canceled) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Operation \"%1\" with arguments \"%2\" failed: %3")
                   .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                       operation->errorString());
        if (unattended && questions == MessageBoxHandler::MaxUnattendedRetries) {
            qCWarning(lcInstallerInstallLog).noquote() << "Giving up operation"
                << operation->name() << "of" << componentName << "after" << questions
                << "attempts.";
            m_core->interrupt();
            break;
        }
        ++questions;
        const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationErrorWithCancel"), tr("Installer Error"),
            tr("Error during installation process (%1):\n%2")
                .arg(componentName, operation->errorString()),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Retry) {
            if (performOperationThreaded(operation, LumoUpdater::UpdateOperation::Perform))
                return RetryOutcome::Succeeded;
        } else if (answer == QMessageBox::Ignore) {
            return RetryOutcome::Ignored;
        } else if (answer == QMessageBox::Cancel) {
            m_core->interrupt();
        }
    }
    return RetryOutcome::Canceled;
}

void PackageManagerCorePrivate::recordOperationOutcome(LumoUpdater::UpdateOperation *operation,
    bool succeeded, Component *component)
{
    // An operation-specific failure may have changed files: the rollback undoes it.
    if (!succeeded && operation->error() <= LumoUpdater::UpdateOperation::InvalidArguments)
        return;
    m_performedOperationsCurrentSession.append(operation);
    // The engine's lists own what they hold from now on, also when the
    // component never finishes: the component must not delete it as well.
    component->markAsPerformedInstallation();
}

void PackageManagerCorePrivate::installComponent(Component *component, double operationPortion)
{
    const QList<LumoUpdater::UpdateOperation *> operations
        = component->operations(LumoUpdater::UpdateOperation::InstallGroup);
    if (!component->operationsCreatedSuccessfully())
        m_core->setCanceled();

    const bool showDetails = operations.size() > 1
        || (operations.size() == 1 && operations.first()->name() != QLatin1String("MinimumProgress"));
    if (showDetails) {
        progress()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Installing component %1").arg(component->displayName()));
    }

    for (LumoUpdater::UpdateOperation *const operation : operations) {
        if (statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        bool gotAdminRights = false;
        const auto dropRights = qScopeGuard([&] {
            if (gotAdminRights)
                m_core->dropAdminRights();
        });
        if (!m_core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool()) {
            gotAdminRights = gainAdminRightsFor(operation);
            qCDebug(lcInstallerInstallLog).noquote() << QLatin1Char('"') + operation->name()
                + QLatin1Char('"') << "as admin:" << (gotAdminRights ? "true" : "false");
        }

        connectOperationToInstaller(operation, operationPortion);
        connectOperationCallMethodRequest(operation);

        performOperationThreaded(operation, LumoUpdater::UpdateOperation::Backup);
        bool succeeded = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Perform);
        bool canceled = false;
        if (!succeeded) {
            const RetryOutcome outcome = askAboutFailedOperation(operation, component->name());
            succeeded = outcome == RetryOutcome::Succeeded;
            canceled = outcome == RetryOutcome::Canceled;
        }
        recordOperationOutcome(operation, succeeded, component);

        if (canceled) {
            const QString error = operation->errorString();
            throw Error(error.isEmpty() ? tr("Installation canceled by user") : error);
        }
    }

    if (!m_core->isCommandLineInstance()) {
        if (isTrue(component->value(QStringLiteral("Essential"), QStringLiteral("false")))
            && m_magicBinaryMarker != InstallerMarker) {
            m_needsHardRestart = true;
        } else if (isTrue(component->value(QStringLiteral("ForcedUpdate"), QStringLiteral("false")))
            && m_magicBinaryMarker == UpdaterMarker) {
            m_needsHardRestart = true;
        }
    }

    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        // Not performed now: its undo refuses while one of these still runs.
        LumoUpdater::UpdateOperation *const stopOperation = LumoUpdater::UpdateOperationFactory
            ::instance().create(QStringLiteral("FakeStopProcessForUpdate"), m_core);
        if (stopOperation) {
            stopOperation->setArguments({ stopRequests.join(QLatin1Char(',')) });
            stopOperation->setValue(QStringLiteral("component"), component->name());
            m_performedOperationsCurrentSession.append(stopOperation);
        }
    }

    // A record listed while the component's new operations were stored gives
    // way to the complete one.
    m_localPackageHub.removePackage(component->name());
    addComponentRecord(component);
    // The record on disk must never say less than what is installed.
    if (!m_localPackageHub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(m_localPackageHub.fileName())));
    }

    component->setInstalled();
    component->markAsPerformedInstallation();

    if (showDetails)
        progress()->emitDetailTextChanged(tr("Done"));
}

void PackageManagerCorePrivate::addComponentRecord(Component *component)
{
    bool isNumber = false;
    int sortingPriority = component->value(QStringLiteral("SortingPriority")).toInt(&isNumber);
    if (!isNumber)
        sortingPriority = 0;
    m_localPackageHub.addPackage(component->name(),
        component->value(QStringLiteral("Version")),
        component->value(QStringLiteral("DisplayName")),
        { component->value(QStringLiteral("TreeName")), component->treeNameMoveChildren() },
        component->value(QStringLiteral("Description")),
        sortingPriority,
        component->dependencies(),
        component->autoDependencies(),
        component->forcedInstallation(),
        component->isVirtual(),
        component->value(QStringLiteral("UncompressedSize")).toULongLong(),
        component->value(QStringLiteral("inheritVersionFrom")),
        component->isCheckable(),
        component->isExpandedByDefault(),
        component->value(QStringLiteral("ContentSha1")));
}

void PackageManagerCorePrivate::listComponentsOfStoredOperations()
{
    QSet<QString> listed;
    const QStringList names = m_localPackageHub.packageNames();
    for (const QString &name : names)
        listed.insert(name);
    for (const LumoUpdater::UpdateOperation *operation :
            std::as_const(m_performedOperationsCurrentSession)) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (name.isEmpty() || listed.contains(name))
            continue;
        listed.insert(name);
        // The earlier version listed means the update is offered again, which
        // undoes what this one put down so far.
        const auto before = m_recordsBeforeUpdate.constFind(name);
        if (before != m_recordsBeforeUpdate.constEnd()) {
            const LumoUpdater::LocalPackage &p = before.value();
            m_localPackageHub.addPackage(p.name, p.version, p.title, p.treeName, p.description,
                p.sortingPriority, p.dependencies, p.autoDependencies, p.forcedInstallation,
                p.virtualComponent, p.uncompressedSize, p.inheritVersionFrom, p.checkable,
                p.expandedByDefault, p.contentSha1);
        } else if (Component *component
            = m_core->componentByName(PackageManagerCore::checkableName(name))) {
            addComponentRecord(component);
        }
    }
}

void PackageManagerCorePrivate::storeProgressOfRun()
{
    if (!m_storeProgressOfRun || m_disableWriteMaintenanceTool)
        return;
    // Whatever ends the process from here, the stored operations name every
    // file the run has put down so far, and each of them belongs to a listed
    // component.
    listComponentsOfStoredOperations();
    // Writing the data commits this run's operations; a rollback of the run
    // must still find them.
    const QList<LumoUpdater::UpdateOperation *> stored = m_performedOperationsOld;
    const QList<LumoUpdater::UpdateOperation *> session = m_performedOperationsCurrentSession;
    const auto restoreLists = qScopeGuard([&] {
        m_performedOperationsOld = stored;
        m_performedOperationsCurrentSession = session;
    });
    try {
        writeMaintenanceTool(stored + session);
    } catch (const Error &error) {
        throw Error(tr("Cannot store the progress of the update in the maintenance tool: %1")
            .arg(error.message()));
    }
    if (!m_localPackageHub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(m_localPackageHub.fileName())));
    }
}

void PackageManagerCorePrivate::unpackAndInstallComponents(const QList<Component *> &components,
    double operationPortion)
{
    unpackComponents(components, operationPortion);
    storeProgressOfRun();

    const int count = components.size();
    for (int i = 0; i < count; ++i) {
        installComponent(components.at(i), operationPortion);
        storeProgressOfRun();
        progress()->emitAdditionalProgressStatus(tr("%1 of %2 components installed.")
            .arg(QString::number(i + 1), QString::number(count)));
    }
    progress()->emitAdditionalProgressStatus(tr("All components installed."));
}

} // namespace Tessel
