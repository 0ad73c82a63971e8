/*
 * Downloads over FTP with libcurl behind the QNetworkReply interface. Each attempt has its own
 * FtpTransfer and a detached thread: curl's callbacks fill the shared buffer under the mutex and
 * queue onTransferEvent(), which moves the bytes into the reply and emits its signals in the
 * reply's thread. Once the thread reports its result, the reply finishes, fails, or starts another
 * attempt with new credentials or without an offset. A reply that is aborted or destroyed detaches
 * itself from the transfer and leaves the thread to end by itself.
 */
#include "ftpreply.h"

#include "curllibrary.h"
#include "networkaccessmanager.h"

#include <QtCore/QMetaObject>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QAuthenticator>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tessel {

namespace {

// The most data the transfer thread holds before it waits for the reply.
constexpr int MaxBufferedBytes = 4 * 1024 * 1024;

} // namespace

// Shared by the reply and its transfer thread; the thread may outlive the
// reply, so everything the thread touches lives here.
struct FtpTransfer
{
    // Set before the thread starts, read only by it.
    QByteArray url;
    QByteArray user;
    QByteArray password;
    // Host and port as "host:port"; empty means a direct connection.
    QByteArray proxy;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    QNetworkProxy::ProxyType proxyType = QNetworkProxy::NoProxy;
    qint64 resumeFrom = 0;
    const CurlLibrary *library = nullptr;
    // Set only while the transfer thread owns a handle; knowTotal() needs it.
    CURL *curl = nullptr;

    // Atomic because progressCallback() reads it without taking the mutex.
    std::atomic<bool> aborted { false };

    // Guards the members below, which both threads use.
    std::mutex mutex;
    // Notified when the reply has taken the buffer or gives up on the transfer.
    std::condition_variable drained;
    // Null once the reply has lost interest; post() then does nothing.
    QObject *receiver = nullptr;
    bool eventPending = false;
    QByteArray buffer;
    qint64 total = -1;
    bool done = false;
    CURLcode result = CURLE_OK;
    long connectCode = 0;
    QString errorText;

    // Called with the mutex held.
    void post()
    {
        // At most one event is queued at a time, however many blocks arrive. onTransferEvent()
        // clears the flag and takes the buffer under the same lock, so data appended afterwards
        // queues a new event and none is left behind.
        if (receiver && !eventPending) {
            eventPending = true;
            QMetaObject::invokeMethod(receiver, "onTransferEvent", Qt::QueuedConnection);
        }
    }

    void knowTotal()
    {
        // The size is kept once known; until then it stays -1, which downloadProgress reports as
        // unknown. Call with the mutex held and curl set.
        if (total >= 0)
            return;
        curl_off_t length = -1;
        if (library->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total = length;
    }
};

namespace {

size_t writeCallback(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<FtpTransfer *>(user);
    const size_t length = size * count;
    std::unique_lock<std::mutex> lock(transfer->mutex);
    transfer->knowTotal();
    // Holds curl back while the reply is slow. Waiting releases the mutex, so the reply can empty
    // the buffer. The limit is tested before appending, so the buffer can exceed it by up to one
    // block.
    transfer->drained.wait(lock, [transfer] {
        return transfer->aborted || transfer->buffer.size() < MaxBufferedBytes;
    });
    // Returning fewer bytes than were delivered makes curl end the transfer.
    if (transfer->aborted)
        return 0;
    transfer->buffer.append(data, qsizetype(length));
    transfer->post();
    return length;
}

int progressCallback(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero value makes curl stop, which also covers phases in which no data arrives, such as
    // connecting.
    return static_cast<FtpTransfer *>(user)->aborted ? 1 : 0;
}

// Takes the shared pointer by value, so the transfer stays alive until the thread ends even if the
// reply is gone.
void runTransfer(std::shared_ptr<FtpTransfer> transfer)
{
    const CurlLibrary *const library = transfer->library;
    CURL *curl = library->easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Remains the result when no handle can be created.
    CURLcode result = CURLE_FAILED_INIT;
    long connectCode = 0;
    if (curl) {
        // Frees the handle at the end of this block. errorBuffer is declared outside it because
        // curl may write there as long as the handle exists.
        auto cleanup = qScopeGuard([library, curl] { library->easy_cleanup(curl); });
        transfer->curl = curl;
        library->easy_setopt(curl, CURLOPT_URL, transfer->url.constData());
        library->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        // Keeps curl from using signals for timeouts, which do not work well in a program with
        // several threads.
        library->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        library->easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        library->easy_setopt(curl, CURLOPT_BUFFERSIZE, 131072L);
        library->easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
        library->easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
        // curl calls the progress function only with this switched off, and aborting relies on
        // that function.
        library->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        library->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
        library->easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
        if (!transfer->user.isEmpty()) {
            library->easy_setopt(curl, CURLOPT_USERNAME, transfer->user.constData());
            library->easy_setopt(curl, CURLOPT_PASSWORD, transfer->password.constData());
        }
        // An empty proxy keeps curl from reading proxies from the environment:
        // the proxy settings are the ones the toolkit would use.
        library->easy_setopt(curl, CURLOPT_PROXY, transfer->proxy.constData());
        if (!transfer->proxy.isEmpty()) {
            if (transfer->proxyType == QNetworkProxy::Socks5Proxy) {
                // With this type the proxy resolves the host name, not this machine.
                library->easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_SOCKS5_HOSTNAME));
            } else {
                library->easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
                // Tunnels FTP through the proxy with CONNECT; otherwise curl would ask the proxy
                // to fetch the URL over HTTP. The reply to CONNECT is also where the 407 tested in
                // onTransferEvent() comes from.
                library->easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
            }
            if (!transfer->proxyUser.isEmpty()) {
                library->easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
                library->easy_setopt(curl, CURLOPT_PROXYUSERNAME, transfer->proxyUser.constData());
                library->easy_setopt(curl, CURLOPT_PROXYPASSWORD, transfer->proxyPassword.constData());
            }
        }
        if (transfer->resumeFrom > 0)
            library->easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(transfer->resumeFrom));

