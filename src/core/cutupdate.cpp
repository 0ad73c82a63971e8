#include "cutupdate.h"

#include "adminrightsscope.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "pathutils.h"
#include "setasiderecord.h"
#include "updateoperation.h"
#include "updaterun.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

namespace Tessel {

namespace {

using Operation = LumoUpdater::UpdateOperation;

QString componentOf(const OperationBlob &blob)
{
    QVariant value;
    bool found = false;
    Operation::storedValue(blob.xml, QStringLiteral("component"), &value, &found);
    return found ? value.toString() : QString();
}

// The components the cut update was replacing or removing, as they were listed.
QString described(const SetAsideRecord::Contents &record)
{
    QSet<QString> names;
    for (const qint32 index : record.undone) {
        if (index >= 0 && index < record.before.size())
            names.insert(componentOf(record.before.at(index)));
    }
    QStringList described;
    for (const LumoUpdater::LocalPackage &package : record.records) {
        if (names.contains(package.name))
            described.append(package.name + QLatin1Char(' ') + package.version);
    }
    described.sort();
    return described.join(QLatin1String(", "));
}

void undo(PackageManagerCorePrivate *d, Operation *operation)
{
    bool gained = false;
    try {
        gained = d->gainAdminRightsFor(operation);
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot undo" << operation->name() << ":"
            << error.message();
        return;
    }
    if (!PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Undo)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot undo" << operation->name() << ":"
            << operation->errorString();
    }
    if (gained)
        d->core()->dropAdminRights();
}

// False when files stay in the set-aside folder.
bool putBack(PackageManagerCorePrivate *d, Operation *operation, const QString &directory)
{
    bool gained = false;
    const auto dropRights = qScopeGuard([&] {
        if (gained)
            d->core()->dropAdminRights();
    });
    gained = d->gainAdminRightsFor(operation);
    if (operation->putBackFrom(directory)) {
        if (operation->error() != Operation::NoError) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot put back" << operation->name()
                << ":" << operation->errorString();
            return false;
        }
    } else {
        PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Backup);
        if (!PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Perform)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot put back" << operation->name()
                << ":" << operation->errorString();
        }
    }
    return true;
}

} // namespace

bool CutUpdate::show(PackageManagerCorePrivate *d)
{
    const QString directory = UpdateRun::setAsideDirectory(d);
    if (directory.isEmpty() || !entryExists(directory))
        return false;
    const SetAsideRecord::Contents record = SetAsideRecord::read(directory);
    if (!record.begun || record.completed)
        return false;
    d->localPackageHub().showInstead(record.records);
    qCWarning(lcInstallerInstallLog).noquote() << "The last run that updated or removed "
        "components was cut short; listing them as they were before it. The next run that "
        "installs, updates or removes components puts back" << described(record)
        + QLatin1Char('.');
    return true;
}

