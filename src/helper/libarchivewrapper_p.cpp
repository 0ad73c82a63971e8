/*
 * Runs archive work in m_archive or, in remote mode, in the helper. For a remote extraction the
 * helper starts a worker and this side loops over poll(), which fetches the worker's queued
 * signals and emits them here. Requests for data or a new position are answered from the local
 * archive file before poll() returns, until the worker reports its end. The helper's calls share
 * one connection guarded by m_lock, and m_errorSource remembers which side's text errorString()
 * has to give.
 */
#include "libarchivewrapper_p.h"

#include "globals.h"
#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>

#include <cstdio>

namespace Tessel {

// The archive library's fatal status: the answer to a seek that cannot be made.
static constexpr qint64 FailedPosition = -30;

LibArchiveWrapperPrivate::LibArchiveWrapperPrivate(const QString &filename)
    : RemoteObject(QString::fromLatin1(Protocol::AbstractArchive))
{
    init();
    setFilename(filename);
}

LibArchiveWrapperPrivate::LibArchiveWrapperPrivate()
    : RemoteObject(QString::fromLatin1(Protocol::AbstractArchive))
{
    init();
}

LibArchiveWrapperPrivate::~LibArchiveWrapperPrivate() = default;

void LibArchiveWrapperPrivate::init()
{
    // Passed on from the thread the engine reports on, before the entry is written:
    // the caller's own connection decides where its slot runs.
    connect(&m_archive, &AbstractArchive::currentEntryChanged, this,
        &LibArchiveWrapperPrivate::currentEntryChanged, Qt::DirectConnection);
    connect(&m_archive, &AbstractArchive::completedChanged, this,
        &LibArchiveWrapperPrivate::completedChanged, Qt::DirectConnection);
    // Answered inside the poll that saw the request, on whichever thread extracts.
    connect(this, &LibArchiveWrapperPrivate::dataBlockRequested, this,
        &LibArchiveWrapperPrivate::onDataBlockRequested, Qt::DirectConnection);
    connect(this, &LibArchiveWrapperPrivate::seekRequested, this,
        &LibArchiveWrapperPrivate::onSeekRequested, Qt::DirectConnection);
}

static QString unreachable(const char *command)
{
    return LibArchiveWrapperPrivate::unreachableError(QString::fromLatin1(command));
}

// There are three outcomes: false means remote mode is off and the local engine is to be used,
// true means the connection stands, and an exception means the helper is wanted but cannot be
// reached. The last must not fall back to local work, or files would be written with the wrong
// rights.
bool LibArchiveWrapperPrivate::remote(const char *command) const
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (const_cast<LibArchiveWrapperPrivate *>(this)->connectToServer())
        return true;
    throw Error(unreachable(command));
}

template<typename T, typename... Args>
T LibArchiveWrapperPrivate::call(const char *command, const Args &...args) const
{
    // Taken for writing, so that a poll on another thread, which takes the lock for reading,
    // cannot slip its request between this one and its reply.
    QWriteLocker locker(&m_lock);
    return callRemoteMethod<T>(QString::fromLatin1(command), args...);
}

template<typename... Args>
void LibArchiveWrapperPrivate::callDefault(const char *command, const Args &...args) const
{
    QWriteLocker locker(&m_lock);
    callRemoteMethodDefaultReply(QString::fromLatin1(command), args...);
}

bool LibArchiveWrapperPrivate::fail(const Error &error)
{
    // From now on errorString() gives the text of this exception and asks neither the engine nor
    // the helper. The false returned lets callers end with return fail(error).
    m_errorSource = ErrorSource::Exchange;
    m_exchangeError = error.message();
    return false;
}

bool LibArchiveWrapperPrivate::open(QIODevice::OpenMode mode)
{
    // Opening is local in either mode, since the archive's bytes are read here and fed to the
    // helper.
    m_errorSource = ErrorSource::Local;
    return m_archive.open(mode);
}

void LibArchiveWrapperPrivate::close()
{
    m_archive.close();
}

void LibArchiveWrapperPrivate::setFilename(const QString &filename)
{
    try {
        if (remote(Protocol::AbstractArchiveSetFilename))
            callDefault(Protocol::AbstractArchiveSetFilename, filename);
    } catch (const Error &error) {
        fail(error);
    }
    // The local engine gets the name even in remote mode or after a failed call, because opening,
    // listing and counting happen on this side.
    m_archive.setFilename(filename);
}

