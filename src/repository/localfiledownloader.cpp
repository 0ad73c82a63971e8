/*
 * Plugs file copying into the base class's chunked download, handing it the "file" scheme and the
 * copy task type.
 */
#include "localfiledownloader.h"

#include "copyfiletask.h"

namespace LumoUpdater {

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("file"), parent)
{}

LocalFileDownloader::~LocalFileDownloader() = default;

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::reset()
{
    resetTasks();
}

bool LocalFileDownloader::doDownload(DownloadType type)
{
    // The callback gets the copy task and leaves it unchanged.
    return downloadChunk<Tessel::CopyFileTask>(type, [](Tessel::CopyFileTask *) {});
}

} // namespace LumoUpdater
