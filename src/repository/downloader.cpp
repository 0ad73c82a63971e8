/*
 * Fetches a list of items through one network access manager and reports each file with its SHA-1
 * into a future. download() connects and schedules, doDownload starts one request per item, and
 * m_downloads ties each reply to its Data: file, observer and limit. onReadyRead writes blocks and
 * onFinished closes and reports, while followRedirect and resumeDownload put a new reply in the
 * place of the old one. A no-data deadline and a rate window find stalled transfers and restart
 * them. Fatal errors go to the future, and the signal finished() ends the run.
 */
#include "downloader.h"

#include "downloadurls.h"
#include "globals.h"
#include "loggingutils.h"
#include "networkaccessmanager.h"
#include "networkreachability.h"
#include "pathutils.h"
#include "taskexception.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimerEvent>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkProxy>

#include <atomic>

namespace Tessel {

namespace {

// Runs of the real programs in tests shorten it through the environment.
int initialNoDataInterval()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORVO_DOWNLOAD_NO_DATA_MS", &ok);
    // Zero, a negative number and text that is no number all fall back to 30 seconds.
    return ok && value > 0 ? value : 30000;
}

// Shared by all engines and atomic, because a setter may run in another thread than a download.
std::atomic<int> s_noDataInterval { initialNoDataInterval() };
std::atomic<qint64> s_minimumRate { 1024 };
std::atomic<int> s_rateWindow { 60000 };
std::atomic<qint64> s_descriptionSizeLimit { qint64(512) * 1024 * 1024 };

// port() is -1 when the URL names none, so a URL with an explicit default port counts as another
// origin than the same one without it. followRedirect then drops the credentials.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// A repository's description: without it the task goes on, the repository is missing.
bool isDescription(const FileTaskItem &item)
{
    return item.source().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive);
}

QString networkErrorText(const FileTaskItem &item, const QString &reason)
{
    // The reason loses its own full stop because the sentence adds one.
    return Downloader::tr("Network error while downloading '%1': %2.")
        .arg(displayUrl(item.source()), withoutFullStop(reason));
}

bool isRedirectScheme(const QString &scheme)
{
    // Local files are left out: a server must not point the download at a file of this machine.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("ftp");
}

} // namespace

Data::Data(const FileTaskItem &item)
    : taskItem(item)
    , observer(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1))
{}

// The no-data interval is copied here, so a later setNoDataInterval reaches only engines made
// after it. The rate settings are read anew at each check.
Downloader::Downloader()
    : m_nam(new NetworkAccessManager(this))
    , m_timeout(s_noDataInterval)
{
    // The tick notices a cancel within about a second even when no data arrives, and drives the
    // rate check.
    m_timeoutTimer.setInterval(1000);
}

