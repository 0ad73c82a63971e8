#include "updaterun.h"

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "archivefactory.h"
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "installercalculator.h"
#include "progresscoordinator.h"
#include "sysinfo.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace Tessel {

namespace {

struct ArchiveSource
{
    QFile *file = nullptr;
    QByteArray buffer;
};

la_ssize_t readArchiveBlock(archive *reader, void *data, const void **buffer)
{
    auto *source = static_cast<ArchiveSource *>(data);
    source->buffer.resize(64 * 1024);
    const qint64 read = source->file->read(source->buffer.data(), source->buffer.size());
    if (read < 0) {
        archive_set_error(reader, EIO, "%s", qUtf8Printable(source->file->errorString()));
        return ARCHIVE_FATAL;
    }
    *buffer = source->buffer.constData();
    return la_ssize_t(read);
}

la_int64_t seekArchive(archive *, void *data, la_int64_t offset, int whence)
{
    QFile *const file = static_cast<ArchiveSource *>(data)->file;
    qint64 position = offset;
    if (whence == SEEK_CUR)
        position += file->pos();
    else if (whence == SEEK_END)
        position += file->size();
    if (position < 0 || !file->seek(position))
        return ARCHIVE_FATAL;
    return position;
}

} // namespace

UpdateRun::UpdateRun(PackageManagerCorePrivate *d)
    : d(d)
    , m_core(d->core())
{
}

UpdateRun::~UpdateRun()
{
    stopStoringProgress();
}

bool UpdateRun::readArchiveThrough(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    ArchiveSource source { &file, QByteArray() };
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
        &archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &readArchiveBlock);
    archive_read_set_seek_callback(reader.get(), &seekArchive);

    const auto failed = [&] {
        const char *const text = archive_error_string(reader.get());
        *error = text ? QString::fromUtf8(text) : tr("Unknown error.");
        return false;
    };
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return failed();
    archive_entry *entry = nullptr;
    forever {
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF)
            return true;
        if (header < ARCHIVE_WARN)
            return failed();
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result = ARCHIVE_OK;
        while ((result = archive_read_data_block(reader.get(), &block, &size, &offset))
            == ARCHIVE_OK) {
        }
        if (result != ARCHIVE_EOF)
            return failed();
    }
}

void UpdateRun::checkArchivesBeforeUpdate(const QList<Component *> &components)
{
    for (Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            const QString path = QString::fromLatin1("installer://%1/%2").arg(component->name(),
                archive);
            if (!ArchiveFactory::isSupportedType(path))
                continue; // copied as it is; its checksum was checked with the download
            QString error;
            if (!readArchiveThrough(path, &error)) {
                throw Error(tr("The archive \"%1\" of component %2 is damaged: %3")
                    .arg(archive, component->name(), error));
            }
        }
    }
    if (!m_core->checkAvailableSpace())
        throw Error(m_core->availableSpaceMessage());
}

bool UpdateRun::keepsStoredOperation(LumoUpdater::UpdateOperation *operation,
    const QSet<Component *> &componentsToInstall)
{
    const QString name = operation->value(QStringLiteral("component")).toString();
    Component *component = nullptr;
    if (!name.isEmpty()) {
        const auto it = m_componentsByName.constFind(name);
        if (it != m_componentsByName.constEnd()) {
            component = it.value();
        } else {
            component = m_core->componentByName(PackageManagerCore::checkableName(name));
            if (component)
                m_componentsByName.insert(name, component);
        }
    }
    const PackageManagerCorePrivate::ReplacementTable &replacements = d->componentsToReplace();
    const auto replacement = replacements.constFind(name);
    const bool replaced = replacement != replacements.constEnd();

    if (d->isUpdater()) {
        if (component && !component->updateRequested() && !componentsToInstall.contains(component)
            && !replaced) {
            return true;
        }
        if (replaced && !d->installerCalculator()->resolvedComponents().contains(
                replacement->first)) {
            return true;
        }
    } else if (d->isPackageManager()) {
        if (component && component->installAction() == ComponentModelHelper::KeepInstalled
            && !componentsToInstall.contains(component)) {
            return true;
        }
        if (replaced && !replacement->first->isSelectedForInstallation())
            return true;
    }
    return operation->value(QStringLiteral("uninstall-only")).toBool() || name.isEmpty();
}

bool UpdateRun::run()
{
    const auto unlock = qScopeGuard([this] { d->unlockTarget(); });
    try {
        d->lockTarget();
        update();
        return true;
    } catch (const Error &error) {
        failed(error.message());
        return false;
    }
}

