#ifndef TESSEL_DOWNLOADER_H
#define TESSEL_DOWNLOADER_H

#include "filetaskitem.h"
#include "filetaskobserver.h"
#include "filetaskresult.h"
#include "skippeditem.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFutureInterface>
#include <QtCore/QHash>
#include <QtCore/QMultiHash>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkInformation>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslError>

#include <memory>
#include <unordered_map>
#include <unordered_set>

QT_BEGIN_NAMESPACE
class QAuthenticator;
class QNetworkProxy;
class QNetworkProxyFactory;
QT_END_NAMESPACE

namespace Tessel {

class NetworkAccessManager;

// The engine's record of one running download.
struct Data
{
    explicit Data(const FileTaskItem &item);
    Q_DISABLE_COPY(Data)

    FileTaskItem taskItem;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
    // The most bytes this download may bring, or -1.
    qint64 sizeLimit = -1;
    bool rangeRequested = false;
    // The item's credentials went out once for this download.
    bool credentialsOffered = false;
    int restarts = 0;
    QString lastError;
};

// Fetches every item of one download task through one network access manager
// on the task's pool thread: all at once, hashed while written, redirects
// followed here, stalls and lost networks resumed with range requests.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    Downloader();
    ~Downloader() override;

    void download(QFutureInterface<FileTaskResult> &futureInterface, const QList<FileTaskItem> &items,
                  QNetworkProxyFactory *proxyFactory, bool progressValueInBytes);

    // Longest wait for data before a download is restarted: 30 s, or the milliseconds
    // of the documented setting ORVO_DOWNLOAD_NO_DATA_MS; tests shorten it.
    static void setNoDataInterval(int milliseconds);
    static int noDataInterval();

    // A transfer of all downloads together slower than bytesPerSecond over a whole window
    // counts as a stall (1 KiB/s over 60 s); tests shorten the window.
    static void setMinimumRate(qint64 bytesPerSecond, int windowMilliseconds);

    // Limits of a download by kind: a checksum file holds one line (ChecksumSizeLimit); a
    // repository description or meta archive may have up to 512 MiB (tests lower it). Items
    // with a SizeLimit value (the archives of a component) use that instead.
    static void setDescriptionSizeLimit(qint64 bytes);
    static qint64 sizeLimit(const FileTaskItem &item);

    // The descriptions given up on so far, in the order they were given up.
    QList<SkippedItem> skippedItems() const { return m_skipped; }

    // Restarts of one download after stalls or network errors before it fails.
    static constexpr int MaxRestarts = 5;
    // Redirects one download may follow.
    static constexpr int MaxRedirects = 10;

Q_SIGNALS:
    void finished();
    void progressChanged(quint64 progress);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();

private Q_SLOTS:
    void doDownload();
    void onSslErrors(const QList<QSslError> &sslErrors);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();
    void onReachabilityChanged(QNetworkInformation::Reachability newReachability);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    bool testCanceled() const { return m_futureInterface->isCanceled(); }
    bool isDownloadPaused() const { return m_paused; }
    void setDownloadPaused(bool paused) { m_paused = paused; }
    bool isDownloadResumed() const { return m_resumed; }
    void setDownloadResumed(bool resumed) { m_resumed = resumed; }
    void runDownloadDeadlineTimer();
    void stopDownloadDeadlineTimer() { m_timer.stop(); }

    void onReadyRead(QNetworkReply *reply);
    void onFinished(QNetworkReply *reply);
    void errorOccurred(QNetworkReply *reply, QNetworkReply::NetworkError error);
    void onDownloadProgress(QNetworkReply *reply, qint64 bytesReceived, qint64 bytesTotal);

    QNetworkReply *startDownload(const FileTaskItem &item);
    Data *record(QNetworkReply *reply) const;
    bool openTargetFile(Data *data);
    QNetworkRequest requestFor(const QUrl &url) const;
    void connectNetworkReply(QNetworkReply *reply);
    void disconnectNetworkReply(QNetworkReply *reply);
    void disconnectUnfinishedDownloads();
    bool writeBlock(Data *data, const char *block, qint64 length);
    void followRedirect(QNetworkReply *reply, Data *data);
    void forgetReply(QNetworkReply *reply);
    void skipDescription(QNetworkReply *reply, const QString &reason);
    void resumeDownload(bool countRestart);
    static QString durationText(qint64 milliseconds);
    // Why a download that never received data was given up after that many waits.
    QString silenceText(int waits) const;
    void reportException(const QException &exception);
    void finishRun();
    bool refuseOversize(Data *data, qint64 size);
    void checkTransferRate();
    quint64 totalBytesTransfered() const;

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    QTimer m_timeoutTimer;
    int m_finished = 0;
    NetworkAccessManager *m_nam = nullptr;
    QList<FileTaskItem> m_items;
    QList<SkippedItem> m_skipped;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
    // Unfinished downloads that have written data, and what the finished ones brought.
    std::unordered_set<const Data *> m_receiving;
    quint64 m_finishedBytes = 0;
    QBasicTimer m_timer;
    // Since the last data of any download: the no-data deadline counts from it.
    QElapsedTimer m_sinceData;
    QElapsedTimer m_rateWindow;
    qint64 m_rateWindowBytes = 0;
    int m_timeout;
    bool m_paused = false;
    bool m_resumed = false;
    bool m_progressValueInBytes = false;
    // One block of every read: as large as the transfer's, so that a large file
    // costs few rounds of reading, hashing and writing.
    static constexpr qint64 BlockSize = 256 * 1024;
    std::unique_ptr<char[]> m_buffer { new char[BlockSize] };
};

} // namespace Tessel

#endif // TESSEL_DOWNLOADER_H
