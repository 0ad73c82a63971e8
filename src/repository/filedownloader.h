/*
 * Holds the shared part of downloading over one URL scheme: the item list, the results of the two
 * passes and the step that turns pending items into a running task. A subclass supplies clone(),
 * reset() and doDownload(), and can call downloadChunk() with its own task type. That call takes
 * the next chunk, builds the task, lets the caller prepare it, connects its signals and only then
 * hands it to runFileTask().
 */
#ifndef LUMOUPDATER_FILEDOWNLOADER_H
#define LUMOUPDATER_FILEDOWNLOADER_H

#include "filetaskitem.h"
#include "filetaskresult.h"
#include "joberror.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <exception>
#include <memory>

// The macros put the declaration into Qt's own namespace when Qt is built with one; without them
// it would name a different class.
QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Tessel {
class AbstractFileTask;
class PackageManagerCore;
}

namespace LumoUpdater {

class FileDownloaderProxyFactory;

// Fetches files with the SHA-1 checksum file beside each: first every
// checksum file, then the files, each compared with its checksum; mismatching
// files are fetched again, at most three times in all. Items go to background
// file tasks in chunks, one task after the other.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    enum DownloadType {
        Sha1Files = 0,
        DataFiles = 1
    };
    Q_ENUM(DownloadType)

    FileDownloader(const QString &scheme, QObject *parent);
    // Has to be defined where Private is complete, because unique_ptr needs the full type to
    // delete it.
    ~FileDownloader() override;

    virtual FileDownloader *clone(QObject *parent) const = 0;
    virtual void reset() = 0;
    Q_INVOKABLE virtual bool doDownload(DownloadType type) = 0;

    void download(DownloadType type);
    void resetTasks();

    void addFileItem(const Tessel::FileTaskItem &item);
    void addFileItems(const QList<Tessel::FileTaskItem> &items);
    QList<Tessel::FileTaskItem> fileItems() const;
    void resetFileItems();
    QList<Tessel::FileTaskItem> fileItemsInChunks();
    int chunkSize() const { return m_chunkSize; }

    QString scheme() const;
    void setScheme(const QString &scheme);

    void setPackageManagerCore(Tessel::PackageManagerCore *core);
    FileDownloaderProxyFactory *proxyFactory() const;
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    quint64 bytesReceived() const;
    bool isDownloadAborted() const;
    void setDownloadAborted(Tessel::JobError error, const QString &errorString);
    void setDownloadCompleted();
    bool dataDownloded() const;
    void setDataDownloded(bool downloaded);
    bool sha1Downloded() const;
    void setSha1Downloded(bool downloaded);

Q_SIGNALS:
    void downloadCompleted(const QString &scheme);
    void downloadAborted(Tessel::JobError error, const QString &errorStr);
    void registerFile(const Tessel::FileTaskItem &item);
    void setProcessedAmount();
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();
    void sha1DownloadFinished();
    void retryFileDownload(const QString &fileName);

public Q_SLOTS:
    void setProgress(quint64 bytes);

protected Q_SLOTS:
    void shaDownloadTaskFinished();
    void archiveDownloadTaskFinished();

protected:
    // Starts a task of Task over the next chunk of the pass; prepare gets the
    // task before it runs. False when aborted or nothing is pending.
    template <typename Task, typename Prepare>
    bool downloadChunk(DownloadType type, Prepare prepare)
    {
        // Checked before fileItemsInChunks(), which is not const, so an aborted download takes no
        // further chunk.
        if (isDownloadAborted())
            return false;
        const QList<Tessel::FileTaskItem> items = fileItemsInChunks();
        if (items.isEmpty())
            return false;
        auto *task = new Task(items);
        // The task is neither connected nor running yet, so prepare can still configure it, and
        // nothing it emits meanwhile goes through the connections made in setupFileTask().
        prepare(task);
        setupFileTask(task, type);
        return true;
    }

    template <typename Task>
    void setupFileTask(Task *task, DownloadType type)
    {
        // Checksum files stay out of the byte progress: only a DataFiles task reaches
        // setProgress(), while fileDownloaded is forwarded for both types.
        if (type == DataFiles)
            connect(task, &Task::progressChanged, this, &FileDownloader::setProgress);
        connect(task, &Task::fileDownloaded, this, &FileDownloader::fileDownloaded);
        // setProgress() takes bytes, so the task is switched to bytes before it starts.
        task->setProgressValueInBytes(true);
        runFileTask(task, type);
    }

private:
    void runFileTask(Tessel::AbstractFileTask *task, DownloadType type);
    bool askForProxyCredentials(const QNetworkProxy &proxy);
    void handleTaskFailure(const std::exception_ptr &failure, bool proxyCredentialsMayHelp);

    // Each pass has a watcher and a result list of its own, so checksum results and data results
    // do not mix.
    QFutureWatcher<Tessel::FileTaskResult> m_sha1Watcher;
    QFutureWatcher<Tessel::FileTaskResult> m_dataWatcher;
    struct Private;
    std::unique_ptr<Private> d;
    QList<Tessel::FileTaskResult> m_sha1Results;
    QList<Tessel::FileTaskResult> m_dataResults;
    int m_chunkSize;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_FILEDOWNLOADER_H
