/*
 * Runs an update or package change on an existing installation and, when it fails or is canceled,
 * returns the target to its earlier state. The stored operations are split into kept and undone
 * ones; the new archives are decoded in full before the first undo, and what the undo removes is
 * set aside under a record next to the component list. The new versions are then installed while
 * progress is stored. Errors thrown on the way end in one failure path, which relists the undone
 * operations, rolls back the new ones and performs the old ones again. The stored operation list,
 * the package records and the set-aside record must change in step, so the order of calls matters
 * throughout.
 */
#include "updaterun.h"

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "archivefactory.h"
#include "component.h"
#include "cutupdate.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "installercalculator.h"
#include "messageboxhandler.h"
#include "pathutils.h"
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

// Context handed to the libarchive callbacks as their untyped data pointer. It must outlive the
// reader that uses it.
struct ArchiveSource
{
    // Borrowed, not owned: the caller opens the file and keeps it alive for the whole read.
    QFile *file = nullptr;
    // Holds the block last handed out. libarchive reads from this memory after the callback
    // returns, so it cannot be a local of the callback.
    QByteArray buffer;
};

// Supplies up to 64 KiB per call. The last block may be shorter than the buffer, so the count
// returned is what was read, not the buffer size; a count of 0 tells libarchive that the file has
// ended.
la_ssize_t readArchiveBlock(archive *reader, void *data, const void **buffer)
{
    auto *source = static_cast<ArchiveSource *>(data);
    source->buffer.resize(64 * 1024);
    const qint64 read = source->file->read(source->buffer.data(), source->buffer.size());
    if (read < 0) {
        // The text set here is what readArchiveThrough() later fetches with
        // archive_error_string().
        archive_set_error(reader, EIO, "%s", qUtf8Printable(source->file->errorString()));
        return ARCHIVE_FATAL;
    }
    *buffer = source->buffer.constData();
    return la_ssize_t(read);
}

// Lets libarchive jump within the file, which formats with their directory at the end need. The
// result is the new absolute position: in a file of 1000 bytes, offset -22 from SEEK_END gives
// 978. A target before the start of the file is refused.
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
    , m_progress(d, tr("Cannot store the progress of the update in the maintenance tool: %1"))
{
    // Both releases are needed whenever records are brought up to date: one for components
    // replaced by another, one for components removed outright. The lambda captures this, so it
    // relies on m_progress being a member that does not outlive the run.
    m_progress.setRecordRelease([this](const OperationList &stored) {
        releaseReplacedRecords();
        // A removed component leaves the record only once no stored operation names it.
        releaseRecordsOfRemoved(stored);
    });
}

UpdateRun::~UpdateRun() = default;

// Proves an archive readable by decoding every entry to its end and discarding the data, so damage
// deep inside a file shows up and not just a bad header. Nothing is written to disk. On false,
// error holds the reason; on true it is left untouched.
bool UpdateRun::readArchiveThrough(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    ArchiveSource source { &file, QByteArray() };
    // Declared after file and source, so the reader is freed before the objects its callbacks
    // point to.
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
        &archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &readArchiveBlock);
    archive_read_set_seek_callback(reader.get(), &seekArchive);

    // Builds the message from the reader's last error, so it has to run before another libarchive
    // call replaces that error. libarchive may have no text, hence the fallback.
    const auto failed = [&] {
        const char *const text = archive_error_string(reader.get());
        *error = text ? QString::fromUtf8(text) : tr("Unknown error.");
        return false;
    };
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return failed();
    archive_entry *entry = nullptr;
    // Entry headers with a mere warning are accepted, because the failure codes lie below
    // ARCHIVE_WARN. Data is judged more strictly: the inner loop stops at the first result other
    // than ARCHIVE_OK, and anything but the end of the entry counts as damage, a warning included.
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

// Throws on the first damaged archive, or when the space does not suffice. It has to run after the
// download and before undoDeselected(): an error thrown here finds m_undoStarted still false, so
// failed() has nothing to put back.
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

