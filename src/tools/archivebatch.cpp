#include "archivebatch.h"

#include "errors.h"
#include "repositorygenhelpers.h"
#include "sysinfo.h"

#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <limits>

namespace TesselTools {

namespace {

// What one LZMA encoder of the level takes with its buffers (about 50-60 MB
// measured at the default level; the higher levels after xz's preset table).
quint64 encoderMemory(Tessel::AbstractArchive::CompressionLevel level)
{
    constexpr quint64 MiB = 1024 * 1024;
    switch (level) {
    case Tessel::AbstractArchive::Ultra:
        return 704 * MiB;
    case Tessel::AbstractArchive::Maximum:
        return 192 * MiB;
    default:
        return 64 * MiB;
    }
}

} // namespace

ArchiveBatch::ArchiveBatch(Tessel::AbstractArchive::CompressionLevel level)
    : m_level(level)
{}

qsizetype ArchiveBatch::addArchive(const QString &path, const QStringList &sources)
{
    m_items.append(Item { path, sources, true });
    return m_items.size() - 1;
}

qsizetype ArchiveBatch::addFile(const QString &path)
{
    m_items.append(Item { path, QStringList(), false });
    return m_items.size() - 1;
}

int ArchiveBatch::workerCount(qsizetype items, Tessel::AbstractArchive::CompressionLevel level)
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("ORVO_ARCHIVE_WORKERS", &ok);
    qsizetype workers = asked;
    if (!ok || asked <= 0) {
        workers = std::max(1, QThread::idealThreadCount());
        const quint64 memory = LumoUpdater::availableMemory();
        if (memory > 0)
            workers = std::min(workers, qsizetype(std::max<quint64>(1, memory / encoderMemory(level))));
    }
    return int(std::max<qsizetype>(1, std::min(workers, items)));
}

void ArchiveBatch::runItem(qsizetype index)
{
    const Item &item = m_items.at(index);
    Result &result = m_results[index];
    result.done = true;
    try {
        if (item.create)
            createArchive(item.path, item.sources, m_level);
    } catch (const Tessel::Error &error) {
        result.createError = error.message();
        return;
    }
    try {
        result.sha1 = fileSha1(item.path);
    } catch (const Tessel::Error &error) {
        result.hashError = error.message();
    }
}

void ArchiveBatch::run()
{
    // Each worker writes its own elements; the list is never resized meanwhile.
    m_results = QList<Result>(m_items.size());
    const qsizetype items = m_items.size();

    // Items start in index order: when item i fails, every item before it has
    // started and runs to its end, so the caller finds the results it needs.
    std::atomic<qsizetype> next { 0 };
    std::atomic<qsizetype> firstFailure { std::numeric_limits<qsizetype>::max() };
    const auto work = [&] {
        for (qsizetype i = next++; i < items && i < firstFailure; i = next++) {
            runItem(i);
            const Result &result = m_results.at(i);
            if (result.createError.isEmpty() && result.hashError.isEmpty())
                continue;
            qsizetype failed = firstFailure.load();
            while (i < failed && !firstFailure.compare_exchange_weak(failed, i)) {}
        }
    };

    const int workers = workerCount(items, m_level);
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, workers - 1));
    for (int i = 1; i < workers; ++i)
        pool.start(work);
    work(); // the calling thread is one of the workers
    pool.waitForDone();
}

} // namespace TesselTools
