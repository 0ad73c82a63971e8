#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Tessel {

bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Failure, tr("Fetching the installed components is not available yet."));
    return false;
}

bool PackageManagerCore::fetchRemotePackagesTree(const QStringList &components)
{
    Q_UNUSED(components)
    d->setStatus(Failure, tr("Fetching the remote components is not available yet."));
    return false;
}

bool PackageManagerCore::fetchCompressedPackagesTree()
{
    d->setStatus(Failure, tr("Fetching the remote components is not available yet."));
    return false;
}

bool PackageManagerCore::fetchPackagesWithFallbackRepositories(const QStringList &components,
    bool &fallBackReposFetched)
{
    Q_UNUSED(fallBackReposFetched)
    return fetchRemotePackagesTree(components);
}

bool PackageManagerCore::fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> installed)
{
    Q_UNUSED(remotes)
    Q_UNUSED(installed)
    d->setStatus(Failure, tr("Fetching the remote components is not available yet."));
    return false;
}

QList<LumoUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

} // namespace Tessel
