/*
 * Accepts a checksum by its fitness as a path segment, decoded as Latin-1.
 */
#include "cacheableitem.h"

#include "pathutils.h"

namespace Tessel {

CacheableItem::~CacheableItem() = default;

bool CacheableItem::isValidChecksum(const QByteArray &checksum)
{
    return isPlainPathSegment(QString::fromLatin1(checksum));
}

} // namespace Tessel
