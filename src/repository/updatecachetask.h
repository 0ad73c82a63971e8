#ifndef TESSEL_UPDATECACHETASK_H
#define TESSEL_UPDATECACHETASK_H

#include "abstracttask.h"
#include "messageexception.h"
#include "metadatacache.h"

#include <QtCore/QHash>
#include <QtCore/QString>

namespace Tessel {

class CacheTaskException : public MessageException<CacheTaskException>
{
public:
    using MessageException::MessageException;
};

// Files freshly fetched metadata items in the cache on a pool thread, drops
// the cached items they make obsolete and writes the manifest. Until its
// future has finished the task is the only user of the table and its items.
class UpdateCacheTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateCacheTask)

public:
    // updates: the fetched items by the temporary directory they were built
    // in; every item the cache accepts leaves the table.
    UpdateCacheTask(MetadataCache &cache, QHash<QString, Metadata *> &updates);
    ~UpdateCacheTask() override = default;

    void doTask(QFutureInterface<void> &future) override;

private:
    MetadataCache &m_cache;
    QHash<QString, Metadata *> &m_updates;
};

} // namespace Tessel

#endif // TESSEL_UPDATECACHETASK_H