void UpdateRun::update()
{
    d->setStatus(PackageManagerCore::Running);
    emit d->installationStarted();
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->addReservePercentagePoints(1);

    if (!PackageManagerCorePrivate::directoryWritable(d->targetDir()))
        m_adminRightsGained = m_core->gainAdminRights();

    const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Install size:" << componentsToInstall.size()
        << "components";

    bool adminRightsNeeded = checkBeforeUpdating(componentsToInstall);
    if (splitStoredOperations(componentsToInstall))
        adminRightsNeeded = true;
    if (adminRightsNeeded && !m_core->hasAdminRights()) {
        m_core->gainAdminRights();
        m_core->dropAdminRights();
    }

    const int undoProgressOperations = d->countProgressOperations(m_undoList);
    const double undoPartSize
        = undoProgressOperations > 0 ? 0.2 / undoProgressOperations : 0.0;
    const double installWeight = m_undoList.isEmpty() ? 0.6 : 0.4;

    progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
    m_core->downloadNeededArchives(0.4);
    // Nothing of the installed version goes before the new one is known to
    // be complete and to fit.
    checkArchivesBeforeUpdate(componentsToInstall);

    m_recordsBeforeUpdate = d->localPackageHub().localPackages();
    // A kill from here on must leave what is updated on record: the next
    // update then finishes the job, a purge removes it.
    QSet<const Component *> installing;
    for (const Component *component : componentsToInstall) {
        installing.insert(component);
        if (m_recordsBeforeUpdate.contains(component->name()))
            m_awaitingSuccessor.insert(component->name());
    }
    // So is one that a component of this run replaces.
    const PackageManagerCorePrivate::ReplacementTable &replacements = d->componentsToReplace();
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
        if (it->first && installing.contains(it->first) && m_recordsBeforeUpdate.contains(it.key())) {
            m_awaitingSuccessor.insert(it.key());
            m_replacedBy.insert(it.key(), it->first->name());
        }
    }
    // One this run removes stays until the stored data no longer names its
    // operations: a kill in between finds it listed, and the removal run again
    // finishes it.
    if (d->isPackageManager()) {
        for (auto it = m_recordsBeforeUpdate.cbegin(); it != m_recordsBeforeUpdate.cend(); ++it) {
            const Component *component
                = m_core->componentByName(PackageManagerCore::checkableName(it.key()));
            if (component && !installing.contains(component)
                && component->installAction() == ComponentModelHelper::Uninstall) {
                m_leaving.insert(it.key());
                m_awaitingSuccessor.insert(it.key());
            }
        }
    }
    d->recordsKeptThroughUndo() = m_awaitingSuccessor;
    {
        const auto release = qScopeGuard([this] { d->recordsKeptThroughUndo().clear(); });
        undoDeselected(undoPartSize);
    }
    PackageManagerCorePrivate::passCheckpoint();
    keepWhatIsLeft();
    markComponentsBeingUpdated(false);
    startStoringProgress();

    d->unpackAndInstallComponents(componentsToInstall,
        installWeight / d->countProgressOperations(componentsToInstall));

    stopStoringProgress();
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const bool released = releaseReplacedRecords();
    if ((releaseRecordsOfRemoved(d->performedOperationsOld()
             + d->performedOperationsCurrentSession()) || released) && !hub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
    m_core->commitSessionOperations();
    markComponentsBeingUpdated(true);
    d->setNeedToWriteMaintenanceTool(true);

    d->completeRunProgress(tr("Update finished!"));

    dropGainedRights();
    d->setStatus(d->foundEssentialUpdate() ? PackageManagerCore::EssentialUpdated
                                           : PackageManagerCore::Success);
    emit d->installationFinished();
}

bool UpdateRun::checkBeforeUpdating(const QList<Component *> &components)
{
    d->callBeginInstallation(components);
    d->stopProcessesForUpdates(components);

    if (d->dependsOnLocalInstallerBinary()
        && !LumoUpdater::pathIsOnLocalDevice(PackageManagerCorePrivate::installerBinaryPath())) {
        throw Error(tr("It is not possible to run that operation from a network location"));
    }

    if (m_adminRightsGained)
        return false;
    for (Component *component : components) {
        if (component->value(QStringLiteral("RequiresAdminRights"),
                QStringLiteral("false")) != QLatin1String("false")) {
            return true;
        }
    }
    return false;
}

bool UpdateRun::splitStoredOperations(const QList<Component *> &componentsToInstall)
{
    const OperationList &stored = d->performedOperationsOld();
    const OperationList baseList
        = m_core->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
        ? stored : d->sortOperationsBasedOnComponentDependencies(stored);

    bool adminRightsNeeded = false;
    const QSet<Component *> toInstall(componentsToInstall.cbegin(), componentsToInstall.cend());
    for (LumoUpdater::UpdateOperation *operation : baseList) {
        if (keepsStoredOperation(operation, toInstall)) {
            m_keptList.append(operation);
            continue;
        }
        m_undoList.prepend(operation);
        if (operation->value(QStringLiteral("admin")).toBool())
            adminRightsNeeded = true;
    }
    return adminRightsNeeded;
}

