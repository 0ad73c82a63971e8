/*
 * Drives the later stages of a metadata fetch and owns the cache that its results go into.
 * Archives are unpacked by pool tasks whose ends return through the event loop to
 * unzipTaskEnded(); the last one of a run starts the cache update, and that update's end finishes
 * the job. Each run has a generation number, raised by the resets, and an end that carries an
 * older number is dropped. The cache needs a package manager core and a call to resetCache()
 * before it has a directory. Resets wait for running work, or hand it over, before its data is
 * deleted.
 */
#include "metadatajob.h"

#include "globals.h"
#include "joberror.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "repositorycategory.h"
#include "settings.h"
#include "sysinfo.h"
#include "unziparchivetask.h"
#include "updatecachetask.h"
#include "updatesxmlindex.h"
#include "metadatajob_tasks.h"
#include "downloadfiletask.h"

#include <QtConcurrent/QtConcurrentFilter>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

namespace Tessel {

using namespace MetadataJobTasks;

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
{
    bool ok = false;
    const int size = qEnvironmentVariable("ORVO_METADATA_SIZE").toInt(&ok, 10);
    // Text that is not a number, zero and negative values leave the default batch size in place.
    if (ok && size > 0)
        m_batchSize = size;

    setCapabilities(Cancelable);
    connect(&m_metaArchiveWatcher, &QFutureWatcherBase::progressValueChanged, this,
        &MetadataJob::progressChanged);
    connect(&m_updateCacheWatcher, &QFutureWatcherBase::finished, this,
        &MetadataJob::updateCacheTaskFinished);
    connect(&m_updatesFileWatcher, &QFutureWatcherBase::progressValueChanged, this,
        &MetadataJob::progressChanged);
    connect(&m_updatesFileWatcher, &QFutureWatcherBase::finished, this,
        &MetadataJob::xmlTaskFinished);
    connect(&m_metaArchiveWatcher, &QFutureWatcherBase::finished, this,
        &MetadataJob::metadataTaskFinished);
}

MetadataJob::~MetadataJob()
{
    // Extractions are detached first, then reset() waits for the batches and the cache update.
    // Only after that may the cache be cleared, as a running update still works on it. Without a
    // core the setting is unknown and the cache stays.
    resetCompressedFetch();
    reset();
    if (m_core && m_metadataCache.isValid() && !m_core->settings().persistentLocalCache())
        m_metadataCache.clear();
}

void MetadataJob::reset()
{
    // Extractions are not cancelled here: with the new number, unzipTaskEnded() frees them when
    // they end and does nothing more.
    ++m_generation;
    m_pendingMetaArchives.clear();
    m_pendingUpdatesFiles.clear();
    m_repositoriesFetched = false;
    m_fetchedCategoryRepositories.clear();

    // A running cache update works on the fetched items and the cache: it has
    // to end before they go. Its end then belongs to no run any more.
    if (m_updateCacheWatcher.isRunning())
        m_updateCacheWatcher.waitForFinished();
    m_updateCacheTask.reset();
    qDeleteAll(m_fetchedMetadata);
    m_fetchedMetadata.clear();

    setError(0);
    setErrorString(QString());
    setCapabilities(Cancelable);

    // A batch's failure was handled when it ended; here only its end counts.
    for (QFutureWatcher<FileTaskResult> *watcher : { &m_updatesFileWatcher, &m_metaArchiveWatcher }) {
        // Cancelling only asks a task to stop, so the wait is needed before the task objects below
        // are destroyed. The wait rethrows what the task threw, hence the catch.
        watcher->cancel();
        try {
            watcher->waitForFinished();
        } catch (...) {
        }
    }
    m_updatesFileTask.reset();
    m_metaArchiveTask.reset();
    m_restartPending = false;

    // Temporary paths go after the waits above, when no batch can still be using them.
    m_tempPathDeleter.releaseAndDeleteAll();

    m_metaArchiveResults.clear();
    m_updatesFileResults.clear();
    m_currentBatch = 0;
}

void MetadataJob::releaseWhenEnded(QFutureWatcher<void> *watcher, UnzipArchiveTask *task)
{
    // The task may still run on the pool; it goes once its future has ended.
    if (watcher->isFinished()) {
        delete task;
        delete watcher;
        return;
    }
    // The watcher is its own context object, so this cleanup does not depend on the job and still
    // runs after the job is destroyed.
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, task] {
        delete task;
        watcher->deleteLater();
    });
}

