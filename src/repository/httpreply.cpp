/*
 * Carries out an HTTP GET with libcurl and presents it as a QNetworkReply. startTransfer sets up
 * an easy handle and adds it to the shared CurlMulti; the header and write callbacks then store
 * status, headers and body in the reply, and transferDone records the result. None of these emits
 * signals: they queue deliver, which applies the headers, announces data and finishes the reply. A
 * 401 or 407 can make deliver start the whole transfer again on the same reply with new
 * credentials. Once m_done is set the reply has ended, and deliver checks it after emitting
 * because a slot may have aborted.
 */
#include "httpreply.h"

#include "curllibrary.h"
#include "curlmulti.h"
#include "globals.h"
#include "networkaccessmanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QSslConfiguration>


#include <cstring>

namespace Tessel {

namespace {

// The toolkit's error of an HTTP status at or above 400.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // 500 has its own case, so 502 becomes UnknownServerError here and 429 becomes
        // UnknownContentError.
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

bool isRedirect(int status)
{
    // Decides only whether a Location header is published as the redirection target. startTransfer
    // sets no option to follow redirects.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
}

// Credentials are asked for once the transfer ended: libcurl may answer a
// challenge itself first.
bool isChallenge(int status)
{
    return status == 401 || status == 407;
}

// The realm of a challenge such as: Basic realm="Files", charset="UTF-8"
QString realmOf(const QByteArray &challenge)
{
    const int at = challenge.indexOf("realm=");
    if (at < 0)
        return QString();
    // For the example above the value starts at the opening quote, the closing one is at index 6,
    // and mid(1, 5) gives Files. Without a closing quote the rest of the line is taken.
    QByteArray value = challenge.mid(at + 6);
    if (value.startsWith('"')) {
        const int end = value.indexOf('"', 1);
        value = value.mid(1, end < 0 ? -1 : end - 1);
    } else {
        const int end = value.indexOf(',');
        value = value.left(end < 0 ? value.size() : end).trimmed();
    }
    return QString::fromUtf8(value);
}

} // namespace

HttpReply::HttpReply(const QNetworkRequest &request, NetworkAccessManager *manager,
                     std::shared_ptr<CurlMulti> multi)
    : QNetworkReply(manager)
    , m_multi(std::move(multi))
    , m_errorBuffer(CURL_ERROR_SIZE, '\0')
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    setOpenMode(QIODevice::ReadOnly);

    m_user = request.url().userName(QUrl::FullyDecoded);
    m_password = request.url().password(QUrl::FullyDecoded);
    m_proxy = manager->proxyFor(request.url());
    // Runs before the caller can connect to a signal, which is why failures inside it are queued
    // through postDelivery instead of emitted.
    startTransfer();
}

HttpReply::~HttpReply()
{
    // libcurl holds a pointer to this reply for its callbacks, so the handle must be gone before
    // the object is.
    releaseHandle();
}