Downloader::~Downloader()
{
    for (auto &entry : m_downloads) {
        QNetworkReply *reply = entry.first;
        // Disconnected before the abort, which emits signals at once and would otherwise enter the
        // slots of an object being destroyed.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    stopDownloadDeadlineTimer();
    m_downloads.clear();
}

void Downloader::setNoDataInterval(int milliseconds)
{
    s_noDataInterval = milliseconds;
}

int Downloader::noDataInterval()
{
    return s_noDataInterval;
}

void Downloader::setMinimumRate(qint64 bytesPerSecond, int windowMilliseconds)
{
    s_minimumRate = bytesPerSecond;
    s_rateWindow = windowMilliseconds;
}

void Downloader::setDescriptionSizeLimit(qint64 bytes)
{
    s_descriptionSizeLimit = bytes;
}

qint64 Downloader::sizeLimit(const FileTaskItem &item)
{
    // Without a target the path of the URL decides. The query is not part of it, so a checksum
    // file is recognised behind one too.
    const QString target = item.target().isEmpty() ? QUrl(item.source()).path() : item.target();
    if (target.endsWith(QLatin1String(".sha1")))
        return ChecksumSizeLimit;
    const QVariant declared = item.value(SizeLimit);
    // -1 switches the limit off in refuseOversize, and lower values are raised to it. An item that
    // declares nothing gets the limit for descriptions.
    if (declared.isValid())
        return qMax<qint64>(-1, declared.toLongLong());
    return s_descriptionSizeLimit;
}

void Downloader::download(QFutureInterface<FileTaskResult> &futureInterface,
                          const QList<FileTaskItem> &items, QNetworkProxyFactory *proxyFactory,
                          bool progressValueInBytes)
{
    m_items = items;
    // Kept as a pointer: the future interface must outlive the run.
    m_futureInterface = &futureInterface;
    m_progressValueInBytes = progressValueInBytes;

    m_futureInterface->reportStarted();
    m_futureInterface->setExpectedResultCount(items.count());

    // The access manager takes ownership of the factory.
    if (proxyFactory)
        m_nam->setProxyFactory(proxyFactory);

    connect(m_nam, &QNetworkAccessManager::authenticationRequired,
            this, &Downloader::onAuthenticationRequired);
    connect(m_nam, &QNetworkAccessManager::proxyAuthenticationRequired,
            this, &Downloader::onProxyAuthenticationRequired);
    connect(NetworkReachability::instance(), &NetworkReachability::reachabilityChanged,
            this, &Downloader::onReachabilityChanged);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &Downloader::onTimeout);

    // The requests start from the event loop, so no signal of the run is emitted inside this call.
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    m_timeoutTimer.start();
    m_rateWindow.start();
    m_rateWindowBytes = 0;
    runDownloadDeadlineTimer();

    for (const FileTaskItem &item : std::as_const(m_items)) {
        // A null reply means that an exception was already reported for an invalid URL; the
        // remaining items are not started.
        if (!startDownload(item))
            break;
    }
    // An empty list has no reply whose end would finish the run.
    if (m_items.isEmpty() || testCanceled())
        finishRun();
}

void Downloader::runDownloadDeadlineTimer()
{
    m_sinceData.start();
    m_timer.start(m_timeout, this);
}

QNetworkRequest Downloader::requestFor(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Redirects come back to followRedirect, which checks loops, schemes and credentials itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QNetworkReply *Downloader::startDownload(const FileTaskItem &item)
{
    const QUrl source(item.source(), QUrl::TolerantMode);
    if (!source.isValid()) {
        reportException(TaskException(tr("Invalid source URL \"%1\": %2")
            .arg(displayUrl(item.source()), source.errorString())));
        return nullptr;
    }

    if (lcServer().isDebugEnabled()
        && LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose
        && QFileInfo(source.fileName()).suffix() != QLatin1String("sha1")) {
        const QString host = source.host();
        const QString fileName = source.fileName();
        // The lookup serves the log alone and delays nothing. With this object as its context, the
        // answer is dropped when the engine is gone.
        QHostInfo::lookupHost(host, this, [host, fileName](const QHostInfo &info) {
            QStringList addresses;
            for (const QHostAddress &address : info.addresses())
                addresses.append(address.toString());
            qCDebug(lcServer) << "Using host:" << host << "for" << fileName << "\nIP:" << addresses;
        });
    }

    QNetworkReply *reply = m_nam->get(requestFor(source));
    // Bounded, so that a fast server cannot fill memory faster than the disk drains it.
    reply->setReadBufferSize(1024 * 1024);
    // The record is in the map before the signals are connected, as the slots look it up by reply.
    // Connecting after get() misses nothing, since the reply's signals come from the event loop.
    auto data = std::make_unique<Data>(item);
    data->sizeLimit = sizeLimit(item);
    m_downloads[reply] = std::move(data);
    connectNetworkReply(reply);
    return reply;
}

// The reply travels in the connection: sender() would search every connection
// to this engine, one per signal of every reply of the run.
void Downloader::connectNetworkReply(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError error) { errorOccurred(reply, error); });
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) { onDownloadProgress(reply, received, total); });
}

