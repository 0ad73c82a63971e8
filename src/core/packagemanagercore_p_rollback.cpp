// Rolling back the operations of a failed or canceled run.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "pathutils.h"
#include "progresscoordinator.h"
#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QScopeGuard>

namespace Tessel {

namespace {

// Yields an empty string for an operation without a component value. Such operations are counted
// together under the empty name, and the rollback changes no package record for that name.
QString componentOf(const LumoUpdater::UpdateOperation *operation)
{
    return operation->value(QStringLiteral("component")).toString();
}

} // namespace

// Works through this session's operations from the last performed to the first, because a later
// operation may build on an earlier one. A failed undo is reported and the loop goes on. The
// operation is then kept through keepLeftOver, and the kept ones become the session's list at the
// end.
void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Canceling the Installer"));
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->setUndoMode();

    // A reference: the loop empties the session's own list, and the assignment after the loop
    // fills it again.
    QList<LumoUpdater::UpdateOperation *> &operations = d->m_performedOperationsCurrentSession;
    const int progressOperations = PackageManagerCorePrivate::countProgressOperations(operations);
    if (progressOperations > 0) {
        // With four counted operations each one's share is 1.0 / 4 = 0.25. The check above keeps a
        // count of zero out of the division.
        const double partSize = 1.0 / progressOperations;
        for (LumoUpdater::UpdateOperation *operation : std::as_const(operations)) {
            // An operation need not be a QObject. The cast gives null for one that is not, and
            // indexOfSignal gives -1 for one without the signal; connecting either would fail.
            QObject *const object = dynamic_cast<QObject *>(operation);
            if (object && object->metaObject()->indexOfSignal(
                    QMetaObject::normalizedSignature("progressChanged(double)")) >= 0) {
                progress->registerPartProgress(object, SIGNAL(progressChanged(double)), partSize);
            }
        }
    }

    // A component leaves the record once all of its operations are processed.
    // What could not be undone stays done under no component, for the
    // maintenance tool to remove: the record never lists an install that was
    // rolled back, and no stored operation names a component it does not list.
    QHash<QString, int> operationsLeft;
    // Three operations of one component give 3. Each pass of the loop below takes one off, undone
    // or not, so the count reaches 0 at the one performed first.
    for (const LumoUpdater::UpdateOperation *operation : std::as_const(operations))
        ++operationsLeft[componentOf(operation)];
    QList<LumoUpdater::UpdateOperation *> leftOver;
    const auto showElevationError = [this](const QString &message) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("ElevationError"), tr("Authentication Error"),
            tr("Some components could not be removed completely because administrative "
               "rights could not be acquired: %1.").arg(message),
            QMessageBox::Ok, QMessageBox::NoButton);
    };

    while (!operations.isEmpty()) {
        LumoUpdater::UpdateOperation *const operation = operations.takeLast();
        // Undone or not, the engine keeps owning the operation.
        d->m_ownedOperations.append(operation);
        // Read before the undo and before keepLeftOver, which clears the value; the counting and
        // the record below still need the name.
        const QString componentName = componentOf(operation);
        bool undone = false;
        try {
            bool raisedRights = false;
            // Runs on each way out of the try block, an exception included, and before a catch
            // handler opens its message box.
            const auto dropRights = qScopeGuard([&] {
                if (raisedRights)
                    dropAdminRights();
            });
            if (!RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool()) {
                gainAdminRights();
                // Set after the call, so that a gainAdminRights that throws leaves nothing to
                // drop. The operation then counts as not undone.
                raisedRights = true;
            }

            if (operation->value(QStringLiteral("uninstall-only")).toBool()
                && QVariant(value(QStringLiteral("RemoveTargetDir"))).toBool()
                && operation->name() == QLatin1String("Mkdir")) {
                operation->setValue(QStringLiteral("forceremoval"), false);
                // The run's own lock file must not keep the directory it made.
                d->unlockTarget();
            }

            // Stays false when the call throws, so a refused undo and an exception both end in
            // keepLeftOver.
            undone = PackageManagerCorePrivate::performOperationThreaded(operation,
                LumoUpdater::UpdateOperation::Undo);
            if (!undone) {
                const QString reason = operation->errorString().isEmpty()
                    ? operation->name() : operation->errorString();
                qCWarning(lcInstallerInstallLog).noquote()
                    << "Cannot undo operation" << operation->name() << ":" << reason;
                MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                    QLatin1String("RollbackError"), tr("Rollback Error"),
                    tr("Some components could not be removed completely because an operation "
                       "could not be undone: %1.").arg(reason),
                    QMessageBox::Ok, QMessageBox::NoButton);
            }
        } catch (const Error &error) {
            showElevationError(error.message());
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown "
                   "error happened."),
                QMessageBox::Ok, QMessageBox::NoButton);
        }

        // Put in front, since the loop runs backwards: if operations 1 and 3 of three fail, the
        // list is first [3], then [1, 3].
        if (!undone)
            leftOver = d->keepLeftOver(operation) + leftOver;
        const bool lastOfComponent = --operationsLeft[componentName] == 0;

        try {
            if (!componentName.isEmpty() && lastOfComponent) {
                Component *component = componentByName(checkableName(componentName));
                // A replaced component is no longer in the tree.
                if (!component)
                    component = d->componentsToReplace().value(componentName).second;
                // Null when neither the tree nor the replacement table knows the name. The record
                // then keeps its entries as they are.
                if (component) {
                    component->setUninstalled();
                    // An update rolled back lists the earlier version it puts back.
                    if (!d->m_recordsKeptThroughUndo.contains(component->name()))
                        d->m_localPackageHub.removePackage(component->name());
                }
            }
            // Written after each operation rather than once at the end, so the file on disk keeps
            // up with a rollback that stops halfway. A failed write is shown, and the next
            // operation still gets its turn.
            if (!d->m_localPackageHub.writeToDisk()) {
                throw Error(tr("Cannot write the installed components to \"%1\".")
                                .arg(d->m_localPackageHub.fileName()));
            }

            const QString recordFile = d->m_localPackageHub.fileName();
            // Comes after the write, which could otherwise bring the file back. An installer that
            // rolled back its last package leaves no record file behind; a maintenance run keeps
            // its file even when it is empty.
            if (isInstaller() && d->m_localPackageHub.packageInfoCount() == 0
                && !recordFile.isEmpty() && QFile::exists(recordFile) && !QFile::remove(recordFile)) {
                throw Error(tr("Cannot remove file \"%1\".").arg(recordFile));
            }
        } catch (const Error &error) {
            showElevationError(error.message());
        }
    }
    // In the order they were performed, as the stored operations are.
    operations = leftOver;
}

