#include "networkaccessmanager.h"

#include "ftpreply.h"

namespace Tessel {

NetworkAccessManager::NetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{}

NetworkAccessManager::~NetworkAccessManager() = default;

QNetworkReply *NetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    if (operation == GetOperation && request.url().scheme() == QLatin1String("ftp"))
        return new FtpReply(request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace Tessel