void UpdateRun::undoDeselected(double partSize)
{
    if (m_undoList.isEmpty())
        return;
    m_undoStarted = true;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Removing deselected components..."));
    // Each operation leaves the stored list as it is undone and released.
    d->runUndoOperations(m_undoList, partSize, true);
}

void UpdateRun::keepWhatIsLeft()
{
    // What an undo left in place (a cancel cut it short) stays stored after the kept ones.
    OperationList stored = m_keptList;
    const QSet<LumoUpdater::UpdateOperation *> kept(m_keptList.cbegin(), m_keptList.cend());
    for (LumoUpdater::UpdateOperation *operation : std::as_const(d->performedOperationsOld())) {
        if (!kept.contains(operation))
            stored.append(operation);
    }
    d->performedOperationsOld() = stored;
}

void UpdateRun::startStoringProgress()
{
    // From here on the maintenance tool's data follows the disk step by step.
    d->setCheckpointRun(this);
    m_progressStored = true;
    storeProgress();
}

void UpdateRun::stopStoringProgress()
{
    if (d->checkpointRun() == this)
        d->setCheckpointRun(nullptr);
}

void UpdateRun::failed(const QString &message)
{
    stopStoringProgress();
    d->rollBackFailedRun(message);
    forgetRecordsWithoutSuccessor();
    markComponentsBeingUpdated(true);
    // The stored data may name what was undone since: it must follow the disk.
    if (m_undoStarted || m_progressStored) {
        d->setNeedToWriteMaintenanceTool(true);
        if (m_progressStored) {
            try {
                storeProgress();
            } catch (const Error &storeError) {
                qCWarning(lcInstallerInstallLog).noquote() << storeError.message();
            }
        }
    }
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + tr("Update aborted!"));
    dropGainedRights();
    emit d->installationFinished();
}

void UpdateRun::dropGainedRights()
{
    if (m_adminRightsGained)
        m_core->dropAdminRights();
}

