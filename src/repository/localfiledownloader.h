#ifndef LUMOUPDATER_LOCALFILEDOWNLOADER_H
#define LUMOUPDATER_LOCALFILEDOWNLOADER_H

#include "filedownloader.h"

namespace LumoUpdater {

// Serves "file" URLs: copies the files with copy tasks.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalFileDownloader)

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    LocalFileDownloader *clone(QObject *parent) const override;
    void reset() override;
    Q_INVOKABLE bool doDownload(DownloadType type) override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_LOCALFILEDOWNLOADER_H