void CutUpdate::recover(PackageManagerCorePrivate *d)
{
    const QString directory = UpdateRun::setAsideDirectory(d);
    if (directory.isEmpty() || !entryExists(directory))
        return;
    // The folder is as private as the target's owner made it: read as the user, it
    // looks empty and unrecorded, and would be removed with what it holds.
    const AdminRightsScope rights(d->core(),
        !PackageManagerCorePrivate::directoryWritable(d->targetDir()));
    const SetAsideRecord::Contents record = SetAsideRecord::read(directory);
    if (!record.begun) {
        // Nothing was moved there yet, or it is what a completed update was removing.
        if (!QDir(directory).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            qCInfo(lcInstallerInstallLog).noquote() << "Completing the update that an earlier "
                "run left unfinished: removing what it set aside.";
        }
        SetAsideRecord::remove(directory);
        return;
    }
    if (record.completed) {
        qCInfo(lcInstallerInstallLog).noquote() << "Completing the update that an earlier run "
            "left unfinished: its new versions are installed; removing what it set aside.";
        SetAsideRecord::remove(directory);
        return;
    }
    qCInfo(lcInstallerInstallLog).noquote() << "Putting back" << described(record)
        << "as an earlier update that did not complete found them.";

    SetAsideRecord marks;
    if (!marks.resume(directory, record.validLength))
        qCWarning(lcInstallerInstallLog).noquote() << marks.errorString();
    QList<Operation *> &stored = d->performedOperationsOld();
    QHash<qsizetype, Operation *> putBackAt;
    const auto create = [d](const OperationBlob &blob) -> Operation * {
        Operation *const operation = d->createOwnedOperation(blob.name);
        // Stored paths are relative to the target, also when another program (the
        // installer) recovers it.
        if (operation)
            operation->setRelocationBase(d->targetDir());
        if (!operation || !operation->fromXml(blob.xml)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << blob.name;
            return nullptr;
        }
        return operation;
    };
    if (!record.restored) {
        // What the cut run performed of the new version goes first, last first.
        if (record.newFrom >= 0 && record.newFrom <= stored.size()) {
            const QList<Operation *> performed = stored.mid(record.newFrom);
            for (auto it = performed.crbegin(); it != performed.crend(); ++it)
                undo(d, *it);
        }
        // Then what it undid comes back, the first undone last.
        for (qint32 place = qint32(record.undone.size()) - 1; place >= 0; --place) {
            const qint32 index = record.undone.at(place);
            if (!record.undoing.contains(place) || index < 0 || index >= record.before.size())
                continue;
            Operation *const operation = create(record.before.at(index));
            if (!operation)
                continue;
            putBackAt.insert(index, operation);
            if (record.putBack.contains(place))
                continue;
            // What stays aside is needed: the folder stays for the next run to try again.
            if (!putBack(d, operation, directory + QLatin1Char('/') + QString::number(place))) {
                throw Error(tr("Cannot put back the files of %1 that an earlier update set aside "
                               "in \"%2\".").arg(operation->value(QStringLiteral("component"))
                                                      .toString(), native(directory)));
            }
            marks.markPutBack(place);
        }
        marks.markRestored();
    }

    // The stored operations and the record as they were before the update.
    QList<Operation *> restored;
    for (qsizetype i = 0; i < record.before.size(); ++i) {
        Operation *const operation = putBackAt.contains(i) ? putBackAt.value(i)
                                                           : create(record.before.at(i));
        if (operation)
            restored.append(d->takeOwnedOperation(operation));
    }
    d->ownedOperations() += stored;
    stored = restored;

    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    QSet<QString> listed;
    for (const LumoUpdater::LocalPackage &package : record.records) {
        hub.addPackage(package);
        listed.insert(package.name);
    }
    const QStringList names = hub.packageNames();
    for (const QString &name : names) {
        if (!listed.contains(name))
            hub.removePackage(name);
    }
    QSet<QString> named;
    for (const Operation *operation : std::as_const(restored))
        named.insert(operation->value(QStringLiteral("component")).toString());
    hub.forgetCutExcept(named);
    QStringList beingUpdated = d->componentsBeingUpdated();
    beingUpdated.erase(std::remove_if(beingUpdated.begin(), beingUpdated.end(),
        [&](const QString &name) { return named.contains(name) || !listed.contains(name); }),
        beingUpdated.end());
    d->setComponentsBeingUpdated(beingUpdated);

    // The stored operations before the record: a kill in between writes both again.
    QList<Operation *> operations = stored + d->performedOperationsCurrentSession();
    d->writeMaintenanceTool(operations);
    if (!hub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    marks.close();
    SetAsideRecord::remove(directory);
}

void CutUpdate::recoverUnderLock(PackageManagerCorePrivate *d)
{
    const QString directory = UpdateRun::setAsideDirectory(d);
    if (directory.isEmpty() || !entryExists(directory))
        return;
    try {
        d->lockTarget();
        recover(d);
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
    }
    d->unlockTarget();
}

} // namespace Tessel
