#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentsortfilterproxymodel.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"

// The facade's component lists, lookup, calculation and models; the work is
// done in packagemanagercore_p_components.cpp.

namespace Tessel {

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_componentByNameHash.clear();
    d->m_rootComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    component->setUpdateAvailable(true);
    d->m_componentByNameHash.clear();
    d->m_updaterComponents.append(component);
    emit componentAdded(component);
}

QList<Component *> PackageManagerCore::components(ComponentTypes mask, const QString &regexp) const
{
    return d->components(mask, regexp);
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    return d->componentByName(name);
}

ComponentAlias *PackageManagerCore::aliasByName(const QString &name) const
{
    return d->m_componentAliases.value(name);
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    return d->componentsMarkedForInstallation();
}

QList<ComponentAlias *> PackageManagerCore::aliasesMarkedForInstallation() const
{
    return d->aliasesMarkedForInstallation();
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    return d->calculateComponentsToInstall();
}

bool PackageManagerCore::recalculateAllComponents()
{
    return d->recalculateAllComponents();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToInstallNames() const
{
    return d->installerCalculator()->resolvedComponentNames();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->error();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->resolutionText(component);
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    return d->calculateComponentsToUninstall();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToUninstallNames() const
{
    return d->uninstallerCalculator()->resolvedComponentNames();
}

QString PackageManagerCore::componentsToUninstallError() const
{
    return d->uninstallerCalculator()->error();
}

QString PackageManagerCore::uninstallReason(Component *component) const
{
    return d->uninstallerCalculator()->resolutionText(component);
}

QStringList PackageManagerCore::localDependenciesToComponent(const Component *component) const
{
    return d->localDependenciesToComponent(component);
}

bool PackageManagerCore::isDependencyForRequestedComponent(const Component *component) const
{
    return d->isDependencyForRequestedComponent(component);
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    return d->defaultComponentModel();
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    return d->updaterComponentModel();
}

ComponentSortFilterProxyModel *PackageManagerCore::componentSortFilterProxyModel()
{
    if (!d->m_componentSortFilterProxyModel) {
        d->m_componentSortFilterProxyModel = new ComponentSortFilterProxyModel(this);
        d->m_componentSortFilterProxyModel->setRecursiveFilteringEnabled(true);
        d->m_componentSortFilterProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    }
    return d->m_componentSortFilterProxyModel;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    return d->dependees(component);
}

void PackageManagerCore::createLocalDependencyHash(const QString &component,
    const QString &dependencies) const
{
    d->createLocalDependencyHash(component, dependencies);
}

void PackageManagerCore::createAutoDependencyHash(const QString &component,
    const QString &oldValue, const QString &newValue) const
{
    d->createAutoDependencyHash(component, oldValue, newValue);
}

} // namespace Tessel
