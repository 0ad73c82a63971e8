/*
 * Maps URL schemes to downloader classes and hands out new downloaders. The constructor registers
 * the schemes that need no TLS, and https follows on the first query or create(). Registrations
 * and m_supportedSchemes are separate records, so both have to be updated together.
 */
#include "filedownloaderfactory.h"

#include "filedownloaderproxyfactory.h"
#include "globals.h"
#include "httpdownloader.h"
#include "localfiledownloader.h"

#include <QtNetwork/QSslSocket>

namespace LumoUpdater {

FileDownloaderFactory::FileDownloaderFactory()
{
    // A scheme registered without the matching list entry would be reported as unsupported by
    // isSupportedScheme().
    registerProduct<LocalFileDownloader>(QStringLiteral("file"));
    m_supportedSchemes.append(QStringLiteral("file"));
    registerProduct<HttpDownloader>(QStringLiteral("ftp"));
    m_supportedSchemes.append(QStringLiteral("ftp"));
    registerProduct<HttpDownloader>(QStringLiteral("http"));
    m_supportedSchemes.append(QStringLiteral("http"));
}

// Asking for TLS loads the toolkit's TLS plugin: done once something needs the
// schemes or a downloader, not for every start (a listing needs neither).
void FileDownloaderFactory::registerSecureScheme() const
{
    // Concurrent callers wait here until the first one is through, so they read a finished list. A
    // negative answer also uses up the flag: TLS support is not asked for again.
    std::call_once(m_secureSchemeChecked, [this] {
        // The method is const because create() is; the cast is valid since the only instance, the
        // static in instance(), is not const.
        auto *self = const_cast<FileDownloaderFactory *>(this);
        if (QSslSocket::supportsSsl()) {
            self->registerProduct<HttpDownloader>(QStringLiteral("https"));
            self->m_supportedSchemes.append(QStringLiteral("https"));
        } else {
            qCWarning(Tessel::lcInstallerInstallLog) << "Cannot register file downloader for https protocol: "
                                                        "QSslSocket::supportsSsl() returns false";
        }
    });
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Deletes the factory held before; with null, create() hands out no proxy factory.
    instance().m_proxyFactory.reset(factory);
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    instance().registerSecureScheme();
    return instance().m_supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    instance().registerSecureScheme();
    return instance().m_supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    registerSecureScheme();
    // Qualified, because a plain create() would call this function again without end.
    FileDownloader *downloader = GenericFactory::create(scheme, parent);
    if (downloader && m_proxyFactory) {
        downloader->setScheme(scheme);
        downloader->setProxyFactory(m_proxyFactory->clone());
    }
    return downloader;
}

} // namespace LumoUpdater
