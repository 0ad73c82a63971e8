#include "packagemanagercore_p.h"

namespace Tessel {

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    Q_UNUSED(type)
    setStatus(PackageManagerCore::Failure,
        PackageManagerCore::tr("Fetching repository metadata is not available yet."));
    return false;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool compressedRepository)
{
    Q_UNUSED(compressedRepository)
    setStatus(PackageManagerCore::Failure,
        PackageManagerCore::tr("Cannot find any update source information."));
    return false;
}

QList<LumoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    setStatus(PackageManagerCore::Failure,
        PackageManagerCore::tr("Fetching repository metadata is not available yet."));
    return {};
}

} // namespace Tessel
