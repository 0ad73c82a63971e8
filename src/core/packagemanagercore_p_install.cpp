// What the installation and the update run share: installing one component with
// its operations, the answers to a failed operation and the ends of a run.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "installationrun.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "progressstore.h"
#include "remoteclient.h"
#include "updateoperationfactory.h"

#include <QtCore/QDir>
#include <QtCore/QMetaObject>
#include <QtCore/QScopeGuard>

#include <unistd.h>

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

bool PackageManagerCorePrivate::runInstaller()
{
    return InstallationRun(this).run();
}

void PackageManagerCorePrivate::storeProgressOfRun()
{
    if (m_progressStore)
        m_progressStore->store();
}

void PackageManagerCorePrivate::passCheckpoint()
{
    static const int stopAt = qEnvironmentVariableIntValue("ORVO_TEST_STOP_AT_CHECKPOINT");
    static int passed = 0;
    if (stopAt > 0 && ++passed == stopAt)
        _exit(86); // as a kill would: no destructor, no flush
}

void PackageManagerCorePrivate::completeRunProgress(const QString &closingLabel)
{
    const int percentage = progress()->progressInPercentage();
    if (percentage < 100)
        progress()->addManualPercentagePoints(100 - percentage);
    progress()->emitLabelAndDetailTextChanged(QLatin1Char('\n') + closingLabel);
    // A page that stays for its details must not name the last step as running.
    emit m_core->titleMessageChanged(closingLabel);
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
    // Nothing is retried without the helper, and its loss is a failure, not a cancel.
    if (RemoteClient::instance().isUnresponsive()) {
        setStatus(PackageManagerCore::Failure);
        return RetryOutcome::Canceled;
    }
    while (m_status != PackageManagerCore::Canceled) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QString::fromLatin1("Operation \"%1\" with arguments \"%2\" failed: %3")
                   .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                       operation->errorString());
        if (unattended && questions == MessageBoxHandler::MaxUnattendedRetries) {
            qCWarning(lcInstallerInstallLog).noquote() << "Giving up operation"
                << operation->name() << "of" << componentName << "after" << questions
                << "attempts:" << operation->errorString();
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
        // Stored with its backup before it changes anything: a kill during it or a
        // later step of the component leaves it for the next run to undo. A marker
        // of progress changes nothing.
        const bool storedAhead = m_progressStore && !maintenanceToolWritingDisabled()
            && operation->name() != QLatin1String("MinimumProgress");
        if (storedAhead) {
            m_performedOperationsCurrentSession.append(operation);
            component->markAsPerformedInstallation();
            storeProgressOfRun();
        }
        bool succeeded = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Perform);
        bool canceled = false;
        if (!succeeded) {
            const RetryOutcome outcome = askAboutFailedOperation(operation, component->name());
            succeeded = outcome == RetryOutcome::Succeeded;
            canceled = outcome == RetryOutcome::Canceled;
        }
        if (!storedAhead) {
            recordOperationOutcome(operation, succeeded, component);
        } else if (!succeeded && operation->error() <= LumoUpdater::UpdateOperation::InvalidArguments) {
            // Failed before it changed anything: nothing to undo.
            m_performedOperationsCurrentSession.removeOne(operation);
            m_ownedOperations.append(operation);
        }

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

    storeComponentRecord(component);

    component->setInstalled();
    component->markAsPerformedInstallation();

    if (showDetails)
        progress()->emitDetailTextChanged(tr("Done"));
}

void PackageManagerCorePrivate::storeComponentRecord(Component *component)
{
    // A record listed while the component's new operations were stored gives
    // way to the complete one. One new to the record stays pending on disk
    // until its install is complete there: the run's next checkpoint stores
    // its last operations and then this record, which ends the mark.
    const QString name = component->name();
    const bool onRecordAsPending = m_localPackageHub.isPending(name);
    const bool pending = m_progressStore && !maintenanceToolWritingDisabled()
        && (onRecordAsPending || !m_localPackageHub.packageNames().contains(name));
    m_localPackageHub.removePackage(name);
    addComponentRecord(component);
    if (pending) {
        if (!onRecordAsPending) {
            m_localPackageHub.setPending(name);
            if (!m_localPackageHub.writePendingChanges()) {
                throw Error(tr("Cannot write the installed components to \"%1\".")
                    .arg(QDir::toNativeSeparators(m_localPackageHub.fileName())));
            }
            passCheckpoint();
        }
        m_localPackageHub.endPending(name);
        return;
    }
    // The record on disk must never say less than what is installed; one
    // record appended to the journal keeps the cost the same per component.
    if (!m_localPackageHub.writeChanges()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(m_localPackageHub.fileName())));
    }
    passCheckpoint();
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

void PackageManagerCorePrivate::unpackAndInstallComponents(const QList<Component *> &components,
    double operationPortion, bool writeRecord)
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
    // The checkpoints appended to the record's journal; the file takes them in once.
    if (writeRecord && !m_localPackageHub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(m_localPackageHub.fileName())));
    }
    progress()->emitAdditionalProgressStatus(tr("All components installed."));
}

} // namespace Tessel
