// The update and add/remove run of the maintenance tool: undoes the stored
// operations of what is replaced or deselected and installs the new selection.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "archivefactory.h"
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "installercalculator.h"
#include "progresscoordinator.h"
#include "sysinfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace Tessel {

namespace {

// Splits the stored operations into those to keep and those to undo, downloads and checks the new
// archives, undoes the old operations and then installs the selection. The check feeds each
// supported archive from a QFile to libarchive through callbacks and decodes it to the end without
// writing anything. Its place in the order matters: a damaged archive or a lack of space must show
// before the first undo. Once the undo is over, the stored data follows the run step by step. An
// Error is caught, rolled back and reported by returning false.
struct ArchiveSource
{
    // Not owned: it points to the local file of readArchiveThrough.
    QFile *file = nullptr;
    // Kept here and not in the callback, because libarchive goes on reading from the block after
    // the callback has returned, until it asks for the next one.
    QByteArray buffer;
};

// Follows libarchive's contract for read callbacks: the number of bytes, 0 at the end of the file,
// or a negative code on failure.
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

// Turns the offset into an absolute position and returns it, as libarchive expects. With SEEK_END,
// an offset of -100 in a file of 1000 bytes gives 900; SEEK_SET takes the offset as it is.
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

bool PackageManagerCorePrivate::readArchiveThrough(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    ArchiveSource source { &file, QByteArray() };
    // Declared after file and source so that it is destroyed before them: freeing the reader also
    // closes the archive, which must not outlive the data its callbacks use.
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
        &archive_read_free);
    // The compression and format are detected from the content, not from the file name.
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
    // Status codes get more negative with severity, so a header with a mere warning passes and
    // only worse ones fail. The inner loop has no body because reading the blocks is the test
    // itself: it forces the data to be decompressed. An entry has to end with ARCHIVE_EOF;
    // anything else, even a warning, counts as damage.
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

void PackageManagerCorePrivate::checkArchivesBeforeUpdate(const QList<Component *> &components)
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
    // Asked even when there are no components or none of them has an archive.
    if (!m_core->checkAvailableSpace())
        throw Error(m_core->availableSpaceMessage());
}