void Downloader::disconnectNetworkReply(QNetworkReply *reply)
{
    // The lambdas have this object as context, so this removes them as well as the slots.
    disconnect(reply, nullptr, this, nullptr);
}

void Downloader::disconnectUnfinishedDownloads()
{
    for (const auto &entry : m_downloads) {
        // Finished downloads stay in the map, because m_finished is compared with its size. They
        // need no more signals cut.
        if (!entry.second->observer->downloadFinished())
            disconnectNetworkReply(entry.first);
    }
}

bool Downloader::openTargetFile(Data *data)
{
    // Opened with the first data and then kept: a resumed download goes on in the same file at the
    // same position.
    if (data->file)
        return true;
    const QString target = data->taskItem.target();
    std::unique_ptr<QFile> file;
    if (target.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>();
        // The file must outlive its record, since the result hands its name on.
        temporary->setAutoRemove(false);
        if (!temporary->open()) {
            reportException(TaskException(tr("Cannot open file \"%1\" for writing: %2")
                .arg(native(temporary->fileName()), temporary->errorString())));
            return false;
        }
        file = std::move(temporary);
    } else {
        // isSymLink is asked separately because exists() follows a link and is false for a
        // dangling one.
        const QFileInfo info(target);
        // A link is refused as well: the download writes only where it was told.
        if (info.isSymLink() || (info.exists() && !info.isFile())) {
            reportException(TaskException(tr("Target file \"%1\" already exists but is not a file.")
                .arg(target)));
            return false;
        }
        file = std::make_unique<QFile>(target);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            reportException(TaskException(tr("Cannot open file \"%1\" for writing: %2")
                .arg(native(target), file->errorString())));
            return false;
        }
    }
    data->file = std::move(file);
    return true;
}

// An endless or oversized body must not fill the disk: the download fails at its limit.
bool Downloader::refuseOversize(Data *data, qint64 size)
{
    // A negative limit means none. An unknown size of -1 passes here too; writeBlock then checks
    // the bytes that really come. A size equal to the limit is allowed.
    if (data->sizeLimit < 0 || size <= data->sizeLimit)
        return false;
    // One oversized file ends the whole run, not only its own download.
    stopDownloadDeadlineTimer();
    reportException(TaskException(tr("Download of \"%1\" stopped: it is larger than its limit of %2 bytes.")
        .arg(displayUrl(data->taskItem.source())).arg(data->sizeLimit)));
    setDownloadResumed(false);
    emit finished();
    return true;
}

bool Downloader::writeBlock(Data *data, const char *block, qint64 length)
{
    // Checked before writing, with the size the file would reach: at a limit of 100 and position
    // 90, a block of 20 makes 110 and is refused, and the file stays at 90.
    if (refuseOversize(data, data->file->pos() + length))
        return false;
    m_rateWindowBytes += length;
    // A set, so later blocks of the same download change nothing. totalBytesTransfered sums over
    // it.
    m_receiving.insert(data);
    qint64 written = 0;
    while (written < length) {
        // A write may take less than it was given; the loop goes on from there, and no progress at
        // all counts as failure.
        const qint64 count = data->file->write(block + written, length - written);
        if (count <= 0) {
            reportException(TaskException(tr("Writing to file \"%1\" failed: %2")
                .arg(native(data->file->fileName()), data->file->errorString())));
            return false;
        }
        written += count;
    }
    data->observer->addSample(length);
    data->observer->addBytesTransfered(length);
    // The content of a checksum file is not hashed: it is the expected hash itself and is
    // collected in the observer until onFinished.
    if (data->file->fileName().endsWith(QLatin1String(".sha1"))) {
        // A checksum file may arrive in several blocks.
        QByteArray line = data->observer->expectedSha1();
        appendChecksumLine(&line, block, length);
        data->observer->setExpectedSha1(line);
    } else {
        data->observer->addCheckSumData(block, length);
    }
    return true;
}

