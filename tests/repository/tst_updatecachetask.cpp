/*
 * Hands tables of fetched metadata items to UpdateCacheTask and checks the table, the
 * MetadataCache and its manifest.json afterwards. The task works on the caller's table: an item
 * leaves it once the cache has accepted it, so what remains after a failure was not registered.
 * fetchedItem() builds the inputs, and runDirect() calls the task without the pool and returns the
 * failure text.
 */
#include "metadatafixture.h"
#include "updatecachetask.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtTest/QtTest>

using namespace Tessel;
using namespace MetadataFixture;

namespace {

// Expected at the end of failure messages, one blank after the cause.
const QLatin1String scAdvice("Clearing the cache directory and restarting the application may solve this.");

// Writes an item to disk and wraps it. The salt varies the contents, so items with different salts
// get different checksums while equal salts make twins. The caller owns the result until the cache
// takes it over.
Metadata *fetchedItem(const QString &directory, const QString &url, const QByteArray &salt)
{
    makeItem(directory, { QLatin1String("pkg") }, QByteArray(), salt);
    auto *item = new Metadata(directory);
    item->setRepository(Repository(QUrl(url), true, false));
    return item;
}

// The message of a reported failure, else empty.
QString runDirect(UpdateCacheTask *task, bool canceled = false)
{
    QFutureInterface<void> interface;
    interface.reportStarted();
    if (canceled)
        interface.cancel();
    // Runs in the calling thread, with the cancel already in place if one was asked for.
    task->doTask(interface);
    // waitForFinished() needs a finished future. If the task has reported its end already, this
    // second report has no effect.
    interface.reportFinished();
    try {
        interface.future().waitForFinished();
    } catch (const CacheTaskException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class tst_UpdateCacheTask : public QObject
{
    Q_OBJECT

private slots:
    void filesItemsAndDropsObsoleteOnes()
    {
        QTemporaryDir temp;
        const QString cachePath = temp.filePath(QLatin1String("cache"));
        QByteArray stale;
        {
            // This cache is gone at the end of the block, so the one opened next on the same
            // directory has to find the old item on disk.
            MetadataCache cache(cachePath);
            stale = makeItem(temp.filePath(QLatin1String("old")), { QLatin1String("pkg") }, "/repo", "old");
            QVERIFY(cache.registerItem(new Metadata(temp.filePath(QLatin1String("old"))), false, MetadataCache::Move));
        }
        MetadataCache cache(cachePath);
        QHash<QString, Metadata *> updates;
        const QString one = temp.filePath(QLatin1String("t1"));
        const QString two = temp.filePath(QLatin1String("t2"));
        updates.insert(one, fetchedItem(one, QLatin1String("http://a.example/repo"), "1"));
        updates.insert(two, fetchedItem(two, QLatin1String("http://b.example/elsewhere"), "2"));
        // The same Updates.xml fetched twice: the later registration replaces the earlier one.
        const QString twin = temp.filePath(QLatin1String("t3"));
        updates.insert(twin, fetchedItem(twin, QLatin1String("http://b.example/elsewhere"), "2"));

        UpdateCacheTask task(cache, updates);
        QFuture<void> future = runTask<void>(&task);
        future.waitForFinished();
        QVERIFY(updates.isEmpty());
        // Three entries went in, but t2 and t3 have the same checksum and count as one; the old
        // item is gone.
        QCOMPARE(cache.items().size(), 2);
        QVERIFY(!cache.itemByChecksum(stale));
        QVERIFY(!QFileInfo::exists(cachePath + QLatin1Char('/') + QString::fromLatin1(stale)));
        for (Metadata *item : cache.items()) {
            // The expected contents are the path of the item's URL, here "/repo" or "/elsewhere".
            QCOMPARE(readFile(item->path() + QLatin1String("/repository.txt")),
                item->repository().url().path().toUtf8());
        }
        QCOMPARE(QJsonDocument::fromJson(readFile(cachePath + QLatin1String("/manifest.json")))
            .object().value(QLatin1String("items")).toArray().size(), 2);
    }

    void stopsAtTheFirstRefusal()
    {
        QTemporaryDir temp;
        MetadataCache cache(temp.filePath(QLatin1String("cache")));
        QHash<QString, Metadata *> updates;
        QStringList keys;
        for (int i = 0; i < 3; ++i) {
            keys.append(temp.filePath(QString::number(i)));
            updates.insert(keys.last(), fetchedItem(keys.last(), QLatin1String("http://h/r"), QByteArray::number(i)));
        }
        // Break the second item in iteration order.
        const QList<QString> order = updates.keys();
        // QHash order is arbitrary but stays the same while the table is unchanged, so entry 1 is
        // the second one the task reaches. Without its license file the item is invalid.
        QVERIFY(QFile::remove(order.at(1) + QLatin1String("/pkg/license.txt")));

        UpdateCacheTask task(cache, updates);
        const QString error = runDirect(&task);
        QVERIFY2(error.endsWith(QLatin1Char(' ') + scAdvice), qPrintable(error));
        QVERIFY(error.startsWith(QLatin1String("Cannot register invalid item with checksum")));
        // Entry 0 was registered and removed. The refused entry and the one never tried stay in
        // the table.
        QCOMPARE(updates.keys(), (QList<QString> { order.at(1), order.at(2) }));
        QCOMPARE(cache.items().size(), 1);
        const QJsonArray listed = QJsonDocument::fromJson(readFile(cache.path() + QLatin1String("/manifest.json")))
            .object().value(QLatin1String("items")).toArray();
        // The manifest has to be written even after a refusal, so that it matches the one item in
        // the cache.
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0).toString(), QString::fromLatin1(cache.items().at(0)->checksum()));
        // The items left in the table still belong to the caller.
        qDeleteAll(updates);
    }

    void emptyTableStillSyncsAndCancelDoesNotStopIt()
    {
        QTemporaryDir temp;
        MetadataCache cache(temp.filePath(QLatin1String("cache")));
        QHash<QString, Metadata *> updates;
        UpdateCacheTask task(cache, updates);
        // The future is canceled before the task runs, yet the manifest is still expected.
        QCOMPARE(runDirect(&task, true), QString());
        QVERIFY(QFileInfo::exists(cache.path() + QLatin1String("/manifest.json")));

        // An invalidated cache cannot be written: the failure carries the advice.
        cache.setPath(temp.filePath(QLatin1String("elsewhere")));
        QCOMPARE(runDirect(&task), QLatin1String("Cannot synchronize invalidated cache. ") + scAdvice);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateCacheTask)

#include "tst_updatecachetask.moc"
