/*
 * Turns downloaded Updates.xml files into metadata items and a queue of meta archives to fetch. A
 * downloaded file is hashed, compared with its repository's configured checksum and looked up in
 * the cache by that hash; it is parsed afresh when no cached item takes its place. Parsing fills
 * m_fetchedMetadata, keyed by directory, and m_pendingMetaArchives, from which the batch count is
 * computed at the end. A description may also announce repository changes: when these alter the
 * settings, the fetched items are deleted and RepositoriesChanged is returned, with the remaining
 * results left unread.
 */
#include "metadatajob.h"

#include "errors.h"
#include "globals.h"
#include "joberror.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "updatesxmlindex.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtXml/QDomDocument>

namespace Tessel {

namespace {

// The task items of description downloads carry a Repository in UserRole. The items built by
// addFileTaskItem keep a directory path in that same role, so their results do not belong here.
Repository repositoryOf(const FileTaskResult &result)
{
    return result.taskItem().value(UserRole).value<Repository>();
}

QString displayName(const Repository &repository)
{
    return repository.displayname().isEmpty() ? repository.url().toString()
                                                : repository.displayname();
}

// A URL with a scheme stands as given. A relative one is resolved against the address the
// description came from, whose last path segment drops out: with the source path
// /repo/Updates.xml, "extra" becomes /repo/extra and "../extra" becomes /extra.
QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.scheme().isEmpty())
        return parsed;
    return QUrl(result.taskItem().source()).resolved(parsed);
}

Repository updateRepository(const FileTaskResult &result, const QString &url)
{
    QUrl resolved = resolveUrl(result, url);
    // R and R/ name one repository.
    QString path = resolved.path();
    // The size test keeps a bare "/" from being chopped to nothing, while "/repo//" loses two
    // characters and ends as "/repo".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    resolved.setPath(path);
    Repository repository(resolved, true);
    repository.setEnabled(true);
    return repository;
}

void deleteFetchedFile(const FileTaskResult &result)
{
    QFile::remove(result.target());
}

} // namespace

