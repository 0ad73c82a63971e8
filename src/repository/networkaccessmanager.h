#ifndef TESSEL_NETWORKACCESSMANAGER_H
#define TESSEL_NETWORKACCESSMANAGER_H

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>

#include <memory>

namespace Tessel {

class CurlMulti;

// The toolkit's access manager whose GET requests go to libcurl: "ftp", which the
// toolkit no longer serves, and "http" and "https", whose headers the toolkit reads
// one byte per system call. The replies have the toolkit's signals.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkAccessManager)

public:
    explicit NetworkAccessManager(QObject *parent = nullptr);
    ~NetworkAccessManager() override;

    // The proxy that the manager's factory, its proxy or the application's choose for url.
    QNetworkProxy proxyFor(const QUrl &url) const;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    // Made with the first HTTP request; the replies share it and may outlive the manager.
    std::shared_ptr<CurlMulti> m_multi;
};

} // namespace Tessel

#endif // TESSEL_NETWORKACCESSMANAGER_H