QString LibArchiveWrapperPrivate::errorString() const
{
    // The text of the side that failed: a file this side cannot open is not the helper's to explain.
    switch (m_errorSource) {
    case ErrorSource::Exchange:
        return m_exchangeError;
    case ErrorSource::Remote:
        try {
            // When remote mode has been switched off since the failure, remote() gives false and
            // the engine's own text is used.
            if (remote(Protocol::AbstractArchiveErrorString))
                return call<QString>(Protocol::AbstractArchiveErrorString);
        } catch (const Error &error) {
            return error.message();
        }
        break;
    case ErrorSource::Local:
        break;
    }
    return m_archive.errorString();
}

bool LibArchiveWrapperPrivate::extract(const QString &dirPath, quint64 totalFiles)
{
    // A cancel from here on, the count included, ends this extraction.
    m_cancelRequested.storeRelease(0);
    try {
        if (!remote(Protocol::AbstractArchiveExtract)) {
            m_errorSource = ErrorSource::Local;
            // Without a total the engine counts while it extracts.
            return totalFiles == 0 ? m_archive.extract(dirPath) : m_archive.extract(dirPath, totalFiles);
        }
        // Set before the helper starts, so a failed status leads errorString() to the helper's
        // text. An exception on the way replaces it with Exchange through fail().
        m_errorSource = ErrorSource::Remote;
        if (totalFiles != 0)
            return extractRemotely(dirPath, totalFiles, nullptr);
        // The helper starts at once and gets the count once it is known, as a local
        // extraction counts alongside.
        const std::function<quint64()> count = m_archive.startConcurrentCount();
        // Without a function to ask there is no count running alongside, so the total is fetched
        // before the helper starts.
        if (count)
            return extractRemotely(dirPath, 0, count);
        // A zero count fails in the helper with the engine's text.
        return extractRemotely(dirPath, m_archive.totalFiles(), nullptr);
    } catch (const Error &error) {
        return fail(error);
    }
}

bool LibArchiveWrapperPrivate::extractRemotely(const QString &dirPath, quint64 totalFiles,
    const std::function<quint64()> &pendingTotal)
{
    QFile &file = m_archive.m_data->file;
    // The helper reads the archive from its beginning, wherever earlier use left the file
    // position.
    if (file.isOpen() && !file.isSequential())
        file.seek(0);
    m_feedError.clear();
    m_workerFinished = false;
    // While this is set, cancel() leaves the sending to the loop below. The guard clears it on
    // every way out, exceptions included.
    m_extracting.storeRelease(1);
    const auto done = qScopeGuard([this] { m_extracting.storeRelease(0); });

    // The helper's working directory is not ours.
    const QString target = QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath());
    if (pendingTotal)
        callDefault(Protocol::AbstractArchiveExtractPendingTotal, target);
    else
        callDefault(Protocol::AbstractArchiveExtract, target, totalFiles);
    // An archive without entries never gets a count: the helper fails it with the engine's text.
    bool totalSent = !pendingTotal;
    int idlePolls = 0;
    while (!m_workerFinished) {
        // Reading and clearing the flag is one step, so a request is sent once. The loop goes on
        // after it, because the worker still has to report its end.
        if (m_cancelRequested.fetchAndStoreAcquire(0) != 0)
            callDefault(Protocol::AbstractArchiveCancel);
        // The count is asked for in each round until it is no longer 0, and then it is sent a
        // single time.
        if (!totalSent && (totalFiles = pendingTotal()) != 0) {
            callDefault(Protocol::AbstractArchiveSetTotalFiles, totalFiles);
            totalSent = true;
        }
        // Remote mode switched off or the helper gone: the end can never be told.
        if (!isConnectedToServer())
            throw Error(unreachable(Protocol::GetAbstractArchiveSignals));
        const int taken = poll();
        // Set by the slots that answered a request during this poll.
        if (!m_feedError.isEmpty())
            throw Error(m_feedError);
        // A busy lock (-1) counts as an empty poll too. The first eight empty polls in a row are
        // followed by no pause, the ninth by 10 µs, the tenth by 20 µs, and from the twenty-eighth
        // on it stays at 200 µs.
        if (taken > 0) {
            idlePolls = 0;
        } else if (++idlePolls > 8) {
            // The helper is busy writing: ask less often, but never long after a request.
            QThread::usleep(qMin(idlePolls - 8, 20) * 10);
        }
    }
    // The end signal does not say how the work went, so the helper is asked. Any status but
    // success gives false.
    return workerStatus() == ExtractSucceeded;
}

