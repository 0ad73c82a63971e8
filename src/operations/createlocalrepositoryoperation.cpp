/*
 * Turns an offline installer into a repository directory, and removes it again on undo. Perform
 * builds the tree in a private staging directory beside the target: it copies the metadata, packs
 * each package's metadata files into an archive, and adds the payload read from the installer
 * binary. Only then does it swap the result into place by renaming. The paths written are
 * collected newest first and stored as an operation value, together with the directory that was
 * created; undo works from these two values alone. Helpers throw on failure, and perform turns
 * that into the operation's error.
 */
#include "createlocalrepositoryoperation.h"

#include "archivefactory.h"
#include "binarycontent.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "mkdiroperation.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "permissions.h"
#include "remoteclient.h"
#include "updatesinfowriter.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QScopeGuard>

#include <functional>
#include <memory>

namespace Tessel {

// MkdirOperation's value is read under this same key in performOperation(), so the text must match
// the one used there.
static const QString scCreatedDir = QStringLiteral("createddir");
static const QString scFiles = QStringLiteral("files");
static const QString scLocalRepo = QStringLiteral("local-repo");
static const QString scMetadataRoot = QStringLiteral(":/metadata/");

// For the free functions below, which have no tr() of their own. The context has to stay equal to
// the class name for the translations to be found.
static QString trRepo(const char *text)
{
    return QCoreApplication::translate("Tessel::CreateLocalRepositoryOperation", text);
}

namespace {

// Created on entry of perform and undo: whatever way they return, the progress
// ends at 1.0 and the files written so far are stored.
class AutoHelper
{
    Q_DISABLE_COPY(AutoHelper)

public:
    explicit AutoHelper(CreateLocalRepositoryOperation *operation)
        : m_operation(operation)
    {}

    ~AutoHelper()
    {
        emit m_operation->progressChanged(1.0);
        m_operation->setValue(scFiles, m_files);
    }

    // Newest first. Whatever it holds at destruction replaces the stored list, so leaving it empty
    // clears the record.
    QStringList m_files;

private:
    CreateLocalRepositoryOperation *m_operation;
};

// Switches the privileged helper off for reading the installer's own resources
// and switches it on again however the work ends.
class AdminRightsDrop
{
    Q_DISABLE_COPY(AdminRightsDrop)

public:
    explicit AdminRightsDrop(PackageManagerCore *core)
        : m_core(core)
    {
        m_core->dropAdminRights();
    }

    ~AdminRightsDrop()
    {
        if (!m_dropped)
            return;
        // An exception leaving a destructor that runs during unwinding would end the program, so a
        // refusal is only logged here.
        try {
            m_core->gainAdminRights();
        } catch (const Tessel::Error &e) {
            qCWarning(lcInstallerInstallLog).noquote() << e.message();
        }
    }

    // Regains the rights now, so that a refusal fails the step.
    void regain()
    {
        // Cleared before the attempt, so that the destructor does not ask a second time when this
        // throws.
        m_dropped = false;
        m_core->gainAdminRights();
    }

private:
    PackageManagerCore *m_core;
    bool m_dropped = true;
};

// Every file below path gets the regular permission set; links are never
// followed, so nothing outside the tree changes.
void fixPermissions(const QString &path)
{
    QDirIterator it(path, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        if (!setDefaultFilePermissions(info.filePath(), RegularFile)) {
            throw Tessel::Error(trRepo("Cannot set permissions for file \"%1\".")
                .arg(native(info.filePath())));
        }
    }
}

// The record must not keep naming files that went with the directory.
void removeDirectoryAndForget(const QString &path, QStringList *files)
{
    Tessel::removeDirectory(path, false);
    for (auto it = files->begin(); it != files->end();) {
        if (it->contains(path))
            it = files->erase(it);
        else
            ++it;
    }
}

// Copies the content of the directory source into target (both end with "/"),
// newest file first in files. Throws on the first failure.
void copyTree(const QString &source, const QString &target, QStringList *files,
              const std::function<void(const QString &)> &written)
{
    const QDir sourceDir(source);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // With source ":/metadata/" and target "/srv/new/", ":/metadata/a/b.xml" goes to
        // "/srv/new/a/b.xml".
        const QString targetPath = target + sourceDir.relativeFilePath(path);
        if (info.isDir() && !info.isSymLink()) {
            // The iterator yields a directory before its content, so the parent exists by the time
            // a file is copied. mkpath() also succeeds when the directory is already there.
            if (!QDir().mkpath(targetPath))
                throw Tessel::Error(trRepo("Cannot create directory \"%1\".").arg(native(targetPath)));
            continue;
        }
        QFile file(path);
        // QFile::copy() refuses to overwrite, so a file already at the target ends the copying
        // with an error.
        if (!file.copy(targetPath)) {
            throw Tessel::Error(trRepo("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(native(path), native(targetPath), file.errorString()));
        }
        files->prepend(targetPath);
        if (written)
            written(targetPath);
    }
}

QString withoutTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) && path.size() > 1 ? path.left(path.size() - 1) : path;
}

} // namespace

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLocalRepository"));
}

