#ifndef TESSEL_GENERICDATACACHE_H
#define TESSEL_GENERICDATACACHE_H

#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "lockfile.h"
#include "pathutils.h"

#include <QtConcurrent/QtConcurrentFilter>
#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace Tessel {

// The file side of GenericDataCache, shared by every item type.
namespace DataCacheFiles {

// Reads manifest.json of the directory. True with the listed names when the
// manifest is missing (none), of another type or version (none, with a debug
// line) or readable; false with an error text when it cannot be opened.
bool readManifest(const QString &directory, const QString &type, const QString &version,
    QStringList *names, QString *error);
// Replaces manifest.json atomically, so that a crash never leaves it empty.
bool writeManifest(const QString &directory, const QStringList &names, const QString &type,
    const QString &version, QString *error);
// Removes every entry of the directory that could name an item (isItemName)
// but is not listed: left behind by discarded manifests or interrupted runs.
// A link is removed as a link. Failures are logged and skipped.
void sweepUnlisted(const QString &directory, const QSet<QString> &listed,
    const std::function<bool(const QString &)> &isItemName);

} // namespace DataCacheFiles

// A persistent cache of items kept in directories named by their checksums
// below one locked directory with a manifest. Every public operation takes
// the mutex; no public operation calls another one.
template <typename T>
class GenericDataCache
{
    Q_DECLARE_TR_FUNCTIONS(GenericDataCache)
    Q_DISABLE_COPY(GenericDataCache)

public:
    enum RegisterMode {
        Copy = 0,
        Move = 1
    };

    GenericDataCache() = default;
    GenericDataCache(const QString &path, const QString &type, const QString &version)
        : m_path(path)
        , m_type(type)
        , m_version(version)
    {
        initialize();
    }

    virtual ~GenericDataCache()
    {
        if (!m_invalidated)
            toDisk();
        invalidate();
    }

    bool initialize();
    bool isValid() const
    {
        QMutexLocker _(&m_mutex);
        return !m_invalidated;
    }
    QString path() const
    {
        QMutexLocker _(&m_mutex);
        return m_path;
    }
    void setPath(const QString &path)
    {
        QMutexLocker _(&m_mutex);
        if (!m_invalidated)
            toDisk();
        m_path = path;
        invalidate();
    }
    QString errorString() const
    {
        QMutexLocker _(&m_mutex);
        return m_error;
    }
    void setType(const QString &type)
    {
        QMutexLocker _(&m_mutex);
        m_type = type;
    }
    void setVersion(const QString &version)
    {
        QMutexLocker _(&m_mutex);
        m_version = version;
    }

    bool sync()
    {
        QMutexLocker _(&m_mutex);
        if (m_invalidated) {
            setErrorString(tr("Cannot synchronize invalidated cache."));
            return false;
        }
        return toDisk();
    }

    bool clear();

    QList<T *> items() const
    {
        QMutexLocker _(&m_mutex);
        if (m_invalidated) {
            setErrorString(tr("Cannot retrieve items from invalidated cache."));
            return {};
        }
        return m_items.values();
    }

    T *itemByChecksum(const QByteArray &checksum) const
    {
        QMutexLocker _(&m_mutex);
        if (m_invalidated) {
            setErrorString(tr("Cannot retrieve item from invalidated cache."));
            return nullptr;
        }
        return m_items.value(checksum);
    }

    T *itemByPath(const QString &path) const
    {
        QMutexLocker _(&m_mutex);
        const QString wanted = QDir::fromNativeSeparators(path);
        for (T *item : m_items) {
            if (QDir::fromNativeSeparators(item->path()) == wanted)
                return item;
        }
        return nullptr;
    }

    bool registerItem(T *item, bool replace = false, RegisterMode mode = Copy);

    bool removeItem(const QByteArray &checksum)
    {
        QMutexLocker _(&m_mutex);
        return remove(checksum);
    }

