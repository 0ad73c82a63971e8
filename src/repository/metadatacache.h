#ifndef TESSEL_METADATACACHE_H
#define TESSEL_METADATACACHE_H

#include "genericdatacache.h"
#include "metadata.h"

namespace Tessel {

// The on-disk cache of repository metadata, keyed by the SHA-1 of each Updates.xml.
class MetadataCache : public GenericDataCache<Metadata>
{
public:
    MetadataCache();
    explicit MetadataCache(const QString &path);
    ~MetadataCache() override;
};

} // namespace Tessel

#endif // TESSEL_METADATACACHE_H
