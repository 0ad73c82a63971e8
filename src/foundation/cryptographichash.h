#ifndef TESSEL_CRYPTOGRAPHICHASH_H
#define TESSEL_CRYPTOGRAPHICHASH_H

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <memory>

struct evp_md_ctx_st;

namespace Tessel {

class CryptoLibrary;

// The one incremental hash of the system. SHA-1 goes through OpenSSL (opened
// on first use), which uses the processor's SHA instructions; other algorithms,
// and SHA-1 when OpenSSL cannot be opened, stay with QCryptographicHash. result() may be asked repeatedly while data is added.
class CryptographicHash
{
    Q_DISABLE_COPY(CryptographicHash)

public:
    explicit CryptographicHash(QCryptographicHash::Algorithm algorithm);
    ~CryptographicHash();

    bool addData(const char *data, qint64 size);
    bool addData(const QByteArray &data) { return addData(data.constData(), data.size()); }
    void reset();
    QByteArray result() const;

private:
    struct EvpDeleter { void operator()(evp_md_ctx_st *context) const; };
    const CryptoLibrary *m_crypto = nullptr;
    std::unique_ptr<evp_md_ctx_st, EvpDeleter> m_evp;
    QCryptographicHash m_qt;
    bool m_useEvp = false;
};

} // namespace Tessel

#endif // TESSEL_CRYPTOGRAPHICHASH_H
