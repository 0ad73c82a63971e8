/*
 * Loads libcurl at run time and binds the functions used from it to the members of one shared
 * object. The first call of instance() does the loading, and its outcome holds for the rest of the
 * process: the object, or null with the reason kept for errorString(). The other functions
 * translate libcurl's result codes into Qt's network errors and need no loaded library.
 */
#include "curllibrary.h"

#include "libraryentry.h"

namespace Tessel {

namespace {

QString &loadError()
{
    static QString error;
    return error;
}

} // namespace

bool CurlLibrary::load(QString *error)
{
    // The ABI version libcurl has kept since 7.16; the library stays loaded for
    // the life of the process.
    QLibrary library(QStringLiteral("curl"), 4);
    // Binds all symbols now, so an unresolvable one fails the load here and not at a later call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        *error = library.errorString();
        return false;
    }
    bool complete = true;
    const auto resolve = [&library, &complete](auto &entry, const char *name) {
        // The lookup stands before the &&, so each name is still tried after an earlier one has
        // failed.
        complete = resolveLibraryEntry(library, entry, name) && complete;
    };
    resolve(global_init, "curl_global_init");
    resolve(easy_init, "curl_easy_init");
    resolve(easy_cleanup, "curl_easy_cleanup");
    resolve(easy_setopt, "curl_easy_setopt");
    resolve(easy_perform, "curl_easy_perform");
    resolve(easy_getinfo, "curl_easy_getinfo");
    resolve(easy_strerror, "curl_easy_strerror");
    resolve(easy_pause, "curl_easy_pause");
    resolve(slist_append, "curl_slist_append");
    resolve(slist_free_all, "curl_slist_free_all");
    resolve(multi_init, "curl_multi_init");
    resolve(multi_cleanup, "curl_multi_cleanup");
    resolve(multi_setopt, "curl_multi_setopt");
    resolve(multi_add_handle, "curl_multi_add_handle");
    resolve(multi_remove_handle, "curl_multi_remove_handle");
    resolve(multi_socket_action, "curl_multi_socket_action");
    resolve(multi_info_read, "curl_multi_info_read");
    // One missing function rejects the whole library, so holders of an instance need not test
    // single entries.
    if (!complete) {
        *error = library.errorString();
        return false;
    }
    // Has to precede other use of libcurl; the static in instance() makes it run once.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        *error = QStringLiteral("curl_global_init failed");
        return false;
    }
    return true;
}

const CurlLibrary *CurlLibrary::instance()
{
    static CurlLibrary library;
    // Initialised once even with concurrent callers, and a failed load is not tried again.
    static const bool loaded = library.load(&loadError());
    return loaded ? &library : nullptr;
}

QNetworkReply::NetworkError CurlLibrary::networkError(CURLcode code, bool throughProxy)
{
    // Meant for failures: CURLE_OK would fall to the default and come out as ProtocolFailure.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return throughProxy ? QNetworkReply::ProxyConnectionRefusedError
                            : QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return QNetworkReply::ContentNotFoundError;
    case CURLE_REMOTE_ACCESS_DENIED:
        return QNetworkReply::ContentAccessDenied;
    case CURLE_LOGIN_DENIED:
        return QNetworkReply::AuthenticationRequiredError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::ProtocolUnknownError;
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    default:
        return QNetworkReply::ProtocolFailure;
    }
}

bool CurlLibrary::isPeerVerificationFailure(CURLcode code)
{
    // Narrower than the SslHandshakeFailedError group above: a failed handshake, cipher or local
    // certificate problem, or an unreadable CA file gives false.
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR
        || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_SSL_INVALIDCERTSTATUS;
}

QString CurlLibrary::errorString()
{
    // Makes sure loading was attempted first; after a successful load the text is empty.
    instance();
    return loadError();
}

} // namespace Tessel