// True means the operation stays stored and is not undone. componentsByName is a cache that the
// caller carries from one operation to the next.
bool PackageManagerCorePrivate::keepsStoredOperation(LumoUpdater::UpdateOperation *operation,
    QHash<QString, Component *> &componentsByName, const QSet<Component *> &componentsToInstall)
{
    const QString name = operation->value(QStringLiteral("component")).toString();
    Component *component = nullptr;
    if (!name.isEmpty()) {
        const auto it = componentsByName.constFind(name);
        if (it != componentsByName.constEnd()) {
            component = it.value();
        } else {
            // Only components that are found go into the cache, so an unknown name is looked up
            // again for each of its operations.
            component = m_core->componentByName(PackageManagerCore::checkableName(name));
            if (component)
                componentsByName.insert(name, component);
        }
    }
    const ReplacementTable &replacements = componentsToReplace();
    const auto replacement = replacements.constFind(name);
    const bool replaced = replacement != replacements.constEnd();

    if (isUpdater()) {
        if (component && !component->updateRequested() && !componentsToInstall.contains(component)
            && !replaced) {
            return true;
        }
        // The component is listed as replaced, but its replacement is not part of this run, so the
        // old one has to stay.
        if (replaced && !installerCalculator()->resolvedComponents().contains(
                replacement->first)) {
            return true;
        }
    } else if (isPackageManager()) {
        if (component && component->installAction() == ComponentModelHelper::KeepInstalled
            && !componentsToInstall.contains(component)) {
            return true;
        }
        if (replaced && !replacement->first->isSelectedForInstallation())
            return true;
    }
    // What gets this far is undone, except for operations marked uninstall-only or without a
    // component. An operation whose component is no longer known and has no replacement is
    // therefore undone as well.
    return operation->value(QStringLiteral("uninstall-only")).toBool() || name.isEmpty();
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    bool undoStarted = false;
    bool progressStored = false;
    const auto stopStoring = qScopeGuard([this] {
        m_storeProgressOfRun = false;
        m_recordsBeforeUpdate.clear();
    });
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator *const progress = ProgressCoordinator::instance();
        progress->addReservePercentagePoints(1);

        if (!directoryWritable(targetDir()))
            adminRightsGained = m_core->gainAdminRights();

        const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Install size:" << componentsToInstall.size()
            << "components";

        callBeginInstallation(componentsToInstall);
        stopProcessesForUpdates(componentsToInstall);

        if (m_dependsOnLocalInstallerBinary
            && !LumoUpdater::pathIsOnLocalDevice(installerBinaryPath())) {
            throw Error(tr("It is not possible to run that operation from a network location"));
        }

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            for (Component *component : componentsToInstall) {
                // Any value other than "false" counts as a request for admin rights; a missing one
                // defaults to "false".
                if (component->value(QStringLiteral("RequiresAdminRights"),
                        QStringLiteral("false")) != QLatin1String("false")) {
                    adminRightsNeeded = true;
                    break;
                }
            }
        }

        const QList<LumoUpdater::UpdateOperation *> baseList
            = m_core->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
            ? m_performedOperationsOld
            : sortOperationsBasedOnComponentDependencies(m_performedOperationsOld);

        QList<LumoUpdater::UpdateOperation *> undoList;
        QList<LumoUpdater::UpdateOperation *> keptList;
        QHash<QString, Component *> componentsByName;
        const QSet<Component *> toInstall(componentsToInstall.cbegin(), componentsToInstall.cend());
        for (LumoUpdater::UpdateOperation *operation : baseList) {
            if (keepsStoredOperation(operation, componentsByName, toInstall)) {
                keptList.append(operation);
                continue;
            }
            // Prepending reverses the order: stored operations A, B, C are undone as C, B, A, so
            // later ones go before those they may build on.
            undoList.prepend(operation);
            if (operation->value(QStringLiteral("admin")).toBool())
                adminRightsNeeded = true;
        }

        // The rights are requested before the download and given back at once; runUndoOperations
        // gains them again for each operation that needs them.
        if (adminRightsNeeded && !m_core->hasAdminRights()) {
            m_core->gainAdminRights();
            m_core->dropAdminRights();
        }

        const int undoProgressOperations = countProgressOperations(undoList);
        const double undoPartSize
            = undoProgressOperations > 0 ? 0.2 / undoProgressOperations : 0.0;
        // The parts add up to 1: 0.4 for the download, 0.2 for the undo and 0.4 for the
        // installation, or 0.4 and 0.6 when there is nothing to undo.
        const double installWeight = undoList.isEmpty() ? 0.6 : 0.4;

        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
        m_core->downloadNeededArchives(0.4);
        // Nothing of the installed version goes before the new one is known to
        // be complete and to fit.
        checkArchivesBeforeUpdate(componentsToInstall);

        // Taken before the undo, which removes packages from m_localPackageHub.
        m_recordsBeforeUpdate = m_localPackageHub.localPackages();
        if (!undoList.isEmpty()) {
            // Set before the call, so that an undo that throws half way still gets the data stored
            // in the handler below.
            undoStarted = true;
            progress->emitLabelAndDetailTextChanged(tr("Removing deselected components..."));
            // Each operation leaves the stored list as it is undone and released.
            runUndoOperations(undoList, undoPartSize, true);
        }
        // What an undo left in place (a cancel cut it short) stays stored after the kept ones.
        QList<LumoUpdater::UpdateOperation *> stored = keptList;
        const QSet<LumoUpdater::UpdateOperation *> kept(keptList.cbegin(), keptList.cend());
        for (LumoUpdater::UpdateOperation *operation : std::as_const(m_performedOperationsOld)) {
            if (!kept.contains(operation))
                stored.append(operation);
        }
        // Assigned only now because the loop above still reads the old list. The kept operations
        // take over the order of baseList.
        m_performedOperationsOld = stored;
        // From here on the maintenance tool's data follows the disk step by step.
        m_storeProgressOfRun = true;
        progressStored = true;
        storeProgressOfRun();

        unpackAndInstallComponents(componentsToInstall,
            installWeight / countProgressOperations(componentsToInstall));

        m_storeProgressOfRun = false;
        emit m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        m_core->commitSessionOperations();
        m_needToWriteMaintenanceTool = true;

        completeRunProgress(tr("Update finished!"));

        if (adminRightsGained)
            m_core->dropAdminRights();
        setStatus(m_foundEssentialUpdate ? PackageManagerCore::EssentialUpdated
                                         : PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const Error &error) {
        // Off during the rollback; the data is stored once afterwards instead.
        m_storeProgressOfRun = false;
        rollBackFailedRun(error.message());
        // The stored data may name what was undone since: it must follow the disk.
        if (undoStarted || progressStored) {
            m_needToWriteMaintenanceTool = true;
            m_storeProgressOfRun = progressStored;
            try {
                storeProgressOfRun();
            } catch (const Error &storeError) {
                // Only logged: the run has already failed, and a throw from here would skip
                // dropping the rights and the final signal.
                qCWarning(lcInstallerInstallLog).noquote() << storeError.message();
            }
            m_storeProgressOfRun = false;
        }
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Update aborted!"));
        if (adminRightsGained)
            m_core->dropAdminRights();
        emit installationFinished();
        return false;
    }
}

} // namespace Tessel