Data *Downloader::record(QNetworkReply *reply) const
{
    // Null for a reply that was replaced or forgotten; each slot checks for it.
    const auto it = m_downloads.find(reply);
    return it == m_downloads.end() ? nullptr : it->second.get();
}

void Downloader::onReadyRead(QNetworkReply *reply)
{
    Data *data = record(reply);
    if (!data || testCanceled())
        return;

    if (!openTargetFile(data))
        return;
    if (!data->file->isOpen()) {
        reportException(TaskException(tr("File \"%1\" not open for writing: %2")
            .arg(data->file->fileName(), data->file->errorString())));
        return;
    }

    // Checked once, with the first data after a range request. Status 200 means that the server
    // sends the whole file again: the old bytes go, and the observer with them, because its hash
    // already contains them. Otherwise the new bytes continue the file.
    if (data->rangeRequested) {
        data->rangeRequested = false;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            qCDebug(lcServer) << "Download was resumed. Server does not support Range requests for"
                              << QUrl(data->taskItem.source()).fileName()
                              << "- restarting download the file from beginning.";
            data->file->seek(0);
            data->file->resize(0);
            data->observer = std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1);
        }
    }

    // Progress signals are throttled; a stall right after the first data must
    // still find the size the range request needs.
    if (data->observer->bytesToTransfer() <= 0) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            // The header counts only what this reply sends. With 400 of 1000 bytes already there,
            // a resumed reply announces 600, and 600 + 400 gives the full size again.
            data->observer->setBytesToTransfer(length.toLongLong()
                + (isDownloadResumed() ? data->observer->totalBytesDownloadedBeforeResume() : 0));
        }
    }
    // The body of a redirect is no part of the download: its announced size is not judged and it
    // reports no progress. writeBlock still bounds it, and followRedirect removes the file.
    const bool redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    if (!redirect && refuseOversize(data, data->observer->bytesToTransfer()))
        return;

    while (reply->bytesAvailable() > 0) {
        const qint64 read = reply->read(m_buffer.get(), BlockSize);
        if (read <= 0)
            break;
        // A false return has already reported its error.
        if (!writeBlock(data, m_buffer.get(), read))
            return;
        if (redirect)
            continue;
        if (m_progressValueInBytes) {
            emit progressChanged(totalBytesTransfered());
        } else {
            // Counts whole files: 3 finished of 8 give 37. The share of the current file appears
            // only in the text.
            m_futureInterface->setProgressValueAndText(m_finished * 100 / m_items.count(),
                                                       data->observer->progressText());
        }
    }
}

// Reported after every block: the finished downloads count as one sum, the
// rest are those that have received data, a few at a time.
quint64 Downloader::totalBytesTransfered() const
{
    quint64 total = m_finishedBytes;
    // A negative count would become a huge number in the unsigned sum, so it counts as 0.
    for (const Data *data : m_receiving)
        total += quint64(qMax<qint64>(0, data->observer->bytesTransfered()));
    return total;
}

void Downloader::onDownloadProgress(QNetworkReply *reply, qint64 bytesReceived, qint64 bytesTotal)
{
    if (Data *data = record(reply)) {
        FileTaskObserver *observer = data->observer.get();
        if (!isDownloadResumed()) {
            observer->setBytesToTransfer(bytesTotal);
            // For a first request the reply's own count replaces the sum kept by writeBlock. After
            // a restart the reply counts from 0 again, so the sum of writeBlock stays in force.
            observer->setBytesTransfered(bytesReceived);
        } else {
            // An unknown total of -1 is passed on unchanged; adding 400 earlier bytes would make
            // it a false size of 399.
            observer->setBytesToTransfer(bytesTotal < 0
                ? bytesTotal : bytesTotal + observer->totalBytesDownloadedBeforeResume());
        }
    }
    // The deadline moves when it comes, not with every block.
    m_sinceData.start();
}

