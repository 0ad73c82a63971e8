// The stored steps as undoing operations sees them: those of installed packages
// and of the running session, still in place, in the order they ran.

#include "packagemanagercore_p.h"

namespace Tessel {

QList<LumoUpdater::UpdateOperation *> PackageManagerCorePrivate::storedStepsOf(
    const PackageManagerCore *core)
{
    const PackageManagerCorePrivate *const d = core->d.get();
    return d->performedOperationsOld() + d->performedOperationsCurrentSession();
}

} // namespace Tessel
