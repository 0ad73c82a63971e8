/*
 * Drives a MetadataCache against real directories and checks both its answers and what it leaves
 * on disk. An open cache owns a directory through cache.lock, keeps each registered item in a
 * subdirectory named by its checksum, and lists those names in manifest.json. Tests plant files or
 * a manifest before the cache is constructed, since construction takes the lock and loads the
 * manifest. Registered items reach the manifest when sync(), setPath() or the destructor writes
 * it. Failures show up as a false return plus errorString(), so the message is compared right
 * after the call that set it.
 */
#include "metadatacache.h"
#include "metadatafixture.h"

#include "logrecorder.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace Tessel;
using namespace MetadataFixture;

namespace {

// Text that doesn't parse as a JSON object comes back as an empty object, so a broken manifest
// shows up in the callers as missing keys or an empty items array, not as a parse error.
QJsonObject readManifest(const QString &cacheDir)
{
    return QJsonDocument::fromJson(readFile(cacheDir + QLatin1String("/manifest.json"))).object();
}

// Writes around the cache, so it has to run before a cache is constructed on the directory; a
// cache that is already open has loaded its items.
void writeManifest(const QString &cacheDir, const QJsonObject &manifest)
{
    writeFile(cacheDir + QLatin1String("/manifest.json"), QJsonDocument(manifest).toJson());
}

// Takes the list by value, so the caller's list keeps its order. Comparisons go through this
// because the order of items isn't part of what is tested.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. Every test makes its own QTemporaryDir, so no cache directory is shared
// between them.
class tst_GenericDataCache : public QObject
{
    Q_OBJECT

private slots:
    void initializeOnEmptyOrMissingPath()
    {
        // Without a path the cache is invalid from the start, and initialize() can't repair that.
        // The two messages differ, which shows that a later failure overwrites the error text of
        // an earlier one.
        MetadataCache unset;
        QVERIFY(!unset.isValid());
        QVERIFY(!unset.initialize());
        QCOMPARE(unset.errorString(), QLatin1String("Cannot initialize cache with empty path."));
        QVERIFY(!unset.sync());
        QCOMPARE(unset.errorString(), QLatin1String("Cannot synchronize invalidated cache."));

        QTemporaryDir temp;
        // None of a, b or cache exists yet, so the constructor has to create the whole chain
        // before it can place the lock file in it.
        const QString path = temp.path() + QLatin1String("/a/b/cache");
        MetadataCache cache(path);
        QVERIFY2(cache.isValid(), qPrintable(cache.errorString()));
        QVERIFY(cache.items().isEmpty());
        QFileInfo lock(path + QLatin1String("/cache.lock"));
        QVERIFY(lock.isFile());
        // The mask keeps the read and write bits of owner, group and others and drops the execute
        // bits. Equality then demands that the owner can read and write and nobody else can do
        // either.
        QCOMPARE(int(lock.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
            | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)), int(QFile::ReadOwner | QFile::WriteOwner));
        // The lock file holds the owner's process id as plain decimal digits with no line end, so
        // the comparison is exact.
        QCOMPARE(readFile(lock.filePath()), QByteArray::number(QCoreApplication::applicationPid()));
    }