void MetadataJob::resetCompressedFetch()
{
    ++m_generation;
    setError(0);
    setErrorString(QString());
    for (auto *table : { &m_unzipTasks, &m_unzipRepositoryTasks }) {
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            // Disconnected before the cancel, so that the end of an abandoned extraction no longer
            // calls into this job.
            it.key()->disconnect(this);
            it.key()->cancel();
            releaseWhenEnded(it.key(), it.value());
        }
        // Each watcher and task now belongs to releaseWhenEnded(), so the entries are dropped
        // without deleting anything.
        table->clear();
    }
}

// Points the cache at the configured directory, and loads it only when init is true. A cache that
// is not meant to persist is cleared while its old path is still set.
bool MetadataJob::resetCache(bool init)
{
    if (!m_core) {
        qCWarning(lcInstallerInstallLog)
            << "Cannot reset metadata cache: missing package manager core engine.";
        return false;
    }
    Settings &settings = m_core->settings();
    if (m_metadataCache.isValid() && !settings.persistentLocalCache())
        m_metadataCache.clear();
    QString path = settings.localCachePath();
    // An empty text means no objection; otherwise it is the reason shown in the warning.
    const QString foreign = foreignControlOfDirectory(path);
    if (!foreign.isEmpty()) {
        // HOME may still name another user's home (a root shell that kept it):
        // then the user database knows the running user's own.
        QString own = settings.defaultLocalCachePath();
        const QString home = LumoUpdater::userHomeDirectory();
        // The default is replaced only if it is refused too. With "/home/u/.cache/app" refused and
        // "/root" as the running user's home, the result is "/root/.cache/app".
        if (!home.isEmpty() && !foreignControlOfDirectory(own).isEmpty())
            own = home + QLatin1String("/.cache/") + settings.localCacheDir();
        // With nowhere else to go, initializing the cache reports the refusal.
        if (QDir::cleanPath(own) != QDir::cleanPath(path)) {
            qCWarning(lcInstallerInstallLog).noquote() << tr("Not using the cache directory \"%1\": %2 "
                "Using \"%3\" instead.").arg(native(path), foreign, native(own));
            // Recorded, so that the network settings written later name the cache in use.
            settings.setLocalCachePath(own);
            path = own;
        }
    }
    m_metadataCache.setPath(path);
    if (!init)
        return true;
    if (!m_metadataCache.initialize())
        return false;
    // The stream quotes the path itself.
    qCDebug(lcInstallerInstallLog) << "Using metadata cache from" << m_metadataCache.path();
    qCDebug(lcInstallerInstallLog) << "Found" << m_metadataCache.items().count() << "cached items.";
    return true;
}

// A failure is recorded in the job's error but does not finish the job; that is left to the
// caller.
bool MetadataJob::clearCache()
{
    if (m_metadataCache.clear())
        return true;
    setError(CacheError);
    setErrorString(m_metadataCache.errorString());
    return false;
}

QList<Metadata *> MetadataJob::metadata() const
{
    // The repositories are collected once, before filtering, because the filter runs on several
    // pool threads and then only reads this table. Without a core it stays empty, and just the
    // active items from a default repository pass.
    QHash<RepositoryCategory, QSet<Repository>> categories;
    if (m_core) {
        const QSet<RepositoryCategory> configured = m_core->settings().repositoryCategories();
        for (const RepositoryCategory &category : configured)
            categories.insert(category, category.repositories());
    }
    const auto usable = [&categories](Metadata *item) {
        if (!item->isActive())
            return false;
        if (item->isAvailableFromDefaultRepository())
            return true;
        for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
            if (it.key().isEnabled() && it.value().contains(item->repository()))
                return true;
        }
        return false;
    };
    return QtConcurrent::blockingFiltered(m_metadataCache.items(), usable);
}