// Decides whether a stored operation survives this run (true) or is undone (false). An updater
// keeps those of components that are neither updated, installed nor replaced; a package manager
// keeps those of components marked KeepInstalled and not being installed. An operation whose
// component cannot be found and is not replaced falls through to the last line and is undone,
// unless it is marked uninstall-only.
bool UpdateRun::keepsStoredOperation(LumoUpdater::UpdateOperation *operation,
    const QSet<Component *> &componentsToInstall)
{
    const QString name = operation->value(QStringLiteral("component")).toString();
    Component *component = nullptr;
    if (!name.isEmpty()) {
        // Many operations share one component, so found components are cached by name. Names that
        // are not found are looked up again each time.
        const auto it = m_componentsByName.constFind(name);
        if (it != m_componentsByName.constEnd()) {
            component = it.value();
        } else {
            component = m_core->componentByName(PackageManagerCore::checkableName(name));
            if (component)
                m_componentsByName.insert(name, component);
        }
    }
    // The table is keyed by the name of the replaced component; the first of the pair is its
    // replacement, the second the replaced component itself.
    const PackageManagerCorePrivate::ReplacementTable &replacements = d->componentsToReplace();
    const auto replacement = replacements.constFind(name);
    const bool replaced = replacement != replacements.constEnd();

    if (d->isUpdater()) {
        if (component && !component->updateRequested() && !componentsToInstall.contains(component)
            && !replaced) {
            return true;
        }
        // A replacement that is not part of this run replaces nothing, so the old component's
        // operations stay.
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
    // Reached when no rule above kept the operation. Uninstall-only operations stay even when
    // their component goes, and so do those without a component name, since no component's removal
    // can claim them.
    return operation->value(QStringLiteral("uninstall-only")).toBool() || name.isEmpty();
}

bool UpdateRun::run()
{
    // Declared outside the try block, so the target stays locked while failed() rolls back and is
    // released on every way out.
    const auto unlock = qScopeGuard([this] { d->unlockTarget(); });
    try {
        d->lockTarget();
        // An update cut short earlier is settled first, because update() builds its lists from the
        // stored operations and package records as it finds them.
        CutUpdate::recover(d);
        return update();
    } catch (const Error &error) {
        failed(error.message());
        return false;
    }
}

// Does the work of run() and leaves errors to it by throwing. A false return is different: the new
// versions are then installed and stay, but old parts were left behind or the maintenance tool
// could not be written, and no rollback follows.
bool UpdateRun::update()
{
    d->setStatus(PackageManagerCore::Running);
    emit d->installationStarted();
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    progress->addReservePercentagePoints(1);

    // Rights gained here last for the whole run, and m_adminRightsGained makes dropGainedRights()
    // give them back at each end of it.
    if (!PackageManagerCorePrivate::directoryWritable(d->targetDir()))
        m_adminRightsGained = m_core->gainAdminRights();

    const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Install size:" << componentsToInstall.size()
        << "components";

    bool adminRightsNeeded = checkBeforeUpdating(componentsToInstall);
    if (splitStoredOperations(componentsToInstall))
        adminRightsNeeded = true;
    // Gained and dropped at once, so that the request comes now, before anything is downloaded or
    // undone, and not in the middle of the changes.
    if (adminRightsNeeded && !m_core->hasAdminRights()) {
        m_core->gainAdminRights();
        m_core->dropAdminRights();
    }

    // The progress shares add up to 1: 0.4 for the download, 0.2 for the undo and 0.4 for the
    // install, or 0.6 when there is nothing to undo. With 50 undo steps that report progress, each
    // counts 0.004; with none, the check avoids a division by zero.
    const int undoProgressOperations = d->countProgressOperations(m_undoList);
    const double undoPartSize
        = undoProgressOperations > 0 ? 0.2 / undoProgressOperations : 0.0;
    const double installWeight = m_undoList.isEmpty() ? 0.6 : 0.4;

    progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
    m_core->downloadNeededArchives(0.4);
    // Nothing of the installed version goes before the new one is known to
    // be complete and to fit.
    checkArchivesBeforeUpdate(componentsToInstall);

    // A snapshot taken before the undo starts to drop records; restoreUndone() takes the earlier
    // records from it.
    m_recordsBeforeUpdate = d->localPackageHub().localPackages();
    // A kill from here on must leave what is updated on record: the next
    // update then finishes the job, a purge removes it.
    QSet<const Component *> installing;
    // m_awaitingSuccessor collects the names whose earlier record must outlast the undo. A
    // component installed for the first time has no such record and is not added.
    for (const Component *component : componentsToInstall) {
        installing.insert(component);
        if (m_recordsBeforeUpdate.contains(component->name()))
            m_awaitingSuccessor.insert(component->name());
    }
    // So is one that a component of this run replaces.
    const PackageManagerCorePrivate::ReplacementTable &replacements = d->componentsToReplace();
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
        // A replacement that is not installed in this run is skipped, as splitStoredOperations()
        // may have kept the replaced component's operations.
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
    // The undo consults this set through d, so it has to be filled before undoDeselected(). The
    // guard empties it even when the undo throws; failed() then fills it anew from
    // restoreUndone().
    d->recordsKeptThroughUndo() = m_awaitingSuccessor;
    {
        const auto release = qScopeGuard([this] { d->recordsKeptThroughUndo().clear(); });
        undoDeselected(undoPartSize);
    }
    PackageManagerCorePrivate::passCheckpoint();
    // The stored list must be rebuilt before storing starts and before markNewFrom() takes its
    // size. With 12 operations left, the new version's begin at index 12.
    keepWhatIsLeft();
    markComponentsBeingUpdated(false);
    startStoringProgress();
    // What is stored from here on is the new version's.
    if (m_record.isOpen())
        m_record.markNewFrom(d->performedOperationsOld().size());

    d->unpackAndInstallComponents(componentsToInstall,
        installWeight / d->countProgressOperations(componentsToInstall));

    // Storing has to end before the records are released and written here, for the last time in
    // this run.
    m_progress.stop();
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const bool released = releaseReplacedRecords();
    // The release stands first in the condition, so it runs even if the replaced records already
    // gave a reason to write. When neither released anything, the file is left alone.
    if ((releaseRecordsOfRemoved(d->performedOperationsOld()
             + d->performedOperationsCurrentSession()) || released) && !hub.writeToDisk()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    // The new versions are on record: a kill from here on finishes the update.
    if (m_record.isOpen())
        m_record.markCompleted();
    emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
    m_core->commitSessionOperations();
    markComponentsBeingUpdated(true);
    d->setNeedToWriteMaintenanceTool(true);
    // From here on the update completes: what it undid goes for good.
    for (LumoUpdater::UpdateOperation *operation : std::as_const(m_undoList))
        delete d->takeOwnedOperation(operation);
    m_undoList.clear();
    removeSetAside();

    // Ends as a failure although the new versions stay: the user has to learn which old parts
    // could not be removed.
    if (!m_notUndone.isEmpty()) {
        // The new versions and what is left are both the installation's: the
        // tool records them before the run says what it left.
        QStringList left;
        for (const LumoUpdater::UpdateOperation *operation : std::as_const(m_notUndone))
            left.append(PackageManagerCorePrivate::leftOverName(operation));
        const QString message = PackageManagerCorePrivate::notAllRemovedText(left);
        m_core->writeMaintenanceTool();
        dropGainedRights();
        d->setStatus(PackageManagerCore::Failure);
        d->completeRunProgress(message);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("installationError"), tr("Error"), message, QMessageBox::Ok,
            QMessageBox::Ok);
        emit d->installationFinished();
        return false;
    }
    // Finished only once the maintenance tool and its record are written.
    QString writeError;
    if (!m_core->writeMaintenanceTool(&writeError)) {
        dropGainedRights();
        d->setStatus(PackageManagerCore::Failure, writeError);
        emit d->installationFinished();
        return false;
    }
    d->completeRunProgress(tr("Update finished!"));

    dropGainedRights();
    // A run that updated essential components reports a status of its own, so callers cannot test
    // for Success alone.
    d->setStatus(d->foundEssentialUpdate() ? PackageManagerCore::EssentialUpdated
                                           : PackageManagerCore::Success);
    emit d->installationFinished();
    return true;
}

// Returns whether administrator rights still have to be gained for the components. It gives false
// when the run already holds them, whatever the components ask for. Processes are stopped here,
// before any file is touched.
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
        // Anything other than the exact text "false" counts as a request; a component without the
        // value does not ask.
        if (component->value(QStringLiteral("RequiresAdminRights"),
                QStringLiteral("false")) != QLatin1String("false")) {
            return true;
        }
    }
    return false;
}

