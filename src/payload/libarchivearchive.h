#ifndef TESSEL_LIBARCHIVEARCHIVE_H
#define TESSEL_LIBARCHIVEARCHIVE_H

#include "abstractarchive.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtCore/QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <sys/types.h>

// libarchive stays in the sources; its callback types are ssize_t and int64_t here.
struct archive;
struct archive_entry;

namespace Tessel {

namespace ArchiveEntryPaths {
// Store a path in both the UTF-8 and the narrow form of the entry.
void setPathname(archive_entry *entry, const QString &path);
void setHardlink(archive_entry *entry, const QString &path);
}

// Runs one extraction on its own thread while the archive's bytes arrive block
// by block through dataBlockRequested()/addDataBlock() and seekRequested()/
// onFilePositionChanged(). The answers and cancel() may be called from any
// thread; the extracting thread waits for them without an event loop.
class ExtractWorker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ExtractWorker)

public:
    ExtractWorker();

    ExtractStatus status() const;
    // The longest wait for a data block or a seek answer.
    void setDataTimeout(int msecs);

public Q_SLOTS:
    // totalPending: the count is not known yet and follows through setTotalFiles().
    void extract(const QString &dirPath, quint64 totalFiles, bool totalPending = false);
    void setTotalFiles(quint64 totalFiles);
    void addDataBlock(QByteArray buffer);
    void onFilePositionChanged(qint64 pos);
    void cancel();

Q_SIGNALS:
    void dataBlockRequested();
    void dataAtEnd();
    void dataReadyForRead();
    void seekRequested(qint64 offset, int whence);
    void seekReady();
    void finished(const QString &errorString = QString());
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

private:
    static ssize_t readCallback(archive *reader, void *data, const void **buffer);
    static std::int64_t seekCallback(archive *reader, void *data, std::int64_t offset, int whence);

    // Under the mutex: asks for the next block unless one is asked for already.
    void requestBlock(QMutexLocker<QMutex> *locker);

    QMutex m_mutex;
    QWaitCondition m_answered;
    // Handed to the reader; replaced only when it asks for the next block.
    QByteArray m_receivedData;
    QByteArray m_incomingData;
    bool m_atEnd = false;
    bool m_seekAnswered = false;
    qint64 m_lastPos = 0;
    // The next block is asked for as soon as the reader takes one, so that it travels
    // while the reader works; answers to a request made before a seek are dropped.
    bool m_blockRequested = false;
    int m_staleAnswers = 0;
    // Where the reader is in the archive: the owner's own position runs a block ahead.
    qint64 m_position = 0;
    QAtomicInt m_status = ExtractSucceeded;
    QAtomicInt m_dataTimeout = 30000;
    // 0 until the owner sends the count of an extraction started without it.
    std::atomic<quint64> m_pendingTotal { 0 };
};

class LibArchiveArchive : public AbstractArchive
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveArchive)

public:
    LibArchiveArchive(const QString &filename, QObject *parent = nullptr);
    explicit LibArchiveArchive(QObject *parent = nullptr);
    ~LibArchiveArchive() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    void setFilename(const QString &filename) override;

    bool extract(const QString &dirPath) override;
    bool extract(const QString &dirPath, quint64 totalFiles) override;
    bool create(const QStringList &data) override;
    QList<ArchiveEntry> list() override;
    bool isSupported() override;

    quint64 totalFiles();
    // True when the archive holds an entry; reads no further than the first header.
    bool hasEntries();

    // Control of the extraction worker, for an owner that feeds it the archive's bytes.
    void workerExtract(const QString &dirPath, quint64 totalFiles, bool totalPending = false);
    void workerSetTotalFiles(quint64 totalFiles);
    void workerAddDataBlock(QByteArray buffer);
    void workerSetDataAtEnd();
    void workerSetFilePosition(qint64 pos);
    void workerCancel();
    int workerStatus() const;
    void setWorkerDataTimeout(int msecs);

    static QString errorStringWithCode(archive *a);
    static qint64 readData(QFile *file, char *data, qint64 maxSize);

Q_SIGNALS:
    void dataBlockRequested();
    void seekRequested(qint64 offset, int whence);
    void workerFinished();

    void workerAboutToExtract(const QString &dirPath, quint64 totalFiles, bool totalPending);
    void workerAboutToSetTotalFiles(quint64 totalFiles);
    void workerAboutToAddDataBlock(QByteArray buffer);
    void workerAboutToSetDataAtEnd();
    void workerAboutToSetFilePosition(qint64 pos);
    void workerAboutToCancel();

public Q_SLOTS:
    void cancel() override;

private Q_SLOTS:
    void onWorkerFinished(const QString &errorString);

private:
    friend class LibArchiveWrapperPrivate;

    struct ArchiveData
    {
        QFile file;
        QByteArray buffer;
    };

    void initExtractWorker();
    void startWorkerThread();
    // Reads up to limit headers (all when negative): their count, or -1 on an error.
    qint64 readHeaders(qint64 limit);
    bool extract(const QString &dirPath, quint64 totalFiles, const std::function<quint64()> &pendingTotal);
    // Counts the entries on a thread of its own while the caller extracts: the function
    // gives 0 until the count is known, and stops the count once it is dropped. Empty
    // where the archive cannot be opened a second time.
    std::function<quint64()> startConcurrentCount();
    void configureWriter(archive *writer);
    static void configureDiskReader(archive *reader);
    int archiveReadOpenWithCallbacks(archive *reader);

    static ssize_t readCallback(archive *reader, void *data, const void **buffer);
    static std::int64_t seekCallback(archive *reader, void *data, std::int64_t offset, int whence);

    std::unique_ptr<ArchiveData> m_data;
    ExtractWorker m_worker;
    QThread m_workerThread;
    QAtomicInt m_cancelScheduled = 0;
};

} // namespace Tessel

#endif // TESSEL_LIBARCHIVEARCHIVE_H
