#include "cryptographichash.h"

#include "cryptolibrary.h"

namespace Tessel {

void CryptographicHash::EvpDeleter::operator()(evp_md_ctx_st *context) const
{
    // A context exists only once the library was opened.
    CryptoLibrary::instance()->MD_CTX_free(context);
}

CryptographicHash::CryptographicHash(QCryptographicHash::Algorithm algorithm)
    : m_qt(algorithm)
{
    if (algorithm != QCryptographicHash::Sha1)
        return;
    // Without the library the toolkit's hash gives the same result, only slower.
    m_crypto = CryptoLibrary::instance();
    if (!m_crypto)
        return;
    m_evp.reset(m_crypto->MD_CTX_new());
    m_useEvp = m_evp && m_crypto->DigestInit_ex(m_evp.get(), m_crypto->sha1(), nullptr) == 1;
}

CryptographicHash::~CryptographicHash() = default;

bool CryptographicHash::addData(const char *data, qint64 size)
{
    if (m_useEvp)
        return m_crypto->DigestUpdate(m_evp.get(), data, size_t(size)) == 1;
    m_qt.addData(QByteArrayView(data, size));
    return true;
}

void CryptographicHash::reset()
{
    if (m_useEvp) {
        m_useEvp = m_crypto->DigestInit_ex(m_evp.get(), m_crypto->sha1(), nullptr) == 1;
        return;
    }
    m_qt.reset();
}

QByteArray CryptographicHash::result() const
{
    if (!m_useEvp)
        return m_qt.result();
    // Finish a copy, so that more data can follow.
    std::unique_ptr<evp_md_ctx_st, EvpDeleter> copy(m_crypto->MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || m_crypto->MD_CTX_copy_ex(copy.get(), m_evp.get()) != 1
        || m_crypto->DigestFinal_ex(copy.get(), digest, &length) != 1) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Tessel
