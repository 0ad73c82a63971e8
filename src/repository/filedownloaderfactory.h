#ifndef LUMOUPDATER_FILEDOWNLOADERFACTORY_H
#define LUMOUPDATER_FILEDOWNLOADERFACTORY_H

#include "genericfactory.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>

namespace LumoUpdater {

class FileDownloader;
class FileDownloaderProxyFactory;

// The process-wide registry from a URL scheme to the downloader serving it;
// every downloader it creates gets its own copy of the proxy factory held here.
class FileDownloaderFactory : public GenericFactory<FileDownloader, QString, QObject *>
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    static FileDownloaderFactory &instance();
    ~FileDownloaderFactory() override;

    // Takes ownership; downloaders created earlier keep their copies.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);

    static QStringList supportedSchemes();
    static bool isSupportedScheme(const QString &scheme);

    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;

private:
    FileDownloaderFactory();
    void registerSecureScheme() const;

    mutable std::once_flag m_secureSchemeChecked;
    QStringList m_supportedSchemes;
    std::unique_ptr<FileDownloaderProxyFactory> m_proxyFactory;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_FILEDOWNLOADERFACTORY_H