void Downloader::onFinished(QNetworkReply *reply)
{
    // A failed reply emits this signal too; errorOccurred deals with it.
    if (reply->error() != QNetworkReply::NoError)
        return;
    Data *data = record(reply);
    if (!data)
        return;

    if (!testCanceled() && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        followRedirect(reply, data);
        return;
    }

    // The reply may end with data still unread in its buffer.
    if (reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && (!openTargetFile(data) || !writeBlock(data, rest.constData(), rest.size())))
            return;
    }
    // Empty when no byte was received, because the file is opened only with the first data.
    const QString fileName = data->file ? data->file->fileName() : QString();
    if (data->file) {
        // Buffered data reaches the disk here; a full disk must not pass as a download.
        if (!data->file->flush()) {
            reportException(TaskException(tr("Writing to file \"%1\" failed: %2")
                .arg(native(fileName), data->file->errorString())));
            return;
        }
        data->file->close();
    }

    // For a checksum file the collected hash travels on in the item of the result.
    if (!data->observer->expectedSha1().isEmpty())
        data->taskItem.insert(Checksum, data->observer->expectedSha1());
    data->observer->setDownloadFinished(true);
    // Moves the bytes from the receiving downloads to the finished sum, so that
    // totalBytesTransfered neither loses nor doubles them. A download without data was never in
    // the set.
    if (m_receiving.erase(data) != 0)
        m_finishedBytes += quint64(qMax<qint64>(0, data->observer->bytesTransfered()));
    m_futureInterface->reportResult(FileTaskResult(fileName, data->observer->checkSum(), data->taskItem));
    emit fileDownloaded(QFileInfo(fileName).fileName(), data->taskItem.value(DisplayName).toString());

    ++m_finished;
    // The map holds the finished downloads as well. Of 5 items with one description skipped, 4
    // remain, and the fourth finished one ends the run.
    if (m_finished == int(m_downloads.size()) || testCanceled())
        finishRun();
}

void Downloader::followRedirect(QNetworkReply *reply, Data *data)
{
    const QUrl from = reply->url();
    // The target may be relative to the URL that answered.
    const QUrl target = from.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    const QList<QUrl> chain = m_redirects.values(reply);

    QString refusal;
    // The chain holds the targets followed so far, without the first URL: from A to B and back to
    // A is still followed, and the second redirect to B is refused.
    if (chain.contains(target)) {
        refusal = tr("Redirect loop detected for \"%1\".").arg(displayUrl(target));
    } else if (chain.size() >= MaxRedirects) {
        refusal = tr("Too many redirects for \"%1\".").arg(displayUrl(target));
    } else if (!isRedirectScheme(target.scheme())
               || (from.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))) {
        // Only http, https and ftp are followed, and a transfer on https may not leave it. From
        // http to https is allowed.
        refusal = tr("Refusing the redirect from \"%1\" to \"%2\".").arg(displayUrl(from), displayUrl(target));
    }
    if (!refusal.isEmpty()) {
        if (data->file)
            data->file->close();
        reportException(TaskException(refusal));
        return;
    }

    // The redirect's own body may have been written here; the next reply opens the target afresh.
    if (data->file) {
        data->file->close();
        data->file->remove();
    }
    // Copied, as the chain was above, because forgetReply destroys the record and the chain kept
    // for the old reply.
    FileTaskItem item = data->taskItem;
    // The item now names the new address, so a later restart asks there directly.
    item.insert(SourceFile, target.toString());
    // Credentials were given for one server only.
    if (!sameOrigin(from, target))
        item.insert(Authenticator, QVariant());

    forgetReply(reply);
    if (QNetworkReply *next = startDownload(item)) {
        // The chain moves to the new reply, so the loop check and the limit hold across the whole
        // series.
        for (const QUrl &url : chain)
            m_redirects.insert(next, url);
        m_redirects.insert(next, target);
    }
}

void Downloader::skipDescription(QNetworkReply *reply, const QString &reason)
{
    Data *data = record(reply);
    // The run warns once per repository it could not read, with this text.
    m_skipped.append({ data->taskItem, reason, networkErrorText(data->taskItem, reason) });
    forgetReply(reply);
}

