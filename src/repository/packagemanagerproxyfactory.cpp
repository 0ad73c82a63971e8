/*
 * Chooses the proxy for a request from the settings and adds the credentials learned at run time.
 * setProxyCredentials stores them by host and port, either called directly or after
 * askProxyCredentials has prompted the user. queryProxy puts them into its later answers, which is
 * how a retried request gets them.
 */
#include "packagemanagerproxyfactory.h"

#include "consoleutils.h"
#include "globals.h"
#include "settings.h"
#include "windowfrontend.h"

#include <QtNetwork/QNetworkProxy>

namespace Tessel {

PackageManagerProxyFactory::PackageManagerProxyFactory(const Settings &settings,
    bool commandLineInstance)
    : m_settings(settings)
    , m_commandLineInstance(commandLineInstance)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

// The clone receives a copy of the credentials known now; those entered later in one factory do
// not reach the other. The caller owns the new object.
PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    auto *factory = new PackageManagerProxyFactory(m_settings, m_commandLineInstance);
    factory->m_proxyCredentials = m_proxyCredentials;
    return factory;
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_settings;
    switch (settings.proxyType()) {
    case Settings::SystemProxy: {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredentials(&proxy);
        return proxies;
    }
    case Settings::NoProxy:
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    default:
        break;
    }

    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return { QNetworkProxy(QNetworkProxy::DefaultProxy) };

    // Schemes other than ftp, http and https keep this DefaultProxy, which leaves the choice to
    // the application's proxy.
    QNetworkProxy proxy(QNetworkProxy::DefaultProxy);
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = settings.ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = settings.httpProxy();
    applyCredentials(&proxy);
    return { proxy };
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy,
    const QString &user, const QString &password)
{
    // An existing entry is overwritten, because the lookup stops at the first match and would
    // never reach an appended duplicate.
    const int index = indexOfCredential(proxy);
    if (index >= 0) {
        m_proxyCredentials[index].user = user;
        m_proxyCredentials[index].password = password;
        return;
    }
    m_proxyCredentials.append({ proxy.hostName(), user, password, proxy.port() });
}

bool PackageManagerProxyFactory::askProxyCredentials(const QNetworkProxy &proxy)
{
    QString user;
    QString password;
    if (m_commandLineInstance) {
        qCDebug(lcInstallerInstallLog).noquote().nospace()
            << "The proxy " << proxy.hostName() << ':' << proxy.port()
            << " requires a username and password";
        askForCredentials(&user, &password, tr("Username: "), tr("Password: "));
    } else {
        if (WindowFrontend *frontend = WindowFrontend::instance())
            frontend->askProxyCredentials(proxy, &user, &password);
    }

    // An empty user name counts as a refusal, which is also the result when no frontend exists.
    // Nothing is stored then, while an empty password is accepted.
    if (user.isEmpty())
        return false;

    qCDebug(lcInstallerInstallLog) << "Retrying with new credentials ...";
    setProxyCredentials(proxy, user, password);
    return true;
}

void PackageManagerProxyFactory::applyCredentials(QNetworkProxy *proxy) const
{
    const int index = indexOfCredential(*proxy);
    if (index < 0)
        return;
    proxy->setUser(m_proxyCredentials.at(index).user);
    proxy->setPassword(m_proxyCredentials.at(index).password);
}

int PackageManagerProxyFactory::indexOfCredential(const QNetworkProxy &proxy) const
{
    for (int i = 0; i < m_proxyCredentials.size(); ++i) {
        const ProxyCredential &credential = m_proxyCredentials.at(i);
        // The proxy type is not compared, so an HTTP and a SOCKS proxy on the same host and port
        // share one entry.
        if (credential.host == proxy.hostName() && credential.port == proxy.port())
            return i;
    }
    return -1;
}

} // namespace Tessel
