/*
 * Passes component queries on to the private object and adds the upkeep of the root and updater
 * lists, an HTML account of a calculation and the set-up of the models. A calculation comes first:
 * calculateComponentsToInstall() or calculateComponentsToUninstall() runs in the private object,
 * and the lists, names, errors and reasons are then read from the matching calculator.
 * componentResolveReasons() combines both calculators into one text. Appending a component empties
 * the by-name hash and then announces the component through componentAdded.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentmodel.h"
#include "componentsortfilterproxymodel.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"

#include <QtCore/QMap>

// The facade's component lists, lookup, calculation and models; the work is
// done in packagemanagercore_p_components.cpp.

namespace Tessel {

// The by-name hash is emptied because its entries were gathered without the new component. The
// signal comes last, so that directly connected slots already find the component in the list.
void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_componentByNameHash.clear();
    d->m_rootComponents.append(component);
    emit componentAdded(component);
}

// The component is flagged as an available update before it is announced, so receivers of
// componentAdded see the flag already set.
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

// Gives null for an unknown name, which callers must check.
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

// The order is the calculator's and matters to callers that go through the components one by one.
// The set of names below carries no order.
QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToInstallNames() const
{
    return d->installerCalculator()->resolvedComponentNames();
}

// An empty string means that no error is held; componentResolveReasons() relies on this to choose
// between the error text and the lists.
QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->error();
}

// The reason belongs to the calculator's present state, so it should be read after the calculation
// it is meant to explain.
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

// Names and reasons come from repositories, so they are escaped before they
// reach rich text.
QString PackageManagerCore::componentResolveReasons() const
{
    // Each pattern has a single placeholder that is filled once, so a "%1" inside a name or reason
    // stays as literal text. Escaping turns "<b>" into "&lt;b&gt;".
    const auto fill = [](const char *pattern, const QString &text) {
        return QString::fromLatin1(pattern).arg(text.toHtmlEscaped());
    };
    const char *errorHeading = "<h2><font color=\"red\">%1</font></h2><ul>";
    const char *item = "<li> %1 </li>";
    const char *section = "<h3>%1</h3><ul>";
    const char *group = "<h4>%1</h4><ul>";
    const QLatin1String close("</ul>");

    const InstallerCalculator *installer = d->installerCalculator();
    const UninstallerCalculator *uninstaller = d->uninstallerCalculator();
    // An error replaces the whole report, and the installer's error comes first: if both
    // calculators failed, only that one is shown.
    if (!installer->error().isEmpty()) {
        return fill(errorHeading, tr("Cannot resolve all dependencies."))
            + fill(item, installer->error()) + close;
    }
    if (!uninstaller->error().isEmpty()) {
        return fill(errorHeading, tr("Cannot resolve components to uninstall."))
            + fill(item, uninstaller->error()) + close;
    }

    QString html;
    const QList<Component *> toRemove = uninstaller->resolvedComponents();
    if (!toRemove.isEmpty()) {
        html += fill(section, tr("Components about to be removed:"));
        // Groups in plain string order of their reason, names in removal order.
        QMap<QString, QStringList> groups;
        // Components that share a reason end up in one group even when they are not neighbours in
        // the removal order.
        for (Component *component : toRemove)
            groups[uninstaller->resolutionText(component)].append(component->name());
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            html += fill(group, it.key());
            for (const QString &name : it.value())
                html += fill(item, name);
            html += close;
        }
        html += close;
    }

    // A section per run of equal reasons, in install order.
    QString lastReason;
    bool sectionOpen = false;
    const QList<Component *> toInstall = installer->resolvedComponents();
    // Reasons are compared only with the one before, to keep the install order: reasons A, A, B, A
    // give three sections, the last one headed A again.
    for (Component *component : toInstall) {
        const QString reason = installer->resolutionText(component);
        if (reason != lastReason) {
            // The list of the previous section is closed before the next heading. The last one has
            // no successor and is closed after the loop.
            if (sectionOpen)
                html += close;
            html += fill(section, reason);
            sectionOpen = true;
            lastReason = reason;
        }
        html += fill(item, component->name());
    }
    if (sectionOpen)
        html += close;
    return html;
}

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName) const
{
    // The column count, the header array and the loop bound below must agree: a seventh column
    // needs all three changed.
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    const char *headers[] = { QT_TR_NOOP("Component Name"), QT_TR_NOOP("Action"),
        QT_TR_NOOP("Installed Version"), QT_TR_NOOP("New Version"), QT_TR_NOOP("Release Date"),
        QT_TR_NOOP("Size") };
    // QT_TR_NOOP only marks the texts for translation; tr() looks them up here, in the language
    // active when the model is created.
    for (int column = 0; column < 6; ++column)
        model->setHeaderData(column, Qt::Horizontal, tr(headers[column]), Qt::EditRole);
    return model;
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

// Created on first use and shared afterwards, so a filter set by one caller is seen by the others.
ComponentSortFilterProxyModel *PackageManagerCore::componentSortFilterProxyModel()
{
    if (!d->m_componentSortFilterProxyModel) {
        d->m_componentSortFilterProxyModel = new ComponentSortFilterProxyModel(this);
        // With recursive filtering a parent that does not match stays visible when one of its
        // descendants does; otherwise matches deep in the tree would vanish with their parents.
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
