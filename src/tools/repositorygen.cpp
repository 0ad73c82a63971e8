/*
 * Gathers the packages for an update repository and builds or updates that repository on disk.
 * collectPackages() comes first and can drop packages that the target already has in the same or a
 * newer version; its result goes to createRepository(). That function prepares package data in a
 * staging directory inside the target and metadata in a separate directory, then lets
 * RepositoryCommit move both into place. Old metadata is deleted only after the commit, and the
 * archive paths in the package list are finally changed from the staging directory to the target.
 */
#include "repositorygen.h"

#include "errors.h"
#include "fileutils.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"
#include "updatesinfowriter.h"
#include "versioncompare.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPair>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <cstdio>

namespace TesselTools {

namespace {

using Tessel::native;

// rename(2): replaces an existing file in one step.
bool replaceFile(const QString &source, const QString &target)
{
    return std::rename(QFile::encodeName(source).constData(),
               QFile::encodeName(target).constData()) == 0;
}

// Puts the staged repository in place: only renames are left to fail here, each
// one undone when a later one fails, and Updates.xml goes last, so that a
// failure leaves the previous repository as it was.
class RepositoryCommit
{
    Q_DISABLE_COPY(RepositoryCommit)

public:
    RepositoryCommit(const QString &target, const QString &stage, const QString &metaDir)
        : m_target(target), m_stage(stage), m_metaDir(metaDir)
    {}

    ~RepositoryCommit()
    {
        // Also runs while an exception from run() unwinds the stack, which is how a failed commit
        // gets undone.
        if (m_done)
            return;
        // Newest first, because a package may have two renames: the old directory moved aside,
        // then the staged one moved in. The new one has to leave the target name before the old
        // one can return to it.
        for (auto it = m_renamed.crbegin(); it != m_renamed.crend(); ++it)
            QDir().rename(it->second, it->first);
    }

    void run()
    {
        // Lies inside the staging directory, so the replaced packages vanish together with it. The
        // leading dot hides it from the listing of packages below, which does not ask for hidden
        // entries.
        const QString aside = m_stage + QLatin1String("/.previous");
        Tessel::mkpath(aside);

        // Metadata joins the staged package directories; the carried-over metadata
        // of packages this run does not bring joins their directories in place.
        const QStringList metaNames = QDir(m_metaDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : metaNames) {
            const QString staged = m_stage + QLatin1Char('/') + name;
            Tessel::moveDirectoryContents(m_metaDir + QLatin1Char('/') + name,
                QFileInfo(staged).isDir() ? staged : m_target + QLatin1Char('/') + name);
        }

        const QString updates = QStringLiteral("Updates.xml");
        const QStringList metaFiles = QDir(m_metaDir).entryList(QDir::Files);
        for (const QString &file : metaFiles) {
            // Held back for the last step: until the new Updates.xml is in place, clients still
            // read the previous one.
            if (file != updates)
                moveFile(m_metaDir + QLatin1Char('/') + file, m_target + QLatin1Char('/') + file);
        }

        const QStringList packages = QDir(m_stage).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : packages) {
            const QString current = m_target + QLatin1Char('/') + name;
            // A package that is new to the target has nothing to move aside. Otherwise the name
            // must be freed first, since a directory cannot be renamed onto one that has contents.
            if (Tessel::entryExists(current))
                rename(current, aside + QLatin1Char('/') + name);
            rename(m_stage + QLatin1Char('/') + name, current);
        }
        moveFile(m_metaDir + QLatin1Char('/') + updates, m_target + QLatin1Char('/') + updates);
        // Reached only when no step has thrown; from here on the destructor leaves the renames
        // alone.
        m_done = true;
    }

private:
    void rename(const QString &source, const QString &target)
    {
        if (!QDir().rename(source, target)) {
            throw Tessel::Error(QString::fromLatin1("Cannot move directory \"%1\" to \"%2\".")
                .arg(native(source), native(target)));
        }
        // Recorded after success, so that the destructor reverses only renames that took place.
        m_renamed.append(qMakePair(source, target));
    }

