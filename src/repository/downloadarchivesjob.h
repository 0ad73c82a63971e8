#ifndef TESSEL_DOWNLOADARCHIVESJOB_H
#define TESSEL_DOWNLOADARCHIVESJOB_H

#include "archivedownload.h"
#include "filetaskitem.h"
#include "job.h"
#include "joberror.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QList>

namespace LumoUpdater {
class FileDownloader;
}

namespace Tessel {

class PackageManagerCore;

// Downloads the archives of the components about to be installed, each with
// its checksum file, one downloader per URL scheme, and makes every verified
// archive readable as "installer://<component>/<archive>".
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    DownloadArchivesJob(PackageManagerCore *core, const QString &objectName);
    ~DownloadArchivesJob() override;

    void setArchivesToDownload(const ArchiveDownloads &archives);
    void setExpectedTotalSize(quint64 total);
    int numberOfDownloads() const { return m_downloadedArchivesCount; }

    // The status line for bytes received of total after elapsed milliseconds;
    // lastReported is the amount of the previous line.
    static QString statusText(quint64 bytes, quint64 total, qint64 elapsed, quint64 lastReported);

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);
    void hashDownloadReady(const QString &localPath);
    void fileDownloadReady(const QString &localPath);

protected:
    void doStart() override;
    void doCancel() override;
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void registerFile(const Tessel::FileTaskItem &item);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void setTotalProcessedAmount();
    void retryFileDownload(const QString &fileName);
    void downloadCompleted();
    void sha1DownloadFinished();
    void downloadAborted(Tessel::JobError error, const QString &errorStr);
    void finishWithError(const QString &errorStr);
    void fetchArchives();
    void networkDisconnected();

private:
    bool setupDownloaders();
    void startProgressTimer();
    void onDownloadStatusChanged(quint64 bytes);

    PackageManagerCore *m_core;
    QHash<QString, LumoUpdater::FileDownloader *> m_downloaders;
    int m_downloadedArchivesCount = 0;
    ArchiveDownloads m_archivesToDownload;
    bool m_canceled = false;
    int m_progressTimerId = 0;
    QElapsedTimer m_startTime;
    quint64 m_lastReportedBytes = 0;
    quint64 m_expectedTotalSize = 0;
    bool m_redownloading = false;
};

} // namespace Tessel

#endif // TESSEL_DOWNLOADARCHIVESJOB_H
