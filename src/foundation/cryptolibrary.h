#ifndef TESSEL_CRYPTOLIBRARY_H
#define TESSEL_CRYPTOLIBRARY_H

#include <openssl/evp.h>

namespace Tessel {

// OpenSSL's libcrypto, opened on the first hash that uses it: a run that hashes
// nothing (a console command that only reads, --version) never maps it. The
// table holds the entry points in use; include this header from sources only.
class CryptoLibrary
{
public:
    // Null when the library cannot be opened; the hash then computes without it.
    static const CryptoLibrary *instance();

    decltype(&EVP_MD_CTX_new) MD_CTX_new = nullptr;
    decltype(&EVP_MD_CTX_free) MD_CTX_free = nullptr;
    decltype(&EVP_MD_CTX_copy_ex) MD_CTX_copy_ex = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_DigestInit_ex) DigestInit_ex = nullptr;
    decltype(&EVP_DigestUpdate) DigestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) DigestFinal_ex = nullptr;

private:
    CryptoLibrary() = default;
    bool load();
};

} // namespace Tessel

#endif // TESSEL_CRYPTOLIBRARY_H
