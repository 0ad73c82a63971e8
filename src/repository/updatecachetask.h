#ifndef TESSEL_UPDATECACHETASK_H
#define TESSEL_UPDATECACHETASK_H

#include "abstracttask.h"
#include "metadatacache.h"

#include <QtCore/QException>
#include <QtCore/QHash>
#include <QtCore/QString>

namespace Tessel {

class CacheTaskException : public QException
{
public:
    explicit CacheTaskException(const QString &message)
        : m_message(message)
    {}
    CacheTaskException(const CacheTaskException &) = default;
    ~CacheTaskException() override = default;

    QString message() const { return m_message; }

    void raise() const override { CacheTaskException copy(*this); throw copy; }
    CacheTaskException *clone() const override { return new CacheTaskException(*this); }

private:
    QString m_message;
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
