#include "cryptographichash.h"

#include <openssl/evp.h>

namespace Tessel {

void CryptographicHash::EvpDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

CryptographicHash::CryptographicHash(QCryptographicHash::Algorithm algorithm)
    : m_qt(algorithm)
{
    if (algorithm != QCryptographicHash::Sha1)
        return;
    m_evp.reset(EVP_MD_CTX_new());
    m_useEvp = m_evp && EVP_DigestInit_ex(m_evp.get(), EVP_sha1(), nullptr) == 1;
}

CryptographicHash::~CryptographicHash() = default;

bool CryptographicHash::addData(const char *data, qint64 size)
{
    if (m_useEvp)
        return EVP_DigestUpdate(m_evp.get(), data, size_t(size)) == 1;
    m_qt.addData(QByteArrayView(data, size));
    return true;
}

void CryptographicHash::reset()
{
    if (m_useEvp) {
        m_useEvp = EVP_DigestInit_ex(m_evp.get(), EVP_sha1(), nullptr) == 1;
        return;
    }
    m_qt.reset();
}

QByteArray CryptographicHash::result() const
{
    if (!m_useEvp)
        return m_qt.result();
    // Finish a copy, so that more data can follow.
    std::unique_ptr<evp_md_ctx_st, EvpDeleter> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_evp.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Tessel
