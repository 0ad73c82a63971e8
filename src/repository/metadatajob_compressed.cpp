/*
 * Unpacks compressed repositories on the thread pool and hands each one on as a plain local
 * repository. startCompressedFetch picks the enabled ones from the settings and starts one
 * extraction each; every end is tested as a repository and, if it passes, queued in
 * m_pendingUpdatesFiles. The last end of the run starts the description download through
 * startXMLTask, from where the ordinary fetch goes on. Ends are matched to their run by the
 * generation number stored on each watcher, so those left over from an earlier run change nothing.
 */
#include "metadatajob.h"

#include "globals.h"
#include "joberror.h"
#include "metadatajob_tasks.h"
#include "packagemanagercore.h"
#include "testrepository.h"
#include "unziparchivetask.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

namespace Tessel {

using namespace MetadataJobTasks;

namespace {

// A void future carries no result, so the watcher itself remembers which archive it unpacks and
// where to.
const char scArchiveProperty[] = "orvoArchive";
const char scDirectoryProperty[] = "orvoDirectory";

// A new kept directory below the system's temporary path; empty on failure.
QString keptTemporaryDirectory(const QString &prefix)
{
    QTemporaryDir directory(QDir::tempPath() + QLatin1Char('/') + prefix + QLatin1String("-XXXXXX"));
    if (!directory.isValid())
        return QString();
    // Without this the destructor would delete the directory as the function returns its path.
    directory.setAutoRemove(false);
    return directory.path();
}

} // namespace

void MetadataJob::startCompressedFetch()
{
    resetCompressedFetch();
    Settings &settings = m_core->settings();
    // The loop below walks this copy while it replaces the set in the settings.
    const QSet<Repository> temporaries = settings.temporaryRepositories();
    QSet<Repository> compressed;
    for (const Repository &repository : temporaries) {
        if (repository.isCompressed())
            compressed.insert(repository);
    }
    // All compressed repositories are judged before the first extraction starts, so a refusal
    // leaves no task running.
    const QString untrusted = untrustedLocalRepository(compressed);
    if (!untrusted.isEmpty()) {
        emitFinishedWithError(DownloadError, untrusted);
        return;
    }
    for (const Repository &repository : temporaries) {
        if (!repository.isCompressed() || !repository.isEnabled())
            continue;
        startUnzipRepositoryTask(repository);
        // Unpacked at most once per configuration.
        QSet<Repository> current = settings.temporaryRepositories();
        // Set elements cannot be changed in place, so the entry is taken out and a disabled copy
        // put in. The set is read afresh on each pass because the previous pass may have stored a
        // new one.
        if (current.remove(repository)) {
            Repository disabled = repository;
            disabled.setEnabled(false);
            current.insert(disabled);
            settings.setTemporaryRepositories(current, true);
        }
    }
    // With no extraction running no end would ever arrive, so the job has to finish here.
    if (!hasTasksOfGeneration(m_unzipRepositoryTasks, m_generation)) {
        emitFinished();
        return;
    }
    setTotalAmount(0);
    emit infoMessage(this, tr("Unpacking compressed repositories. This may take a while..."));
}

void MetadataJob::startUnzipRepositoryTask(const Repository &repository)
{
    const QString directory = keptTemporaryDirectory(QLatin1String("compressedRepo"));
    if (directory.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
        return;
    }
    m_tempPathDeleter.add(directory);
    const QString archive = repository.url().toLocalFile();
    auto *task = new UnzipArchiveTask(archive, directory);
    auto *watcher = new QFutureWatcher<void>();
    watcher->setProperty(generationProperty(), m_generation);
    watcher->setProperty(scArchiveProperty, archive);
    watcher->setProperty(scDirectoryProperty, directory);
    // Registered and connected before the future is set, so that even an extraction that ends at
    // once finds its entry and reaches the handler.
    m_unzipRepositoryTasks.insert(watcher, task);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher] { unzipRepositoryTaskEnded(watcher); });
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
    watcher->setFuture(runTask<void>(task));
}

