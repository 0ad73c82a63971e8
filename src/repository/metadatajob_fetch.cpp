/*
 * Fetches the descriptions of the repositories, then the meta archives they name, and passes those
 * on to extraction and the cache update. doStart serves what it can from the cache and queues the
 * rest; startXMLTask and xmlTaskFinished take turns until the queue is empty, and only then are
 * the descriptions parsed. fetchMetaDataPackages and metadataTaskFinished repeat the pattern for
 * the archives. Announced repository changes and newly entered credentials lead back to doStart
 * through restart, which limits the number of rounds. Most failures leave through
 * finishFetchWithError, which resets the job before it reports.
 */
#include "metadatajob.h"

#include "adminauthorization.h"
#include "consoleutils.h"
#include "downloadfiletask.h"
#include "globals.h"
#include "joberror.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "pathutils.h"
#include "repositorycategory.h"
#include "taskexception.h"
#include "utils.h"
#include "windowfrontend.h"
#include "metadatajob_tasks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <utility>

namespace Tessel {

namespace {

// Ends in the question mark because a query always follows, at least the random number.
const QString &updatesQuerySuffix()
{
    static const QString suffix = QStringLiteral("/Updates.xml?");
    return suffix;
}

// Drawn once per process: every description URL of the process ends in it.
const QString &randomQuery()
{
    // It must stay the same for the whole process: queuedUpdatesFile compares complete URLs, and a
    // new number per call would make every repository look unqueued.
    static const QString query = QString::number(QRandomGenerator::global()->generate());
    return query;
}

// Credentials travel beside the URL in the task item, not inside it.
QAuthenticator credentialsOf(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

} // namespace

void MetadataJob::doStart()
{
    // From here on, ends of tasks started by an earlier run count as stale.
    ++m_generation;
    // The flag is set by restart() alone and used up here. Any other start is a new run and gets
    // the full number of restarts again.
    const bool restarting = std::exchange(m_restartPending, false);
    if (!restarting)
        m_restarts = 0;
    // Later steps tell a real failure by error() != 0, so a value from the last run must not
    // survive.
    setError(0);
    setErrorString(QString());
    m_metaArchiveResults.clear();
    setTotalAmount(100);

    if (!m_core) {
        emitFinishedWithError(1, tr("Missing package manager core engine."));
        return;
    }
    if (!m_metadataCache.isValid() && !resetCache(true)) {
        emitFinishedWithError(CacheError, m_metadataCache.errorString());
        return;
    }
    if (m_downloadType == CompressedRepositories) {
        startCompressedFetch();
        return;
    }
    m_skippedUpdatesFiles.clear();

    emit infoMessage(this, tr("Fetching latest update information..."));
    const QSet<Repository> repositories = getRepositories();
    const QString untrusted = untrustedLocalRepository(repositories);
    if (!untrusted.isEmpty()) {
        finishFetchWithError(DownloadError, untrusted);
        return;
    }
    // An installer that is not offline-only and a maintenance tool always fetch. Anything else
    // fetches only if the settings allow it and at least one repository is known; otherwise the
    // job ends successfully with nothing done.
    const bool fetchAtOnce = (m_core->isInstaller() && !m_core->isOfflineOnly())
        || m_core->isMaintainer();
    if (!fetchAtOnce
        && (!m_core->settings().allowRepositoriesForOfflineInstaller() || repositories.isEmpty())) {
        emitFinished();
        return;
    }

    setTotalAmount(0);
    int cachedCount = 0;
    // Marks where this pass begins in the queue, so that undoing it leaves earlier entries alone.
    const int queuedBefore = int(m_pendingUpdatesFiles.count());
    const QString queryString = m_core->value(QLatin1String("UrlQueryString"));
    for (const Repository &repository : repositories) {
        QCoreApplication::processEvents();
        if (!repository.isEnabled() || repository.isCompressed())
            continue;

        // A repository ending in "/repo/" becomes "/repo/Updates.xml?" followed by the configured
        // query string and "&", if there is one, and then the random number. The slash is cut
        // first because the suffix brings its own.
        QString url = repository.url().toString();
        if (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        url += updatesQuerySuffix();
        if (!queryString.isEmpty())
            url += queryString + QLatin1Char('&');
        url += randomQuery();

        const ParsingOutcome cached = findCachedUpdatesFile(repository, url);
        if (cached == ParsingDone) {
            ++cachedCount;
            continue;
        }
        // Asked before the outcome is looked at, since findCachedUpdatesFile reports a failed
        // write and a plain cache miss alike.
        if (error() != 0) {
            // The announced change could not be stored.
            const int code = error();
            // Copied first, because finishFetchWithError resets the job before it uses them.
            const QString text = errorString();
            finishFetchWithError(code, text);
            return;
        }
        if (cached == RepositoriesChanged) {
            // The next pass queues them again: keep each repository queued once.
            while (m_pendingUpdatesFiles.count() > queuedBefore) {
                // Only entries of this pass are taken back, each with the temporary directory made
                // for it.
                const FileTaskItem item = m_pendingUpdatesFiles.takeLast();
                m_tempPathDeleter.releaseAndDelete(QFileInfo(item.target()).absolutePath());
            }
            restart();
            return;
        }
        // Two repositories with the same URL, for instance with different credentials, are
        // downloaded once; the first one queued wins.
        if (queuedUpdatesFile(url))
            continue;

        const QString directory = makeDescriptionDirectory();
        if (directory.isEmpty()) {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
            continue;
        }
        m_tempPathDeleter.add(directory);
        FileTaskItem item(url, directory + QLatin1String("/Updates.xml"));
        // The repository rides along so that the parser, and the retry after a login, know whose
        // description this is.
        item.insert(UserRole, QVariant::fromValue(repository));
        item.insert(Authenticator, QVariant::fromValue(credentialsOf(repository)));
        m_pendingUpdatesFiles.append(item);
    }

    setTotalAmount(100);
    const int queued = int(m_pendingUpdatesFiles.count());
    if (cachedCount == 0) {
        qCDebug(lcInstallerInstallLog).noquote().nospace() << "Downloading " << queued
            << " items to cache.";
    } else {
        qCDebug(lcInstallerInstallLog).noquote().nospace() << "Loaded from cache " << cachedCount
            << "/" << repositories.count() << ". Downloading remaining " << queued << "/"
            << repositories.count() << ".";
    }
    // Everything came from the cache or nothing was enabled: no task will end later, so the job
    // finishes here.
    if (queued == 0) {
        emitFinished();
        return;
    }
    // Rounds up: 2500 descriptions with a batch size of 1000 give three batches, the last one half
    // full.
    m_totalBatches = (queued + m_batchSize - 1) / m_batchSize;
    m_currentBatch = 0;
    startXMLTask();
}

bool MetadataJob::queuedUpdatesFile(const QString &url) const
{
    for (const FileTaskItem &item : m_pendingUpdatesFiles) {
        if (item.source() == url)
            return true;
    }
    return false;
}

// Returns the reason for the first refused repository, or an empty string when none is refused.
// Without administrator rights nothing is examined.
QString MetadataJob::untrustedLocalRepository(const QSet<Repository> &repositories)
{
    // A run with administrator rights performs what the packages of a repository
    // say: a local one is judged with all it holds and every folder on its way, a
    // remote one by its checksums.
    if (!AdminAuthorization::hasAdminRights())
        return QString();
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled())
            continue;
        const QUrl url = repository.url();
        // A URL without a scheme is taken as a plain path. Any other non-local URL gives an empty
        // path and is passed over.
        const QString path = url.isLocalFile() ? url.toLocalFile()
            : url.scheme().isEmpty() ? url.path() : QString();
        // Each restart of the fetch comes here again: a tree that passed is not walked twice.
        if (path.isEmpty() || m_judgedLocalPaths.contains(path))
            continue;
        const QString refusal = untrustedReadRefusal(path, true);
        if (!refusal.isEmpty())
            return refusal;
        // Only accepted paths are remembered; a refused one is judged again the next time.
        m_judgedLocalPaths.insert(path);
    }
    return QString();
}

// The repositories from the settings are handed out once, until m_repositoriesFetched is cleared.
// Those of enabled categories are looked at on every call and left out once they are in
// m_fetchedCategoryRepositories, so a category enabled later still gets its turn. Being a set, the
// result holds a repository shared by two categories once.
QSet<Repository> MetadataJob::getRepositories()
{
    QSet<Repository> repositories;
    if (!m_repositoriesFetched) {
        repositories = m_core->settings().repositories();
        m_repositoriesFetched = true;
    }
    const QSet<RepositoryCategory> categories = m_core->settings().repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        if (!category.isEnabled())
            continue;
        const QSet<Repository> members = category.repositories();
        for (const Repository &repository : members) {
            if (!m_fetchedCategoryRepositories.contains(repository))
                repositories.insert(repository);
        }
    }
    return repositories;
}

