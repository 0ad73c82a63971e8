#include "libarchivearchive.h"

#include "errors.h"
#include "fileguard.h"
#include "fileutils.h"
#include "globals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace Tessel {

namespace {

constexpr qint64 ReadBlockSize = 1024 * 1024;
constexpr qint64 CopyBlockSize = 4096;

struct ReaderDeleter { void operator()(archive *a) const { archive_read_free(a); } };
struct WriterDeleter { void operator()(archive *a) const { archive_write_free(a); } };
struct EntryDeleter { void operator()(archive_entry *e) const { archive_entry_free(e); } };
using ReaderPtr = std::unique_ptr<archive, ReaderDeleter>;
using WriterPtr = std::unique_ptr<archive, WriterDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

void configureReader(archive *reader)
{
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_format_7zip(reader);
}

int openWithCallbacks(archive *reader, void *data, archive_read_callback *read,
    archive_seek_callback *seek)
{
    archive_read_set_read_callback(reader, read);
    archive_read_set_callback_data(reader, data);
    archive_read_set_seek_callback(reader, seek);
    return archive_read_open1(reader);
}

// A tar archive ends with at least one block of zeros, which the reader
// consumes with the last header read; without it the archive was cut at an
// entry boundary and the reader would report a normal end.
constexpr la_int64_t TarBlockSize = 512;
bool endsWithoutTarMarker(archive *reader, la_int64_t positionBefore)
{
    if ((archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
        return false;
    return archive_filter_bytes(reader, 0) - positionBefore < TarBlockSize;
}

void rewind(QFile *file)
{
    if (file->isOpen())
        file->seek(0);
}

void configureDiskWriter(archive *writer)
{
    // SECURE_SYMLINKS: no entry is written through a symbolic link, neither one
    // extracted earlier from the same archive nor one already on disk.
    // Names are made relative to the target before they are written; refusing
    // absolute ones as well keeps that true should a name ever slip through.
    const int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_ACL
        | ARCHIVE_EXTRACT_FFLAGS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
        | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    archive_write_disk_set_options(writer, flags);
    archive_write_disk_set_standard_lookup(writer);
}

QString entryPathname(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    return QString::fromLatin1(archive_entry_pathname(entry));
}

// The bytes of a name as they go to disk: file names are UTF-8 here. The wide
// form is asked for last: building it converts the name character by character.
template<typename Utf8, typename Narrow, typename Wide>
QByteArray entryBytes(archive_entry *entry, Utf8 utf8, Narrow narrow, Wide wide)
{
    if (const char *name = utf8(entry))
        return QByteArray(name);
    if (const char *name = narrow(entry))
        return QByteArray(name);
    const wchar_t *name = wide(entry);
    return name ? QString::fromWCharArray(name).toUtf8() : QByteArray();
}

bool writeEntryToDisk(archive *reader, archive *writer, archive_entry *entry, const QString &path,
    QString *detail)
{
    const FileGuardLocker locker(path, FileGuard::globalObject());

    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
        // The disk writer's own error number is that of its last look-up, not of the refusal.
        const QString notWritable = notWritableReason(path);
        *detail = notWritable.isEmpty() ? LibArchiveArchive::errorStringWithCode(writer) : notWritable;
        return false;
    }
    const void *buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int result;
    while ((result = archive_read_data_block(reader, &buffer, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer, buffer, size, offset) != ARCHIVE_OK) {
            *detail = LibArchiveArchive::errorStringWithCode(writer);
            return false;
        }
    }
    if (result != ARCHIVE_EOF) {
        *detail = LibArchiveArchive::errorStringWithCode(reader);
        return false;
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
        *detail = LibArchiveArchive::errorStringWithCode(writer);
        return false;
    }
    return true;
}

// Makes the working directory of the calling thread its own (never the
// process's shared one) and enters a directory, or stays where the thread is;
// leaving goes back to where it was.
class WorkingDirectory
{
    Q_DISABLE_COPY(WorkingDirectory)

public:
    WorkingDirectory() = default;
    ~WorkingDirectory() { leave(); }

    // The thread may then change its directory without moving any other's.
    bool keep(QString *detail)
    {
        thread_local bool isPrivate = false;
        if (!isPrivate) {
            if (::unshare(CLONE_FS) != 0) {
                *detail = systemErrorString(errno);
                return false;
            }
            isPrivate = true;
        }
        m_previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return true;
    }

    bool enter(const QString &path, QString *detail)
    {
        Q_ASSERT(!QCoreApplication::instance()
            || QThread::currentThread() != QCoreApplication::instance()->thread());
        if (!keep(detail))
            return false;
        if (::chdir(QFile::encodeName(path).constData()) != 0) {
            *detail = systemErrorString(errno);
            leave();
            return false;
        }
        return true;
    }

    void leave()
    {
        if (m_previous < 0)
            return;
        if (::fchdir(m_previous) != 0)
            qCWarning(lcInstallerInstallLog) << "Cannot return to the previous working directory:"
                << systemErrorString(errno);
        ::close(m_previous);
        m_previous = -1;
    }

private:
    int m_previous = -1;
};

// The extraction loop that the engine and its worker share; they differ in
// where the bytes come from, how a cancel arrives and how the end is told.
class Extraction
{
public:
    enum Result { Succeeded, Failed, Canceled };

    explicit Extraction(const QMetaObject *context)
        : m_context(context)
    {}

    std::function<int(archive *)> openReader;
    std::function<bool()> isCanceled;
    std::function<void(const QString &)> entryChanged;
    std::function<void(quint64, quint64)> completedChanged;
    // Optional: a count that arrives while extracting (0 until it is known);
    // the total given to run() is 0 then.
    std::function<quint64()> pendingTotal;

    QString errorString() const { return m_error; }

    // target: absolute and clean. Runs on a thread whose working directory
    // may change: only this thread's, never the process's.
    Result run(const QString &target, quint64 totalFiles)
    {
        if (totalFiles == 0 && !pendingTotal)
            return fail(nullCount());

        ReaderPtr reader(archive_read_new());
        configureReader(reader.get());

        DirectoryGuard guard(target);
        try {
            const QStringList created = guard.tryCreate();
            for (const QString &directory : created)
                entryChanged(directory);
        } catch (const Error &error) {
            return fail(error.message());
        }

        if (openReader(reader.get()) != ARCHIVE_OK) {
            if (isCanceled())
                return cancelled();
            return fail(tr("Cannot open archive for reading: %1")
                .arg(LibArchiveArchive::errorStringWithCode(reader.get())));
        }

        // Entries are written by names relative to the target, from inside it: the
        // disk writer's checks (no "..", nothing through a symbolic link, no hard link
        // out) then walk only below the target, and a link in the path the user chose
        // is fine. The reported destinations keep the user's spelling.
        WorkingDirectory directory;
        QString detail;
        if (!directory.enter(target, &detail)) {
            return fail(tr("Cannot enter directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(target), detail));
        }
        Result result = extractEntries(reader.get(), target, totalFiles);
        directory.leave(); // the writer is closed by now
        // A cancel may cut a read short; the failure it causes is the cancel.
        if (result == Failed && isCanceled())
            result = cancelled();
        if (result == Succeeded)
            guard.release();
        return result;
    }

private:
    QString tr(const char *text) const { return m_context->tr(text, nullptr); }
    static QString nullCount() { return QLatin1String("The file count for current archive is null!"); }

    // The writer lives and is closed within, while the working directory is the target.
    Result extractEntries(archive *reader, const QString &target, quint64 total)
    {
        WriterPtr writer(archive_write_disk_new());
        configureDiskWriter(writer.get());

        static const QByteArray here("./");
        QByteArray name;
        quint64 written = 0;
        quint64 reported = 0;
        int result = ARCHIVE_OK;
        forever {
            if (isCanceled())
                return cancelled();
            archive_entry *entry = nullptr;
            const la_int64_t position = archive_filter_bytes(reader, 0);
            result = archive_read_next_header(reader, &entry);
            if (result == ARCHIVE_EOF && endsWithoutTarMarker(reader, position))
                return fail(tr("Cannot read entry header: %1").arg(tr("Truncated tar archive.")));
            if (result != ARCHIVE_OK)
                break;

            const QByteArray path = entryBytes(entry, archive_entry_pathname_utf8,
                archive_entry_pathname, archive_entry_pathname_w);
            const QString destination = target + QLatin1Char('/') + QString::fromUtf8(path);
            name = here + path;
            archive_entry_copy_pathname(entry, name.constData());
            const QByteArray hardlink = entryBytes(entry, archive_entry_hardlink_utf8,
                archive_entry_hardlink, archive_entry_hardlink_w);
            if (!hardlink.isEmpty()) {
                name = here + hardlink;
                archive_entry_copy_hardlink(entry, name.constData());
            }

            entryChanged(destination);
            QString detail;
            if (!writeEntryToDisk(reader, writer.get(), entry, destination, &detail))
                return fail(tr("Cannot write entry \"%1\" to disk: %2").arg(destination, detail));

            ++written;
            if (total == 0 && pendingTotal)
                total = pendingTotal();
            // Entries written before the count arrived are reported once it is known.
            for (; total != 0 && reported < written; ++reported)
                completedChanged(reported + 1, qMax(total, reported + 1));
        }
        if (result != ARCHIVE_EOF) {
            return fail(tr("Cannot read entry header: %1")
                .arg(LibArchiveArchive::errorStringWithCode(reader)));
        }
        if (written == 0 && total == 0)
            return fail(nullCount());
        for (; reported < written; ++reported)
            completedChanged(reported + 1, written);
        // Closing restores the times and permissions of the directories.
        if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            return fail(tr("Cannot finish writing to \"%1\": %2").arg(QDir::toNativeSeparators(target),
                LibArchiveArchive::errorStringWithCode(writer.get())));
        }
        return Succeeded;
    }

    Result fail(const QString &error)
    {
        m_error = error;
        return Failed;
    }

    Result cancelled()
    {
        m_error = QLatin1String("Extract canceled.");
        return Canceled;
    }

    const QMetaObject *m_context;
    QString m_error;
};

// Extracts on the calling thread, whose working directory becomes its own for the
// time. The main thread's working directory is the process's: there the extraction
// gets a thread of its own, and the reports queued to the caller arrive before the
// call returns.
Extraction::Result runExtraction(Extraction &extraction, const QString &target, quint64 totalFiles)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread())
        return extraction.run(target, totalFiles);

    Extraction::Result result = Extraction::Failed;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = extraction.run(target, totalFiles); }));
    thread->setObjectName(QStringLiteral("Extract"));
    thread->start();
    thread->wait();
    if (application)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return result;
}

