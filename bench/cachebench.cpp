// The metadata cache at scale, driven by bench/cache.sh:
//   cachebench setup DIR N       a cache of N metadata items in DIR/cache; prints
//                                the checksum of the middle item and writes its
//                                Updates.xml to DIR/fetched-Updates.xml
//   cachebench hit DIR SHA1      opens the cache and takes the item with the
//                                expected checksum after checking its files
//   cachebench hit-file DIR FILE the same for a fetched Updates.xml without an
//                                expected checksum: its SHA-1 first
//   cachebench scan DIR RUNS     the obsolete-item scan with one active item
#include "metadatacache.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <cstdio>

using namespace Tessel;

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool writeVouched(const QString &directory, const QString &name, const QByteArray &data)
{
    return writeFile(directory + QLatin1Char('/') + name, data)
        && writeFile(directory + QLatin1Char('/')
            + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())
            + QLatin1String(".sha1"), QByteArray());
}

// One repository's metadata: three packages with a script and a licence each.
bool makeItem(const QString &directory, int index)
{
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>\n";
    for (int p = 0; p < 3; ++p) {
        const QString name = QStringLiteral("org.bench.r%1.p%2").arg(index).arg(p);
        xml += QStringLiteral("<PackageUpdate><Name>%1</Name><Version>1.%2</Version>"
            "<Script>installscript.qs</Script><Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>"
            "<SHA1>%3</SHA1></PackageUpdate>\n").arg(name).arg(index).arg(index, 40, 16, QLatin1Char('0')).toUtf8();
        const QString dir = directory + QLatin1Char('/') + name;
        if (!writeVouched(dir, QLatin1String("installscript.qs"), "function Component() {}\n// " + name.toUtf8())
            || !writeVouched(dir, QLatin1String("license.txt"), QByteArray(2048, 'l') + name.toUtf8()))
            return false;
    }
    xml += "</Updates>\n";
    return writeFile(directory + QLatin1String("/Updates.xml"), xml)
        && writeFile(directory + QLatin1String("/repository.txt"), "/repo/" + QByteArray::number(index));
}

int fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

int lookup(const QString &directory, const QByteArray &checksum, QElapsedTimer &timer)
{
    MetadataCache cache(directory + QLatin1String("/cache"));
    if (!cache.isValid())
        return fail(cache.errorString());
    const qint64 opened = timer.nsecsElapsed();
    Metadata *item = cache.itemByChecksum(checksum);
    if (!item || !item->isValid())
        return fail(QLatin1String("miss"));
    std::fprintf(stderr, "open %.3f ms, lookup and check %.3f ms\n", opened / 1e6,
        (timer.nsecsElapsed() - opened) / 1e6);
    std::printf("hit %s\n", checksum.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(QLatin1String("usage: cachebench setup|hit|hit-file|scan DIR ARG"));
    const QString command = args.at(1);
    const QString directory = args.at(2);
    QElapsedTimer timer;
    timer.start();

    if (command == QLatin1String("setup")) {
        const int count = args.at(3).toInt();
        MetadataCache cache(directory + QLatin1String("/cache"));
        if (!cache.isValid())
            return fail(cache.errorString());
        QByteArray middle;
        for (int i = 0; i < count; ++i) {
            const QString staging = directory + QLatin1String("/staging/") + QString::number(i);
            if (!makeItem(staging, i))
                return fail(QLatin1String("cannot write ") + staging);
            if (i == count / 2)
                QFile::copy(staging + QLatin1String("/Updates.xml"), directory + QLatin1String("/fetched-Updates.xml"));
            auto *item = new Metadata(staging);
            if (i == count / 2)
                middle = item->checksum();
            if (!cache.registerItem(item, false, MetadataCache::Move)) {
                delete item;
                return fail(cache.errorString());
            }
        }
        if (!cache.sync())
            return fail(cache.errorString());
        std::printf("%s\n", middle.constData());
        return 0;
    }
    if (command == QLatin1String("hit"))
        return lookup(directory, args.at(3).toLatin1(), timer);
    if (command == QLatin1String("hit-file")) {
        const QByteArray checksum = calculateHash(args.at(3), QCryptographicHash::Sha1).toHex();
        if (checksum.isEmpty())
            return fail(QLatin1String("cannot read ") + args.at(3));
        return lookup(directory, checksum, timer);
    }
    if (command == QLatin1String("scan")) {
        MetadataCache cache(directory + QLatin1String("/cache"));
        if (!cache.isValid())
            return fail(cache.errorString());
        const QList<Metadata *> items = cache.items();
        if (items.isEmpty())
            return fail(QLatin1String("empty cache"));
        // One item fetched in this run; it obsoletes the copy of the repository it now answers for.
        Metadata *current = items.first();
        const QString otherPath = items.last()->persistentRepositoryPath();
        current->setRepository(Repository(QUrl(QLatin1String("http://host") + otherPath), true, false));
        const int runs = args.at(3).toInt();
        qsizetype found = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer scan;
            scan.start();
            found = cache.obsoleteItems().size();
            std::fprintf(stderr, "scan %d of %d items: %.3f ms\n", run + 1, int(items.size()), scan.nsecsElapsed() / 1e6);
        }
        // Leave the cache as it was: the run's item goes back to being unused.
        current->setRepository(Repository());
        std::printf("obsolete %d\n", int(found));
        return 0;
    }
    return fail(QLatin1String("unknown command ") + command);
}