// ParsingDone means the cached copy serves and no download is needed, RepositoriesChanged that the
// cached description announced changes. ParsingFailed usually just means the description must be
// downloaded; the caller checks error() to tell a true failure.
MetadataJob::ParsingOutcome MetadataJob::findCachedUpdatesFile(const Repository &repository,
    const QString &url)
{
    if (repository.xmlChecksum().isEmpty())
        return ParsingFailed;
    Metadata *cachedItem = m_metadataCache.itemByChecksum(repository.xmlChecksum());
    if (!cachedItem)
        return ParsingFailed;

    const QString target = cachedItem->path() + QLatin1String("/Updates.xml");
    // Built to look like a finished download whose target lies in the cache, so that
    // refreshCacheItem can treat both alike.
    FileTaskItem item(url, target);
    item.insert(UserRole, QVariant::fromValue(repository));
    const FileTaskResult result(target, repository.xmlChecksum(), item);
    bool taken = false;
    const ParsingOutcome outcome = refreshCacheItem(result, repository.xmlChecksum(), &taken);
    // Whether the item was taken decides first; the outcome matters only when it was not.
    if (taken)
        return ParsingDone;
    return outcome == RepositoriesChanged ? RepositoriesChanged : ParsingFailed;
}

void MetadataJob::restart()
{
    // Counts before comparing: with a maximum of 10, the tenth restart still runs and the eleventh
    // ends the job.
    if (++m_restarts > maximumRestarts) {
        finishFetchWithError(DownloadError, tr("The repositories keep announcing changes to "
            "each other; stopped after %1 restarts.").arg(maximumRestarts));
        return;
    }
    const quint64 generation = m_generation;
    // Queued so that the caller, often a slot still handling the end of a task, returns before
    // doStart begins anew.
    QMetaObject::invokeMethod(this, [this, generation] {
        // A reset or a new start in between makes this restart void.
        if (generation != m_generation)
            return;
        // Tells doStart to keep the restart counter; without it the limit would never be reached.
        m_restartPending = true;
        doStart();
    }, Qt::QueuedConnection);
}

