#ifndef TESSELTOOLS_REPOSITORYGENHELPERS_H
#define TESSELTOOLS_REPOSITORYGENHELPERS_H

#include "abstractarchive.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TesselTools {

// Joins a relative path to the working directory; "." and ".." stay as given.
QString makePathAbsolute(const QString &path);

// Copies source to target, never overwriting; kind names the file in messages.
void copyWithException(const QString &source, const QString &target, const QString &kind);

// Writes the archive at archivePath (format by its suffix) from files and trees.
void createArchive(const QString &archivePath, const QStringList &paths,
    Tessel::AbstractArchive::CompressionLevel level = Tessel::AbstractArchive::Normal);

// The SHA-1 digest of the whole file, streamed; a file that cannot be read
// whole throws, never giving the digest of a part.
QByteArray fileSha1(const QString &path);

// True for checksum files and for names ending in a registered archive suffix.
bool isArchiveOrChecksum(const QString &file);

// One plain path segment: not empty, no separator, not "." or "..", no NUL.
bool isPlainSegment(const QString &name);
// Names read from package descriptions and repositories become file names: they
// must be one plain path segment, else message is thrown.
void requirePlainSegment(const QString &name, const QString &message);

} // namespace TesselTools

#endif // TESSELTOOLS_REPOSITORYGENHELPERS_H