// Nothing to save beforehand: an old repository stays in place until the new one is complete. Once
// it has been replaced it is deleted, and undo does not bring it back.
void CreateLocalRepositoryOperation::backup()
{
}

// Writes the repository into stagingPath (ending with "/"); the texts it shows
// name the final place, repositoryPath.
bool CreateLocalRepositoryOperation::buildRepository(const QString &installerPath,
    const QString &stagingPath, const QString &repositoryPath, QStringList *files)
{
    // With staging "/srv/.repo.tmp.x/" and final "/srv/repo/", "/srv/.repo.tmp.x/Updates.xml" is
    // shown as "/srv/repo/Updates.xml". Other paths pass unchanged.
    const auto shown = [&](const QString &path) {
        return path.startsWith(stagingPath) ? repositoryPath + path.mid(stagingPath.size()) : path;
    };
    const auto announce = [&](const QString &path) { emit outputTextChanged(shown(path)); };

    QString metadataSource = scMetadataRoot;
    PackageManagerCore *const core = packageManager();
    QString temporaryMetadata;
    // Covers the ways out by exception. The normal way clears the name first and removes the
    // directory itself, so that a failure there can be reported.
    const auto removeTemporaryMetadata = qScopeGuard([&] {
        if (!temporaryMetadata.isEmpty())
            Tessel::removeDirectory(temporaryMetadata, true);
    });
    if (core && RemoteClient::instance().isActive()) {
        // The helper cannot read this process's resources: copy them out first.
        AdminRightsDrop rights(core);
        temporaryMetadata = generateTemporaryDirectory().absolutePath() + QLatin1Char('/');
        QStringList copied;
        copyTree(metadataSource, temporaryMetadata, &copied, nullptr);
        rights.regain();
        metadataSource = temporaryMetadata;
    }

    copyTree(metadataSource, stagingPath, files, announce);

    if (!temporaryMetadata.isEmpty()) {
        const QString path = temporaryMetadata;
        temporaryMetadata.clear();
        if (!QDir(path).removeRecursively()) {
            setError(UserDefinedError, tr("Cannot remove directory \"%1\".")
                .arg(native(QDir(path).absolutePath())));
            return false;
        }
    }

    emit progressChanged(0.25);
    // Files copied out of Qt resources arrive read-only, so they get regular permissions before
    // the steps below work on them.
    fixPermissions(stagingPath);

    QFile updatesFile(stagingPath + QLatin1String("Updates.xml"));
    const QString updatesName = native(shown(updatesFile.fileName()));
    if (!updatesFile.exists() || !updatesFile.open(QIODevice::ReadOnly))
        throw Tessel::Error(tr("Cannot open file \"%1\" for reading.").arg(updatesName));
    LumoUpdater::UpdatesInfoWriter updates;
    QString parseError;
    if (!updates.setContent(&updatesFile, &parseError))
        throw Tessel::Error(tr("Cannot read file \"%1\": %2").arg(updatesName, parseError));
    updatesFile.close();

    // Package name to version; names and versions become file names below.
    QMap<QString, QString> versionMap;
    const QList<QDomElement> packageUpdates = updates.packageUpdates();
    for (const QDomElement &element : packageUpdates) {
        const QString name = LumoUpdater::UpdatesInfoWriter::packageValue(element,
            QStringLiteral("Name"));
        const QString version = LumoUpdater::UpdatesInfoWriter::packageValue(element,
            QStringLiteral("Version"));
        if (!isPlainPathSegment(name))
            throw Tessel::Error(tr("Invalid package name \"%1\" in \"%2\".").arg(name, updatesName));
        // Checked together with the suffix because that is how it is used: version "1.0" gives the
        // file name "1.0meta.7z".
        if (!isPlainPathSegment(version + QLatin1String("meta.7z")))
            throw Tessel::Error(tr("Invalid version \"%1\" of package \"%2\".").arg(version, name));
        // If a package is listed twice, the last version wins. The map also makes the loop below
        // run in order of package name.
        versionMap.insert(name, version);
    }

    emit progressChanged(0.5);

    QFile installerFile(installerPath);
    if (!installerFile.open(QIODevice::ReadOnly)) {
        throw Tessel::Error(tr("Cannot open file \"%1\" for reading: %2")
            .arg(native(installerPath), installerFile.errorString()));
    }
    ResourceCollectionManager manager;
    // Fills the manager with the resource collections that are looked up by package name below.
    BinaryContent::readBinaryContent(&installerFile, nullptr, &manager, nullptr, BinaryCookie);

    emit progressChanged(0.65);

    const qsizetype count = versionMap.size();
    qsizetype i = 0;
    for (auto it = versionMap.cbegin(); it != versionMap.cend(); ++it, ++i) {
        const QString &name = it.key();
        const QString packageDir = stagingPath + name;
        if (!QDir().mkpath(packageDir)) {
            throw Tessel::Error(tr("Cannot create target directory: \"%1\".")
                .arg(native(shown(packageDir))));
        }

        const QString suffix = QLatin1Char('/') + it.value() + QLatin1String("meta.7z");
        // The archive is first made next to the package directory, not in it, so that it cannot
        // end up packing itself. For package "a" it is "<staging>/1.0meta.7z" and later moves to
        // "<staging>/a/1.0meta.7z".
        const QString archiveFile = withoutTrailingSlash(stagingPath) + suffix;
        std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(archiveFile));
        if (!archive) {
            throw Tessel::Error(tr("Unsupported archive \"%1\": no handler registered for file suffix \"%2\".")
                .arg(shown(archiveFile), QFileInfo(archiveFile).suffix()));
        }
        if (!archive->open(QIODevice::WriteOnly) || !archive->create(QStringList(packageDir))) {
            throw Tessel::Error(tr("Cannot create archive \"%1\": %2")
                .arg(native(shown(archiveFile)), archive->errorString()));
        }
        // Closed and released before the file is renamed, so that all of it is written and no
        // handle is left on it.
        archive->close();
        archive.reset();

        // The loose files are in the archive now, so they are deleted and struck from the record.
        // Subdirectories are left standing.
        const QFileInfoList entries = QDir(packageDir).entryInfoList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (!entry.isFile() && !entry.isSymLink())
                continue;
            QFile file(entry.filePath());
            if (!file.remove()) {
                throw Tessel::Error(tr("Cannot remove file \"%1\": %2")
                    .arg(native(shown(entry.filePath())), file.errorString()));
            }
            files->removeAll(entry.filePath());
        }

        const QString archiveTarget = packageDir + suffix;
        QFile archiveOnDisk(archiveFile);
        if (!archiveOnDisk.rename(archiveTarget)) {
            throw Tessel::Error(tr("Cannot move file \"%1\" to \"%2\": %3").arg(native(shown(archiveFile)),
                native(shown(archiveTarget)), archiveOnDisk.errorString()));
        }
        setDefaultFilePermissions(archiveTarget, RegularFile);
        files->prepend(archiveTarget);
        announce(archiveTarget);

        const QList<QSharedPointer<Resource>> resources =
            manager.collectionByName(name.toUtf8()).resources();
        for (const QSharedPointer<Resource> &resource : resources) {
            // Only a resource opened here is closed again; one that was already open is left that
            // way for whoever opened it.
            const bool wasOpen = resource->isOpen();
            if (!wasOpen && !resource->open())
                continue;
            const auto closeResource = qScopeGuard([&] {
                if (!wasOpen)
                    resource->close();
            });
            const QString resourceName = QString::fromUtf8(resource->name());
            // The payload names the file: it must stay inside the package directory.
            if (!isPlainPathSegment(resourceName)) {
                throw Tessel::Error(tr("Invalid file name \"%1\" in package \"%2\".")
                    .arg(resourceName, name));
            }
            QFile target(packageDir + QLatin1Char('/') + resourceName);
            openForWrite(&target);
            Resource::copyData(resource.data(), &target);
            // Buffered data may fail to reach the disk only now, and without this check a
            // truncated payload would pass as written.
            if (!target.flush()) {
                throw Tessel::Error(tr("Cannot write file \"%1\": %2")
                    .arg(native(shown(target.fileName())), target.errorString()));
            }
            target.close();
            setDefaultFilePermissions(target.fileName(), RegularFile);
            files->prepend(target.fileName());
            announce(target.fileName());
        }

        // Runs from 0.65 towards 0.9: with four packages it reports 0.65, 0.7125, 0.775 and
        // 0.8375. With no packages the loop is not entered, so there is no division by zero.
        emit progressChanged(0.65 + 0.25 * double(i) / double(count));
    }

    emit progressChanged(0.95);

    // Tidying up does not decide the result: what throws here ends the cleanup, and the repository
    // still counts as built.
    try {
        // stagingPath already ends with "/", so cleanPath() is needed to fold the double slash;
        // otherwise the path would not match the recorded ones.
        removeDirectoryAndForget(QDir::cleanPath(stagingPath + QLatin1String("/installer-config")), files);
        removeDirectoryAndForget(QDir::cleanPath(stagingPath + QLatin1String("/config")), files);
        const QDir repositoryRoot(stagingPath);
        const QStringList resourceFiles = repositoryRoot.entryList(QStringList(QLatin1String("*.qrc")),
            QDir::Files, QDir::Unsorted);
        for (const QString &resourceFile : resourceFiles) {
            const QString path = QDir::cleanPath(stagingPath + resourceFile);
            QFile::remove(path);
            files->removeAll(path);
        }
    } catch (...) {
    }
    return true;
}

