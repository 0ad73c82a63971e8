#ifndef TESSEL_CURLLIBRARY_H
#define TESSEL_CURLLIBRARY_H

#include <QtCore/QString>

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

private:
    CurlLibrary() = default;
    bool load(QString *error);
};

} // namespace Tessel

#endif // TESSEL_CURLLIBRARY_H