        // Blocks until the transfer ends; both callbacks run inside this call, on this thread.
        result = library->easy_perform(curl);
        library->easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        std::lock_guard<std::mutex> lock(transfer->mutex);
        // An empty file never reaches writeCallback(), so the size is asked for once more while
        // the handle still exists.
        transfer->knowTotal();
        transfer->curl = nullptr;
    }

    // The earlier lock ended with the block above, so the mutex can be taken again. The result
    // fields are set together with done, so the reply never sees a finished transfer without its
    // result.
    std::lock_guard<std::mutex> lock(transfer->mutex);
    transfer->done = true;
    transfer->result = result;
    transfer->connectCode = connectCode;
    transfer->errorText = QString::fromLocal8Bit(errorBuffer[0] ? errorBuffer : library->easy_strerror(result));
    transfer->post();
}

} // namespace

FtpReply::FtpReply(const QNetworkRequest &request, NetworkAccessManager *manager)
    : QNetworkReply(manager)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    setOpenMode(QIODevice::ReadOnly);

    m_user = request.url().userName(QUrl::FullyDecoded);
    m_password = request.url().password(QUrl::FullyDecoded);
    const QByteArray range = request.rawHeader("Range");
    // Only an open range is understood: "bytes=1000-" has 11 characters, so mid(6, 4) yields 1000.
    // Other forms, and text that is not a number, start at 0.
    if (range.startsWith("bytes=") && range.endsWith('-'))
        m_resumeFrom = qMax<qint64>(0, range.mid(6, range.size() - 7).toLongLong());
    m_proxy = manager->proxyFor(request.url());
    startTransfer();
}

FtpReply::~FtpReply()
{
    if (!m_transfer)
        return;
    // Clearing the receiver under the mutex means the thread cannot post to a destroyed reply. The
    // notification wakes a thread waiting for buffer space; it is not joined, so destruction does
    // not wait for the network.
    std::lock_guard<std::mutex> lock(m_transfer->mutex);
    m_transfer->receiver = nullptr;
    m_transfer->aborted = true;
    m_transfer->drained.notify_all();
}

void FtpReply::startTransfer()
{
    // On a retry the previous transfer must no longer post to this reply.
    if (m_transfer) {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        m_transfer->receiver = nullptr;
    }
    const CurlLibrary *const library = CurlLibrary::instance();
    if (!library) {
        // Reported from the event loop, as every other failure of a reply is.
        m_transfer.reset();
        // With this as context the call is dropped if the reply is destroyed first; m_done covers
        // an abort() in between.
        QMetaObject::invokeMethod(this, [this] {
            if (!m_done)
                finishWithError(ProtocolFailure, tr("Cannot load the FTP library: %1")
                    .arg(CurlLibrary::errorString()));
        }, Qt::QueuedConnection);
        return;
    }
    auto transfer = std::make_shared<FtpTransfer>();
    QUrl location = url();
    // The credentials travel as separate options, so that a retry can replace them without
    // touching the URL.
    location.setUserInfo(QString());
    transfer->url = location.toEncoded();
    transfer->user = m_user.toUtf8();
    transfer->password = m_password.toUtf8();
    // Other proxy types leave the proxy empty, which means a direct connection.
    if (m_proxy.type() == QNetworkProxy::HttpProxy || m_proxy.type() == QNetworkProxy::Socks5Proxy) {
        transfer->proxyType = m_proxy.type();
        transfer->proxy = m_proxy.hostName().toUtf8() + ':' + QByteArray::number(m_proxy.port());
        transfer->proxyUser = m_proxy.user().toUtf8();
        transfer->proxyPassword = m_proxy.password().toUtf8();
    }
    transfer->resumeFrom = m_resumeFrom;
    transfer->library = library;
    transfer->receiver = this;
    m_transfer = transfer;
    // Counts the bytes of this attempt only, without the part skipped by resuming.
    m_received = 0;
    // Started last, because the thread reads the fields set above without locking.
    std::thread(runTransfer, transfer).detach();
}

