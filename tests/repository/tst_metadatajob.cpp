/*
 * Tests the metadata job piece by piece, without any network: batch size, progress texts, start
 * and cancel, cache handling, and extraction followed by the cache update. The tests reach into
 * the job's members to plant cached or fetched items and then call steps such as startUnzipTask()
 * directly, so no download has to come first. Extractions run on the global thread pool and report
 * back through the event loop. PoolGate uses this to fix the order of events, and cleanup() drains
 * the pool before it drops the engine and the temporary directory.
 */
#include "joberror.h"
#include "metadatafixture.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "repositorycategory.h"
#include "settings.h"

#include "archivetestutils.h"
#include "logrecorder.h"

#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtTest/QtTest>

using namespace Tessel;
using namespace MetadataFixture;

namespace {

// Holds the global pool's only thread until released, so that work queued
// meanwhile starts later; restores the pool on destruction.
class PoolGate
{
public:
    PoolGate()
        : m_max(QThreadPool::globalInstance()->maxThreadCount())
    {
        // The limit has to be one before the blocking task starts; with a second thread allowed,
        // work queued later could run beside it.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { m_gate.acquire(); });
    }
    ~PoolGate()
    {
        // A failed check returns early from a test, possibly before release() was called; the
        // blocked thread would then wait forever.
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(m_max);
    }
    void release()
    {
        // The flag keeps an explicit release() followed by the destructor at one permit, matching
        // the single acquire() of the blocking task.
        if (!m_released)
            m_gate.release();
        m_released = true;
    }
    static void drain()
    {
        // Wait for the workers first and deliver their events second: a task reports its end by an
        // event posted to this thread, and the reverse order would miss those posted by tasks that
        // end late.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private:
    QSemaphore m_gate;
    int m_max;
    bool m_released = false;
};

Repository repository(const char *url)
{
    // The two flags say default repository and compressed repository; both are off here.
    return Repository(QUrl(QLatin1String(url)), false, false);
}

} // namespace

class tst_MetadataJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    // Jobs get only a plain pointer to the engine, so a job must be gone before jobWithCache() or
    // cleanup() replaces or drops it.
    std::unique_ptr<PackageManagerCore> m_core;

    // Builds a new engine whose cache lies in the temporary directory and a job with that cache
    // opened. The settings come before resetCache(), which works by them. Returns null when the
    // cache cannot be opened, so callers check the pointer first.
    std::unique_ptr<MetadataJob> jobWithCache(bool persistent = true)
    {
        m_core.reset(new PackageManagerCore);
        m_core->settings().setLocalCachePath(m_temp->filePath(QLatin1String("cache")));
        m_core->settings().setPersistentLocalCache(persistent);
        std::unique_ptr<MetadataJob> job(new MetadataJob);
        // The unique_ptr owns the job, so the job must not delete itself after finishing.
        job->setAutoDelete(false);
        job->setPackageManagerCore(m_core.get());
        if (!job->resetCache(true))
            return nullptr;
        return job;
    }

    // Registers a cached item in the job's cache, assigned to a repository of this run.
    Metadata *cachedItem(MetadataJob *job, const QString &name, const Repository &repo, bool fromDefault)
    {
        const QString dir = m_temp->filePath(name);
        makeItem(dir, { QLatin1String("pkg") }, QByteArray(), name.toUtf8());
        auto *item = new Metadata(dir);
        item->setRepository(repo);
        item->setAvailableFromDefaultRepository(fromDefault);
        // Null tells the caller that the cache refused the item. Once registered, the item's
        // path() is its place in the cache.
        return job->m_metadataCache.registerItem(item, false, MetadataCache::Move) ? item : nullptr;
    }

    QString metaArchive(const QString &name, const QList<ArchiveTest::Member> &members)
    {
        const QString archive = m_temp->filePath(name);
        // An empty name stands for an archive that could not be written.
        return ArchiveTest::writeArchive(archive, members) ? archive : QString();
    }

private slots:
    void init()
    {
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
    }

    void cleanup()
    {
        // Comes first because a task still running may use the files and objects dropped below.
        PoolGate::drain();
        m_core.reset();
        m_temp.reset();
    }

