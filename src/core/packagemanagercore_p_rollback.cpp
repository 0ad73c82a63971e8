// Rolling back the operations of a failed or canceled run.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "remoteclient.h"

#include <QtCore/QFile>
#include <QtCore/QMetaObject>
#include <QtCore/QScopeGuard>

namespace Tessel {

namespace {

QString componentOf(const LumoUpdater::UpdateOperation *operation)
{
    return operation->value(QStringLiteral("component")).toString();
}

} // namespace

void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Canceling the Installer"));
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->setUndoMode();

    QList<LumoUpdater::UpdateOperation *> &operations = d->m_performedOperationsCurrentSession;
    const int progressOperations = PackageManagerCorePrivate::countProgressOperations(operations);
    if (progressOperations > 0) {
        const double partSize = 1.0 / progressOperations;
        for (LumoUpdater::UpdateOperation *operation : std::as_const(operations)) {
            QObject *const object = dynamic_cast<QObject *>(operation);
            if (object && object->metaObject()->indexOfSignal(
                    QMetaObject::normalizedSignature("progressChanged(double)")) >= 0) {
                progress->registerPartProgress(object, SIGNAL(progressChanged(double)), partSize);
            }
        }
    }

    // A component leaves the record only once all of its operations are undone,
    // and never when one of them stays done: the record must not call a
    // component uninstalled while its files remain.
    QHash<QString, int> operationsLeft;
    for (const LumoUpdater::UpdateOperation *operation : std::as_const(operations))
        ++operationsLeft[componentOf(operation)];
    QSet<QString> componentsKept;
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
        const QString componentName = componentOf(operation);
        bool undone = false;
        try {
            bool raisedRights = false;
            const auto dropRights = qScopeGuard([&] {
                if (raisedRights)
                    dropAdminRights();
            });
            if (!RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool()) {
                gainAdminRights();
                raisedRights = true;
            }

            if (operation->value(QStringLiteral("uninstall-only")).toBool()
                && QVariant(value(QStringLiteral("RemoveTargetDir"))).toBool()
                && operation->name() == QLatin1String("Mkdir")) {
                operation->setValue(QStringLiteral("forceremoval"), false);
                // The run's own lock file must not keep the directory it made.
                d->unlockTarget();
            }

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

        if (!undone)
            componentsKept.insert(componentName);
        const bool lastOfComponent = --operationsLeft[componentName] == 0;

        try {
            if (!componentName.isEmpty() && lastOfComponent
                && !componentsKept.contains(componentName)) {
                Component *component = componentByName(checkableName(componentName));
                // A replaced component is no longer in the tree.
                if (!component)
                    component = d->componentsToReplace().value(componentName).second;
                if (component) {
                    component->setUninstalled();
                    // An update rolled back lists the earlier version it puts back.
                    if (!d->m_recordsKeptThroughUndo.contains(component->name()))
                        d->m_localPackageHub.removePackage(component->name());
                }
            }
            if (!d->m_localPackageHub.writeToDisk()) {
                throw Error(tr("Cannot write the installed components to \"%1\".")
                                .arg(d->m_localPackageHub.fileName()));
            }

            const QString recordFile = d->m_localPackageHub.fileName();
            if (isInstaller() && d->m_localPackageHub.packageInfoCount() == 0
                && !recordFile.isEmpty() && QFile::exists(recordFile) && !QFile::remove(recordFile)) {
                throw Error(tr("Cannot remove file \"%1\".").arg(recordFile));
            }
        } catch (const Error &error) {
            showElevationError(error.message());
        }
    }
}

} // namespace Tessel
