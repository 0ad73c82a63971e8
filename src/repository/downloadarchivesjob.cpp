/*
 * Turns a list of archives into downloads and reports them as one job. doStart leads to
 * fetchArchives, which lets setupDownloaders sort the archives into one FileDownloader per URL
 * scheme and then starts them. Their signals come back through queued connections: registerFile
 * makes an archive readable as a resource, and the completion slots wait until every downloader is
 * done. Progress signals only arm a short timer, whose timerEvent sums the bytes of all
 * downloaders and builds the status line. m_canceled makes signals that arrive late harmless where
 * they would register a file or report a second error.
 */
#include "downloadarchivesjob.h"

#include "binaryformatenginehandler.h"
#include "downloadurls.h"
#include "filedownloader.h"
#include "filedownloaderfactory.h"
#include "filetaskobserver.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QTimerEvent>
#include <QtCore/QUrl>
#include <QtNetwork/QAuthenticator>

namespace Tessel {

using LumoUpdater::FileDownloader;

namespace {

const char Context[] = "Tessel::DownloadArchivesJob";
// Added to a declared size to form the limit of an item: 1000000 declared bytes allow 1065536.
constexpr qint64 ArchiveSizeMargin = 64 * 1024;

} // namespace

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core, const QString &objectName)
    : Job(core)
    , m_core(core)
{
    setCapabilities(Cancelable);
    setObjectName(objectName);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->deleteLater();
}

void DownloadArchivesJob::setArchivesToDownload(const ArchiveDownloads &archives)
{
    m_archivesToDownload = archives;
}

void DownloadArchivesJob::setExpectedTotalSize(quint64 total)
{
    m_expectedTotalSize = total;
}

void DownloadArchivesJob::doStart()
{
    // The base of the transfer rate in statusText.
    m_startTime.start();
    m_downloadedArchivesCount = 0;
    fetchArchives();
}

void DownloadArchivesJob::doCancel()
{
    // Set before the reset, so that an abort the downloaders may signal is ignored in
    // downloadAborted and the job ends with the cancel error alone.
    m_canceled = true;
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->reset();
    emitFinishedWithError(1, tr("Download canceled."));
}

void DownloadArchivesJob::fetchArchives()
{
    // Nothing to download is a success, not an error.
    if (m_archivesToDownload.isEmpty()) {
        emitFinished();
        return;
    }
    if (!setupDownloaders())
        return;
    // Started only after every archive has passed setupDownloaders: an unsupported scheme in the
    // last one is reported before any transfer begins.
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->download(FileDownloader::Sha1Files);
}

// False means that the job has already been finished with an error; the caller only has to return.
bool DownloadArchivesJob::setupDownloaders()
{
    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    for (const ArchiveDownload &archive : std::as_const(m_archivesToDownload)) {
        // The query goes behind the suffix, as part of the URL and not of the file name: a.7z with
        // the query x=1 is asked for as a.7z.sha1?x=1.
        QString source = withSha1Suffix(archive.url.toString());
        if (!query.isEmpty())
            source += QLatin1Char('?') + query;
        const QUrl url(source);
        const QString scheme = url.scheme();
        FileDownloader *downloader = m_downloaders.value(scheme);
        if (!downloader) {
            downloader = LumoUpdater::FileDownloaderFactory::instance().create(scheme, this);
            // Only a downloader that exists enters the hash, so the loops over m_downloaders need
            // no null check.
            if (downloader) {
                downloader->setPackageManagerCore(m_core);
                m_downloaders.insert(scheme, downloader);
            }
        }
        if (!downloader) {
            const QString text = tr("Scheme %1 not supported (URL: %2).").arg(scheme, displayUrl(url));
            emit outputTextChanged(text);
            finishWithError(text);
            return false;
        }

        // The archive name becomes a path below the target directory.
        if (archive.targetDirectory.isEmpty() || !isPlainPathSegment(archive.archiveName)
            || !QDir().mkpath(archive.targetDirectory)) {
            // Reached for an empty directory, a name that is not a plain segment or a failed
            // mkpath. An existing directory counts as success there, so archives can share one.
            finishWithError(tr("Cannot create the download directory for archive \"%1\" of component %2.")
                                .arg(archive.archiveName, archive.displayName));
            return false;
        }

        // A file URL is handed on as a local path, others as URL text. The item names the checksum
        // file, in source and target alike.
        FileTaskItem item(scheme == QLatin1String("file") ? url.toLocalFile() : url.toString(),
            archive.targetDirectory + QLatin1Char('/') + archive.archiveName + QLatin1String(".sha1"));
        item.insert(Name, archive.resourceName);
        item.insert(DisplayName, archive.displayName);
        // No archive is larger than its component's declared download size; a little slack
        // for rounding. Without a declared size only the stall rules bound the download.
        item.insert(SizeLimit, archive.declaredSize > 0 ? archive.declaredSize + ArchiveSizeMargin
                                                        : qint64(-1));
        QAuthenticator authenticator;
        authenticator.setUser(archive.userName);
        authenticator.setPassword(archive.password);
        item.insert(Authenticator, QVariant::fromValue(authenticator));
        downloader->addFileItem(item);
    }

    // Connected after the loop, once per downloader however many archives share it. Queued, so
    // that a slot that finishes the job does not run inside the downloader's own code.
    for (FileDownloader *downloader : std::as_const(m_downloaders)) {
        connect(downloader, &FileDownloader::downloadAborted, this,
                &DownloadArchivesJob::downloadAborted, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::setProcessedAmount, this,
                &DownloadArchivesJob::setTotalProcessedAmount, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::sha1DownloadFinished, this,
                &DownloadArchivesJob::sha1DownloadFinished, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::registerFile, this,
                &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::fileDownloaded, this,
                &DownloadArchivesJob::fileDownloaded, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::retryFileDownload, this,
                &DownloadArchivesJob::retryFileDownload, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::downloadCompleted, this,
                &DownloadArchivesJob::downloadCompleted, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::networkDisconnected, this,
                &DownloadArchivesJob::networkDisconnected, Qt::QueuedConnection);
    }
    return true;
}