// Returns the number of list items taken, 0 when there were none or no connection, and -1 when
// another call held the lock. Items are counted, not signals.
int LibArchiveWrapperPrivate::poll()
{
    if (!isConnectedToServer())
        return 0;
    QVariantList records;
    {
        // Does not wait for a call in progress on another thread; the records stay with the helper
        // until the next poll.
        if (!m_lock.tryLockForRead())
            return -1;
        // The lock must be free again before the signals go out: the slots for data and seek
        // requests answer through callDefault(), which takes it for writing and would block for
        // ever on this thread.
        const auto unlock = qScopeGuard([this] { m_lock.unlock(); });
        records = callRemoteMethod<QVariantList>(QString::fromLatin1(Protocol::GetAbstractArchiveSignals));
    }

    // The list is flat, each name followed by its arguments. A completed signal with 3 and 10 and
    // then a data request make four items: i goes from 0 past the name to 1, past the arguments to
    // 3, and ends at 4.
    const qsizetype count = records.size();
    qsizetype i = 0;
    // Guards against a list that ends before the arguments do; such a name matches no branch and
    // is dropped like an unknown one.
    const auto has = [&](qsizetype items) { return i + items <= count; };
    while (i < count) {
        const QString name = records.at(i++).toString();
        if (name == QLatin1String(Protocol::AbstractArchiveSignalCurrentEntryChanged) && has(1)) {
            emit currentEntryChanged(records.at(i).toString());
            i += 1;
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalCompletedChanged) && has(2)) {
            emit completedChanged(records.at(i).toULongLong(), records.at(i + 1).toULongLong());
            i += 2;
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalDataBlockRequested)) {
            emit dataBlockRequested();
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalSeekRequested) && has(2)) {
            emit seekRequested(records.at(i).toLongLong(), records.at(i + 1).toInt());
            i += 2;
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalWorkerFinished)) {
            // Ends the extraction's loop after this poll; records that follow in the same list are
            // still handled.
            m_workerFinished = true;
            emit remoteWorkerFinished();
        }
        // Any other name is dropped alone.
    }
    return int(count);
}

void LibArchiveWrapperPrivate::processSignals()
{
    try {
        // An exception ends here in the log, whereas the extraction calls poll() itself and turns
        // it into a failed result.
        poll();
    } catch (const Error &error) {
        qCWarning(lcServer).noquote() << error.message();
    }
}

bool LibArchiveWrapperPrivate::create(const QStringList &data)
{
    try {
        if (remote(Protocol::AbstractArchiveCreate)) {
            m_errorSource = ErrorSource::Remote;
            // The whole creation is a single call, and m_lock is held until its result arrives.
            return call<bool>(Protocol::AbstractArchiveCreate, data);
        }
    } catch (const Error &error) {
        return fail(error);
    }
    m_errorSource = ErrorSource::Local;
    return m_archive.create(data);
}

QList<ArchiveEntry> LibArchiveWrapperPrivate::list()
{
    // Listing stays in this process even in remote mode, as do isSupported() and hasEntries(), so
    // their errors are the engine's.
    m_errorSource = ErrorSource::Local;
    return m_archive.list();
}

bool LibArchiveWrapperPrivate::isSupported()
{
    m_errorSource = ErrorSource::Local;
    return m_archive.isSupported();
}

bool LibArchiveWrapperPrivate::hasEntries()
{
    m_errorSource = ErrorSource::Local;
    return m_archive.hasEntries();
}

void LibArchiveWrapperPrivate::setCompressionLevel(AbstractArchive::CompressionLevel level)
{
    try {
        if (remote(Protocol::AbstractArchiveSetCompressionLevel)) {
            // Unlike the file name, the level goes to one side only: in remote mode the helper
            // creates the archive and the local engine has no use for it.
            callDefault(Protocol::AbstractArchiveSetCompressionLevel, qint32(level));
            return;
        }
    } catch (const Error &error) {
        fail(error);
        return;
    }
    m_archive.setCompressionLevel(level);
}