// Fills the kept and the undo list and returns whether an operation to be undone was performed
// with administrator rights; kept ones do not count. The split needs an order in which
// dependencies come first, so the stored list is sorted unless it is flagged as sorted already.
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
        // Prepending reverses the order, so what was installed last is undone first. From stored
        // a, b, c with b kept, the kept list is b and the undo list is c, a.
        m_undoList.prepend(operation);
        if (operation->value(QStringLiteral("admin")).toBool())
            adminRightsNeeded = true;
    }
    // What a killed run would have rolled back goes with the deselected.
    const QStringList cut = d->localPackageHub().cutPackageNames();
    for (const QString &name : cut) {
        const bool undone = std::any_of(m_undoList.cbegin(), m_undoList.cend(),
            [&name](const LumoUpdater::UpdateOperation *operation) {
                return operation->value(QStringLiteral("component")).toString() == name;
            });
        if (undone) {
            qCInfo(lcInstallerInstallLog).noquote() << "Rolling back the install of" << name
                << "that an earlier run left incomplete.";
        }
    }
    return adminRightsNeeded;
}

// Undoes m_undoList and notes enough to reverse it: the stored list as it was, the folder the
// files go to and the operations that failed. m_undoStarted is what tells failed() that there may
// be something to put back.
void UpdateRun::undoDeselected(double partSize)
{
    // Called even with an empty list, as it also clears away the folder of an earlier run.
    setAsideOnUndo();
    if (m_undoList.isEmpty())
        return;
    m_undoStarted = true;
    // Copied before the first undo, because restoreUndone() rebuilds the old order from it.
    m_storedBeforeUndo = d->performedOperationsOld();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Removing deselected components..."));
    // Each operation leaves the stored list as it is undone; it is kept until
    // the update completes, so that a rollback can perform it again.
    d->runUndoOperations(m_undoList, partSize, false,
        [this](LumoUpdater::UpdateOperation *operation) {
            // m_placeOf is filled only once the record was begun, so without a record this finds
            // nothing and marks nothing.
            const auto place = m_placeOf.constFind(operation);
            if (place != m_placeOf.constEnd())
                m_record.markUndoing(place.value());
        }, &m_notUndone);
    // As a rollback's: what is left names no component that the record may drop.
    for (LumoUpdater::UpdateOperation *operation : std::as_const(m_notUndone)) {
        // The name is remembered before it is cleared, so that restoreUndone() can give it back.
        // While it is missing, keepsStoredOperation() treats the operation as belonging to no
        // component and keeps it.
        m_componentOfNotUndone.insert(operation,
            operation->value(QStringLiteral("component")).toString());
        operation->clearValue(QStringLiteral("component"));
    }
}