Repository MetadataJob::repositoryForCacheDirectory(const QString &path) const
{
    const QString directory = QDir::fromNativeSeparators(QDir::cleanPath(path));
    const QString cachePath = QDir::fromNativeSeparators(QDir::cleanPath(m_metadataCache.path()));
    if (!isPathInside(directory, cachePath, false))
        return Repository();
    // The last path component serves as the checksum, so "<cache>/<checksum>" finds its item. A
    // path outside the cache or an unknown name gives an invalid repository.
    const Metadata *item = m_metadataCache.itemByChecksum(QFileInfo(directory).fileName().toUtf8());
    return item ? item->repository() : Repository();
}

QString MetadataJob::batchInfoMessage(const QString &message, int currentBatch, int totalBatches)
{
    if (totalBatches < 2)
        return message;
    // "Fetching" as batch 2 of 5 becomes " Fetching 2/5 "; a single batch keeps its plain text.
    return QString::fromLatin1(" %1 %2/%3 ").arg(message).arg(currentBatch).arg(totalBatches);
}

void MetadataJob::setInfoMessage(const QString &message)
{
    // Counted up before use: reset() leaves 0, so the first batch is shown as 1.
    ++m_currentBatch;
    emit infoMessage(this, batchInfoMessage(message, m_currentBatch, m_totalBatches));
}

// Returns whether the package has a meta element. A string whose tag is absent keeps its old
// value, so the caller must clear the strings between packages. The version is emptied when online
// is false, and the hash is read only with testCheckSum.
bool MetadataJob::parsePackageUpdate(const QDomNodeList &children, QString &packageName,
    QString &packageVersion, QString &packageHash, bool online, bool testCheckSum)
{
    bool metaFound = false;
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        const QString tag = element.tagName();
        if (tag == QLatin1String("Name"))
            packageName = element.text();
        else if (tag == QLatin1String("Version"))
            packageVersion = online ? element.text() : QString();
        else if (tag == QLatin1String("SHA1") && testCheckSum)
            packageHash = element.text();
        else if (scMetaElements.contains(tag))
            metaFound = true;
    }
    return metaFound;
}

void MetadataJob::doCancel()
{
    // The order matters: reset() sets the error back to 0, so the canceled error has to come after
    // it. The cache gets its path again but is not loaded.
    reset();
    resetCache(false);
    emitFinishedWithError(1, tr("Metadata download canceled."));
}

void MetadataJob::startUnzipTask(const QString &archive, const QString &itemDirectory)
{
    auto *task = new UnzipArchiveTask(archive, itemDirectory);
    task->setRemoveArchive(true);
    task->setStoreChecksums(true);
    auto *watcher = new QFutureWatcher<void>();
    // The stamp ties the extraction to this run. Stamp, table entry and connection all precede
    // setFuture(), so that even a task that ends at once is found in the table and its end is not
    // missed.
    watcher->setProperty(generationProperty(), m_generation);
    m_unzipTasks.insert(watcher, task);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { unzipTaskEnded(watcher); });
    watcher->setFuture(runTask<void>(task));
}

static const char DescriptionPrefix[] = "remoterepo-";

void MetadataJob::removeStaleDescriptionDirectories()
{
    RunDirectory::removeStale(QDir::tempPath(), QLatin1String(DescriptionPrefix));
}