void UpdateRun::storeProgress()
{
    if (d->maintenanceToolWritingDisabled())
        return;
    // Whatever ends the process from here, the stored operations name every
    // file the run has put down so far, and each of them belongs to a listed
    // component.
    listComponentsOfStoredOperations();
    const OperationList operations = d->performedOperationsOld()
        + d->performedOperationsCurrentSession();
    if (!appendStoredOperations(operations))
        writeStoredOperations();
    // A removed component leaves the record only once no stored operation names it.
    releaseRecordsOfRemoved(operations);
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    if (!hub.writeChanges()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    PackageManagerCorePrivate::passCheckpoint();
}

bool UpdateRun::appendStoredOperations(const OperationList &operations)
{
    if (!m_operationJournal.isOpen() || operations.size() < m_storedOnDisk.size()
        || !std::equal(m_storedOnDisk.cbegin(), m_storedOnDisk.cend(), operations.cbegin())) {
        return false;
    }
    QList<QByteArray> records;
    for (qsizetype i = m_storedOnDisk.size(); i < operations.size(); ++i)
        records.append(PackageManagerCorePrivate::operationRecord(operations.at(i)));
    if (!records.isEmpty() && !m_operationJournal.append(records)) {
        throw Error(tr("Cannot store the progress of the update in the maintenance tool: %1")
            .arg(m_operationJournal.errorString()));
    }
    m_storedOnDisk = operations;
    PackageManagerCorePrivate::passCheckpoint();
    return true;
}

void UpdateRun::writeStoredOperations()
{
    m_operationJournal.close();
    // Writing the data commits this run's operations; a rollback of the run
    // must still find them.
    OperationList &storedList = d->performedOperationsOld();
    OperationList &sessionList = d->performedOperationsCurrentSession();
    const OperationList stored = storedList;
    const OperationList session = sessionList;
    const auto restoreLists = qScopeGuard([&] {
        storedList = stored;
        sessionList = session;
    });
    try {
        d->writeMaintenanceTool(stored + session);
    } catch (const Error &error) {
        throw Error(tr("Cannot store the progress of the update in the maintenance tool: %1")
            .arg(error.message()));
    }
    m_storedOnDisk = stored + session;
    // Only a data file of its own takes a journal; data inside the executable
    // is written whole at every checkpoint.
    const QString dataFile = d->datFileName();
    if (QFileInfo::exists(dataFile) && !m_operationJournal.open(dataFile)) {
        qCWarning(lcInstallerInstallLog).noquote() << m_operationJournal.errorString();
    }
    PackageManagerCorePrivate::passCheckpoint();
}

void UpdateRun::forgetRecordsWithoutSuccessor()
{
    // A run that ends (rather than being killed) lists only what the disk
    // still holds: an earlier version whose operations are all undone goes.
    QSet<QString> stored;
    for (const OperationList *list : { &d->performedOperationsOld(),
             &d->performedOperationsCurrentSession() }) {
        for (const LumoUpdater::UpdateOperation *operation : *list)
            stored.insert(operation->value(QStringLiteral("component")).toString());
    }
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    bool changed = false;
    for (const QString &name : std::as_const(m_awaitingSuccessor)) {
        if (!stored.contains(name) && hub.packageNames().contains(name)) {
            hub.removePackage(name);
            changed = true;
        }
    }
    if (changed && !m_progressStored && !hub.writeToDisk()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << tr("Cannot write the installed components to \"%1\".")
                   .arg(QDir::toNativeSeparators(hub.fileName()));
    }
}

bool UpdateRun::releaseReplacedRecords()
{
    if (m_replacedBy.isEmpty())
        return false;
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const QStringList listed = hub.packageNames();
    bool released = false;
    for (auto it = m_replacedBy.cbegin(); it != m_replacedBy.cend(); ++it) {
        if (listed.contains(it.key()) && listed.contains(it.value())) {
            hub.removePackage(it.key());
            released = true;
        }
    }
    return released;
}

bool UpdateRun::releaseRecordsOfRemoved(const OperationList &stored)
{
    if (m_leaving.isEmpty())
        return false;
    // What is kept to be undone by an uninstallation only does not keep it.
    QSet<QString> named;
    for (const LumoUpdater::UpdateOperation *operation : stored) {
        if (!operation->value(QStringLiteral("uninstall-only")).toBool())
            named.insert(operation->value(QStringLiteral("component")).toString());
    }
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const QStringList listed = hub.packageNames();
    bool released = false;
    for (const QString &name : std::as_const(m_leaving)) {
        if (!named.contains(name) && listed.contains(name)) {
            hub.removePackage(name);
            released = true;
        }
    }
    return released;
}

void UpdateRun::markComponentsBeingUpdated(bool runEnds)
{
    QSet<QString> names = m_awaitingSuccessor;
    const QStringList earlier = d->componentsBeingUpdated();
    for (const QString &name : earlier)
        names.insert(name);
    if (runEnds) {
        // What the run leaves listed without stored operations (an update
        // killed earlier that this run did not finish) stays marked.
        const QStringList listed = d->localPackageHub().packageNames();
        QSet<QString> stored;
        for (const OperationList *list : { &d->performedOperationsOld(),
                 &d->performedOperationsCurrentSession() }) {
            for (const LumoUpdater::UpdateOperation *operation : *list)
                stored.insert(operation->value(QStringLiteral("component")).toString());
        }
        for (auto it = names.begin(); it != names.end();) {
            if (!listed.contains(*it) || stored.contains(*it))
                it = names.erase(it);
            else
                ++it;
        }
    }
    d->setComponentsBeingUpdated(names.values());
}

void UpdateRun::listComponentsOfStoredOperations()
{
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const OperationList &session = d->performedOperationsCurrentSession();
    // Between checkpoints the session only grows: what was looked at before
    // is listed already, unless a rollback took operations away.
    if (m_sessionListed > session.size()
        || (m_sessionListed > 0 && session.at(m_sessionListed - 1) != m_lastListed)) {
        m_sessionListed = 0;
    }
    const QMap<QString, LumoUpdater::LocalPackage> records = hub.localPackages();
    QSet<QString> listed;
    for (qsizetype i = m_sessionListed; i < session.size(); ++i) {
        const QString name = session.at(i)->value(QStringLiteral("component")).toString();
        if (name.isEmpty() || listed.contains(name) || records.contains(name))
            continue;
        listed.insert(name);
        // The earlier version listed means the update is offered again, which
        // undoes what this one put down so far.
        const auto before = m_recordsBeforeUpdate.constFind(name);
        if (before != m_recordsBeforeUpdate.constEnd()) {
            const LumoUpdater::LocalPackage &p = before.value();
            hub.addPackage(p.name, p.version, p.title, p.treeName, p.description,
                p.sortingPriority, p.dependencies, p.autoDependencies, p.forcedInstallation,
                p.virtualComponent, p.uncompressedSize, p.inheritVersionFrom, p.checkable,
                p.expandedByDefault, p.contentSha1);
        } else if (Component *component
            = m_core->componentByName(PackageManagerCore::checkableName(name))) {
            d->addComponentRecord(component);
        }
    }
    releaseReplacedRecords();
    m_sessionListed = session.size();
    m_lastListed = session.isEmpty() ? nullptr : session.last();
}

} // namespace Tessel