// Results are handled in list order. The batch counters are set just before the final ParsingDone,
// so after another outcome they keep their earlier values.
MetadataJob::ParsingOutcome MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &results)
{
    for (const FileTaskResult &result : results) {
        if (error() != 0)
            return ParsingFailed;
        const QString fileName = result.target();
        if (fileName.isEmpty()) {
            // An empty answer is no description: the repository did not answer.
            QBuffer empty;
            // The empty buffer is read for the sake of errorString(), so that the warning carries
            // the index's own wording for a description without content.
            empty.open(QIODevice::ReadOnly);
            UpdatesXmlIndex index;
            index.read(&empty);
            skipUnreadableDescription(result, index.errorString());
            continue;
        }

        // This pointer owns the item until it is entered into m_fetchedMetadata, so the returns
        // and continues in between free it. The item's path is the directory of the downloaded
        // file, which also serves as its key and as the place for its archives.
        std::unique_ptr<Metadata> metadata(new Metadata(QFileInfo(fileName).absolutePath()));
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcInstallerInstallLog).nospace() << "Cannot open Updates.xml for reading: \""
                << file.errorString() << "\"";
            return ParsingFailed;
        }

        const Repository repository = repositoryOf(result);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        const QByteArray checksum = hash.result().toHex();
        // An empty configured checksum switches the comparison off. Otherwise the match is exact,
        // and toHex() writes lower-case digits, so a configured value in upper case counts as a
        // mismatch.
        if (!repository.xmlChecksum().isEmpty() && repository.xmlChecksum() != checksum) {
            qCWarning(lcDeveloperBuild).noquote().nospace()
                << "The checksum for Updates.xml file downloaded from repository:\n"
                << repository.url().toString() << "\ndoes not match the expected value:\n"
                << "\tActual SHA1: " << checksum << "\n\tExpected SHA1: "
                << repository.xmlChecksum() << '\n';
            // A description that is not the configured one is never used.
            setError(DownloadError);
            setErrorString(tr("The description of repository \"%1\" does not match its "
                "configured checksum.").arg(displayName(repository)));
            return ParsingFailed;
        }

        bool taken = false;
        // An outcome other than ParsingDone ends the whole pass, while a taken description ends
        // just this turn: the cached item stands in for the new one, which is freed.
        const ParsingOutcome cached = refreshCacheItem(result, checksum, &taken);
        if (cached != ParsingDone)
            return cached;
        if (taken)
            continue;

        metadata->setChecksum(checksum);
        // Hashing left the file position at the end; without the rewind the index would find
        // nothing to read.
        file.seek(0);
        // One streaming pass: a description of any size is read in memory that grows with
        // its packages only.
        UpdatesXmlIndex index;
        if (!index.read(&file)) {
            skipUnreadableDescription(result, index.errorString());
            continue;
        }
        file.close();
        // Must come before the addFileTaskItem calls, which take the user name and password from
        // the item's repository.
        metadata->setRepository(repository);
        // A repository URL without a scheme counts as offline, and the package versions are then
        // left out of the source and target names.
        const bool online = !repository.url().scheme().isEmpty();
        const bool testCheckSum = index.checksumTested();

        const QString repositoryUrl = repository.url().toString();
        const QString directory = metadata->path();
        // One archive for the whole repository replaces the archives of the single packages. When
        // both its checksum and its name are given, the package list is not walked, even if the
        // name is then refused.
        if (index.hasArchiveChecksum() && index.hasMetadataName()) {
            const QString name = index.metadataName();
            if (isPlainPathSegment(name)) {
                addFileTaskItem(QString::fromLatin1("%1/%2").arg(repositoryUrl, name),
                    directory + QString::fromLatin1("/%1").arg(name), metadata.get(), index.archiveChecksum(),
                    QString());
            } else {
                qCWarning(lcInstallerInstallLog).noquote().nospace() << "Ignoring meta archive \""
                    << name << "\" of repository \"" << displayName(repository)
                    << "\": the name is not a plain file name.";
            }
        } else {
            for (const UpdatesXmlIndex::Package &package : index.packages()) {
                const QString name = package.name;
                const QString version = online ? package.version : QString();
                const QString packageHash = testCheckSum ? package.sha1 : QString();
                // The two-argument arg() fills both places in one pass, so a "%1" inside a name is
                // not expanded. Package "a" in version "1.0" gives "a-1.0-meta.7z", or
                // "a--meta.7z" when offline.
                const QString archive = QString::fromLatin1("%1-%2-meta.7z").arg(name, version);
                // Package names and versions become file names below the item.
                if (!isPlainPathSegment(name) || !isPlainPathSegment(archive)) {
                    qCWarning(lcInstallerInstallLog).noquote().nospace() << "Ignoring package \""
                        << name << "\" of repository \"" << displayName(repository)
                        << "\": its name or version is not a plain file name.";
                    continue;
                }
                if (package.hasMeta) {
                    // In the source the version stands directly before "meta.7z": "a/1.0meta.7z"
                    // online and "a/meta.7z" offline, below the repository URL.
                    addFileTaskItem(QString::fromLatin1("%1/%2/%3meta.7z")
                                        .arg(repositoryUrl, name, version),
                        directory + QLatin1Char('/') + archive, metadata.get(), packageHash, name);
                } else {
                    QDir().mkpath(directory + QLatin1Char('/') + name);
                }
            }
        }

        // refreshCacheItem makes the same choice for cached items, so a change here belongs there
        // as well.
        if (!repository.categoryname().isEmpty())
            m_fetchedCategoryRepositories.insert(repository);
        else
            metadata->setAvailableFromDefaultRepository(true);

        Metadata *item = metadata.release();
        // insert() would replace the pointer under an existing key without freeing it, so an
        // earlier item for this directory is deleted first. For a new key value() gives null and
        // the delete does nothing.
        delete m_fetchedMetadata.value(directory);
        m_fetchedMetadata.insert(directory, item);

        // The item has to be in m_fetchedMetadata by now, because a repository change deletes the
        // fetched items through that table. After RepositoriesChanged the item pointer is
        // dangling.
        if (index.hasRepositoryUpdates()
            && parseRepositoryUpdates(index.repositoryUpdates().documentElement(), result, item)
                == RepositoriesChanged) {
            resetCacheRepositories();
            return RepositoriesChanged;
        }
    }
    // The division rounds up: 10 pending archives with a batch size of 4 give (10 + 3) / 4 = 3
    // batches, and none pending give 3 / 4 = 0. The batch size must not be zero.
    m_totalBatches = int((m_pendingMetaArchives.count() + m_batchSize - 1) / m_batchSize);
    m_currentBatch = 0;
    return ParsingDone;
}

