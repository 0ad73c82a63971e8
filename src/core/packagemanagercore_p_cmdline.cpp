// Command-line install of named components, the console run and its questions.

#include "packagemanagercore_p.h"

namespace Tessel {

int PackageManagerCorePrivate::fetchComponentsAndInstall(const QStringList &components)
{
    Q_UNUSED(components)
    return PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::installablePackagesFound(const QStringList &names)
{
    Q_UNUSED(names)
    return false;
}

bool PackageManagerCorePrivate::enableAllCategories()
{
    return false;
}

void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    Q_UNUSED(id)
    Q_UNUSED(state)
}

bool PackageManagerCorePrivate::calculateComponentsAndRun()
{
    return false;
}

bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    return false;
}

bool PackageManagerCorePrivate::askUserAcceptLicense(const QString &name,
    const QString &content) const
{
    Q_UNUSED(name)
    Q_UNUSED(content)
    return false;
}

bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    return false;
}

} // namespace Tessel
