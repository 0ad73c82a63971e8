#include "cutupdate.h"

#include "adminrightsscope.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "entrybatchwrapper.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "pathutils.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "updaterun.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>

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

QString journalIn(const QString &directory)
{
    return RecordJournal::pathFor(directory + QLatin1String("/update"));
}

} // namespace

CutUpdate::CutUpdate(PackageManagerCorePrivate *d)
    : d(d)
    , m_target(QDir::cleanPath(d->targetDir()))
    , m_directory(UpdateRun::setAsideDirectory(d))
{
}

CutUpdate::~CutUpdate()
{
    qDeleteAll(m_operations);
}

bool CutUpdate::show(PackageManagerCorePrivate *d)
{
    CutUpdate cut(d);
    if (cut.m_directory.isEmpty() || !entryExists(cut.m_directory))
        return false;
    // A run with rights reads nothing another user controls; it is refused later.
    if (!d->untrustedDirectoryRefusal(d->targetDir()).isEmpty())
        return false;
    const QString notFolder = cut.folderRefusal();
    if (!notFolder.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << notFolder;
        return false;
    }
    const SetAsideRecord::Contents record = SetAsideRecord::read(cut.m_directory);
    if (!record.begun) {
        // What cannot be looked at is not claimed to be there.
        QString error;
        if (cut.holdsFiles(&error) && error.isEmpty())
            qCWarning(lcInstallerInstallLog).noquote() << cut.unreadable(QString());
        return false;
    }
    if (record.completed)
        return false;
    cut.m_record = record;
    const QString refusal = cut.judge();
    if (!refusal.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << refusal;
        return false;
    }
    d->localPackageHub().showInstead(record.records);
    qCWarning(lcInstallerInstallLog).noquote() << "The last run that updated or removed "
        "components was cut short; listing them as they were before it. The next run that "
        "installs, updates or removes components puts back" << described(record)
        + QLatin1Char('.');
    return true;
}