// What the repository answered cannot be read: it counts as a repository that did
// not answer, warned of once with the others and a failure when nothing else answers.
void MetadataJob::skipUnreadableDescription(const FileTaskResult &result, const QString &parserError)
{
    const QString text = tr("Cannot fetch a valid version of Updates.xml from repository \"%1\": \"%2\"")
        .arg(displayName(repositoryOf(result)), parserError);
    // No error is set on the job here, so the parsing loop can go on with the next repository.
    m_skippedUpdatesFiles.append({ result.taskItem(), parserError, text });
}

// On a usable hit the cached item is adapted to the present repository and taken becomes true.
// ParsingDone with taken still false asks the caller to parse the file itself.
MetadataJob::ParsingOutcome MetadataJob::refreshCacheItem(const FileTaskResult &result,
    const QByteArray &checksum, bool *taken)
{
    *taken = false;
    Metadata *cachedItem = m_metadataCache.itemByChecksum(checksum);
    if (!cachedItem)
        return ParsingDone;

    const Repository repository = repositoryOf(result);
    // An invalid item, or one met by a compressed repository, is not reused: once it is removed,
    // the description is parsed as if it had never been cached. A failed removal fails the
    // parsing.
    if (!cachedItem->isValid() || repository.isCompressed()) {
        if (m_metadataCache.removeItem(checksum))
            return ParsingDone;
        qCWarning(lcInstallerInstallLog).noquote() << m_metadataCache.errorString();
        return ParsingFailed;
    }

    // The checksum identifies the contents, not their origin. The same description served by
    // another repository finds this item too, so its repository data is replaced by that of the
    // present result.
    cachedItem->setRepository(repository);
    if (!repository.categoryname().isEmpty())
        m_fetchedCategoryRepositories.insert(repository);
    else
        cachedItem->setAvailableFromDefaultRepository(true);
    cachedItem->setPersistentRepositoryPath(repository.url());

    if (cachedItem->containsRepositoryUpdates()) {
        const QDomElement root = cachedItem->repositoryUpdates().documentElement();
        if (parseRepositoryUpdates(root, result, cachedItem) == RepositoriesChanged) {
            resetCacheRepositories();
            return RepositoriesChanged;
        }
    }
    *taken = true;
    return ParsingDone;
}

// Takes back the assignments made by refreshCacheItem. The default Repository goes to the whole
// cache, including items that this pass did not touch.
void MetadataJob::resetCacheRepositories()
{
    const QList<Metadata *> items = m_metadataCache.items();
    for (Metadata *item : items)
        item->setRepository(Repository());
}

// Queues a download without starting it. The credentials are copied from the item's repository as
// it is at this moment, and the item is recorded by its path rather than its pointer. The name is
// empty for the single archive of a repository, and sha1 is empty for packages whose description
// does not ask for checksum tests.
void MetadataJob::addFileTaskItem(const QString &source, const QString &target, Metadata *item,
    const QString &sha1, const QString &name)
{
    FileTaskItem archive(source, target);
    QAuthenticator authenticator;
    authenticator.setUser(item->repository().username());
    authenticator.setPassword(item->repository().password());
    archive.insert(Authenticator, QVariant::fromValue(authenticator));
    archive.insert(UserRole, item->path());
    archive.insert(Checksum, sha1.toLatin1());
    archive.insert(Name, name);
    m_pendingMetaArchives.append(archive);
}

MetadataJob::ParsingOutcome MetadataJob::parseRepositoryUpdates(const QDomElement &root,
    const FileTaskResult &result, Metadata *metadata)
{
    // Just the first RepositoryUpdate child of the root is evaluated.
    const QDomElement updates = root.firstChildElement(QLatin1String("RepositoryUpdate"));
    if (updates.isNull())
        return ParsingDone;
    const Settings::RepositoryChanges changes
        = searchAdditionalRepositories(updates, result, *metadata);
    if (changes.isEmpty())
        return ParsingDone;
    return setAdditionalRepositories(changes, result, *metadata);
}

