#ifndef TESSEL_NETWORKACCESSMANAGER_H
#define TESSEL_NETWORKACCESSMANAGER_H

#include <QtNetwork/QNetworkAccessManager>

namespace Tessel {

// The toolkit's access manager, plus "ftp" GET requests, which it no longer
// serves, answered by an FTP reply of our own with the same signals.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkAccessManager)

public:
    explicit NetworkAccessManager(QObject *parent = nullptr);
    ~NetworkAccessManager() override;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};

} // namespace Tessel

#endif // TESSEL_NETWORKACCESSMANAGER_H
