/*
 * Drives a download in two phases: checksum files first, then the data files, whose digests are
 * compared with the expected ones. Each phase runs in chunks: when a task's future finishes, a
 * watcher slot stores the results and calls doDownload() again, and a false return ends the phase.
 * Both phases share one queue of pending items, which the checksum results refill for the data
 * phase and failed verifications refill for another round. Exceptions from a task surface in the
 * slots and go to handleTaskFailure(), which aborts unless new proxy credentials allow the
 * checksum chunk to run again.
 */
#include "filedownloader.h"

#include "abstractfiletask.h"
#include "downloadurls.h"
#include "filedownloaderproxyfactory.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "taskexception.h"

#include <QtCore/QException>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>

namespace LumoUpdater {

using namespace Tessel;

struct FileDownloader::Private
{
    QString scheme;
    PackageManagerCore *core = nullptr;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    QList<FileTaskItem> pendingItems;
    quint64 bytesReceived = 0;
    // The base that setProgress() adds to the byte count of the running chunk.
    quint64 bytesOfFinishedChunks = 0;
    bool dataDownloaded = false;
    bool sha1Downloaded = false;
    bool aborted = false;
    int verificationAttempts = 3;

    std::unique_ptr<AbstractFileTask> sha1Task;
    std::unique_ptr<AbstractFileTask> dataTask;
    // Copy of the items in the running checksum chunk. They have already left pendingItems, so
    // this is what a repeat with new proxy credentials is built from.
    QList<FileTaskItem> sha1Chunk;
};

namespace {

int chunkSizeFromEnvironment()
{
    // Unset, non-numeric, zero and negative values all give 100: "25" yields 25, "-5" yields 100.
    const QByteArray value = qgetenv("ORVO_DOWNLOAD_SIZE");
    if (value.isEmpty())
        return 100;
    bool ok = false;
    const int size = QString::fromLocal8Bit(value).toInt(&ok, 10);
    return ok && size > 0 ? size : 100;
}

} // namespace

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
    , m_chunkSize(chunkSizeFromEnvironment())
{
    // The queued call in download() passes its argument under this name, and Qt must know the type
    // to copy it into the event.
    qRegisterMetaType<FileDownloader::DownloadType>("DownloadType");
    qRegisterMetaType<FileTaskItem>();
    qRegisterMetaType<JobError>();
    d->scheme = scheme;
    connect(&m_sha1Watcher, &QFutureWatcherBase::finished, this, &FileDownloader::shaDownloadTaskFinished);
    connect(&m_dataWatcher, &QFutureWatcherBase::finished, this, &FileDownloader::archiveDownloadTaskFinished);
}

FileDownloader::~FileDownloader()
{
    // Disconnect before waiting, or a task that ends during the wait could still call a slot on an
    // object being destroyed.
    m_sha1Watcher.disconnect(this);
    m_dataWatcher.disconnect(this);
    // A running task must outlive its future.
    resetTasks();
}

void FileDownloader::download(DownloadType type)
{
    // Queued, so the caller gets control back first and the work starts from the event loop of
    // this object's thread.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection, Q_ARG(DownloadType, type));
}

void FileDownloader::resetTasks()
{
    for (QFutureWatcher<FileTaskResult> *watcher : { &m_sha1Watcher, &m_dataWatcher }) {
        watcher->cancel();
        // waitForFinished() rethrows what the task threw. The result no longer matters here, and
        // an exception leaving the destructor would end the program.
        try {
            watcher->waitForFinished();
        } catch (...) {
        }
    }
}

void FileDownloader::addFileItem(const FileTaskItem &item)
{
    d->pendingItems.append(item);
}

void FileDownloader::addFileItems(const QList<FileTaskItem> &items)
{
    // Replaces whatever is pending, while addFileItem() appends.
    d->pendingItems = items;
}

QList<FileTaskItem> FileDownloader::fileItems() const
{
    return d->pendingItems;
}

void FileDownloader::resetFileItems()
{
    d->pendingItems.clear();
}

// Takes the next chunk off the front of the queue, so each call moves on: 250 items at a chunk
// size of 100 come out as 100, 100 and 50, then as empty lists.
QList<FileTaskItem> FileDownloader::fileItemsInChunks()
{
    const qsizetype count = qMin<qsizetype>(d->pendingItems.size(), m_chunkSize);
    const QList<FileTaskItem> chunk = d->pendingItems.mid(0, count);
    d->pendingItems.remove(0, count);
    return chunk;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

void FileDownloader::setPackageManagerCore(PackageManagerCore *core)
{
    d->core = core;
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    // The caller owns the clone; the factory held here is never handed out.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Takes ownership and deletes the previous factory, so don't pass the pointer that is already
    // held.
    d->proxyFactory.reset(factory);
}

quint64 FileDownloader::bytesReceived() const
{
    return d->bytesReceived;
}

bool FileDownloader::isDownloadAborted() const
{
    return d->aborted;
}

void FileDownloader::setDownloadAborted(JobError error, const QString &errorString)
{
    // Set before the signal, so that a directly connected slot already sees isDownloadAborted() as
    // true.
    d->aborted = true;
    emit downloadAborted(error, errorString);
}

void FileDownloader::setDownloadCompleted()
{
    d->dataDownloaded = true;
    emit downloadCompleted(d->scheme);
}

bool FileDownloader::dataDownloded() const
{
    return d->dataDownloaded;
}

void FileDownloader::setDataDownloded(bool downloaded)
{
    d->dataDownloaded = downloaded;
}

bool FileDownloader::sha1Downloded() const
{
    return d->sha1Downloaded;
}

void FileDownloader::setSha1Downloded(bool downloaded)
{
    d->sha1Downloaded = downloaded;
}

void FileDownloader::setProgress(quint64 bytes)
{
    // With 300 bytes from finished chunks, a report of 50 from the running one gives 350.
    d->bytesReceived = bytes + d->bytesOfFinishedChunks;
    emit setProcessedAmount();
}

// Takes ownership of the task and starts it. Storing it destroys the previous task of the same
// kind, so that one's future must have finished by then.
void FileDownloader::runFileTask(AbstractFileTask *task, DownloadType type)
{
    d->dataDownloaded = false;
    if (type == DataFiles) {
        d->dataTask.reset(task);
        m_dataWatcher.setFuture(runTask(task));
    } else {
        d->sha1Chunk = task->taskItems();
        d->sha1Task.reset(task);
        m_sha1Watcher.setFuture(runTask(task));
    }
}

void FileDownloader::shaDownloadTaskFinished()
{
    try {
        const QFuture<FileTaskResult> future = m_sha1Watcher.future();
        // Must come before the isCanceled() check: an exception also cancels the future, and
        // results() is what rethrows it. Checking first would lose the failure silently.
        m_sha1Results.append(future.results());
        if (future.isCanceled())
            return; // reset, not failed: a failure raised above
        if (doDownload(Sha1Files))
            return;

        resetFileItems();
        // The data queue is built from the results of all checksum chunks, with the suffix taken
        // off source and target: "a.7z.sha1" becomes "a.7z".
        for (const FileTaskResult &result : std::as_const(m_sha1Results)) {
            FileTaskItem item = result.taskItem();
            item.insert(SourceFile, withoutSha1Suffix(item.source()));
            item.insert(TargetFile, withoutSha1Suffix(item.target()));
            addFileItem(item);
        }
        setSha1Downloded(true);
        emit sha1DownloadFinished();
        doDownload(DataFiles);
    } catch (...) {
        handleTaskFailure(std::current_exception(), true);
    }
}

void FileDownloader::archiveDownloadTaskFinished()
{
    try {
        const QFuture<FileTaskResult> future = m_dataWatcher.future();
        m_dataResults.append(future.results());
        if (future.isCanceled())
            return;
        // Has to happen before the next chunk starts, since its progress counts from zero again
        // and is added to this base.
        d->bytesOfFinishedChunks = d->bytesReceived;
        if (doDownload(DataFiles))
            return;

        // Reached once no data chunk is left, so one pass checks the results of the whole round.
        QList<FileTaskItem> retry;
        for (const FileTaskResult &result : std::as_const(m_dataResults)) {
            FileTaskItem item = result.taskItem();
            const QByteArray downloaded = result.checkSum().toHex();
            const QByteArray expected = item.value(Checksum).toByteArray();
            // toHex() writes lower case and checksumFromFileContent() lowers the expected digest,
            // so the case used in the checksum file doesn't matter.
            if (checksumFromFileContent(expected) == downloaded) {
                emit registerFile(item);
                continue;
            }
            // The suffix goes back on because a retry starts with the checksum phase, which strips
            // it again: the checksum file itself may have been the bad one.
            item.insert(SourceFile, withSha1Suffix(item.source()));
            item.insert(TargetFile, withSha1Suffix(item.target()));
            retry.append(item);
            // One text: the stream would put a blank between its parts.
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("Hash verification error while downloading %1. This can be a temporary error, "
                      "retrying download.").arg(displayUrl(item.source()))
                   + QLatin1String("\n\n")
                   + tr("Expected: %2 ").arg(QString::fromLatin1(expected)) + QLatin1Char('\n')
                   + tr("Downloaded: %3").arg(QString::fromLatin1(downloaded));
        }

        if (retry.isEmpty()) {
            setDownloadCompleted();
            return;
        }
        // The counter is compared before it drops: at 3 and 2 another round starts, at 1 the
        // download aborts. The third failing round is therefore the last.
        if (d->verificationAttempts-- <= 1) {
            setDownloadAborted(DownloadError, tr("Cannot verify Hash"));
            return;
        }
        // Both lists grow across chunks. Left uncleared, they would queue verified files again and
        // compare the old mismatches once more.
        m_sha1Results.clear();
        m_dataResults.clear();
        // Holds just the files that failed; those already registered are not fetched again.
        d->pendingItems = retry;
        for (const FileTaskItem &item : std::as_const(retry))
            emit retryFileDownload(QFileInfo(item.target()).fileName());
        doDownload(Sha1Files);
    } catch (...) {
        handleTaskFailure(std::current_exception(), false);
    }
}

// Returns true when new credentials were obtained and stored both here and in the core; without a
// core or a factory there is nothing to ask, and the caller aborts.
bool FileDownloader::askForProxyCredentials(const QNetworkProxy &proxy)
{
    if (!d->core)
        return false;
    std::unique_ptr<PackageManagerProxyFactory> factory(d->core->proxyFactory());
    if (!factory || !factory->askProxyCredentials(proxy))
        return false;
    // The following tasks of this downloader use the new credentials too.
    setProxyFactory(factory->clone());
    // Comes after the clone, because release() gives the factory up and leaves the local pointer
    // empty.
    d->core->setProxyFactory(factory.release());
    return true;
}

// Rethrows the stored exception to sort it by type. Handlers are tried from top to bottom, so one
// for a base type must stay below those for types derived from it. The flag is true just for the
// checksum phase, the one whose chunk is kept for a repeat.
void FileDownloader::handleTaskFailure(const std::exception_ptr &failure, bool proxyCredentialsMayHelp)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AuthenticationRequiredException &exception) {
        if (proxyCredentialsMayHelp && exception.type() == AuthenticationRequiredException::Proxy) {
            qCWarning(lcInstallerInstallLog).noquote() << exception.message();
            if (askForProxyCredentials(exception.proxy())) {
                // The chunk that failed goes again, ahead of the rest.
                d->pendingItems = d->sha1Chunk + d->pendingItems;
                doDownload(Sha1Files);
                return;
            }
            reset();
            setDownloadAborted(DownloadError, tr("Missing proxy credentials."));
            return;
        }
        setDownloadAborted(DownloadError, exception.message());
    } catch (const TaskException &exception) {
        setDownloadAborted(DownloadError, exception.message());
    } catch (const MetaDownloadException &exception) {
        setDownloadAborted(DownloadError, exception.message());
    } catch (const QUnhandledException &exception) {
        // Qt wraps an exception that is not a QException in this type; its what() is a plain char
        // string and needs converting.
        setDownloadAborted(DownloadError, QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        setDownloadAborted(DownloadError, tr("Unknown exception during download."));
    }
}

} // namespace LumoUpdater