    // The lock holds against another process, in both directions.
    void lockHeldAcrossProcesses()
    {
        QTemporaryDir temp;
        const QString path = temp.path() + QLatin1String("/cache");

        // A lock conflict needs a second process here, so a helper program opens a cache on the
        // same path and keeps it open until its input ends.
        QProcess holder;
        holder.start(QLatin1String(CACHELOCK_HELPER), { path });
        QVERIFY(holder.waitForStarted());
        // Waiting for the helper's "locked" line fixes the order. Without it, the cache
        // constructed below could get the lock first and the test would depend on timing.
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
        QCOMPARE(readFile(path + QLatin1String("/cache.lock")), QByteArray::number(holder.processId()));
        struct stat info;
        // lstat() looks at the directory entry itself, so a symbolic link in place of the lock
        // file would not pass on its target's mode. The mask 07777 also covers the execute, set-id
        // and sticky bits.
        QCOMPARE(::lstat(QFile::encodeName(path + QLatin1String("/cache.lock")).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);

        // Construction under a foreign lock doesn't throw. It leaves an invalid object with the
        // reason in errorString(), and initialize() can be tried on the same object later, as
        // happens below.
        MetadataCache second(path);
        QVERIFY(!second.isValid());
        QVERIFY2(second.errorString().startsWith(QLatin1String("Cannot initialize cache: Cannot obtain the lock for")),
            qPrintable(second.errorString()));
        // The item is null as well, yet the message is about the invalidated cache: validity is
        // checked before the argument.
        QVERIFY(!second.registerItem(nullptr));
        QCOMPARE(second.errorString(), QLatin1String("Cannot register item to invalidated cache."));

        // The line and the closed channel tell the helper to finish. Its exit must be awaited
        // before checking the lock file, which disappears as the helper lets go of its cache.
        holder.write("\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(path + QLatin1String("/cache.lock")));

        // Now this process holds it and the other one is refused.
        QVERIFY2(second.initialize(), qPrintable(second.errorString()));
        QProcess refused;
        refused.start(QLatin1String(CACHELOCK_HELPER), { path });
        QVERIFY(refused.waitForFinished(30000));
        QCOMPARE(refused.exitCode(), 1);
        QVERIFY2(refused.readAll().startsWith("error: Cannot initialize cache: Cannot obtain the lock for"),
            "the second process must be refused the lock");
    }

    // Accepted manifests have type "Metadata" and version "1.2.0". The first three rows depart
    // from that in one value each; the last is a cut-off array that doesn't parse. A missing type
    // and unreadable text are both expected to be logged as a wrong type. "%1" stands for the
    // checksum, which is known only once the item has been built.
    void manifestOfAnotherKindIsDiscarded_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("older version") << QByteArray("{\"items\":[\"%1\"],\"type\":\"Metadata\",\"version\":\"1.1.0\"}")
                                       << QString::fromLatin1("Discarding existing items from cache with version:");
        QTest::newRow("other type") << QByteArray("{\"items\":[\"%1\"],\"type\":\"Archives\",\"version\":\"1.2.0\"}")
                                    << QString::fromLatin1("Discarding existing items from cache of type:");
        QTest::newRow("no type") << QByteArray("{\"items\":[\"%1\"],\"version\":\"1.2.0\"}")
                                 << QString::fromLatin1("Discarding existing items from cache of type:");
        QTest::newRow("not json") << QByteArray("[\"%1\"")
                                  << QString::fromLatin1("Discarding existing items from cache of type:");
    }

    void manifestOfAnotherKindIsDiscarded()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, logLine);
        QTemporaryDir temp;
        const QString path = temp.path();
        // The directory name must be the checksum of its content, so the item is built under a
        // neutral name first and renamed afterwards.
        const QByteArray checksum = makeItem(path + QLatin1String("/staging"), { QLatin1String("pkg") });
        QVERIFY(QDir().rename(path + QLatin1String("/staging"), path + QLatin1Char('/') + QString::fromLatin1(checksum)));
        writeFile(path + QLatin1String("/manifest.json"), QByteArray(manifest).replace("%1", checksum));
        // This directory isn't named by a checksum and never appears in a manifest, so it shows
        // whether the sweep spares foreign content.
        writeFile(path + QLatin1String("/notes/readme"), "not the cache's");