void Downloader::forgetReply(QNetworkReply *reply)
{
    disconnectNetworkReply(reply);
    // The order matters: m_receiving holds raw pointers to records, and record() finds this one
    // only while the map still has it. The reply itself is deleted later, because one of its
    // signals may be running.
    m_receiving.erase(record(reply));
    m_downloads.erase(reply);
    m_redirects.remove(reply);
    reply->deleteLater();
}

void Downloader::errorOccurred(QNetworkReply *reply, QNetworkReply::NetworkError error)
{
    Data *data = record(reply);
    // Kept for the text of a later restart or of the final failure.
    if (data)
        data->lastError = reply->errorString();

    switch (error) {
    // These do not end the run here. The connection errors leave the download unfinished until the
    // deadline restarts it; a request for credentials is the business of the two authentication
    // slots.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::AuthenticationRequiredError:
        return;
    default:
        break;
    }

    if (!data)
        return;

    if (isDescription(data->taskItem)) {
        skipDescription(reply, reply->errorString());
        setDownloadResumed(false);
        // The map has just lost an entry, so the finished downloads may be all that is left, and
        // no further onFinished would end the run.
        if (m_downloads.empty() || m_finished == int(m_downloads.size()))
            finishRun();
        return;
    }

    // After a restart, errors of the connection lead to the next restart (the
    // restarts are bounded); an answer of the server is final.
    if (isDownloadResumed() && error < QNetworkReply::ContentAccessDenied) {
        // Nothing is restarted at this point: with the unfinished replies disconnected they no
        // longer move the clock, and the deadline in timerEvent starts the next round.
        disconnectUnfinishedDownloads();
        return;
    }

    stopDownloadDeadlineTimer();
    const QString message = networkErrorText(data->taskItem, reply->errorString());
    // Failures below a _meta path get their own exception type, so that a catcher can tell them
    // from others.
    if (data->taskItem.source().contains(QLatin1String("_meta"), Qt::CaseInsensitive))
        reportException(MetaDownloadException(message));
    else
        reportException(TaskException(message));
    setDownloadResumed(false);
    emit finished();
}