// Resets before reporting, so that whoever reacts to the end finds no leftovers of the failed run.
// Values kept in the job itself must be copied before they are passed in.
void MetadataJob::finishFetchWithError(int code, const QString &text)
{
    reset();
    emitFinishedWithError(code, text);
}

// Starts the next batch of descriptions and returns false when none is left, which callers take as
// the sign to go on to parsing.
bool MetadataJob::startXMLTask()
{
    const QList<FileTaskItem> batch = m_pendingUpdatesFiles.mid(0, m_batchSize);
    if (batch.isEmpty())
        return false;
    m_pendingUpdatesFiles.remove(0, batch.count());

    // The pool works on a bare pointer, so the job keeps the task alive here until its end has
    // been handled.
    m_updatesFileTask.reset(new DownloadFileTask(batch));
    m_updatesFileTask->setProxyFactory(m_core->proxyFactory());
    m_updatesFileWatcher.setFuture(runTask<FileTaskResult>(m_updatesFileTask.get()));
    setInfoMessage(tr("Retrieving information from remote repositories..."));
    return true;
}

QStringList MetadataJob::unreadDescriptions() const
{
    QStringList texts;
    for (const SkippedItem &skipped : m_skippedUpdatesFiles)
        texts.append(skipped.text);
    return texts;
}

// Configured or named on the command line: a repository is a repository.
QString MetadataJob::unansweredRepository() const
{
    if (m_skippedUpdatesFiles.isEmpty() || !metadata().isEmpty())
        return QString();
    return m_skippedUpdatesFiles.first().text;
}

void MetadataJob::xmlTaskFinished()
{
    // No task means its end was already handled or the job was reset; a late signal is ignored.
    if (!m_updatesFileTask)
        return;
    ParsingOutcome outcome = ParsingFailed;
    try {
        // An exception thrown in the worker comes out again here, which is why the calls sit
        // inside the try block.
        m_updatesFileWatcher.waitForFinished();
        m_updatesFileResults.append(m_updatesFileWatcher.future().results());
        // The skipped items live in the task and must be fetched before it is destroyed on the
        // next line.
        m_skippedUpdatesFiles.append(m_updatesFileTask->skippedItems());
        m_updatesFileTask.reset();
        // Results pile up over the batches; parsing waits for the last one because it needs the
        // descriptions of all repositories together.
        if (startXMLTask())
            return;
        outcome = parseUpdatesXml(m_updatesFileResults);
        m_updatesFileResults.clear();
    } catch (...) {
        // Dropped before the handler runs, since that may open a dialog, during which a further
        // signal must find no task.
        m_updatesFileTask.reset();
        outcome = handleXmlTaskFailure();
        if (error() != 0)
            return; // the handler finished the job
    }

    if (error() != 0) {
        // The parsing refused a description.
        const int code = error();
        const QString text = errorString();
        finishFetchWithError(code, text);
        return;
    }
    if (outcome == RepositoriesChanged) {
        // The order matters: reset() changes the generation and restart() remembers the current
        // one. The other way round, the restart would void itself.
        reset();
        restart();
    } else if (outcome == ParsingDone) {
        // When the descriptions ask for no archive, no download will end later, so the cache
        // update is started directly.
        if (!fetchMetaDataPackages())
            startUpdateCacheTask();
    } else {
        finishFetchWithError(DownloadError, tr("Failure to fetch repositories."));
    }
}

