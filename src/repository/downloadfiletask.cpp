/*
 * Runs the download engine to its end within one blocking call: doTask() gives a copy of the items
 * to a Downloader, waits in a local event loop for its finished() signal, then keeps its list of
 * skipped descriptions. The authenticator and proxy factory are read there without a lock, so set
 * them before the task runs; the mutex guards just the skipped list.
 */
#include "downloadfiletask.h"

#include "downloader.h"
#include "filedownloaderproxyfactory.h"

#include <QtCore/QEventLoop>

namespace Tessel {

DownloadFileTask::DownloadFileTask() = default;

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{}

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    addTaskItems(items);
}

DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    m_authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(LumoUpdater::FileDownloaderProxyFactory *factory)
{
    // Resetting to the pointer already held would delete the factory and leave m_proxyFactory
    // dangling.
    if (factory != m_proxyFactory.get())
        m_proxyFactory.reset(factory);
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &future)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);
    connect(&downloader, &Downloader::progressChanged, this, &DownloadFileTask::progressChanged);
    connect(&downloader, &Downloader::fileDownloaded, this, &DownloadFileTask::fileDownloaded);
    connect(&downloader, &Downloader::networkDisconnected, this, &DownloadFileTask::networkDisconnected);

    QList<FileTaskItem> items = taskItems();
    if (!m_authenticator.isNull()) {
        // An item's own credentials win; the task's authenticator fills in where an item has none.
        for (FileTaskItem &item : items) {
            if (!item.value(Authenticator).isValid())
                item.insert(Authenticator, QVariant::fromValue(m_authenticator));
        }
    }

    // The engine gets a clone, so the task still has its factory for another run.
    downloader.download(future, items, m_proxyFactory ? m_proxyFactory->clone() : nullptr,
                        m_progressValueInBytes);
    loop.exec();
    const QMutexLocker locker(&m_skippedLock);
    m_skipped = downloader.skippedItems();
}

QList<SkippedItem> DownloadFileTask::skippedItems() const
{
    const QMutexLocker locker(&m_skippedLock);
    return m_skipped;
}

} // namespace Tessel