    QList<T *> obsoleteItems() const;

private:
    static bool isItemName(const QString &name)
    {
        return QString::fromLatin1(name.toLatin1()) == name && T::isValidChecksum(name.toLatin1());
    }
    // Always computed from the checksum: an item's own path is the caller's to change.
    QString itemDirectory(const QByteArray &checksum) const
    {
        return m_path + QLatin1Char('/') + QString::fromLatin1(checksum);
    }
    QStringList itemNames() const
    {
        QStringList names;
        names.reserve(m_items.size());
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
            names.append(QString::fromLatin1(it.key()));
        return names;
    }
    void deleteItems()
    {
        qDeleteAll(m_items);
        m_items.clear();
    }

    bool toDisk();
    bool fromDisk();
    void invalidate();
    bool remove(const QByteArray &checksum);
    void setErrorString(const QString &error) const
    {
        m_error = error;
        qCWarning(lcInstallerInstallLog).noquote() << error;
    }

    std::unique_ptr<LumoUpdater::LockFile> m_lock;
    mutable QMutex m_mutex;
    QHash<QByteArray, T *> m_items;
    QString m_path;
    QString m_type;
    QString m_version = QLatin1String("1.0.0");
    mutable QString m_error;
    bool m_invalidated = true;
};

template <typename T>
bool GenericDataCache<T>::initialize()
{
    QMutexLocker _(&m_mutex);
    if (m_path.isEmpty()) {
        setErrorString(tr("Cannot initialize cache with empty path."));
        return false;
    }
    if (!QDir(m_path).exists() && !QDir().mkpath(m_path)) {
        setErrorString(tr("Cannot create directory \"%1\" for cache.").arg(m_path));
        return false;
    }
    // Checked once it exists: another user who could replace it, or a link in
    // its place, would decide where the cache writes.
    const QString foreign = foreignControlOfDirectory(m_path);
    if (!foreign.isEmpty()) {
        setErrorString(tr("Cannot use directory \"%1\" for cache: %2").arg(m_path, foreign));
        return false;
    }
    if (m_lock && !m_lock->unlock()) {
        setErrorString(tr("Cannot initialize cache: %1").arg(m_lock->errorString()));
        return false;
    }
    m_lock.reset(new LumoUpdater::LockFile(m_path + QLatin1String("/cache.lock")));
    if (!m_lock->lock()) {
        setErrorString(tr("Cannot initialize cache: %1").arg(m_lock->errorString()));
        return false;
    }
    // A second initialize reads the manifest afresh instead of adding to the table.
    deleteItems();
    if (!fromDisk())
        return false;
    m_invalidated = false;
    return true;
}

template <typename T>
bool GenericDataCache<T>::fromDisk()
{
    QStringList names;
    QString error;
    if (!DataCacheFiles::readManifest(m_path, m_type, m_version, &names, &error)) {
        setErrorString(error);
        return false;
    }
    for (const QString &name : qAsConst(names)) {
        // The name becomes a directory that the cache may delete later.
        if (!isItemName(name)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Ignoring invalid cache manifest entry"
                << name;
            continue;
        }
        const QByteArray checksum = name.toLatin1();
        if (!m_items.contains(checksum))
            m_items.insert(checksum, new T(itemDirectory(checksum)));
    }
    return true;
}

template <typename T>
bool GenericDataCache<T>::toDisk()
{
    QString error;
    const QStringList names = itemNames();
    if (!DataCacheFiles::writeManifest(m_path, names, m_type, m_version, &error)) {
        setErrorString(error);
        return false;
    }
    DataCacheFiles::sweepUnlisted(m_path, QSet<QString>(names.cbegin(), names.cend()), &isItemName);
    return true;
}

template <typename T>
void GenericDataCache<T>::invalidate()
{
    deleteItems();
    if (m_lock && !m_lock->unlock())
        setErrorString(tr("Error while invalidating cache: %1").arg(m_lock->errorString()));
    m_invalidated = true;
}

template <typename T>
bool GenericDataCache<T>::remove(const QByteArray &checksum)
{
    if (m_invalidated) {
        setErrorString(tr("Cannot remove item from invalidated cache."));
        return false;
    }
    std::unique_ptr<T> item(m_items.take(checksum));
    if (!item) {
        setErrorString(tr("Cannot remove item specified by checksum %1: no such item exists.")
            .arg(QString::fromLatin1(checksum)));
        return false;
    }
    const QString directory = itemDirectory(checksum);
    try {
        removeDirectory(directory);
    } catch (const Error &error) {
        setErrorString(tr("Error while removing directory \"%1\": %2").arg(directory, error.message()));
        return false;
    }
    return true;
}