// Counts the entries of an archive on a thread of its own, through a handle of
// its own, while the extraction runs: where the names are reached only through
// the compressed data, the extraction does not wait for a second decompression.
// The count takes only processor time that nothing else wants, so it never slows
// the extraction down, and it is abandoned when the extraction ends first.
class ConcurrentCount
{
    Q_DISABLE_COPY(ConcurrentCount)

public:
    struct State
    {
        std::atomic<bool> stop { false };
        std::atomic<quint64> count { 0 };
    };
    // Opens the reader on a handle of its own whose reads fail once stop is set.
    using Open = std::function<int(archive *, const std::shared_ptr<const State> &)>;

    ConcurrentCount() = default;

    // Never waits: a count at idle priority may not run again for a long time on a
    // busy machine; it stops at its next read and owns everything it uses.
    ~ConcurrentCount() { m_state->stop.store(true); }

    void start(const Open &open)
    {
        std::thread([state = m_state, open] {
            sched_param idle {};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
            ReaderPtr reader(archive_read_new());
            configureReader(reader.get());
            if (open(reader.get(), state) != ARCHIVE_OK)
                return;
            quint64 count = 0;
            archive_entry *entry = nullptr;
            while (!state->stop.load() && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
                ++count;
            if (!state->stop.load() && archive_errno(reader.get()) == 0)
                state->count.store(count);
        }).detach();
    }

    quint64 count() const { return m_state->count.load(); }

private:
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

namespace ArchiveEntryPaths {

void setPathname(archive_entry *entry, const QString &path)
{
    if (!entry)
        return;
    const QByteArray utf8 = path.toUtf8();
    // The update fails where the locale cannot represent the name. Setting the
    // UTF-8 form alone then would leave the entry without a narrow name, which
    // the writers dereference; file names are UTF-8 bytes here, so those bytes
    // become the narrow name.
    if (!archive_entry_update_pathname_utf8(entry, utf8.constData()))
        archive_entry_set_pathname(entry, utf8.constData());
}

void setHardlink(archive_entry *entry, const QString &path)
{
    if (!entry)
        return;
    const QByteArray utf8 = path.toUtf8();
    if (!archive_entry_update_hardlink_utf8(entry, utf8.constData()))
        archive_entry_set_hardlink(entry, utf8.constData());
}

} // namespace ArchiveEntryPaths


// -- ExtractWorker

ExtractStatus ExtractWorker::status() const
{
    return static_cast<ExtractStatus>(m_status.loadAcquire());
}

void ExtractWorker::setDataTimeout(int msecs)
{
    m_dataTimeout.storeRelease(msecs);
}

ExtractWorker::ExtractWorker()
{
    // Called on the owner's thread while the worker's thread waits for the answer.
    connect(this, &ExtractWorker::dataAtEnd, this, [this] {
        const QMutexLocker locker(&m_mutex);
        if (m_staleAnswers > 0) {
            --m_staleAnswers;
            return;
        }
        m_blockRequested = false;
        m_atEnd = true;
        m_answered.wakeAll();
    }, Qt::DirectConnection);
}

void ExtractWorker::setTotalFiles(quint64 totalFiles)
{
    m_pendingTotal.store(totalFiles);
}

void ExtractWorker::extract(const QString &dirPath, quint64 totalFiles, bool totalPending)
{
    {
        // The owner answers every request of an extraction, the block asked for ahead
        // included, before it asks for the next one: what is left here is stale.
        const QMutexLocker locker(&m_mutex);
        m_receivedData.clear();
        m_incomingData.clear();
        m_atEnd = false;
        m_blockRequested = false;
        m_staleAnswers = 0;
        m_position = 0;
    }
    m_status.storeRelease(ExtractUnfinished);

    Extraction extraction(&staticMetaObject);
    extraction.openReader = [this](archive *reader) {
        return openWithCallbacks(reader, this, readCallback, seekCallback);
    };
    extraction.isCanceled = [this] { return status() == ExtractCanceled; };
    extraction.entryChanged = [this](const QString &filename) { emit currentEntryChanged(filename); };
    extraction.completedChanged = [this](quint64 completed, quint64 total) {
        emit completedChanged(completed, total);
    };
    if (totalPending) {
        extraction.pendingTotal = [this] { return m_pendingTotal.load(); };
        totalFiles = 0;
    }

    switch (extraction.run(QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath()), totalFiles)) {
    case Extraction::Succeeded:
        m_status.storeRelease(ExtractSucceeded);
        emit finished();
        break;
    case Extraction::Canceled:
        emit finished(extraction.errorString());
        break;
    case Extraction::Failed:
        m_status.storeRelease(ExtractFailed);
        emit finished(extraction.errorString());
        break;
    }
}

void ExtractWorker::addDataBlock(QByteArray buffer)
{
    {
        const QMutexLocker locker(&m_mutex);
        if (m_staleAnswers > 0) {
            --m_staleAnswers;
            return;
        }
        m_blockRequested = false;
        m_incomingData.append(buffer);
        m_answered.wakeAll();
    }
    emit dataReadyForRead();
}

void ExtractWorker::requestBlock(QMutexLocker<QMutex> *locker)
{
    if (m_blockRequested)
        return;
    m_blockRequested = true;
    locker->unlock();
    emit dataBlockRequested();
    locker->relock();
}

void ExtractWorker::onFilePositionChanged(qint64 pos)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_lastPos = pos;
        m_seekAnswered = true;
        m_answered.wakeAll();
    }
    emit seekReady();
}