void FtpReply::onTransferEvent()
{
    // An event queued before the reply finished can still arrive afterwards.
    if (m_done || !m_transfer)
        return;
    QByteArray data;
    bool done = false;
    CURLcode result = CURLE_OK;
    long connectCode = 0;
    QString errorText;
    qint64 total = -1;
    {
        // The lock covers only the exchange of state. Slots connected to the signals below may
        // call abort() or delete the transfer's owner, and both take this mutex.
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        m_transfer->eventPending = false;
        data.swap(m_transfer->buffer);
        m_transfer->drained.notify_all();
        done = m_transfer->done;
        result = m_transfer->result;
        connectCode = m_transfer->connectCode;
        errorText = m_transfer->errorText;
        total = m_transfer->total;
    }

    if (!data.isEmpty()) {
        m_buffer.append(data);
        m_received += data.size();
        emit readyRead();
        emit downloadProgress(m_received, total);
    }
    // m_done is tested again because a slot on readyRead or downloadProgress may have aborted the
    // reply.
    if (!done || m_done)
        return;

    auto *accessManager = qobject_cast<QNetworkAccessManager *>(parent());
    if (result == CURLE_OK) {
        finishTransfer();
    } else if (result == CURLE_LOGIN_DENIED && accessManager) {
        QAuthenticator authenticator;
        emit accessManager->authenticationRequired(this, &authenticator);
        // Retries only with credentials other than those just refused; without this check a
        // handler repeating the same answer would loop forever.
        if (!authenticator.user().isEmpty()
            && (authenticator.user() != m_user || authenticator.password() != m_password)) {
            m_user = authenticator.user();
            m_password = authenticator.password();
            startTransfer();
            return;
        }
        finishWithError(AuthenticationRequiredError, errorText);
    } else if (connectCode == 407 && accessManager) {
        QAuthenticator authenticator;
        emit accessManager->proxyAuthenticationRequired(m_proxy, &authenticator);
        // Proxy credentials get one retry per reply; a second 407 ends it with an error.
        if (!m_proxyCredentialsTried && !authenticator.user().isEmpty()) {
            m_proxyCredentialsTried = true;
            m_proxy.setUser(authenticator.user());
            m_proxy.setPassword(authenticator.password());
            startTransfer();
            return;
        }
        finishWithError(ProxyAuthenticationRequiredError, errorText);
    } else if (result == CURLE_FTP_COULDNT_USE_REST && m_resumeFrom > 0) {
        // The server cannot resume: start over and say so the way HTTP does.
        m_resumeFrom = 0;
        // 200 instead of 206 tells the reader that the data begins at byte 0. As the offset is now
        // 0, this branch cannot be taken twice.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        startTransfer();
    } else {
        finishWithError(CurlLibrary::networkError(result, false), errorText);
    }
}

void FtpReply::finishTransfer()
{
    // Set before the signals, so a slot calling abort() finds nothing left to do. Bytes still in
    // m_buffer stay readable.
    m_done = true;
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

void FtpReply::finishWithError(NetworkError code, const QString &text)
{
    m_done = true;
    // The error is stored before the signals, so slots can already read it from the reply.
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

void FtpReply::abort()
{
    if (m_done)
        return;
    if (m_transfer) {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        // Stops further events at once; the thread itself ends later, at its next callback.
        m_transfer->receiver = nullptr;
        m_transfer->aborted = true;
        m_transfer->drained.notify_all();
    }
    finishWithError(OperationCanceledError, tr("Operation canceled"));
}

qint64 FtpReply::bytesAvailable() const
{
    // The base class has its own read buffer, which counts as well.
    return m_buffer.size() + QNetworkReply::bytesAvailable();
}

qint64 FtpReply::readData(char *data, qint64 maxSize)
{
    // 0 means nothing at the moment, while -1 tells the reader that no more will come.
    if (m_buffer.isEmpty())
        return m_done ? -1 : 0;
    const qint64 count = m_buffer.read(data, maxSize);
    if (m_buffer.isEmpty())
        m_buffer.release();
    return count;
}

} // namespace Tessel