template <typename T>
bool GenericDataCache<T>::registerItem(T *item, bool replace, RegisterMode mode)
{
    QMutexLocker _(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot register item to invalidated cache."));
        return false;
    }
    if (!item) {
        setErrorString(tr("Cannot register null item."));
        return false;
    }
    const QByteArray checksum = item->checksum();
    if (!item->isValid()) {
        setErrorString(tr("Cannot register invalid item with checksum %1").arg(QString::fromLatin1(checksum)));
        return false;
    }
    // The checksum names a directory of the cache that the cache deletes later.
    if (!isItemName(QString::fromLatin1(checksum))) {
        setErrorString(tr("Cannot register item with invalid checksum \"%1\".").arg(QString::fromLatin1(checksum)));
        return false;
    }
    if (T *existing = m_items.value(checksum)) {
        if (existing == item)
            return true;
        if (!replace) {
            setErrorString(tr("Cannot register item with checksum %1. An item with the same checksum "
                "already exists in cache.").arg(QString::fromLatin1(checksum)));
            return false;
        }
        remove(checksum);
    }

    const QString target = itemDirectory(checksum);
    try {
        if (entryExists(target))
            removeDirectory(target);
        switch (mode) {
        case Copy:
            copyDirectoryContents(item->path(), target);
            break;
        case Move:
            if (!QDir().rename(item->path(), target)) {
                qCDebug(lcDeveloperBuild) << "Failed to rename directory" << item->path() << "to"
                    << target << ". Trying again.";
                moveDirectoryContents(item->path(), target);
            }
            break;
        default:
            throw Error(tr("Unknown register mode selected!"));
        }
    } catch (const Error &error) {
        setErrorString(tr("Error while copying item to path \"%1\": %2").arg(target, error.message()));
        return false;
    }

    item->setPath(target);
    if (!item->isValid()) {
        setErrorString(tr("Cannot register invalid item with checksum %1").arg(QString::fromLatin1(checksum)));
        return false;
    }
    m_items.insert(checksum, item);
    return true;
}

template <typename T>
bool GenericDataCache<T>::clear()
{
    QMutexLocker _(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot clear invalidated cache."));
        return false;
    }
    QFile manifest(m_path + QLatin1String("/manifest.json"));
    if (manifest.exists() && !manifest.remove()) {
        setErrorString(tr("Cannot remove manifest file: %1").arg(manifest.errorString()));
        invalidate();
        return false;
    }
    bool success = true;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        try {
            removeDirectory(itemDirectory(it.key()));
        } catch (const Error &error) {
            setErrorString(tr("Error while clearing cache: %1").arg(error.message()));
            success = false;
        }
    }
    // Also the directories no manifest lists any more, so that clearing empties the cache.
    DataCacheFiles::sweepUnlisted(m_path, QSet<QString>(), &isItemName);
    const QString path = m_path;
    invalidate();
    QDir().rmdir(path);
    return success;
}

template <typename T>
QList<T *> GenericDataCache<T>::obsoleteItems() const
{
    QMutexLocker _(&m_mutex);
    const QList<T *> items = m_items.values();

    // The keys of every item in one pass over the pool, each item asked by
    // one thread only; then one set lookup per item instead of comparing
    // every pair.
    struct Keys {
        QStringList obsoleting;
        QStringList obsoletable;
    };
    const QList<Keys> keys = QtConcurrent::blockingMapped<QList<Keys>>(items, [](T *item) {
        return Keys { item->obsoletingKeys(), item->obsoletableKeys() };
    });
    QSet<QString> obsoleting;
    for (const Keys &key : keys) {
        for (const QString &k : key.obsoleting)
            obsoleting.insert(k);
    }

    QList<T *> result;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i)->isActive())
            continue;
        for (const QString &k : keys.at(i).obsoletable) {
            if (obsoleting.contains(k)) {
                result.append(items.at(i));
                break;
            }
        }
    }
    return result;
}

} // namespace Tessel

#endif // TESSEL_GENERICDATACACHE_H
