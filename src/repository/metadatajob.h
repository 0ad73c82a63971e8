#ifndef TESSEL_METADATAJOB_H
#define TESSEL_METADATAJOB_H

#include "filetaskitem.h"
#include "filetaskresult.h"
#include "fileutils.h"
#include "job.h"
#include "metadatacache.h"
#include "repository.h"
#include "rundirectory.h"
#include "settings.h"
#include "skippeditem.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtXml/QDomElement>
#include <QtXml/QDomNodeList>

#include <memory>

class tst_MetadataJob;
class tst_MetadataJobFetch;

namespace Tessel {

class DownloadFileTask;
class PackageManagerCore;
class UnzipArchiveTask;
class UpdateCacheTask;

enum DownloadType {
    RepositoryMetadata = 0,
    CompressedRepositories = 1
};

// Brings the metadata of all repositories of the run onto the local disk and
// keeps it in the metadata cache. Lives on the main thread; downloads,
// extractions and the cache update run on the global thread pool.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum ParsingOutcome {
        RepositoriesChanged = 0,
        ParsingFailed = 1,
        ParsingDone = 2
    };

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setPackageManagerCore(PackageManagerCore *core) { m_core = core; }
    void setDownloadType(DownloadType type) { m_downloadType = type; }
    DownloadType downloadType() const { return m_downloadType; }
    int batchSize() const { return m_batchSize; }

    void reset();
    void resetCompressedFetch();
    bool resetCache(bool init = false);
    bool clearCache();
    bool isValidCache() const { return m_metadataCache.isValid(); }

    QList<Metadata *> metadata() const;
    Repository repositoryForCacheDirectory(const QString &path) const;
    QStringList checksumMismatchPackages() const { return m_checksumMismatchPackages; }
    // One text per repository whose description the last fetch could not get, with the reason.
    QStringList unreadDescriptions() const;
    // The text of the first repository the last fetch could not read, when no
    // repository answered at all; empty otherwise. The caller judges whether
    // other sources stand in for them.
    QString unansweredRepository() const;

    void setInfoMessage(const QString &message);
    // " %1 %2/%3 " with the batch counter when there are two or more batches.
    static QString batchInfoMessage(const QString &message, int currentBatch, int totalBatches);

    // Removes the description folders that ended runs of this user left in the
    // temporary directory; those of running runs and of other users stay.
    static void removeStaleDescriptionDirectories();

    // Reads one PackageUpdate's children; true when the package has meta content.
    static bool parsePackageUpdate(const QDomNodeList &children, QString &packageName,
        QString &packageVersion, QString &packageHash, bool online, bool testCheckSum);

    // The extraction stage: unpacks one downloaded meta archive into its
    // metadata item directory, with checksum markers, and removes the archive.
    // When the last extraction of the run has ended, the cache update follows.
    void startUnzipTask(const QString &archive, const QString &itemDirectory);
    void startUpdateCacheTask();

    // Description parsing and the repository updates a description announces.
    ParsingOutcome parseUpdatesXml(const QList<FileTaskResult> &results);
    ParsingOutcome refreshCacheItem(const FileTaskResult &result, const QByteArray &checksum,
        bool *taken);
    void addFileTaskItem(const QString &source, const QString &target, Metadata *item,
        const QString &sha1, const QString &name);
    void resetCacheRepositories();
    ParsingOutcome parseRepositoryUpdates(const QDomElement &root, const FileTaskResult &result,
        Metadata *metadata);
    Settings::RepositoryChanges searchAdditionalRepositories(const QDomNode &repositoryUpdate,
        const FileTaskResult &result, const Metadata &metadata);
    ParsingOutcome setAdditionalRepositories(Settings::RepositoryChanges changes,
        const FileTaskResult &result, const Metadata &metadata);

    // The fetch pipeline.
    ParsingOutcome findCachedUpdatesFile(const Repository &repository, const QString &url);
    bool fetchMetaDataPackages();
    QSet<Repository> getRepositories();
    QString untrustedLocalRepository(const QSet<Repository> &repositories);
    // Restarts that repository updates may cause in one run before it fails.
    static constexpr int maximumRestarts = 10;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void updateCacheTaskFinished();
    void progressChanged(int progress);
    void setProgressTotalAmount(int maximum);
    void unzipRepositoryTaskFinished();
    bool startXMLTask();

private:
    // The watcher comes with the call: sender() searches every watcher's connection,
    // one per extraction. The slots above forward to these.
    void unzipTaskEnded(QFutureWatcher<void> *watcher);
    void unzipRepositoryTaskEnded(QFutureWatcher<void> *watcher);
    friend class ::tst_MetadataJob;
    friend class ::tst_MetadataJobFetch;

    bool hasRunningUnzipTasks() const;
    // A new directory for one repository's description; empty on failure.
    QString makeDescriptionDirectory();
    static void releaseWhenEnded(QFutureWatcher<void> *watcher, UnzipArchiveTask *task);

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_pendingMetaArchives;
    QList<FileTaskItem> m_pendingUpdatesFiles;
    // Holds the description directories while the job lives, so that a later run
    // removes those of a killed one; outlives the deleter of what it holds.
    std::unique_ptr<RunDirectory> m_runDirectory;
    TempPathDeleter m_tempPathDeleter;
    QFutureWatcher<FileTaskResult> m_updatesFileWatcher;
    QFutureWatcher<FileTaskResult> m_metaArchiveWatcher;
    QFutureWatcher<void> m_updateCacheWatcher;
    QHash<QFutureWatcher<void> *, UnzipArchiveTask *> m_unzipTasks;
    QHash<QFutureWatcher<void> *, UnzipArchiveTask *> m_unzipRepositoryTasks;
    DownloadType m_downloadType = RepositoryMetadata;
    QList<FileTaskResult> m_metaArchiveResults;
    QList<FileTaskResult> m_updatesFileResults;
    int m_batchSize = 1000;
    int m_currentBatch = 0;
    int m_totalBatches = 0;
    QStringList m_checksumMismatchPackages;
    bool m_repositoriesFetched = false;
    QSet<QString> m_judgedLocalPaths;
    QSet<Repository> m_fetchedCategoryRepositories;
    QHash<QString, Metadata *> m_fetchedMetadata;
    MetadataCache m_metadataCache;

    // Every run (and every reset) gets a new number; the end of a task that
    // was started under another number is stale and changes nothing.
    quint64 m_generation = 0;
    quint64 m_updateCacheGeneration = 0;
    std::unique_ptr<UpdateCacheTask> m_updateCacheTask;

    // Fetch pipeline state.
    void restart();
    void finishFetchWithError(int code, const QString &text);
    ParsingOutcome handleXmlTaskFailure();
    void skipUnreadableDescription(const FileTaskResult &result, const QString &parserError);
    bool queuedUpdatesFile(const QString &url) const;
    void startCompressedFetch();
    void startUnzipRepositoryTask(const Repository &repository);
    std::unique_ptr<DownloadFileTask> m_updatesFileTask;
    std::unique_ptr<DownloadFileTask> m_metaArchiveTask;
    QList<SkippedItem> m_skippedUpdatesFiles;
    bool m_restartPending = false;
    int m_restarts = 0;

    // A maintenance tool stores changed repositories in its settings at once
    // (administrator rights gained for that write only). False, with the
    // job's error set, when they cannot be written.
    bool writeMaintenanceSettings();
};

} // namespace Tessel

#endif // TESSEL_METADATAJOB_H
