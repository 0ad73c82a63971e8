/*
 * Binds the generic cache to metadata items, with one type name and version shared by both
 * constructors.
 */
#include "metadatacache.h"

namespace Tessel {

namespace {
const QLatin1String scType("Metadata");
const QLatin1String scVersion("1.2.0");
} // namespace

MetadataCache::MetadataCache()
{
    setType(scType);
    setVersion(scVersion);
}

MetadataCache::MetadataCache(const QString &path)
    : GenericDataCache<Metadata>(path, scType, scVersion)
{
}

MetadataCache::~MetadataCache() = default;

// Explicit instantiation: the template's members are compiled here for this item type.
template class GenericDataCache<Metadata>;

} // namespace Tessel