    void batchSizeFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("batchSize");
        QTest::newRow("unset") << QByteArray() << 1000;
        QTest::newRow("250") << QByteArray("250") << 250;
        QTest::newRow("zero") << QByteArray("0") << 1000;
        QTest::newRow("negative") << QByteArray("-5") << 1000;
        QTest::newRow("text") << QByteArray("abc") << 1000;
        // 4294967296 is 2 to the power of 32 and does not fit an int, so the default of 1000
        // applies as it does for text.
        QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << 1000;
    }

    void batchSizeFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, batchSize);
        // A null array means that the variable does not exist at all, as in the row "unset".
        if (value.isNull())
            qunsetenv("ORVO_METADATA_SIZE");
        else
            qputenv("ORVO_METADATA_SIZE", value);
        // The constructor reads the variable, so it can be removed right after; doing that before
        // the checks keeps a failing one from leaving the value to later tests.
        MetadataJob job;
        qunsetenv("ORVO_METADATA_SIZE");
        QCOMPARE(job.batchSize(), batchSize);
        QCOMPARE(job.downloadType(), RepositoryMetadata);
        QVERIFY(job.hasCapability(Job::Cancelable));
    }

    void batchCounterInInfoMessages()
    {
        QCOMPARE(MetadataJob::batchInfoMessage(QLatin1String("Retrieving"), 1, 3), QLatin1String(" Retrieving 1/3 "));
        // With a single batch in total, both the counter and the surrounding spaces are left out.
        QCOMPARE(MetadataJob::batchInfoMessage(QLatin1String("Retrieving"), 1, 1), QLatin1String("Retrieving"));

        MetadataJob job;
        QSignalSpy info(&job, &Job::infoMessage);
        // Each setInfoMessage() call moves the counter on by one, so three calls give 1/3, 2/3 and
        // 3/3.
        job.m_totalBatches = 3;
        for (int i = 0; i < 3; ++i)
            job.setInfoMessage(QLatin1String("Fetching"));
        QCOMPARE(info.count(), 3);
        QCOMPARE(info.at(2).at(1).toString(), QLatin1String(" Fetching 3/3 "));
    }

    void startAndCancel()
    {
        MetadataJob job;
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), QLatin1String("Missing package manager core engine."));

        job.start();
        // start() only queues the run, so cancel() gets in before it. It emits the second finished
        // signal at once, without the event loop.
        job.cancel();
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), QLatin1String("Metadata download canceled."));
        QCOMPARE(finished.count(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 2); // the canceled start never runs
    }

    void cacheNeedsTheEngine()
    {
        MetadataJob job;
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!job.resetCache(true));
        QVERIFY(log.lines().contains(QLatin1String("Cannot reset metadata cache: missing package manager core engine.")));
        QVERIFY(!job.isValidCache());
        QVERIFY(!job.clearCache());
        QCOMPARE(job.error(), int(CacheError));
        QCOMPARE(job.errorString(), QLatin1String("Cannot clear invalidated cache."));
    }

    void usableMetadata()
    {
        auto job = jobWithCache();
        QVERIFY(job);
        RepositoryCategory on;
        on.setDisplayName(QLatin1String("on"));
        on.setEnabled(true);
        on.addRepository(repository("http://h/on"));
        RepositoryCategory off;
        off.setDisplayName(QLatin1String("off"));
        off.setEnabled(false);
        off.addRepository(repository("http://h/off"));
        m_core->settings().setRepositoryCategories({ on, off });

        // Of the four items two are usable. "default" comes from a default repository and
        // "enabled" from a category that is switched on. "disabled" belongs to a category that is
        // off, and "unseen" has no repository of this run, so its default flag does not help.
        Metadata *fromDefault = cachedItem(job.get(), QLatin1String("default"), repository("http://h/default"), true);
        Metadata *enabled = cachedItem(job.get(), QLatin1String("enabled"), repository("http://h/on"), false);
        QVERIFY(cachedItem(job.get(), QLatin1String("disabled"), repository("http://h/off"), false));
        QVERIFY(cachedItem(job.get(), QLatin1String("unseen"), Repository(), true));
        QVERIFY(fromDefault && enabled);

        QList<Metadata *> usable = job->metadata();
        // Both lists are sorted by pointer because the order in which the cache hands out items
        // does not matter.
        std::sort(usable.begin(), usable.end());
        QList<Metadata *> expected { fromDefault, enabled };
        std::sort(expected.begin(), expected.end());
        QCOMPARE(usable, expected);

        QCOMPARE(job->repositoryForCacheDirectory(fromDefault->path()), repository("http://h/default"));
        // Native separators and a trailing slash still name the same item.
        QCOMPARE(job->repositoryForCacheDirectory(QDir::toNativeSeparators(enabled->path() + QLatin1Char('/'))),
            repository("http://h/on"));
        QCOMPARE(job->repositoryForCacheDirectory(m_temp->filePath(QLatin1String("cache/")) + QString(40, QLatin1Char('0'))),
            Repository());
        // "cache2" begins with the cache's own name, so a plain prefix comparison would wrongly
        // accept this path.
        QCOMPARE(job->repositoryForCacheDirectory(m_temp->filePath(QLatin1String("cache2/"))
            + QFileInfo(fromDefault->path()).fileName()), Repository());
        QCOMPARE(job->repositoryForCacheDirectory(m_temp->filePath(QLatin1String("CACHE/"))
            + QFileInfo(fromDefault->path()).fileName()), Repository());
    }

    void destructionClearsOnlyATemporaryCache_data()
    {
        QTest::addColumn<bool>("persistent");
        QTest::newRow("persistent") << true;
        QTest::newRow("not persistent") << false;
    }

    void destructionClearsOnlyATemporaryCache()
    {
        QFETCH(bool, persistent);
        const QString cachePath = m_temp->filePath(QLatin1String("cache"));
        QString itemPath;
        {
            auto job = jobWithCache(persistent);
            QVERIFY(job);
            Metadata *item = cachedItem(job.get(), QLatin1String("one"), repository("http://h/r"), true);
            QVERIFY(item);
            // Copied because the item does not outlive the job's cache, while the checks below run
            // after the job is destroyed.
            itemPath = item->path();
        }
        QCOMPARE(QFileInfo::exists(itemPath), persistent);
        QCOMPARE(QFileInfo::exists(cachePath), persistent);
    }

    void extractionThenCacheUpdateFinishTheRun()
    {
        auto job = jobWithCache();
        QVERIFY(job);
        const QString itemDir = m_temp->filePath(QLatin1String("fetched"));
        const QByteArray package = "<PackageUpdate><Name>pkg</Name><Script>s.qs</Script></PackageUpdate>";
        writeFile(itemDir + QLatin1String("/Updates.xml"), updatesXml(package));
        auto *item = new Metadata(itemDir);
        item->setRepository(repository("http://h/r"));
        item->setAvailableFromDefaultRepository(true);
        // Planted under its directory, as a finished download would leave it; the cache update
        // after the extraction picks it up from here.
        job->m_fetchedMetadata.insert(itemDir, item);

        const QString archive = metaArchive(QLatin1String("pkg-1-meta.7z"), { ArchiveTest::fileEntry("pkg/s.qs", "script") });
        QSignalSpy finished(job.get(), &Job::finished);
        QSignalSpy info(job.get(), &Job::infoMessage);
        job->startUnzipTask(archive, itemDir);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->processedAmount(), quint64(100));
        QCOMPARE(info.last().at(1).toString(), QLatin1String("Updating local cache with 1 new items..."));
        QVERIFY(job->m_fetchedMetadata.isEmpty());
        QVERIFY(job->m_unzipTasks.isEmpty());
        // The cache now holds the very object planted above, not a copy.
        QCOMPARE(job->metadata(), QList<Metadata *> { item });
        QVERIFY(!QFileInfo::exists(archive));
    }

    void failedExtractionFinishesTheRun()
    {
        auto job = jobWithCache();
        QVERIFY(job);
        const QString archive = m_temp->filePath(QLatin1String("broken.7z"));
        writeFile(archive, "not an archive");
        QSignalSpy finished(job.get(), &Job::finished);
        // A failure must also remove the task and emit finished, or whoever waits for the job
        // would never return.
        job->startUnzipTask(archive, m_temp->filePath(QLatin1String("item")));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), int(ExtractionError));
        QVERIFY(job->errorString().startsWith(QLatin1String("Error while extracting archive")));
        QVERIFY(job->m_unzipTasks.isEmpty());
    }

    // An extraction of an earlier run ends after the job moved on: it neither
    // finishes the job nor starts the cache update of the new run.
    void staleExtractionsChangeNothing_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<bool>("compressedReset");
        QTest::newRow("succeeding, after reset") << false << false;
        QTest::newRow("failing, after reset") << true << false;
        QTest::newRow("succeeding, after compressed reset") << false << true;
        QTest::newRow("failing, after compressed reset") << true << true;
    }

    void staleExtractionsChangeNothing()
    {
        QFETCH(bool, broken);
        QFETCH(bool, compressedReset);
        auto job = jobWithCache();
        QVERIFY(job);
        QString archive = m_temp->filePath(QLatin1String("meta.7z"));
        if (broken)
            writeFile(archive, "broken");
        else
            archive = metaArchive(QLatin1String("meta.7z"), { ArchiveTest::fileEntry("pkg/a", "a") });
        QSignalSpy finished(job.get(), &Job::finished);
        {
            // Keeps the extraction queued until the job has been reset, so its result is certain
            // to arrive late.
            PoolGate gate;
            job->startUnzipTask(archive, m_temp->filePath(QLatin1String("item")));
            if (compressedReset)
                job->resetCompressedFetch();
            else
                job->reset();
            gate.release();
            // Drained while the gate still exists, so the blocking task is done with the semaphore
            // before it is destroyed.
            PoolGate::drain();
        }
        QCOMPARE(finished.count(), 0);
        QCOMPARE(job->error(), 0);
        QVERIFY(job->m_unzipTasks.isEmpty());
        QVERIFY(!job->m_updateCacheTask);

        // The next run is not held back by it.
        const QString next = metaArchive(QLatin1String("next.7z"), { ArchiveTest::fileEntry("pkg/b", "b") });
        job->startUnzipTask(next, m_temp->filePath(QLatin1String("item2")));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_MetadataJob)

#include "tst_metadatajob.moc"
