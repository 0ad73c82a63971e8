#ifndef TESSEL_LIBARCHIVEWRAPPER_P_H
#define TESSEL_LIBARCHIVEWRAPPER_P_H

#include "abstractarchive.h"
#include "errors.h"
#include "libarchivearchive.h"
#include "remoteobject.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QReadWriteLock>

#include <functional>

namespace Tessel {

// Decides on every call whether the work runs in the local engine or in the
// engine the privileged helper keeps for this object, and feeds a remote
// extraction with the bytes of the local archive file.
class LibArchiveWrapperPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveWrapperPrivate)

public:
    explicit LibArchiveWrapperPrivate(const QString &filename);
    LibArchiveWrapperPrivate();
    ~LibArchiveWrapperPrivate() override;

    bool open(QIODevice::OpenMode mode);
    void close();
    void setFilename(const QString &filename);
    QString errorString() const;
    bool extract(const QString &dirPath, quint64 totalFiles);
    bool create(const QStringList &data);
    QList<ArchiveEntry> list();
    bool isSupported();
    bool hasEntries();
    void setCompressionLevel(AbstractArchive::CompressionLevel level);
    int workerStatus() const;

    void addDataBlock(const QByteArray &buffer);
    void setClientDataAtEnd();
    void setClientFilePosition(qint64 pos);

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);
    void dataBlockRequested();
    void seekRequested(qint64 offset, int whence);
    void remoteWorkerFinished();

public Q_SLOTS:
    void cancel();
    void processSignals();
    void onDataBlockRequested();
    void onSeekRequested(qint64 offset, int whence);

private:
    void init();
    // True when the call goes to the helper. Throws when remote mode is on but
    // the helper cannot be reached: a lost helper never falls back to local work.
    bool remote(const char *command) const;
    template<typename T, typename... Args>
    T call(const char *command, const Args &...args) const;
    template<typename... Args>
    void callDefault(const char *command, const Args &...args) const;

    // pendingTotal: a count running alongside, sent to the helper once known; totalFiles is 0 then.
    bool extractRemotely(const QString &dirPath, quint64 totalFiles,
        const std::function<quint64()> &pendingTotal);
    // One poll: the records taken and handled, or -1 when the lock was taken.
    int poll();
    // A failure of the exchange itself becomes this object's error.
    bool fail(const Error &error);

    mutable QReadWriteLock m_lock;
    LibArchiveArchive m_archive;
    // Where the error text of the last operation comes from.
    enum class ErrorSource { Local, Remote, Exchange };
    ErrorSource m_errorSource = ErrorSource::Local;
    QString m_exchangeError;
    // A failed answer to a request of the helper, raised by the extraction's loop.
    QString m_feedError;
    bool m_workerFinished = false;
    QAtomicInt m_extracting = 0;
    QAtomicInt m_cancelRequested = 0;
};

} // namespace Tessel

#endif // TESSEL_LIBARCHIVEWRAPPER_P_H