    // The rename cannot cross file systems, so the metadata directory has to be on the same one as
    // the target.
    static void moveFile(const QString &source, const QString &target)
    {
        if (!replaceFile(source, target)) {
            throw Tessel::Error(QString::fromLatin1("Cannot move file \"%1\" to \"%2\": %3")
                .arg(native(source), native(target), qt_error_string(errno)));
        }
    }

    const QString m_target;
    const QString m_stage;
    const QString m_metaDir;
    // Finished renames as source and target, in the order they were made.
    QList<QPair<QString, QString>> m_renamed;
    bool m_done = false;
};

// Has to run after the commit, because the previous Updates.xml may refer to an archive deleted
// here. A file that cannot be deleted stays behind without an error.
void removeOldMetadata(const QString &targetDirectory, const QString &keptArchive)
{
    const QDir target(targetDirectory);
    const QStringList files = target.entryList({ QStringLiteral("Updates*.xml"),
        QStringLiteral("*_meta.7z") }, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QString &file : files) {
        if (file != QLatin1String("Updates.xml") && file != keptArchive)
            QFile::remove(target.filePath(file));
    }
}

} // namespace

PackageInfoVector collectPackages(RepositoryInfo info, QStringList *filteredPackages,
    FilterType filterType, bool updateNewComponents, QStringList packagesUpdatedWithSha)
{
    // Packages from existing repositories come first, those from package directories after them.
    // The order matters if a name occurs twice, as buildPathToVersionMapping() keeps the later
    // version.
    PackageInfoVector packages = createListOfRepositoryPackages(info.repositoryDirectories,
        filteredPackages, filterType);
    packages.append(createListOfPackages(info.packageDirectories, filteredPackages, filterType,
        packagesUpdatedWithSha));
    if (updateNewComponents)
        filterNewComponents(info.targetDirectory, packages);
    // The target's old package directories are replaced by createRepository once
    // the new repository is complete, not removed here.
    return packages;
}

void filterNewComponents(const QString &repositoryDir, PackageInfoVector &packages)
{
    QFile file(repositoryDir + QLatin1String("/Updates.xml"));
    LumoUpdater::UpdatesInfoWriter updates;
    // Without a usable Updates.xml there is nothing to compare with, so the list stays as it is
    // and all packages count as new.
    if (!file.open(QIODevice::ReadOnly) || !updates.setContent(&file))
        return;
    if (updates.root().tagName() != QLatin1String("Updates")) {
        throw Tessel::Error(QCoreApplication::translate("Tessel", "Invalid content in \"%1\".")
            .arg(native(file.fileName())));
    }
    file.close();

    QHash<QString, QString> versions;
    const QList<QDomElement> elements = updates.packageUpdates();
    for (const QDomElement &element : elements) {
        versions.insert(LumoUpdater::UpdatesInfoWriter::packageValue(element, QStringLiteral("Name")),
            LumoUpdater::UpdatesInfoWriter::packageValue(element, QStringLiteral("Version")));
    }

    // Runs backwards so that removeAt() does not shift entries still to be visited. The index is
    // signed: an empty list starts at -1 and skips the loop.
    for (qsizetype i = packages.size() - 1; i >= 0; --i) {
        const PackageInfo &package = packages.at(i);
        const auto it = versions.constFind(package.name);
        // Keeps a package that the repository lacks or has in an older version. With 1.2.0 in the
        // repository, 1.3.0 stays in the list and 1.2.0 is removed.
        if (it == versions.cend() || LumoUpdater::compareVersion(package.version, *it) > 0)
            qDebug() << "Update component" << package.name << "in" << repositoryDir << ".";
        else
            packages.removeAt(i);
    }
}

QHash<QString, QString> buildPathToVersionMapping(const PackageInfoVector &info)
{
    QHash<QString, QString> mapping;
    for (const PackageInfo &package : info)
        mapping.insert(package.name, package.version);
    return mapping;
}