// The order matters: the handle leaves the multi before it is cleaned up, and the header list is
// freed last because the handle refers to it. Both pointers are cleared, so a repeated call finds
// nothing left to free.
void HttpReply::releaseHandle()
{
    if (m_easy) {
        m_multi->remove(m_easy);
        CurlLibrary::api().easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    CurlLibrary::api().slist_free_all(m_headerList);
    m_headerList = nullptr;
}

void HttpReply::startTransfer()
{
    // Also the restart path after a challenge, so everything learned from the previous response is
    // reset. The user, password, proxy and m_proxyCredentialsTried survive, since the new attempt
    // depends on them.
    releaseHandle();
    m_buffer.release();
    m_received = 0;
    // -1 tells downloadProgress that the total is unknown; it stays so unless a usable
    // Content-Length arrives.
    m_total = -1;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headersComplete = false;
    m_headersApplied = false;
    m_discardBody = false;
    m_paused = false;
    m_transferDone = false;
    m_result = CURLE_OK;
    m_connectStatus = 0;
    m_errorBuffer.fill('\0');

    if (!CurlLibrary::instance()) {
        m_transferDone = true;
        m_result = CURLE_FAILED_INIT;
        m_errorText = QCoreApplication::translate("Tessel::HttpReply",
            "Cannot load the HTTP library: %1").arg(CurlLibrary::errorString());
        postDelivery();
        return;
    }
    CURL *easy = m_multi->isValid() ? CurlLibrary::api().easy_init() : nullptr;
    if (!easy) {
        m_transferDone = true;
        m_result = CURLE_FAILED_INIT;
        m_errorText = QString::fromLatin1(CurlLibrary::api().easy_strerror(CURLE_FAILED_INIT));
        postDelivery();
        return;
    }
    m_easy = easy;

    // Credentials go through their own options below, so that those given by an authenticator can
    // replace the ones in the URL on a restart.
    QUrl location = url();
    location.setUserInfo(QString());
    // libcurl copies string options, so the temporary arrays here and below need to last only for
    // the call.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_URL, location.toEncoded().constData());
    CurlLibrary::api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    CurlLibrary::api().easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    CurlLibrary::api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl may write into this array for as long as the handle lives, so it must not be resized
    // or reassigned in that time.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    // libcurl's receive block; a handle keeps it only while its transfer runs.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    CurlLibrary::api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpReply::writeCallback);
    CurlLibrary::api().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    CurlLibrary::api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpReply::headerCallback);
    CurlLibrary::api().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // The proxy's answer to CONNECT stays out of headerCallback, so m_status describes the
    // server's response. transferDone fetches the CONNECT status separately.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    const QNetworkRequest &sent = request();
    bool userAgent = false;
    for (const QByteArray &name : sent.rawHeaderList()) {
        userAgent = userAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        m_headerList = CurlLibrary::api().slist_append(m_headerList, (name + ": " + sent.rawHeader(name)).constData());
    }
    if (!userAgent)
        m_headerList = CurlLibrary::api().slist_append(m_headerList, "User-Agent: Mozilla/5.0");
    // Unlike strings, the list is not copied; it must stay alive until the handle is cleaned up.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList);

    if (!m_user.isEmpty()) {
        // With CURLAUTH_ANY libcurl picks the method from the server's challenge, so a 401 may
        // pass through headerCallback before the real answer does.
        CurlLibrary::api().easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        CurlLibrary::api().easy_setopt(easy, CURLOPT_USERNAME, m_user.toUtf8().constData());
        CurlLibrary::api().easy_setopt(easy, CURLOPT_PASSWORD, m_password.toUtf8().constData());
    }

    // An empty proxy keeps curl from reading proxies from the environment: the
    // proxy is the one the manager's factory chose.
    QByteArray proxy;
    if (m_proxy.type() == QNetworkProxy::HttpProxy || m_proxy.type() == QNetworkProxy::HttpCachingProxy
        || m_proxy.type() == QNetworkProxy::Socks5Proxy) {
        proxy = m_proxy.hostName().toUtf8() + ':' + QByteArray::number(m_proxy.port());
    }
    // constData of an empty array points to an empty string, not to null; null would bring the
    // environment's proxies back.
    CurlLibrary::api().easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    if (!proxy.isEmpty()) {
        // The HOSTNAME variant leaves resolving the server's name to the SOCKS proxy.
        CurlLibrary::api().easy_setopt(easy, CURLOPT_PROXYTYPE, long(m_proxy.type() == QNetworkProxy::Socks5Proxy
            ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP));
        if (!m_proxy.user().isEmpty()) {
            CurlLibrary::api().easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            CurlLibrary::api().easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_proxy.user().toUtf8().constData());
            CurlLibrary::api().easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_proxy.password().toUtf8().constData());
        }
    }

    // Certificates given to the toolkit replace the system's, as they do for its sockets.
    const QList<QSslCertificate> authorities = sent.sslConfiguration().caCertificates();
    if (!authorities.isEmpty()) {
        const QByteArray pem = m_multi->pemOf(authorities);
        // The PEM data is local to this block, so libcurl is told to copy it. Clearing
        // CURLOPT_CAPATH keeps the default certificate directory from being consulted as well.
        curl_blob blob { const_cast<char *>(pem.constData()), size_t(pem.size()), CURL_BLOB_COPY };
        CurlLibrary::api().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        CurlLibrary::api().easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }

    if (!m_multi->add(this, easy)) {
        releaseHandle();
        m_transferDone = true;
        m_result = CURLE_FAILED_INIT;
        m_errorText = QString::fromLatin1(CurlLibrary::api().easy_strerror(CURLE_FAILED_INIT));
        postDelivery();
    }
}