void CutUpdate::recover(PackageManagerCorePrivate *d)
{
    CutUpdate cut(d);
    if (cut.m_directory.isEmpty() || !entryExists(cut.m_directory))
        return;
    cut.run();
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

void CutUpdate::run()
{
    // The folder is as private as the target's owner made it: read as the user, it
    // looks empty and unrecorded.
    const AdminRightsScope rights(d->core(),
        !PackageManagerCorePrivate::directoryWritable(d->targetDir()));
    const QString notFolder = folderRefusal();
    if (!notFolder.isEmpty())
        throw Error(notFolder);
    m_record = SetAsideRecord::read(m_directory);
    if (!m_record.begun) {
        // Nothing was moved there before the first record reached the disk: what
        // is there without one is not known to be unneeded.
        QString error;
        if (holdsFiles(&error))
            throw Error(unreadable(error));
        removeFolder();
        return;
    }
    if (m_record.completed) {
        qCInfo(lcInstallerInstallLog).noquote() << "Completing the update that an earlier run "
            "left unfinished: its new versions are installed; removing what it set aside.";
        removeFolder();
        return;
    }

    // Judged whole before anything is moved, removed or run.
    const QString refusal = judge();
    if (!refusal.isEmpty())
        throw Error(refusal);

    qCInfo(lcInstallerInstallLog).noquote() << "Putting back" << described(m_record)
        << "as an earlier update that did not complete found them.";
    // Without its marks a step done now could be done again by the next run.
    if (!m_marks.resume(m_directory, m_record.validLength))
        throw Error(markFailure());
    if (!m_record.restored) {
        // Undoing the new version leaves the stored list as it is: where it begins holds.
        const qsizetype firstNew = firstNewOperation();
        undoNewVersion(firstNew);
        putBackUndone(firstNew);
        QString error;
        if (holdsFiles(&error)) {
            throw Error(tr("Cannot put back all files of the earlier version that an update "
                           "set aside in \"%1\"; they stay there for the next run: %2")
                            .arg(native(m_directory), error.isEmpty()
                                     ? tr("some are left after the put-back") : error));
        }
        if (!m_marks.markRestored())
            throw Error(markFailure());
    }
    restoreStoredData();
    m_marks.close();
    removeFolder();
}

// Loads the stored operations the record holds; the refusal, empty when the record
// may be followed. It is trusted as the stored data is: its steps may lead outside
// the target wherever the earlier version's own did.
QString CutUpdate::judge()
{
    for (qsizetype i = 0; i < m_record.before.size(); ++i) {
        Operation *const operation = create(m_record.before.at(i));
        if (!operation)
            return unreadable(tr("an operation in it cannot be read"));
        m_operations.insert(qint32(i), operation);
    }
    QSet<qint32> places;
    for (const qint32 index : std::as_const(m_record.undone)) {
        if (!m_operations.contains(index) || places.contains(index))
            return unreadable(tr("it names an operation it does not hold"));
        places.insert(index);
    }
    return QString();
}

// True when the folder holds anything but its record and empty directories, or
// when it cannot be read whole (with the reason in *error).
bool CutUpdate::holdsFiles(QString *error) const
{
    const QString cleaned = QDir::cleanPath(m_directory);
    const EntryBatch::Listing listing = EntryBatchWrapper().below(
        cleaned.left(qMax(qsizetype(1), cleaned.lastIndexOf(QLatin1Char('/')))), cleaned);
    *error = listing.second;
    if (!error->isEmpty())
        return true;
    const QString journal = journalIn(cleaned);
    return std::any_of(listing.first.cbegin(), listing.first.cend(), [&](const auto &entry) {
        return entry.second.kind != EntryBatch::Directory && entry.first != journal;
    });
}

QString CutUpdate::unreadable(const QString &reason) const
{
    const QString why = reason.isEmpty() ? tr("its record cannot be read") : reason;
    // Files moved back by hand would meet the same record: the folder has to go.
    return tr("An update that an earlier run left unfinished set aside files of the earlier "
              "version in \"%1\", and they cannot be put back: %2. Nothing was changed. To go "
              "on, move the folder out of \"%3\" (it keeps the files set aside); then %4 "
              "again. Components whose files are in that folder stay listed without them until "
              "they are updated or removed.")
        .arg(native(m_directory), why, native(m_target), runAgain());
}

// How the user starts again what was refused.
QString CutUpdate::runAgain() const
{
    if (d->isUninstaller())
        return runAgain(Doing::Removal);
    return runAgain(d->isUpdater() ? Doing::Update : Doing::AddRemove);
}

QString CutUpdate::runAgain(Doing doing)
{
    switch (doing) {
    case Doing::Removal:
        return tr("remove the installation");
    case Doing::Update:
        return tr("run the update");
    case Doing::AddRemove:
        return tr("add or remove the components");
    case Doing::Other:
        break;
    }
    return tr("run it");
}

QString CutUpdate::markFailure() const
{
    return tr("Cannot record the progress of putting back what an earlier update set aside "
              "in \"%1\"; it stays there for the next run: %2")
        .arg(native(m_directory), m_marks.errorString());
}

// Empty when the set-aside place is a folder of its own; a link there is not
// followed, wherever it leads.
QString CutUpdate::folderRefusal() const
{
    const QString cleaned = QDir::cleanPath(m_directory);
    EntryBatchWrapper batch;
    const QList<EntryBatch::State> state = batch.look(
        cleaned.left(qMax(qsizetype(1), cleaned.lastIndexOf(QLatin1Char('/')))), { cleaned });
    if (state.isEmpty())
        return unreadable(batch.errorString());
    if (state.first().kind == EntryBatch::Directory || state.first().kind == EntryBatch::Missing)
        return QString();
    return tr("An update that an earlier run left unfinished keeps what it set aside in \"%1\", "
              "but that is not a folder: a run puts back only from a folder of its own there, "
              "never through a symbolic link. Nothing was changed. To go on, replace \"%1\" "
              "with the folder it stood for (remove the link and move that folder there); then "
              "%2 again.").arg(native(cleaned), runAgain());
}

Operation *CutUpdate::create(const OperationBlob &blob) const
{
    Operation *const operation
        = LumoUpdater::UpdateOperationFactory::instance().create(blob.name, d->core());
    if (!operation)
        return nullptr;
    // Stored paths are relative to the target, also when another program (the
    // installer) recovers it.
    operation->setRelocationBase(d->targetDir());
    if (!operation->fromXml(blob.xml)) {
        qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << blob.name;
        delete operation;
        return nullptr;
    }
    return operation;
}

// Where the stored operations turn into the update's new ones, as the stored data
// on disk says it: none while it is still what the first record holds (the update
// had not stored its progress yet), else at the mark, or after what it kept.
qsizetype CutUpdate::firstNewOperation() const
{
    const QList<Operation *> &stored = d->performedOperationsOld();
    // Compared as this program writes both: the stored form's attribute order
    // differs from one process to the next.
    bool asBefore = stored.size() == m_record.before.size();
    for (qsizetype i = 0; asBefore && i < stored.size(); ++i) {
        const OperationBlob &blob = m_record.before.at(i);
        const Operation *const loaded = m_operations.value(qint32(i));
        asBefore = loaded && stored.at(i)->name() == blob.name
            && stored.at(i)->toXml().toString(1) == loaded->toXml().toString(1);
    }
    if (asBefore)
        return stored.size();
    if (m_record.newFrom >= 0 && m_record.newFrom <= stored.size())
        return qsizetype(m_record.newFrom);
    return std::min(m_record.before.size() - m_record.undone.size(), stored.size());
}

void CutUpdate::undoNewVersion(qsizetype firstNew)
{
    // What the cut run performed of the new version goes first, last first.
    const QList<Operation *> performed = d->performedOperationsOld().mid(firstNew);
    for (auto it = performed.crbegin(); it != performed.crend(); ++it) {
        Operation *const operation = *it;
        bool gained = false;
        try {
            gained = d->gainAdminRightsFor(operation);
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot undo" << operation->name()
                << ":" << error.message();
            continue;
        }
        if (!PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Undo)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot undo" << operation->name()
                << ":" << operation->errorString();
        }
        if (gained)
            d->core()->dropAdminRights();
    }
}

