// Undoing stored operations one after another, keeping the installed-components
// record and the stored operations in step with what was undone.

#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "pathutils.h"
#include "progresscoordinator.h"

#include <QtCore/QHash>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

namespace Tessel {

namespace {

// Removes one occurrence from the back: undo runs the stored list backwards.
bool removeFromBack(QList<LumoUpdater::UpdateOperation *> &list,
    LumoUpdater::UpdateOperation *operation)
{
    const qsizetype index = list.lastIndexOf(operation);
    if (index < 0)
        return false;
    list.removeAt(index);
    return true;
}

} // namespace

QString PackageManagerCorePrivate::leftOverName(const LumoUpdater::UpdateOperation *operation)
{
    return operation->errorString().isEmpty() ? operation->name() : operation->errorString();
}

QString PackageManagerCorePrivate::notAllRemovedText(const QStringList &left)
{
    // The first ones tell; the rest are counted.
    static constexpr qsizetype Named = 20;
    QString named = QStringList(left.mid(0, Named)).join(QLatin1String("; "));
    if (left.size() > Named)
        named += tr("; and %n more", nullptr, int(left.size() - Named));
    return tr("Not everything of the installation could be removed: %1").arg(named);
}

void PackageManagerCorePrivate::forgetUndoneOperation(LumoUpdater::UpdateOperation *operation,
    bool release)
{
    bool stored = removeFromBack(performedOperationsOld(), operation);
    stored = removeFromBack(m_performedOperationsCurrentSession, operation) || stored;
    // The maintenance tool's data still lists it: it must be written again.
    if (stored)
        m_needToWriteMaintenanceTool = true;

    if (release) {
        removeFromBack(m_ownedOperations, operation);
        delete operation;
    } else if (stored) {
        // Owned operations are never undone again.
        m_ownedOperations.append(operation);
    }
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<LumoUpdater::UpdateOperation *> &operations, double partSize,
    bool releaseOperations, const std::function<void(LumoUpdater::UpdateOperation *)> &beforeUndo,
    QList<LumoUpdater::UpdateOperation *> *notUndone,
    const std::function<bool(LumoUpdater::UpdateOperation *)> &undoneBefore,
    const std::function<void(LumoUpdater::UpdateOperation *)> &afterUndo)
{
    Q_ASSERT(!releaseOperations || !notUndone);
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    const qsizetype total = operations.size();
    qsizetype processed = 0;

    const auto recordError = [this] {
        return tr("Cannot write the installed components to \"%1\".")
            .arg(native(m_localPackageHub.fileName()));
    };
    // Answers without a person behind them would retry a lasting failure forever.
    const bool unattended = m_core->isCommandLineInstance()
        || MessageBoxHandler::instance()->defaultAction() != MessageBoxHandler::NoDefaultAction;

    // A component leaves the record with the last of its listed operations,
    // and only when every one of them was undone or given up by the user: a
    // run stopped half way leaves it recorded together with what is still
    // stored of it.
    QHash<QString, qsizetype> remaining;
    for (const LumoUpdater::UpdateOperation *operation : operations)
        ++remaining[operation->value(QStringLiteral("component")).toString()];
    QSet<QString> kept;

    try {
        for (LumoUpdater::UpdateOperation *const operation : operations) {
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            bool gainedRights = false;
            const auto dropRights = qScopeGuard([&] {
                if (gainedRights)
                    m_core->dropAdminRights();
            });
            gainedRights = gainAdminRightsFor(operation);

            connectOperationToInstaller(operation, partSize);
            qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();
            if (beforeUndo)
                beforeUndo(operation);

            const bool earlier = undoneBefore && undoneBefore(operation);
            bool undone = earlier
                || performOperationThreaded(operation, LumoUpdater::UpdateOperation::Undo);
            if (undone && !earlier && afterUndo)
                afterUndo(operation);
            // A failure the user let pass counts as done; one cut short by a
            // cancel does not.
            bool accepted = undone || m_status != PackageManagerCore::Canceled;

            const QString componentName = operation->value(QStringLiteral("component")).toString();
            if (!componentName.isEmpty()) {
                accepted = undone;
                int questions = 0;
                while (!undone && m_status != PackageManagerCore::Canceled) {
                    if (unattended && questions == MessageBoxHandler::MaxUnattendedRetries) {
                        qCWarning(lcInstallerInstallLog).noquote()
                            << "Giving up undoing" << operation->name() << "of" << componentName
                            << "after" << questions << "attempts:" << operation->errorString();
                        accepted = true;
                        break;
                    }
                    ++questions;
                    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
                        MessageBoxHandler::currentBestSuitParent(),
                        QLatin1String("installationErrorWithIgnore"), tr("Installer Error"),
                        tr("Error during removal process:\n%1").arg(operation->errorString()),
                        QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                    if (answer == QMessageBox::Retry) {
                        undone = accepted
                            = performOperationThreaded(operation, LumoUpdater::UpdateOperation::Undo);
                        if (undone && afterUndo)
                            afterUndo(operation);
                    } else if (answer == QMessageBox::Ignore) {
                        accepted = true;
                        break;
                    }
                }

                if (!accepted)
                    kept.insert(componentName);
                if (--remaining[componentName] == 0 && !kept.contains(componentName)) {
                    Component *component
                        = m_core->componentByName(PackageManagerCore::checkableName(componentName));
                    if (!component)
                        component = componentsToReplace().value(componentName).second;
                    if (component) {
                        component->setUninstalled();
                        if (!m_recordsKeptThroughUndo.contains(component->name()))
                            m_localPackageHub.removePackage(component->name());
                    }
                }
            }

            if (!undone && notUndone)
                notUndone->append(operation);

            ++processed;
            progress->emitAdditionalProgressStatus(tr("%1 of %2 operations rolled back.")
                .arg(QString::number(processed), QString::number(total)));

            // What is not undone stays stored, so it is neither lost nor released;
            // a caller that is told of it keeps it also when the user let it pass.
            if (undone || (accepted && !notUndone))
                forgetUndoneOperation(operation, releaseOperations);
            passCheckpoint();
        }
    } catch (const Error &) {
        if (!m_localPackageHub.writeToDisk())
            qCWarning(lcInstallerInstallLog).noquote() << recordError();
        throw;
    } catch (...) {
        if (!m_localPackageHub.writeToDisk())
            qCWarning(lcInstallerInstallLog).noquote() << recordError();
        throw Error(tr("Unknown error"));
    }

    if (!m_localPackageHub.writeToDisk())
        throw Error(recordError());
    progress->emitAdditionalProgressStatus(tr("Rollbacks complete."));
}

} // namespace Tessel
