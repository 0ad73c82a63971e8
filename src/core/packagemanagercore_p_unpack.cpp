// The unpack pass: the archive extractions of all components at once, the
// largest first, before any component is installed.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "concurrentoperationrunner.h"
#include "errors.h"
#include "globals.h"
#include "progresscoordinator.h"

#include <QtCore/QScopeGuard>

#include <algorithm>

namespace Tessel {

// Collects the unpack operations of the given components and puts them through one concurrent
// runner twice, first for Backup and then for Perform. Between the two runs each operation is
// recorded with its component and the progress is stored, so the record is ahead of the disk
// during the extraction. A failed backup is only logged, while a failed extraction is put to the
// user, and a cancelled one ends the pass with an Error. Admin rights gained on the way are given
// back on success and on a throw alike.
void PackageManagerCorePrivate::unpackComponents(const QList<Component *> &components,
    double operationPortion)
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + tr("Preparing to unpack components..."));

    bool gotAdminRights = false;
    const auto dropRights = qScopeGuard([&] {
        if (gotAdminRights)
            m_core->dropAdminRights();
    });
    // The flag is only raised here: a later operation that needs no rights must not clear what an
    // earlier one gained, or the guard would leave the rights in place.
    const auto gainRightsFor = [&](LumoUpdater::UpdateOperation *operation) {
        if (gainAdminRightsFor(operation))
            gotAdminRights = true;
    };

    QList<LumoUpdater::UpdateOperation *> unpackOperations;
    QHash<LumoUpdater::UpdateOperation *, Component *> componentOf;
    quint64 totalSizeHint = 0;
    for (Component *component : components) {
        const QList<LumoUpdater::UpdateOperation *> operations
            = component->operations(LumoUpdater::UpdateOperation::UnpackGroup);
        if (!component->operationsCreatedSuccessfully())
            m_core->setCanceled();
        for (LumoUpdater::UpdateOperation *operation : operations) {
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));
            unpackOperations.append(operation);
            componentOf.insert(operation, component);
            totalSizeHint += operation->sizeHint();
            gainRightsFor(operation);
        }
    }

    // Each operation's share of the group follows its size; with no sizes at
    // all the shares are equal rather than not a number.
    const double count = double(unpackOperations.size());
    for (LumoUpdater::UpdateOperation *operation : std::as_const(unpackOperations)) {
        // The shares add up to count times operationPortion, the same total as equal shares. With
        // operationPortion 0.1 and sizes 30 and 10 they are 30 / 40 * 2 * 0.1 = 0.15 and 0.05,
        // together 0.2.
        const double portion = totalSizeHint == 0 ? operationPortion
            : double(operation->sizeHint()) / double(totalSizeHint) * count * operationPortion;
        connectOperationToInstaller(operation, portion);
        connectOperationCallMethodRequest(operation);
    }

    // The runner gets the address of the list, so the list must outlive it and must not change
    // while a run is going on.
    ConcurrentOperationRunner runner(&unpackOperations, LumoUpdater::UpdateOperation::Backup);
    runner.setMaxThreadCount(PackageManagerCore::maxConcurrentOperations());
    connect(m_core, &PackageManagerCore::installationInterrupted, &runner,
        &ConcurrentOperationRunner::cancel);
    // A direct connection runs the lambda at once in the thread that emits the signal, instead of
    // queueing it for the thread of progress.
    connect(&runner, &ConcurrentOperationRunner::progressChanged, progress,
        [progress](int completed, int total) {
            progress->emitAdditionalProgressStatus(tr("%1 of %2 operations completed.")
                .arg(QString::number(completed), QString::number(total)));
        }, Qt::DirectConnection);
    connect(&runner, &ConcurrentOperationRunner::finished, progress,
        [progress] { progress->emitAdditionalProgressStatus(QString()); }, Qt::DirectConnection);

    const QHash<LumoUpdater::UpdateOperation *, bool> backupResults = runner.run();
    // Stored before anything is extracted, each naming where it lists what it
    // writes: a kill during the extraction leaves every written path named.
    for (LumoUpdater::UpdateOperation *operation : std::as_const(unpackOperations))
        recordOperationOutcome(operation, true, componentOf.value(operation));
    storeProgressOfRun();
    for (auto it = backupResults.cbegin(); it != backupResults.cend(); ++it) {
        if (m_core->status() == PackageManagerCore::Canceled)
            break;
        LumoUpdater::UpdateOperation *const operation = it.key();
        if (it.value() && operation->error() == LumoUpdater::UpdateOperation::NoError) {
            // The backup found where the extraction writes.
            gainRightsFor(operation);
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QString::fromLatin1("Backup of operation \"%1\" with arguments \"%2\" failed: %3")
                       .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                           operation->errorString());
        }
    }
    if (statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));

    // The largest start first, so that the small ones fill the threads at the end.
    std::sort(unpackOperations.begin(), unpackOperations.end(),
        [](LumoUpdater::UpdateOperation *lhs, LumoUpdater::UpdateOperation *rhs) {
            // Strictly greater, because std::sort needs a comparison that is false for equal
            // elements; operations of equal size come out in no fixed order.
            return lhs->sizeHint() > rhs->sizeHint();
        });

    progress->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Unpacking components..."));
    runner.setType(LumoUpdater::UpdateOperation::Perform);
    const QHash<LumoUpdater::UpdateOperation *, bool> results = runner.run();

    QString error;
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        LumoUpdater::UpdateOperation *const operation = it.key();
        if (it.value())
            continue;
        const RetryOutcome outcome = askAboutFailedOperation(operation,
            operation->value(QStringLiteral("component")).toString());
        // One that failed before it changed anything is not undone.
        if (outcome != RetryOutcome::Succeeded
            && operation->error() <= LumoUpdater::UpdateOperation::InvalidArguments) {
            // All operations were recorded before the extraction, so this one has to be taken out
            // again or a rollback would try to undo it.
            m_performedOperationsCurrentSession.removeOne(operation);
        }
        // Only the first message is kept, and the loop goes on, so the remaining failures are
        // still asked about before the Error is thrown.
        if (outcome == RetryOutcome::Canceled && error.isEmpty())
            error = operation->errorString();
    }

    // Clearing the flag keeps the guard from dropping the rights a second time.
    if (gotAdminRights) {
        m_core->dropAdminRights();
        gotAdminRights = false;
    }
    if (!error.isEmpty())
        throw Error(error);
    progress->emitDetailTextChanged(tr("Done"));
}

} // namespace Tessel