void Downloader::onSslErrors(const QList<QSslError> &sslErrors)
{
    // Only logged: as the errors are not ignored, the reply goes on to fail and errorOccurred
    // handles it.
    for (const QSslError &error : sslErrors)
        qCWarning(lcServer).noquote() << "SSL error:" << error.errorString();
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Data *data = record(reply);
    if (!data || !authenticator)
        return;

    const QAuthenticator offered = data->taskItem.value(Authenticator).value<QAuthenticator>();
    // The stored credentials are tried first. If the server refuses them it asks again, and that
    // second call falls through to the exception below.
    if (!offered.user().isEmpty() && !data->credentialsOffered) {
        if (reply->url().scheme() != QLatin1String("https")) {
            qCWarning(lcServer).noquote() << "Sending credentials for" << reply->url().host()
                                          << "over an unencrypted connection.";
        }
        authenticator->setUser(offered.user());
        authenticator->setPassword(offered.password());
        // Offered once: a second request for this download asks the user. The item
        // keeps them for the file that follows it (the archive after its checksum).
        data->credentialsOffered = true;
        return;
    }

    // The run cannot ask anyone itself: the exception carries the item, the realm and the host to
    // whoever can.
    data->taskItem.insert(Authenticator, QVariant::fromValue(*authenticator));
    AuthenticationRequiredException exception(AuthenticationRequiredException::Server,
        QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
            .arg(authenticator->realm(), reply->url().host()));
    exception.setTaskItem(data->taskItem);
    reportException(exception);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    // Never answered here: the proxy factory offers stored credentials next time.
    AuthenticationRequiredException exception(AuthenticationRequiredException::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException", "Proxy requires authentication."));
    exception.setProxy(proxy);
    reportException(exception);
}

void Downloader::onTimeout()
{
    // A cancel during silence is noticed here, as no data slot runs then.
    if (testCanceled()) {
        finishRun();
        return;
    }
    checkTransferRate();
}

// A trickle keeps the no-data timer quiet; judged over a window, it is a stall like silence.
// The text names the configured window: the measured one grows with a busy event loop.
void Downloader::checkTransferRate()
{
    // Judges all downloads together, not each alone. Both sides are scaled by 1000 instead of
    // dividing: at 1024 bytes per second over 60000 ms the bound is 61440000, so fewer than 61440
    // bytes are too slow.
    const qint64 elapsed = m_rateWindow.elapsed();
    if (isDownloadPaused() || elapsed < s_rateWindow)
        return;
    const bool slow = m_rateWindowBytes * 1000 < s_minimumRate * elapsed;
    // A new window starts whatever the verdict, so that an earlier fast phase cannot hide a later
    // stall.
    m_rateWindow.start();
    m_rateWindowBytes = 0;
    if (!slow)
        return;
    bool unfinished = false;
    for (const auto &entry : m_downloads) {
        if (!entry.second->observer->downloadFinished()) {
            unfinished = true;
            // A window shorter than a second is named as 1 second.
            entry.second->lastError = tr("less than %1 bytes per second for %n second(s)", nullptr,
                qMax(1, s_rateWindow / 1000)).arg(s_minimumRate);
        }
    }
    if (!unfinished)
        return;
    // The old replies are cut off first, since resumeDownload hands their records to new ones.
    disconnectUnfinishedDownloads();
    resumeDownload(true);
}

void Downloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The timer is not restarted by data, only checked against the clock. With 30000 ms allowed
    // and the last data 10000 ms ago, it runs for another 20000 ms; only full silence restarts the
    // downloads.
    const qint64 quiet = m_sinceData.elapsed();
    if (quiet < m_timeout) {
        m_timer.start(int(m_timeout - quiet), this);
        return;
    }
    disconnectUnfinishedDownloads();
    resumeDownload(true);
}

