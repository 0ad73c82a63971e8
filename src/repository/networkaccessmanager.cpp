/*
 * Sends GET requests for ftp, http and https to the project's own replies and leaves other
 * operations and schemes to Qt's manager. It also works out which proxy applies to a URL.
 */
#include "networkaccessmanager.h"

#include "curlmulti.h"
#include "ftpreply.h"
#include "httpreply.h"

#include <QtNetwork/QNetworkProxyFactory>

namespace Tessel {

NetworkAccessManager::NetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{}

NetworkAccessManager::~NetworkAccessManager() = default;

QNetworkProxy NetworkAccessManager::proxyFor(const QUrl &url) const
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    // A factory set on the manager wins over a proxy set on it, and the application-wide lookup
    // serves when there is neither.
    if (proxyFactory())
        proxies = proxyFactory()->queryProxy(query);
    else if (proxy().type() != QNetworkProxy::DefaultProxy)
        proxies.append(proxy());
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    QNetworkProxy chosen = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    // DefaultProxy is a placeholder, not a usable address. A factory may return it, so it is
    // replaced by the application's proxy.
    if (chosen.type() == QNetworkProxy::DefaultProxy)
        chosen = QNetworkProxy::applicationProxy();
    return chosen;
}

QNetworkReply *NetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    if (operation == GetOperation) {
        const QString scheme = request.url().scheme();
        if (scheme == QLatin1String("ftp"))
            return new FtpReply(request, this);
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            if (!m_multi)
                m_multi = std::make_shared<CurlMulti>();
            return new HttpReply(request, this, m_multi);
        }
    }
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace Tessel
