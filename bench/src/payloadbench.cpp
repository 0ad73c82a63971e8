// Benchmark program for bench/payload.sh; not a test.
//   payloadbench make <installer> <count> <bytes-each>   an installer with <count> resources
//   payloadbench make-one <installer> <file>             an installer holding <file>
//   payloadbench parse <installer> <count>               read the content and register it
//   payloadbench open-all <installer> <count>            read the content, then every resource
//                                                        through installer://
//   payloadbench read <installer> <block-bytes>          read the first resource through
//                                                        installer:// in blocks of that size
//   payloadbench read-resource <installer> <block-bytes> read the first resource itself (the
//                                                        payload's Resource device) in blocks
//   payloadbench copy <installer> <file>                 copy the first resource out of
//                                                        installer:// to <file>
// Each reading mode checks what it read and exits 1 on any difference.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>
#include <sys/resource.h>

#include "binarycontent.h"
#include "binaryformatenginehandler.h"
#include "errors.h"

using namespace Tessel;

static const QByteArray Collection("bench");

// Writing keeps every resource open, as the collection writer does.
static void raiseOpenFileLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

static void writeInstaller(const QString &path, const ResourceCollection &collection)
{
    ResourceCollectionManager manager;
    manager.insertCollection(collection);
    QFile out(path);
    openForWrite(&out);
    blockingWrite(&out, QByteArray(1000, 'e')); // stands in for the executable
    BinaryContent::writeBinaryContent(&out, {}, manager, InstallerMarker, BinaryCookie);
}

static QList<ResourceCollection> readInstaller(const QString &path)
{
    QFile in(path);
    openForRead(&in);
    ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr, BinaryCookie);
    return manager.collections();
}

static int make(const QString &path, qint64 count, qint64 size)
{
    const QString dataPath = path + QLatin1String(".data");
    {
        QFile data(dataPath);
        openForWrite(&data);
        QByteArray block(size, Qt::Uninitialized);
        for (qint64 i = 0; i < count; ++i) {
            block.fill(char('a' + i % 26));
            blockingWrite(&data, block);
        }
    }
    ResourceCollection collection(Collection);
    for (qint64 i = 0; i < count; ++i) {
        auto resource = QSharedPointer<Resource>::create(dataPath,
            Range<qint64>::fromStartAndLength(i * size, size));
        resource->setName(QByteArray("r") + QByteArray::number(i).rightJustified(6, '0') + ".7z");
        collection.appendResource(resource);
    }
    writeInstaller(path, collection);
    collection = ResourceCollection(); // closes the data file before it goes
    QFile::remove(dataPath);
    return 0;
}

static int makeOne(const QString &path, const QString &file)
{
    ResourceCollection collection(Collection);
    collection.appendResource(QSharedPointer<Resource>::create(file, QByteArray("data.7z")));
    writeInstaller(path, collection);
    return 0;
}

static int parse(const QString &path, qint64 expected)
{
    const QList<ResourceCollection> collections = readInstaller(path);
    BinaryFormatEngineHandler::instance()->registerResources(collections);
    const qint64 count = QDir(QLatin1String("installer://") + QString::fromUtf8(Collection))
        .entryList(QDir::Files, QDir::Unsorted).size();
    if (count != expected) {
        std::fprintf(stderr, "payloadbench: %lld resources, expected %lld\n", count, expected);
        return 1;
    }
    return 0;
}

static int openAll(const QString &path, qint64 expected)
{
    const QList<ResourceCollection> collections = readInstaller(path);
    BinaryFormatEngineHandler::instance()->registerResources(collections);

    const QString prefix = QLatin1String("installer://") + QString::fromUtf8(Collection)
        + QLatin1Char('/');
    qint64 count = 0;
    for (const ResourceCollection &collection : collections) {
        for (const QSharedPointer<Resource> &resource : collection.resources()) {
            if (collection.name() != Collection)
                continue;
            QFile file(prefix + QString::fromUtf8(resource->name()));
            if (!file.open(QIODevice::ReadOnly) || file.readAll().size() != resource->size()) {
                std::fprintf(stderr, "payloadbench: cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            ++count;
        }
    }
    if (count != expected) {
        std::fprintf(stderr, "payloadbench: %lld resources, expected %lld\n", count, expected);
        return 1;
    }
    return 0;
}

// Reads an open device to its end in blocks of the given size; 1 after a read
// error or when the bytes read are not its size.
static int readInBlocks(QIODevice *device, qint64 blockSize)
{
    QByteArray buffer(blockSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = device->read(buffer.data(), blockSize);
        if (got < 0) {
            std::fprintf(stderr, "payloadbench: %s\n", qPrintable(device->errorString()));
            return 1;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total != device->size()) {
        std::fprintf(stderr, "payloadbench: read %lld of %lld bytes\n", total, device->size());
        return 1;
    }
    return 0;
}

static int readBlocks(const QString &path, qint64 blockSize)
{
    BinaryFormatEngineHandler::instance()->registerResources(readInstaller(path));
    QFile file(QLatin1String("installer://") + QString::fromUtf8(Collection)
        + QLatin1String("/data.7z"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "payloadbench: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    return readInBlocks(&file, blockSize);
}

// Reads the collection's first resource through the resource device itself,
// the layer below installer://.
static int readResource(const QString &path, qint64 blockSize)
{
    const QList<ResourceCollection> collections = readInstaller(path);
    QSharedPointer<Resource> resource;
    for (const ResourceCollection &collection : collections) {
        if (collection.name() == Collection && !collection.resources().isEmpty())
            resource = collection.resources().constFirst();
    }
    if (!resource || !resource->open()) {
        std::fprintf(stderr, "payloadbench: cannot open the resource\n");
        return 1;
    }
    return readInBlocks(resource.data(), blockSize);
}

static int copyOut(const QString &path, const QString &target)
{
    BinaryFormatEngineHandler::instance()->registerResources(readInstaller(path));
    QFile::remove(target);
    QFile file(QLatin1String("installer://") + QString::fromUtf8(Collection)
        + QLatin1String("/data.7z"));
    if (!file.copy(target)) {
        std::fprintf(stderr, "payloadbench: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    if (QFileInfo(target).size() != file.size()) {
        std::fprintf(stderr, "payloadbench: copied %lld of %lld bytes\n", QFileInfo(target).size(), file.size());
        return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    raiseOpenFileLimit();
    try {
        if (args.size() == 5 && args.at(1) == QLatin1String("make"))
            return make(args.at(2), args.at(3).toLongLong(), args.at(4).toLongLong());
        if (args.size() == 4 && args.at(1) == QLatin1String("make-one"))
            return makeOne(args.at(2), args.at(3));
        if (args.size() == 4 && args.at(1) == QLatin1String("parse"))
            return parse(args.at(2), args.at(3).toLongLong());
        if (args.size() == 4 && args.at(1) == QLatin1String("open-all"))
            return openAll(args.at(2), args.at(3).toLongLong());
        if (args.size() == 4 && args.at(1) == QLatin1String("read"))
            return readBlocks(args.at(2), args.at(3).toLongLong());
        if (args.size() == 4 && args.at(1) == QLatin1String("read-resource"))
            return readResource(args.at(2), args.at(3).toLongLong());
        if (args.size() == 4 && args.at(1) == QLatin1String("copy"))
            return copyOut(args.at(2), args.at(3));
    } catch (const Error &error) {
        std::fprintf(stderr, "payloadbench: %s\n", qPrintable(error.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: see the top of bench/payloadbench.cpp\n");
    return 2;
}