// The folder's name derives from the record's path: for /opt/app/components.xml it is
// /opt/app/components.xml.aside. Empty when there is no such path, and then nothing is set aside.
QString UpdateRun::setAsideDirectory(const PackageManagerCorePrivate *d)
{
    // Beside the record and the run's lock, inside the target.
    const QString record = d->componentsXmlPath();
    return record.isEmpty() ? QString()
                            : QFileInfo(record).absoluteFilePath() + QLatin1String(".aside");
}

// Prepares the folder and the record that make the undo reversible. Every failure here is only
// logged: the update goes on, but with m_setAside empty and the record closed.
void UpdateRun::setAsideOnUndo()
{
    const QString directory = setAsideDirectory(d);
    if (directory.isEmpty())
        return;
    // An earlier run's was put back or finished before this run started.
    if (entryExists(directory))
        SetAsideRecord::remove(directory);
    if (m_undoList.isEmpty())
        return;
    // The folder is open to the owner alone, as it will hold files of the installation.
    const QString reason = makeDirectory(directory, QFileDevice::ReadOwner
        | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ExeUser);
    if (!reason.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot create" << native(directory) << ":"
            << reason << "; a canceled update cannot put back what it removed.";
        return;
    }
    // Before anything moves: what is undone, and the installation as it was.
    const OperationList &stored = d->performedOperationsOld();
    QList<OperationBlob> before;
    before.reserve(stored.size());
    // The record refers to operations by their index in the stored list, in undo order. With a, b,
    // c stored and c, a to be undone, it gets 2, 0.
    QHash<const LumoUpdater::UpdateOperation *, qint32> indexOf;
    for (const LumoUpdater::UpdateOperation *operation : stored) {
        indexOf.insert(operation, qint32(before.size()));
        before.append(OperationBlob(operation->name(), operation->toXml().toString(1)));
    }
    QList<qint32> undone;
    for (const LumoUpdater::UpdateOperation *operation : std::as_const(m_undoList))
        undone.append(indexOf.value(operation, -1));
    if (!m_record.begin(directory, before, undone, m_recordsBeforeUpdate.values())) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot record the update in"
            << native(directory) << ":" << m_record.errorString()
            << "; a canceled update cannot put back what it removed.";
        m_record.close();
        SetAsideRecord::remove(directory);
        return;
    }
    // Reached only with the record begun, so no operation moves files aside unrecorded. Each gets
    // a subfolder named by its place in the undo list, the same number that markUndoing() and
    // markPutBack() use: in the example above c gets 0 and a gets 1.
    m_setAside = directory;
    for (qsizetype i = 0; i < m_undoList.size(); ++i) {
        m_placeOf.insert(m_undoList.at(i), qint32(i));
        m_undoList.at(i)->setAsideOnUndo(directory + QLatin1Char('/') + QString::number(i));
    }
}

