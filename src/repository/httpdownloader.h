#ifndef LUMOUPDATER_HTTPDOWNLOADER_H
#define LUMOUPDATER_HTTPDOWNLOADER_H

#include "filedownloader.h"

namespace LumoUpdater {

// Serves the network schemes: fetches with network download tasks.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpDownloader)

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    HttpDownloader *clone(QObject *parent) const override;
    void reset() override;
    Q_INVOKABLE bool doDownload(DownloadType type) override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_HTTPDOWNLOADER_H