// Called with one header line at a time, which is not null-terminated. Returning anything but the
// full length would make libcurl fail the transfer.
size_t HttpReply::headerCallback(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<HttpReply *>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response: an interim one or an answer to a challenge came before.
        const QList<QByteArray> parts = line.split(' ');
        // For "HTTP/1.1 404 Not Found" the status is 404 and the reason starts after the second
        // space. "HTTP/1.1 200" has no second space and gets an empty reason.
        self->m_status = parts.value(1).toInt();
        const int reason = line.indexOf(' ', line.indexOf(' ') + 1);
        self->m_reason = reason < 0 ? QByteArray() : line.mid(reason + 1);
        self->m_headers.clear();
        return length;
    }
    const int colon = line.indexOf(':');
    // Skips the blank line that ends the headers. Only the first colon separates, so a value may
    // contain more of them.
    if (colon > 0)
        self->m_headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    return length;
}

size_t HttpReply::writeCallback(char *data, size_t size, size_t count, void *user)
{
    auto *self = static_cast<HttpReply *>(user);
    const size_t length = size * count;
    // The body of a challenge is dropped without marking the headers complete, because the
    // transfer may be repeated and these headers must not be applied.
    if (isChallenge(self->m_status))
        return length;
    if (!self->m_headersComplete) {
        self->m_headersComplete = true;
        // Error pages are swallowed: the reader gets the error code and reason, not the body.
        self->m_discardBody = self->m_status >= 400;
        self->postDelivery();
    }
    if (self->m_discardBody)
        return length;
    // Bounded like the toolkit's buffer: libcurl keeps the block until it is asked again.
    if (self->m_readLimit > 0 && self->m_buffer.size() >= self->m_readLimit) {
        // The limit is checked before appending, so it can be exceeded by one block: with a limit
        // of 1000 and 900 bytes held, a block of 500 is still taken, and the one after it pauses.
        // The refused block is not counted, as libcurl passes it again after readData resumes the
        // transfer.
        self->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->m_buffer.append(data, qsizetype(length));
    self->m_received += qint64(length);
    self->postDelivery();
    return length;
}

// Merges several blocks into one queued call. Queuing also keeps slots from running inside a
// libcurl callback, where an abort would clean up the handle that is still in use.
void HttpReply::postDelivery()
{
    if (m_deliveryPending)
        return;
    m_deliveryPending = true;
    QMetaObject::invokeMethod(this, &HttpReply::deliver, Qt::QueuedConnection);
}

void HttpReply::transferDone(int result)
{
    m_transferDone = true;
    m_result = result;
    if (m_easy) {
        // Status and error text must be taken before releaseHandle. An empty error buffer means
        // libcurl left no details, so the generic text of the result code is used.
        CurlLibrary::api().easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &m_connectStatus);
        m_errorText = QString::fromLocal8Bit(m_errorBuffer.constData()[0] ? m_errorBuffer.constData()
            : CurlLibrary::api().easy_strerror(CURLcode(result)));
        // Ended: its buffers go now, not with the reply.
        releaseHandle();
    }
    postDelivery();
}

void HttpReply::applyHeaders()
{
    // Set before any signal, so that a deliver call nested in a slot does not apply the headers
    // twice.
    m_headersApplied = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    QByteArray location;
    for (const auto &header : std::as_const(m_headers)) {
        setRawHeader(header.first, header.second);
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = header.second.toLongLong(&ok);
            if (ok && length >= 0) {
                m_total = length;
                setHeader(QNetworkRequest::ContentLengthHeader, length);
            }
        } else if (header.first.compare("Location", Qt::CaseInsensitive) == 0) {
            location = header.second;
        }
    }
    // A relative Location is stored as received, not resolved against the request's address.
    if (isRedirect(m_status) && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    emit metaDataChanged();

    // Sets the error without ending the reply; finished follows from deliver once the transfer is
    // over.
    if (m_status >= 400 && !isChallenge(m_status)) {
        const NetworkError code = statusError(m_status);
        // The address without its user info: error texts reach logs.
        setError(code, QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
            .arg(url().toString(QUrl::RemoveUserInfo), QString::fromUtf8(m_reason)));
        emit errorOccurred(code);
    }
}