void MetadataJob::unzipRepositoryTaskFinished()
{
    // QFutureWatcher<void> has no meta object of its own, so qobject_cast cannot be used here. A
    // call that no watcher sent does nothing.
    if (auto *watcher = dynamic_cast<QFutureWatcher<void> *>(sender()))
        unzipRepositoryTaskEnded(watcher);
}

void MetadataJob::unzipRepositoryTaskEnded(QFutureWatcher<void> *watcher)
{
    const auto entry = m_unzipRepositoryTasks.constFind(watcher);
    // Ends of an earlier run stay for resetCompressedFetch to release.
    if (entry == m_unzipRepositoryTasks.cend()
        || watcher->property(generationProperty()).toULongLong() != m_generation) {
        return;
    }
    int code = 0;
    QString text;
    // One failed extraction ends the whole run, including the archives still being unpacked.
    if (!taskSucceeded<UnzipArchiveException>(watcher, ExtractionError, DownloadError,
            tr("Unknown exception during extracting."), &code, &text)) {
        reset();
        emitFinishedWithError(code, text);
        return;
    }

    // Read now, because the watcher is given up before the archive path is needed again.
    const QString archive = watcher->property(scArchiveProperty).toString();
    Repository unpacked(QUrl::fromLocalFile(watcher->property(scDirectoryProperty).toString()),
        false, true);
    unpacked.setEnabled(true);

    // The test waits in a local event loop: other ends may run nested meanwhile.
    const quint64 generation = m_generation;
    TestRepository test(m_core);
    test.setRepository(unpacked);
    test.start();
    test.waitForFinished();

    // Looked up again by key: ends that ran nested during the test may have changed the hash,
    // which makes the iterator from above unusable.
    delete m_unzipRepositoryTasks.take(watcher);
    watcher->deleteLater();
    // A reset or new start during the test has taken over the job; this result belongs to nobody
    // any more.
    if (generation != m_generation)
        return;

    const bool testFailed = test.error() != 0;
    if (testFailed) {
        // The unpacked repository does not know its origin, so the entry to drop is found by
        // comparing the archive path.
        QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        for (auto it = temporaries.begin(); it != temporaries.end();) {
            if (it->url().toLocalFile() == archive)
                it = temporaries.erase(it);
            else
                ++it;
        }
        m_core->settings().setTemporaryRepositories(temporaries, false);
    } else {
        // The description gets a directory of its own, apart from the unpacked repository it is
        // copied from.
        const QString directory = makeDescriptionDirectory();
        if (directory.isEmpty()) {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
        } else {
            m_tempPathDeleter.add(directory);
            FileTaskItem item(unpacked.url().toString() + QLatin1String("/Updates.xml"),
                directory + QLatin1String("/Updates.xml"));
            item.insert(UserRole, QVariant::fromValue(unpacked));
            m_pendingUpdatesFiles.append(item);
        }
    }

    // Counted after this watcher has left the hash, so it speaks of the other extractions only.
    const bool running = hasTasksOfGeneration(m_unzipRepositoryTasks, m_generation);
    // Checked before the failure branch: if the last archive fails its test but an earlier one has
    // queued its description, the fetch goes on with that one. A failure while others still run
    // ends the job with an error.
    if (!m_pendingUpdatesFiles.isEmpty() && !running) {
        // Rounds up: with a batch size of 1000, 1000 descriptions make one batch and 1001 make
        // two.
        m_totalBatches = int((m_pendingUpdatesFiles.count() + m_batchSize - 1) / m_batchSize);
        m_currentBatch = 0;
        startXMLTask();
    } else if (testFailed) {
        emitFinishedWithError(DownloadError, test.errorString());
        // Later ends belong to this finished run and start nothing.
        ++m_generation;
    } else if (!running && m_pendingUpdatesFiles.isEmpty()) {
        emitFinished();
    }
}

} // namespace Tessel