void createRepository(RepositoryInfo info, PackageInfoVector *packages, const QString &metaDir,
    bool createComponentMetadata, bool createUnifiedMetadata, const QString &archiveSuffix,
    Tessel::AbstractArchive::CompressionLevel compression)
{
    const QHash<QString, QString> versionMapping = buildPathToVersionMapping(*packages);
    const QStringList sources = info.packageDirectories + info.repositoryDirectories;

    QStringList uniteMetaArchives;
    for (const QString &repositoryDir : std::as_const(info.repositoryDirectories)) {
        const QFileInfoList archives = QDir(repositoryDir).entryInfoList(
            QStringList(QStringLiteral("*_meta.7z")), QDir::Files | QDir::CaseSensitive,
            QDir::NoSort);
        for (const QFileInfo &archive : archives)
            uniteMetaArchives.append(archive.absoluteFilePath());
    }

    // Everything is built beside the repository first.
    const QString target = info.targetDirectory;
    // Must come before the temporary directory, which can only be created inside an existing one.
    Tessel::mkpath(target);
    // Placed inside the target so that the commit can rename package directories within one file
    // system instead of copying them.
    QTemporaryDir staging(target + QLatin1String("/.repository-XXXXXX"));
    if (!staging.isValid()) {
        throw Tessel::Error(QString::fromLatin1("Cannot create a temporary directory in \"%1\": %2")
            .arg(native(target), staging.errorString()));
    }
    staging.setAutoRemove(false);
    const QString stage = staging.path();
    // Takes over the removal that was just switched off, on success as well as on an exception. It
    // must be declared before the RepositoryCommit: locals are destroyed in reverse order, so the
    // commit can move directories back before the stage is deleted.
    const auto removeStage = qScopeGuard([&] { Tessel::removeDirectory(stage, true); });

    // The steps below get the stage as their repository directory, so it needs the current
    // Updates.xml. A new repository has none. This copy is never moved back, as the commit takes
    // only directories from the stage.
    const QString previousUpdates = target + QLatin1String("/Updates.xml");
    if (QFileInfo::exists(previousUpdates)
        && !QFile::copy(previousUpdates, stage + QLatin1String("/Updates.xml"))) {
        throw Tessel::Error(QString::fromLatin1("Cannot copy file \"%1\" to \"%2\".")
            .arg(native(previousUpdates), native(stage)));
    }

    copyComponentData(sources, stage, packages, archiveSuffix, compression);
    copyMetaData(metaDir, stage, *packages, QLatin1String("{AnyApplication}"),
        QLatin1String("1.0.0"), uniteMetaArchives);

    // Looked up in the target, not in the stage, which received just Updates.xml from the previous
    // repository.
    const QString existingName = existingUniteMeta7z(target);
    compressMetaDirectories(metaDir, existingName.isEmpty() ? QString()
        : target + QLatin1Char('/') + existingName, versionMapping, createComponentMetadata,
        createUnifiedMetadata);

    // Read before the commit, which moves the new Updates.xml out of this directory. Its
    // MetadataName tells removeOldMetadata() which archive to keep.
    const QString absoluteMetaDir = makePathAbsolute(metaDir);
    const QString newUpdates = absoluteMetaDir + QLatin1String("/Updates.xml");
    LumoUpdater::UpdatesInfoWriter::verify(newUpdates);
    LumoUpdater::UpdatesInfoWriter written;
    written.read(newUpdates);
    const QString newArchive = written.rootValue(QStringLiteral("MetadataName"));

    RepositoryCommit commit(target, stage, absoluteMetaDir);
    commit.run();
    removeOldMetadata(target, newArchive);

    // The stage is deleted on return, so the caller's list must point to the final places:
    // "/repo/.repository-ab12cd/pkg/data.7z" becomes "/repo/pkg/data.7z". Paths outside the stage
    // stay unchanged.
    for (PackageInfo &package : *packages) {
        for (QString &file : package.archiveFiles) {
            if (Tessel::isPathInside(file, stage, false))
                file = target + QLatin1Char('/') + QDir(stage).relativeFilePath(file);
        }
    }
}

} // namespace TesselTools
