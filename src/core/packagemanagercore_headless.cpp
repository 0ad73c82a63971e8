// Console commands that change an installation without a graphical interface.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Tessel {

int PackageManagerCore::installSelectedComponentsSilently(const QStringList &components)
{
    Q_UNUSED(components)
    return Failure;
}

int PackageManagerCore::installDefaultComponentsSilently()
{
    return Failure;
}

int PackageManagerCore::updateComponentsSilently(const QStringList &componentsToUpdate)
{
    Q_UNUSED(componentsToUpdate)
    return Failure;
}

int PackageManagerCore::uninstallComponentsSilently(const QStringList &components)
{
    Q_UNUSED(components)
    return Failure;
}

int PackageManagerCore::removeInstallationSilently()
{
    return Failure;
}

int PackageManagerCore::createOfflineInstaller(const QStringList &componentsToAdd,
    HybridInstaller hybridInstaller)
{
    Q_UNUSED(componentsToAdd)
    Q_UNUSED(hybridInstaller)
    return Failure;
}

bool PackageManagerCore::checkComponentsForInstallation(const QStringList &components,
    QString &errorMessage, bool &aliasCheckFailed, bool fallbackReposFetched)
{
    Q_UNUSED(components)
    Q_UNUSED(errorMessage)
    Q_UNUSED(aliasCheckFailed)
    Q_UNUSED(fallbackReposFetched)
    return false;
}

bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    Q_UNUSED(componentName)
    return false;
}

} // namespace Tessel
