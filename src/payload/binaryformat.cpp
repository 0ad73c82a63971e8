/*
 * Provides the building blocks of the binary content: little-endian numbers, ranges, counted byte
 * arrays and strings, block copies, and resources with their collections. The helpers work at the
 * device's current position and advance it, so the order of calls is the file format. A Resource
 * shows a segment of a file as a read-only device of its own; collections group resources by name,
 * and the manager writes their tables, data and index and reads them back. Reading creates only
 * Resource objects; their data is fetched later, when a resource is opened and read.
 */
#include "binaryformat.h"

#include "errors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtCore/QtNumeric>

#include <cstring>
#include <vector>

namespace Tessel {

static QString trTessel(const char *text)
{
    return QCoreApplication::translate("Tessel", text);
}

static QString trManager(const char *text)
{
    return QCoreApplication::translate("ResourceCollectionManager", text);
}

// Byte counts up to this size are allocated without asking the file for its
// size; a short file then ends the read with an error.
static constexpr qint64 UncheckedByteCount = 64 * 1024;

// Copies go through one heap buffer of this size; reads smaller than the
// read-ahead are served from one larger read of the file.
static constexpr qint64 CopyBlockSize = 1024 * 1024;
static constexpr qint64 ReadAheadSize = 256 * 1024;

// A position behind the end counts as nothing left rather than as a negative size.
static qint64 bytesLeft(const QFileDevice *device)
{
    return qMax<qint64>(0, device->size() - device->pos());
}

// Reaching the end early sets no error on the device, so that case gets a text of its own.
static QString reasonOf(const QFileDevice *device)
{
    if (device->error() == QFileDevice::NoError)
        return trTessel("unexpected end of the file");
    return device->errorString();
}

// Stored counts come from a file that may be damaged: a count is only
// believed as far as the rest of the file can hold that many entries.
static void checkCount(const QFileDevice *device, qint64 count, qint64 minimumEntrySize,
    const QString &what)
{
    // Dividing avoids the overflow that multiplying a damaged count could cause. With 100 bytes
    // left and entries of at least 24 bytes, 100 / 24 = 4, so a count of 5 is refused.
    if (count >= 0 && count <= bytesLeft(device) / minimumEntrySize)
        return;
    throw Error(trTessel("Invalid count %1 of %2 in \"%3\": the file is damaged.")
        .arg(count).arg(what, QDir::toNativeSeparators(device->fileName())));
}

// Either fills the whole buffer or throws, with one exception: an input that already stands at its
// end gives 0 and leaves the buffer untouched. A caller to whom that matters has to compare the
// result with the size, as blockingCopy() does.
qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size)
{
    if (in->atEnd())
        return 0;
    if (size <= 0)
        return size;

    qint64 done = 0;
    while (done < size) {
        // One read may deliver less than asked for, so the rest is requested again.
        const qint64 got = in->read(buffer + done, size - done);
        if (got < 0) {
            throw Error(trTessel("Read failed after %1 bytes: %2").arg(done)
                .arg(in->errorString()));
        }
        if (got == 0) // the device ended in the middle of the value
            throw Error(trTessel("Read failed after %1 bytes: %2").arg(done).arg(reasonOf(in)));
        done += got;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size)
{
    if (size <= 0)
        return size;

    qint64 done = 0;
    while (done < size) {
        const qint64 put = out->write(buffer + done, size - done);
        // Zero bytes written counts as a failure too; otherwise the loop could run forever.
        if (put <= 0) {
            throw Error(trTessel("Write failed after %1 bytes: %2").arg(done)
                .arg(out->errorString()));
        }
        done += put;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *out, const QByteArray &bytes)
{
    return blockingWrite(out, bytes.constData(), bytes.size());
}

// Copies from the current position of both devices. A size of 2.5 MiB goes in blocks of 1, 1 and
// 0.5 MiB; a smaller copy allocates just its own size. What was written before a failure stays in
// the output.
qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    std::vector<char> buffer(size_t(qBound<qint64>(0, size, CopyBlockSize)));
    qint64 copied = 0;
    try {
        while (size > 0) {
            const qint64 block = qMin<qint64>(size, qint64(buffer.size()));
            // blockingRead() answers 0 at the end of the input: the input is
            // shorter than the size asked for.
            if (blockingRead(in, buffer.data(), block) != block) {
                throw Error(trTessel("Read failed after %1 bytes: %2").arg(copied)
                    .arg(reasonOf(in)));
            }
            blockingWrite(out, buffer.data(), block);
            copied += block;
            size -= block;
        }
    } catch (const Error &error) {
        throw Error(trTessel("Copy failed: %1").arg(error.message()));
    }
    return size;
}

qint64 retrieveInt64(QFileDevice *in)
{
    // The zero fill matters: at the end of the input blockingRead() leaves the buffer alone, and
    // the result is then 0 instead of a random value.
    char bytes[8] = {};
    blockingRead(in, bytes, sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void appendInt64(QFileDevice *out, qint64 value)
{
    char bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    blockingWrite(out, bytes, sizeof(bytes));
}

// The file stores start and length, while the Range is built from start and end. Only the length
// and the sum are checked here: a negative start passes, so callers have to compare the range with
// their own limits.
Range<qint64> retrieveInt64Range(QFileDevice *in)
{
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    qint64 end = 0;
    if (length < 0 || qAddOverflow(start, length, &end)) {
        throw Error(trTessel("Invalid range with start %1 and length %2 in \"%3\": the file "
            "is damaged.").arg(start).arg(length)
            .arg(QDir::toNativeSeparators(in->fileName())));
    }
    return Range<qint64>::fromStartAndEnd(start, end);
}

void appendInt64Range(QFileDevice *out, const Range<qint64> &range)
{
    appendInt64(out, range.start());
    appendInt64(out, range.length());
}

QByteArray retrieveByteArray(QFileDevice *in)
{
    const qint64 count = retrieveInt64(in);
    if (count == 0)
        return QByteArray();
    // A negative count goes to checkCount() as well, which refuses it before it can become an
    // array size.
    if (count < 0 || count > UncheckedByteCount)
        checkCount(in, count, 1, trTessel("bytes"));
    QByteArray bytes(count, Qt::Uninitialized);
    blockingRead(in, bytes.data(), count);
    return bytes;
}

void appendByteArray(QFileDevice *out, const QByteArray &bytes)
{
    appendInt64(out, bytes.size());
    blockingWrite(out, bytes);
}

QString retrieveString(QFileDevice *in)
{
    return QString::fromUtf8(retrieveByteArray(in));
}

// The stored count is in UTF-8 bytes, not characters: "Grün" is written with the count 5.
void appendString(QFileDevice *out, const QString &text)
{
    appendByteArray(out, text.toUtf8());
}

// Unlike retrieveByteArray(), this reads no count from the file; the caller has to know the size.
QByteArray retrieveData(QFileDevice *in, qint64 size)
{
    if (size <= 0)
        return QByteArray();
    if (size > UncheckedByteCount)
        checkCount(in, size, 1, trTessel("bytes"));
    QByteArray bytes(size, Qt::Uninitialized);
    blockingRead(in, bytes.data(), size);
    return bytes;
}

qint64 appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    return blockingCopy(in, out, size);
}

void openForRead(QFileDevice *device)
{
    if (!device->open(QIODevice::ReadOnly)) {
        throw Error(trTessel("Cannot open file \"%1\" for reading: %2").arg(
            QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

// Write-only mode empties an existing file; use openForAppend() to keep its contents.
void openForWrite(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly)) {
        throw Error(trTessel("Cannot open file \"%1\" for writing: %2").arg(
            QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

void openForAppend(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw Error(trTessel("Cannot open file \"%1\" for writing: %2").arg(
            QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}


// -- Resource

// The engine for the file is chosen once, here: the payload is the user's own
// file and stays read by this process after remote mode sends other file access
// to the privileged helper, from whichever thread extracts it.
Resource::Resource(const QString &fileName)
    : Resource(fileName, QFileInfo(fileName).fileName().toUtf8())
{}

Resource::Resource(const QString &fileName, const QByteArray &name)
    : Resource(fileName, Range<qint64>::fromStartAndLength(0, QFileInfo(fileName).size()))
{
    m_name = name;
}

// The discarded size() call is what makes QFile create its engine at this point. Dropping it as
// useless would put the choice off until the file is first used. The name defaults to that of the
// file, not of the segment, so callers who know a better one set it afterwards.
Resource::Resource(const QString &fileName, const Range<qint64> &segment)
    : m_file(fileName)
    , m_name(QFileInfo(fileName).fileName().toUtf8())
    , m_segment(segment)
{
    (void)m_file.size();
}

Resource::~Resource()
{
    if (isOpen())
        close();
}

// Opens two layers: the backing file and then this device. If the second fails, the file is closed
// again, so a failed call leaves neither open.
bool Resource::open(std::optional<QFile::Permissions> permissions)
{
    if (isOpen()) {
        setErrorString(tr("Resource %1 is already open.").arg(QString::fromUtf8(m_name)));
        return false;
    }

    const QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
    const bool opened = permissions ? m_file.open(mode, *permissions) : m_file.open(mode);
    if (!opened) {
        setErrorString(m_file.errorString());
        return false;
    }
    // Unbuffered: reads position the backing file per request, and pos() in
    // readData() is then exactly the position of the request.
    if (!QIODevice::open(mode)) {
        m_file.close();
        setErrorString(tr("Cannot open resource %1 for reading.").arg(QString::fromUtf8(m_name)));
        return false;
    }
    return true;
}

bool Resource::open(QIODevice::OpenMode mode)
{
    return QIODevice::open(mode);
}

void Resource::close()
{
    m_file.close();
    // Frees the buffer. The length has to go to 0 with it, or a read after reopening would take
    // the old window as still loaded and copy from an empty array.
    m_readAhead = QByteArray();
    m_readAheadLength = 0;
    QIODevice::close();
}

// The length of the segment, not of the file; position 0 of the device is the start of the
// segment.
qint64 Resource::size() const
{
    return m_segment.length();
}

bool Resource::seek(qint64 position)
{
    return QIODevice::seek(position);
}

// Translates a position in the segment to one in the file: with a segment start of 4096, position
// 10 is read at 4106. Makes one read, which may return less than asked for.
qint64 Resource::readFile(qint64 position, char *data, qint64 size)
{
    const qint64 filePosition = m_segment.start() + position;
    if (m_file.pos() != filePosition && !m_file.seek(filePosition)) {
        setErrorString(m_file.errorString());
        return -1;
    }
    const qint64 got = m_file.read(data, size);
    if (got < 0)
        setErrorString(m_file.errorString());
    return got;
}

// Requests of 256 KiB or more go straight to the file; smaller ones are copied from the read-ahead
// window. In a segment of 300 KiB, a first small read loads bytes 0 to 262143. A read of 100 bytes
// at 262100 then takes 44 from that window, loads the remaining 45056 bytes of the segment and
// takes 56 from there.
qint64 Resource::readData(char *data, qint64 maxSize)
{
    const qint64 position = pos();
    // Keeps a reader from running into the bytes that follow the segment in the same file.
    const qint64 count = qMin(maxSize, m_segment.length() - position);
    if (count <= 0)
        return 0;
    if (count >= ReadAheadSize)
        return readFile(position, data, count);

    qint64 done = 0;
    while (done < count) {
        const qint64 at = position + done;
        if (at < m_readAheadStart || at >= m_readAheadStart + m_readAheadLength) {
            const qint64 length = qMin(ReadAheadSize, m_segment.length() - at);
            // The buffer only grows while the device is open, so a short last window reuses it;
            // m_readAheadLength tells how much of it is valid.
            if (m_readAhead.size() < length)
                m_readAhead.resize(length);
            // Marks the window as empty before the buffer is overwritten, so a failed read cannot
            // leave a range that claims to hold the old bytes.
            m_readAheadLength = 0;
            const qint64 got = readFile(at, m_readAhead.data(), length);
            // Bytes already copied are still delivered; -1 is returned only when there are none.
            if (got < 0)
                return done > 0 ? done : -1;
            if (got == 0)
                break;
            m_readAheadStart = at;
            m_readAheadLength = got;
        }
        const qint64 offset = at - m_readAheadStart;
        const qint64 part = qMin(count - done, m_readAheadLength - offset);
        std::memcpy(data + done, m_readAhead.constData() + offset, size_t(part));
        done += part;
    }
    return done;
}

qint64 Resource::writeData(const char *, qint64)
{
    return -1;
}

// Copies from the resource's current position to its end, so a caller who wants all of it rewinds
// first. The resource has to be open. At the end position nothing is left, and the loop does not
// run.
void Resource::copyData(Resource *resource, QFileDevice *out)
{
    const qint64 total = resource->size();
    if (total <= 0)
        return;

    qint64 left = total - resource->pos();
    std::vector<char> buffer(size_t(qBound<qint64>(0, left, CopyBlockSize)));
    qint64 copied = 0;
    while (left > 0) {
        const qint64 block = qMin<qint64>(left, qint64(buffer.size()));
        // A short read counts as an error, since the resource promised this many bytes by its
        // size.
        if (resource->read(buffer.data(), block) != block) {
            throw Error(tr("Read failed after %1 bytes: %2").arg(copied)
                .arg(resource->errorString()));
        }
        if (out->write(buffer.data(), block) != block) {
            throw Error(tr("Write failed after %1 bytes: %2").arg(copied)
                .arg(out->errorString()));
        }
        copied += block;
        left -= block;
    }
}


// -- ResourceCollection

ResourceCollection::ResourceCollection()
    : m_name(QUuid::createUuid().toByteArray())
{}

ResourceCollection::ResourceCollection(const QByteArray &name)
    : m_name(name)
{}

// The index gives a quick answer, but it holds names as they were when added, so the hit is
// checked against the present name before it is used. Returns a null pointer if no resource has
// the name.
QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    const qsizetype index = m_firstByName.value(name, -1);
    if (index >= 0 && m_resources.at(index)->name() == name)
        return m_resources.at(index);
    // A resource renamed after it was added is still found.
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return QSharedPointer<Resource>();
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    resource->setParent(nullptr); // only the shared pointers own it
    // Only the first resource of a name enters the index, so later duplicates stay in the list
    // without replacing it. The index value is the list size before the append, which makes the
    // order of these two steps matter.
    if (!m_firstByName.contains(resource->name()))
        m_firstByName.insert(resource->name(), m_resources.size());
    m_resources.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources)
        appendResource(resource);
}


// -- ResourceCollectionManager

void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    m_collections.insert(collection.name(), collection);
}

// An unknown name gives an empty collection with a generated name, not an error. A caller can tell
// by comparing the name of the result with the one asked for.
ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    const auto it = m_collections.constFind(name);
    return it == m_collections.cend() ? ResourceCollection() : it.value();
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    m_collections.remove(name);
}

void ResourceCollectionManager::clear()
{
    m_collections.clear();
}

int ResourceCollectionManager::collectionCount() const
{
    return int(m_collections.size());
}

QList<ResourceCollection> ResourceCollectionManager::collections() const
{
    return m_collections.values();
}

static void seekOrThrow(QFileDevice *device, qint64 position, const QByteArray &collection)
{
    // QFile lets a seek go past the end of the file, so the position is compared with the size
    // explicitly.
    if (position < 0 || position > device->size() || !device->seek(position)) {
        throw Error(trManager("Cannot seek to %1 to read the table of resource collection %2.")
            .arg(position).arg(QString::fromUtf8(collection)));
    }
}

// An index entry, a table entry: a byte-array count and a range at least.
static constexpr qint64 MinimumEntrySize = 24;

// Expects the device to stand at the count that opens the index. Stored positions are relative,
// and base, the absolute start of the content, is added to them. The collections found are added
// to those already held; on a damaged entry the ones inserted before it remain.
void ResourceCollectionManager::read(QFileDevice *device, qint64 base)
{
    const qint64 count = retrieveInt64(device);
    if (count == 0)
        return;
    checkCount(device, count, MinimumEntrySize, trManager("resource collections"));

    const qint64 fileSize = device->size();
    for (qint64 i = 0; i < count; ++i) {
        ResourceCollection collection(retrieveByteArray(device));
        const Range<qint64> table = retrieveInt64Range(device);

        // Each table lies elsewhere in the file, so the place in the index is kept and restored
        // after the table has been read.
        const qint64 indexPosition = device->pos();
        qint64 tableStart = 0;
        // An overflowing sum is turned into -1, which seekOrThrow() rejects with its usual
        // message.
        if (qAddOverflow(base, table.start(), &tableStart))
            tableStart = -1;
        seekOrThrow(device, tableStart, collection.name());

        const qint64 resourceCount = retrieveInt64(device);
        checkCount(device, resourceCount, MinimumEntrySize, trManager("resources"));
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray name = retrieveByteArray(device);
            const Range<qint64> stored = retrieveInt64Range(device);
            qint64 start = 0;
            qint64 end = 0;
            // Tests both ends against the file, so a damaged table is reported here and not later,
            // when the resource is read.
            if (qAddOverflow(stored.start(), base, &start) || qAddOverflow(stored.end(), base, &end)
                    || start < 0 || end > fileSize) {
                throw Error(trManager("The data of resource %1 in collection %2 lies outside "
                    "the file \"%3\": the file is damaged.").arg(QString::fromUtf8(name),
                    QString::fromUtf8(collection.name()),
                    QDir::toNativeSeparators(device->fileName())));
            }
            // The resource opens the file by name with a handle of its own, so it does not depend
            // on the device staying open.
            QSharedPointer<Resource> resource(new Resource(device->fileName(),
                Range<qint64>::fromStartAndEnd(start, end)));
            resource->setName(name);
            collection.appendResource(resource);
        }

        seekOrThrow(device, indexPosition, collection.name());
        insertCollection(collection);
    }
}

// Writes a table and its data for each collection, then the index. Base is added to the positions
// stored in the file and is the negative content start when called from writeBinaryContent(). The
// returned range is the exception: it holds plain device positions, and the caller has to move it.
Range<qint64> ResourceCollectionManager::write(QFileDevice *device, qint64 base) const
{
    // This count lies before the returned range; read() starts with the one written at the head of
    // the index.
    appendInt64(device, m_collections.size());

    QList<QPair<QByteArray, Range<qint64>>> tables;
    for (const ResourceCollection &collection : m_collections) {
        const qint64 tableStart = device->pos();
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        appendInt64(device, resources.size());

        // The data follows the table, so its position is worked out before the table is written.
        // With base -1000 and the device at 1508 after the count, one resource with a name of 4
        // bytes gives 508 + 4 + 24 = 536; if it has 100 bytes, a following resource's data would
        // start 100 later.
        qint64 dataPosition = device->pos() + base;
        for (const QSharedPointer<Resource> &resource : resources)
            dataPosition += resource->name().size() + MinimumEntrySize;
        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(device, resource->name());
            appendInt64Range(device, Range<qint64>::fromStartAndLength(dataPosition,
                resource->size()));
            dataPosition += resource->size();
        }

        // The data has to follow in the order of the table entries, without gaps, because the
        // positions above were added up that way.
        for (const QSharedPointer<Resource> &resource : resources) {
            if (!resource->open()) {
                throw Error(trManager("Cannot open resource %1: %2").arg(
                    QString::fromUtf8(resource->name()), resource->errorString()));
            }
            Resource::copyData(resource.data(), device);
        }
        // The table's range covers its count, its entries and the data of its resources.
        tables.append(qMakePair(collection.name(), Range<qint64>::fromStartAndEnd(
            tableStart + base, device->pos() + base)));
    }

    // The index comes last because the range of a table is known only once its data is written.
    const qint64 indexStart = device->pos();
    appendInt64(device, tables.size());
    for (const auto &table : qAsConst(tables)) {
        appendByteArray(device, table.first);
        appendInt64Range(device, table.second);
    }
    appendInt64(device, tables.size());
    return Range<qint64>::fromStartAndEnd(indexStart, device->pos());
}

} // namespace Tessel

// Compiled here rather than with the library's other moc output, so that a reader of
// resources does not pull in the archive classes.
#include "moc_binaryformat.cpp"
