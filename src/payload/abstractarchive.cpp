/*
 * Holds what the archive handlers share: the last error text, the compression level, and the
 * comparison and streaming of archive entries.
 */
#include "abstractarchive.h"

namespace Tessel {

AbstractArchive::AbstractArchive(QObject *parent)
    : QObject(parent)
{
    // The static runs the lambda once, at the first handler constructed, so both types can travel
    // in queued signals afterwards.
    static const int registered = [] {
        qRegisterMetaType<Tessel::AbstractArchive::CompressionLevel>();
        qRegisterMetaType<Tessel::ArchiveEntry>();
        return 0;
    }();
    Q_UNUSED(registered)
}

QString AbstractArchive::errorString() const
{
    return m_error;
}

void AbstractArchive::setCompressionLevel(AbstractArchive::CompressionLevel level)
{
    m_compressionLevel = level;
}

void AbstractArchive::setErrorString(const QString &error)
{
    m_error = error;
}

AbstractArchive::CompressionLevel AbstractArchive::compressionLevel() const
{
    return m_compressionLevel;
}

// The symbolic link flag is not compared. Because -1 matches any flags, equality is not
// transitive: -1 equals both 0 and 5, yet 0 differs from 5.
bool operator==(const ArchiveEntry &lhs, const ArchiveEntry &rhs)
{
    return lhs.path == rhs.path
        && lhs.lastModified == rhs.lastModified
        && lhs.isDirectory == rhs.isDirectory
        && lhs.uncompressedSize == rhs.uncompressedSize
        && lhs.permissionsMode == rhs.permissionsMode
        && (lhs.extraFlags == rhs.extraFlags || lhs.extraFlags == -1 || rhs.extraFlags == -1);
}

QDataStream &operator<<(QDataStream &stream, const ArchiveEntry &entry)
{
    stream << entry.path << entry.lastModified << qint8(entry.isDirectory ? 1 : 0)
           << qint64(entry.uncompressedSize) << qint16(entry.permissionsMode)
           << qint32(entry.extraFlags);
    return stream;
}

// Must read the same widths in the same order as operator<<. A mode above 32767 survives the
// signed field: 33188 travels as -32348 and the cast to quint16 restores 33188.
QDataStream &operator>>(QDataStream &stream, ArchiveEntry &entry)
{
    qint8 isDirectory = 0;
    qint64 size = 0;
    qint16 permissions = 0;
    qint32 extraFlags = 0;
    stream >> entry.path >> entry.lastModified >> isDirectory >> size >> permissions >> extraFlags;
    entry.isDirectory = isDirectory != 0;
    entry.uncompressedSize = quint64(size);
    entry.permissionsMode = quint16(permissions);
    entry.extraFlags = extraFlags;
    return stream;
}

} // namespace Tessel