// Returns the operation itself, followed by one path operation for each entry found in a folder it
// created. All of them lose their component value. The caller must have copied the component name
// first.
QList<LumoUpdater::UpdateOperation *> PackageManagerCorePrivate::keepLeftOver(
    LumoUpdater::UpdateOperation *operation)
{
    QList<LumoUpdater::UpdateOperation *> kept { takeOwnedOperation(operation) };
    operation->clearValue(QStringLiteral("component"));
    // A folder the run made in the target holds only what the run put there:
    // registered, it leaves before the folder does.
    const QString created = QDir::cleanPath(operation->value(QStringLiteral("createddir")).toString());
    // Both paths are cleaned, so that a trailing slash or a ".." does not spoil the comparison. An
    // empty target rules the folder out below.
    const QString target = QDir::cleanPath(targetDir());
    // isDir follows links, so a link to a directory would pass it; the isSymLink test keeps the
    // contents of such a link's target from being registered.
    if (operation->name() == QLatin1String("Mkdir") && !target.isEmpty()
        && !operation->value(QStringLiteral("uninstall-only")).toBool()
        && isPathInside(created, target, false) && QFileInfo(created).isDir()
        && !QFileInfo(created).isSymLink()) {
        // Hidden and system entries count too, as one left behind would keep the folder from being
        // empty. Links to directories are listed but not entered, because FollowSymlinks is not
        // set.
        QDirIterator it(created, QDir::AllEntries | QDir::Hidden | QDir::System
            | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            LumoUpdater::UpdateOperation *const path
                = takeOwnedOperation(createPathOperation(it.fileInfo(), QString()));
            path->clearValue(QStringLiteral("component"));
            // Entries in a folder made with administrative rights may need the same rights to be
            // removed.
            if (operation->value(QStringLiteral("admin")).toBool())
                path->setValue(QStringLiteral("admin"), true);
            // For a folder x with entries a and b the list is [x, x/a, x/b]. Taken from the end,
            // as the rollback takes its operations, x comes last.
            kept.append(path);
        }
    }
    return kept;
}

} // namespace Tessel