// Replaces every unfinished reply by a new request for the same record, with a range where
// possible. The callers have disconnected the old replies before. countRestart is true after a
// stall, which uses up one of the MaxRestarts of a download, and false when the network is back,
// which costs none.
void Downloader::resumeDownload(bool countRestart)
{
    // Collected first, because the steps below change the map.
    QList<QNetworkReply *> unfinished;
    for (const auto &entry : m_downloads) {
        if (!entry.second->observer->downloadFinished())
            unfinished.append(entry.first);
    }

    if (countRestart) {
        QList<QNetworkReply *> kept;
        for (QNetworkReply *reply : std::as_const(unfinished)) {
            Data *data = record(reply);
            if (data->restarts < MaxRestarts) {
                kept.append(reply);
                continue;
            }
            // The first request waited as well: after 3 restarts there were 4 waits.
            const QString reason = data->lastError.isEmpty() ? silenceText(data->restarts + 1) : data->lastError;
            // A repository that never answers is missing like one that is not found.
            if (isDescription(data->taskItem)) {
                skipDescription(reply, reason);
                continue;
            }
            // One file out of restarts ends the whole run, even if others could go on.
            stopDownloadDeadlineTimer();
            reportException(TaskException(networkErrorText(data->taskItem, reason)));
            emit finished();
            return;
        }
        unfinished = kept;
        // Everything unfinished was a description and has been skipped, so no reply is left to end
        // the run.
        if (unfinished.isEmpty()) {
            stopDownloadDeadlineTimer();
            finishRun();
            return;
        }
    }

    for (QNetworkReply *old : std::as_const(unfinished)) {
        // The record leaves the map whole and returns under the new reply, so the open file, the
        // hash and the restart count carry on.
        auto node = m_downloads.extract(old);
        std::unique_ptr<Data> data = std::move(node.mapped());
        if (countRestart) {
            ++data->restarts;
            // A silent server costs every wait: the run says that it waits, and how long.
            const QString reason = data->lastError.isEmpty()
                ? tr("nothing received for %1").arg(durationText(m_timeout)) : data->lastError;
            qCDebug(lcServer).noquote() << tr("Asking '%1' again, wait %2 of %3: %4.")
                .arg(displayUrl(data->taskItem.source())).arg(data->restarts + 1).arg(MaxRestarts + 1)
                .arg(withoutFullStop(reason));
        }
        data->rangeRequested = false;

        FileTaskObserver *observer = data->observer.get();
        // Only the bytes of the last round: 700 transferred, with 400 from before it, give 300.
        observer->updateBytesDownloadedBeforeResume(observer->bytesTransfered()
            - observer->totalBytesDownloadedBeforeResume());
        observer->updateTotalBytesDownloadedBeforeResume();

        QNetworkRequest request = requestFor(QUrl(data->taskItem.source(), QUrl::TolerantMode));
        const qint64 done = observer->bytesTransfered();
        const qint64 total = observer->bytesToTransfer();
        // A range needs a known size and a real rest: 400 of 1000 bytes ask for "bytes=400-". The
        // file is still open at that position. The server may ignore the range, which onReadyRead
        // finds out through rangeRequested.
        if (done > 0 && total > 0 && done < total) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(done) + '-');
            data->rangeRequested = true;
        } else if (data->file && data->file->size() > 0) {
            // Without a range the file starts over; appending would corrupt it.
            data->file->seek(0);
            data->file->resize(0);
            data->observer = std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1);
        }

        QNetworkReply *reply = m_nam->get(request);
        reply->setReadBufferSize(1024 * 1024);
        // The redirects followed so far move to the new reply, so a restart does not reset their
        // limit.
        const QList<QUrl> chain = m_redirects.values(old);
        m_redirects.remove(old);
        for (const QUrl &url : chain)
            m_redirects.insert(reply, url);
        m_downloads[reply] = std::move(data);
        old->deleteLater();
        connectNetworkReply(reply);
    }

    // One flag for the whole engine: it changes how progress is counted and makes connection
    // errors wait for the next round.
    setDownloadResumed(true);
    runDownloadDeadlineTimer();
    // A fresh window, so the new requests are not judged by the time before them.
    m_rateWindow.start();
    m_rateWindowBytes = 0;
}

QString Downloader::durationText(qint64 milliseconds)
{
    // 30000 reads as 30 seconds, 1500 as 1500 milliseconds: nothing is rounded away.
    if (milliseconds % 1000 == 0)
        return tr("%n second(s)", nullptr, int(milliseconds / 1000));
    return tr("%n millisecond(s)", nullptr, int(milliseconds));
}

QString Downloader::silenceText(int waits) const
{
    // 4 waits of 30 seconds are given as 120 seconds in all; the product is formed in 64 bits so
    // that it cannot overflow an int.
    return tr("no data received through %1 waits of %2, %3 in all").arg(waits)
        .arg(durationText(m_timeout), durationText(qint64(waits) * m_timeout));
}

void Downloader::onReachabilityChanged(QNetworkInformation::Reachability newReachability)
{
    if (newReachability == QNetworkInformation::Reachability::Disconnected) {
        // While offline both watches rest: the deadline is stopped and the rate check returns on
        // the pause flag, so the outage uses up no restarts.
        disconnectUnfinishedDownloads();
        setDownloadPaused(true);
        setDownloadResumed(false);
        stopDownloadDeadlineTimer();
        emit networkDisconnected();
    } else if (newReachability == QNetworkInformation::Reachability::Online && isDownloadPaused()) {
        // Only a pause is ended here; Online reported at another time would otherwise replace
        // running transfers.
        setDownloadPaused(false);
        resumeDownload(false);
    }
}

void Downloader::reportException(const QException &exception)
{
    // The first exception wins; the future ignores later ones.
    m_futureInterface->reportException(exception);
}

void Downloader::finishRun()
{
    // The task's runner reports the future finished once the engine is gone.
    emit finished();
}

} // namespace Tessel