void ExtractWorker::cancel()
{
    const QMutexLocker locker(&m_mutex);
    m_status.storeRelease(ExtractCanceled);
    m_answered.wakeAll();
}

la_ssize_t ExtractWorker::readCallback(archive *reader, void *data, const void **buffer)
{
    auto *worker = static_cast<ExtractWorker *>(data);
    if (!worker)
        return ARCHIVE_FATAL;
    // The block handed to the reader before stays untouched until this call:
    // answers go to the incoming buffer.
    QMutexLocker locker(&worker->m_mutex);
    worker->m_receivedData.clear();
    if (worker->m_incomingData.isEmpty() && !worker->m_atEnd) {
        worker->requestBlock(&locker);
        const QDeadlineTimer deadline(worker->m_dataTimeout.loadAcquire());
        while (worker->m_incomingData.isEmpty() && !worker->m_atEnd
            && worker->status() != ExtractCanceled) {
            if (!worker->m_answered.wait(&worker->m_mutex, deadline))
                break;
        }
        // Only an answer ends the data: a silent owner would otherwise pass for the
        // end of the archive, and a cut archive for a complete one.
        if (worker->status() == ExtractCanceled)
            return ARCHIVE_FATAL;
        if (worker->m_incomingData.isEmpty() && !worker->m_atEnd) {
            archive_set_error(reader, ETIMEDOUT, "No archive data arrived in time");
            return ARCHIVE_FATAL;
        }
    }
    worker->m_atEnd = false;
    worker->m_receivedData.swap(worker->m_incomingData);
    *buffer = worker->m_receivedData.constData();
    const qsizetype size = worker->m_receivedData.size();
    worker->m_position += size;
    // The end answers no further request; any other block is followed by the next one.
    if (size > 0)
        worker->requestBlock(&locker);
    return size;
}