// Puts the undone operations back into the stored list and returns them in undo order for
// putBack(). It changes lists and records only; the files follow later. Empty when no undo began
// or nothing was undone.
UpdateRun::OperationList UpdateRun::restoreUndone()
{
    if (!m_undoStarted)
        return {};
    OperationList &stored = d->performedOperationsOld();
    const QSet<LumoUpdater::UpdateOperation *> present(stored.cbegin(), stored.cend());
    // One whose undo failed is its component's again and is put back as far as it went.
    for (auto it = m_componentOfNotUndone.cbegin(); it != m_componentOfNotUndone.cend(); ++it)
        it.key()->setValue(QStringLiteral("component"), it.value());
    const QSet<LumoUpdater::UpdateOperation *> notUndone(m_notUndone.cbegin(), m_notUndone.cend());
    OperationList undone;
    // Undone is what has left the stored list. A failed undo counts too even if still listed,
    // since it may have removed a part.
    for (LumoUpdater::UpdateOperation *operation : std::as_const(m_undoList)) {
        if (!present.contains(operation) || notUndone.contains(operation))
            undone.append(operation);
    }
    if (undone.isEmpty())
        return undone;

    const QSet<LumoUpdater::UpdateOperation *> back(undone.cbegin(), undone.cend());
    const QSet<LumoUpdater::UpdateOperation *> before(m_storedBeforeUndo.cbegin(),
        m_storedBeforeUndo.cend());
    // The old order comes first, then what this run added. From a, b, c before the undo and b, n
    // now, with a and c undone, the result is a, b, c, n.
    OperationList restored;
    for (LumoUpdater::UpdateOperation *operation : std::as_const(m_storedBeforeUndo)) {
        if (present.contains(operation) || back.contains(operation))
            restored.append(operation);
    }
    for (LumoUpdater::UpdateOperation *operation : std::as_const(stored)) {
        if (!before.contains(operation))
            restored.append(operation);
    }
    stored = restored;
    // The same hand-over as at the end of update(), but without deleting: the stored list holds
    // these operations again.
    for (LumoUpdater::UpdateOperation *operation : std::as_const(undone))
        d->takeOwnedOperation(operation);

    // The run replaces and removes nothing any more: each component it
    // touched is listed as before for as long as stored operations name it,
    // also while the rollback undoes its new version.
    m_replacedBy.clear();
    m_leaving.clear();
    QSet<QString> named;
    for (const LumoUpdater::UpdateOperation *operation : std::as_const(stored))
        named.insert(operation->value(QStringLiteral("component")).toString());
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    QSet<QString> listed;
    for (const QString &name : std::as_const(m_awaitingSuccessor)) {
        const auto record = m_recordsBeforeUpdate.constFind(name);
        if (record == m_recordsBeforeUpdate.constEnd() || !named.contains(name))
            continue;
        hub.addPackage(record.value());
        listed.insert(name);
    }
    d->recordsKeptThroughUndo() = listed;
    return undone;
}