// In each pair, first is the repository to add, remove or replace. The second is the replacement,
// and a default Repository for the other two actions.
Settings::RepositoryChanges MetadataJob::searchAdditionalRepositories(
    const QDomNode &repositoryUpdate, const FileTaskResult &result, const Metadata &metadata)
{
    Settings::RepositoryChanges changes;
    const QDomNodeList children = repositoryUpdate.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        // toElement() turns text and comment nodes into a null element, whose empty tag name fails
        // the test below.
        const QDomElement element = children.at(i).toElement();
        if (element.tagName() != QLatin1String("Repository"))
            continue;
        const QString action = element.attribute(QLatin1String("action"));
        if (action == QLatin1String("add")) {
            Repository repository = updateRepository(result, element.attribute(QLatin1String("url")));
            repository.setUsername(element.attribute(QLatin1String("username")));
            repository.setPassword(element.attribute(QLatin1String("password")));
            repository.setDisplayName(element.attribute(QLatin1String("displayname")));
            changes.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to add:" << displayName(repository);
        } else if (action == QLatin1String("replace")) {
            const Repository oldRepository
                = updateRepository(result, element.attribute(QLatin1String("oldUrl")));
            Repository newRepository
                = updateRepository(result, element.attribute(QLatin1String("newUrl")));
            // A description must not take the transport security away.
            if (oldRepository.url().scheme() == QLatin1String("https")
                && newRepository.url().scheme() != QLatin1String("https")) {
                qCWarning(lcInstallerInstallLog) << "Ignoring the replacement of"
                    << displayName(oldRepository) << "by" << displayName(newRepository)
                    << "announced by" << displayName(metadata.repository())
                    << ": it would give up HTTPS.";
                continue;
            }
            newRepository.setUsername(element.attribute(QLatin1String("username")));
            newRepository.setPassword(element.attribute(QLatin1String("password")));
            newRepository.setDisplayName(element.attribute(QLatin1String("displayname")));
            changes.insert(action, qMakePair(oldRepository, newRepository));
            qDebug() << "Replace repository" << displayName(oldRepository) << "with"
                     << displayName(newRepository);
        } else if (action == QLatin1String("remove")) {
            Repository repository = updateRepository(result, element.attribute(QLatin1String("url")));
            repository.setDisplayName(element.attribute(QLatin1String("displayname")));
            changes.insert(action, qMakePair(repository, Repository()));
            qDebug() << "Repository to remove:" << displayName(repository);
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from"
                     << displayName(metadata.repository()) << "line:" << element.lineNumber();
        }
    }
    return changes;
}

MetadataJob::ParsingOutcome MetadataJob::setAdditionalRepositories(
    Settings::RepositoryChanges changes, const FileTaskResult &result, const Metadata &metadata)
{
    Settings &settings = m_core->settings();
    const QSet<Repository> temporaries = settings.temporaryRepositories();
    // Changes announced by a temporary repository leave the default ones and the stored
    // configuration alone. Its additions and replacements join the temporary repositories, and its
    // removals are ignored.
    if (temporaries.contains(metadata.repository())) {
        QSet<Repository> additions;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.key() == QLatin1String("add"))
                additions.insert(it.value().first);
            else if (it.key() == QLatin1String("replace"))
                additions.insert(it.value().second);
        }
        // Repositories that are already known drop out, so a description that announces them again
        // after a new fetch gives ParsingDone instead of another RepositoriesChanged.
        additions.subtract(temporaries);
        if (additions.isEmpty())
            return ParsingDone;
        settings.addTemporaryRepositories(additions, true);
        deleteFetchedFile(result);
    } else {
        if (settings.updateDefaultRepositories(changes) != Settings::Changed)
            return ParsingDone;
        // The change lives on in memory even when it cannot be stored; the
        // failure set on the job ends the run.
        writeMaintenanceSettings();
        deleteFetchedFile(result);
    }
    m_repositoriesFetched = false;
    // The metadata parameter may refer to an item in this table, so it must not be used from here
    // on.
    qDeleteAll(m_fetchedMetadata);
    m_fetchedMetadata.clear();
    return RepositoriesChanged;
}

// Outside maintainer mode nothing is written and the result is true. An Error thrown on the way
// becomes the job's error instead of leaving the method.
bool MetadataJob::writeMaintenanceSettings()
{
    if (!m_core->isMaintainer())
        return true;
    bool written = true;
    bool gainedAdminRights = false;
    try {
        if (!m_core->directoryWritable(m_core->value(QLatin1String("TargetDir"))))
            gainedAdminRights = m_core->gainAdminRights();
        m_core->writeMaintenanceConfigFiles();
    } catch (const Error &error) {
        setError(DownloadError);
        setErrorString(error.message());
        written = false;
    }
    // This stands after the try block so that rights gained above are given back when writing
    // failed, too.
    if (gainedAdminRights)
        m_core->dropAdminRights();
    return written;
}

} // namespace Tessel