la_int64_t ExtractWorker::seekCallback(archive *reader, void *data, la_int64_t offset, int whence)
{
    auto *worker = static_cast<ExtractWorker *>(data);
    if (!worker)
        return ARCHIVE_FATAL;

    QMutexLocker locker(&worker->m_mutex);
    // Data that answered earlier reads, or will answer one, belongs to the old position.
    worker->m_incomingData.clear();
    worker->m_atEnd = false;
    if (worker->m_blockRequested) {
        worker->m_blockRequested = false;
        ++worker->m_staleAnswers;
    }
    worker->m_seekAnswered = false;
    // The owner has read ahead of the reader: a move from the current position is
    // asked for from the start.
    if (whence == SEEK_CUR) {
        offset += worker->m_position;
        whence = SEEK_SET;
    }
    locker.unlock();
    emit worker->seekRequested(offset, whence);
    locker.relock();
    const QDeadlineTimer deadline(worker->m_dataTimeout.loadAcquire());
    while (!worker->m_seekAnswered && worker->status() != ExtractCanceled) {
        if (!worker->m_answered.wait(&worker->m_mutex, deadline))
            break;
    }
    if (worker->status() == ExtractCanceled)
        return ARCHIVE_FATAL;
    if (!worker->m_seekAnswered) {
        archive_set_error(reader, ETIMEDOUT, "No seek answer arrived in time");
        return ARCHIVE_FATAL;
    }
    if (worker->m_lastPos >= 0)
        worker->m_position = worker->m_lastPos;
    return worker->m_lastPos;
}


