#ifndef TESSEL_PACKAGEMANAGERPROXYFACTORY_H
#define TESSEL_PACKAGEMANAGERPROXYFACTORY_H

#include "filedownloaderproxyfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

namespace Tessel {

class Settings;

struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Answers the proxy queries of the engine's network traffic from its settings
// and keeps the proxy credentials given during the run, in memory only. The
// settings are read at each query, so they must outlive the factory and its copies.
class PackageManagerProxyFactory : public LumoUpdater::FileDownloaderProxyFactory
{
    Q_DECLARE_TR_FUNCTIONS(PackageManagerProxyFactory)
    Q_DISABLE_COPY(PackageManagerProxyFactory)

public:
    PackageManagerProxyFactory(const Settings &settings, bool commandLineInstance);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
    PackageManagerProxyFactory *clone() const override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                             const QString &password);
    bool askProxyCredentials(const QNetworkProxy &proxy);

private:
    void applyCredentials(QNetworkProxy *proxy) const;
    int indexOfCredential(const QNetworkProxy &proxy) const;

    const Settings &m_settings;
    const bool m_commandLineInstance;
    QList<ProxyCredential> m_proxyCredentials;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERPROXYFACTORY_H