// Sorts out the exception being handled and may only be called from inside a catch block, as it
// rethrows it. RepositoriesChanged means new credentials are in place and the fetch should be
// tried again. On ParsingFailed the job has usually ended already with its error set; if not, the
// caller reports a general failure.
MetadataJob::ParsingOutcome MetadataJob::handleXmlTaskFailure()
{
    try {
        throw;
    } catch (const AuthenticationRequiredException &exception) {
        if (exception.type() == AuthenticationRequiredException::Type::Proxy) {
            qCWarning(lcInstallerInstallLog).noquote() << exception.message();
            // Held by a smart pointer so that the factory is freed if the user gives no
            // credentials; on success it is released to the core.
            std::unique_ptr<PackageManagerProxyFactory> factory(m_core->proxyFactory());
            if (!factory->askProxyCredentials(exception.proxy())) {
                finishFetchWithError(DownloadError, tr("Missing proxy credentials."));
                return ParsingFailed;
            }
            m_core->setProxyFactory(factory.release());
            return RepositoriesChanged;
        }
        // A type that is neither proxy nor server sets no error, which leaves the report to
        // xmlTaskFinished.
        if (exception.type() != AuthenticationRequiredException::Type::Server)
            return ParsingFailed;
        qCWarning(lcInstallerInstallLog).noquote() << exception.message();
        QString user;
        QString password;
        if (m_core->isCommandLineInstance()) {
            qCDebug(lcInstallerInstallLog) << "Server Requires Authentication";
            qCDebug(lcInstallerInstallLog) << "You need to supply a username and password to access this site.";
            askForCredentials(&user, &password, QLatin1String("Username: "),
                QLatin1String("Password: "));
        } else {
            if (WindowFrontend *frontend = WindowFrontend::instance()) {
                frontend->askServerCredentials(exception.message(),
                    exception.taskItem().sourceWithCredentials(), &user, &password);
            }
        }
        // An empty user name stands for a cancelled dialog, and also for a missing window
        // frontend. An empty password is accepted.
        if (user.isEmpty()) {
            finishFetchWithError(DownloadError, tr("Authentication failed."));
            return ParsingFailed;
        }
        // The unchanged repository is needed as the key under which the settings still hold it.
        const Repository original
            = exception.taskItem().value(UserRole).value<Repository>();
        Repository replacement = original;
        replacement.setUsername(user);
        replacement.setPassword(password);

        Settings &settings = m_core->settings();
        QSet<Repository> temporaries = settings.temporaryRepositories();
        // A temporary repository is replaced in its own set only; categories, default and user
        // repositories are searched only when it is not one of those.
        if (temporaries.contains(original)) {
            temporaries.remove(original);
            temporaries.insert(replacement);
            settings.setTemporaryRepositories(temporaries, true);
        } else {
            Settings::RepositoryChanges changes;
            changes.insert(QLatin1String("replace"), qMakePair(original, replacement));
            if (settings.updateRepositoryCategories(changes) == Settings::Changed)
                qCDebug(lcDeveloperBuild) << "Repository categories updated.";
            // User repositories are updated only when the default ones had nothing to change,
            // because the || stops at the first success. A change in the categories alone does not
            // cause a write below.
            const bool changed = settings.updateDefaultRepositories(changes) == Settings::Changed
                || settings.updateUserRepositories(changes) == Settings::Changed;
            if (changed && !writeMaintenanceSettings()) {
                const int code = error();
                const QString text = errorString();
                finishFetchWithError(code, text);
                return ParsingFailed;
            }
        }
        return RepositoriesChanged;
    } catch (const TaskException &exception) {
        finishFetchWithError(DownloadError, exception.message());
    } catch (const MetaDownloadException &exception) {
        finishFetchWithError(MetaDownloadError, exception.message());
    } catch (const QUnhandledException &exception) {
        // Qt wraps exceptions that do not derive from QException in this type when it carries them
        // from the worker to this thread.
        finishFetchWithError(DownloadError, MetadataJobTasks::unhandledText(exception));
    } catch (...) {
        finishFetchWithError(DownloadError, tr("Unknown exception during download."));
    }
    return ParsingFailed;
}