void CutUpdate::putBackUndone(qsizetype firstNew)
{
    // The undo went place by place: one with something aside, or a mark, shows that
    // all before it were undone; a new version begun shows that all were.
    const QString base = m_directory + QLatin1Char('/');
    const auto asideAt = [&base](qint32 place) {
        const QString path = base + QString::number(place);
        return entryExists(path) || entryExists(path + QLatin1String(".list"));
    };
    qint32 last = -1;
    for (qint32 place = 0; place < qint32(m_record.undone.size()); ++place) {
        if (m_record.undoing.contains(place) || asideAt(place))
            last = place;
    }
    if (m_record.newFrom >= 0 || firstNew < d->performedOperationsOld().size())
        last = qint32(m_record.undone.size()) - 1;

    // What was undone comes back, the first undone last.
    for (qint32 place = last; place >= 0; --place) {
        if (m_record.putBack.contains(place) && !asideAt(place))
            continue;
        Operation *const operation = m_operations.value(m_record.undone.at(place));
        // What stays aside is needed: the folder stays for the next run to try again.
        if (!putBack(operation, place)) {
            throw Error(tr("Cannot put back the files of %1 that an earlier update set aside "
                           "in \"%2\": %3").arg(operation->value(QStringLiteral("component"))
                                                   .toString(), native(m_directory),
                                               operation->errorString()));
        }
        if (!m_marks.markPutBack(place))
            throw Error(markFailure());
    }
}

// False when it did not succeed: what stays aside stays.
bool CutUpdate::putBack(Operation *operation, qint32 place)
{
    bool gained = false;
    const auto dropRights = qScopeGuard([&] {
        if (gained)
            d->core()->dropAdminRights();
    });
    gained = d->gainAdminRightsFor(operation);
    if (operation->putBackFrom(m_directory + QLatin1Char('/') + QString::number(place)))
        return operation->error() == Operation::NoError;
    return PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Backup)
        && PackageManagerCorePrivate::performOperationThreaded(operation, Operation::Perform);
}

void CutUpdate::restoreStoredData()
{
    // The stored operations and the record as they were before the update.
    QList<Operation *> &stored = d->performedOperationsOld();
    QList<Operation *> restored;
    for (qsizetype i = 0; i < m_record.before.size(); ++i)
        restored.append(m_operations.take(qint32(i)));
    d->ownedOperations() += stored;
    stored = restored;

    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    QSet<QString> listed;
    for (const LumoUpdater::LocalPackage &package : std::as_const(m_record.records)) {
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
}

void CutUpdate::removeFolder()
{
    SetAsideRecord::remove(m_directory);
}

} // namespace Tessel
