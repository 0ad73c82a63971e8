/*
 * Runs downloads as DownloadFileTask objects through the base class's downloadChunk, whose setup
 * callback hands a task the proxy factory and forwards its networkDisconnected signal.
 */
#include "httpdownloader.h"

#include "downloadfiletask.h"

namespace LumoUpdater {

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("http"), parent)
{}

HttpDownloader::~HttpDownloader() = default;

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    // The new downloader gets the parent only; nothing set on this one is carried over.
    return new HttpDownloader(parent);
}

void HttpDownloader::reset()
{
    resetTasks();
}

bool HttpDownloader::doDownload(DownloadType type)
{
    return downloadChunk<Tessel::DownloadFileTask>(type, [this](Tessel::DownloadFileTask *task) {
        task->setProxyFactory(proxyFactory());
        connect(task, &Tessel::DownloadFileTask::networkDisconnected,
                this, &FileDownloader::networkDisconnected);
    });
}

} // namespace LumoUpdater