// -- LibArchiveArchive

LibArchiveArchive::LibArchiveArchive(const QString &filename, QObject *parent)
    : AbstractArchive(parent)
    , m_data(new ArchiveData)
{
    m_data->file.setFileName(filename);
    initExtractWorker();
}

LibArchiveArchive::LibArchiveArchive(QObject *parent)
    : AbstractArchive(parent)
    , m_data(new ArchiveData)
{
    initExtractWorker();
}

LibArchiveArchive::~LibArchiveArchive()
{
    m_workerThread.quit();
    m_workerThread.wait();
}

void LibArchiveArchive::initExtractWorker()
{
    m_worker.moveToThread(&m_workerThread);

    connect(this, &LibArchiveArchive::workerAboutToExtract, &m_worker, &ExtractWorker::extract);
    // The answers reach the worker at once, while its thread waits for them.
    connect(this, &LibArchiveArchive::workerAboutToAddDataBlock, &m_worker, &ExtractWorker::addDataBlock,
        Qt::DirectConnection);
    connect(this, &LibArchiveArchive::workerAboutToSetDataAtEnd, &m_worker, &ExtractWorker::dataAtEnd,
        Qt::DirectConnection);
    connect(this, &LibArchiveArchive::workerAboutToSetFilePosition, &m_worker,
        &ExtractWorker::onFilePositionChanged, Qt::DirectConnection);
    connect(this, &LibArchiveArchive::workerAboutToCancel, &m_worker, &ExtractWorker::cancel,
        Qt::DirectConnection);
    connect(this, &LibArchiveArchive::workerAboutToSetTotalFiles, &m_worker, &ExtractWorker::setTotalFiles,
        Qt::DirectConnection);

    connect(&m_worker, &ExtractWorker::dataBlockRequested, this, &LibArchiveArchive::dataBlockRequested);
    connect(&m_worker, &ExtractWorker::seekRequested, this, &LibArchiveArchive::seekRequested);
    connect(&m_worker, &ExtractWorker::finished, this, &LibArchiveArchive::onWorkerFinished);
    connect(&m_worker, &ExtractWorker::currentEntryChanged, this, &AbstractArchive::currentEntryChanged);
    connect(&m_worker, &ExtractWorker::completedChanged, this, &AbstractArchive::completedChanged);
}

void LibArchiveArchive::startWorkerThread()
{
    // Only an owner that feeds the worker needs its thread.
    if (!m_workerThread.isRunning())
        m_workerThread.start(QThread::InheritPriority);
}

bool LibArchiveArchive::open(QIODevice::OpenMode mode)
{
    if (m_data->file.open(mode))
        return true;
    setErrorString(m_data->file.errorString());
    return false;
}

void LibArchiveArchive::close()
{
    m_data->file.close();
}

void LibArchiveArchive::setFilename(const QString &filename)
{
    m_data->file.setFileName(filename);
}

bool LibArchiveArchive::extract(const QString &dirPath)
{
    const std::function<quint64()> count = startConcurrentCount();
    if (!count)
        return extract(dirPath, totalFiles());
    return extract(dirPath, 0, count);
}

