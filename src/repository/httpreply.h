#ifndef TESSEL_HTTPREPLY_H
#define TESSEL_HTTPREPLY_H

#include "replybuffer.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>

#include <memory>

struct curl_slist;

namespace Tessel {

class CurlMulti;
class NetworkAccessManager;

// An HTTP(S) GET on libcurl that behaves like the toolkit's replies with a manual
// redirect policy: status, reason, headers and the redirect target as attributes,
// readyRead, downloadProgress, errorOccurred and finished; server credentials are
// asked for through the manager's authenticationRequired, proxy credentials
// through its proxyAuthenticationRequired. Peers are verified against the
// toolkit's default CA certificates when some are set, else the system's.
// Signals are emitted from the event loop, never inside libcurl.
class HttpReply : public QNetworkReply
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpReply)

public:
    HttpReply(const QNetworkRequest &request, NetworkAccessManager *manager,
              std::shared_ptr<CurlMulti> multi);
    ~HttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

    // Called by the multi once libcurl ended the transfer with result (a CURLcode).
    void transferDone(int result);

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private Q_SLOTS:
    void deliver();

private:
    static size_t writeCallback(char *data, size_t size, size_t count, void *user);
    static size_t headerCallback(char *data, size_t size, size_t count, void *user);

    void startTransfer();
    void releaseHandle();
    void postDelivery();
    void applyHeaders();
    bool askForCredentials(long status, long connectStatus);
    void finishWithError(NetworkError code, const QString &text);

    std::shared_ptr<CurlMulti> m_multi;
    void *m_easy = nullptr;
    struct curl_slist *m_headerList = nullptr;
    QByteArray m_errorBuffer;
    long m_connectStatus = 0;
    QString m_errorText;

    ReplyBuffer m_buffer;
    qint64 m_readLimit = 0;
    qint64 m_received = 0;
    qint64 m_total = -1;

    // The response being read: its status line and header lines so far.
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_headersComplete = false;
    bool m_headersApplied = false;
    // The body goes to nobody: an error or a request for credentials.
    bool m_discardBody = false;

    QString m_user;
    QString m_password;
    QNetworkProxy m_proxy;
    bool m_proxyCredentialsTried = false;

    bool m_deliveryPending = false;
    bool m_paused = false;
    bool m_transferDone = false;
    int m_result = 0;
    bool m_done = false;
};

} // namespace Tessel

#endif // TESSEL_HTTPREPLY_H
