#include "metadatajob.h"

#include "joberror.h"

namespace Tessel {

void MetadataJob::startCompressedFetch()
{
    emitFinishedWithError(DownloadError, tr("Compressed repositories are not available."));
}

} // namespace Tessel
