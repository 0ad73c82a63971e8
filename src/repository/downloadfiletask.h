#ifndef TESSEL_DOWNLOADFILETASK_H
#define TESSEL_DOWNLOADFILETASK_H

#include "abstractfiletask.h"
#include "skippeditem.h"

#include <QtCore/QMutex>
#include <QtNetwork/QAuthenticator>

#include <memory>

namespace LumoUpdater {
class FileDownloaderProxyFactory;
}

namespace Tessel {

// Fetches its items over the network with the download engine, inside a
// local event loop on the pool thread that runs it.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadFileTask)

public:
    DownloadFileTask();
    explicit DownloadFileTask(const FileTaskItem &item);
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    ~DownloadFileTask() override;

    void setAuthenticator(const QAuthenticator &authenticator);
    // Takes ownership.
    void setProxyFactory(LumoUpdater::FileDownloaderProxyFactory *factory);

    void setProgressValueInBytes(bool bytes) { m_progressValueInBytes = bytes; }
    bool progressValueInBytes() const { return m_progressValueInBytes; }

    void doTask(QFutureInterface<FileTaskResult> &future) override;

    // The repository descriptions that the last run gave up on; complete once its
    // future has finished.
    QList<SkippedItem> skippedItems() const;

Q_SIGNALS:
    void progressChanged(quint64 progress);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();

private:
    QAuthenticator m_authenticator;
    std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> m_proxyFactory;
    bool m_progressValueInBytes = false;
    mutable QMutex m_skippedLock;
    QList<SkippedItem> m_skipped;
};

} // namespace Tessel

#endif // TESSEL_DOWNLOADFILETASK_H