std::function<quint64()> LibArchiveArchive::startConcurrentCount()
{
    if (!m_data->file.isOpen() || m_data->file.isSequential())
        return {};
    const QString fileName = m_data->file.fileName();
    // A payload resource allows one handle at a time: then the count comes first.
    if (!QFile(fileName).open(QIODevice::ReadOnly))
        return {};

    struct Counted
    {
        ArchiveData data;
        std::shared_ptr<const ConcurrentCount::State> state;
    };
    auto count = std::make_shared<ConcurrentCount>();
    // The handle is made, read and dropped on the count's own thread: a file served
    // through a connection of one thread cannot be read from another.
    count->start([fileName](archive *reader, const std::shared_ptr<const ConcurrentCount::State> &state) {
        auto counted = std::make_unique<Counted>();
        counted->state = state;
        counted->data.file.setFileName(fileName);
        if (!counted->data.file.open(QIODevice::ReadOnly))
            return int(ARCHIVE_FATAL);
        const auto read = [](archive *a, void *data, const void **buffer) -> la_ssize_t {
            auto *source = static_cast<Counted *>(data);
            return source->state->stop.load() ? ARCHIVE_FATAL : readCallback(a, &source->data, buffer);
        };
        const auto seek = [](archive *a, void *data, la_int64_t offset, int whence) -> la_int64_t {
            return seekCallback(a, &static_cast<Counted *>(data)->data, offset, whence);
        };
        // Freed with the reader, at the end of the count's thread.
        const auto close = [](archive *, void *data) -> int {
            delete static_cast<Counted *>(data);
            return ARCHIVE_OK;
        };
        archive_read_set_close_callback(reader, close);
        return openWithCallbacks(reader, counted.release(), read, seek);
    });
    return [count] { return count->count(); };
}

bool LibArchiveArchive::extract(const QString &dirPath, quint64 totalFiles)
{
    return extract(dirPath, totalFiles, nullptr);
}

bool LibArchiveArchive::extract(const QString &dirPath, quint64 totalFiles,
    const std::function<quint64()> &pendingTotal)
{
    m_cancelScheduled.storeRelease(0);

    Extraction extraction(&staticMetaObject);
    extraction.openReader = [this](archive *reader) { return archiveReadOpenWithCallbacks(reader); };
    extraction.isCanceled = [this] { return m_cancelScheduled.loadAcquire() != 0; };
    extraction.entryChanged = [this](const QString &filename) { emit currentEntryChanged(filename); };
    extraction.completedChanged = [this](quint64 completed, quint64 total) {
        emit completedChanged(completed, total);
    };
    extraction.pendingTotal = pendingTotal;

    const Extraction::Result result = runExtraction(extraction,
        QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath()), totalFiles);
    if (totalFiles != 0 || pendingTotal)
        rewind(&m_data->file);
    if (result == Extraction::Succeeded)
        return true;
    setErrorString(extraction.errorString());
    return false;
}

qint64 LibArchiveArchive::readHeaders(qint64 limit)
{
    const auto rewinder = qScopeGuard([this] { rewind(&m_data->file); });
    ReaderPtr reader(archive_read_new());
    configureReader(reader.get());
    if (archiveReadOpenWithCallbacks(reader.get()) != ARCHIVE_OK) {
        setErrorString(tr("Cannot open archive for reading: %1").arg(errorStringWithCode(reader.get())));
        return -1;
    }
    qint64 count = 0;
    archive_entry *entry = nullptr;
    int result = ARCHIVE_OK;
    while ((limit < 0 || count < limit) && (result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK)
        ++count;
    if (result != ARCHIVE_OK && result != ARCHIVE_EOF) {
        setErrorString(tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get())));
        return -1;
    }
    return count;
}

quint64 LibArchiveArchive::totalFiles()
{
    return quint64(qMax<qint64>(0, readHeaders(-1)));
}

bool LibArchiveArchive::hasEntries()
{
    return readHeaders(1) > 0;
}

bool LibArchiveArchive::isSupported()
{
    return readHeaders(0) >= 0;
}

QList<ArchiveEntry> LibArchiveArchive::list()
{
    const auto rewinder = qScopeGuard([this] { rewind(&m_data->file); });
    ReaderPtr reader(archive_read_new());
    configureReader(reader.get());
    if (archiveReadOpenWithCallbacks(reader.get()) != ARCHIVE_OK) {
        setErrorString(tr("Cannot open archive for reading: %1").arg(errorStringWithCode(reader.get())));
        return {};
    }
    QList<ArchiveEntry> entries;
    archive_entry *current = nullptr;
    int result;
    while ((result = archive_read_next_header(reader.get(), &current)) == ARCHIVE_OK) {
        ArchiveEntry entry;
        entry.path = entryPathname(current);
        entry.lastModified = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(current), Qt::UTC);
        entry.isDirectory = archive_entry_filetype(current) == AE_IFDIR;
        entry.isSymbolicLink = archive_entry_filetype(current) == AE_IFLNK;
        entry.uncompressedSize = quint64(archive_entry_size(current));
        entry.permissionsMode = quint16(archive_entry_perm(current));
        entry.extraFlags = 0;
        entries.append(entry);
    }
    if (result != ARCHIVE_EOF) {
        setErrorString(tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get())));
        return {};
    }
    return entries;
}

