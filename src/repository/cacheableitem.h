#ifndef TESSEL_CACHEABLEITEM_H
#define TESSEL_CACHEABLEITEM_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

// An item of GenericDataCache: content kept in one directory, named in the
// cache by its checksum.
class CacheableItem
{
public:
    CacheableItem() = default;
    explicit CacheableItem(const QString &path)
        : m_path(path)
    {}
    virtual ~CacheableItem() = 0;

    virtual QString path() const { return m_path; }
    virtual void setPath(const QString &path) { m_path = path; }

    virtual QByteArray checksum() const = 0;
    virtual bool isValid() const = 0;
    virtual bool isActive() const = 0;
    // True when this item supersedes the other one.
    virtual bool obsoletes(CacheableItem *other) = 0;

    // The same relation as obsoletes(), as keys the cache can index, so that
    // finding the obsolete items of a large cache stays linear: this item
    // obsoletes every other item whose obsoletableKeys() share a key with its
    // obsoletingKeys(). Items that obsolete nothing, or can never be obsolete,
    // return no keys.
    virtual QStringList obsoletingKeys() const = 0;
    virtual QStringList obsoletableKeys() const = 0;

    // Whether a name read from the cache's manifest may name an item: the
    // name becomes a directory of the cache, so at least one plain segment.
    // Item types narrow this down by hiding it.
    static bool isValidChecksum(const QByteArray &checksum);

private:
    QString m_path;
};

} // namespace Tessel

#endif // TESSEL_CACHEABLEITEM_H