bool CreateLocalRepositoryOperation::performOperation()
{
    // Has to be declared before the staging guard below. Destruction runs in reverse, so the guard
    // trims the list first and the helper then stores the trimmed one.
    AutoHelper helper(this);
    emit progressChanged(0);

    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString installerPath = QFileInfo(args.at(0)).absoluteFilePath();
    // Relative names count from the current directory. cleanPath() also drops a trailing slash,
    // without which the last part could not be split off: "repo/" in /srv becomes "/srv/repo".
    const QString repositoryDir = QDir::cleanPath(QDir::current().absoluteFilePath(args.at(1)));
    const QString repositoryPath = repositoryDir + QLatin1Char('/');

    // The new repository is written beside the old one and takes its place only
    // when complete, so a failure leaves an existing repository as it was.
    QString stagingPath;
    bool swapped = false;
    const auto removeStaging = qScopeGuard([&] {
        if (swapped || stagingPath.isEmpty())
            return;
        try {
            Tessel::removeDirectory(stagingPath, true);
        } catch (...) {
        }
        // Files that could not be deleted stay recorded, so that undo can still try them.
        QStringList remaining;
        for (const QString &file : std::as_const(helper.m_files)) {
            if (entryExists(file))
                remaining.append(file);
        }
        helper.m_files = remaining;
    });

    try {
        PackageManagerCore *const core = packageManager();
        if (core && !core->isOfflineOnly()) {
            throw Tessel::Error(tr("Installer at \"%1\" needs to be an offline one.")
                .arg(native(installerPath)));
        }

        const QFileInfo existing(repositoryDir);
        // Only a real directory, or nothing at all, may stand at the target. A link is refused
        // even when it leads to a directory.
        if (existing.isSymLink() || (existing.exists() && !existing.isDir())) {
            throw Tessel::Error(tr("Cannot create repository \"%1\": a file of that name exists.")
                .arg(native(repositoryDir)));
        }

        const QString parent = existing.absolutePath();
        if (!QFileInfo(parent).isDir()) {
            LumoUpdater::MkdirOperation mkdir(nullptr);
            mkdir.setArguments(QStringList(parent));
            mkdir.backup();
            if (!mkdir.performOperation()) {
                setError(mkdir.error(), mkdir.errorString());
                return false;
            }
            // Stored at once, so that undo knows about the new parent directories even if the
            // build fails later.
            setValue(scCreatedDir, mkdir.value(scCreatedDir));
        }

        // Private until complete; made through the engine that serves the parent.
        const QString staging = generateTemporaryFileName(parent + QLatin1String("/.")
            + existing.fileName());
        const QString reason = Tessel::makeDirectory(staging, QFileDevice::ReadOwner
            | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!reason.isEmpty()) {
            throw Tessel::Error(tr("Cannot create a temporary directory in \"%1\": %2")
                .arg(native(parent), reason));
        }
        stagingPath = staging + QLatin1Char('/');

        if (!buildRepository(installerPath, stagingPath, repositoryPath, &helper.m_files))
            return false;

        QString aside;
        // The old repository is moved aside, not deleted, so that it can be moved back if the
        // second rename fails.
        if (QFileInfo::exists(repositoryDir)) {
            aside = generateTemporaryFileName(repositoryDir);
            if (!QDir().rename(repositoryDir, aside)) {
                throw Tessel::Error(tr("Cannot move directory \"%1\" to \"%2\".")
                    .arg(native(repositoryDir), native(aside)));
            }
        }
        if (!QDir().rename(withoutTrailingSlash(stagingPath), repositoryDir)) {
            if (!aside.isEmpty())
                QDir().rename(aside, repositoryDir);
            throw Tessel::Error(tr("Cannot move directory \"%1\" to \"%2\".")
                .arg(native(withoutTrailingSlash(stagingPath)), native(repositoryDir)));
        }
        // From here on the staging guard must do nothing, since its path has become the
        // repository.
        swapped = true;
        // Staging was open to its owner only. A directory needs the execute bits to be entered,
        // hence this set and not the one for regular files.
        setDefaultFilePermissions(repositoryDir, ExecutableFile);
        // The record still names staging paths that no longer exist; undo needs the final ones.
        for (QString &file : helper.m_files) {
            if (file.startsWith(stagingPath))
                file = repositoryPath + file.mid(stagingPath.size());
        }
        // A parent made above is kept as the created directory, because undo then has to climb
        // beyond the repository itself.
        if (value(scCreatedDir).toString().isEmpty())
            setValue(scCreatedDir, repositoryDir);

        // Both stored values already describe the new repository, so if deleting the old one fails
        // the step, undo can still remove the new one.
        if (!aside.isEmpty()) {
            fixPermissions(aside);
            Tessel::removeDirectory(aside, false);
        }
    } catch (const Tessel::Error &e) {
        setError(UserDefinedError, e.message());
        return false;
    } catch (...) {
        setError(UserDefinedError, tr("Unknown exception caught: %1.")
            .arg(QLatin1String(Q_FUNC_INFO)));
        return false;
    }

    // Set only when everything succeeded.
    setValue(scLocalRepo, repositoryPath);
    return true;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    if (!checkArgumentCount(2))
        return false;

    // Created after the checks, because its destructor overwrites the stored list: a skipped or
    // refused undo must keep it.
    AutoHelper helper(this);
    emit progressChanged(0);

    // Emptied directories are removed up to the directory this operation made,
    // never above it.
    const QString createdDir = QDir::cleanPath(value(scCreatedDir).toString());
    const QStringList files = value(scFiles).toStringList();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files.at(i);
        emit outputTextChanged(tr("Removing file \"%1\".").arg(native(path)));
        const QFileInfo info(path);
        // A file that is already gone is passed over, so undo can be repeated after it was cut
        // short.
        if (entryExists(path) && !QFile::remove(path)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".").arg(native(path)));
            // What is left stays recorded, so that a later undo can finish.
            helper.m_files = files.mid(i);
            return false;
        }
        QString directory = info.absolutePath();
        while (isPathInside(directory, createdDir, false)) {
            // rmdir() fails on a directory that still holds something, which ends the climb. After
            // "/srv/repo/a/1.0meta.7z" it tries "/srv/repo/a" first, and a file still in there
            // stops it.
            if (!QDir().rmdir(directory))
                break;
            directory = QFileInfo(directory).absolutePath();
        }
    }
    setValue(scFiles, QStringList());

    // No recorded directory, the file system root or a directory already gone leaves nothing more
    // to do.
    if (createdDir.isEmpty() || QDir(createdDir) == QDir::root() || !QDir(createdDir).exists())
        return true;

    // Files the system put there by itself would otherwise keep the directory from being empty. An
    // empty reason below means that the removal worked.
    removeSystemGeneratedFiles(createdDir);
    const QString reason = removeEmptyDirectory(createdDir);
    if (!reason.isEmpty()) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(native(createdDir), reason));
    }
    setValue(scFiles, QStringList());
    return reason.isEmpty();
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

// The repository folder, and the new one made beside it that takes its place.
auto CreateLocalRepositoryOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QString directory = arguments().value(1);
    if (directory.isEmpty())
        return {};
    // Resolved exactly as in performOperation(), so both name the same folder as long as the
    // current directory is the same.
    return { { TouchedEntry::Folder, QDir::cleanPath(QDir::current().absoluteFilePath(directory)) } };
}

} // namespace Tessel