// Performs the undone operations again and returns whether all succeeded. One failure does not
// stop the rest, but the false result makes failed() keep the set-aside folder and its record.
bool UpdateRun::putBack(const OperationList &undone)
{
    if (undone.isEmpty())
        return true;
    bool all = true;
    qCDebug(lcInstallerInstallLog) << "Putting back" << undone.size()
        << "operations of the earlier installation";
    // The list is in undo order, so walking it backwards restores the order of installation: c, a
    // is performed as a, then c.
    for (auto it = undone.crbegin(); it != undone.crend(); ++it) {
        LumoUpdater::UpdateOperation *const operation = *it;
        // Rights are gained and dropped per operation; the guard covers the continue statements as
        // well.
        bool gainedRights = false;
        const auto dropRights = qScopeGuard([&] {
            if (gainedRights)
                m_core->dropAdminRights();
        });
        try {
            gainedRights = d->gainAdminRightsFor(operation);
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot put back" << operation->name()
                << "of" << operation->value(QStringLiteral("component")).toString() << ":"
                << error.message();
            all = false;
            continue;
        }
        // Backup comes before Perform, as in a first installation. Its result is not checked; the
        // outcome of Perform decides.
        PackageManagerCorePrivate::performOperationThreaded(operation,
            LumoUpdater::UpdateOperation::Backup);
        if (!PackageManagerCorePrivate::performOperationThreaded(operation,
                LumoUpdater::UpdateOperation::Perform)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot put back" << operation->name()
                << "of" << operation->value(QStringLiteral("component")).toString() << ":"
                << operation->errorString();
            // Only a step that succeeded is done: the next run does the rest.
            all = false;
            continue;
        }
        const auto place = m_placeOf.constFind(operation);
        if (m_record.isOpen() && place != m_placeOf.constEnd())
            m_record.markPutBack(place.value());
    }

    // Uses the set that restoreUndone() filled, so failed() may clear it only after this call. A
    // replaced component may not be found by name and is then taken from the replacement table.
    for (const QString &name : std::as_const(d->recordsKeptThroughUndo())) {
        Component *component = m_core->componentByName(PackageManagerCore::checkableName(name));
        if (!component)
            component = d->componentsToReplace().value(name).second;
        if (component)
            component->setInstalled();
    }
    return all;
}

// Does nothing when no folder was set up. The record is closed first, as it lies in the folder
// that is deleted and some platforms refuse to delete open files.
void UpdateRun::removeSetAside()
{
    if (m_setAside.isEmpty())
        return;
    m_record.close();
    SetAsideRecord::remove(m_setAside);
    m_setAside.clear();
}

// Rebuilds the stored list from the kept operations and what remains. With a, b, c stored, b kept
// and a cancel after c was undone, the list becomes b, a.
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
    m_progress.setRecordsBefore(m_recordsBeforeUpdate);
    m_progress.start();
}