int LibArchiveWrapperPrivate::workerStatus() const
{
    if (remote(Protocol::AbstractArchiveWorkerStatus))
        return call<qint32>(Protocol::AbstractArchiveWorkerStatus);
    // With remote mode off there is no worker to ask, and extractRemotely() takes this value as a
    // failure.
    return ExtractUnfinished;
}

void LibArchiveWrapperPrivate::cancel()
{
    // The local engine is told directly, on whichever thread the caller runs.
    if (!RemoteClient::instance().isActive()) {
        m_archive.cancel();
        return;
    }
    // A running remote extraction sends it from its own thread, which owns the socket.
    m_cancelRequested.storeRelease(1);
    // The flag is set before this test, so a cancel that comes while the files are still being
    // counted is found by the loop's first round. From another thread the flag is all that is left
    // behind; only the object's own thread, with no extraction running, sends the command itself.
    if (m_extracting.loadAcquire() != 0 || QThread::currentThread() != thread())
        return;
    try {
        if (remote(Protocol::AbstractArchiveCancel))
            callDefault(Protocol::AbstractArchiveCancel);
    } catch (const Error &error) {
        qCWarning(lcServer).noquote() << error.message();
    }
}

void LibArchiveWrapperPrivate::onDataBlockRequested()
{
    QFile &file = m_archive.m_data->file;
    QByteArray &buffer = m_archive.m_data->buffer;
    try {
        // The request gets an answer even when nothing can be read: the helper is told that the
        // data has ended, and the reason goes to the log.
        if (!file.isOpen() || file.isSequential()) {
            qCWarning(lcInstallerInstallLog) << "Cannot read archive data:" << file.errorString();
            setClientDataAtEnd();
            return;
        }
        // The end takes a request of its own. A file of two and a half blocks gives three blocks,
        // the last one short, and the fourth request finds the end, rewinds the file for a later
        // pass and reports it.
        if (file.atEnd() && file.seek(0)) {
            setClientDataAtEnd();
            return;
        }
        // The engine's read buffer, reused for every block: only the bytes read are sent.
        buffer.resize(Protocol::AbstractArchiveBlockSize);
        const qint64 read = file.read(buffer.data(), Protocol::AbstractArchiveBlockSize);
        if (read < 0) {
            qCWarning(lcInstallerInstallLog) << "Cannot read archive data:" << file.errorString();
            setClientDataAtEnd();
            return;
        }
        // Cuts the last, short block to its real length, so no bytes of the block before it are
        // sent along.
        buffer.resize(read);
        addDataBlock(buffer);
    } catch (const Error &error) {
        // Thrown again by the extraction's loop, never through the signal.
        m_feedError = error.message();
    }
}

void LibArchiveWrapperPrivate::onSeekRequested(qint64 offset, int whence)
{
    QFile &file = m_archive.m_data->file;
    try {
        if (!file.isOpen() || file.isSequential()) {
            qCWarning(lcInstallerInstallLog) << "Cannot seek in archive:" << file.errorString();
            setClientFilePosition(FailedPosition);
            return;
        }
        // The helper sends offset and origin as fseek() takes them. In a file of 1000 bytes an
        // offset of -100 from SEEK_END gives 900.
        qint64 target = 0;
        switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = offset + file.pos(); break;
        case SEEK_END: target = offset + file.size(); break;
        default:
            setClientFilePosition(FailedPosition);
            return;
        }
        // Answers with the position the file really has after the seek, or with the fatal status
        // when the seek failed.
        setClientFilePosition(file.seek(target) ? file.pos() : FailedPosition);
    } catch (const Error &error) {
        m_feedError = error.message();
    }
}

void LibArchiveWrapperPrivate::addDataBlock(const QByteArray &buffer)
{
    // With the connection gone the answer is dropped silently, here and in the two methods below;
    // the extraction's loop notices the loss in its next round and throws.
    if (isConnectedToServer())
        callDefault(Protocol::AbstractArchiveAddDataBlock, buffer);
}

void LibArchiveWrapperPrivate::setClientDataAtEnd()
{
    if (isConnectedToServer())
        callDefault(Protocol::AbstractArchiveSetClientDataAtEnd);
}

void LibArchiveWrapperPrivate::setClientFilePosition(qint64 pos)
{
    if (isConnectedToServer())
        callDefault(Protocol::AbstractArchiveSetFilePosition, pos);
}

} // namespace Tessel