        {
            // Debug output of the category must be on, and the recorder in place, before the cache
            // is constructed, because the old items are discarded during construction.
            QLoggingCategory::setFilterRules(QLatin1String("orvo.installer.installlog.debug=true"));
            LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
            MetadataCache cache(path);
            QVERIFY2(cache.isValid(), qPrintable(cache.errorString()));
            QVERIFY(cache.items().isEmpty());
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
            // Discarding drops the entries from memory only. The directory stays on disk until the
            // manifest is next written.
            QVERIFY(QFileInfo(path + QLatin1Char('/') + QString::fromLatin1(checksum)).isDir());

            // Writing the manifest sweeps the directories it no longer lists,
            // and only those.
            QVERIFY(cache.sync());
            QVERIFY(!QFileInfo::exists(path + QLatin1Char('/') + QString::fromLatin1(checksum)));
            QVERIFY(QFileInfo::exists(path + QLatin1String("/notes/readme")));
        }
        // Read after the cache has gone out of scope, so this is the final state: an empty list,
        // with the current type and version in place of the row's.
        const QJsonObject written = readManifest(path);
        QCOMPARE(written.value(QLatin1String("items")).toArray().size(), 0);
        QCOMPARE(written.value(QLatin1String("version")).toString(), QLatin1String("1.2.0"));
        QCOMPARE(written.value(QLatin1String("type")).toString(), QLatin1String("Metadata"));
    }

    // A manifest entry becomes a directory the cache deletes: only SHA-1 names count.
    void manifestEntriesMustBeChecksums()
    {
        QTemporaryDir temp;
        const QString path = temp.path() + QLatin1String("/cache");
        const QString outside = temp.path() + QLatin1String("/outside");
        writeFile(outside + QLatin1String("/precious"), "keep me");
        // Both names have the form of a SHA-1, 40 hex digits. The first has no directory behind
        // it, the second is a symbolic link that leads out of the cache.
        const QByteArray hex(40, 'a');
        const QByteArray link(40, 'b');
        QDir().mkpath(path);
        QVERIFY(QFile::link(outside, path + QLatin1Char('/') + QString::fromLatin1(link)));
        writeManifest(path, QJsonObject {
            { QLatin1String("items"), QJsonArray { QLatin1String("../outside"), outside, QString(), 7,
                  QLatin1String("."), QString::fromLatin1(hex), QString::fromLatin1(hex),
                  QString::fromLatin1(link) } },
            { QLatin1String("type"), QLatin1String("Metadata") },
            { QLatin1String("version"), QLatin1String("1.2.0") } });

        MetadataCache cache(path);
        QVERIFY(cache.isValid());
        QStringList names;
        for (const Metadata *item : cache.items())
            names.append(QFileInfo(item->path()).fileName());
        // Eight entries shrink to two: the relative and absolute paths, the empty string, the
        // number and "." are dropped, and the repeated name counts once.
        QCOMPARE(sorted(names), sorted({ QString::fromLatin1(hex), QString::fromLatin1(link) }));
        // A listed directory that is gone still yields an item, which reports the loss.
        QVERIFY(!cache.itemByChecksum(hex)->isValid());

        // clear() has to cope with an item whose directory is missing, and must remove the link
        // without following it, or the file outside would be lost.
        QVERIFY2(cache.clear(), qPrintable(cache.errorString()));
        QCOMPARE(readFile(outside + QLatin1String("/precious")), QByteArray("keep me"));
        QVERIFY(!QFileInfo::exists(path));
    }

    void registerSyncAndReopen()
    {
        QTemporaryDir temp;
        const QString path = temp.path() + QLatin1String("/cache");
        const QString first = temp.path() + QLatin1String("/fetched1");
        const QString second = temp.path() + QLatin1String("/fetched2");
        const QByteArray one = makeItem(first, { QLatin1String("a") });
        const QByteArray two = makeItem(second, { QLatin1String("b") });

        {
            MetadataCache cache(path);
            QVERIFY(cache.isValid());
            // Accepted items are allocated with new and not deleted here; from registration on
            // they are left to the cache.
            auto *copied = new Metadata(first);
            QVERIFY2(cache.registerItem(copied, false, MetadataCache::Copy), qPrintable(cache.errorString()));
            QVERIFY(QFileInfo(first + QLatin1String("/Updates.xml")).isFile());
            auto *moved = new Metadata(second);
            QVERIFY2(cache.registerItem(moved, false, MetadataCache::Move), qPrintable(cache.errorString()));
            QVERIFY(!QFileInfo::exists(second));
            // A move also updates the item's own path, so the object stays usable after its source
            // directory is gone.
            QCOMPARE(moved->path(), path + QLatin1Char('/') + QString::fromLatin1(two));
            QCOMPARE(cache.itemByPath(QDir::toNativeSeparators(moved->path())), moved);
            QCOMPARE(cache.itemByChecksum(one), copied);

            // The same checksum again: refused without replace, replacing with it.
            Metadata duplicate(first);
            QVERIFY(!cache.registerItem(&duplicate, false, MetadataCache::Copy));
            // A refused item stays the caller's, which is why the duplicate can live on the stack.
            QCOMPARE(cache.errorString(), QStringLiteral("Cannot register item with checksum %1. An item with "
                "the same checksum already exists in cache.").arg(QString::fromLatin1(one)));
            auto *replacement = new Metadata(first);
            QVERIFY(cache.registerItem(replacement, true, MetadataCache::Move));
            QCOMPARE(cache.itemByChecksum(one), replacement);
            // Replacing swaps the object behind the checksum, so the count stays at two.
            QCOMPARE(cache.items().size(), 2);

            QVERIFY(cache.sync());
            const QJsonObject manifest = readManifest(path);
            // QJsonObject returns its keys sorted, so this fixed order is reliable and the check
            // also rules out extra keys.
            QCOMPARE(manifest.keys(), QStringList({ QLatin1String("items"), QLatin1String("type"), QLatin1String("version") }));
            QStringList items;
            for (const QJsonValue &value : manifest.value(QLatin1String("items")).toArray())
                items.append(value.toString());
            QCOMPARE(sorted(items), sorted({ QString::fromLatin1(one), QString::fromLatin1(two) }));
        }
        // The destructor wrote the manifest and released the lock.
        QVERIFY(!QFileInfo::exists(path + QLatin1String("/cache.lock")));
        // Opening the path again is possible because the first cache has gone out of scope. The
        // items are now rebuilt from the manifest and must still pass validation against the files
        // on disk.
        MetadataCache reopened(path);
        QCOMPARE(reopened.items().size(), 2);
        QVERIFY(reopened.itemByChecksum(one)->isValid());
        QVERIFY(reopened.itemByChecksum(two)->isValid());
    }

    void registrationRefusals()
    {
        QTemporaryDir temp;
        MetadataCache cache(temp.path() + QLatin1String("/cache"));
        QVERIFY(!cache.registerItem(nullptr));
        QCOMPARE(cache.errorString(), QLatin1String("Cannot register null item."));

        Metadata missing(temp.path() + QLatin1String("/nothing"));
        // The checksum is set by hand because there are no files to compute it from, and the error
        // message has to name one.
        missing.setChecksum(QByteArray(40, 'c'));
        QVERIFY(!cache.registerItem(&missing));
        QCOMPARE(cache.errorString(), QStringLiteral("Cannot register invalid item with checksum %1")
            .arg(QLatin1String(QByteArray(40, 'c'))));

        // A checksum that is no SHA-1 would name a path outside the cache.
        const QString fetched = temp.path() + QLatin1String("/fetched");
        makeItem(fetched, { QLatin1String("a") });
        Metadata escaping(fetched);
        // The item itself is sound, so the checksum is the one reason to refuse it. Replace and
        // Move are the options that would do most damage, and the source must still be untouched
        // afterwards.
        escaping.setChecksum("../escaped");
        QVERIFY(!cache.registerItem(&escaping, true, MetadataCache::Move));
        QVERIFY(QFileInfo::exists(fetched + QLatin1String("/Updates.xml")));
        QVERIFY(!QFileInfo::exists(temp.path() + QLatin1String("/escaped")));

        // A directory of the same name left in the cache is replaced, not merged.
        auto *fresh = new Metadata(fetched);
        const QByteArray checksum = fresh->checksum();
        const QString target = cache.path() + QLatin1Char('/') + QString::fromLatin1(checksum);
        // The directory is on disk but not registered, so registration succeeds even with replace
        // set to false: that flag concerns known items, not leftover directories.
        writeFile(target + QLatin1String("/leftover.txt"), "stale");
        QVERIFY2(cache.registerItem(fresh, false, MetadataCache::Copy), qPrintable(cache.errorString()));
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/leftover.txt")));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/a/license.txt")));
        QCOMPARE(cache.itemByChecksum(checksum), fresh);
    }

    void removeAndClear()
    {
        QTemporaryDir temp;
        const QString path = temp.path() + QLatin1String("/cache");
        MetadataCache cache(path);
        QVERIFY(!cache.removeItem(QByteArray(40, 'd')));
        QCOMPARE(cache.errorString(), QStringLiteral("Cannot remove item specified by checksum %1: no such item exists.")
            .arg(QLatin1String(QByteArray(40, 'd'))));

        const QByteArray one = makeItem(temp.path() + QLatin1String("/f1"), { QLatin1String("a") });
        makeItem(temp.path() + QLatin1String("/f2"), { QLatin1String("b") });
        QVERIFY(cache.registerItem(new Metadata(temp.path() + QLatin1String("/f1")), false, MetadataCache::Move));
        QVERIFY(cache.registerItem(new Metadata(temp.path() + QLatin1String("/f2")), false, MetadataCache::Move));
        // Removal deletes the directory at once, before any sync().
        QVERIFY(cache.removeItem(one));
        QVERIFY(!QFileInfo::exists(path + QLatin1Char('/') + QString::fromLatin1(one)));
        QCOMPARE(cache.items().size(), 1);
        QVERIFY(cache.sync());

        // clear() deletes the cache directory itself and invalidates the object, which is why a
        // second call fails.
        QVERIFY(cache.clear());
        QVERIFY(!cache.isValid());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!cache.clear());
        QCOMPARE(cache.errorString(), QLatin1String("Cannot clear invalidated cache."));
    }

    void setPathWritesTheOldManifestFirst()
    {
        QTemporaryDir temp;
        const QString path = temp.path() + QLatin1String("/cache");
        MetadataCache cache(path);
        const QByteArray one = makeItem(temp.path() + QLatin1String("/f1"), { QLatin1String("a") });
        QVERIFY(cache.registerItem(new Metadata(temp.path() + QLatin1String("/f1")), false, MetadataCache::Move));
        // No sync() comes before this, so the entry found in the old manifest can only have been
        // written by setPath().
        cache.setPath(temp.path() + QLatin1String("/other"));
        QCOMPARE(readManifest(path).value(QLatin1String("items")).toArray().at(0).toString(), QString::fromLatin1(one));
        QVERIFY(!QFileInfo::exists(path + QLatin1String("/cache.lock")));
        // items() on an invalid cache returns an empty list and sets the error text, so the next
        // line depends on this call.
        QVERIFY(cache.items().isEmpty());
        QCOMPARE(cache.errorString(), QLatin1String("Cannot retrieve items from invalidated cache."));
        // setPath() only records the new location. The cache stays invalid until initialize()
        // opens it there.
        QVERIFY(cache.initialize());
        QCOMPARE(cache.path(), temp.path() + QLatin1String("/other"));
    }
};

// Supplies main() with a QCoreApplication and no GUI, so the test runs without a display. The
// include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_GenericDataCache)

#include "tst_genericdatacache.moc"
