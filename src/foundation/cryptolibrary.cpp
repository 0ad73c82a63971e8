/*
 * Opens OpenSSL's libcrypto at run time and fills a table of its digest functions once per
 * process, so that callers get either a complete table or null.
 */
#include "cryptolibrary.h"

#include "libraryentry.h"

#include <openssl/opensslv.h>

namespace Tessel {

bool CryptoLibrary::load()
{
    // The major version is the library's ABI; it stays loaded for the life of the process.
    QLibrary library(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
    if (!library.load())
        return false;
    bool complete = true;
    // The call stands left of the &&, so each name is tried even after one failed.
    const auto resolve = [&library, &complete](auto &entry, const char *name) {
        complete = resolveLibraryEntry(library, entry, name) && complete;
    };
    resolve(MD_CTX_new, "EVP_MD_CTX_new");
    resolve(MD_CTX_free, "EVP_MD_CTX_free");
    resolve(MD_CTX_copy_ex, "EVP_MD_CTX_copy_ex");
    resolve(sha1, "EVP_sha1");
    resolve(DigestInit_ex, "EVP_DigestInit_ex");
    resolve(DigestUpdate, "EVP_DigestUpdate");
    resolve(DigestFinal_ex, "EVP_DigestFinal_ex");
    return complete;
}

const CryptoLibrary *CryptoLibrary::instance()
{
    static CryptoLibrary library;
    // A failed load is remembered as well: later calls return null without trying again.
    static const bool loaded = library.load();
    return loaded ? &library : nullptr;
}

} // namespace Tessel