// The way back for every error that run() catches, also one thrown before anything changed; most
// steps then find nothing to do. The order is fixed: relist the old operations, roll back the new
// ones, perform the old ones again, and only then correct records and stored data.
void UpdateRun::failed(const QString &message)
{
    m_progress.stop();
    // A canceled or failed update leaves what the user had: what it undid is
    // stored again before the rollback, and put back after it.
    const OperationList undone = restoreUndone();
    // With the record in the folder a kill is put back from there; the stored
    // data keeps the new operations until they are undone.
    if (!undone.isEmpty() && m_progress.isStarted() && !m_record.isOpen()) {
        try {
            m_progress.store();
        } catch (const Error &storeError) {
            qCWarning(lcInstallerInstallLog).noquote() << storeError.message();
        }
    }
    d->rollBackFailedRun(message);
    const bool allBack = putBack(undone);
    // Only the stored data is left to follow: a kill from here on writes it again.
    if (m_record.isOpen() && allBack)
        m_record.markRestored();
    // From here the records are to follow what is stored, so the protection ends before
    // forgetRecordsWithoutSuccessor() removes any.
    d->recordsKeptThroughUndo().clear();
    forgetRecordsWithoutSuccessor();
    markComponentsBeingUpdated(true);
    // The stored data may name what was undone since: it must follow the disk.
    bool stored = true;
    if (m_undoStarted || m_progress.isStarted()) {
        d->setNeedToWriteMaintenanceTool(true);
        if (m_progress.isStarted()) {
            try {
                m_progress.store();
            } catch (const Error &storeError) {
                qCWarning(lcInstallerInstallLog).noquote() << storeError.message();
                stored = false;
                // As a failed write of the tool: what waits for it is no success.
                d->setStatus(PackageManagerCore::Failure);
                // The stored data could not be written, so no later write of the tool is asked
                // for, and the status stays a failure.
                d->setNeedToWriteMaintenanceTool(false);
            }
        }
    }
    // Once the stored data follows the disk: until then the next run needs the record.
    if (stored && allBack) {
        removeSetAside();
    } else {
        // The stored data holds no new operation any more: none is undone again.
        if (stored && m_record.isOpen()) {
            // Moves the start of the new operations past the end of both lists. With 12 stored and
            // none from this session it is 12, so no stored operation counts as new.
            m_record.markNewFrom(d->performedOperationsOld().size()
                + d->performedOperationsCurrentSession().size());
        }
        m_record.close();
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

// Removes the earlier records that were held for a successor but have no operation left in either
// list. It has to run after the rollback and putBack(), which settle those lists.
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
    // Once storing has begun, failed() stores again shortly after, so the direct write is for runs
    // that failed earlier. The run has failed already, so a write error is only logged.
    if (changed && !m_progress.isStarted() && !hub.writeToDisk()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << tr("Cannot write the installed components to \"%1\".")
                   .arg(QDir::toNativeSeparators(hub.fileName()));
    }
}

// Drops a replaced component's record once its replacement is listed too, so that at each moment
// at least one of the two is on record. It returns whether something was removed; writing the hub
// to disk is left to the caller.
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

// Drops the records of components being removed once no operation in the given list names them.
// With x and y leaving and an ordinary operation of x still stored, only y is dropped. The caller
// writes the hub.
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

// Updates the list of components whose update is under way. During the run names are only added,
// joined with those marked earlier; at its end the settled ones are taken out.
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
        // A name stays only if it is listed but has no stored operation. With A, B, C marked, A
        // and B listed and operations stored for A, just B remains. erase() returns the next
        // position, so the loop advances only when nothing was erased.
        for (auto it = names.begin(); it != names.end();) {
            if (!listed.contains(*it) || stored.contains(*it))
                it = names.erase(it);
            else
                ++it;
        }
    }
    d->setComponentsBeingUpdated(names.values());
}

} // namespace Tessel