void LibArchiveArchive::cancel()
{
    m_cancelScheduled.storeRelease(1);
}

void LibArchiveArchive::workerExtract(const QString &dirPath, quint64 totalFiles, bool totalPending)
{
    startWorkerThread();
    // Cleared here, in the order of the owner's calls: its count may arrive before the
    // worker's thread starts the extraction.
    workerSetTotalFiles(0);
    emit workerAboutToExtract(dirPath, totalFiles, totalPending);
}

void LibArchiveArchive::workerSetTotalFiles(quint64 totalFiles)
{
    emit workerAboutToSetTotalFiles(totalFiles);
}

void LibArchiveArchive::workerAddDataBlock(QByteArray buffer)
{
    emit workerAboutToAddDataBlock(buffer);
}

void LibArchiveArchive::workerSetDataAtEnd()
{
    emit workerAboutToSetDataAtEnd();
}

void LibArchiveArchive::workerSetFilePosition(qint64 pos)
{
    emit workerAboutToSetFilePosition(pos);
}

void LibArchiveArchive::workerCancel()
{
    emit workerAboutToCancel();
}

int LibArchiveArchive::workerStatus() const
{
    return m_worker.status();
}

void LibArchiveArchive::setWorkerDataTimeout(int msecs)
{
    m_worker.setDataTimeout(msecs);
}

void LibArchiveArchive::onWorkerFinished(const QString &errorString)
{
    setErrorString(errorString);
    emit workerFinished();
}

QString LibArchiveArchive::errorStringWithCode(archive *a)
{
    if (!a)
        return QString();
    return QString::fromLatin1("%1: %2.").arg(QString::fromLatin1(archive_error_string(a)),
        systemErrorString(archive_errno(a)));
}

int LibArchiveArchive::archiveReadOpenWithCallbacks(archive *reader)
{
    return openWithCallbacks(reader, m_data.get(), readCallback, seekCallback);
}

la_ssize_t LibArchiveArchive::readCallback(archive *, void *data, const void **buffer)
{
    auto *d = static_cast<ArchiveData *>(data);
    if (!d)
        return ARCHIVE_FATAL;
    // One buffer for every block: resized once, never given back in between.
    if (d->buffer.size() != ReadBlockSize)
        d->buffer.resize(ReadBlockSize);
    char *const block = d->buffer.data();
    *buffer = block;

    if (!d->file.isOpen() || d->file.isSequential())
        return ARCHIVE_FATAL;
    if (d->file.atEnd() && d->file.seek(0))
        return 0;
    const qint64 read = d->file.read(block, ReadBlockSize);
    return read < 0 ? ARCHIVE_FATAL : read;
}

la_int64_t LibArchiveArchive::seekCallback(archive *, void *data, la_int64_t offset, int whence)
{
    auto *d = static_cast<ArchiveData *>(data);
    if (!d || !d->file.isOpen() || d->file.isSequential())
        return ARCHIVE_FATAL;
    qint64 target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = offset + d->file.pos(); break;
    case SEEK_END: target = offset + d->file.size(); break;
    default: return ARCHIVE_FATAL;
    }
    if (!d->file.seek(target))
        return ARCHIVE_FATAL;
    return d->file.pos();
}


// -- Creation

qint64 LibArchiveArchive::readData(QFile *file, char *data, qint64 maxSize)
{
    if (!file->isOpen() || file->isSequential())
        return ARCHIVE_FATAL;
    if (file->atEnd() && file->seek(0))
        return 0;
    const qint64 read = file->read(data, maxSize);
    return read < 0 ? ARCHIVE_FATAL : read;
}

void LibArchiveArchive::configureWriter(archive *writer)
{
    const QString fileName = m_data->file.fileName();
    if (fileName.endsWith(QLatin1String(".vorb"), Qt::CaseInsensitive))
        archive_write_set_format_7zip(writer);
    else
        archive_write_set_format_filter_by_ext(writer, fileName.toUtf8().constData());

    archive_write_set_options(writer, "hdrcharset=UTF-8");

    if (compressionLevel() != Normal) {
        const QString option = QLatin1String("compression-level=") + QString::number(compressionLevel());
        if (archive_write_set_options(writer, option.toUtf8().constData()) != ARCHIVE_OK) {
            qCWarning(lcInstallerInstallLog) << "Could not set option" << option << "for archive"
                << fileName << ":" << errorStringWithCode(writer);
        }
    }
}