// Works like startXMLTask for the meta archives: false means the queue is empty and the caller
// must start the next stage itself.
bool MetadataJob::fetchMetaDataPackages()
{
    const QList<FileTaskItem> batch = m_pendingMetaArchives.mid(0, m_batchSize);
    if (batch.isEmpty())
        return false;
    m_pendingMetaArchives.remove(0, batch.count());
    // Each batch counts its progress from zero.
    setProcessedAmount(0);
    m_metaArchiveTask.reset(new DownloadFileTask(batch));
    m_metaArchiveTask->setProxyFactory(m_core->proxyFactory());
    m_metaArchiveWatcher.setFuture(runTask<FileTaskResult>(m_metaArchiveTask.get()));
    setInfoMessage(tr("Retrieving meta information from remote repository..."));
    return true;
}

void MetadataJob::metadataTaskFinished()
{
    if (!m_metaArchiveTask)
        return;
    try {
        m_metaArchiveWatcher.waitForFinished();
        m_metaArchiveResults.append(m_metaArchiveWatcher.future().results());
    } catch (const TaskException &exception) {
        // In every handler the task goes first, so that a second end signal is stopped by the
        // check at the top.
        m_metaArchiveTask.reset();
        finishFetchWithError(DownloadError, exception.message());
        return;
    } catch (const MetaDownloadException &exception) {
        m_metaArchiveTask.reset();
        finishFetchWithError(MetaDownloadError, exception.message());
        return;
    } catch (const QUnhandledException &exception) {
        m_metaArchiveTask.reset();
        finishFetchWithError(DownloadError, MetadataJobTasks::unhandledText(exception));
        return;
    } catch (...) {
        m_metaArchiveTask.reset();
        finishFetchWithError(DownloadError, tr("Unknown exception during download."));
        return;
    }
    m_metaArchiveTask.reset();
    // Extraction waits until the last batch has been downloaded.
    if (fetchMetaDataPackages())
        return;
    if (m_metaArchiveResults.isEmpty()) {
        startUpdateCacheTask();
        return;
    }

    emit infoMessage(this, tr("Extracting meta information..."));
    const bool allowUnstable = m_core->settings().allowUnstableComponents();
    bool extracting = false;
    // Moved out of the member, so that a reset inside the loop cannot change the list being
    // walked.
    const QList<FileTaskResult> results = std::exchange(m_metaArchiveResults, {});
    for (const FileTaskResult &result : results) {
        const FileTaskItem item = result.taskItem();
        // The computed checksum is raw bytes and becomes lower-case hex here. The comparison is by
        // text, so an expected value in upper case would count as a mismatch.
        const QByteArray computed = result.checkSum().toHex();
        const QByteArray expected = item.value(Checksum).toByteArray();
        // An archive with no expected checksum is taken as it is.
        if (!expected.isEmpty() && expected != computed) {
            const QString message = tr("Checksum mismatch detected for \"%1\".").arg(item.source());
            // Without unstable components allowed, one mismatch ends the run, even if extractions
            // of earlier archives have already begun.
            if (!allowUnstable) {
                finishFetchWithError(DownloadError, message);
                return;
            }
            m_checksumMismatchPackages.append(item.value(Name).toString());
            qCWarning(lcInstallerInstallLog).noquote() << message;
            const QString directory = QFileInfo(result.target()).absolutePath();
            // m_fetchedMetadata is keyed by the directory the archive was downloaded to. Taking
            // the entry out and deleting it keeps the rejected package out of the later cache
            // update.
            delete m_fetchedMetadata.take(directory);
            QFile::remove(result.target());
            continue;
        }
        // For archives UserRole holds the item directory as a string, whereas for descriptions it
        // holds a Repository.
        startUnzipTask(result.target(), item.value(UserRole).toString());
        extracting = true;
    }
    // Normally the last extraction starts the cache update. If every archive was dropped for its
    // checksum there is none, so it is started here.
    if (!extracting)
        startUpdateCacheTask();
}

} // namespace Tessel
