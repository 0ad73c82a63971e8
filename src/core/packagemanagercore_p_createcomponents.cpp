#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Tessel {

bool PackageManagerCore::fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> &locals)
{
    Q_UNUSED(remotes)
    Q_UNUSED(locals)
    d->setStatus(Failure, tr("Creating components is not available yet."));
    return false;
}

bool PackageManagerCore::fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> &locals)
{
    Q_UNUSED(remotes)
    Q_UNUSED(locals)
    d->setStatus(Failure, tr("Creating components is not available yet."));
    return false;
}

} // namespace Tessel