void HttpReply::deliver()
{
    m_deliveryPending = false;
    // A call queued before an abort can still arrive here after the reply has ended.
    if (m_done)
        return;
    if (m_headersComplete && !m_headersApplied) {
        applyHeaders();
        if (m_done)
            return;
    }
    if (!m_buffer.isEmpty()) {
        emit readyRead();
        if (m_done)
            return;
        emit downloadProgress(m_received, m_total);
        if (m_done)
            return;
    }
    if (!m_transferDone)
        return;

    // Must come before the check of m_result: a proxy that refuses CONNECT with 407 also makes the
    // transfer fail, and would otherwise be reported as a plain network error.
    if (askForCredentials(m_status, m_connectStatus))
        return;
    // An error already set from the status wins: if the connection breaks during the body of a
    // 404, the reply stays at ContentNotFoundError.
    if (m_result != CURLE_OK && error() == NoError) {
        // The toolkit's replies list these through sslErrors; libcurl gives its reason only,
        // which the failure carries: the warning is the failure's.
        if (CurlLibrary::isPeerVerificationFailure(CURLcode(m_result)))
            qCDebug(lcServer).noquote() << "SSL error:" << m_errorText;
        finishWithError(CurlLibrary::networkError(CURLcode(m_result), m_proxy.type() != QNetworkProxy::NoProxy),
                        m_errorText);
        return;
    }
    // A response without a body never reaches writeCallback, so its headers are applied only now.
    if (!m_headersApplied)
        applyHeaders();
    if (m_done)
        return;
    // Set before the final signals, so that readData reports the end of the data and an abort from
    // a slot does nothing.
    m_done = true;
    // Thousands of ended replies may wait for their engine: none keeps a read block.
    if (m_buffer.isEmpty())
        m_buffer.release();
    setFinished(true);
    if (error() == NoError)
        emit readChannelFinished();
    emit finished();
}

// True when the transfer started again with new credentials or the reply ended.
bool HttpReply::askForCredentials(long status, long connectStatus)
{
    // The manager is the reply's parent. Without one nobody is asked, the authenticator stays
    // empty and the challenge ends in an error.
    auto *manager = qobject_cast<QNetworkAccessManager *>(parent());
    if (status == 401 && m_result == CURLE_OK) {
        QAuthenticator authenticator;
        for (const auto &header : std::as_const(m_headers)) {
            if (header.first.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0) {
                authenticator.setRealm(realmOf(header.second));
                break;
            }
        }
        if (manager)
            emit manager->authenticationRequired(this, &authenticator);
        if (m_done)
            return true;
        // Credentials equal to those just refused end the reply instead of looping. A different
        // pair starts another attempt, with no limit on how many.
        if (!authenticator.user().isEmpty()
            && (authenticator.user() != m_user || authenticator.password() != m_password)) {
            m_user = authenticator.user();
            m_password = authenticator.password();
            startTransfer();
            return true;
        }
        finishWithError(AuthenticationRequiredError,
            QCoreApplication::translate("QHttp", "Host requires authentication"));
        return true;
    }
    // A plain request gets the proxy's 407 as its own status, a tunnelled one only as the CONNECT
    // status.
    if (status == 407 || connectStatus == 407) {
        QAuthenticator authenticator;
        if (manager)
            emit manager->proxyAuthenticationRequired(m_proxy, &authenticator);
        if (m_done)
            return true;
        // Proxy credentials from the signal are tried once per reply; a second 407 is final,
        // whatever the slot supplies.
        if (!m_proxyCredentialsTried && !authenticator.user().isEmpty()) {
            m_proxyCredentialsTried = true;
            m_proxy.setUser(authenticator.user());
            m_proxy.setPassword(authenticator.password());
            startTransfer();
            return true;
        }
        finishWithError(ProxyAuthenticationRequiredError,
            QCoreApplication::translate("QHttp", "Proxy requires authentication"));
        return true;
    }
    return false;
}

void HttpReply::finishWithError(NetworkError code, const QString &text)
{
    // Marked done and detached from libcurl before the signals, so slots see a finished reply and
    // no callback can add data to it.
    m_done = true;
    releaseHandle();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

void HttpReply::abort()
{
    // Keeps finished from being emitted a second time.
    if (m_done)
        return;
    finishWithError(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

void HttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // Zero or less means no limit.
    m_readLimit = size;
}

qint64 HttpReply::bytesAvailable() const
{
    return m_buffer.size() + QNetworkReply::bytesAvailable();
}

qint64 HttpReply::readData(char *data, qint64 maxSize)
{
    // -1 means the end of the data, 0 that more may still come.
    if (m_buffer.isEmpty())
        return m_done ? -1 : 0;
    const qint64 count = m_buffer.read(data, maxSize);
    // Emptied, not freed while blocks still come: the next fits in the same memory.
    if (m_done && m_buffer.isEmpty())
        m_buffer.release();
    if (m_paused && m_easy && (m_readLimit <= 0 || m_buffer.size() < m_readLimit)) {
        // Cleared before resuming, because easy_pause may call writeCallback before it returns,
        // and that call may pause the transfer again.
        m_paused = false;
        CurlLibrary::api().easy_pause(m_easy, CURLPAUSE_CONT);
    }
    return count;
}

} // namespace Tessel