void DownloadArchivesJob::registerFile(const FileTaskItem &item)
{
    // A queued signal can still arrive after a cancel, or after downloadCompleted has emptied the
    // list; nothing may be registered then.
    if (m_canceled || m_archivesToDownload.isEmpty())
        return;
    ++m_downloadedArchivesCount;
    // A pending progress update is dropped; the next progress signal arms a new one.
    if (m_progressTimerId) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
    }
    // Registered before the signals go out, so their receivers can already use the resource.
    BinaryFormatEngineHandler::instance()->registerResource(item.value(Name).toString(), item.target());
    emit hashDownloadReady(withSha1Suffix(item.target()));
    emit fileDownloadReady(item.target());
}

void DownloadArchivesJob::fileDownloaded(const QString &fileName, const QString &componentName)
{
    emit outputTextChanged(tr("Archive \"%1\" downloaded for component %2.").arg(fileName, componentName));
}

void DownloadArchivesJob::setTotalProcessedAmount()
{
    startProgressTimer();
}

void DownloadArchivesJob::networkDisconnected()
{
    startProgressTimer();
}

void DownloadArchivesJob::startProgressTimer()
{
    // One timer at most is pending, so any number of progress signals within 300 ms leads to a
    // single update.
    if (!m_progressTimerId)
        m_progressTimerId = startTimer(300, Qt::CoarseTimer);
}

void DownloadArchivesJob::retryFileDownload(const QString &fileName)
{
    // Stays set for the rest of the job: bytes received twice can lift the sum above the total,
    // and timerEvent then explains it.
    m_redownloading = true;
    emit outputTextChanged(tr("Hash verification error while downloading %1. This can be a temporary "
                              "error, retrying download.").arg(fileName));
}

void DownloadArchivesJob::downloadCompleted()
{
    // Each downloader reports its own end; with two schemes the first report returns here and the
    // second finishes the job.
    for (FileDownloader *downloader : std::as_const(m_downloaders)) {
        if (!downloader->dataDownloded())
            return;
    }
    emitFinished();
    m_archivesToDownload.clear();
}

void DownloadArchivesJob::sha1DownloadFinished()
{
    for (FileDownloader *downloader : std::as_const(m_downloaders)) {
        if (!downloader->sha1Downloded())
            return;
    }
    // The total is set once the last downloader has its checksum files. While it is 0, timerEvent
    // reports no progress and the status line shows only the amount.
    setTotalAmount(m_expectedTotalSize);
}

void DownloadArchivesJob::downloadAborted(JobError error, const QString &errorStr)
{
    // After a cancel the job has already finished with its own error.
    if (!m_canceled)
        emitFinishedWithError(error, errorStr);
}

void DownloadArchivesJob::finishWithError(const QString &errorStr)
{
    emitFinishedWithError(DownloadError, errorStr);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressTimerId || !m_progressTimerId)
        return;
    // The timer serves one update; with no further progress signals it does not keep ticking.
    killTimer(m_progressTimerId);
    m_progressTimerId = 0;

    quint64 amount = 0;
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        amount += downloader->bytesReceived();
    setProcessedAmount(amount);

    const quint64 total = totalAmount();
    // More bytes than the total would give a progress above 1, so neither progress nor a status
    // line goes out, at most the note on redownloading.
    if (total != 0 && processedAmount() > total) {
        if (m_redownloading)
            emit downloadStatusChanged(tr("Redownloading packages due to previous verification errors."));
        return;
    }
    if (total != 0)
        emit progressChanged(double(processedAmount()) / double(total));
    onDownloadStatusChanged(amount);
}

void DownloadArchivesJob::onDownloadStatusChanged(quint64 bytes)
{
    if (m_canceled)
        return;
    const qint64 elapsed = m_startTime.isValid() ? m_startTime.elapsed() : 0;
    const QString status = statusText(bytes, totalAmount(), elapsed, m_lastReportedBytes);
    // Stored after its use: statusText compares the amount with that of the previous line.
    m_lastReportedBytes = bytes;
    emit downloadStatusChanged(status);
}

QString DownloadArchivesJob::statusText(quint64 bytes, quint64 total, qint64 elapsed, quint64 lastReported)
{
    QString text;
    if (total != 0)
        text = transferAmountText(Context, qint64(bytes), qint64(total));
    else if (bytes != 0)
        text = tr("%1 downloaded.").arg(humanReadableSize(qint64(bytes)));

    // The average since the start, in whole seconds and only after 8 s, when it has settled.
    // 20000000 bytes after 10500 ms count as 10 s and give 2000000 bytes per second; of a total of
    // 50000000 the remaining 30000000 then take 15 s.
    quint64 rate = 0;
    if (elapsed > 8000)
        rate = bytes / quint64(elapsed / 1000);

    // No new bytes since the previous line means a standstill, for which the average would promise
    // a false end. A rate of 0 must not reach the division.
    if (total != 0 && rate != 0 && bytes != lastReported)
        text += remainingTimeText(Context, (qint64(total) - qint64(bytes)) / qint64(rate));
    else
        text += tr(" - unknown time remaining.");
    return tr("Downloading: ") + text;
}

} // namespace Tessel