void LibArchiveArchive::configureDiskReader(archive *reader)
{
    archive_read_disk_set_standard_lookup(reader);
}

bool LibArchiveArchive::create(const QStringList &data)
{
    WriterPtr writer(archive_write_new());
    configureWriter(writer.get());

    const QLatin1Char glob('*');
    QStringList sources;
    for (const QString &path : data) {
        if (!path.contains(glob)) {
            sources.append(path);
            continue;
        }
        const int separator = path.lastIndexOf(QLatin1Char('/'));
        const QString directory = separator < 0 ? QString() : path.left(separator);
        if (directory.contains(glob)) {
            setErrorString(QString::fromLatin1("Invalid argument \"%1\": glob patterns are not "
                "supported between directory paths.").arg(path));
            return false;
        }
        QDirIterator it(separator < 0 ? QString::fromLatin1(".")
                                      : (separator == 0 ? QString::fromLatin1("/") : directory),
            QStringList { path.mid(separator + 1) },
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            sources.append(QFileInfo(it.next()).absoluteFilePath());
    }

    const QString fileName = m_data->file.fileName();
    auto fail = [this](const QString &message) {
        setErrorString(message);
        return false;
    };

    if (archive_write_open_filename(writer.get(), fileName.toUtf8().constData()) != ARCHIVE_OK) {
        return fail(tr("Cannot open file \"%1\" for writing: %2")
            .arg(fileName, errorStringWithCode(writer.get())));
    }

    // The disk reader changes the working directory while it walks a tree, and
    // archives are made on several threads at once: each walk gets a directory
    // of its thread's own, so that no thread looks up names in another's tree
    // and relative names used meanwhile keep their meaning. Leaving restores
    // it also after a walk that ended early.
    WorkingDirectory directory;
    QString detail;
    if (!directory.keep(&detail)) {
        return fail(tr("Cannot enter directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(QDir::currentPath()), detail));
    }

    QByteArray buffer(CopyBlockSize, Qt::Uninitialized);
    for (const QString &given : sources) {
        ReaderPtr reader(archive_read_disk_new());
        configureDiskReader(reader.get());
        // Cleaned, so that the names below it are cut at the right separator.
        const QString source = QDir::cleanPath(given);
        if (archive_read_disk_open(reader.get(), source.toUtf8().constData()) != ARCHIVE_OK) {
            return fail(tr("Cannot open file \"%1\" for reading: %2")
                .arg(given, errorStringWithCode(reader.get())));
        }
        // Names in the archive are relative to the directory holding the source.
        const int baseLength = source.lastIndexOf(QLatin1Char('/')) + 1;

        forever {
            EntryPtr entry(archive_entry_new());
            const int result = archive_read_next_header2(reader.get(), entry.get());
            if (result == ARCHIVE_EOF)
                break;
            if (result != ARCHIVE_OK)
                return fail(tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get())));

            const QString diskPath = QString::fromUtf8(archive_entry_sourcepath(entry.get()));
            ArchiveEntryPaths::setPathname(entry.get(), diskPath.mid(baseLength));
            archive_read_disk_descend(reader.get());

            if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_OK) {
                return fail(tr("Cannot write entry header for \"%1\": %2")
                    .arg(diskPath, errorStringWithCode(writer.get())));
            }
            // Only regular files carry data: a symbolic link is stored as a link, never
            // followed (a dangling one or one to a pipe would otherwise fail or hang).
            if (archive_entry_filetype(entry.get()) != AE_IFREG || archive_entry_size(entry.get()) == 0)
                continue;

            QFile file(diskPath);
            if (!file.open(QIODevice::ReadOnly)) {
                return fail(tr("Cannot open file \"%1\" for reading: %2")
                    .arg(diskPath, file.errorString()));
            }
            qint64 read;
            while ((read = readData(&file, buffer.data(), CopyBlockSize)) > 0) {
                if (archive_write_data(writer.get(), buffer.constData(), size_t(read)) < 0) {
                    return fail(tr("Cannot write data of \"%1\" to the archive: %2")
                        .arg(diskPath, errorStringWithCode(writer.get())));
                }
            }
            if (read < 0)
                return fail(tr("Cannot read file \"%1\": %2").arg(diskPath, file.errorString()));
        }
    }

    // Closing writes the final structures (all data of a 7-Zip archive): a failure
    // here leaves an unusable archive.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail(tr("Cannot close archive \"%1\": %2")
            .arg(fileName, errorStringWithCode(writer.get())));
    }
    return true;
}

} // namespace Tessel