// Each call makes a new subdirectory within one run directory, which is created on first use. An
// empty string reports failure, and an unusable run directory is dropped so that the next call
// tries afresh.
QString MetadataJob::makeDescriptionDirectory()
{
    if (!m_runDirectory) {
        // Runs that were killed had no chance to remove theirs.
        removeStaleDescriptionDirectories();
        m_runDirectory = std::make_unique<RunDirectory>(QDir::tempPath(), QLatin1String(DescriptionPrefix));
    }
    if (!m_runDirectory->isValid()) {
        qCDebug(lcInstallerInstallLog).noquote() << m_runDirectory->errorString();
        m_runDirectory.reset();
        return QString();
    }
    QTemporaryDir directory(m_runDirectory->filePath(QLatin1String("XXXXXX")));
    if (!directory.isValid())
        return QString();
    // Otherwise the local object would delete the directory on return, before the caller could use
    // the path.
    directory.setAutoRemove(false);
    return directory.path();
}

bool MetadataJob::hasRunningUnzipTasks() const
{
    return hasTasksOfGeneration(m_unzipTasks, m_generation);
}

void MetadataJob::unzipTaskFinished()
{
    if (auto *watcher = dynamic_cast<QFutureWatcher<void> *>(sender()))
        unzipTaskEnded(watcher);
}

void MetadataJob::unzipTaskEnded(QFutureWatcher<void> *watcher)
{
    // An entry is handled once: a second report for the same watcher finds nothing and returns.
    const auto entry = m_unzipTasks.find(watcher);
    if (entry == m_unzipTasks.end())
        return;
    // Every ended extraction goes at once, so that no run waits for one of an earlier run.
    std::unique_ptr<UnzipArchiveTask> task(entry.value());
    m_unzipTasks.erase(entry);
    // The watcher may be the sender of the signal being handled, so it is deleted later, while the
    // task goes at whichever return follows.
    watcher->deleteLater();
    if (watcher->property(generationProperty()).toULongLong() != m_generation)
        return;
    // An earlier extraction of this run failed and finished the job already.
    if (error() != 0)
        return;

    int code = 0;
    QString text;
    if (!taskSucceeded<UnzipArchiveException>(watcher, ExtractionError, DownloadError,
            tr("Unknown exception during extracting."), &code, &text)) {
        emitFinishedWithError(code, text);
        return;
    }
    // Fetched items are keyed by the directory their archives were unpacked into. The checksums
    // must arrive before the cache update starts, so that a check of the item can use them.
    if (Metadata *item = m_fetchedMetadata.value(task->targetDirectory()))
        item->addExtractedChecksums(task->checksums());
    // This entry was erased above, so only the others count. With three archives, the first two
    // ends find work left and the third starts the update.
    if (!hasRunningUnzipTasks())
        startUpdateCacheTask();
}

void MetadataJob::startUpdateCacheTask()
{
    if (!m_fetchedMetadata.isEmpty()) {
        emit infoMessage(this, tr("Updating local cache with %n new items...", nullptr,
            int(m_fetchedMetadata.size())));
    }
    // The update runs even when nothing was fetched; just the message is left out. Its end is what
    // finishes the job.
    m_updateCacheTask.reset(new UpdateCacheTask(m_metadataCache, m_fetchedMetadata));
    m_updateCacheGeneration = m_generation;
    m_updateCacheWatcher.setFuture(runTask<void>(m_updateCacheTask.get()));
}

void MetadataJob::updateCacheTaskFinished()
{
    // reset() waited for this update; its end belongs to no run any more.
    if (m_updateCacheGeneration != m_generation || !m_updateCacheTask)
        return;
    // Taken out of the member before any signal is emitted, so the member is empty by the time
    // listeners hear of the end. The task itself lives until this function returns.
    const std::unique_ptr<UpdateCacheTask> task = std::move(m_updateCacheTask);
    int code = 0;
    QString text;
    if (!taskSucceeded<CacheTaskException>(&m_updateCacheWatcher, CacheError, CacheError,
            tr("Unknown exception during updating cache."), &code, &text)) {
        emitFinishedWithError(code, text);
        return;
    }
    // Set by hand because the watchers' progress signals cover the downloads and not the cache
    // update.
    setProcessedAmount(100);
    emitFinished();
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(progress));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotalAmount(quint64(maximum));
}

} // namespace Tessel
