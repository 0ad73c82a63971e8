#ifndef TESSEL_CURLLIBRARY_H
#define TESSEL_CURLLIBRARY_H

#include <QtCore/QString>
#include <QtNetwork/QNetworkReply>

#include <curl/curl.h>

namespace Tessel {

// libcurl, opened on its first use: a run that never transfers through it never
// maps it nor the many libraries it depends on. Every user of libcurl calls it
// through this table, which holds the entry points in use; include this header
// from sources only.
class CurlLibrary
{
public:
    // The library, opened and globally initialised once; null when it cannot be
    // opened, and then errorString() says why.
    static const CurlLibrary *instance();
    static QString errorString();

    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_pause) easy_pause = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_setopt) multi_setopt = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_socket_action) multi_socket_action = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;

    // The table once instance() has succeeded; for code that only runs on a
    // handle made through it.
    static const CurlLibrary &api() { return *instance(); }

    // The toolkit's error for a transfer's result, for the HTTP(S) and FTP replies alike.
    static QNetworkReply::NetworkError networkError(CURLcode code, bool throughProxy);
    // True when the transfer ended because the peer's certificate was not accepted.
    static bool isPeerVerificationFailure(CURLcode code);

private:
    CurlLibrary() = default;
    bool load(QString *error);
};

} // namespace Tessel

#endif // TESSEL_CURLLIBRARY_H
