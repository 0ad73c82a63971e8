/*
 * Hashes a package source from its URL and priority, matching operator==.
 */
#include "packagesource.h"

#include <QtCore/QHashFunctions>

namespace Tessel {

size_t qHash(const PackageSource &source, size_t seed) noexcept
{
    return qHash(source.url, seed) ^ size_t(qint64(source.priority));
}

} // namespace Tessel
