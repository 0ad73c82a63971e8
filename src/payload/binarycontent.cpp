/*
 * Finds, checks, reads and writes the binary content that ends a program or data file. It consists
 * of meta resources, stored operations, resource collections with their index, and a trailer that
 * tells where these parts lie. Reading starts at the back: findMagicCookie() locates the cookie,
 * binaryLayout() derives the trailer from it and makes its relative ranges absolute, and
 * readBinaryContent() fills the caller's objects. writeBinaryContent() puts out the parts from
 * front to back, so a change to the trailer concerns both directions. Failures are thrown as
 * Error.
 */
#include "binarycontent.h"

#include "errors.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QtEndian>
#include <QtCore/QtNumeric>

namespace Tessel {

static QString trLayout(const char *text)
{
    return QCoreApplication::translate("BinaryLayout", text);
}

static QString trContent(const char *text)
{
    return QCoreApplication::translate("BinaryContent", text);
}

// Reserved name: readBinaryContent() files the meta resources under it, and writeBinaryContent()
// takes them from it and leaves it out of the collection index.
static const QByteArray MetaCollectionName = QByteArrayLiteral("QResources");
static constexpr qint64 SearchWindow = 1024 * 1024;
// Trailer bytes besides the meta ranges: the two segment ranges, the meta
// count, the content size, the marker and the cookie.
static constexpr qint64 FixedTrailerSize = 64;

static Error damaged(const QFile *file, const QString &detail)
{
    return Error(trLayout("The binary content of \"%1\" is damaged: %2")
        .arg(QDir::toNativeSeparators(file->fileName()), detail));
}

// Returns the absolute position of the cookie's first byte or throws. Only the last 1 MiB is
// searched: in a 5 MiB file the window starts at 4 MiB. Data may follow the cookie as long as the
// cookie still lies within that window.
qint64 BinaryContent::findMagicCookie(QFile *file, quint64 magicCookie)
{
    const qint64 fileSize = file->size();
    const qint64 window = qMin(fileSize, SearchWindow);
    const qint64 windowStart = fileSize - window;

    QByteArray copy;
    const uchar *data = nullptr;
    uchar *mapped = window > 0 ? file->map(windowStart, window) : nullptr;
    if (mapped) {
        data = mapped;
    } else if (window > 0) {
        // Mapping can fail, so the window is then read into memory; the file position is restored
        // on success and on failure, as mapping would not have moved it.
        const qint64 oldPosition = file->pos();
        copy.resize(window);
        try {
            if (!file->seek(windowStart)) {
                throw Error(QCoreApplication::translate("Tessel", "Cannot seek to %1: %2")
                    .arg(windowStart).arg(file->errorString()));
            }
            blockingRead(file, copy.data(), window);
        } catch (const Error &) {
            file->seek(oldPosition);
            throw;
        }
        file->seek(oldPosition);
        data = reinterpret_cast<const uchar *>(copy.constData());
    }

    qint64 found = -1;
    // Goes backwards one byte at a time, so the last match counts and no alignment is assumed. A
    // window shorter than 8 bytes makes k negative at once, and the search ends without a match.
    for (qint64 k = window - 8; k >= 0; --k) {
        if (qFromLittleEndian<quint64>(data + k) == magicCookie) {
            found = windowStart + k;
            break;
        }
    }
    if (mapped)
        file->unmap(mapped);

    if (found < 0) {
        throw Error(QCoreApplication::translate("Tessel", "No marker found, stopped after %1.")
            .arg(humanReadableSize(window, 2)));
    }
    return found;
}

BinaryLayout BinaryContent::binaryLayout(QFile *file, quint64 magicCookie)
{
    BinaryLayout layout;
    const qint64 cookiePosition = findMagicCookie(file, magicCookie);
    const qint64 end = cookiePosition + 8;
    layout.contentEnd = end;

    // Three 8-byte values stand directly before the cookie: meta count, content size and marker,
    // hence 24 bytes back to the count.
    const qint64 countPosition = cookiePosition - 24;
    if (!file->seek(countPosition)) {
        throw Error(trLayout("Cannot seek to %1 to read the embedded meta data count.")
            .arg(countPosition));
    }
    const qint64 metaCount = retrieveInt64(file);
    if (metaCount < 0) {
        throw Error(trLayout("Unexpected mismatch of meta resources. Read %1, expected: %2.")
            .arg(0).arg(metaCount));
    }

    // The trailer takes 64 bytes plus 16 for each meta range. With the end at 10000 and 2 meta
    // resources it starts at 10000 - 64 - 32 = 9904. The count comes from the file, so the
    // arithmetic is checked for overflow.
    qint64 metaBytes = 0;
    qint64 trailerStart = 0;
    if (qMulOverflow(metaCount, qint64(16), &metaBytes)
            || qSubOverflow(end - FixedTrailerSize, metaBytes, &trailerStart)) {
        throw damaged(file, trLayout("it cannot hold %1 meta resources.").arg(metaCount));
    }
    // A count too large for the file gives a negative start, which this seek refuses; that also
    // bounds the loop over the meta ranges.
    if (!file->seek(trailerStart)) {
        throw Error(trLayout("Cannot seek to %1 to read the resource collection segment.")
            .arg(trailerStart));
    }

    layout.resourceCollectionsSegment = retrieveInt64Range(file);
    for (qint64 i = 0; i < metaCount; ++i)
        layout.metaResourceSegments.append(retrieveInt64Range(file));
    if (layout.metaResourceSegments.size() != metaCount) {
        throw Error(trLayout("Unexpected mismatch of meta resources. Read %1, expected: %2.")
            .arg(layout.metaResourceSegments.size()).arg(metaCount));
    }
    layout.operationsSegment = retrieveInt64Range(file);
    retrieveInt64(file); // the meta count once more
    layout.contentSize = retrieveInt64(file);
    layout.magicMarker = retrieveInt64(file);
    layout.magicCookie = quint64(retrieveInt64(file));
    // An unknown kind would otherwise run as a maintenance tool beside its own file.
    switch (layout.magicMarker) {
    case InstallerMarker:
    case UninstallerMarker:
    case UpdaterMarker:
    case PackageManagerMarker:
        break;
    default:
        throw damaged(file, trLayout("its kind marker 0x%1 is unknown.")
            .arg(quint64(layout.magicMarker), 0, 16));
    }

    // Every stored range must lie between the content start and the trailer.
    const qint64 trailerSize = end - trailerStart;
    if (layout.contentSize < trailerSize || layout.contentSize > end) {
        throw damaged(file, trLayout("its size %1 does not fit into the file.")
            .arg(layout.contentSize));
    }
    // Continuing the example, a content size of 4000 gives a start of 6000 and, less the 96
    // trailer bytes, a data size of 3904. A range stored as start 100 with length 50 becomes 6100
    // to 6150.
    const qint64 start = end - layout.contentSize;
    const qint64 dataSize = layout.contentSize - trailerSize;
    auto place = [&](const Range<qint64> &relative) {
        if (relative.start() < 0 || relative.end() > dataSize) {
            throw damaged(file, trLayout("the segment at %1 with length %2 lies outside the "
                "content.").arg(relative.start()).arg(relative.length()));
        }
        return relative.moved(start);
    };

    layout.contentStart = start;
    // The segments have to be made absolute before the overall meta range is formed from the first
    // and last of them.
    for (Range<qint64> &segment : layout.metaResourceSegments)
        segment = place(segment);
    layout.operationsSegment = place(layout.operationsSegment);
    layout.resourceCollectionsSegment = place(layout.resourceCollectionsSegment);
    if (layout.metaResourceSegments.isEmpty()) {
        layout.metaResourcesSegment = Range<qint64>::fromStartAndLength(start, 0);
    } else {
        layout.metaResourcesSegment = Range<qint64>::fromStartAndEnd(
            layout.metaResourceSegments.first().start(), layout.metaResourceSegments.last().end());
    }
    return layout;
}

// A null pointer skips that part. The layout is checked before the manager is cleared, so a
// damaged trailer leaves the caller's objects untouched; a later failure can leave them partly
// filled. Operations are appended to what the list already holds.
void BinaryContent::readBinaryContent(QFile *file, QList<OperationBlob> *operations,
    ResourceCollectionManager *manager, qint64 *magicMarker, quint64 magicCookie)
{
    const BinaryLayout layout = binaryLayout(file, magicCookie);

    if (manager) {
        manager->clear();
        ResourceCollection meta(MetaCollectionName);
        // All of these resources get the file's name as their own, so they are told apart by their
        // order and not by name.
        for (const Range<qint64> &segment : layout.metaResourceSegments)
            meta.appendResource(QSharedPointer<Resource>::create(file->fileName(), segment));
        manager->insertCollection(meta);
    }

    if (operations) {
        const Range<qint64> segment = layout.operationsSegment;
        if (!file->seek(segment.start())) {
            throw Error(trContent("Cannot seek to %1 to read the operation data.")
                .arg(segment.start()));
        }
        const qint64 count = retrieveInt64(file);
        // A stored operation takes two string counts at least.
        if (count < 0 || count > (segment.end() - file->pos()) / 16) {
            throw damaged(file, trContent("invalid count %1 of stored operations.").arg(count));
        }
        operations->reserve(operations->size() + count);
        for (qint64 i = 0; i < count; ++i) {
            OperationBlob blob;
            blob.name = retrieveString(file);
            blob.xml = retrieveString(file);
            operations->append(blob);
        }
        retrieveInt64(file); // the count once more
    }

    if (manager) {
        const qint64 indexStart = layout.resourceCollectionsSegment.start();
        if (!file->seek(indexStart)) {
            throw Error(trContent("Cannot seek to %1 to read the resource collection block.")
                .arg(indexStart));
        }
        // Adds to the manager without clearing it, so the meta collection inserted above stays.
        manager->read(file, layout.contentStart);
    }

    if (magicMarker)
        *magicMarker = layout.magicMarker;
}

// The content begins at the current position of the output, and the stored ranges are relative to
// it.
void BinaryContent::writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
    const ResourceCollectionManager &manager, qint64 magicMarker, quint64 magicCookie)
{
    const qint64 start = out->pos();
    // Works on a copy, so removing the meta collection below does not change the caller's manager.
    // The resources themselves are shared with it.
    ResourceCollectionManager collections = manager;

    QList<Range<qint64>> metaSegments;
    const QList<QSharedPointer<Resource>> metaResources =
        collections.collectionByName(MetaCollectionName).resources();
    for (const QSharedPointer<Resource> &resource : metaResources) {
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            throw Error(trContent("Cannot open meta resource %1.").arg(resource->errorString()));
        // copyData() starts at the current position, and a resource the caller had open may stand
        // anywhere.
        resource->seek(0);
        const qint64 dataStart = out->pos();
        Resource::copyData(resource.data(), out);
        metaSegments.append(Range<qint64>::fromStartAndEnd(dataStart, out->pos()));
        if (!wasOpen)
            resource->close();
    }
    collections.removeCollection(MetaCollectionName);

    const qint64 operationsStart = out->pos();
    appendInt64(out, operations.size());
    for (const OperationBlob &blob : operations) {
        appendString(out, blob.name);
        appendString(out, blob.xml);
    }
    appendInt64(out, operations.size());
    const Range<qint64> operationsSegment =
        Range<qint64>::fromStartAndEnd(operationsStart, out->pos());

    // The tables inside are already written relative to the start, but the returned index range is
    // absolute and still has to be moved.
    const Range<qint64> indexSegment = collections.write(out, -start);

    appendInt64Range(out, indexSegment.moved(-start));
    for (const Range<qint64> &segment : qAsConst(metaSegments))
        appendInt64Range(out, segment.moved(-start));
    appendInt64Range(out, operationsSegment.moved(-start));
    appendInt64(out, metaSegments.size());
    // The 24 bytes are the size field itself, the marker and the cookie, which are not written yet
    // at this point.
    appendInt64(out, (out->pos() - start) + 24);
    appendInt64(out, magicMarker);
    appendInt64(out, qint64(magicCookie));
}

} // namespace Tessel

namespace TesselTools {

void createMTDatFile(QFileDevice &datFile)
{
    Tessel::appendInt64(&datFile, 0);
    Tessel::appendInt64(&datFile, 0);
    Tessel::appendInt64(&datFile, 0);
    Tessel::appendInt64(&datFile, 4 * sizeof(qint64));
    Tessel::appendInt64(&datFile, Tessel::UninstallerMarker);
    Tessel::appendInt64(&datFile, qint64(Tessel::BinaryCookie));
}

} // namespace TesselTools
