#ifndef LUMOUPDATER_FILEDOWNLOADERPROXYFACTORY_H
#define LUMOUPDATER_FILEDOWNLOADERPROXYFACTORY_H

#include <QtNetwork/QNetworkProxyFactory>

namespace LumoUpdater {

// The proxy factory the downloaders use. Every downloader holds its own copy,
// so a factory must be able to copy itself with all its state.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
    Q_DISABLE_COPY(FileDownloaderProxyFactory)

public:
    FileDownloaderProxyFactory() = default;
    ~FileDownloaderProxyFactory() override = default;

    virtual FileDownloaderProxyFactory *clone() const = 0;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_FILEDOWNLOADERPROXYFACTORY_H
