/*
 * Registers fetched metadata items in the cache, then removes obsolete ones and syncs the
 * manifest. The first refused item ends the registering: items accepted before it leave m_updates
 * and are kept in the cache, the rest stay in the table, and no obsolete item is removed. Errors
 * reach the caller as a CacheTaskException in the future.
 */
#include "updatecachetask.h"

#include <QtCore/QCoreApplication>

namespace Tessel {

namespace {

QString withAdvice(const QString &error)
{
    return error + QLatin1Char(' ') + QCoreApplication::translate("Tessel::MetadataJob",
        "Clearing the cache directory and restarting the application may solve this.");
}

} // namespace

UpdateCacheTask::UpdateCacheTask(MetadataCache &cache, QHash<QString, Metadata *> &updates)
    : m_cache(cache)
    , m_updates(updates)
{
}

void UpdateCacheTask::doTask(QFutureInterface<void> &future)
{
    future.reportStarted();
    future.setExpectedResultCount(1);

    bool registered = true;
    QStringList registeredKeys;
    for (auto it = m_updates.cbegin(); it != m_updates.cend(); ++it) {
        Metadata *item = it.value();
        if (!m_cache.registerItem(item, true, MetadataCache::Move)) {
            registered = false;
            break;
        }
        item->setPersistentRepositoryPath(item->repository().url());
        // The key, not the item's path: registering has just moved the item.
        registeredKeys.append(it.key());
    }
    // Removed after the loop, because removing inside it would invalidate the iterator.
    for (const QString &key : qAsConst(registeredKeys))
        m_updates.remove(key);

    if (!registered) {
        // The error text is taken before sync(), which may replace it.
        future.reportException(CacheTaskException(withAdvice(m_cache.errorString())));
        m_cache.sync();
        future.reportFinished();
        return;
    }

    const QList<Metadata *> obsolete = m_cache.obsoleteItems();
    for (Metadata *item : obsolete)
        m_cache.removeItem(item->checksum());

    if (!m_cache.sync())
        future.reportException(CacheTaskException(withAdvice(m_cache.errorString())));
    future.reportFinished();
}

} // namespace Tessel
